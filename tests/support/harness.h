// harness.h - what the tests share: the builds of the library (test_build.h), scans
// built in a few lines, files on the Wine C: drive, the log read back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "dorsk.h"
#include "scan_records.h"
#include "test_api.h"
#include "test_build.h"
#include "text_io.h"

namespace dorsk_test {

std::wstring WinePath(const std::string &unixPath); // Z:\... for a path of the build machine
std::wstring SourcePath(const std::wstring &relative); // a file of the source tree
// A folder of this test program's own on the C: drive, emptied at the first call.
std::wstring WorkDir();
std::wstring WorkPath(const std::wstring &name);

bool FileExists(const std::wstring &path);
bool IsFolder(const std::wstring &path);
// The names a file has (hard links); 0 when it cannot be opened.
DWORD LinkCount(const std::wstring &path);
bool CopyToWork(const std::wstring &from, const std::wstring &name);
void RemoveFile(const std::wstring &path);
// The names in a folder (ending in a backslash), "." and ".." left out, in
// order; bFilesOnly leaves the folders out.
std::vector<std::wstring> NamesIn(const std::wstring &folder, bool bFilesOnly = false);
// The performance counter now, and the milliseconds since such a reading.
LARGE_INTEGER Now();
double MillisSince(const LARGE_INTEGER &start);
// An environment variable of this process; "" when unset.
std::wstring Env(const wchar_t *pwszName);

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

// Expected files (tests/expected): a text a test makes, held against a file
// that is reviewed like code. The file holds the text's lines, each ended by
// LF. With DORSK_REWRITE_EXPECTED=1 in the environment (or --rewrite on the
// command line) a check writes the file anew instead, says so, and passes:
// the diff of tests/expected is then the change to review.
bool RewriteExpected();
std::wstring ExpectedPath(const std::string &name);
// The first cMax lines where two texts (split at separator) differ, expected
// against got, and the two line counts; "" when equal.
std::string FirstDifferences(const std::string &expected, const std::string &got, int cMax = 5,
                             const std::string &separator = "\n");
// got, its lines ended by lineEnd (none after the last), against
// tests/expected/<name>: "" when equal (or rewritten), else where they differ.
std::string CheckExpected(const std::string &name, const std::string &got, const std::string &lineEnd = "\r\n");

// One expected file for a table of cases: each case's text under a line
// "== <case> ==", in the order the test checks them; lines before the first
// case are the file's own comment ("# ..."). In a rewrite, the file is
// written when the object goes, unless the test has failed by then; else a
// case the file holds and no check reached fails the test.
class ExpectedCases {
public:
    ExpectedCases(const std::string &name, const std::string &comment, const std::string &lineEnd = "\r\n");
    ~ExpectedCases();
    ExpectedCases(const ExpectedCases &) = delete;
    ExpectedCases &operator=(const ExpectedCases &) = delete;
    // "" when got equals the case's text (or in a rewrite), else where they differ.
    std::string Check(const std::string &caseName, const std::string &got);
    // The case's text as the file holds it (lineEnd between lines); false when the file has no such case.
    bool Text(const std::string &caseName, std::string *pText) const;
    // The file's cases, in its order.
    std::vector<std::string> Cases() const;

private:
    std::string m_name, m_comment, m_lineEnd;
    std::vector<std::pair<std::string, std::string>> m_file;   // case, text with LF
    std::vector<std::pair<std::string, std::string>> m_got;
    std::vector<std::string> m_checked;
};

// The detected objects of a report, as tests/expected/object_blocks.txt
// shows them (written by hand; test_sections holds it to the reports of
// marker objects, the other tests read it).
// A report's lines split where its objects section begins and ends.
struct ReportParts {
    std::vector<std::string> before, objects, after;
};
// false when the report is too short to hold the header and the statistics.
bool SplitReport(const std::vector<std::string> &lines, ReportParts *pParts);
// The same for a report of cLines lines: where its objects begin, and how many lines they take.
bool ObjectsRange(size_t cLines, size_t *piFirst, size_t *pcObjects);
// The report with its objects section as one line "{objects}".
std::string ReportFrame(const std::string &report);
// The lines of one object: a registry item, a file object of dwKind, a process.
std::vector<std::string> RegistryBlock(const std::string &path);
std::vector<std::string> FileBlock(DWORD dwKind, const std::string &name, const std::string &path);
std::vector<std::string> ProcessBlock(DWORD dwPid, const std::string &name, const std::string &path);
// The same in UTF-16 (values that UTF-8 cannot hold: lone surrogates).
std::vector<std::wstring> RegistryBlockW(const std::wstring &path);
std::vector<std::wstring> FileBlockW(DWORD dwKind, const std::wstring &name, const std::wstring &path);
std::vector<std::wstring> ProcessBlockW(DWORD dwPid, const std::wstring &name, const std::wstring &path);
class Scan;
// The kinds of object the file has a block for, in its order: "registry",
// the file kinds ("file kind 3"), "process".
const std::vector<std::string> &ObjectKinds();
// The marker objects the file is held to: the i-th (i = 1, 2) of a kind
// added to a scan (false for no such kind), and its block, values put in.
bool AddMarkObject(Scan &scan, const std::string &kind, int i);
std::vector<std::string> MarkBlock(const std::string &kind, int i);
// The file's cases, in its order: "frame", then the kinds'. In a rewrite the
// first use makes the frame anew from the report of one registry marker,
// found there by its block; the blocks are only ever edited by hand.
std::vector<std::string> ObjectBlockCases();
// The template of a block as the file holds it: "{name}", "{path}" and "{pid}" for the values.
std::vector<std::string> BlockTemplate(const std::string &kind);
// The template's name of a file object's kind: "file kind 3".
std::string FileKind(DWORD dwKind);
// A text of the long fixture libraries (report_long.dll, report_name259.dll
// ...): its letter, then "0123456789" repeated, n units in all.
std::string FixtureText(char chFirst, size_t n);

// The date line a local time gives: English names, whatever the library's
// or the host's language.
std::string EnglishDate(const SYSTEMTIME &st);
// A local time and the date line it gives.
struct ClockCase {
    SYSTEMTIME st;   // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds
    const char *pszLine;
};
// Every month and every weekday, two leap days, the first and the last
// second of a day, years either side of 2000.
const std::vector<ClockCase> &ClockCases();
// From now to the end of the test, the test build's clock reads st.
void FixClock(const SYSTEMTIME &st);

// The records of one call, written through the shipped export unless told otherwise.
class Scan : public ScanRecords {
public:
    BOOLEAN Write(const std::wstring &reportPath, DWORD dwEnableLog = 1, PFN_WRITE_RAW pfn = nullptr);
};

// The sample scan (tests/fixtures/sdk_example.json): all areas but ADS, one
// registry item, one process; the module table is left as it is.
void ExampleScan(Scan &scan);
// Every kind of object (files of kinds 0 to 5, names with non-ASCII letters
// and a surrogate pair, paths ending in a backslash, the extreme process
// ids), a custom scan of every area, incomplete: tests/expected/all_kinds.txt.
void EveryKindScan(Scan &scan);
// EveryKindScan with the texts of res_ids.dll in the program's folder.
void EveryKindScanOfIds(Scan &scan);
// One object in each list (a registry key, a file, a process), the settings
// left as they are: tests/expected/faults_io_full.txt.
void OneOfEachListScan(Scan &scan);
// Every area (0xF) and five objects: a registry key, a file, a stream, a
// folder and a process.
void EveryAreaScan(Scan &scan);

// The diagnostic log of the Wine C: drive.
// Its writers lock this byte of it, far past any log's end; it is shared
// for reading, writing and delete; a new log is protected, full control for
// SYSTEM and Administrators only.
const DWORD LOCK_OFFSET_HIGH = 0x40000000;
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char LOG_DACL[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
std::wstring LogPath();      // C:\velmo.log
std::wstring BackupPath();   // C:\velmo.bak
void ResetLog();
// One line through the test build's log writer, as dorsk.dll's functions log.
BOOLEAN WriteLog(DWORD dwLevel, LPCWSTR pwszFunction, LPCWSTR pwszMessage);
// A log file as this library makes it (the DACL of SYSTEM and Administrators
// only), holding bytes: an earlier scan's log, which a process adopts. A file
// made with WriteBytes instead allows everyone, and is moved aside.
bool WriteLogBytes(const std::wstring &path, const std::string &bytes);
struct LogLine {
    std::string raw;         // without CR LF
    std::string time, thread, module, function, message;
    bool wellFormed = false; // the layout "HH:MM:SS:XXXXXXXX" + 12-wide module
};
std::vector<LogLine> ParseLog(const std::string &bytes);
std::vector<LogLine> ReadLog();
// "function message" of every line, in order ("<malformed> " and the line
// for one out of the layout): of velmo.log, or of a log's bytes.
std::vector<std::string> LogEntries();
std::vector<std::string> LogEntriesOf(const std::string &bytes);
std::string Join(const std::vector<std::string> &lines, const std::string &separator = "\n");

// From its making to the end of the test, the test build reads a report
// file back (as UTF-8, CR LF kept) through its handle just before it deletes
// it: what a failed call had written. It points the report's
// SetFileInformationByHandle at a reader that passes the call on to the real
// one; the reset after the test puts the slot back.
class DiscardCapture {
public:
    DiscardCapture();             // nothing captured yet
    int Count() const;            // files deleted
    std::string Text() const;     // the last one's text
};

// The log's two levels, as the test build's WriteDebugLog takes them.
const DWORD LEVEL_ERROR = 1;
const DWORD LEVEL_INFO = 2;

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

// The small disk of fault_diskfull.sh (a tmpfs it maps as a drive and names
// in DORSK_DISKFULL), filled up to cbLeft bytes short of full by one file.
struct SmallDisk {
    std::string skip;        // why there is no such disk: the test skips
    std::string problem;     // why it could not be filled: the test fails
    std::wstring root;       // "Q:"
    std::wstring filler;     // the file that fills it; removed by the test
    DWORD cbFree = 0;        // what it took when it was empty
    DWORD dwFullError = 0;   // the error of the write that found it full
};
SmallDisk FillSmallDisk(DWORD cbLeft);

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
// A last-error code by its name ("ERROR_DISK_FULL"; "0" for none), else its number.
std::string ErrorName(DWORD dwError);
// The last n lines (all when fewer).
std::vector<std::string> Tail(const std::vector<std::string> &lines, size_t n);

// Child processes: a program of the build run as a user would, or this
// test program again playing a part.

// One argument as the command line quotes it.
std::wstring QuoteArg(const std::wstring &arg);

// Where a program runs: its current folder and the file its standard input reads.
struct ProgramPlace {
    std::wstring folder;   // empty: the test's own
    std::wstring input;    // empty: the test's own standard input
};

// Starts exe with args (quoted). With a standard handle given (null: the
// test's own) the child inherits the inheritable handles; without, none.
// "" when it started, else why not.
std::string StartProgram(const std::wstring &exe, const std::vector<std::wstring> &args, const ProgramPlace &place,
                  HANDLE hOutput, HANDLE hError, PROCESS_INFORMATION *pInfo);

struct ProgramRun {
    DWORD dwExitCode = 0xFFFFFFFF;
    std::string out;   // stdout, as printed (UTF-8)
    std::string err;   // stderr; why the program did not start
};
// Runs the program to its end and reads back what it printed.
ProgramRun RunProgram(const std::wstring &exe, const std::vector<std::wstring> &args,
                      const ProgramPlace &place = ProgramPlace());

// Starts this test program again as a child that runs only the (disabled)
// test pszTest, such as "HoldChild.DISABLED_Hold". Its output is this
// program's and it inherits no handle; bQuiet makes its standard handles
// NUL, and as a child is given those by inheritance, it then inherits every
// inheritable handle of this program (see StartProgram).
bool StartChildTest(const char *pszTest, PROCESS_INFORMATION *pInfo, bool bQuiet = false);

// Waits up to dwMs for a child to end; one that has not ended by then is
// ended by its handle, with the exit code dwHungExit. Closes the child's
// handles (and zeroes *pInfo); whether it ended by itself, *pdwExit its
// exit code.
bool WaitForChild(PROCESS_INFORMATION *pInfo, DWORD dwMs, DWORD dwHungExit, DWORD *pdwExit);

// A part played by this test program started again (StartChildTest), told
// what to do by environment variables set for it alone, in step with the
// test: the child says it is ready (TellParentReady) and waits for the
// test's go (WaitForParentGo), as often as the part has steps.
class ChildPart {
public:
    // bQuiet: as for StartChildTest.
    ChildPart(const char *pszTest, const std::vector<std::pair<std::wstring, std::wstring>> &vars,
              bool bQuiet = false);
    ~ChildPart();   // go, then the child's end (by its handle when it does not end)
    ChildPart(const ChildPart &) = delete;
    ChildPart &operator=(const ChildPart &) = delete;

    bool Started() const { return m_pi.hProcess != NULL; }
    // The child said it is ready; false when it ended first or took more than dwMs.
    bool WaitReady(DWORD dwMs = 20000);
    void Go();
    // Go, and the child's exit code; STILL_ACTIVE when it did not end in dwMs
    // (it is ended then). Once it has ended, the same code again.
    DWORD Finish(DWORD dwMs = 20000);

private:
    PROCESS_INFORMATION m_pi = {};
    HANDLE m_hReady = NULL, m_hGo = NULL;
    DWORD m_dwExit = STILL_ACTIVE;
};
// In the child of a ChildPart: one step is in place; the test's go (false after dwMs or without a parent).
bool TellParentReady();
bool WaitForParentGo(DWORD dwMs = 60000);

} // namespace dorsk_test
