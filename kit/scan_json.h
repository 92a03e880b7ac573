// scan_json.h - a scan description (JSON) read into the records of one call.
#pragma once

#include <string>

#include "scan_records.h"

// Where the report-string libraries lie, for the "language" field.
struct LibraryPlace {
    std::wstring folder;   // ends in a backslash
};

// The library file of a language: pintra<lang>.dll (12 characters for a
// two-letter code, the most a module table row holds).
std::wstring LibraryName(const std::string &language);

// Fills the module table for a language: row 0 names pintra<lang>.dll in the
// folder; "none" leaves the table without a row, so the texts are built in.
// Returns "" or the problem.
std::string UseLanguage(const std::string &language, const LibraryPlace &place, ScanRecords &scan);

// Reads a description (its file's bytes: UTF-8, or UTF-16 recognised by its
// byte-order mark or its zero bytes) into scan. Returns "" or one message
// that names the field and the problem, e.g. "processes[0].pid: expected ...".
std::string ReadScan(const std::string &bytes, const LibraryPlace &place, ScanRecords &scan);

// What a description may hold beyond the records: line 2 of the report
// ("date", as dorsk.dll writes it), empty when not given.
struct ScanExtras {
    std::wstring date;
};
// bLanguageGiven: the command line names the language, so the description's
// "language" and "modules" are not read (nor their library looked for), and
// the module table is left for UseLanguage.
std::string ReadScan(const std::string &bytes, const LibraryPlace &place, bool bLanguageGiven, ScanRecords &scan,
                     ScanExtras &extras);

// Whether a text is a date line as dorsk.dll writes it:
// "Monday, 05 January, 2015, Time 14:03:09".
bool IsReportDate(const std::wstring &text);
