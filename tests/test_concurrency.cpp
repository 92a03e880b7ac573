// Many reports at once with the log on: 16 threads of one process, then 4
// processes sharing the log. Every report must be right, and the log and its
// backup together must hold every line exactly once, whole, with the old text
// before the one roll-over untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "harness.h"

using namespace dorsk_test;

namespace {

const int kThreads = 16, kCallsPerThread = 100;
const int kProcesses = 4, kCallsPerProcess = 150;

// A small report: nothing found, built-in texts.
void SmallScan(Scan &scan)
{
    scan.Times(1, 2, 3, 4, 5, 6).Counters(7, 0, 0, 0);
}

// Old lines that the log holds before the run: well-formed, numbered, with a
// thread field no real thread has.
std::string Prefill(size_t cbTarget, int *pcLines)
{
    std::string bytes;
    int n = 0;
    while (bytes.size() < cbTarget) {
        char line[128];
        snprintf(line, sizeof(line), "00:00:00:FFFFFFFF    dorsk.dll Prefill old line %08d\r\n", n++);
        bytes += Utf8ToUtf16le(line);
    }
    *pcLines = n;
    return bytes;
}

std::vector<std::string> ThreadsOf(const std::vector<LogLine> &lines, std::map<std::string, std::vector<std::string>> *pBy,
                                   int *pcTorn, std::vector<std::string> *pTorn)
{
    std::vector<std::string> order;
    for (const auto &l : lines) {
        if (!l.wellFormed) {
            (*pcTorn)++;
            if (pTorn->size() < 5)
                pTorn->push_back(l.raw.substr(0, 120));
            continue;
        }
        if (!pBy->count(l.thread))
            order.push_back(l.thread);
        (*pBy)[l.thread].push_back(l.function + " " + l.message);
    }
    return order;
}

// The log lines of one call, as one undisturbed call writes them.
std::vector<std::string> LinesOfOneCall(PFN_WRITE_RAW pfn, const std::wstring &path)
{
    ResetLog();
    Scan scan;
    SmallScan(scan);
    EXPECT_TRUE(scan.Write(path, 1, pfn));
    return LogEntries();
}

std::string ChildVar(const wchar_t *pwszName)
{
    wchar_t wsz[MAX_PATH] = L"";
    GetEnvironmentVariableW(pwszName, wsz, MAX_PATH);
    return ToUtf8(wsz);
}

} // namespace

TEST(Concurrency, SixteenThreadsOneRollOver)
{
    const DORSK_TEST_API *pApi = TestApi();
    std::wstring refPath = WorkPath(L"reference.txt");
    std::vector<std::string> perCall = LinesOfOneCall(TestExport(), refPath);
    ASSERT_FALSE(perCall.empty());
    std::string reference = MaskDate(ReportText(refPath));
    size_t cbPerCall = ReadBytes(LogPath()).size();

    // One roll-over: the old log just short of the limit, and the whole run's
    // lines well below the limit, so the new log never reaches it.
    DWORD dwOldLimit = *pApi->pdwMaxLogFileSize;
    size_t cbRun = cbPerCall * kThreads * kCallsPerThread;
    DWORD dwLimit = (DWORD)(cbRun + cbRun / 2);
    *pApi->pdwMaxLogFileSize = dwLimit;
    int cPrefill = 0;
    std::string prefill = Prefill(dwLimit - 20 * cbPerCall, &cPrefill);
    ResetLog();
    ASSERT_TRUE(WriteBytes(LogPath(), prefill));

    std::atomic<int> cFalse(0), cWrong(0);
    std::vector<std::string> firstWrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::wstring path = WorkPath(L"thread" + std::to_wstring(t) + L".txt");
            for (int i = 0; i < kCallsPerThread; i++) {
                Scan scan;
                SmallScan(scan);
                if (!scan.Write(path, 1, TestExport()))
                    cFalse++;
                std::string got = MaskDate(ReportText(path));
                if (got != reference && cWrong++ == 0)
                    firstWrong[t] = DiffLines(reference, got);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    *pApi->pdwMaxLogFileSize = dwOldLimit;

    EXPECT_EQ(cFalse.load(), 0) << "calls that returned FALSE";
    EXPECT_EQ(cWrong.load(), 0) << "reports that differ from the reference: " << Join(firstWrong, " ");

    std::string backup = ReadBytes(BackupPath()), log = ReadBytes(LogPath());
    ASSERT_GE(backup.size(), prefill.size()) << "no roll-over";
    EXPECT_EQ(backup.compare(0, prefill.size(), prefill), 0) << "the old log text was changed";
    EXPECT_LT(log.size(), dwLimit) << "a second roll-over would have replaced the backup";

    std::vector<LogLine> all = ParseLog(backup.substr(prefill.size()));
    std::vector<LogLine> fresh = ParseLog(log);
    all.insert(all.end(), fresh.begin(), fresh.end());
    std::map<std::string, std::vector<std::string>> byThread;
    int cTorn = 0;
    std::vector<std::string> torn;
    std::vector<std::string> order = ThreadsOf(all, &byThread, &cTorn, &torn);
    EXPECT_EQ(cTorn, 0) << "torn lines, for example: " << Join(torn, " / ");
    EXPECT_EQ(byThread.size(), (size_t)kThreads);
    size_t cLines = 0;
    for (const auto &kv : byThread) {
        cLines += kv.second.size();
        ASSERT_EQ(kv.second.size(), perCall.size() * kCallsPerThread) << "thread " << kv.first;
        for (size_t i = 0; i < kv.second.size(); i++)
            ASSERT_EQ(kv.second[i], perCall[i % perCall.size()]) << "thread " << kv.first << ", line " << i;
    }
    printf("[ figures  ] %d threads x %d calls: %zu lines logged, %d old lines kept in the backup, 1 roll-over\n",
           kThreads, kCallsPerThread, cLines, cPrefill);
}

// A child: its share of the calls through the shipped export.
TEST(ConcurrencyChild, DISABLED_Writer)
{
    std::wstring path = FromUtf8(ChildVar(L"DORSK_CHILD_REPORT"));
    HANDLE hGo = OpenEventW(SYNCHRONIZE, FALSE, L"Local\\dorsk.concurrency.go");
    if (hGo != NULL)
        WaitForSingleObject(hGo, 30000);
    int cFalse = 0;
    for (int i = 0; i < kCallsPerProcess; i++) {
        Scan scan;
        SmallScan(scan);
        if (!scan.Write(path, 1, ShippedExport()))
            cFalse++;
    }
    ExitProcess(cFalse == 0 ? 0 : 10);
}

TEST(Concurrency, FourProcessesShareTheLog)
{
    // The shipped limit: the four processes' lines stay far below it after
    // the one roll-over that the pre-filled log makes.
    std::wstring refPath = WorkPath(L"reference-p.txt");
    std::vector<std::string> perCall = LinesOfOneCall(ShippedExport(), refPath);
    std::string reference = MaskDate(ReportText(refPath));
    size_t cbPerCall = ReadBytes(LogPath()).size();
    const size_t cbLimit = 2560000;
    ASSERT_LT(cbPerCall * kProcesses * kCallsPerProcess, cbLimit - 40 * cbPerCall);
    int cPrefill = 0;
    std::string prefill = Prefill(cbLimit - 20 * cbPerCall, &cPrefill);
    ResetLog();
    ASSERT_TRUE(WriteBytes(LogPath(), prefill));

    HANDLE hGo = CreateEventW(NULL, TRUE, FALSE, L"Local\\dorsk.concurrency.go");
    ASSERT_NE(hGo, (HANDLE)NULL);
    std::vector<PROCESS_INFORMATION> children;
    std::wstring exe = ExeDir() + L"test_concurrency.exe";
    for (int p = 0; p < kProcesses; p++) {
        SetEnvironmentVariableW(L"DORSK_CHILD_REPORT", WorkPath(L"process" + std::to_wstring(p) + L".txt").c_str());
        std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=ConcurrencyChild.DISABLED_Writer --gtest_also_run_disabled_tests";
        std::vector<wchar_t> line(cmd.begin(), cmd.end());
        line.push_back(L'\0');
        STARTUPINFOW si;
        memset(&si, 0, sizeof(si));
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
        children.push_back(pi);
    }
    SetEnvironmentVariableW(L"DORSK_CHILD_REPORT", NULL);
    Sleep(300);   // all four waiting on the event
    SetEvent(hGo);
    for (auto &pi : children) {
        DWORD dwExit = 0;
        if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);   // our own child, by its handle
            ADD_FAILURE() << "a writer process hung";
        }
        GetExitCodeProcess(pi.hProcess, &dwExit);
        EXPECT_EQ(dwExit, 0u) << "a writer process had calls that returned FALSE, or died";
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(hGo);
    for (int p = 0; p < kProcesses; p++)
        EXPECT_EQ(DiffLines(reference, MaskDate(ReportText(WorkPath(L"process" + std::to_wstring(p) + L".txt")))), "")
            << "process " << p;

    std::string backup = ReadBytes(BackupPath()), log = ReadBytes(LogPath());
    ASSERT_GE(backup.size(), prefill.size()) << "no roll-over";
    EXPECT_EQ(backup.compare(0, prefill.size(), prefill), 0) << "the old log text was changed";
    EXPECT_LT(log.size(), cbLimit) << "a second roll-over would have replaced the backup";
    std::vector<LogLine> all = ParseLog(backup.substr(prefill.size()));
    std::vector<LogLine> fresh = ParseLog(log);
    all.insert(all.end(), fresh.begin(), fresh.end());
    std::map<std::string, std::vector<std::string>> byThread;
    int cTorn = 0;
    std::vector<std::string> torn;
    ThreadsOf(all, &byThread, &cTorn, &torn);
    EXPECT_EQ(cTorn, 0) << "torn lines, for example: " << Join(torn, " / ");
    EXPECT_EQ(byThread.size(), (size_t)kProcesses);
    size_t cLines = 0;
    for (const auto &kv : byThread) {
        cLines += kv.second.size();
        ASSERT_EQ(kv.second.size(), perCall.size() * kCallsPerProcess) << "thread " << kv.first;
        for (size_t i = 0; i < kv.second.size(); i++)
            ASSERT_EQ(kv.second[i], perCall[i % perCall.size()]) << "thread " << kv.first << ", line " << i;
    }
    printf("[ figures  ] %d processes x %d calls: %zu lines logged, %d old lines kept in the backup, 1 roll-over\n",
           kProcesses, kCallsPerProcess, cLines, cPrefill);
}
