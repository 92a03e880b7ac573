// fuzz_case.h - one fuzz case: a scan as the scanner hands it over, the
// module table and the resource library it names, the report path, the log
// as the call finds it, and the seam call to fail. Made from (seed, case
// number) alone, so that a case can be made again from the two numbers; kept
// as a reproducer (the scan as arreport JSON, the library's .rc, the rest in
// a .case file) that the replay test reads back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dorsk.h"
#include "text_io.h"

namespace fuzz {

typedef std::wstring Units;   // UTF-16 code units, any values

// Where everything lies on the Wine C: drive. The replay test uses the same places.
extern const wchar_t *const kRoot;        // C:\fuzz (with its backslash)
extern const wchar_t *const kPoolDir;     // C:\fuzz\pool: the resource libraries
extern const wchar_t *const kOutDir;      // C:\fuzz\out: report paths
extern const wchar_t *const kCwdDir;      // C:\fuzz\cwd: the current folder during a call
extern const wchar_t *const kLogPath;     // C:\velmo.log
extern const wchar_t *const kBackupPath;  // C:\velmo.bak

const DWORD kRollOverSize = 2560000;

// The report path of a case and what lies there before the call.
enum ReportPlace {
    PLACE_NEW,            // C:\fuzz\out\report.txt, absent
    PLACE_EXISTING,       // the same path, an older file there
    PLACE_NON_ASCII,      // a name with letters outside ASCII
    PLACE_MISSING_FOLDER, // in a folder that does not exist: no report
    PLACE_DIRECTORY,      // the path is a folder: no report
    PLACE_HARD_LINK,      // a second link of C:\fuzz\victim.txt: refused, both untouched
    PLACE_CONTROL,        // a name with control characters: whatever the file system says
    PLACE_COUNT
};
const char *ReportPlaceName(ReportPlace place);

// The log as the call finds it.
enum LogState {
    LOG_KEEP,             // as the previous call left it
    LOG_ABSENT,           // no log, no backup
    LOG_SIZE,             // a log of cbLog bytes of whole lines (backup absent or present)
    LOG_DIRECTORY,        // velmo.log is a folder: no line is written
    LOG_BACKUP_DIRECTORY, // velmo.bak is a folder, the log cbLog bytes
    LOG_HARD_LINK,        // velmo.log is a second link of C:\fuzz\linked.log: never written
    LOG_STATE_COUNT
};
const char *LogStateName(LogState state);

// The library a case names and its texts as LoadStringW yields them whole.
struct Library {
    std::wstring name;                 // fzNN.dll in kPoolDir
    std::vector<std::pair<UINT, Units>> texts;   // the IDs the string table holds, empty ones included
    const Units *Find(UINT uId) const;
};

struct FileNode {
    Units path;    // the whole field, AR_MAX_TEXT units
    DWORD dwKind;
};
struct ProcessNode {
    DWORD dwPid;
    Units name;    // the whole field
    Units path;
};

struct Case {
    uint64_t seed = 0;
    uint64_t number = 0;

    // the records (text fields as whole fields: what follows the 0 is garbage on purpose)
    std::vector<Units> registry;
    std::vector<FileNode> files;
    std::vector<ProcessNode> processes;
    DWORD adwCounters[4] = {};         // total scanned, hidden files, processes, registry items
    AR_SCAN_SETTINGS settings = {};
    AR_SCAN_STATUS bStatus = 0;
    WORD awTimes[6] = {};              // start h m s, finish h m s
    AR_MODULE_INFO moduleInfo = {};
    DWORD dwEnableLog = 1;             // the export's last slot, all 32 bits

    int iLibrary = -1;                 // the pool library the table names (-1: none there)
    ReportPlace place = PLACE_NEW;
    LogState logState = LOG_KEEP;
    DWORD cbLog = 0;                   // LOG_SIZE, LOG_BACKUP_DIRECTORY
    bool bBackup = false;              // LOG_SIZE: a backup lies beside

    // The seam call that fails: "report Write" etc., and which of its calls (from 1).
    std::string faultSlot;             // empty: none
    long lFaultAt = 0;
};

std::wstring ReportPath(ReportPlace place);

// The generator of a run: its seed, the pool's libraries (read back from the
// built DLLs), and a case per number.
class Generator {
public:
    explicit Generator(uint64_t seed) : m_seed(seed) {}
    // The pool's .rc sources, made from the seed: name and text.
    std::vector<std::pair<std::wstring, std::string>> PoolSources(int cLibraries) const;
    // Every text of a built library as LoadStringW yields it (whole).
    static bool ReadLibrary(const std::wstring &dllPath, const std::wstring &name, Library &lib);
    // The case of a number, before its fault is chosen.
    Case Make(uint64_t number, int cLibraries) const;
    // The seam call its second run fails, chosen among the calls the first
    // run made (name and count of each slot that can fail); false: none.
    bool ChooseFault(const std::vector<std::pair<std::string, long>> &calls, Case &c) const;

private:
    uint64_t m_seed;
};

// The string IDs a library may hold: every report text, and two unused.
const std::vector<UINT> &LibraryIds();

// A library's .rc source for its texts (UTF-8, every unit outside printable ASCII escaped).
std::string RcSource(const std::vector<std::pair<UINT, Units>> &texts);

// Reproducers.
std::string ScanJson(const Case &c);          // arreport's scan description
std::string CaseText(const Case &c, const std::wstring &libraryName);
// Reads a reproducer back; "" or the problem.
std::string ReadReproducer(const std::string &json, const std::string &caseText, Case &c, std::wstring &libraryName);

// Text helpers (ToUtf8, FromUtf8: kit/text_io.h).
Units FieldText(const Units &field);   // up to the first 0 (the whole field if none)

} // namespace fuzz
