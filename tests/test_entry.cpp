// The entry point WriteArScanResult: its argument checks and log switch, the
// module name lookup behind it, and the self-protection requests around the
// composition.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

std::string Hex(uintptr_t value)
{
    char szHex[16];
    snprintf(szHex, sizeof(szHex), "0x%lX", (unsigned long)value);
    return szHex;
}

int Count(const std::vector<std::string> &lines, const std::string &line)
{
    int n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

// The nine arguments of one call, each as the 32-bit value pushed.
struct CALL_ARGS {
    AR_SCAN_RESULT *pScanResult;
    AR_MODULE_INFO *pModuleInfo;
    AR_SCAN_SETTINGS *pScanSettings;
    SYSTEMTIME *pScanStartTime;
    SYSTEMTIME *pScanFinishTime;
    AR_SCAN_STATUS *pScanStatus;
    LPCWSTR pwszReportPath;
    LPVOID pReserved;
};

CALL_ARGS ArgsOf(Scan &scan, const std::wstring &report)
{
    return { &scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime, &scan.bStatus,
             report.c_str(), &scan.iReserved };
}

// The arguments with the iArg-th of the first eight (0 to 7) set to zero.
CALL_ARGS WithZero(CALL_ARGS a, int iArg)
{
    switch (iArg) {
    case 0: a.pScanResult = nullptr; break;
    case 1: a.pModuleInfo = nullptr; break;
    case 2: a.pScanSettings = nullptr; break;
    case 3: a.pScanStartTime = nullptr; break;
    case 4: a.pScanFinishTime = nullptr; break;
    case 5: a.pScanStatus = nullptr; break;
    case 6: a.pwszReportPath = nullptr; break;
    case 7: a.pReserved = nullptr; break;
    }
    return a;
}

BOOLEAN Call(PFN_WRITE_RAW pfn, const CALL_ARGS &a, DWORD dwEnableLog)
{
    return pfn(a.pScanResult, a.pModuleInfo, a.pScanSettings, a.pScanStartTime, a.pScanFinishTime, a.pScanStatus,
               a.pwszReportPath, a.pReserved, dwEnableLog);
}

// ---- self-protection: the order of events around one call ----

// The self-protection requests of the test build answered with the results
// set here, and the events around its calls: "trust", "untrust", "open" (or
// "open failed") and "close" of the report. Kept as they happen, not read
// from the recorder, which keeps a call once it has returned: an open whose
// onOpen runs a second call would come after that call's events.
class TrustEvents {
public:
    BOOLEAN bTrust = TRUE;
    BOOLEAN bUntrust = TRUE;
    std::function<void()> onOpen;   // after each open of the report, on its thread

    TrustEvents()
    {
        const REPORT_OS &next = SeamCounter::NextReport();
        ReportStandIns &in = m_counter.Report();
        in.TrustCallingProcess = [this] {
            Add("trust");
            return bTrust;
        };
        in.UntrustCallingProcess = [this] {
            Add("untrust");
            return bUntrust;
        };
        in.CreateFileW = [this, &next](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                       LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags,
                                       HANDLE hTemplate) {
            HANDLE hFile =
                next.pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
            Add(hFile == INVALID_HANDLE_VALUE ? "open failed" : "open");
            if (onOpen)
                onOpen();
            return hFile;
        };
        in.Close = [this, &next](int fd) {
            Add("close");
            return next.pfnClose(fd);
        };
    }
    TrustEvents(const TrustEvents &) = delete;
    TrustEvents &operator=(const TrustEvents &) = delete;

    std::string Events() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return Join(m_events, ", ");
    }

private:
    void Add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }

    mutable std::mutex m_lock;   // the events of every thread
    std::vector<std::string> m_events;
    SeamCounter m_counter;
};

// A second call that starts while the first one has its report open.
struct NestedCall {
    std::wstring report;
    BOOLEAN bResult;
    LONG lStarted;
};

// The second call's thread: a plain function, as CreateThread takes one.
DWORD WINAPI NestedCallOnThread(LPVOID pv)
{
    NestedCall *pNested = (NestedCall *)pv;
    Scan scan;
    ExampleScan(scan);
    pNested->bResult = scan.Write(pNested->report, 1, TestExport());
    return 0;
}

} // namespace

// A zero in any of the first eight arguments refuses the call, with the log
// on and off: FALSE with ERROR_INVALID_PARAMETER, the log shows only "Called"
// and "Invalid Parameter", and no report file is created or touched.
TEST(Entry, ArgumentChecks)
{
    static const char *const apszArgs[] = { "pScanResult", "pModuleInfo", "pScanSettings", "pScanStartTime",
                                            "pScanFinishTime", "pScanStatus", "pwszReportPath", "pReserved" };
    const std::vector<std::string> refused = { "WriteArScanResult Called", "WriteArScanResult Invalid Parameter" };
    const std::string existing = Utf8ToUtf16le("a report of an earlier scan");
    for (int iArg = 0; iArg < 8; iArg++) {
        for (bool bExisting : { false, true }) {
            for (DWORD dwLog : { 1u, 0u }) {
                std::string row = std::string("argument ") + std::to_string(iArg + 1) + " " + apszArgs[iArg] +
                                  (bExisting ? ", report file present" : ", no report file") +
                                  (dwLog ? ", log on" : ", log off");
                Scan scan;
                ExampleScan(scan);
                std::wstring report = WorkPath(L"refused.txt");
                RemoveFile(report);
                if (bExisting) {
                    ASSERT_TRUE(WriteBytes(report, existing));
                }
                CALL_ARGS args = WithZero(ArgsOf(scan, report), iArg);
                ResetLog();
                SetLastError(0x1234ABCD);
                EXPECT_FALSE(Call(ShippedExport(), args, dwLog)) << row;
                EXPECT_EQ(ErrorName(GetLastError()), ErrorName(ERROR_INVALID_PARAMETER)) << row;
                if (dwLog) {
                    EXPECT_EQ(Join(LogEntries()), Join(refused)) << row;
                }
                EXPECT_EQ(FileExists(report), bExisting) << row;
                if (bExisting) {
                    EXPECT_EQ(ReadBytes(report), existing) << row;
                }
            }
        }
    }
}

// The composer checks the same eight arguments once more and applies the
// log switch itself, whoever calls it.
TEST(Composer, OwnArgumentCheckAndLogSwitch)
{
    const std::vector<std::string> refused = { "CreateArReport Called", "CreateArReport Invalid Parameter" };
    for (int iArg = 0; iArg < 8; iArg++) {
        Scan scan;
        ExampleScan(scan);
        std::wstring report = WorkPath(L"composer.txt");
        RemoveFile(report);
        CALL_ARGS a = WithZero(ArgsOf(scan, report), iArg);
        TestApi()->pfnInitDebugLog(0);
        ResetLog();
        EXPECT_FALSE(TestApi()->pfnCreateArReport(a.pScanResult, a.pModuleInfo, a.pScanSettings, a.pScanStartTime,
                                              a.pScanFinishTime, a.pScanStatus, a.pwszReportPath, a.pReserved, 1))
            << "argument " << iArg + 1;
        EXPECT_EQ(Join(LogEntries()), Join(refused)) << "argument " << iArg + 1;
        EXPECT_FALSE(FileExists(report)) << "argument " << iArg + 1;
    }

    // Switched off by the composer's own call, the log stays empty for the whole report.
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"composer.txt");
    TestApi()->pfnInitDebugLog(1);
    ResetLog();
    CALL_ARGS a = ArgsOf(scan, report);
    EXPECT_TRUE(TestApi()->pfnCreateArReport(a.pScanResult, a.pModuleInfo, a.pScanSettings, a.pScanStartTime,
                                         a.pScanFinishTime, a.pScanStatus, a.pwszReportPath, a.pReserved, 0));
    EXPECT_TRUE(FileExists(report));
    EXPECT_FALSE(FileExists(LogPath()));
}

// pReserved is only tested against zero: any other value is accepted.
TEST(Entry, ReservedAnyNonZero)
{
    Scan scan;
    ExampleScan(scan);
    static const uintptr_t aValues[] = { 1, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu, 0x10 };
    for (uintptr_t value : aValues) {
        std::wstring report = WorkPath(L"reserved.txt");
        RemoveFile(report);
        ResetLog();
        CALL_ARGS args = ArgsOf(scan, report);
        args.pReserved = (LPVOID)value;
        EXPECT_TRUE(Call(ShippedExport(), args, 1)) << "pReserved " << Hex(value);
        EXPECT_TRUE(FileExists(report)) << "pReserved " << Hex(value);
        std::vector<std::string> entries = LogEntries();
        EXPECT_TRUE(!entries.empty() && entries.back() == "WriteArScanResult Success")
            << "pReserved " << Hex(value) << ": last line " << (entries.empty() ? "(none)" : entries.back());
    }
}

// Only the low byte of the last argument switches the log, also for a call
// that is refused; the switch never changes the result.
TEST(Entry, LogSwitchLowByte)
{
    struct {
        DWORD dwEnableLog;
        bool bRefused;   // pwszReportPath null
        bool bLog;
    } static const aCases[] = {
        { 0x00000000, false, false }, { 0x00000100, false, false }, { 0xFFFFFF00, false, false },
        { 0x00000001, false, true },  { 0x000000FF, false, true },  { 0x00000101, false, true },
        { 0x00000080, false, true },  { 0x00000100, true, false },  { 0x000000FF, true, true },
    };
    for (const auto &c : aCases) {
        std::string row = "bEnableLog " + Hex(c.dwEnableLog) + (c.bRefused ? ", refused call" : "");
        Scan scan;
        ExampleScan(scan);
        std::wstring report = WorkPath(L"switch.txt");
        RemoveFile(report);
        ResetLog();
        CALL_ARGS args = ArgsOf(scan, report);
        if (c.bRefused)
            args.pwszReportPath = nullptr;
        EXPECT_EQ(Call(ShippedExport(), args, c.dwEnableLog), c.bRefused ? FALSE : TRUE) << row;
        EXPECT_EQ(FileExists(report), !c.bRefused) << row;
        EXPECT_EQ(FileExists(LogPath()), c.bLog) << row;
        std::vector<std::string> entries = LogEntries();
        if (c.bLog) {
            ASSERT_FALSE(entries.empty()) << row;
            EXPECT_EQ(entries.front(), "WriteArScanResult Called") << row;
            EXPECT_EQ(entries.back(), c.bRefused ? "WriteArScanResult Invalid Parameter" : "WriteArScanResult Success")
                << row;
        }
    }
}

// The module name table: old name to new name, ASCII letters compared
// without case, the lowest matching row wins, only whole fields are read.
TEST(ModuleNames, Lookup)
{
    struct ROW {
        int iRow;
        const wchar_t *pwszOld;   // 13 characters: no 0 inside the field
        const wchar_t *pwszNew;
    };
    static const char *const START = "GetRandomNameFromModuleInfo start.";
    static const char *const END = "GetRandomNameFromModuleInfo end.";
    struct CASE {
        const char *pszName;
        std::vector<ROW> rows;
        const wchar_t *pwszLookup;
        BOOLEAN bExpected;
        const wchar_t *pwszExpected;   // nullptr: the buffer is left as it was
        std::vector<std::string> log;
    };
    const std::vector<CASE> aCases = {
        { "upper-case row 7", { { 7, L"PINTRA.DLL", L"q7x2k9.dll" } }, L"pintra.dll", TRUE, L"q7x2k9.dll", { START, END } },
        { "mixed-case lookup", { { 0, L"pintra.dll", L"a.dll" } }, L"PinTra.DLL", TRUE, L"a.dll", { START, END } },
        { "lower row wins among duplicates",
          { { 3, L"pintra.dll", L"row3.dll" }, { 9, L"PINTRA.dll", L"row9.dll" } }, L"pintra.dll", TRUE, L"row3.dll",
          { START, END } },
        { "row 29 is searched", { { 29, L"pintra.dll", L"last.dll" } }, L"pintra.dll", TRUE, L"last.dll",
          { START, END } },
        { "no match", { { 0, L"other.dll", L"x.dll" }, { 1, L"pintra.exe", L"y.dll" }, { 2, L"pintra.dl", L"z.dll" } },
          L"pintra.dll", TRUE, nullptr, { START, END } },
        { "zero rows", {}, L"pintra.dll", TRUE, nullptr, { START, END } },
        { "zero rows never match an empty name", {}, L"", TRUE, nullptr, { START, END } },
        { "12-character old name", { { 4, L"abcdefgh.dll", L"found.dll" } }, L"ABCDEFGH.DLL", TRUE, L"found.dll",
          { START, END } },
        { "12-character new name", { { 0, L"pintra.dll", L"abcdefgh.dll" } }, L"pintra.dll", TRUE, L"abcdefgh.dll",
          { START, END } },
        { "13-character lookup name", { { 0, L"abcdefghi.dll", L"x.dll" } }, L"abcdefghi.dll", FALSE, nullptr,
          { START, "GetRandomNameFromModuleInfo StringCchCopyW failed while copying wszOldModuleName" } },
        { "unterminated new name", { { 0, L"pintra.dll", L"abcdefghi.dll" } }, L"pintra.dll", FALSE, nullptr,
          { START, "GetRandomNameFromModuleInfo StringCchCopyW failed while copying szNewModuleName" } },
        { "unterminated old name never matches, later rows do",
          { { 2, L"pintra.dllabc", L"row2.dll" }, { 5, L"pintra.dll", L"row5.dll" } }, L"pintra.dll", TRUE,
          L"row5.dll", { START, END } },
        { "non-ASCII letters are not folded",
          { { 0, L"\u00c9.dll", L"upper.dll" }, { 1, L"\u00e9.dll", L"lower.dll" } }, L"\u00e9.dll", TRUE,
          L"lower.dll", { START, END } },
        { "non-ASCII upper-case lookup finds no lower-case row", { { 0, L"\u00e4pfel.dll", L"a.dll" } },
          L"\u00c4PFEL.DLL", TRUE, nullptr, { START, END } },
    };
    TestApi()->pfnInitDebugLog(1);
    for (const auto &c : aCases) {
        AR_MODULE_INFO info;
        memset(&info, 0, sizeof(info));
        for (const auto &row : c.rows) {
            memcpy(info.aModuleNames[row.iRow].wszOldModuleName, row.pwszOld,
                   std::min<size_t>(wcslen(row.pwszOld), AR_MAX_MODULE_NAME) * sizeof(WCHAR));
            memcpy(info.aModuleNames[row.iRow].wszNewModuleName, row.pwszNew,
                   std::min<size_t>(wcslen(row.pwszNew), AR_MAX_MODULE_NAME) * sizeof(WCHAR));
        }
        wcscpy(info.wszModulePath, L"C:\\");
        AR_MODULE_INFO before = info;

        // The destination is filled with a mark: only the name and its 0 may land in it.
        WCHAR wszOut[24];
        for (auto &wch : wszOut)
            wch = L'#';
        std::wstring expected(wszOut, 24);
        if (c.pwszExpected != nullptr) {
            std::wstring name = c.pwszExpected;
            expected.replace(0, name.size() + 1, name + L'\0');
        }

        ResetLog();
        BOOLEAN bResult = TestApi()->pfnGetRandomNameFromModuleInfo(&info, c.pwszLookup, wszOut);
        EXPECT_EQ(bResult, c.bExpected) << c.pszName;
        std::wstring got(wszOut, 24);
        EXPECT_TRUE(got == expected) << c.pszName << ": expected \"" << ToUtf8(expected.c_str()) << "\", got \""
                                     << ToUtf8(got.c_str()) << "\"";
        EXPECT_EQ(Join(LogEntries()), Join(c.log)) << c.pszName;
        EXPECT_EQ(memcmp(&before, &info, sizeof(info)), 0) << c.pszName << ": the table was changed";
    }
}

// A missing argument: FALSE, "Invalid Buffers." at information level (it
// goes with the info lines, not with the errors), the buffer untouched.
TEST(ModuleNames, NullArguments)
{
    struct {
        const char *pszName;
        bool bInfo, bOld, bNew;
    } static const aCases[] = {
        { "null module info", false, true, true },
        { "null old name", true, false, true },
        { "null new-name buffer", true, true, false },
    };
    struct {
        DWORD dwMask;
        std::vector<std::string> log;
    } const aMasks[] = {
        { LEVEL_ERROR | LEVEL_INFO,
          { "GetRandomNameFromModuleInfo start.", "GetRandomNameFromModuleInfo Invalid Buffers." } },
        { LEVEL_INFO, { "GetRandomNameFromModuleInfo start.", "GetRandomNameFromModuleInfo Invalid Buffers." } },
        { LEVEL_ERROR, {} },
    };
    TestApi()->pfnInitDebugLog(1);
    AR_MODULE_INFO info;
    memset(&info, 0, sizeof(info));
    wcscpy(info.aModuleNames[0].wszOldModuleName, L"pintra.dll");
    wcscpy(info.aModuleNames[0].wszNewModuleName, L"new.dll");
    for (const auto &c : aCases) {
        for (const auto &m : aMasks) {
            TestApi()->pLogState->dwLogLevelMask = m.dwMask;
            WCHAR wszOut[16] = L"unchanged";
            ResetLog();
            BOOLEAN bResult = TestApi()->pfnGetRandomNameFromModuleInfo(c.bInfo ? &info : nullptr,
                                                                     c.bOld ? L"pintra.dll" : nullptr,
                                                                     c.bNew ? wszOut : nullptr);
            EXPECT_FALSE(bResult) << c.pszName << ", mask " << m.dwMask;
            EXPECT_EQ(ToUtf8(wszOut), "unchanged") << c.pszName << ", mask " << m.dwMask;
            EXPECT_EQ(Join(LogEntries()), Join(m.log)) << c.pszName << ", mask " << m.dwMask;
        }
    }
}

// The self-protection requests: asked before the report is opened, withdrawn
// after it is closed on every path once the arguments were accepted; a
// failure of either is logged once and changes neither report nor result;
// only a request that succeeded is withdrawn.
TEST(SelfProtection, AroundTheComposition)
{
    enum { REPORT_OK, SCAN_TYPE_0, MISSING_FOLDER, NULL_ARGUMENT };
    static const char *const TRUST_FAILED = "WriteArScanResult Trust request failed for calling process";
    static const char *const UNTRUST_FAILED = "WriteArScanResult Trust withdrawal failed for calling process";
    struct CASE {
        const char *pszName;
        int iPath;
        BOOLEAN bTrust, bUntrust;
        BOOLEAN bExpected;
        std::vector<std::string> events;
    };
    const std::vector<CASE> aCases = {
        { "success", REPORT_OK, TRUE, TRUE, TRUE, { "trust", "open", "close", "untrust" } },
        { "bScanType 0", SCAN_TYPE_0, TRUE, TRUE, FALSE, { "trust", "open", "close", "untrust" } },
        { "missing folder", MISSING_FOLDER, TRUE, TRUE, FALSE, { "trust", "open failed", "untrust" } },
        { "refused arguments", NULL_ARGUMENT, TRUE, TRUE, FALSE, {} },
        { "request fails", REPORT_OK, FALSE, TRUE, TRUE, { "trust", "open", "close" } },
        { "request fails, bScanType 0", SCAN_TYPE_0, FALSE, TRUE, FALSE, { "trust", "open", "close" } },
        { "request fails, missing folder", MISSING_FOLDER, FALSE, TRUE, FALSE, { "trust", "open failed" } },
        { "withdrawal fails", REPORT_OK, TRUE, FALSE, TRUE, { "trust", "open", "close", "untrust" } },
        { "withdrawal fails, bScanType 0", SCAN_TYPE_0, TRUE, FALSE, FALSE, { "trust", "open", "close", "untrust" } },
        { "withdrawal fails, missing folder", MISSING_FOLDER, TRUE, FALSE, FALSE, { "trust", "open failed", "untrust" } },
        { "both fail", REPORT_OK, FALSE, FALSE, TRUE, { "trust", "open", "close" } },
    };
    // The same call without the requests' failures, for each path.
    std::string aReference[3];
    std::vector<std::string> aReferenceLog[3];

    for (int iPass = 0; iPass < 2; iPass++) {
        for (const auto &c : aCases) {
            if (iPass == 0 && !(c.bTrust && c.bUntrust))
                continue;
            Scan scan;
            ExampleScan(scan);
            std::wstring report = WorkPath(L"trusted.txt");
            RemoveFile(report);
            if (c.iPath == SCAN_TYPE_0)
                scan.Type(0);
            if (c.iPath == MISSING_FOLDER)
                report = WorkPath(L"no such folder\\trusted.txt");
            CALL_ARGS args = ArgsOf(scan, report);
            if (c.iPath == NULL_ARGUMENT)
                args.pScanStatus = nullptr;

            ResetLog();
            TrustEvents events;
            events.bTrust = c.bTrust;
            events.bUntrust = c.bUntrust;
            BOOLEAN bResult = Call(TestExport(), args, 1);

            std::vector<std::string> log = LogEntries();
            std::string text = FileExists(report) ? MaskDate(ReportText(report)) : "(no report)";
            EXPECT_EQ(bResult, c.bExpected) << c.pszName;
            EXPECT_EQ(events.Events(), Join(c.events, ", ")) << c.pszName;
            EXPECT_EQ(FileExists(report), c.bExpected == TRUE) << c.pszName;
            EXPECT_EQ(Count(log, TRUST_FAILED), c.bTrust ? 0 : 1) << c.pszName;
            EXPECT_EQ(Count(log, UNTRUST_FAILED), c.bTrust && !c.bUntrust ? 1 : 0) << c.pszName;
            if (c.iPath == NULL_ARGUMENT)
                continue;
            if (iPass == 0) {
                aReference[c.iPath] = text;
                aReferenceLog[c.iPath] = log;
                continue;
            }
            // Against the plain call: the same report, the same lines but the
            // failure's own, which comes right after "Called" or right before
            // the entry point's last line.
            EXPECT_EQ(DiffLines(aReference[c.iPath], text), "") << c.pszName;
            std::vector<std::string> expected = aReferenceLog[c.iPath];
            if (!c.bTrust && expected.size() >= 1)
                expected.insert(expected.begin() + 1, TRUST_FAILED);
            if (c.bTrust && !c.bUntrust && expected.size() >= 1)
                expected.insert(expected.end() - 1, UNTRUST_FAILED);
            EXPECT_EQ(DiffLines(Join(expected), Join(log), "\n"), "") << c.pszName;
        }
    }
}

// Both failures are logged at error level: with only errors logged, they
// still appear.
TEST(SelfProtection, FailuresAreErrors)
{
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"trust-errors.txt");
    ResetLog();
    TrustEvents events;
    TestApi()->pLogState->dwLogLevelMask = LEVEL_ERROR;
    events.bTrust = FALSE;
    EXPECT_TRUE(scan.Write(report, 1, TestExport()));
    events.bTrust = TRUE;
    events.bUntrust = FALSE;
    EXPECT_TRUE(scan.Write(report, 1, TestExport()));
    std::vector<std::string> log = LogEntries();
    EXPECT_EQ(Count(log, "WriteArScanResult Trust request failed for calling process"), 1) << Join(log);
    EXPECT_EQ(Count(log, "WriteArScanResult Trust withdrawal failed for calling process"), 1) << Join(log);
    EXPECT_EQ(Count(log, "WriteArScanResult Called"), 0) << Join(log);
}

// Calls one after the other: each first call asks again, also after a
// request that failed; a failed request is never withdrawn.
TEST(SelfProtection, EachCallAsksAgain)
{
    struct {
        BOOLEAN bTrust;
        std::vector<std::string> events;
    } const aCalls[] = {
        { FALSE, { "trust", "open", "close" } },
        { TRUE, { "trust", "open", "close", "untrust" } },
        { FALSE, { "trust", "open", "close" } },
        { FALSE, { "trust", "open", "close" } },
        { TRUE, { "trust", "open", "close", "untrust" } },
        { TRUE, { "trust", "open", "close", "untrust" } },
    };
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"again.txt");
    int iCall = 0;
    for (const auto &c : aCalls) {
        TrustEvents events;
        events.bTrust = c.bTrust;
        EXPECT_TRUE(scan.Write(report, 0, TestExport())) << "call " << iCall;
        EXPECT_EQ(events.Events(), Join(c.events, ", ")) << "call " << iCall;
        iCall++;
    }
}

// Two calls that overlap on two threads: the first asks, the second neither
// asks nor withdraws, the first withdraws after both are done.
TEST(SelfProtection, OverlappingCallsShareOneRequest)
{
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"outer.txt");
    NestedCall nested = { WorkPath(L"inner.txt"), FALSE, 0 };
    TrustEvents events;
    // the first open runs the second call on a thread of its own, to its end
    events.onOpen = [&nested] {
        if (InterlockedExchange(&nested.lStarted, 1) != 0)
            return;
        HANDLE hThread = CreateThread(NULL, 0, NestedCallOnThread, &nested, 0, NULL);
        if (hThread != NULL) {
            WaitForSingleObject(hThread, 60000);
            CloseHandle(hThread);
        }
    };
    EXPECT_TRUE(scan.Write(report, 0, TestExport()));
    EXPECT_EQ(nested.lStarted, 1);
    EXPECT_TRUE(nested.bResult);
    EXPECT_EQ(events.Events(), "trust, open, open, close, close, untrust");
    EXPECT_TRUE(FileExists(report));
    EXPECT_TRUE(FileExists(nested.report));
}
