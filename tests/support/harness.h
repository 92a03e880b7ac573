// harness.h - what the tests share: real DLLs loaded from the build, scans
// built in a few lines, files on the Wine C: drive, the log read back.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "dorsk.h"
#include "test_api.h"

namespace dorsk_test {

// The export with its last slot as the full 32-bit value the caller pushes.
typedef BOOLEAN (WINAPI *PFN_WRITE_RAW)(AR_SCAN_RESULT *, AR_MODULE_INFO *, AR_SCAN_SETTINGS *, SYSTEMTIME *,
                                        SYSTEMTIME *, AR_SCAN_STATUS *, LPCWSTR, LPVOID, DWORD);

// The shipped dorsk.dll and the test build, loaded once from the build's bin folder.
HMODULE ShippedDll();
PFN_WRITE_RAW ShippedExport();
const DORSK_TEST_API *TestApi();
PFN_WRITE_RAW TestExport();

std::wstring ExeDir();                              // ends in a backslash
std::wstring BinPath(const std::wstring &file);     // a file next to the test program
std::wstring WinePath(const std::string &unixPath); // Z:\... for a path of the build machine
std::wstring SourcePath(const std::wstring &relative); // a file of the source tree
// A folder of this test program's own on the C: drive, emptied at the first call.
std::wstring WorkDir();
std::wstring WorkPath(const std::wstring &name);

bool FileExists(const std::wstring &path);
std::string ReadBytes(const std::wstring &path);
bool WriteBytes(const std::wstring &path, const std::string &bytes);
bool CopyToWork(const std::wstring &from, const std::wstring &name);
void RemoveFile(const std::wstring &path);

std::string ToUtf8(const std::wstring &text);
std::wstring FromUtf8(const std::string &text);
std::string Utf16leToUtf8(const std::string &bytes);
std::string Utf8ToUtf16le(const std::string &text);
std::vector<std::string> SplitLines(const std::string &text, const std::string &separator = "\r\n");
// "" when equal, else the first differing line: expected against got.
std::string DiffLines(const std::string &expected, const std::string &got, const std::string &separator = "\r\n");

// A report file read back as UTF-8 (CR LF kept).
std::string ReportText(const std::wstring &path);
// Whether a date line has the shape "Monday, 05 January, 2015, Time 14:03:09".
bool IsDateLine(const std::string &line);
// The report with its date line (line 2) replaced by "<DATE>", for golden files.
std::string MaskDate(const std::string &report);
// A golden report under tests/expected, its LF line ends made CR LF, no final break.
std::string ExpectedReport(const std::string &name);

// The scan of one call. Nodes are kept in deques so that the links stay valid.
class Scan {
public:
    Scan();
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

    AR_REGISTRY_OBJECT &AddRegistry(const std::wstring &path);
    AR_FILE_OBJECT &AddFile(const std::wstring &path, DWORD dwObjectType);
    AR_PROCESS_OBJECT &AddProcess(DWORD dwPid, const std::wstring &name, const std::wstring &path);
    Scan &Type(BYTE bScanType);
    Scan &Flags(DWORD dwScanFlags);
    Scan &Status(BYTE bStatus);
    Scan &Times(WORD h1, WORD m1, WORD s1, WORD h2, WORD m2, WORD s2);
    Scan &Counters(DWORD dwTotal, DWORD dwFiles, DWORD dwProcesses, DWORD dwRegistry);
    // Row 0 maps "pintra.dll" to newName in folder (which ends in a backslash).
    Scan &Library(const std::wstring &folder, const std::wstring &newName);
    Scan &Row(int iRow, const std::wstring &oldName, const std::wstring &newName);

    BOOLEAN Write(const std::wstring &reportPath, DWORD dwEnableLog = 1, PFN_WRITE_RAW pfn = nullptr);

    AR_SCAN_RESULT Result;
    AR_MODULE_INFO ModuleInfo;
    AR_SCAN_SETTINGS Settings;
    SYSTEMTIME StartTime;
    SYSTEMTIME FinishTime;
    AR_SCAN_STATUS bStatus;
    int iReserved = 1;

    std::deque<AR_REGISTRY_OBJECT> Registry;
    std::deque<AR_FILE_OBJECT> Files;
    std::deque<AR_PROCESS_OBJECT> Processes;
};

// The Overview's example: all areas but ADS, one registry item, one process,
// built-in texts (no library row).
void ExampleScan(Scan &scan);

// The diagnostic log of the Wine C: drive.
std::wstring LogPath();      // C:\velmo.log
std::wstring BackupPath();   // C:\velmo.bak
void ResetLog();
struct LogLine {
    std::string raw;         // without CR LF
    std::string time, thread, module, function, message;
    bool wellFormed = false; // the layout "HH:MM:SS:XXXXXXXX" + 12-wide module
};
std::vector<LogLine> ParseLog(const std::string &bytes);
std::vector<LogLine> ReadLog();
// "function message" of every line, in order.
std::vector<std::string> LogEntries();
std::string Join(const std::vector<std::string> &lines, const std::string &separator = "\n");

// Points one entry of a seam table of the test build at a replacement for
// the life of the object, then puts the old entry back.
template <typename T>
class SeamPatch {
public:
    SeamPatch(T &slot, T replacement) : m_pSlot(&slot), m_saved(slot) { slot = replacement; }
    ~SeamPatch() { *m_pSlot = m_saved; }
    SeamPatch(const SeamPatch &) = delete;
    SeamPatch &operator=(const SeamPatch &) = delete;
    T Saved() const { return m_saved; }

private:
    T *m_pSlot;
    T m_saved;
};

// While it lives, the test build reads a report file back (as UTF-8, CR LF
// kept) through its handle just before it deletes it: what a failed call
// had written.
class DiscardCapture {
public:
    DiscardCapture();
    ~DiscardCapture();
    DiscardCapture(const DiscardCapture &) = delete;
    DiscardCapture &operator=(const DiscardCapture &) = delete;
    int Count() const;            // files deleted
    std::string Text() const;     // the last one's text

private:
    SeamPatch<BOOL (WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> m_patch;
};

// The log's two levels, as the test build's WriteDebugLog takes them.
const DWORD LEVEL_ERROR = 1;
const DWORD LEVEL_INFO = 2;

// Every slot of the test build's seam back to its real call, and the log's
// size limit, level mask, module name and DACL flag as loaded. Runs after
// every test.
void ResetTestBuild();

// The exit code of a test program that hit a trap (an undefined-behaviour check).
const int TRAP_EXIT_CODE = 99;
// Whether an exception is a trap: ud2 (0F 0B), as every failed check of the
// sanitizer build ends. Other exceptions, first-chance ones that Wine and the
// runtime handle themselves included, are none.
bool IsTrap(const EXCEPTION_RECORD *pRecord);
// Where code lies: the module and the address addr2line takes (the module's
// preferred base plus the offset), e.g.
// dorsk_test.dll+0x1a2b (i686-w64-mingw32-addr2line -e bin/dorsk_test.dll 0x6b041a2b).
void DescribeCodeAddress(const void *pvAddress, char *pszOut, size_t cbOut);

// Restores the test build's seam tables and the log settings a test changes.
struct SeamGuard {
    REPORT_OS SavedReportOs;
    LOG_OS SavedLogOs;
    DWORD dwSavedMask;
    DWORD dwSavedMax;
    SeamGuard();
    ~SeamGuard();
    SeamGuard(const SeamGuard &) = delete;
    SeamGuard &operator=(const SeamGuard &) = delete;
};

// A fixture library of the bin folder copied into the work folder under a
// randomised name, and named in row 0.
void UseLibrary(Scan &scan, const wchar_t *pwszDll, const wchar_t *pwszName);

// One call with the log on, and the report's state afterwards.
struct Outcome {
    BOOLEAN bResult = FALSE;
    bool bExists = false;
    std::string bytes;                 // the file as written
    std::string text;                  // the same as UTF-8, CR LF kept
    std::vector<std::string> log;      // "function message"
};
Outcome WriteReport(Scan &scan, const std::wstring &path, PFN_WRITE_RAW pfn = nullptr);
// The log's lines from the first one equal to `first` to the end; empty when absent.
std::vector<std::string> LogFrom(const std::vector<std::string> &log, const std::string &first);

// Starts this test program again as a child that runs only the (disabled)
// test pszTest, such as "HoldChild.DISABLED_Hold".
bool StartChildTest(const char *pszTest, PROCESS_INFORMATION *pInfo);

} // namespace dorsk_test
