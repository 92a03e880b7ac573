// scan_json.h - a scan description (JSON) read into the records of one call.
#pragma once

#include <deque>
#include <string>

#include "dorsk.h"

struct ScanRecords {
    AR_SCAN_RESULT Result = {};
    AR_MODULE_INFO ModuleInfo = {};
    AR_SCAN_SETTINGS Settings = {};
    SYSTEMTIME StartTime = {};
    SYSTEMTIME FinishTime = {};
    AR_SCAN_STATUS Status = 0;
    // The list nodes, linked in the order given; deques keep their addresses.
    std::deque<AR_REGISTRY_OBJECT> Registry;
    std::deque<AR_FILE_OBJECT> Files;
    std::deque<AR_PROCESS_OBJECT> Processes;
};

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
