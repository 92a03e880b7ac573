// reader.h - reads a report back, line by line, by the report's own table
// of lines: what it says as data, or the first line that is not as dorsk.dll
// writes it. Streams: one line in memory at a time.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "texts.h"

namespace arread {

// A value of the records as the report shows it.
struct Value {
    Units written;          // as in the report: escapes as written, "..." included
    bool bShortened = false;
    Units start, end;       // when shortened: the two parts around the "..."
};

// Escapes decoded back to the code units they stand for: <U+XXXX> (five or
// six digits above U+FFFF) is one code point; anything else stays as it is.
Units Unescape(const Units &written);

struct ReportObject {
    AR_SECTION section;     // REGISTRY, FILE or PROCESS
    unsigned long line;     // its type line
    unsigned long kind = 0; // files: 1 (name shown), 2 (no name), 3 (stream)
    bool bNamed = false;    // the name line shows a value, not the no-name text
    Value name, path;
    unsigned long pid = 0;
    Units type, status;     // the value texts as written ("Registry", "Hidden")
};

struct ReportHead {
    Units title, date, version, company, heading;
    Units product;
    unsigned scanType = 0;                       // 1 auto, 2 custom
    std::vector<std::pair<const SettingsRow *, bool>> flags;   // the flag lines, in order
};

struct ReportTail {
    unsigned long start[3] = {}, finish[3] = {};
    unsigned status = 0;                         // 1 complete, 2 incomplete, 3 interrupted
    Units statusWord;
    unsigned long counters[4] = {};              // total files scanned, hidden files, processes, registry items
    unsigned long listed[3] = {};                // registry items, files, processes listed
    bool bNothingFound = false;
};

struct Problem {
    unsigned long line = 0, column = 0;          // 0: the file as a whole
    std::string message;
};

class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void Head(const ReportHead &, const Language &) {}
    virtual void Object(const ReportObject &, const Language &) {}
    virtual void Tail(const ReportTail &, const Language &) {}
};

// The languages to try (empty: every known one). Returns true for a whole,
// well-formed report; false with the first problem. notes gets what is
// odd but no fault (counters that disagree with the objects listed).
bool ReadReport(FILE *pFile, const std::vector<Language> &languages, ReportSink &sink, Problem &problem,
                std::vector<std::string> &notes, const Language **ppMatched);
// The same, of a report's bytes in memory (the fuzzer's round trip).
bool ReadReport(const std::string &bytes, const std::vector<Language> &languages, ReportSink &sink, Problem &problem,
                std::vector<std::string> &notes, const Language **ppMatched);

} // namespace arread
