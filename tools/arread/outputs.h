// outputs.h - what arread makes of a report: the scan description (JSON),
// one CSV row per object, a self-contained HTML page, the summary two
// reports are compared by; and the log read back.
#pragma once

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "reader.h"

namespace arread {

// A text for JSON: a string, or the list of its code units when it holds
// what UTF-8 cannot (a lone surrogate) or a 0.
std::string JsonText(const Units &units);
void AppendJsonText(std::string &out, const Units &units);

class JsonSink : public ReportSink {
public:
    JsonSink(FILE *pOut, bool bKeepEscapes) : m_pOut(pOut), m_bKeepEscapes(bKeepEscapes) {}
    // The description appended to text instead (the fuzzer's round trip).
    JsonSink(std::string &text, bool bKeepEscapes) : m_pOut(nullptr), m_pText(&text), m_bKeepEscapes(bKeepEscapes) {}
    void Head(const ReportHead &head, const Language &l) override;
    void Object(const ReportObject &object, const Language &l) override;
    void Tail(const ReportTail &tail, const Language &l) override;

private:
    void AppendValue(std::string &out, const Value &value, bool bPath) const;
    void OpenList(int iList);
    void Emit(const std::string &text);
    FILE *m_pOut;
    std::string *m_pText = nullptr;
    bool m_bKeepEscapes;
    int m_iList = -1;          // the list being written: 0 registry, 1 files, 2 processes
    bool m_bFirstInList = true;
    ReportHead m_head;
    std::string m_item;        // the object being written
};

class CsvSink : public ReportSink {
public:
    explicit CsvSink(FILE *pOut);
    void Object(const ReportObject &object, const Language &l) override;

private:
    FILE *m_pOut;
};

class HtmlSink : public ReportSink {
public:
    explicit HtmlSink(FILE *pOut) : m_pOut(pOut) {}
    void Head(const ReportHead &head, const Language &l) override;
    void Object(const ReportObject &object, const Language &l) override;
    void Tail(const ReportTail &tail, const Language &l) override;

private:
    void OpenTable(const Language &l);
    FILE *m_pOut;
    bool m_bTable = false;
    unsigned long m_cRows = 0;
};

// What two reports are compared by: all but line 2, the header's texts
// and the times; objects by kind, name, path and pid as written.
class SummarySink : public ReportSink {
public:
    void Head(const ReportHead &head, const Language &l) override;
    void Object(const ReportObject &object, const Language &l) override;
    void Tail(const ReportTail &tail, const Language &l) override;

    std::vector<std::pair<std::string, std::string>> fields;   // "settings.ads" -> "false"
    std::map<std::string, unsigned long> objects;               // "process pid 8 name a.exe path C:\a.exe" -> count
    std::vector<std::string> order;                             // the objects' keys, first seen first
    std::string times;
};

// Prints what differs; returns whether anything does.
bool PrintDifferences(FILE *pOut, const SummarySink &oldReport, const SummarySink &newReport);

// A diagnostic log (velmo.log, velmo.bak): its lines as UTF-8, or one JSON
// object each. A line that is not a log line is named on stderr and kept.
// Returns the number of such lines; -1 when the file cannot be read.
long ReadLog(const std::string &path, FILE *pOut, bool bJson, bool bCrLf);

} // namespace arread
