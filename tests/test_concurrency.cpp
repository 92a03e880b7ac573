// Many reports at once with the log on: 16 threads of one process, then 4
// processes sharing the log. Every report must be right, and the log and its
// backup together must hold every line exactly once, whole, with the old text
// before the one roll-over untouched and no line added to the backup after it.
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

// Sorts whole lines by their thread; counts the torn ones.
void ThreadsOf(const std::vector<LogLine> &lines, std::map<std::string, std::vector<std::string>> *pBy, int *pcTorn,
               std::vector<std::string> *pTorn)
{
    for (const auto &l : lines) {
        if (!l.wellFormed) {
            (*pcTorn)++;
            if (pTorn->size() < 5)
                pTorn->push_back(l.raw.substr(0, 120));
            continue;
        }
        (*pBy)[l.thread].push_back(l.function + " " + l.message);
    }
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

// After a load with one roll-over: the old log whole at the head of the
// backup, no second roll-over, no torn line, and each writer's lines exactly
// its calls' lines in order. Returns the number of lines the load logged.
size_t CheckLinesAfterOneRollOver(const std::string &prefill, size_t cbLimit, const std::vector<std::string> &perCall,
                                  size_t cWriters, size_t cCallsPerWriter)
{
    std::string backup = ReadBytes(BackupPath()), log = ReadBytes(LogPath());
    if (backup.size() < prefill.size()) {
        ADD_FAILURE() << "no roll-over";
        return 0;
    }
    EXPECT_EQ(backup.compare(0, prefill.size(), prefill), 0) << "the old log text was changed";
    EXPECT_LT(log.size(), cbLimit) << "a second roll-over would have replaced the backup";

    std::vector<LogLine> all = ParseLog(backup.substr(prefill.size()));
    // The roll-over came at the first line that found the log full: a line
    // that begins past the limit went into the backup after it.
    size_t offset = prefill.size();
    int cPastTheLimit = 0;
    for (const auto &l : all) {
        if (offset >= cbLimit)
            cPastTheLimit++;
        offset += Utf8ToUtf16le(l.raw).size() + 4;
    }
    EXPECT_EQ(cPastTheLimit, 0) << "lines written into the backup after the roll-over";
    std::vector<LogLine> fresh = ParseLog(log);
    all.insert(all.end(), fresh.begin(), fresh.end());
    std::map<std::string, std::vector<std::string>> byThread;
    int cTorn = 0;
    std::vector<std::string> torn;
    ThreadsOf(all, &byThread, &cTorn, &torn);
    EXPECT_EQ(cTorn, 0) << "torn lines, for example: " << Join(torn, " / ");
    EXPECT_EQ(byThread.size(), cWriters);
    size_t cLines = 0;
    for (const auto &kv : byThread) {
        cLines += kv.second.size();
        EXPECT_EQ(kv.second.size(), perCall.size() * cCallsPerWriter) << "writer " << kv.first;
        for (size_t i = 0; i < kv.second.size(); i++) {
            if (kv.second[i] != perCall[i % perCall.size()]) {
                ADD_FAILURE() << "writer " << kv.first << ", line " << i << ": expected \"" << perCall[i % perCall.size()]
                              << "\", got \"" << kv.second[i] << "\"";
                break;
            }
        }
    }
    return cLines;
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
    size_t cbRun = cbPerCall * kThreads * kCallsPerThread;
    DWORD dwLimit = (DWORD)(cbRun + cbRun / 2);
    pApi->pLogState->dwMaxLogFileSize = dwLimit;
    int cPrefill = 0;
    std::string prefill = Prefill(dwLimit - 20 * cbPerCall, &cPrefill);
    ResetLog();
    ASSERT_TRUE(WriteLogBytes(LogPath(), prefill));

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

    EXPECT_EQ(cFalse.load(), 0) << "calls that returned FALSE";
    EXPECT_EQ(cWrong.load(), 0) << "reports that differ from the reference: " << Join(firstWrong, " ");

    size_t cLines = CheckLinesAfterOneRollOver(prefill, dwLimit, perCall, kThreads, kCallsPerThread);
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
    ASSERT_TRUE(WriteLogBytes(LogPath(), prefill));

    HANDLE hGo = CreateEventW(NULL, TRUE, FALSE, L"Local\\dorsk.concurrency.go");
    ASSERT_NE(hGo, (HANDLE)NULL);
    std::vector<PROCESS_INFORMATION> children;
    for (int p = 0; p < kProcesses; p++) {
        SetEnvironmentVariableW(L"DORSK_CHILD_REPORT", WorkPath(L"process" + std::to_wstring(p) + L".txt").c_str());
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(StartChildTest("ConcurrencyChild.DISABLED_Writer", &pi));
        children.push_back(pi);
    }
    SetEnvironmentVariableW(L"DORSK_CHILD_REPORT", NULL);
    Sleep(300);   // all four waiting on the event
    SetEvent(hGo);
    for (auto &pi : children) {
        DWORD dwExit = 0;
        if (!WaitForChild(&pi, 120000, 99, &dwExit))
            ADD_FAILURE() << "a writer process hung";
        EXPECT_EQ(dwExit, 0u) << "a writer process had calls that returned FALSE, or died";
    }
    CloseHandle(hGo);
    for (int p = 0; p < kProcesses; p++)
        EXPECT_EQ(DiffLines(reference, MaskDate(ReportText(WorkPath(L"process" + std::to_wstring(p) + L".txt")))), "")
            << "process " << p;

    size_t cLines = CheckLinesAfterOneRollOver(prefill, cbLimit, perCall, kProcesses, kCallsPerProcess);
    printf("[ figures  ] %d processes x %d calls: %zu lines logged, %d old lines kept in the backup, 1 roll-over\n",
           kProcesses, kCallsPerProcess, cLines, cPrefill);
}
