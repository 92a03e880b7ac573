// The diagnostic log: the line layout byte for byte, the switch, the level
// mask, the roll-over to velmo.bak, where the log lives, and a machine whose
// users play with the log: links and folders at its names, a changed
// SystemDrive, squatted names, locks and other writers of the same log.
// Other processes are children of this program (a DISABLED_ test run alone);
// what Wine cannot show (DACLs, reparse points) is asserted at the seam.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

const DWORD LOG_LIMIT = 2560000;   // the built-in roll-over size
// The name earlier builds locked: anyone could create it first.
const wchar_t OLD_LOCK_NAME[] = L"Local\\dorsk.log.C:/VELMO.LOG";

std::string Hex8(DWORD dwValue)
{
    char szHex[16];
    snprintf(szHex, sizeof(szHex), "%08lX", (unsigned long)dwValue);
    return szHex;
}

// A file, or a folder with the files in it.
void RemovePath(const std::wstring &path)
{
    if (!IsFolder(path)) {
        RemoveFile(path);
        return;
    }
    for (const std::wstring &name : NamesIn(path + L"\\", true))
        RemoveFile(path + L"\\" + name);
    RemoveDirectoryW(path.c_str());
}

// The log and its backup gone, also where a test made folders of them.
void ClearLog()
{
    RemovePath(LogPath());
    RemovePath(BackupPath());
}

// ---- a fixed clock --------------------------------------------------------

// The log's clock stopped at a time of 5 January 2015, as a stand-in of the
// test's own counter (one counter at a time), for as long as it lives.
void FixTime(SeamCounter &counter, int iHour, int iMinute, int iSecond)
{
    SYSTEMTIME st = {};
    st.wYear = 2015;
    st.wMonth = 1;
    st.wDay = 5;
    st.wHour = (WORD)iHour;
    st.wMinute = (WORD)iMinute;
    st.wSecond = (WORD)iSecond;
    counter.Log().GetLocalTime = [st](LPSYSTEMTIME pTime) { *pTime = st; };
}

// One log line as it must stand in the file, UTF-16LE.
std::string LineBytes(int iHour, int iMinute, int iSecond, DWORD dwThread, const std::string &module,
                      const std::string &function, const std::string &message)
{
    char szTime[16];
    snprintf(szTime, sizeof(szTime), "%02d:%02d:%02d", iHour, iMinute, iSecond);
    std::string field = module.size() < 12 ? std::string(12 - module.size(), ' ') + module : module;
    return Utf8ToUtf16le(std::string(szTime) + ":" + Hex8(dwThread) + " " + field + " " + function + " " + message +
                         "\r\n");
}

// The old log of a roll-over test: recognisable lines, cut to the exact size.
std::string OldLog(size_t cbSize)
{
    std::string line = Utf8ToUtf16le("old line of an earlier scan\r\n");
    std::string bytes;
    bytes.reserve(cbSize + line.size());
    while (bytes.size() < cbSize)
        bytes += line;
    bytes.resize(cbSize);
    return bytes;
}

const std::string OLD_BACKUP = Utf8ToUtf16le("the backup of an older roll-over\r\n");

bool FolderIsEmpty(const std::wstring &folder)
{
    for (const std::wstring &name : NamesIn(folder))
        if (!IsFolder(folder + name) || !FolderIsEmpty(folder + name + L"\\"))
            return false;
    return true;
}

// "function message" of every line of a whole call of the sample scan.
std::vector<std::string> ExampleCallEntries()
{
    return {
        "WriteArScanResult Called",
        "CreateArReport Called",
        "GetRandomNameFromModuleInfo start.",
        "GetRandomNameFromModuleInfo end.",
        "CreateArReport: ",
        "CreateArReport Loadlibrary failed for resource dll",
        "WriteArObjects Called",
        "WriteArObjects Handle to resource is null",
        "WriteArObjects Writing registry Objects..",
        "WriteArObjects Registry objects written successfully",
        "WriteArObjects Writing file/folder Objects..",
        "WriteArObjects File/Folder objects written successfully",
        "WriteArObjects Writing process Objects..",
        "WriteArObjects Process Objects written successfully",
        "WriteArObjects Success",
        "WriteArStatistics Called",
        "WriteArStatistics Handle to resource dll is null",
        "WriteArStatistics Success",
        "CreateArReport Success",
        "WriteArScanResult Success",
    };
}

// ---- what reaches the system: opens, renames, handles ------------------

// The log's calls through the kit: every call recorded, file information
// that reports more than the truth, and the handles the calls left open.
class LogWatch {
public:
    // What the file information reports on top of the truth.
    DWORD dwAddAttributes = 0;
    DWORD dwLinks = 0;                  // 0: the real count
    std::set<long> deletePendingAt;     // standard-information calls (from 1) that see a delete pending

    LogWatch()
    {
        const LOG_OS &next = SeamCounter::NextLog();
        m_counter.Log().GetFileInformationByHandleEx = [this, &next](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass,
                                                                     LPVOID pvInfo, DWORD cbInfo) {
            BOOL bResult = next.pfnGetFileInformationByHandleEx(hFile, eClass, pvInfo, cbInfo);
            if (bResult && eClass == FileBasicInfo) {
                ((FILE_BASIC_INFO *)pvInfo)->FileAttributes |= dwAddAttributes;
            } else if (bResult && eClass == FileStandardInfo) {
                FILE_STANDARD_INFO *pStandard = (FILE_STANDARD_INFO *)pvInfo;
                if (dwLinks != 0)
                    pStandard->NumberOfLinks = dwLinks;
                if (dwAddAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    pStandard->Directory = TRUE;
                if (deletePendingAt.count(++m_cStandardInfoCalls))
                    pStandard->DeletePending = TRUE;
            }
            return bResult;
        };
        // whether the handle the system gave back is inheritable, asked while it is open
        m_counter.Log().CreateFileW = [this, &next](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                                    LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition,
                                                    DWORD dwFlags, HANDLE hTemplate) {
            HANDLE h = next.pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
            DWORD dwError = GetLastError(), dwHandleFlags = 0;
            if (h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &dwHandleFlags) &&
                (dwHandleFlags & HANDLE_FLAG_INHERIT))
                m_inheritable.insert(h);
            SetLastError(dwError);
            return h;
        };
        m_counter.Record();
    }
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

    SeamCounter &Counter() { return m_counter; }
    std::vector<RecordedCall> Calls(int slot) const { return m_counter.Recorded(SEAM_LOG, slot); }
    bool Inheritable(HANDLE h) const { return m_inheritable.count(h) != 0; }

    // Closes what the calls left open (after a failed close) and says how many.
    size_t CloseLeftOpen() const
    {
        std::set<HANDLE> open;
        for (const RecordedCall &c : m_counter.Recorded()) {
            bool bOpen = c.Is(SEAM_LOG, LOG_SLOT_CreateFileW) || c.Is(SEAM_LOG, LOG_SLOT_ReOpenFile);
            if (bOpen && (HANDLE)c.uResult != INVALID_HANDLE_VALUE)
                open.insert((HANDLE)c.uResult);
            else if (c.Is(SEAM_LOG, LOG_SLOT_CloseHandle) && !c.bFailed)
                open.erase((HANDLE)c.Arg(0));
        }
        for (HANDLE h : open)
            SeamCounter::NextLog().pfnCloseHandle(h);
        return open.size();
    }

private:
    SeamCounter m_counter;
    long m_cStandardInfoCalls = 0;
    std::set<HANDLE> m_inheritable;
};

// A recorded open as a failure message shows it.
std::string OpenText(const RecordedCall &c)
{
    char sz[160];
    snprintf(sz, sizeof(sz), "access 0x%lX, share 0x%lX, disposition %lu, flags 0x%lX", (unsigned long)c.Arg(1),
             (unsigned long)c.Arg(2), (unsigned long)c.Arg(4), (unsigned long)c.Arg(5));
    return ToUtf8(c.text) + ": " + sz;
}

// ---- other processes ---------------------------------------------------

// A child of this program (a ChildPart) that takes one thing a local user
// could take (DORSK_LOG_ATTACK names it) and holds it until its go; Finish
// gives its exit code (0: it held what it was asked to hold).
class LogHolder : public ChildPart {
public:
    LogHolder(const wchar_t *pwszMode, const std::wstring &path = L"")
        : ChildPart("LogAttacker.DISABLED_Hold",
                    { { L"DORSK_LOG_ATTACK", pwszMode }, { L"DORSK_LOG_ATTACK_PATH", path } }),
          m_bReady(WaitReady())
    {
    }
    bool Ready() const { return m_bReady; }

private:
    bool m_bReady;
};

// One line written on a thread of its own, with the local time around it.
struct THREAD_LINE {
    BOOLEAN bSkip;   // exit without writing
    DWORD dwThreadId;
    BOOLEAN bResult;
    SYSTEMTIME stBefore, stAfter;
};

DWORD WINAPI WriteLineOnThread(LPVOID pv)
{
    THREAD_LINE *pLine = (THREAD_LINE *)pv;
    if (pLine->bSkip)
        return 0;
    pLine->dwThreadId = GetCurrentThreadId();
    GetLocalTime(&pLine->stBefore);
    pLine->bResult = WriteLog(LEVEL_ERROR, L"WriteArObjects", L"No threat found");
    GetLocalTime(&pLine->stAfter);
    return 0;
}

// One call of the example scan on a thread of its own.
struct THREAD_CALL {
    PFN_WRITE_RAW pfn;
    std::wstring report;
    DWORD dwThreadId;
    BOOLEAN bResult;
};

DWORD WINAPI ExampleCallOnThread(LPVOID pv)
{
    THREAD_CALL *pCall = (THREAD_CALL *)pv;
    pCall->dwThreadId = GetCurrentThreadId();
    Scan scan;
    ExampleScan(scan);
    pCall->bResult = scan.Write(pCall->report, 1, pCall->pfn);
    return 0;
}

// Every test starts with no log and the log on, and leaves no log, folder or
// link at its names for the next program.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearLog();
        TestApi()->pfnInitDebugLog(1);
    }
    void TearDown() override { ClearLog(); }
};

} // namespace

using LogLines = LogFixture;
using LogSwitch = LogFixture;
using LogRollOver = LogFixture;
using LogPlace = LogFixture;
using LogHostile = LogFixture;
using LogLock = LogFixture;
using LogCall = LogFixture;

// ==== the line ===========================================================

// Each line: time, ':', 8 upper-case hex digits of the thread, the module
// right-aligned in 12 (never cut), function, message, CR LF; no BOM.
TEST_F(LogLines, LayoutByteForByte)
{
    struct {
        int iHour, iMinute, iSecond;
        DWORD dwThread;
        const wchar_t *pwszModule;
        const wchar_t *pwszFunction;
        const wchar_t *pwszMessage;
    } static const aCases[] = {
        { 14, 3, 27, 0xA1C, L"dorsk.dll", L"WriteArStatistics", L"Called" },
        { 0, 0, 0, 1, L"dorsk.dll", L"CreateArReport:", L"" },
        { 23, 59, 59, 0xFFFFFFFF, L"dorsk.dll", L"WriteArObjects", L"Error in writing process name" },
        { 9, 5, 3, 0xABCDEF01, L"abcdefghijkl", L"F", L"twelve wide" },
        { 9, 5, 3, 0x10, L"abcdefghijklmn", L"F", L"never cut" },
        { 9, 5, 3, 0x10, L"m", L"F", L"eleven spaces" },
        { 12, 0, 1, 0x7FF, L"dorsk.dll", L"CreateArReport", L"Unable to open file: C:\\r\u00e9sum\u00e9\\\u65e5\u672c.txt" },
    };
    for (const auto &c : aCases) {
        ClearLog();
        SeamCounter counter;
        FixTime(counter, c.iHour, c.iMinute, c.iSecond);
        DWORD dwThread = c.dwThread;
        counter.Log().GetCurrentThreadId = [dwThread] { return dwThread; };
        BOOLEAN bResult = TestApi()->pfnWriteDebugLog(TestApi()->pLogState->wszLogFilePath, LEVEL_INFO, c.pwszModule,
                                                  c.pwszFunction, c.pwszMessage);
        std::string expected = LineBytes(c.iHour, c.iMinute, c.iSecond, c.dwThread, ToUtf8(c.pwszModule),
                                         ToUtf8(c.pwszFunction), ToUtf8(c.pwszMessage));
        std::string got = ReadBytes(LogPath());
        std::string row = "module " + ToUtf8(c.pwszModule) + ", thread " + Hex8(c.dwThread);
        EXPECT_TRUE(bResult) << row;
        EXPECT_EQ(got, expected) << row << ": expected \"" << Utf16leToUtf8(expected) << "\", got \""
                                 << Utf16leToUtf8(got) << "\"";
    }
}

// With the real clock, on a thread of its own: the new file begins with the
// time digits (no byte-order mark), the time is now, the thread is this one.
TEST_F(LogLines, RealClockAndCallingThread)
{
    THREAD_LINE result = {};
    // A thread whose identifier has a hex letter in it, to see upper case.
    HANDLE hThread = NULL;
    for (int iTry = 0; iTry < 256 && hThread == NULL; iTry++) {
        DWORD dwId = 0;
        hThread = CreateThread(NULL, 0, WriteLineOnThread, &result, CREATE_SUSPENDED, &dwId);
        ASSERT_NE(hThread, (HANDLE)NULL);
        if (Hex8(dwId).find_first_of("ABCDEF") == std::string::npos) {
            result.bSkip = TRUE;
            ResumeThread(hThread);
            WaitForSingleObject(hThread, INFINITE);
            CloseHandle(hThread);
            hThread = NULL;
            result.bSkip = FALSE;
        }
    }
    ASSERT_NE(hThread, (HANDLE)NULL) << "no thread identifier with a hex letter";
    ResumeThread(hThread);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    EXPECT_NE(result.dwThreadId, 0u);

    EXPECT_TRUE(result.bResult);
    std::string bytes = ReadBytes(LogPath());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_TRUE(bytes[0] >= '0' && bytes[0] <= '2' && bytes[1] == 0 && bytes[2] >= '0' && bytes[2] <= '9' &&
                bytes[3] == 0)
        << "first bytes " << (int)(unsigned char)bytes[0] << " " << (int)(unsigned char)bytes[1];
    std::vector<LogLine> lines = ParseLog(bytes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].wellFormed) << lines[0].raw;
    EXPECT_EQ(lines[0].thread, Hex8(result.dwThreadId));
    EXPECT_EQ(lines[0].function + " " + lines[0].message, "WriteArObjects No threat found");
    int iBefore = result.stBefore.wHour * 3600 + result.stBefore.wMinute * 60 + result.stBefore.wSecond;
    int iAfter = result.stAfter.wHour * 3600 + result.stAfter.wMinute * 60 + result.stAfter.wSecond;
    int iLine = atoi(lines[0].time.substr(0, 2).c_str()) * 3600 + atoi(lines[0].time.substr(3, 2).c_str()) * 60 +
                atoi(lines[0].time.substr(6, 2).c_str());
    if (iAfter >= iBefore) {   // (a line written across midnight proves nothing here)
        EXPECT_TRUE(iLine >= iBefore && iLine <= iAfter) << "line time " << lines[0].time;
    }
}

// A missing text fails the line before anything is touched; a missing path
// stands for the log's own.
TEST_F(LogLines, NullArguments)
{
    struct {
        const char *pszName;
        bool bNullPath;
        const wchar_t *pwszModule, *pwszFunction, *pwszMessage;
        BOOLEAN bExpected;
    } static const aCases[] = {
        { "null module name", false, nullptr, L"F", L"message", FALSE },
        { "null function name", false, L"dorsk.dll", nullptr, L"message", FALSE },
        { "null message", false, L"dorsk.dll", L"F", nullptr, FALSE },
        { "all three null", false, nullptr, nullptr, nullptr, FALSE },
        { "null path", true, L"dorsk.dll", L"F", L"message", TRUE },
    };
    for (const auto &c : aCases) {
        ClearLog();
        SeamCounter counter;
        FixTime(counter, 10, 20, 30);
        BOOLEAN bResult = TestApi()->pfnWriteDebugLog(c.bNullPath ? nullptr : TestApi()->pLogState->wszLogFilePath,
                                                  LEVEL_ERROR, c.pwszModule, c.pwszFunction, c.pwszMessage);
        EXPECT_EQ(bResult, c.bExpected) << c.pszName;
        std::string expected =
            c.bExpected ? LineBytes(10, 20, 30, GetCurrentThreadId(), "dorsk.dll", "F", "message") : "";
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected)) << c.pszName;
        if (!c.bExpected) {
            EXPECT_FALSE(FileExists(LogPath())) << c.pszName;
            EXPECT_EQ(counter.Calls(SEAM_LOG, LOG_SLOT_CreateFileW), 0) << c.pszName;
        }
    }
}

// A line is written when its level AND the mask is non-zero; a masked-out
// level returns TRUE and touches nothing.
TEST_F(LogLines, LevelMask)
{
    struct {
        DWORD dwMask, dwLevel;
        bool bWritten;
    } static const aCases[] = {
        { 3, LEVEL_ERROR, true }, { 3, LEVEL_INFO, true }, { 3, 3, true },
        { 3, 4, false },          { 3, 0, false },         { 3, 0x80000000, false },
        { 1, LEVEL_INFO, false }, { 1, LEVEL_ERROR, true }, { 2, LEVEL_ERROR, false },
        { 2, 6, true },
    };
    for (const auto &c : aCases) {
        ClearLog();
        TestApi()->pLogState->dwLogLevelMask = c.dwMask;
        SeamCounter counter;
        BOOLEAN bResult = WriteLog(c.dwLevel, L"WriteArStatistics", L"Called");
        std::string row = "mask " + std::to_string(c.dwMask) + ", level " + std::to_string(c.dwLevel);
        EXPECT_TRUE(bResult) << row;
        EXPECT_EQ(FileExists(LogPath()), c.bWritten) << row;
        if (!c.bWritten) {
            for (const SeamSlot &s : AllSeamSlots())
                if (s.table == SEAM_LOG) {
                    EXPECT_EQ(counter.Calls(SEAM_LOG, s.slot), 0) << row << ": " << SlotName(SEAM_LOG, s.slot);
                }
        }
    }
}

// The line's result: a line is written whole or not at all, so a short write
// of any piece fails it and takes it back off the log; a line that could not
// be opened or set up writes nothing. The next line is whole.
TEST_F(LogLines, FailuresOfOneLine)
{
    struct {
        const char *pszName;
        int iFailSlot;               // -1: none
        const wchar_t *pwszShort;    // a write that comes up short
        BOOLEAN bExpected;
        bool bFileExists;
    } static const aCases[] = {
        { "open fails", LOG_SLOT_CreateFileW, nullptr, FALSE, false },
        { "file information fails", LOG_SLOT_GetFileInformationByHandleEx, nullptr, FALSE, true },
        { "message written short", -1, L"the message", FALSE, true },
        { "line end written short", -1, L"\r\n", FALSE, true },
        { "function name written short", -1, L"TheFunction", FALSE, true },
        { "space written short", -1, L" ", FALSE, true },
    };
    for (const auto &c : aCases) {
        ClearLog();
        SeamCounter counter;
        if (c.iFailSlot >= 0)
            counter.FailAt(SEAM_LOG, c.iFailSlot, 1);
        FixTime(counter, 1, 2, 3);
        // writes that come up one byte short when they hold the row's text, full for the rest
        if (c.pwszShort != nullptr) {
            std::wstring shortText = c.pwszShort;
            counter.Log().WriteFile = [shortText](HANDLE hFile, LPCVOID pvData, DWORD cbData, LPDWORD pcbWritten,
                                                  LPOVERLAPPED pOverlapped) {
                std::wstring data((const wchar_t *)pvData, cbData / sizeof(WCHAR));
                DWORD cbGiven = data.find(shortText) != std::wstring::npos ? cbData - 1 : cbData;
                return SeamCounter::NextLog().pfnWriteFile(hFile, pvData, cbGiven, pcbWritten, pOverlapped);
            };
        }
        EXPECT_EQ(WriteLog(LEVEL_ERROR, L"TheFunction", L"the message"), c.bExpected) << c.pszName;
        counter.Reset();                     // no failure planned for the next line
        counter.Log().WriteFile = nullptr;   // and its writes whole
        EXPECT_EQ(FileExists(LogPath()), c.bFileExists) << c.pszName;
        if (c.bFileExists) {
            EXPECT_EQ(ReadBytes(LogPath()).size(), 0u) << c.pszName << ": a torn line was left";
        }
        FixTime(counter, 1, 2, 4);
        std::string before = ReadBytes(LogPath());
        EXPECT_TRUE(WriteLog(LEVEL_INFO, L"After", L"ok")) << c.pszName;
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())),
                  Utf16leToUtf8(before + LineBytes(1, 2, 4, GetCurrentThreadId(), "dorsk.dll", "After", "ok")))
            << c.pszName;
    }
}

// Every call of one line failed in turn, as a process's first line on a log
// of this library's (adopted) and on one anyone may use (moved aside):
// whatever the result, no handle is left open (unless the failed call was
// the close itself), the old text of the log is intact (in the log, or in
// the backup), and the next line is written at once, so no lock was left
// behind.
TEST_F(LogLines, EveryFailedCallOfALine)
{
    struct {
        const char *pszName;
        bool (*pfnMake)(const std::wstring &path, const std::string &bytes);
    } static const aLogs[] = {
        { "a log of this library's", WriteLogBytes },
        { "a log anyone may use", WriteBytes },
    };
    const std::string old = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
    int cRuns = 0;
    for (const auto &l : aLogs) {
        std::vector<long> aClean(LOG_SLOT_COUNT);
        {
            ClearLog();
            ASSERT_TRUE(l.pfnMake(LogPath(), old)) << l.pszName;
            TestApi()->pLogState->bLogAdopted = FALSE;   // every run a process's first line
            SeamCounter counter;
            ASSERT_TRUE(WriteLog(LEVEL_ERROR, L"TheFunction", L"the message")) << l.pszName;
            for (int s = 0; s < LOG_SLOT_COUNT; s++)
                aClean[s] = counter.Calls(SEAM_LOG, s);
        }
        for (const SeamSlot &s : AllSeamSlots()) {
            if (s.table != SEAM_LOG || !s.failable)
                continue;
            for (long k = 1; k <= aClean[s.slot]; k++) {
                std::string row = std::string(l.pszName) + ": " + SlotName(SEAM_LOG, s.slot) + " call " +
                                  std::to_string(k);
                ClearLog();
                ASSERT_TRUE(l.pfnMake(LogPath(), old)) << row;
                TestApi()->pLogState->bLogAdopted = FALSE;
                BOOLEAN bResult;
                size_t cLeft;
                {
                    LogWatch watch;
                    watch.Counter().FailAt(SEAM_LOG, s.slot, k);
                    bResult = WriteLog(LEVEL_ERROR, L"TheFunction", L"the message");
                    EXPECT_TRUE(watch.Counter().Failed()) << row;
                    cLeft = watch.CloseLeftOpen();
                }
                cRuns++;
                bool bCloseFailed = s.slot == LOG_SLOT_CloseHandle;
                if (!bCloseFailed) {
                    EXPECT_EQ(cLeft, 0u) << row << ": handles left open";
                }
                std::string log = ReadBytes(LogPath()), backup = ReadBytes(BackupPath());
                EXPECT_TRUE(log.compare(0, old.size(), old) == 0 || backup == old)
                    << row << ": the old text was changed";
                if (bResult) {
                    std::string end = Utf8ToUtf16le("the message\r\n");
                    EXPECT_TRUE(log.size() >= end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0)
                        << row << ": TRUE, but the log does not end with the message: \"" << Utf16leToUtf8(log)
                        << "\"";
                }
                SeamCounter next;
                EXPECT_TRUE(WriteLog(LEVEL_INFO, L"After", L"ok")) << row << ": the next line";
                EXPECT_EQ(next.Calls(SEAM_LOG, LOG_SLOT_Sleep), 0) << row << ": the next line waited for a lock";
            }
        }
    }
    printf("[ figures  ] one line: %d calls failed in turn\n", cRuns);
}

// Control characters and bidirectional controls in a message are shown as
// <U+XXXX>, so that no message can end its line, forge the next one or read
// backwards; everything else is written as it is.
TEST_F(LogLines, MessageEscaped)
{
    struct {
        const char *pszName;
        std::wstring message;
        std::string expected;   // UTF-8
    } const aCases[] = {
        { "CR LF and a forged line", L"x\r\n08:00:00:00000001    dorsk.dll WriteArScanResult Success",
          "x<U+000D><U+000A>08:00:00:00000001    dorsk.dll WriteArScanResult Success" },
        { "right-to-left override", L"report\u202Etxt.exe", "report<U+202E>txt.exe" },
        { "tab, escape, DEL", L"a\tb\x1b[31mc\x7f", "a<U+0009>b<U+001B>[31mc<U+007F>" },
        { "C1 controls", L"\x80 \x85 \x9f", "<U+0080> <U+0085> <U+009F>" },
        { "bidirectional marks", L"\u061C\u200E\u200F", "<U+061C><U+200E><U+200F>" },
        { "embeddings and overrides", L"\u202A\u202B\u202C\u202D\u202E", "<U+202A><U+202B><U+202C><U+202D><U+202E>" },
        { "isolates", L"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>" },
        { "separators, invisible characters, a noncharacter, a tag", L"\u2028\u2029\u200B\u200D\u2065\u206A\uFEFF\uFFFF\xDB40\xDC41",
          "<U+2028><U+2029><U+200B><U+200D><U+2065><U+206A><U+FEFF><U+FFFF><U+E0041>" },
        { "lone surrogates", L"a\xD800 \xDC00", "a<U+D800> <U+DC00>" },
        { "a literal escape", L"<U+000D><U+000A>", "<U+003C>U+000D><U+003C>U+000A>" },
        { "their neighbours unchanged", L"~\u00A0\u061B\u061D\u200A\u2010\u2027\u202F\u205F\u2070<u+",
          "~\u00A0\u061B\u061D\u200A\u2010\u2027\u202F\u205F\u2070<u+" },
        { "letters and a surrogate pair unchanged", L"r\u00e9sum\u00e9 \u65e5\u672c \xD83D\xDE00",
          "r\u00e9sum\u00e9 \u65e5\u672c \U0001F600" },
    };
    SeamCounter counter;
    FixTime(counter, 7, 8, 9);
    for (const auto &c : aCases) {
        ClearLog();
        EXPECT_TRUE(WriteLog(LEVEL_ERROR, L"CreateArReport", c.message.c_str())) << c.pszName;
        std::string expected = LineBytes(7, 8, 9, GetCurrentThreadId(), "dorsk.dll", "CreateArReport", c.expected);
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected)) << c.pszName;
    }

    // Long messages are written in pieces: an escape or a pair lands on
    // every position around a piece's end and is never split.
    for (size_t cchBefore = 248; cchBefore <= 262; cchBefore++) {
        std::wstring message = std::wstring(cchBefore, L'a') + L"\r\n\xD83D\xDE00" + std::wstring(300, L'b') + L"\u202E";
        std::string expected = std::string(cchBefore, 'a') + "<U+000D><U+000A>\U0001F600" + std::string(300, 'b') +
                               "<U+202E>";
        ClearLog();
        EXPECT_TRUE(WriteLog(LEVEL_ERROR, L"F", message.c_str())) << cchBefore << " units before the CR";
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())),
                  Utf16leToUtf8(LineBytes(7, 8, 9, GetCurrentThreadId(), "dorsk.dll", "F", expected)))
            << cchBefore << " units before the CR";
    }
}

// A report path holding CR LF and a fake line: the export logs it in
// "Unable to open file: ...", escaped; no forged line appears.
TEST_F(LogLines, ForgedLineInAReportPath)
{
    const std::wstring fake = L"09:00:00:00000001    dorsk.dll WriteArScanResult Success";
    std::wstring path = WorkPath(L"no-such-folder\\x\r\n") + fake + L"\u202E.txt";
    Scan scan;
    ExampleScan(scan);
    EXPECT_FALSE(scan.Write(path, 1));
    std::string shown = ToUtf8(WorkPath(L"no-such-folder\\x")) + "<U+000D><U+000A>" + ToUtf8(fake) + "<U+202E>.txt";
    std::vector<std::string> expected = ExampleCallEntries();
    expected.resize(6);   // up to the library's load, then the open that fails
    expected.push_back("CreateArReport Unable to open file: " + shown);
    expected.push_back("WriteArScanResult CreateArReport failed");
    EXPECT_EQ(DiffLines(Join(expected), Join(LogEntries()), "\n"), "");
    for (const auto &line : ReadLog())
        EXPECT_TRUE(line.wellFormed) << line.raw;
}

// ==== the switch =========================================================

// Switched off, the log calls nothing at all, and an existing log keeps its bytes.
TEST_F(LogSwitch, OffTouchesNothing)
{
    struct {
        const char *pszName;
        bool bExistingLog;
    } static const aCases[] = {
        { "no log file", false },
        { "existing log file", true },
    };
    const std::string old = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
    for (const auto &c : aCases) {
        ClearLog();
        if (c.bExistingLog) {
            ASSERT_TRUE(WriteLogBytes(LogPath(), old));
        }
        EXPECT_TRUE(TestApi()->pfnInitDebugLog(0)) << c.pszName;
        SeamCounter counter;
        EXPECT_FALSE(WriteLog(LEVEL_ERROR, L"CreateArReport", L"Invalid Parameter")) << c.pszName;
        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"CreateArReport", L"Called")) << c.pszName;
        for (const SeamSlot &s : AllSeamSlots())
            if (s.table == SEAM_LOG) {
                EXPECT_EQ(counter.Calls(SEAM_LOG, s.slot), 0) << c.pszName << ": " << SlotName(SEAM_LOG, s.slot);
            }
        EXPECT_EQ(FileExists(LogPath()), c.bExistingLog) << c.pszName;
        if (c.bExistingLog) {
            EXPECT_EQ(ReadBytes(LogPath()), old) << c.pszName;
        }
    }
}

// Only the low byte of the switch counts.
TEST_F(LogSwitch, InitDebugLogTakesTheLowByte)
{
    struct {
        DWORD dwEnable;
        BYTE bExpected;
    } static const aCases[] = {
        { 0x00000000, 0 },    { 0x00000001, 1 }, { 0x000000FF, 0xFF }, { 0x00000100, 0 },
        { 0x000001FF, 0xFF }, { 0xFFFFFF00, 0 }, { 0x80000002, 2 },    { 0x00010080, 0x80 },
    };
    for (const auto &c : aCases) {
        ClearLog();
        EXPECT_TRUE(TestApi()->pfnInitDebugLog(c.dwEnable)) << std::hex << "0x" << c.dwEnable;
        EXPECT_EQ(TestApi()->pLogState->bDebugLogEnabled, c.bExpected) << std::hex << "0x" << c.dwEnable;
        BOOLEAN bResult = WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called");
        EXPECT_EQ(bResult, c.bExpected ? TRUE : FALSE) << std::hex << "0x" << c.dwEnable;
        EXPECT_EQ(FileExists(LogPath()), c.bExpected != 0) << std::hex << "0x" << c.dwEnable;
    }
}

// ==== the roll-over ======================================================

// The real 2,560,000-byte limit: a log of that size or more goes to velmo.bak
// (replacing an old backup) and the line starts a new log; one byte less and
// the line is appended.
TEST_F(LogRollOver, AtTheLimit)
{
    struct {
        const char *pszName;
        size_t cbOldLog;
        bool bOldBackup;
        bool bRolled;
    } static const aCases[] = {
        { "exactly the limit", LOG_LIMIT, false, true },
        { "exactly the limit, old backup replaced", LOG_LIMIT, true, true },
        { "one byte above", LOG_LIMIT + 1, true, true },
        { "one byte short", LOG_LIMIT - 1, false, false },
        { "one byte short, old backup kept", LOG_LIMIT - 1, true, false },
        { "two bytes short", LOG_LIMIT - 2, false, false },
    };
    ASSERT_EQ(TestApi()->pLogState->dwMaxLogFileSize, LOG_LIMIT);
    SeamCounter counter;
    FixTime(counter, 14, 3, 27);
    for (const auto &c : aCases) {
        ClearLog();
        std::string old = OldLog(c.cbOldLog);
        ASSERT_TRUE(WriteLogBytes(LogPath(), old)) << c.pszName;
        if (c.bOldBackup) {
            ASSERT_TRUE(WriteBytes(BackupPath(), OLD_BACKUP)) << c.pszName;
        }
        EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArStatistics", L"Called")) << c.pszName;
        std::string line = LineBytes(14, 3, 27, GetCurrentThreadId(), "dorsk.dll", "WriteArStatistics", "Called");
        std::string log = ReadBytes(LogPath());
        std::string backup = ReadBytes(BackupPath());
        if (c.bRolled) {
            EXPECT_EQ(Utf16leToUtf8(log), Utf16leToUtf8(line)) << c.pszName << ": the line starts the new log";
            EXPECT_TRUE(backup == old) << c.pszName << ": velmo.bak holds the old log (" << backup.size()
                                       << " bytes, expected " << old.size() << ")";
        } else {
            EXPECT_EQ(log.size(), old.size() + line.size()) << c.pszName;
            EXPECT_TRUE(log == old + line) << c.pszName << ": the line goes after the old text";
            EXPECT_GT(log.size(), (size_t)LOG_LIMIT) << c.pszName;
            EXPECT_EQ(FileExists(BackupPath()), c.bOldBackup) << c.pszName;
            if (c.bOldBackup) {
                EXPECT_EQ(backup, OLD_BACKUP) << c.pszName;
            }
        }
    }
}

// After a roll-over the new log grows line by line, and a log that ended up
// above the limit rolls over at the next line.
TEST_F(LogRollOver, NewLogAfterRollOver)
{
    DWORD dwThread = GetCurrentThreadId();
    std::string old = OldLog(LOG_LIMIT - 1);
    ASSERT_TRUE(WriteLogBytes(LogPath(), old));
    SeamCounter counter;
    FixTime(counter, 8, 0, 0);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));   // appended: now above the limit
    std::string first = old + LineBytes(8, 0, 0, dwThread, "dorsk.dll", "WriteArScanResult", "Called");
    ASSERT_TRUE(ReadBytes(LogPath()) == first);
    EXPECT_FALSE(FileExists(BackupPath()));

    FixTime(counter, 8, 0, 1);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"CreateArReport", L"Called"));      // rolls over
    FixTime(counter, 8, 0, 2);
    EXPECT_TRUE(WriteLog(LEVEL_ERROR, L"CreateArReport", L"Invalid Parameter"));
    std::string expected = LineBytes(8, 0, 1, dwThread, "dorsk.dll", "CreateArReport", "Called") +
                           LineBytes(8, 0, 2, dwThread, "dorsk.dll", "CreateArReport", "Invalid Parameter");
    EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected));
    EXPECT_TRUE(ReadBytes(BackupPath()) == first) << "velmo.bak holds the log as it was at the roll-over";
}

// Whatever stands at the backup's name, the full log never stays full: it
// is moved there (a link there is replaced as a name, its file untouched),
// or, when the move fails, begun again from the line. Nothing at the backup
// name is changed by a failed move.
TEST_F(LogRollOver, WhateverStandsAtTheBackupName)
{
    enum Backup { NONE, OLD_FILE, LINK_TO_VICTIM, FOLDER, HELD_OPEN, RENAME_FAILS };
    struct {
        const char *pszName;
        Backup backup;
        bool bRolled;   // else begun again
    } static const aCases[] = {
        { "no backup", NONE, true },
        { "an old backup", OLD_FILE, true },
        { "a hard link to another file", LINK_TO_VICTIM, true },
        { "a folder", FOLDER, false },
        { "a backup another process holds open", HELD_OPEN, false },
        { "the rename fails", RENAME_FAILS, false },
    };
    const std::wstring victim = WorkPath(L"victim-of-the-backup.txt");
    const std::string victimBytes = "a file the backup name was linked to";
    for (const auto &c : aCases) {
        ClearLog();
        RemoveFile(victim);
        std::string old = OldLog(LOG_LIMIT);
        ASSERT_TRUE(WriteLogBytes(LogPath(), old)) << c.pszName;
        if (c.backup == OLD_FILE || c.backup == HELD_OPEN || c.backup == RENAME_FAILS) {
            ASSERT_TRUE(WriteBytes(BackupPath(), OLD_BACKUP)) << c.pszName;
        } else if (c.backup == LINK_TO_VICTIM) {
            ASSERT_TRUE(WriteBytes(victim, victimBytes)) << c.pszName;
            ASSERT_TRUE(CreateHardLinkW(BackupPath().c_str(), victim.c_str(), NULL)) << c.pszName;
        } else if (c.backup == FOLDER) {
            ASSERT_TRUE(CreateDirectoryW(BackupPath().c_str(), NULL)) << c.pszName;
            ASSERT_TRUE(WriteBytes(BackupPath() + L"\\inside.txt", "inside")) << c.pszName;
        }
        std::unique_ptr<LogHolder> holder;
        if (c.backup == HELD_OPEN) {
            holder.reset(new LogHolder(L"exclusive", BackupPath()));
            ASSERT_TRUE(holder->Ready()) << c.pszName << ": the holder did not open velmo.bak";
        }
        SeamCounter counter;
        if (c.backup == RENAME_FAILS) {
            // a rename refused, as by a file system that will not move the log
            counter.Log().SetFileInformationByHandle = [](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                          DWORD cbInfo) {
                if (eClass != FileRenameInfo)
                    return SeamCounter::NextLog().pfnSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            };
        }

        FixTime(counter, 17, 45, 9);
        EXPECT_TRUE(WriteLog(LEVEL_ERROR, L"CreateArReport", L"WriteArObjects failed")) << c.pszName;
        if (holder) {
            EXPECT_EQ(holder->Finish(), 0u) << c.pszName;
        }
        std::string line =
            LineBytes(17, 45, 9, GetCurrentThreadId(), "dorsk.dll", "CreateArReport", "WriteArObjects failed");
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(line)) << c.pszName << ": the line alone";
        if (c.bRolled) {
            EXPECT_TRUE(ReadBytes(BackupPath()) == old) << c.pszName << ": velmo.bak holds the old log";
        } else if (c.backup == FOLDER) {
            EXPECT_TRUE(IsFolder(BackupPath())) << c.pszName;
            EXPECT_EQ(ReadBytes(BackupPath() + L"\\inside.txt"), "inside") << c.pszName;
        } else {
            EXPECT_EQ(ReadBytes(BackupPath()), OLD_BACKUP) << c.pszName << ": velmo.bak was changed";
        }
        if (c.backup == LINK_TO_VICTIM) {
            EXPECT_EQ(ReadBytes(victim), victimBytes) << c.pszName << ": the linked file was changed";
            EXPECT_EQ(LinkCount(victim), 1u) << c.pszName;
        }
    }
    RemoveFile(victim);
}

// A folder at velmo.bak makes every roll-over fail: the log is begun again
// each time, so it never grows past the limit by more than one line.
TEST_F(LogRollOver, FolderAtTheBackupKeepsTheLimit)
{
    ASSERT_TRUE(CreateDirectoryW(BackupPath().c_str(), NULL));
    const DWORD dwLimit = 4096;
    TestApi()->pLogState->dwMaxLogFileSize = dwLimit;
    SeamCounter counter;
    FixTime(counter, 6, 7, 8);
    const std::string line = LineBytes(6, 7, 8, GetCurrentThreadId(), "dorsk.dll", "WriteArObjects",
                                       "Writing registry Objects..");
    size_t cbMax = 0, cbLast = 0;
    int cRestarts = 0;
    for (int i = 0; i < 400; i++) {
        ASSERT_TRUE(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Writing registry Objects..")) << "line " << i;
        size_t cb = ReadBytes(LogPath()).size();
        if (cb < cbLast)
            cRestarts++;
        cbLast = cb;
        cbMax = std::max(cbMax, cb);
        ASSERT_LT(cb, dwLimit + line.size()) << "line " << i << ": the log passed the limit";
    }
    EXPECT_GE(cRestarts, 10);
    EXPECT_TRUE(IsFolder(BackupPath()));
    std::string log = ReadBytes(LogPath());
    EXPECT_EQ(log.size() % line.size(), 0u) << "a line was cut";
    for (const auto &l : ParseLog(log))
        EXPECT_EQ(l.raw, Utf16leToUtf8(line.substr(0, line.size() - 4))) << "a line was changed";

    // And at the real limit: the line is the first of the begun-again log.
    TestApi()->pLogState->dwMaxLogFileSize = LOG_LIMIT;
    ASSERT_TRUE(WriteLogBytes(LogPath(), OldLog(LOG_LIMIT)));
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Writing registry Objects.."));
    EXPECT_TRUE(ReadBytes(LogPath()) == line);
    printf("[ figures  ] folder at velmo.bak: 400 lines at a %lu-byte limit, log begun again %d times, at most %zu "
           "bytes\n",
           (unsigned long)dwLimit, cRestarts, cbMax);
}

// A reader of the log (sharing read, write and delete, as a viewer does)
// stops neither the lines nor the roll-over.
TEST_F(LogRollOver, AReaderStopsNothing)
{
    std::string old = OldLog(LOG_LIMIT);
    ASSERT_TRUE(WriteLogBytes(LogPath(), old));
    LogHolder reader(L"reader", LogPath());
    ASSERT_TRUE(reader.Ready());
    SeamCounter counter;
    FixTime(counter, 5, 6, 7);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Success"));
    std::string expected = LineBytes(5, 6, 7, GetCurrentThreadId(), "dorsk.dll", "WriteArScanResult", "Called") +
                           LineBytes(5, 6, 7, GetCurrentThreadId(), "dorsk.dll", "WriteArScanResult", "Success");
    EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected));
    EXPECT_TRUE(ReadBytes(BackupPath()) == old) << "velmo.bak holds the old log";
    EXPECT_EQ(reader.Finish(), 0u);
}

// The roll-over moves the open log by a handle of its own: one
// FileRenameInfo on a second handle with DELETE access to the very file the
// line holds (ReOpenFile of the line's handle: the log's name is not looked
// up again), replacing an old backup, to the backup's path; the backup's
// name is never opened and nothing is truncated.
TEST_F(LogRollOver, RenamesTheOpenLogByItsHandle)
{
    ASSERT_TRUE(WriteLogBytes(LogPath(), OldLog(LOG_LIMIT)));
    ASSERT_TRUE(WriteBytes(BackupPath(), OLD_BACKUP));
    LogWatch watch;
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));

    std::vector<RecordedCall> changes = watch.Calls(LOG_SLOT_SetFileInformationByHandle);
    std::vector<RecordedCall> opens = watch.Calls(LOG_SLOT_CreateFileW);
    std::vector<RecordedCall> reopens = watch.Calls(LOG_SLOT_ReOpenFile);
    ASSERT_EQ(changes.size(), 1u);
    const RecordedCall &rename = changes[0];
    EXPECT_EQ((FILE_INFO_BY_HANDLE_CLASS)rename.Arg(1), FileRenameInfo);
    const FILE_RENAME_INFO *pRename = rename.DataAs<FILE_RENAME_INFO>();
    ASSERT_NE(pRename, nullptr);
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(ToUtf8(opens[0].text), "C:\\velmo.log");
    ASSERT_EQ(reopens.size(), 1u) << "not one second handle";
    const RecordedCall &move = reopens[0];
    EXPECT_EQ(move.Arg(0), opens[0].uResult) << "the second handle is not to the line's file";
    EXPECT_EQ((DWORD)move.Arg(1), (DWORD)DELETE);
    EXPECT_EQ((DWORD)move.Arg(2), SHARE_ALL);
    EXPECT_EQ(rename.Arg(0), move.uResult) << "the rename went to another handle";
    EXPECT_TRUE(pRename->ReplaceIfExists);
    EXPECT_EQ(pRename->RootDirectory, (HANDLE)NULL);
    DWORD cbFileName = pRename->FileNameLength;
    ASSERT_GE(rename.data.size(), offsetof(FILE_RENAME_INFO, FileName) + cbFileName);
    EXPECT_EQ(ToUtf8(std::wstring(pRename->FileName, cbFileName / sizeof(WCHAR))), "C:\\velmo.bak");
    EXPECT_EQ(cbFileName, 12 * sizeof(WCHAR));
    for (const auto &o : opens)
        EXPECT_NE(ToUtf8(o.text), "C:\\velmo.bak") << "the backup's name was opened: " << OpenText(o);
    EXPECT_EQ(watch.CloseLeftOpen(), 0u);
    EXPECT_TRUE(ReadBytes(BackupPath()) == OldLog(LOG_LIMIT)) << "the backup does not hold the old log";
    EXPECT_EQ(ReadLog().size(), 1u);
}

// When the log cannot be made again after the roll-over, the line is lost,
// not the old log: it stays whole in the backup.
TEST_F(LogRollOver, RecreateFailsKeepsTheOldLogInTheBackup)
{
    std::string old = OldLog(LOG_LIMIT);
    ASSERT_TRUE(WriteLogBytes(LogPath(), old));
    {
        SeamCounter counter;
        // 1: the log, 2: the look at its name (it is full), 3: the new log;
        // the move is a second handle of the first.
        counter.FailAt(SEAM_LOG, LOG_SLOT_CreateFileW, 3);
        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));
        EXPECT_TRUE(counter.Failed());
    }
    EXPECT_FALSE(FileExists(LogPath()));
    EXPECT_TRUE(ReadBytes(BackupPath()) == old) << "the backup does not hold the old log";

    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Success"));
    EXPECT_EQ(ReadLog().size(), 1u);
}


// ==== where the log lives ===============================================

// The log's drive is the Windows folder's: SystemDrive in the process
// environment, set to a folder a user owns or to anything else, changes
// nothing. The log stays C:\velmo.log and nothing lands in that folder.
TEST_F(LogPlace, SystemDriveChangesNothing)
{
    std::wstring owned = WorkPath(L"users-folder");
    CreateDirectoryW(owned.c_str(), NULL);
    struct {
        const char *pszName;
        std::wstring systemDrive;   // empty: unset
    } const aCases[] = {
        { "C:", L"C:" },
        { "a folder a user owns", owned },
        { "that folder with a backslash", owned + L"\\" },
        { "another drive", L"D:" },
        { "unset", L"" },
        { "relative", L"." },
        { "a share", L"\\\\attacker\\share" },
    };
    wchar_t wszSaved[MAX_PATH] = L"";
    bool bHadSystemDrive = GetEnvironmentVariableW(L"SystemDrive", wszSaved, MAX_PATH) != 0;
    std::wstring report = WorkPath(L"place-report.txt");
    for (const auto &c : aCases) {
        ClearLog();
        SetEnvironmentVariableW(L"SystemDrive", c.systemDrive.empty() ? nullptr : c.systemDrive.c_str());
        Scan scan;
        ExampleScan(scan);
        EXPECT_TRUE(scan.Write(report, 1)) << c.pszName;
        EXPECT_EQ(DiffLines(Join(ExampleCallEntries()), Join(LogEntries()), "\n"), "") << c.pszName;
        EXPECT_TRUE(FolderIsEmpty(owned + L"\\")) << c.pszName << ": a log in the user's folder";
        EXPECT_TRUE(TestApi()->pfnInitDebugLog(1)) << c.pszName;
        EXPECT_EQ(ToUtf8(TestApi()->pLogState->wszLogFilePath), "C:\\velmo.log") << c.pszName;
        EXPECT_EQ(ToUtf8(TestApi()->pLogState->wszLogBackupPath), "C:\\velmo.bak") << c.pszName;
    }
    SetEnvironmentVariableW(L"SystemDrive", bHadSystemDrive ? wszSaved : nullptr);
}

// The paths are "X:\velmo.log" and "X:\velmo.bak" on the drive of the
// Windows folder; a Windows folder that is not on a drive ("X:\") leaves
// both empty: nothing is logged, nothing is opened, and the report is
// written all the same.
TEST_F(LogPlace, TheWindowsFolderNamesTheDrive)
{
    struct {
        const char *pszName;
        const wchar_t *pwszWindows;
        UINT uResult;   // 0: the length of pwszWindows
        const char *pszLog, *pszBackup;
    } static const aCases[] = {
        { "C:\\windows", L"C:\\windows", 0, "C:\\velmo.log", "C:\\velmo.bak" },
        { "lower-case drive", L"c:\\Windows", 0, "c:\\velmo.log", "c:\\velmo.bak" },
        { "another drive", L"E:\\WINNT", 0, "E:\\velmo.log", "E:\\velmo.bak" },
        { "a share", L"\\\\server\\share\\Windows", 0, "", "" },
        { "a device path", L"\\\\?\\C:\\Windows", 0, "", "" },
        { "no backslash after the drive", L"C:windows", 0, "", "" },
        { "a drive alone", L"C:", 0, "", "" },
        { "not a letter", L"1:\\Windows", 0, "", "" },
        { "the call fails", L"", 0, "", "" },
        { "too long for the buffer", L"", 300, "", "" },
        { "exactly the buffer", L"", 260, "", "" },
    };
    std::wstring report = WorkPath(L"place-report.txt");
    for (const auto &c : aCases) {
        ClearLog();
        SeamCounter counter;
        // the Windows folder as the row stages it; a result other than 0 is returned as it is
        const wchar_t *pwszWindows = c.pwszWindows;
        UINT uResult = c.uResult;
        counter.Log().GetSystemWindowsDirectoryW = [pwszWindows, uResult](LPWSTR pwszBuffer, UINT cchBuffer) {
            if (uResult != 0)
                return uResult;
            UINT cch = (UINT)wcslen(pwszWindows);
            if (cch < cchBuffer)
                wcscpy(pwszBuffer, pwszWindows);
            return cch;
        };
        EXPECT_TRUE(TestApi()->pfnInitDebugLog(1)) << c.pszName;
        EXPECT_EQ(ToUtf8(TestApi()->pLogState->wszLogFilePath), c.pszLog) << c.pszName;
        EXPECT_EQ(ToUtf8(TestApi()->pLogState->wszLogBackupPath), c.pszBackup) << c.pszName;
        if (c.pszLog[0] != '\0')
            continue;   // (only C: is a drive of this machine's to write on)
        counter.Reset();   // the calls from the line on
        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called")) << c.pszName;
        Scan scan;
        ExampleScan(scan);
        RemoveFile(report);
        EXPECT_TRUE(scan.Write(report, 1, TestExport())) << c.pszName;
        EXPECT_EQ(CheckExpected("example.txt", MaskDate(ReportText(report))), "") << c.pszName;
        EXPECT_EQ(counter.Calls(SEAM_LOG, LOG_SLOT_CreateFileW), 0) << c.pszName;
        EXPECT_FALSE(FileExists(LogPath())) << c.pszName;
    }
}

// ==== hostile files at the log's names =================================

// A hard link at velmo.log into another file: the line is skipped, the
// linked file keeps its bytes and its name, also when it is as large as a
// full log (nothing is renamed).
TEST_F(LogHostile, HardLinkAtTheLog)
{
    struct {
        const char *pszName;
        size_t cbVictim;
    } static const aCases[] = {
        { "a small file", 0 },
        { "a file the size of a full log", LOG_LIMIT },
    };
    const std::wstring victim = WorkPath(L"victim-of-the-log.txt");
    for (const auto &c : aCases) {
        ClearLog();
        RemoveFile(victim);
        std::string bytes = c.cbVictim ? OldLog(c.cbVictim) : std::string("a file only its owner may change");
        ASSERT_TRUE(WriteBytes(victim, bytes)) << c.pszName;
        ASSERT_TRUE(CreateHardLinkW(LogPath().c_str(), victim.c_str(), NULL)) << c.pszName;

        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called")) << c.pszName;
        Scan scan;
        ExampleScan(scan);
        EXPECT_TRUE(scan.Write(WorkPath(L"link-report.txt"), 1)) << c.pszName << ": the report";

        EXPECT_TRUE(ReadBytes(victim) == bytes) << c.pszName << ": the linked file was changed";
        EXPECT_EQ(LinkCount(victim), 2u) << c.pszName << ": the link was moved or removed";
        EXPECT_FALSE(FileExists(BackupPath())) << c.pszName << ": something was renamed";
    }
    ClearLog();
    RemoveFile(victim);
}

// A folder named velmo.log: every line is skipped, the report is written,
// the folder and what is in it stay.
TEST_F(LogHostile, FolderAtTheLog)
{
    ASSERT_TRUE(CreateDirectoryW(LogPath().c_str(), NULL));
    ASSERT_TRUE(WriteLogBytes(LogPath() + L"\\inside.txt", "inside"));
    EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"folder-report.txt");
    EXPECT_TRUE(scan.Write(report, 1));
    EXPECT_EQ(CheckExpected("example.txt", MaskDate(ReportText(report))), "");
    EXPECT_TRUE(IsFolder(LogPath()));
    EXPECT_EQ(ReadBytes(LogPath() + L"\\inside.txt"), "inside");
    EXPECT_FALSE(FileExists(BackupPath()));
}

// What Wine cannot make (reparse points: junctions, symbolic links, mount
// points) is reported by the seam: a log that is a reparse point, a folder
// or a file with a second name is never written, renamed, truncated or
// removed, also when it is full; its bytes stay, and no handle stays open.
TEST_F(LogHostile, RefusedByWhatTheFileIs)
{
    struct {
        const char *pszName;
        DWORD dwAddAttributes;
        DWORD dwLinks;
    } static const aCases[] = {
        { "a reparse point", FILE_ATTRIBUTE_REPARSE_POINT, 0 },
        { "a folder", FILE_ATTRIBUTE_DIRECTORY, 0 },
        { "a second name", 0, 2 },
        { "many names", 0, 1000 },
    };
    const std::string old = OldLog(LOG_LIMIT);
    for (const auto &c : aCases) {
        ClearLog();
        ASSERT_TRUE(WriteLogBytes(LogPath(), old)) << c.pszName;
        LogWatch watch;
        watch.dwAddAttributes = c.dwAddAttributes;
        watch.dwLinks = c.dwLinks;
        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called")) << c.pszName;
        EXPECT_EQ(watch.Counter().Calls(SEAM_LOG, LOG_SLOT_WriteFile), 0) << c.pszName;
        EXPECT_EQ(watch.Counter().Calls(SEAM_LOG, LOG_SLOT_SetFileInformationByHandle), 0)
            << c.pszName << ": renamed or truncated";
        EXPECT_EQ(watch.CloseLeftOpen(), 0u) << c.pszName << ": handles left open";
        EXPECT_TRUE(ReadBytes(LogPath()) == old) << c.pszName << ": the log was changed";
        EXPECT_FALSE(FileExists(BackupPath())) << c.pszName;
    }
}

// How every open of the log reaches the system (Wine keeps no DACL and
// follows no reparse point, so this is where it shows): never following a
// link, sharing read, write and delete, never inheritable, identification
// only; the line's open creates a missing log with the protected DACL of
// SYSTEM and Administrators, and may read the DACL of one that is there.
TEST_F(LogHostile, HowTheLogIsOpened)
{
    struct {
        const char *pszName;
        size_t cbOldLog;   // 0: no log yet
    } static const aCases[] = {
        { "a new log", 0 },
        { "an existing log", 100 },
        { "a full log rolled over", LOG_LIMIT },
    };
    for (const auto &c : aCases) {
        ClearLog();
        if (c.cbOldLog) {
            ASSERT_TRUE(WriteLogBytes(LogPath(), OldLog(c.cbOldLog))) << c.pszName;
        }
        TestApi()->pLogState->bLogAdopted = FALSE;
        LogWatch watch;
        EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called")) << c.pszName;
        int cLineOpens = 0;
        std::vector<RecordedCall> opens = watch.Calls(LOG_SLOT_CreateFileW);
        ASSERT_FALSE(opens.empty()) << c.pszName;
        for (const auto &o : opens) {
            DWORD dwAccess = (DWORD)o.Arg(1), dwShare = (DWORD)o.Arg(2), dwDisposition = (DWORD)o.Arg(4),
                  dwFlags = (DWORD)o.Arg(5);
            HANDLE hResult = (HANDLE)o.uResult;
            std::string row = std::string(c.pszName) + ", " + OpenText(o);
            EXPECT_EQ(ToUtf8(o.text), "C:\\velmo.log") << row;
            EXPECT_EQ(dwShare, SHARE_ALL) << row;
            EXPECT_TRUE(dwFlags & FILE_FLAG_OPEN_REPARSE_POINT) << row;
            // A pipe's server at the name could otherwise act as the scanner.
            EXPECT_EQ(dwFlags & (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | SECURITY_DELEGATION),
                      (DWORD)(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION)) << row;
            EXPECT_NE(hResult, INVALID_HANDLE_VALUE) << row;
            EXPECT_FALSE(watch.Inheritable(hResult)) << row << ": an inheritable handle";
            EXPECT_TRUE(!o.bSecurity || !o.bInheritHandle) << row << ": asked for an inheritable handle";
            if (dwAccess & GENERIC_WRITE) {
                cLineOpens++;
                // No DELETE: a viewer that does not share delete stops no line.
                EXPECT_EQ(dwAccess, (DWORD)(GENERIC_READ | GENERIC_WRITE | READ_CONTROL)) << row;
                EXPECT_EQ(dwDisposition, (DWORD)OPEN_ALWAYS) << row;
                EXPECT_EQ(dwFlags, (DWORD)(FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION)) << row;
                ASSERT_TRUE(o.bSecurity) << row;
                EXPECT_EQ(o.nSecurityLength, sizeof(SECURITY_ATTRIBUTES)) << row;
                EXPECT_EQ(o.security, LOG_DACL) << row;
            } else {
                // The look at the name of a full log: never creating.
                EXPECT_EQ(dwAccess, (DWORD)FILE_READ_ATTRIBUTES) << row;
                EXPECT_EQ(dwDisposition, (DWORD)OPEN_EXISTING) << row;
            }
        }
        // The move at a roll-over: a second handle of the line's file, never
        // an open of a name.
        for (const auto &r : watch.Calls(LOG_SLOT_ReOpenFile)) {
            EXPECT_EQ((DWORD)r.Arg(1), (DWORD)DELETE) << c.pszName;
            EXPECT_EQ((DWORD)r.Arg(3), 0u) << c.pszName;
        }
        EXPECT_EQ(cLineOpens, c.cbOldLog >= LOG_LIMIT ? 2 : 1) << c.pszName;
        EXPECT_EQ(watch.CloseLeftOpen(), 0u) << c.pszName;
    }
}

// ==== other processes and the lock ======================================

// The child of the attacker cases. DORSK_LOG_ATTACK: "mutex" (the old lock's
// name, held), "event" (an event of that name), "lock" (the log's lock byte),
// "exclusive" (DORSK_LOG_ATTACK_PATH open with no sharing), "viewer" (open
// for reading, sharing read and write), "reader" (open for reading, sharing
// everything).
TEST(LogAttacker, DISABLED_Hold)
{
    std::wstring mode = Env(L"DORSK_LOG_ATTACK"), path = Env(L"DORSK_LOG_ATTACK_PATH");
    HANDLE hObject = NULL, hFile = INVALID_HANDLE_VALUE;
    bool bHeld = false;
    if (mode == L"mutex") {
        hObject = CreateMutexW(NULL, TRUE, OLD_LOCK_NAME);
        bHeld = hObject != NULL && GetLastError() != ERROR_ALREADY_EXISTS;
    } else if (mode == L"event") {
        hObject = CreateEventW(NULL, TRUE, FALSE, OLD_LOCK_NAME);
        bHeld = hObject != NULL && GetLastError() != ERROR_ALREADY_EXISTS;
    } else if (mode == L"lock") {
        hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, NULL, OPEN_ALWAYS, 0, NULL);
        OVERLAPPED ov = {};
        ov.OffsetHigh = LOCK_OFFSET_HIGH;
        bHeld = hFile != INVALID_HANDLE_VALUE &&
                LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
    } else if (mode == L"exclusive") {
        hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        bHeld = hFile != INVALID_HANDLE_VALUE;
    } else if (mode == L"viewer") {
        hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                            NULL);
        bHeld = hFile != INVALID_HANDLE_VALUE;
    } else if (mode == L"reader") {
        hFile = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, NULL, OPEN_EXISTING, 0, NULL);
        bHeld = hFile != INVALID_HANDLE_VALUE;
    }
    if (!bHeld || !TellParentReady())
        ExitProcess(2);
    WaitForParentGo(60000);
    ExitProcess(0);   // the system closes (and unlocks) what it held
}

// A process that creates the old lock's name first (a held mutex, or an
// event) stalls nothing: a whole report with the log on takes no bounded
// wait, and every line is there.
TEST_F(LogLock, SquatterOnTheOldLockName)
{
    struct {
        const char *pszName;
        const wchar_t *pwszMode;   // nullptr: nobody squats
    } static const aCases[] = {
        { "no squatter", nullptr },
        { "a held mutex of the old name", L"mutex" },
        { "an event of the old name", L"event" },
    };
    std::wstring report = WorkPath(L"squatter-report.txt");
    for (const auto &c : aCases) {
        std::unique_ptr<LogHolder> squatter;
        if (c.pwszMode) {
            squatter.reset(new LogHolder(c.pwszMode));
            ASSERT_TRUE(squatter->Ready()) << c.pszName << ": the squatter could not take the name";
        }
        ClearLog();
        Scan scan;
        ExampleScan(scan);
        LARGE_INTEGER start = Now();
        EXPECT_TRUE(scan.Write(report, 1)) << c.pszName;
        double dMs = MillisSince(start);
        EXPECT_EQ(DiffLines(Join(ExampleCallEntries()), Join(LogEntries()), "\n"), "") << c.pszName;
        EXPECT_LT(dMs, 1000.0) << c.pszName;

        // The test build: no line polled for a lock at all.
        ClearLog();
        SeamCounter counter;
        EXPECT_TRUE(scan.Write(report, 1, TestExport())) << c.pszName;
        EXPECT_EQ(counter.Calls(SEAM_LOG, LOG_SLOT_Sleep), 0) << c.pszName << ": a line waited";
        EXPECT_EQ(LogEntries().size(), ExampleCallEntries().size()) << c.pszName;
        printf("[ figures  ] %s: a report with the log on (%zu lines) took %.1f ms\n", c.pszName,
               ExampleCallEntries().size(), dMs);
        if (squatter) {
            EXPECT_EQ(squatter->Finish(), 0u) << c.pszName;
        }
    }
}

// Another process holding the log: its lock byte makes a line wait the
// bounded time and then skip the line; an open without sharing makes the
// line fail at once. The log keeps its bytes; once let go, lines are written
// again. A viewer that shares read and write but not delete (a .NET
// FileShare.ReadWrite tail) stops nothing: only the roll-over asks for DELETE.
// Nothing hangs.
TEST_F(LogLock, LogHeldByAnotherProcess)
{
    struct {
        const char *pszName;
        const wchar_t *pwszMode;
        bool bSkipped;
        double dMinMs, dMaxMs;
    } static const aCases[] = {
        { "another process holds the log's lock byte", L"lock", true, 2900.0, 10000.0 },
        { "another process holds the log open without sharing", L"exclusive", true, 0.0, 1000.0 },
        { "a viewer holds the log open, sharing read and write, not delete", L"viewer", false, 0.0, 1000.0 },
    };
    const std::string old = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
    for (const auto &c : aCases) {
        ClearLog();
        ASSERT_TRUE(WriteLogBytes(LogPath(), old)) << c.pszName;
        LogHolder holder(c.pwszMode, LogPath());
        ASSERT_TRUE(holder.Ready()) << c.pszName;
        SeamCounter counter;
        FixTime(counter, 3, 4, 5);
        LARGE_INTEGER start = Now();
        EXPECT_EQ(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Called"), c.bSkipped ? FALSE : TRUE) << c.pszName;
        double dMs = MillisSince(start);
        EXPECT_GE(dMs, c.dMinMs) << c.pszName;
        EXPECT_LT(dMs, c.dMaxMs) << c.pszName;
        EXPECT_EQ(holder.Finish(), 0u) << c.pszName;
        std::string expected = old;
        if (!c.bSkipped)
            expected += LineBytes(3, 4, 5, GetCurrentThreadId(), "dorsk.dll", "WriteArObjects", "Called");
        EXPECT_TRUE(ReadBytes(LogPath()) == expected) << c.pszName << ": the log was changed";
        EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Success")) << c.pszName;
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())),
                  Utf16leToUtf8(expected + LineBytes(3, 4, 5, GetCurrentThreadId(), "dorsk.dll", "WriteArObjects", "Success")))
            << c.pszName;
        printf("[ figures  ] %s: the line was %s after %.0f ms\n", c.pszName, c.bSkipped ? "skipped" : "written", dMs);
    }
}

// The wait for the lock, on a clock of the test's: exclusive, polled
// without blocking, one byte far past the text, with short sleeps, given up
// after 3 s, also when the tick count wraps; a lock that comes free in time
// lets the line through.
TEST_F(LogLock, TheWaitIsBounded)
{
    struct {
        const char *pszName;
        DWORD dwStartTick;
        long lFreeAfter;   // lock attempts that fail first; -1: all
        BOOLEAN bExpected;
    } static const aCases[] = {
        { "never free", 1000, -1, FALSE },
        { "never free, the tick count wraps", 0xFFFFFF00, -1, FALSE },
        { "free after 10 tries", 1000, 10, TRUE },
    };
    for (const auto &c : aCases) {
        ClearLog();
        // A clock that only the sleeps move, and a lock that comes free after
        // a number of tries (never when negative).
        DWORD dwTick = c.dwStartTick, dwSlept = 0, dwLongestSleep = 0;
        long lFreeAfter = c.lFreeAfter, cLockTries = 0;
        bool bLockShape = true;   // every try exclusive, non-blocking, the one byte
        SeamCounter counter;
        counter.Log().GetTickCount = [&dwTick] { return dwTick; };
        counter.Log().Sleep = [&](DWORD dwMs) {
            dwTick += dwMs;
            dwSlept += dwMs;
            dwLongestSleep = std::max(dwLongestSleep, dwMs);
        };
        counter.Log().LockFileEx = [&](HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow, DWORD cbHigh,
                                       LPOVERLAPPED pOv) {
            bLockShape = bLockShape && dwFlags == (LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) && cbLow == 1 &&
                         cbHigh == 0 && pOv->Offset == 0 && pOv->OffsetHigh == LOCK_OFFSET_HIGH;
            if (lFreeAfter < 0 || cLockTries++ < lFreeAfter) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return FALSE;
            }
            return SeamCounter::NextLog().pfnLockFileEx(hFile, dwFlags, dwReserved, cbLow, cbHigh, pOv);
        };
        EXPECT_EQ(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Called"), c.bExpected) << c.pszName;
        EXPECT_TRUE(bLockShape) << c.pszName << ": not an exclusive, non-blocking lock of the one byte";
        EXPECT_GE(dwLongestSleep, 1u) << c.pszName << ": polled without sleeping";
        EXPECT_LE(dwLongestSleep, 50u) << c.pszName;
        if (c.bExpected) {
            EXPECT_EQ(ReadLog().size(), 1u) << c.pszName;
        } else {
            EXPECT_GE(dwSlept, 2900u) << c.pszName << ": gave up early";
            EXPECT_LE(dwSlept, 3100u) << c.pszName << ": waited past the bound";
            EXPECT_EQ(ReadBytes(LogPath()), "") << c.pszName;
        }
        printf("[ figures  ] %s: slept %lu ms in all, %lu ms at most at once\n", c.pszName, (unsigned long)dwSlept,
               (unsigned long)dwLongestSleep);
    }
}

// Between a line's open and its lock another process may roll the log over:
// the file the line holds is then the backup, full, and a new log stands at
// the name. Read under the lock, the full size sends the line through the
// roll-over, which moves its file onto the backup's name again (no change)
// and writes the line into the new log; the backup is left as it was.
TEST_F(LogLock, AFileRolledOverMeanwhileKeepsTheLineOut)
{
    const std::string full = OldLog(LOG_LIMIT);
    ASSERT_TRUE(WriteLogBytes(LogPath(), full));
    bool bRollOverAtLock = true;
    SeamCounter counter;
    counter.Log().LockFileEx = [&bRollOverAtLock](HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow,
                                                  DWORD cbHigh, LPOVERLAPPED pOverlapped) {
        if (bRollOverAtLock) {
            bRollOverAtLock = false;
            // What the other process's roll-over does: its own handle of the
            // full log moves it, and its next line begins the new one.
            HANDLE hOther = CreateFileW(LogPath().c_str(), DELETE, SHARE_ALL, NULL, OPEN_EXISTING, 0, NULL);
            std::wstring backup = BackupPath();
            std::vector<DWORD> space((sizeof(FILE_RENAME_INFO) + (backup.size() + 1) * sizeof(WCHAR)) / sizeof(DWORD) +
                                     1);
            FILE_RENAME_INFO *pRename = (FILE_RENAME_INFO *)space.data();
            pRename->ReplaceIfExists = TRUE;
            pRename->RootDirectory = NULL;
            pRename->FileNameLength = (DWORD)(backup.size() * sizeof(WCHAR));
            wmemcpy(pRename->FileName, backup.c_str(), backup.size() + 1);
            EXPECT_TRUE(
                SetFileInformationByHandle(hOther, FileRenameInfo, pRename, (DWORD)(space.size() * sizeof(DWORD))));
            CloseHandle(hOther);
            EXPECT_TRUE(WriteLogBytes(LogPath(), Utf8ToUtf16le("the other process's line\r\n")));
        }
        return SeamCounter::NextLog().pfnLockFileEx(hFile, dwFlags, dwReserved, cbLow, cbHigh, pOverlapped);
    };
    FixTime(counter, 2, 3, 4);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArObjects", L"Called"));
    EXPECT_FALSE(bRollOverAtLock) << "the line took no lock";
    EXPECT_TRUE(ReadBytes(BackupPath()) == full) << "the backup was changed";
    EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())),
              "the other process's line\r\n" +
                  Utf16leToUtf8(LineBytes(2, 3, 4, GetCurrentThreadId(), "dorsk.dll", "WriteArObjects", "Called")));
}

// A log being deleted while the line waited for its lock (a delete pending)
// is not written: the line opens the log anew; when that never settles, it
// gives up.
TEST_F(LogLock, ReopensWhenTheLogIsDeletedMeanwhile)
{
    struct {
        const char *pszName;
        std::set<long> deletePendingAt;   // standard-information calls that see a delete pending
        BOOLEAN bExpected;
        size_t cOpens;
    } const aCases[] = {
        { "nothing happened", {}, TRUE, 1 },
        { "deleted once", { 1 }, TRUE, 2 },
        { "deleted every time", { 1, 2, 3, 4, 5 }, FALSE, 4 },
    };
    const std::string old = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
    for (const auto &c : aCases) {
        ClearLog();
        ASSERT_TRUE(WriteLogBytes(LogPath(), old)) << c.pszName;
        BOOLEAN bResult;
        {
            LogWatch watch;
            FixTime(watch.Counter(), 2, 3, 4);
            watch.deletePendingAt = c.deletePendingAt;
            bResult = WriteLog(LEVEL_INFO, L"WriteArObjects", L"Called");
            EXPECT_EQ((size_t)watch.Counter().Calls(SEAM_LOG, LOG_SLOT_CreateFileW), c.cOpens) << c.pszName;
            EXPECT_EQ(watch.CloseLeftOpen(), 0u) << c.pszName << ": handles left open";
        }
        EXPECT_EQ(bResult, c.bExpected) << c.pszName;
        std::string expected = old;
        if (c.bExpected)
            expected += LineBytes(2, 3, 4, GetCurrentThreadId(), "dorsk.dll", "WriteArObjects", "Called");
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected)) << c.pszName;
    }
}

namespace {

const wchar_t GO_EVENT[] = L"Local\\dorsk.log.writers.go";

} // namespace

// The child of the two-writer case: DORSK_LOG_LINES numbered lines through
// the test build, at the limit DORSK_LOG_LIMIT; its exit code is the number
// of lines that returned FALSE, and DORSK_LOG_STATS gets the number of
// lines that opened the log again.
TEST(LogWriter, DISABLED_Lines)
{
    int iWriter = _wtoi(Env(L"DORSK_LOG_WRITER").c_str());
    int cLines = _wtoi(Env(L"DORSK_LOG_LINES").c_str());
    std::wstring keepFolder = Env(L"DORSK_LOG_KEEP");
    TestApi()->pLogState->dwMaxLogFileSize = (DWORD)_wtoi(Env(L"DORSK_LOG_LIMIT").c_str());
    TestApi()->pfnInitDebugLog(1);
    SeamCounter counter;   // never dropped: the child ends in ExitProcess below
    // Each roll-over's backup kept under a name of its own, so that the
    // parent can count every line that was ever written.
    int cKept = 0;
    counter.Log().SetFileInformationByHandle = [&](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                   DWORD cbInfo) {
        const LOG_OS &next = SeamCounter::NextLog();
        if (eClass != FileRenameInfo)
            return next.pfnSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
        std::wstring name =
            keepFolder + L"bak-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(cKept++) + L".log";
        std::vector<DWORD> space((sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(WCHAR)) / sizeof(DWORD) + 1);
        FILE_RENAME_INFO *pRename = (FILE_RENAME_INFO *)space.data();
        pRename->ReplaceIfExists = ((const FILE_RENAME_INFO *)pvInfo)->ReplaceIfExists;
        pRename->RootDirectory = NULL;
        pRename->FileNameLength = (DWORD)(name.size() * sizeof(WCHAR));
        memcpy(pRename->FileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        return next.pfnSetFileInformationByHandle(hFile, eClass, pRename, (DWORD)(space.size() * sizeof(DWORD)));
    };
    // And the line's opens of the log, to count the lines that found the log
    // rolled over by the other writer and opened the new one.
    long cLineOpens = 0;
    counter.Log().CreateFileW = [&cLineOpens](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                              LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                              HANDLE hTemplate) {
        if (dwAccess & GENERIC_WRITE)
            cLineOpens++;
        return SeamCounter::NextLog().pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags,
                                                     hTemplate);
    };
    HANDLE hGo = OpenEventW(SYNCHRONIZE, FALSE, GO_EVENT);
    if (hGo == NULL || cLines <= 0 || keepFolder.empty())
        ExitProcess(100000);
    WaitForSingleObject(hGo, 30000);
    DWORD cFalse = 0;
    for (int i = 0; i < cLines; i++) {
        std::wstring message = L"writer " + std::to_wstring(iWriter) + L" line " + std::to_wstring(i);
        if (!TestApi()->pfnWriteDebugLog(NULL, LEVEL_INFO, L"dorsk.dll", L"Writer", message.c_str()))
            cFalse++;
    }
    // Each line opens the log once, and once more after a roll-over of its own.
    WriteBytes(Env(L"DORSK_LOG_STATS"), std::to_string(cLineOpens - cLines - cKept));
    ExitProcess(cFalse);
}

// Two processes writing at once across many roll-overs, with an event
// squatting the old lock's name: no line is torn, none is written into a
// backup after its roll-over (every line of a backup begins below the
// limit), none is written twice, each writer's lines keep their order, and
// every line that is missing was reported as skipped.
TEST_F(LogLock, TwoProcessesAcrossRollOvers)
{
    HANDLE hSquat = CreateEventW(NULL, TRUE, FALSE, OLD_LOCK_NAME);
    ASSERT_NE(hSquat, (HANDLE)NULL);
    const int kWriters = 2, kLines = 3000;
    const DWORD dwLimit = 64 * 1024;
    std::wstring keep = WorkPath(L"backups\\");
    CreateDirectoryW(keep.c_str(), NULL);
    for (const std::wstring &name : NamesIn(keep, true))
        RemoveFile(keep + name);

    HANDLE hGo = CreateEventW(NULL, TRUE, FALSE, GO_EVENT);
    ASSERT_NE(hGo, (HANDLE)NULL);
    ResetEvent(hGo);
    SetEnvironmentVariableW(L"DORSK_LOG_LINES", std::to_wstring(kLines).c_str());
    SetEnvironmentVariableW(L"DORSK_LOG_LIMIT", std::to_wstring(dwLimit).c_str());
    SetEnvironmentVariableW(L"DORSK_LOG_KEEP", keep.c_str());
    std::vector<PROCESS_INFORMATION> writers;
    for (int w = 0; w < kWriters; w++) {
        SetEnvironmentVariableW(L"DORSK_LOG_WRITER", std::to_wstring(w).c_str());
        SetEnvironmentVariableW(L"DORSK_LOG_STATS", WorkPath(L"writer" + std::to_wstring(w) + L".txt").c_str());
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(StartChildTest("LogWriter.DISABLED_Lines", &pi));
        writers.push_back(pi);
    }
    for (const wchar_t *pwsz : { L"DORSK_LOG_LINES", L"DORSK_LOG_LIMIT", L"DORSK_LOG_KEEP", L"DORSK_LOG_WRITER",
                                L"DORSK_LOG_STATS" })
        SetEnvironmentVariableW(pwsz, NULL);
    Sleep(500);   // both waiting at the start
    LARGE_INTEGER start = Now();
    SetEvent(hGo);
    DWORD cReportedFalse = 0;
    for (auto &pi : writers) {
        DWORD dwExit = 0;
        if (!WaitForChild(&pi, 120000, 100001, &dwExit))
            ADD_FAILURE() << "a writer hung";
        EXPECT_LE(dwExit, (DWORD)kLines) << "a writer did not run";
        cReportedFalse += dwExit <= (DWORD)kLines ? dwExit : 0;
    }
    double dMs = MillisSince(start);
    CloseHandle(hGo);
    CloseHandle(hSquat);

    int cReopened = 0;
    for (int w = 0; w < kWriters; w++)
        cReopened += atoi(ReadBytes(WorkPath(L"writer" + std::to_wstring(w) + L".txt")).c_str());

    std::vector<std::wstring> backups = NamesIn(keep, true);
    EXPECT_GE(backups.size(), 5u) << "fewer roll-overs than planned";
    EXPECT_FALSE(FileExists(BackupPath()));
    int cMalformed = 0, cPastTheLimit = 0, cDuplicates = 0, cOutOfOrder = 0;
    std::vector<std::string> examples;
    std::set<std::string> seen;
    auto scan = [&](const std::wstring &file, bool bBackup) {
        std::string bytes = ReadBytes(file);
        if (bBackup && bytes.size() < dwLimit) {
            ADD_FAILURE() << ToUtf8(file) << ": a backup of " << bytes.size() << " bytes, below the limit";
        }
        std::map<int, int> lastOf;   // writer -> last line number in this file
        size_t offset = 0;
        for (const LogLine &l : ParseLog(bytes)) {
            size_t cb = Utf8ToUtf16le(l.raw).size() + 4;
            if (bBackup && offset >= dwLimit) {
                cPastTheLimit++;
                if (examples.size() < 5)
                    examples.push_back("past the limit: " + l.raw);
            }
            offset += cb;
            int iWriter = -1, iLine = -1;
            if (!l.wellFormed || l.function != "Writer" || sscanf(l.message.c_str(), "writer %d line %d", &iWriter, &iLine) != 2) {
                cMalformed++;
                if (examples.size() < 5)
                    examples.push_back("malformed: " + l.raw.substr(0, 120));
                continue;
            }
            if (!seen.insert(l.message).second)
                cDuplicates++;
            if (lastOf.count(iWriter) && iLine <= lastOf[iWriter])
                cOutOfOrder++;
            lastOf[iWriter] = iLine;
        }
    };
    for (const std::wstring &name : backups)
        scan(keep + name, true);
    scan(LogPath(), false);
    EXPECT_LT(ReadBytes(LogPath()).size(), (size_t)dwLimit + 256);

    int cLost = kWriters * kLines - (int)seen.size();
    EXPECT_EQ(cMalformed, 0) << Join(examples, " / ");
    EXPECT_EQ(cPastTheLimit, 0) << "lines written into a backup after its roll-over: " << Join(examples, " / ");
    EXPECT_EQ(cDuplicates, 0);
    EXPECT_EQ(cOutOfOrder, 0);
    EXPECT_EQ(cLost, (int)cReportedFalse) << "lines lost without a FALSE";
    EXPECT_EQ(cLost, 0) << "lines lost";
    EXPECT_GT(cReopened, 0) << "no line met a roll-over of the other writer: the case was not shown";
    printf("[ figures  ] %d processes x %d lines, %zu roll-overs at %lu bytes, %.0f ms: %d lines lost (%lu reported "
           "skipped), %d malformed, %d written into a backup after its roll-over; %d lines found the log rolled "
           "over by the other writer and opened the new one\n",
           kWriters, kLines, backups.size(), (unsigned long)dwLimit, dMs, cLost, (unsigned long)cReportedFalse,
           cMalformed, cPastTheLimit, cReopened);
    for (const std::wstring &name : NamesIn(keep, true))
        RemoveFile(keep + name);
}

// dorsk.dll loaded, used on two threads with the log on and unloaded again,
// several times: each load has a working lock of its own.
TEST_F(LogLock, WorksAcrossUnloadAndReload)
{
    std::wstring folder = WorkPath(L"reload\\");
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring dll = folder + L"dorsk.dll";
    ASSERT_TRUE(CopyFileW(BinPath(L"dorsk.dll").c_str(), dll.c_str(), FALSE));

    const std::vector<std::string> expected = ExampleCallEntries();
    for (int iCycle = 0; iCycle < 4; iCycle++) {
        ClearLog();
        HMODULE hDll = LoadLibraryW(dll.c_str());
        ASSERT_NE(hDll, (HMODULE)NULL) << "cycle " << iCycle;
        PFN_WRITE_RAW pfn = (PFN_WRITE_RAW)(void *)GetProcAddress(hDll, "WriteArScanResult");
        ASSERT_NE(pfn, nullptr) << "cycle " << iCycle;

        THREAD_CALL aCalls[2] = { { pfn, folder + L"a.txt", 0, FALSE }, { pfn, folder + L"b.txt", 0, FALSE } };
        HANDLE ahThreads[2];
        for (int i = 0; i < 2; i++) {
            ahThreads[i] = CreateThread(NULL, 0, ExampleCallOnThread, &aCalls[i], 0, NULL);
            ASSERT_NE(ahThreads[i], (HANDLE)NULL);
        }
        EXPECT_EQ(WaitForMultipleObjects(2, ahThreads, TRUE, 60000), WAIT_OBJECT_0) << "cycle " << iCycle;
        CloseHandle(ahThreads[0]);
        CloseHandle(ahThreads[1]);
        EXPECT_TRUE(FreeLibrary(hDll));
        EXPECT_EQ(GetModuleHandleW(dll.c_str()), (HMODULE)NULL) << "cycle " << iCycle << ": dorsk.dll still loaded";

        std::vector<LogLine> lines = ReadLog();
        EXPECT_EQ(lines.size(), 2 * expected.size()) << "cycle " << iCycle;
        for (const auto &call : aCalls) {
            EXPECT_TRUE(call.bResult) << "cycle " << iCycle;
            std::vector<std::string> got;
            for (const auto &line : lines) {
                EXPECT_TRUE(line.wellFormed) << "cycle " << iCycle << ": " << line.raw;
                if (line.thread == Hex8(call.dwThreadId))
                    got.push_back(line.function + " " + line.message);
            }
            EXPECT_EQ(DiffLines(Join(expected), Join(got), "\n"), "")
                << "cycle " << iCycle << ", thread " << Hex8(call.dwThreadId);
        }
    }
}

// ==== a whole call ======================================================

// A whole call with the log on: every step of the sample scan, in
// order, on the calling thread, through the shipped DLL.
TEST_F(LogCall, ExampleScanLinesInOrder)
{
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"example.txt");
    ASSERT_TRUE(scan.Write(report, 1));
    std::string diff = DiffLines(Join(ExampleCallEntries()), Join(LogEntries()), "\n");
    EXPECT_EQ(diff, "");
    for (const auto &line : ReadLog()) {
        EXPECT_TRUE(line.wellFormed) << line.raw;
        EXPECT_EQ(line.module, "dorsk.dll") << line.raw;
        EXPECT_EQ(line.thread, Hex8(GetCurrentThreadId())) << line.raw;
        EXPECT_EQ(line.raw.substr(17, 5), "    d") << line.raw;
    }
}
