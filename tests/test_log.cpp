// The diagnostic log: the line layout byte for byte, the switch, the level
// mask, roll-over to velmo.bak, the log paths, the lines of a whole call and
// the lock across unload and reload of dorsk.dll.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace dorsk_test;

namespace {

const DWORD LOG_LIMIT = 2560000;   // the built-in roll-over size

const DORSK_TEST_API *Api()
{
    return TestApi();
}

// A fixed local time, so that a line can be compared byte for byte.
struct tm g_tmFixed;
LOG_OS g_RealLogOs;
int g_cFileCalls;

struct tm *__cdecl FixedLocaltime(const __time64_t *)
{
    return &g_tmFixed;
}

struct tm *__cdecl FailingLocaltime(const __time64_t *)
{
    return NULL;
}

void FixTime(int iHour, int iMinute, int iSecond)
{
    memset(&g_tmFixed, 0, sizeof(g_tmFixed));
    g_tmFixed.tm_year = 115;
    g_tmFixed.tm_mon = 0;
    g_tmFixed.tm_mday = 5;
    g_tmFixed.tm_hour = iHour;
    g_tmFixed.tm_min = iMinute;
    g_tmFixed.tm_sec = iSecond;
    Api()->pLogOs->pfnLocaltime64 = FixedLocaltime;
}

int __cdecl CountingWAccess(const wchar_t *pwszPath, int iMode)
{
    g_cFileCalls++;
    return g_RealLogOs.pfnWAccess(pwszPath, iMode);
}

int __cdecl CountingWOpen(const wchar_t *pwszPath, int iFlags, int iMode)
{
    g_cFileCalls++;
    return g_RealLogOs.pfnWOpen(pwszPath, iFlags, iMode);
}

void CountFileCalls()
{
    g_RealLogOs = *Api()->pLogOs;
    g_cFileCalls = 0;
    Api()->pLogOs->pfnWAccess = CountingWAccess;
    Api()->pLogOs->pfnWOpen = CountingWOpen;
}

int __cdecl FailingWOpen(const wchar_t *, int, int)
{
    return -1;
}

int __cdecl FailingWRename(const wchar_t *, const wchar_t *)
{
    return -1;
}

// Writes that come up one byte short for the text given, full for the rest.
const wchar_t *g_pwszShortText;

int __cdecl ShortWrite(int fd, const void *pvData, unsigned int cbData)
{
    if (g_pwszShortText != NULL && cbData == wcslen(g_pwszShortText) * sizeof(WCHAR) &&
        memcmp(pvData, g_pwszShortText, cbData) == 0)
        return g_RealLogOs.pfnWrite(fd, pvData, cbData - 1);
    return g_RealLogOs.pfnWrite(fd, pvData, cbData);
}

std::string Hex8(DWORD dwValue)
{
    char szHex[16];
    snprintf(szHex, sizeof(szHex), "%08lX", (unsigned long)dwValue);
    return szHex;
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

BOOLEAN WriteLog(DWORD dwLevel, LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    return Api()->pfnWriteDebugLog(Api()->pLogState->wszLogFilePath, dwLevel, L"dorsk.dll", pwszFunction, pwszMessage);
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

bool FolderIsEmpty(const std::wstring &folder)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return true;
    bool bEmpty = true;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            bEmpty = bEmpty && FolderIsEmpty(folder + name + L"\\");
        else
            bEmpty = false;
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    return bEmpty;
}

// Deletes the files of a folder (a stray log of an earlier run).
void DeleteFilesIn(const std::wstring &folder)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            RemoveFile(folder + fd.cFileName);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
}

// "function message" of every line of a whole call of the Overview's example.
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

} // namespace

// Each line: time, ':', 8 upper-case hex digits of the thread, the module
// right-aligned in 12 (never cut), function, message, CR LF; no BOM.
TEST(LogLine, LayoutByteForByte)
{
    struct {
        int iHour, iMinute, iSecond;
        const wchar_t *pwszModule;
        const wchar_t *pwszFunction;
        const wchar_t *pwszMessage;
    } static const aCases[] = {
        { 14, 3, 27, L"dorsk.dll", L"WriteArStatistics", L"Called" },
        { 0, 0, 0, L"dorsk.dll", L"CreateArReport:", L"" },
        { 23, 59, 59, L"dorsk.dll", L"WriteArObjects", L"Error in writing process name" },
        { 9, 5, 3, L"abcdefghijkl", L"F", L"twelve wide" },
        { 9, 5, 3, L"abcdefghijklmn", L"F", L"never cut" },
        { 9, 5, 3, L"m", L"F", L"eleven spaces" },
        { 12, 0, 1, L"dorsk.dll", L"CreateArReport", L"Unable to open file: C:\\r\u00e9sum\u00e9\\\u65e5\u672c.txt" },
    };
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        ResetLog();
        FixTime(c.iHour, c.iMinute, c.iSecond);
        BOOLEAN bResult = Api()->pfnWriteDebugLog(Api()->pLogState->wszLogFilePath, LEVEL_INFO, c.pwszModule,
                                                  c.pwszFunction, c.pwszMessage);
        std::string expected = LineBytes(c.iHour, c.iMinute, c.iSecond, GetCurrentThreadId(), ToUtf8(c.pwszModule),
                                         ToUtf8(c.pwszFunction), ToUtf8(c.pwszMessage));
        std::string got = ReadBytes(LogPath());
        EXPECT_TRUE(bResult) << "module " << ToUtf8(c.pwszModule) << ", message " << ToUtf8(c.pwszMessage);
        EXPECT_EQ(got, expected) << "module " << ToUtf8(c.pwszModule) << ", message " << ToUtf8(c.pwszMessage)
                                 << ": expected \"" << Utf16leToUtf8(expected) << "\", got \"" << Utf16leToUtf8(got)
                                 << "\"";
    }
}

// With the real clock, on a thread of its own: the new file begins with the
// time digits (no byte-order mark), the time is now, the thread is this one.
TEST(LogLine, RealClockAndCallingThread)
{
    THREAD_LINE result = {};
    ResetLog();
    Api()->pfnInitDebugLog(1);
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

// Switched off, the log neither creates nor opens a file, and an existing
// log keeps its bytes.
TEST(LogSwitch, OffTouchesNoFile)
{
    struct {
        const char *pszName;
        bool bExistingLog;
    } static const aCases[] = {
        { "no log file", false },
        { "existing log file", true },
    };
    SeamGuard guard;
    const std::string old = Utf8ToUtf16le("08:00:00:00000001    dorsk.dll WriteArScanResult Called\r\n");
    for (const auto &c : aCases) {
        ResetLog();
        if (c.bExistingLog) {
            ASSERT_TRUE(WriteBytes(LogPath(), old));
        }
        EXPECT_TRUE(Api()->pfnInitDebugLog(0)) << c.pszName;
        CountFileCalls();
        EXPECT_FALSE(WriteLog(LEVEL_ERROR, L"CreateArReport", L"Invalid Parameter")) << c.pszName;
        EXPECT_FALSE(WriteLog(LEVEL_INFO, L"CreateArReport", L"Called")) << c.pszName;
        EXPECT_EQ(g_cFileCalls, 0) << c.pszName;
        EXPECT_EQ(FileExists(LogPath()), c.bExistingLog) << c.pszName;
        if (c.bExistingLog) {
            EXPECT_EQ(ReadBytes(LogPath()), old) << c.pszName;
        }
        *Api()->pLogOs = guard.SavedLogOs;
    }
}

// Only the low byte of the switch counts.
TEST(LogSwitch, InitDebugLogTakesTheLowByte)
{
    struct {
        DWORD dwEnable;
        BYTE bExpected;
    } static const aCases[] = {
        { 0x00000000, 0 },   { 0x00000001, 1 },    { 0x000000FF, 0xFF }, { 0x00000100, 0 },
        { 0x000001FF, 0xFF }, { 0xFFFFFF00, 0 },   { 0x80000002, 2 },    { 0x00010080, 0x80 },
    };
    for (const auto &c : aCases) {
        ResetLog();
        EXPECT_TRUE(Api()->pfnInitDebugLog(c.dwEnable)) << std::hex << "0x" << c.dwEnable;
        EXPECT_EQ(Api()->pLogState->bDebugLogEnabled, c.bExpected) << std::hex << "0x" << c.dwEnable;
        BOOLEAN bResult = WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called");
        EXPECT_EQ(bResult, c.bExpected ? TRUE : FALSE) << std::hex << "0x" << c.dwEnable;
        EXPECT_EQ(FileExists(LogPath()), c.bExpected != 0) << std::hex << "0x" << c.dwEnable;
    }
    Api()->pfnInitDebugLog(1);
}

// A missing text fails the line before any file is touched; a missing path
// stands for the log's own.
TEST(LogLine, NullArguments)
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
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        ResetLog();
        CountFileCalls();
        FixTime(10, 20, 30);
        BOOLEAN bResult = Api()->pfnWriteDebugLog(c.bNullPath ? nullptr : Api()->pLogState->wszLogFilePath, LEVEL_ERROR,
                                                  c.pwszModule, c.pwszFunction, c.pwszMessage);
        EXPECT_EQ(bResult, c.bExpected) << c.pszName;
        std::string expected = c.bExpected ? LineBytes(10, 20, 30, GetCurrentThreadId(), "dorsk.dll", "F", "message") : "";
        EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected)) << c.pszName;
        if (!c.bExpected) {
            EXPECT_FALSE(FileExists(LogPath())) << c.pszName;
            EXPECT_EQ(g_cFileCalls, 0) << c.pszName;
        }
        *Api()->pLogOs = guard.SavedLogOs;
    }
}

// A line is written when its level AND the mask is non-zero; a masked-out
// level returns TRUE and writes nothing.
TEST(LogLine, LevelMask)
{
    struct {
        DWORD dwMask, dwLevel;
        bool bWritten;
    } static const aCases[] = {
        { 3, LEVEL_ERROR, true }, { 3, LEVEL_INFO, true }, { 3, 3, true },
        { 3, 4, false },              { 3, 0, false },              { 3, 0x80000000, false },
        { 1, LEVEL_INFO, false }, { 1, LEVEL_ERROR, true }, { 2, LEVEL_ERROR, false },
        { 2, 6, true },
    };
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        ResetLog();
        Api()->pLogState->dwLogLevelMask = c.dwMask;
        CountFileCalls();
        BOOLEAN bResult = WriteLog(c.dwLevel, L"WriteArStatistics", L"Called");
        EXPECT_TRUE(bResult) << "mask " << c.dwMask << ", level " << c.dwLevel;
        EXPECT_EQ(FileExists(LogPath()), c.bWritten) << "mask " << c.dwMask << ", level " << c.dwLevel;
        if (!c.bWritten) {
            EXPECT_EQ(g_cFileCalls, 0) << "mask " << c.dwMask << ", level " << c.dwLevel;
        }
        *Api()->pLogOs = guard.SavedLogOs;
    }
}

// The line's result: only the message and the line end count.
TEST(LogLine, FailuresOfOneLine)
{
    struct {
        const char *pszName;
        void (*pfnBreak)();
        BOOLEAN bExpected;
        bool bFileExists;
    } static const aCases[] = {
        { "open fails", [] { Api()->pLogOs->pfnWOpen = FailingWOpen; }, FALSE, false },
        { "no local time", [] { Api()->pLogOs->pfnLocaltime64 = FailingLocaltime; }, FALSE, true },
        { "message written short", [] { g_pwszShortText = L"the message"; }, FALSE, true },
        { "line end written short", [] { g_pwszShortText = L"\r\n"; }, FALSE, true },
        { "function name written short", [] { g_pwszShortText = L"TheFunction"; }, TRUE, true },
        { "space written short", [] { g_pwszShortText = L" "; }, TRUE, true },
    };
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        ResetLog();
        FixTime(1, 2, 3);
        g_RealLogOs = *Api()->pLogOs;
        g_pwszShortText = NULL;
        Api()->pLogOs->pfnWrite = ShortWrite;
        c.pfnBreak();
        EXPECT_EQ(WriteLog(LEVEL_ERROR, L"TheFunction", L"the message"), c.bExpected) << c.pszName;
        EXPECT_EQ(FileExists(LogPath()), c.bFileExists) << c.pszName;
        *Api()->pLogOs = guard.SavedLogOs;
        g_pwszShortText = NULL;
        // The next line is whole again.
        FixTime(1, 2, 4);
        std::string before = ReadBytes(LogPath());
        EXPECT_TRUE(WriteLog(LEVEL_INFO, L"After", L"ok")) << c.pszName;
        EXPECT_EQ(ReadBytes(LogPath()), before + LineBytes(1, 2, 4, GetCurrentThreadId(), "dorsk.dll", "After", "ok"))
            << c.pszName;
        *Api()->pLogOs = guard.SavedLogOs;
    }
}

// The real 2,560,000-byte limit: a log of that size or more goes to velmo.bak
// (replacing an old backup) and the line starts a new log; one byte less and
// the line is appended.
TEST(LogRollOver, AtTheLimit)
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
    SeamGuard guard;
    ASSERT_EQ(Api()->pLogState->dwMaxLogFileSize, LOG_LIMIT);
    Api()->pfnInitDebugLog(1);
    const std::string oldBackup = Utf8ToUtf16le("the backup of an older roll-over\r\n");
    for (const auto &c : aCases) {
        ResetLog();
        std::string old = OldLog(c.cbOldLog);
        ASSERT_TRUE(WriteBytes(LogPath(), old)) << c.pszName;
        if (c.bOldBackup) {
            ASSERT_TRUE(WriteBytes(BackupPath(), oldBackup)) << c.pszName;
        }
        FixTime(14, 3, 27);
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
                EXPECT_EQ(backup, oldBackup) << c.pszName;
            }
        }
    }
}

// After a roll-over the new log grows line by line, and a log that ended up
// above the limit rolls over at the next line.
TEST(LogRollOver, NewLogAfterRollOver)
{
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    DWORD dwThread = GetCurrentThreadId();

    ResetLog();
    std::string old = OldLog(LOG_LIMIT - 1);
    ASSERT_TRUE(WriteBytes(LogPath(), old));
    FixTime(8, 0, 0);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));   // appended: now above the limit
    std::string first = old + LineBytes(8, 0, 0, dwThread, "dorsk.dll", "WriteArScanResult", "Called");
    ASSERT_TRUE(ReadBytes(LogPath()) == first);
    EXPECT_FALSE(FileExists(BackupPath()));

    FixTime(8, 0, 1);
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"CreateArReport", L"Called"));      // rolls over
    FixTime(8, 0, 2);
    EXPECT_TRUE(WriteLog(LEVEL_ERROR, L"CreateArReport", L"Invalid Parameter"));
    std::string expected = LineBytes(8, 0, 1, dwThread, "dorsk.dll", "CreateArReport", "Called") +
                           LineBytes(8, 0, 2, dwThread, "dorsk.dll", "CreateArReport", "Invalid Parameter");
    EXPECT_EQ(Utf16leToUtf8(ReadBytes(LogPath())), Utf16leToUtf8(expected));
    EXPECT_TRUE(ReadBytes(BackupPath()) == first) << "velmo.bak holds the log as it was at the roll-over";
}

// A roll-over whose rename failed leaves the old log in place: the line is
// appended after its text, never written over it.
TEST(LogRollOver, RenameFailedAppendsAfterOldText)
{
    struct {
        const char *pszName;
        bool bHoldOpen;   // else the rename of the seam fails
    } static const aCases[] = {
        { "log held open without delete sharing", true },
        { "rename fails", false },
    };
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        ResetLog();
        std::string old = OldLog(LOG_LIMIT);
        ASSERT_TRUE(WriteBytes(LogPath(), old)) << c.pszName;
        HANDLE hHeld = INVALID_HANDLE_VALUE;
        if (c.bHoldOpen) {
            hHeld = CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            ASSERT_NE(hHeld, INVALID_HANDLE_VALUE) << c.pszName;
        } else {
            Api()->pLogOs->pfnWRename = FailingWRename;
        }
        FixTime(17, 45, 9);
        BOOLEAN bResult = WriteLog(LEVEL_ERROR, L"CreateArReport", L"WriteArObjects failed");
        if (hHeld != INVALID_HANDLE_VALUE)
            CloseHandle(hHeld);
        *Api()->pLogOs = guard.SavedLogOs;

        std::string line = LineBytes(17, 45, 9, GetCurrentThreadId(), "dorsk.dll", "CreateArReport", "WriteArObjects failed");
        std::string log = ReadBytes(LogPath());
        EXPECT_TRUE(bResult) << c.pszName;
        EXPECT_EQ(log.size(), old.size() + line.size()) << c.pszName;
        EXPECT_TRUE(log.compare(0, old.size(), old) == 0) << c.pszName << ": the old text is intact";
        EXPECT_EQ(Utf16leToUtf8(log.size() >= line.size() ? log.substr(log.size() - line.size()) : log),
                  Utf16leToUtf8(line))
            << c.pszName << ": the line is at the end";
    }
}

// The log path comes from %SystemDrive%. An expansion that does not fit its
// 24 units or is not drive-rooted leaves both paths empty: nothing is logged
// anywhere, and the report is written all the same.
TEST(LogPath, SystemDriveExpansion)
{
    struct {
        const char *pszName;
        const wchar_t *pwszSystemDrive;   // nullptr: unset
        const wchar_t *pwszLogPath;
        const wchar_t *pwszBackupPath;
    } static const aCases[] = {
        { "C:", L"C:", L"C:\\velmo.log", L"C:\\velmo.bak" },
        { "lower-case c:", L"c:", L"c:\\velmo.log", L"c:\\velmo.bak" },
        { "unset", nullptr, L"", L"" },
        { "relative .", L".", L"", L"" },
        { "no drive letter", L"\\", L"", L"" },
        { "too long for 24 units", L"C:\\dorsk-tests\\lg", L"", L"" },
    };
    SeamGuard guard;
    WCHAR wszSaved[MAX_PATH] = L"";
    bool bHadSystemDrive = GetEnvironmentVariableW(L"SystemDrive", wszSaved, MAX_PATH) != 0;
    WCHAR wszSavedDir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, wszSavedDir);

    // Where a literal expansion would put a log: the current folder (with a
    // folder named "%systemdrive%" in it) and a cut path under C:\dorsk-tests\lg.
    std::wstring cwd = WorkPath(L"cwd\\");
    CreateDirectoryW(cwd.c_str(), NULL);
    CreateDirectoryW((cwd + L"%systemdrive%").c_str(), NULL);
    CreateDirectoryW(L"C:\\dorsk-tests\\lg", NULL);
    DeleteFilesIn(L"C:\\dorsk-tests\\lg\\");
    ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));

    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"path-report.txt");
    for (const auto &c : aCases) {
        ResetLog();
        SetEnvironmentVariableW(L"SystemDrive", c.pwszSystemDrive);
        EXPECT_TRUE(Api()->pfnInitDebugLog(1)) << c.pszName;
        EXPECT_EQ(ToUtf8(Api()->pLogState->wszLogFilePath), ToUtf8(c.pwszLogPath)) << c.pszName;
        EXPECT_EQ(ToUtf8(Api()->pLogState->wszLogBackupPath), ToUtf8(c.pwszBackupPath)) << c.pszName;
        bool bLogs = c.pwszLogPath[0] != L'\0';
        EXPECT_EQ(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"), bLogs ? TRUE : FALSE) << c.pszName;
        RemoveFile(report);
        EXPECT_TRUE(scan.Write(report, 1, TestExport())) << c.pszName;
        EXPECT_TRUE(FileExists(report)) << c.pszName;
        EXPECT_EQ(FileExists(LogPath()), bLogs) << c.pszName;
        if (bLogs) {
            EXPECT_EQ(LogEntries().size(), 1 + ExampleCallEntries().size()) << c.pszName;
        }
        EXPECT_TRUE(FolderIsEmpty(cwd)) << c.pszName << ": a log in the current folder";
        EXPECT_TRUE(FolderIsEmpty(L"C:\\dorsk-tests\\lg\\")) << c.pszName << ": a log under a cut path";
    }

    SetEnvironmentVariableW(L"SystemDrive", bHadSystemDrive ? wszSaved : nullptr);
    SetCurrentDirectoryW(wszSavedDir);
    Api()->pfnInitDebugLog(1);
    EXPECT_EQ(ToUtf8(Api()->pLogState->wszLogFilePath), "C:\\velmo.log");
    DeleteFilesIn(L"C:\\dorsk-tests\\lg\\");
    RemoveDirectoryW(L"C:\\dorsk-tests\\lg");
}

// A whole call with the log on: every step of the Overview's example, in
// order, on the calling thread, through the shipped DLL.
TEST(LogCall, ExampleScanLinesInOrder)
{
    ResetLog();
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

// dorsk.dll loaded, used on two threads with the log on and unloaded again,
// several times: each load has a working lock of its own.
TEST(LogLock, WorksAcrossUnloadAndReload)
{
    std::wstring folder = WorkPath(L"reload\\");
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring dll = folder + L"dorsk.dll";
    ASSERT_TRUE(CopyFileW(BinPath(L"dorsk.dll").c_str(), dll.c_str(), FALSE));

    const std::vector<std::string> expected = ExampleCallEntries();
    for (int iCycle = 0; iCycle < 4; iCycle++) {
        ResetLog();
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

// ---- the lock shared with other processes ------------------------------

namespace {

LOG_OS g_MutexRealOs;
int g_cOpens;

// The real wait, but without its seconds of patience: a held mutex shows at once.
DWORD WINAPI ImpatientWait(HANDLE hObject, DWORD)
{
    return g_MutexRealOs.pfnWaitForSingleObject(hObject, 0);
}

HANDLE WINAPI NoMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR)
{
    return NULL;
}

int __cdecl SecondOpenFails(const wchar_t *pwszPath, int iFlags, int iMode)
{
    if (++g_cOpens == 2)
        return -1;
    return g_MutexRealOs.pfnWOpen(pwszPath, iFlags, iMode);
}

// The name other writers of the same log use: case folded, '/' for '\'.
std::wstring MutexName(const std::wstring &path)
{
    std::wstring name = L"Local\\dorsk.log.";
    for (wchar_t wch : path)
        name += wch == L'\\' ? L'/' : (wch >= L'a' && wch <= L'z') ? (wchar_t)(wch - 32) : wch;
    return name;
}

struct LOG_TO {
    std::wstring path;
    BOOLEAN bResult;
};

DWORD WINAPI WriteLogToOnThread(LPVOID pv)
{
    LOG_TO *pLog = (LOG_TO *)pv;
    pLog->bResult = Api()->pfnWriteDebugLog(pLog->path.c_str(), LEVEL_ERROR, L"dorsk.dll", L"WriteArObjects",
                                            L"No threat found");
    return 0;
}

BOOLEAN WriteLogToOnAnotherThread(const std::wstring &path)
{
    LOG_TO log = { path, 2 };
    HANDLE hThread = CreateThread(NULL, 0, WriteLogToOnThread, &log, 0, NULL);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    return log.bResult;
}

DWORD WINAPI TakeMutexAndDie(LPVOID pv)
{
    WaitForSingleObject((HANDLE)pv, INFINITE);
    return 0;   // ends its owner without a release: the mutex is abandoned
}

} // namespace

// A line waits for the writers of other processes; a mutex held past the
// wait skips the line, an abandoned one is taken over, none at all leaves
// the process-wide lock alone in charge.
TEST(LogMutex, OtherWritersOfTheSameLog)
{
    enum Holder { NOBODY, HELD, ABANDONED };
    struct {
        const char *pszName;
        const wchar_t *pwszFile;   // each case a log of its own, so a mutex of its own
        Holder holder;
        bool bNoMutex;
        BOOLEAN bExpected;
    } static const aCases[] = {
        { "held by another writer", L"held.log", HELD, false, FALSE },
        { "held, name of another case", L"Held2.LOG", HELD, false, FALSE },
        { "abandoned by its owner", L"abandoned.log", ABANDONED, false, TRUE },
        { "no mutex to be had", L"nomutex.log", NOBODY, true, TRUE },
        { "nobody else", L"free.log", NOBODY, false, TRUE },
    };
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    g_MutexRealOs = *Api()->pLogOs;
    for (const auto &c : aCases) {
        std::wstring path = WorkPath(c.pwszFile);
        RemoveFile(path);
        HANDLE hMutex = CreateMutexW(NULL, c.holder == HELD, MutexName(path).c_str());
        ASSERT_NE(hMutex, nullptr) << c.pszName;
        if (c.holder == ABANDONED) {
            HANDLE hThread = CreateThread(NULL, 0, TakeMutexAndDie, hMutex, 0, NULL);
            WaitForSingleObject(hThread, INFINITE);
            CloseHandle(hThread);
        }
        Api()->pLogOs->pfnWaitForSingleObject = ImpatientWait;
        if (c.bNoMutex)
            Api()->pLogOs->pfnCreateMutexW = NoMutex;

        EXPECT_EQ(WriteLogToOnAnotherThread(path), c.bExpected) << c.pszName;
        std::vector<LogLine> lines = ParseLog(ReadBytes(path));
        EXPECT_EQ(lines.size(), c.bExpected ? 1u : 0u) << c.pszName;
        EXPECT_EQ(FileExists(path), (bool)c.bExpected) << c.pszName;

        *Api()->pLogOs = guard.SavedLogOs;
        if (c.holder == HELD)
            ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    }
}

// When the log cannot be made again after a roll-over, the line is lost, not
// the old log: it stays whole in the backup.
TEST(LogRollOver, RecreateFailsKeepsTheOldLogInTheBackup)
{
    SeamGuard guard;
    Api()->pfnInitDebugLog(1);
    ResetLog();
    std::string old = OldLog(LOG_LIMIT);
    ASSERT_TRUE(WriteBytes(LogPath(), old));
    g_MutexRealOs = *Api()->pLogOs;
    g_cOpens = 0;
    Api()->pLogOs->pfnWOpen = SecondOpenFails;

    EXPECT_FALSE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Called"));
    EXPECT_FALSE(FileExists(LogPath()));
    EXPECT_TRUE(ReadBytes(BackupPath()) == old) << "the backup does not hold the old log";

    *Api()->pLogOs = guard.SavedLogOs;
    EXPECT_TRUE(WriteLog(LEVEL_INFO, L"WriteArScanResult", L"Success"));
    EXPECT_EQ(ReadLog().size(), 1u);
    ResetLog();
}
