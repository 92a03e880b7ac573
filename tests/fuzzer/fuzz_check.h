// fuzz_check.h - what a call may do with a case: the report rendered from
// the report's text table and the rules of its lines (a reference, not the
// writers' steps), and the checks of the log, the files and the records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fuzz_case.h"

namespace fuzz {

// One line of the expected report: any of its alternatives, or the date line.
struct Piece {
    bool bDate = false;
    std::vector<Units> alts;   // empty: this rendering cannot make the line (the report fails)
};

// The module table read as the composer must read it.
struct Resolution {
    bool bFails = false;           // the report fails before its file is opened
    std::string why;
    std::wstring name;             // the on-disk name found ("" without a row)
    bool bLoad = false;            // a load is attempted (a plain name in a drive folder)
    const Library *pLibrary = nullptr;   // the pool library loaded; nullptr: built-in texts
};
Resolution Resolve(const AR_MODULE_INFO &moduleInfo, const std::vector<Library> &pool);

// One rendering of a case's report.
struct Rendering {
    bool bFailsBeforeOpen = false;
    std::string why;                       // non-empty: this rendering's report fails
    std::vector<Piece> pieces;
    std::vector<std::string> shortened;    // "Value shortened in ...", one per field with a value cut
    std::vector<std::pair<UINT, std::string>> sites;   // every text at every place it is looked up
};

// How the texts are taken: as the library gives them, one text built in at
// one place (a lookup there that yields nothing), or every text built in (no library).
struct TextChoice {
    const Library *pLibrary = nullptr;
    UINT uBuiltIn = 0;                     // this text built in at site; 0: none
    std::string site;
};
Rendering Render(const Case &c, const Resolution &res, const TextChoice &texts);
// The library's format texts whose conversions (as cut by their lookup) differ from their
// fallback's; a text refused for a character it holds is refused before that check.
std::vector<UINT> RefusedFormats(const Library *pLibrary);

// The records as the call must leave them: one trailing backslash dropped
// from each file and process path.
void ExpectedPaths(const Case &c, std::vector<Units> &files, std::vector<Units> &processPaths);

// The date line: English names, the local time of the call (one of the seconds in between).
Units DateLine(const SYSTEMTIME &st);
bool IsDateShape(const Units &line);

// Whether a report is the pieces joined by CR LF, each one of its
// alternatives (the union of several renderings' pieces). "" or what differs.
std::string MatchReport(const Units &report, const std::vector<Piece> &pieces, const std::vector<Units> &dateLines);
// The pieces of several renderings together, piece by piece.
std::vector<Piece> Union(const std::vector<const Rendering *> &renderings);

// A log line as written: its fields, and what is wrong with it ("" if nothing).
struct LogLine {
    Units raw;
    Units function, message;
    std::string problem;
    DWORD dwThread = 0;
};
// Lines of a stretch of the log (UTF-16LE bytes), which must end with a line end.
std::vector<LogLine> ParseLog(const std::string &bytes, std::string &problem);

// The files of a folder tree, for "nothing else was created or changed".
struct FileState {
    DWORD dwAttributes;
    ULONGLONG cbSize;
    FILETIME ftWrite;
    DWORD nLinks;
};
typedef std::map<std::wstring, FileState> Snapshot;   // by upper-cased path
void TakeSnapshot(const std::wstring &folder, bool bRecursive, Snapshot &snapshot);
// Differences outside the paths allowed to change.
std::vector<std::string> CompareSnapshots(const Snapshot &before, const Snapshot &after,
                                          const std::vector<std::wstring> &allowed);
std::wstring Upper(const std::wstring &path);

// A text for messages: UTF-8, controls and odd units as <U+XXXX>, cut to cchMax units.
std::string Shown(const Units &text, size_t cchMax = 160);

} // namespace fuzz
