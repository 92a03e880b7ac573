// The log on a hostile machine, second round: another process that holds
// the log's lock byte cannot stall the scanner, and a log that some user made
// or may open is moved aside, never adopted.
//
// The other processes are this program started again (ChildPart): a holder
// of the log, and a scanner, so that a call is the first of its process.
// What Wine cannot show (owners and DACLs other than its own, a clock that
// only the test moves) goes through the test build's seam.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

// An earlier scan's log, and an older backup.
const std::string OLD_LOG = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n"
                                          "08:00:01:00000001    dorsk.dll WriteArScanResult Success\r\n");
const std::string OLD_BACKUP = Utf8ToUtf16le("07:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
// What the holder writes through its handle once it is the old log's.
const std::string LATE_TEXT = Utf8ToUtf16le("a line written later through an old handle\r\n");

std::vector<std::string> Repeat(const std::vector<std::string> &lines, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

// A scan that found nothing, and one whose 100 hidden registry items each
// have a path too long for its line (1,015 units).
void NothingFound(Scan &)
{
}

void HundredLongNames(Scan &scan)
{
    for (int i = 0; i < 100; i++)
        scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::wstring(980, L'k') + L"\\evil" +
                         std::to_wstring(10 + i));
    scan.Counters(4000, 0, 0, 100);
}

// ---- the other processes ------------------------------------------------

// DORSK_HOLD says what the holder does with C:\velmo.log:
//   "lock"  opens the log there for reading (all a user needs) and holds its
//           lock byte until the test's go;
//   "make"  makes the log without a descriptor, as any program makes a file,
//           with the text of OLD_LOG, and ends at the test's go; "make
//           everyone" with a descriptor that allows Everyone;
//   "make, then write"  makes it so and keeps the handle: at the test's go
//           it takes the lock byte through it and writes LATE_TEXT at the
//           file's end, then holds both until the next go.
// Exit code 0, or 1000 and the error of the step that failed.
DWORD Hold(const std::wstring &mode)
{
    HANDLE hFile = INVALID_HANDLE_VALUE;
    OVERLAPPED ov = {};
    ov.OffsetHigh = LOCK_OFFSET_HIGH;
    auto lockByte = [&]() {
        return LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
    };
    if (mode == L"lock") {
        hFile = CreateFileW(LogPath().c_str(), GENERIC_READ, SHARE_ALL, NULL, OPEN_EXISTING, 0, NULL);
        if (hFile == INVALID_HANDLE_VALUE || !lockByte())
            return 1000 + GetLastError();
        TellParentReady();
        WaitForParentGo();
        return 0;
    }
    if (mode != L"make" && mode != L"make everyone" && mode != L"make, then write")
        return 1000 + ERROR_INVALID_FUNCTION;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, FALSE };
    if (mode == L"make everyone" &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, NULL))
        return 1000 + GetLastError();
    hFile = CreateFileW(LogPath().c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                        sa.lpSecurityDescriptor != NULL ? &sa : NULL, CREATE_NEW, 0, NULL);
    DWORD cbWritten = 0;
    if (hFile == INVALID_HANDLE_VALUE ||
        !WriteFile(hFile, OLD_LOG.data(), (DWORD)OLD_LOG.size(), &cbWritten, NULL) || cbWritten != OLD_LOG.size())
        return 1000 + GetLastError();
    TellParentReady();
    WaitForParentGo();
    if (mode != L"make, then write")
        return 0;
    LARGE_INTEGER zero = {};
    if (!lockByte() || !SetFilePointerEx(hFile, zero, NULL, FILE_END) ||
        !WriteFile(hFile, LATE_TEXT.data(), (DWORD)LATE_TEXT.size(), &cbWritten, NULL))
        return 1000 + GetLastError();
    TellParentReady();
    WaitForParentGo();
    return 0;
}

// The scanner: one call of dorsk.dll's export with the log on, the first of
// its process: the sample scan, its report at DORSK_SCAN_REPORT. Writes the
// result and the milliseconds the call took to DORSK_SCAN_OUT.
void ScanOnce()
{
    Scan scan;
    ExampleScan(scan);
    LARGE_INTEGER start = Now();
    BOOLEAN bResult = scan.Write(Env(L"DORSK_SCAN_REPORT"), 1);
    double dMs = MillisSince(start);
    WriteBytes(Env(L"DORSK_SCAN_OUT"), std::to_string((int)bResult) + " " + std::to_string(dMs));
}

struct ScannerRun {
    std::string problem;   // "" when the child ran and said what it got
    BOOLEAN bResult = FALSE;
    double dMs = 0;
};

// One scanner, to its end; a scanner that takes longer than dwMs is ended.
ScannerRun RunScanner(const std::wstring &report, DWORD dwMs = 20000)
{
    ScannerRun run;
    std::wstring out = WorkPath(L"scanner-out.txt");
    RemoveFile(out);
    ChildPart scanner("LogScanner.DISABLED_Call", { { L"DORSK_SCAN_REPORT", report }, { L"DORSK_SCAN_OUT", out } });
    if (!scanner.Started()) {
        run.problem = "the scanner did not start";
        return run;
    }
    DWORD dwExit = scanner.Finish(dwMs);
    std::string text = ReadBytes(out);
    int iResult = 0;
    if (dwExit == STILL_ACTIVE)
        run.problem = "the scanner's call had not returned after " + std::to_string(dwMs / 1000) + " s";
    else if (sscanf(text.c_str(), "%d %lf", &iResult, &run.dMs) != 2)
        run.problem = "the scanner ended with " + std::to_string(dwExit) + " and said \"" + text + "\"";
    run.bResult = (BOOLEAN)iResult;
    return run;
}

// One call on a thread of its own, timed.
struct TimedCall {
    Scan *pScan;
    std::wstring report;
    DWORD dwEnableLog;
    PFN_WRITE_RAW pfn;
    BOOLEAN bResult;
    double dMs;
};

DWORD WINAPI RunTimedCall(LPVOID pv)
{
    TimedCall *pCall = (TimedCall *)pv;
    LARGE_INTEGER start = Now();
    pCall->bResult = pCall->pScan->Write(pCall->report, pCall->dwEnableLog, pCall->pfn);
    pCall->dMs = MillisSince(start);
    return 0;
}

// Every test starts with no log and ends leaving none.
class HostileLog : public ::testing::Test {
protected:
    void SetUp() override { ClearLog(); }
    void TearDown() override { ClearLog(); }
    static void ClearLog()
    {
        if (IsFolder(BackupPath())) {
            for (const std::wstring &name : NamesIn(BackupPath() + L"\\", true))
                RemoveFile(BackupPath() + L"\\" + name);
            RemoveDirectoryW(BackupPath().c_str());
        }
        ResetLog();
    }
};

} // namespace

using CallStall = HostileLog;
using LogOwner = HostileLog;

// Run only as children.
TEST(LogHolder, DISABLED_Act)
{
    ExitProcess(Hold(Env(L"DORSK_HOLD")));
}

TEST(LogScanner, DISABLED_Call)
{
    ScanOnce();
    ExitProcess(0);
}

// ==== a call no one can stall ============================================

// Another process holds the lock byte of the log (a handle for reading is
// enough): a call of dorsk.dll waits for the log 3 s in all, not 3 s for each
// of its lines, also when each of 100 long names would log a shortened
// value; the report is the same as without the holder, and no line of the
// call gets into the log. A second call waits afresh and is held as long;
// once the holder lets go, the next call writes all its lines.
TEST_F(CallStall, ALockedLogHoldsACallThreeSecondsInAll)
{
    struct Row {
        const char *pszName;
        void (*pfnScan)(Scan &);
    };
    const Row rows[] = {
        { "a scan that found nothing", NothingFound },
        { "100 hidden objects with names too long for their line", HundredLongNames },
    };
    const DWORD dwPatienceMs = 20000;   // how long a call that does not return is waited for
    std::wstring report = WorkPath(L"stall.txt");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ClearLog();
        Scan scan;
        row.pfnScan(scan);
        // The log as this library makes it, and the lines a call writes.
        LARGE_INTEGER start = Now();
        ASSERT_TRUE(scan.Write(report, 1));
        double dFreeMs = MillisSince(start);
        std::string freeReport = MaskDate(ReportText(report));
        std::vector<std::string> callLines = LogEntries();
        std::string logBefore = ReadBytes(LogPath());

        ChildPart holder("LogHolder.DISABLED_Act", { { L"DORSK_HOLD", L"lock" } });
        ASSERT_TRUE(holder.WaitReady()) << "the holder did not take the log's lock byte";
        bool bReturned = true;
        for (int iCall = 1; iCall <= 2 && bReturned; iCall++) {
            SCOPED_TRACE("call " + std::to_string(iCall) + " while the lock byte is held");
            TimedCall call = { &scan, report, 1, ShippedExport(), FALSE, 0 };
            HANDLE hThread = CreateThread(NULL, 0, RunTimedCall, &call, 0, NULL);
            ASSERT_NE(hThread, (HANDLE)NULL);
            bReturned = WaitForSingleObject(hThread, dwPatienceMs) == WAIT_OBJECT_0;
            if (!bReturned) {
                ADD_FAILURE() << "the call had not returned after " << dwPatienceMs / 1000
                              << " s, expected within 3.5 s";
                holder.Finish();   // the call's lines go through from here on
                WaitForSingleObject(hThread, INFINITE);
            }
            CloseHandle(hThread);
            EXPECT_TRUE(call.bResult);
            EXPECT_LT(call.dMs, 6000.0) << "got " << call.dMs << " ms, expected 3 s and a little";
            if (!bReturned)
                break;
            EXPECT_GE(call.dMs, 2500.0) << "got " << call.dMs << " ms: the call never waited, the holder held nothing";
            EXPECT_EQ(MaskDate(ReportText(report)), freeReport) << "the report differs from one without the holder";
            EXPECT_EQ(Join(LogEntriesOf(ReadBytes(LogPath())), " | "), Join(LogEntriesOf(logBefore), " | "))
                << "lines got past the held lock";
            printf("[ figures  ] %s: call %d returned after %.0f ms with the lock byte held (%.0f ms with nobody "
                   "holding it, %zu log lines)\n",
                   row.pszName, iCall, call.dMs, dFreeMs, callLines.size());
        }
        EXPECT_EQ(holder.Finish(), 0u) << "the holder let go of nothing";
        ASSERT_TRUE(scan.Write(report, 1));
        EXPECT_EQ(DiffLines(Join(Repeat(callLines, 2), "\n"), Join(LogEntries(), "\n"), "\n"), "")
            << "after the holder let go, the first call's lines and the next call's";
        RemoveFile(report);
    }
}

// While a call of one thread waits for the held log, a call with the log off
// on another thread, and InitDebugLog, take as long as with nobody holding
// the log: no lock of this process is held while a line waits.
TEST_F(CallStall, NoThreadWaitsForAnotherThreadsWaitingLine)
{
    Scan scan, other;   // each thread's own records
    ExampleScan(scan);
    ExampleScan(other);
    std::wstring waitingReport = WorkPath(L"waiting.txt"), otherReport = WorkPath(L"other.txt");
    struct Row {
        const char *pszName;
        PFN_WRITE_RAW pfnWaiting;             // the build whose call waits for the log
        std::function<bool()> act;            // what the other thread does meanwhile; false: it failed
    };
    const Row rows[] = {
        { "a call with the log off (dorsk.dll)", ShippedExport(),
          [&]() { return other.Write(otherReport, 0) && FileExists(otherReport); } },
        { "InitDebugLog (test build)", TestExport(), [&]() { return TestApi()->pfnInitDebugLog(1) == TRUE; } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ClearLog();
        ASSERT_TRUE(scan.Write(waitingReport, 1, row.pfnWaiting));   // the log, as this library makes it
        double dFreeMs = 1e9;
        for (int i = 0; i < 3; i++) {
            LARGE_INTEGER start = Now();
            ASSERT_TRUE(row.act());
            dFreeMs = std::min(dFreeMs, MillisSince(start));
        }

        ChildPart holder("LogHolder.DISABLED_Act", { { L"DORSK_HOLD", L"lock" } });
        ASSERT_TRUE(holder.WaitReady()) << "the holder did not take the log's lock byte";
        TimedCall waiting = { &scan, waitingReport, 1, row.pfnWaiting, FALSE, 0 };
        HANDLE hThread = CreateThread(NULL, 0, RunTimedCall, &waiting, 0, NULL);
        ASSERT_NE(hThread, (HANDLE)NULL);
        Sleep(300);   // its first line is waiting for the lock byte by now
        LARGE_INTEGER start = Now();
        EXPECT_TRUE(row.act());
        double dHeldMs = MillisSince(start);
        bool bStillWaiting = WaitForSingleObject(hThread, 0) == WAIT_TIMEOUT;
        EXPECT_TRUE(bStillWaiting) << "the waiting call had ended first: nothing was shown";
        EXPECT_LT(dHeldMs, dFreeMs + 1000.0) << "got " << dHeldMs << " ms, expected about " << dFreeMs
                                             << " ms as with nobody holding the log";
        if (WaitForSingleObject(hThread, 20000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the waiting call had not returned after 20 s";
            holder.Finish();
            WaitForSingleObject(hThread, INFINITE);
        }
        CloseHandle(hThread);
        EXPECT_EQ(holder.Finish(), 0u);
        printf("[ figures  ] %s: %.1f ms while another thread's call waited for the held log (%.0f ms), %.1f ms "
               "with nobody holding it\n",
               row.pszName, dHeldMs, waiting.dMs, dFreeMs);
        RemoveFile(waitingReport);
        RemoveFile(otherReport);
    }
}

namespace {

// A clock that only the sleeps move, and a lock byte that comes free a set
// time after each open of the log (never: INFINITE), in the log's calls of
// the test build; every call is recorded, for what the waits were.
class StagedLock {
public:
    explicit StagedLock(DWORD dwFreeAfterMs)
    {
        const LOG_OS &next = SeamCounter::NextLog();
        LogStandIns &in = m_counter.Log();
        in.GetTickCount = [this] { return m_dwTick; };
        in.Sleep = [this](DWORD dwMs) { m_dwTick += dwMs; };
        in.CreateFileW = [this, &next](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                       LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                       HANDLE hTemplate) {
            m_dwOpenTick = m_dwTick;
            return next.pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
        };
        in.LockFileEx = [this, &next, dwFreeAfterMs](HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow,
                                                     DWORD cbHigh, LPOVERLAPPED pOv) {
            if (dwFreeAfterMs == INFINITE || m_dwTick - m_dwOpenTick < dwFreeAfterMs) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return FALSE;
            }
            return next.pfnLockFileEx(hFile, dwFlags, dwReserved, cbLow, cbHigh, pOv);
        };
        m_counter.Record();
    }
    StagedLock(const StagedLock &) = delete;
    StagedLock &operator=(const StagedLock &) = delete;

    // What the waits were: the milliseconds slept, the opens of the log, the
    // opens (from 1) whose line tried the lock, and the open of the last try.
    struct Waits {
        DWORD dwSlept = 0;
        long cOpens = 0, iOpenOfLastTry = 0;
        std::set<long> opensThatTried;
    };
    Waits Seen() const
    {
        Waits w;
        for (const RecordedCall &c : m_counter.Recorded()) {
            if (c.Is(SEAM_LOG, LOG_SLOT_Sleep))
                w.dwSlept += (DWORD)c.Arg(0);
            else if (c.Is(SEAM_LOG, LOG_SLOT_CreateFileW))
                w.cOpens++;
            else if (c.Is(SEAM_LOG, LOG_SLOT_LockFileEx)) {
                w.opensThatTried.insert(w.cOpens);
                w.iOpenOfLastTry = w.cOpens;
            }
        }
        return w;
    }

private:
    DWORD m_dwTick = 1000, m_dwOpenTick = 0;
    SeamCounter m_counter;
};

} // namespace

// The lines of one call share one wait of 3 s, on a clock of the test's
// (test build): with a lock that never comes free, the first line waits
// 3 s and every later line is skipped without opening the log; with a lock
// that comes free 1.2 s after each open, two lines get in and the third
// gives up after the 0.6 s left. A later call waits afresh.
TEST_F(CallStall, TheLinesOfACallShareOneWait)
{
    struct Row {
        const char *pszName;
        DWORD dwFreeAfterMs;
        long cWaitingOpens;   // opens whose line tried the lock
        size_t cLinesIn;      // the call's first lines, written
    };
    const Row rows[] = {
        { "a lock that never comes free", INFINITE, 1, 0 },
        { "a lock that comes free 1.2 s after each open", 1200, 3, 2 },
    };
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"staged.txt");
    ASSERT_TRUE(scan.Write(report, 1, TestExport()));
    std::vector<std::string> callLines = LogEntries();
    ASSERT_GE(callLines.size(), 3u);
    for (const Row &row : rows) {
        std::string freeReport = MaskDate(ReportText(report));
        ClearLog();
        ASSERT_TRUE(scan.Write(report, 1, TestExport()));   // the log, as this library makes it
        std::string logBefore = ReadBytes(LogPath());
        std::vector<std::string> expected = LogEntriesOf(logBefore);
        for (int iCall = 1; iCall <= 2; iCall++) {
            SCOPED_TRACE(std::string(row.pszName) + ", call " + std::to_string(iCall));
            BOOLEAN bResult;
            StagedLock::Waits w;
            {
                StagedLock staged(row.dwFreeAfterMs);
                bResult = scan.Write(report, 1, TestExport());
                w = staged.Seen();
            }
            ResetTestBuild();
            EXPECT_TRUE(bResult);
            EXPECT_EQ(MaskDate(ReportText(report)), freeReport);
            EXPECT_GE(w.dwSlept, 2900u) << "the call gave up before its 3 s";
            EXPECT_LE(w.dwSlept, 3100u) << "got " << w.dwSlept << " ms of waiting in the call, expected 3,000";
            EXPECT_EQ((long)w.opensThatTried.size(), row.cWaitingOpens) << "lines that waited for the lock";
            EXPECT_EQ(w.cOpens - w.iOpenOfLastTry, 0) << "opens of the log after a line had given up";
            expected.insert(expected.end(), callLines.begin(), callLines.begin() + row.cLinesIn);
            EXPECT_EQ(DiffLines(Join(expected, "\n"), Join(LogEntries(), "\n"), "\n"), "");
            printf("[ figures  ] %s, call %d: %lu ms of waiting, %zu of %zu lines written, %ld opens of the log\n",
                   row.pszName, iCall, (unsigned long)w.dwSlept, row.cLinesIn, callLines.size(), w.cOpens);
        }
    }
    RemoveFile(report);
}

// ==== a log no user owns =================================================

// A log that another process made as any program makes a file (under Wine
// it allows Everyone) is not adopted by a scanner's first line: it is moved
// aside to velmo.bak with its text, replacing an old backup, and the log
// begun anew holds the call's lines alone. When the backup's name is a
// folder the move fails, and every line is skipped: the log keeps its text.
TEST_F(LogOwner, ALogAnotherProcessMadeIsMovedAside)
{
    std::wstring report = WorkPath(L"owner.txt");
    ScannerRun first = RunScanner(report);
    ASSERT_EQ(first.problem, "");
    ASSERT_TRUE(first.bResult);
    const std::vector<std::string> scanLines = LogEntries();   // the lines of a scanner's call
    struct Row {
        const char *pszName;
        const wchar_t *pwszMaker;
        bool bOldBackup;       // velmo.bak holds an older backup first
        bool bBackupFolder;    // velmo.bak is a folder with a file in it
    };
    const Row rows[] = {
        { "made without a descriptor", L"make", false, false },
        { "made without a descriptor, an older backup there", L"make", true, false },
        { "made with a descriptor that allows Everyone", L"make everyone", false, false },
        { "made without a descriptor, a folder at the backup's name", L"make", false, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ClearLog();
        if (row.bOldBackup) {
            ASSERT_TRUE(WriteBytes(BackupPath(), OLD_BACKUP));
        }
        if (row.bBackupFolder) {
            ASSERT_TRUE(CreateDirectoryW(BackupPath().c_str(), NULL));
            ASSERT_TRUE(WriteBytes(BackupPath() + L"\\inside.txt", OLD_BACKUP));
        }
        {
            ChildPart maker("LogHolder.DISABLED_Act", { { L"DORSK_HOLD", row.pwszMaker } });
            ASSERT_TRUE(maker.WaitReady()) << "the other process made no log";
            ASSERT_EQ(maker.Finish(), 0u);
        }   // it has ended, and its handle with it
        ASSERT_TRUE(ReadBytes(LogPath()) == OLD_LOG);
        ScannerRun run = RunScanner(report);
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(run.bResult);
        if (row.bBackupFolder) {
            EXPECT_EQ(Join(LogEntriesOf(ReadBytes(LogPath())), " | "), Join(LogEntriesOf(OLD_LOG), " | "))
                << "the log was adopted, or changed";
            EXPECT_TRUE(IsFolder(BackupPath()));
            EXPECT_TRUE(ReadBytes(BackupPath() + L"\\inside.txt") == OLD_BACKUP) << "the folder was changed";
        } else {
            EXPECT_EQ(Join(LogEntriesOf(ReadBytes(BackupPath())), " | "), Join(LogEntriesOf(OLD_LOG), " | "))
                << "velmo.bak is not the old log";
            EXPECT_EQ(DiffLines(Join(scanLines, "\n"), Join(LogEntries(), "\n"), "\n"), "")
                << "velmo.log is not the call's lines alone";
        }
        printf("[ figures  ] %s: the scanner's call took %.0f ms\n", row.pszName, run.dMs);
    }
    RemoveFile(report);
}

// A process that made the log and keeps its handle, after a scanner moved
// that log aside, locks its byte and writes through the handle: its text
// lands in velmo.bak, and the next scanner is not held up by the lock.
TEST_F(LogOwner, AHandleOnTheOldLogNoLongerReachesTheLog)
{
    std::wstring report = WorkPath(L"handle.txt");
    ScannerRun clean = RunScanner(report);
    ASSERT_EQ(clean.problem, "");
    const std::vector<std::string> scanLines = LogEntries();
    ClearLog();

    ChildPart maker("LogHolder.DISABLED_Act", { { L"DORSK_HOLD", L"make, then write" } });
    ASSERT_TRUE(maker.WaitReady()) << "the other process made no log";
    ScannerRun first = RunScanner(report);
    ASSERT_EQ(first.problem, "");
    EXPECT_TRUE(first.bResult);
    EXPECT_EQ(DiffLines(Join(scanLines, "\n"), Join(LogEntries(), "\n"), "\n"), "") << "after the first scanner";

    maker.Go();
    ASSERT_TRUE(maker.WaitReady()) << "the other process could not lock or write through its handle";
    ScannerRun second = RunScanner(report);
    ASSERT_EQ(second.problem, "");
    EXPECT_TRUE(second.bResult);
    EXPECT_LT(second.dMs, 2000.0) << "got " << second.dMs << " ms: the old handle's lock held the call";
    EXPECT_EQ(DiffLines(Join(Repeat(scanLines, 2), "\n"), Join(LogEntries(), "\n"), "\n"), "")
        << "after the second scanner";
    EXPECT_EQ(Utf16leToUtf8(ReadBytes(BackupPath())), Utf16leToUtf8(OLD_LOG + LATE_TEXT))
        << "the old handle's text belongs in velmo.bak";
    EXPECT_EQ(maker.Finish(), 0u);
    printf("[ figures  ] the second scanner's call took %.0f ms while the old log's lock byte was held (the first "
           "%.0f ms)\n",
           second.dMs, first.dMs);
    RemoveFile(report);
}

// A log this library made is never moved: scanners that run one after
// another each adopt it with their first line, and it keeps every line.
TEST_F(LogOwner, ALogThisLibraryMadeKeepsEveryLineFromProcessToProcess)
{
    std::wstring report = WorkPath(L"kept.txt");
    std::vector<std::string> scanLines;
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE("scanner " + std::to_string(i));
        ScannerRun run = RunScanner(report);
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(run.bResult);
        if (i == 1)
            scanLines = LogEntries();
        EXPECT_EQ(DiffLines(Join(Repeat(scanLines, i), "\n"), Join(LogEntries(), "\n"), "\n"), "");
        EXPECT_FALSE(FileExists(BackupPath())) << "the log was moved aside";
    }
    RemoveFile(report);
}

namespace {

// What the test build reads as the log's owner and DACL, and as the user
// this process runs as (not Wine's own user, so that only the stand-in can
// make the owner the process's user).
const wchar_t PROCESS_USER[] = L"S-1-5-21-7-7-7-1001";

// The process's user, as GetTokenInformation gives TokenUser.
BOOL CraftedUser(LPVOID pvInfo, DWORD cbInfo, PDWORD pcbNeeded)
{
    PSID pSid = NULL;
    if (!ConvertStringSidToSidW(PROCESS_USER, &pSid))
        return FALSE;
    DWORD cbSid = GetLengthSid(pSid);
    *pcbNeeded = sizeof(TOKEN_USER) + cbSid;
    BOOL bFits = cbInfo >= *pcbNeeded;
    if (bFits) {
        TOKEN_USER *pUser = (TOKEN_USER *)pvInfo;
        pUser->User.Sid = (BYTE *)pvInfo + sizeof(TOKEN_USER);
        pUser->User.Attributes = 0;
        memcpy(pUser->User.Sid, pSid, cbSid);
    } else {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    LocalFree(pSid);
    return bFits;
}

// The log's calls with whose the log is crafted: the owner and DACL read
// from its handle, and the process's user; a move of the log and an open of
// one disposition can be refused. Every call is recorded.
class CraftedOwner {
public:
    std::string descriptor;   // self-relative; empty: the read fails
    bool bNoUser = false;     // the process's user cannot be read
    bool bRefuseMoves = false;
    DWORD dwFailDisposition = 0;   // an open with this disposition fails (0: none)

    CraftedOwner()
    {
        const LOG_OS &next = SeamCounter::NextLog();
        LogStandIns &in = m_counter.Log();
        in.GetKernelObjectSecurity = [this](HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR pDescriptor,
                                            DWORD cbDescriptor, LPDWORD pcbNeeded) {
            if (descriptor.empty()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            *pcbNeeded = (DWORD)descriptor.size();
            if (cbDescriptor < descriptor.size()) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            memcpy(pDescriptor, descriptor.data(), descriptor.size());
            return TRUE;
        };
        in.GetTokenInformation = [this, &next](HANDLE hToken, TOKEN_INFORMATION_CLASS eClass, LPVOID pvInfo,
                                               DWORD cbInfo, PDWORD pcbNeeded) {
            if (eClass != TokenUser)
                return next.pfnGetTokenInformation(hToken, eClass, pvInfo, cbInfo, pcbNeeded);
            if (bNoUser) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return CraftedUser(pvInfo, cbInfo, pcbNeeded);
        };
        in.CreateFileW = [this, &next](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                       LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                       HANDLE hTemplate) {
            if (dwDisposition == dwFailDisposition) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            return next.pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
        };
        in.SetFileInformationByHandle = [this, &next](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                      DWORD cbInfo) {
            if (bRefuseMoves && eClass == FileRenameInfo) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return next.pfnSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
        };
        m_counter.Record();
    }
    CraftedOwner(const CraftedOwner &) = delete;
    CraftedOwner &operator=(const CraftedOwner &) = delete;

    std::vector<RecordedCall> Calls(int slot) const { return m_counter.Recorded(SEAM_LOG, slot); }

private:
    SeamCounter m_counter;
};

// A self-relative descriptor from its SDDL; bNullDacl adds a DACL that is
// present and null, which Wine's SDDL reader makes an empty one.
std::string Descriptor(const std::wstring &sddl, bool bNullDacl)
{
    PSECURITY_DESCRIPTOR pSd = NULL;
    ULONG cb = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &pSd, &cb))
        return "";
    std::string bytes((const char *)pSd, cb);
    LocalFree(pSd);
    if (!bNullDacl)
        return bytes;
    // owner only, and the DACL present without an ACL (offset 0)
    SECURITY_DESCRIPTOR_RELATIVE *pRelative = (SECURITY_DESCRIPTOR_RELATIVE *)&bytes[0];
    pRelative->Control |= SE_DACL_PRESENT;
    pRelative->Dacl = 0;
    return bytes;
}

} // namespace

// Whose the log is decides whether the first line of a process adopts it
// (test build, the owner and DACL read from the log's handle crafted, the
// process's user S-1-5-21-7-7-7-1001): owned by SYSTEM, Administrators or
// that user, with every allowing entry for one of them, it is adopted and
// the line appended; anything else is moved to velmo.bak with its text and
// a new log made (CREATE_NEW, protected DACL) for the line; so is a
// descriptor larger than any this library makes. When the move or the
// making fails, the line is skipped; when whose the log is cannot be told
// (the descriptor or the process's user cannot be read), the line is
// skipped and nothing moved.
TEST_F(LogOwner, WhoMayUseTheLogDecidesWhetherItIsAdopted)
{
    enum Outcome { ADOPTED, MOVED, SKIPPED_IN_PLACE, SKIPPED_MOVED };
    const std::wstring user = PROCESS_USER, other = L"S-1-5-21-7-7-7-1002";
    std::wstring manyEntries = L"O:SYD:";
    for (int i = 0; i < 30; i++)
        manyEntries += L"(A;;FA;;;SY)";
    struct Row {
        const char *pszName;
        std::wstring sddl;     // empty: the descriptor cannot be read
        bool bNullDacl;
        Outcome eOutcome;
        bool bRefuseMove;
        DWORD dwFailDisposition;
        bool bNoUser;
    };
    const Row rows[] = {
        { "owner SYSTEM, SYSTEM and Administrators allowed (as this library makes it)",
          L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", false, ADOPTED, false, 0, false },
        { "owner Administrators", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)", false, ADOPTED, false, 0, false },
        { "owner the process's user, SYSTEM and that user allowed (as Wine shows this library's log)",
          L"O:" + user + L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")", false, ADOPTED, false, 0, false },
        { "Everyone denied besides the three allowed", L"O:SYD:(D;;FA;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)", false,
          ADOPTED, false, 0, false },
        { "an empty DACL", L"O:SYD:", false, ADOPTED, false, 0, false },
        { "owner another user", L"O:" + other + L"D:(A;;FA;;;SY)(A;;FA;;;BA)", false, MOVED, false, 0, false },
        { "Users allowed to read", L"O:SYD:(A;;FA;;;SY)(A;;FR;;;BU)", false, MOVED, false, 0, false },
        { "Everyone allowed (as Wine shows a file made without a descriptor)",
          L"O:" + user + L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")(A;;0x1200a9;;;WD)", false, MOVED, false, 0, false },
        { "Authenticated Users allowed", L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;AU)", false, MOVED, false, 0, false },
        { "another user allowed", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;" + other + L")", false, MOVED, false, 0, false },
        { "a null DACL", L"O:SY", true, MOVED, false, 0, false },
        { "no DACL", L"O:SY", false, MOVED, false, 0, false },
        { "no owner", L"D:(A;;FA;;;SY)(A;;FA;;;BA)", false, MOVED, false, 0, false },
        { "30 entries, each for SYSTEM (larger than any log this library makes)", manyEntries, false, MOVED, false,
          0, false },
        { "the descriptor cannot be read", L"", false, SKIPPED_IN_PLACE, false, 0, false },
        { "the process's user cannot be read", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", false, SKIPPED_IN_PLACE, false, 0,
          true },
        { "Users allowed, the move refused", L"O:SYD:(A;;FA;;;SY)(A;;FR;;;BU)", false, SKIPPED_IN_PLACE, true, 0,
          false },
        { "Users allowed, the new log cannot be made", L"O:SYD:(A;;FA;;;SY)(A;;FR;;;BU)", false, SKIPPED_MOVED,
          false, (DWORD)CREATE_NEW, false },
    };
    const std::vector<std::string> oldEntries = LogEntriesOf(OLD_LOG);
    const std::string line = "WriteArObjects Called";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        ClearLog();
        ASSERT_TRUE(WriteBytes(LogPath(), OLD_LOG));
        std::string descriptor = row.sddl.empty() ? "" : Descriptor(row.sddl, row.bNullDacl);
        ASSERT_TRUE(row.sddl.empty() || !descriptor.empty()) << "no descriptor from " << ToUtf8(row.sddl);
        TestApi()->pLogState->bLogAdopted = FALSE;   // the process's first line
        TestApi()->pfnInitDebugLog(1);
        BOOLEAN bWritten;
        std::vector<RecordedCall> reads, opens;
        {
            CraftedOwner owner;
            owner.descriptor = descriptor;
            owner.dwFailDisposition = row.dwFailDisposition;
            owner.bRefuseMoves = row.bRefuseMove;
            owner.bNoUser = row.bNoUser;
            bWritten = WriteLog(LEVEL_INFO, L"WriteArObjects", L"Called");
            reads = owner.Calls(LOG_SLOT_GetKernelObjectSecurity);
            opens = owner.Calls(LOG_SLOT_CreateFileW);
        }
        ResetTestBuild();

        long cDescriptorReads = (long)reads.size();
        EXPECT_GE(cDescriptorReads, row.bNoUser ? 0 : 1) << "the log's owner and DACL were never read";
        if (cDescriptorReads > 0) {
            DWORD dwAskedFor = (DWORD)reads.back().Arg(1);   // the last read's
            EXPECT_EQ(dwAskedFor & (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
                      (DWORD)(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
                << "asked for 0x" << std::hex << dwAskedFor;
        }
        std::vector<std::string> expectedLog, expectedBackup;
        bool bLog = true, bBackup = false;
        switch (row.eOutcome) {
        case ADOPTED:
            expectedLog = oldEntries;
            expectedLog.push_back(line);
            break;
        case MOVED:
            expectedLog = { line };
            expectedBackup = oldEntries;
            bBackup = true;
            break;
        case SKIPPED_IN_PLACE:
            expectedLog = oldEntries;
            break;
        case SKIPPED_MOVED:
            bLog = false;
            expectedBackup = oldEntries;
            bBackup = true;
            break;
        }
        bool bExpectWritten = row.eOutcome == ADOPTED || row.eOutcome == MOVED;
        EXPECT_EQ(bWritten, bExpectWritten ? TRUE : FALSE);
        EXPECT_EQ(FileExists(LogPath()), bLog) << "velmo.log";
        EXPECT_EQ(Join(LogEntriesOf(ReadBytes(LogPath())), " | "), Join(expectedLog, " | ")) << "velmo.log";
        EXPECT_EQ(FileExists(BackupPath()), bBackup) << "velmo.bak";
        EXPECT_EQ(Join(LogEntriesOf(ReadBytes(BackupPath())), " | "), Join(expectedBackup, " | ")) << "velmo.bak";
        if (row.eOutcome == MOVED) {
            bool bMade = false;
            for (const RecordedCall &open : opens)
                bMade = bMade || ((DWORD)open.Arg(4) == CREATE_NEW && open.security == LOG_DACL);
            EXPECT_TRUE(bMade) << "no open made the new log with CREATE_NEW and " << LOG_DACL;
        }
    }
}
