// Real I/O faults: report paths that cannot be opened or are unusual, and a
// file held by another process. (The full disk: DiskFull in test_attacks.cpp.)
#include <gtest/gtest.h>

#include "harness.h"

using namespace dorsk_test;

namespace {

// "" when the report of OneOfEachListScan at path is whole (tests/expected/faults_io_full.txt).
std::string WholeReport(const std::wstring &path)
{
    return CheckExpected("faults_io_full.txt", MaskDate(ReportText(path)));
}

// The cut open-failure line: "Unable to open file: " and the first 1002 units.
std::string OpenFailure(const std::wstring &path)
{
    std::wstring line = L"Unable to open file: " + path;
    if (line.size() > 1023)
        line.resize(1023);
    return "CreateArReport " + ToUtf8(line);
}

} // namespace

TEST(ReportPaths, PathsThatCannotBeOpened)
{
    std::wstring dir = WorkDir();
    ASSERT_TRUE(CreateDirectoryW((dir + L"a-folder").c_str(), NULL));
    std::wstring longMissing = dir + L"missing\\" + std::wstring(1100 - dir.size() - 8, L'm');
    // the caller learns why from the last-error code: the system's, from the open
    struct Row { const char *pszName; std::wstring path; DWORD dwError; };
    const Row rows[] = {
        { "missing folder", dir + L"missing\\report.txt", ERROR_PATH_NOT_FOUND },
        { "a folder", dir + L"a-folder", ERROR_ACCESS_DENIED },
        { "1,100 units in a missing folder", longMissing, ERROR_PATH_NOT_FOUND },
    };
    for (const Row &r : rows) {
        ResetLog();
        Scan scan;
        OneOfEachListScan(scan);
        EXPECT_FALSE(scan.Write(r.path)) << r.pszName;
        EXPECT_EQ(GetLastError(), r.dwError) << r.pszName;
        std::vector<std::string> expected = { OpenFailure(r.path), "WriteArScanResult CreateArReport failed" };
        std::vector<std::string> tail = Tail(LogEntries(), 2);
        EXPECT_EQ(tail, expected) << r.pszName << "\n  expected [" << Join(expected, " | ").substr(0, 200)
                                  << "]\n  got      [" << Join(tail, " | ").substr(0, 200) << "]";
        if (r.path.size() > 1002 && !tail.empty()) {
            EXPECT_EQ(FromUtf8(tail[0]).size(), std::wstring(L"CreateArReport ").size() + 1023) << r.pszName;
        }
    }
    EXPECT_FALSE(FileExists(dir + L"missing"));
    DWORD dwAttr = GetFileAttributesW((dir + L"a-folder").c_str());
    EXPECT_TRUE(dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) << "the folder is gone";
}

TEST(ReportPaths, AReportPathOf1100Units)
{
    // Deep enough that each component stays within 255 units.
    std::wstring path = WorkDir();
    while (path.size() < 1100 - 250) {
        path += std::wstring(200, L'd') + L"\\";
        CreateDirectoryW(path.c_str(), NULL);
    }
    path += std::wstring(1100 - path.size() - 4, L'r') + L".txt";
    ASSERT_EQ(path.size(), 1100u);
    ResetLog();
    Scan scan;
    OneOfEachListScan(scan);
    BOOLEAN b = scan.Write(path);
    if (b) {
        // written whole, nothing cut
        EXPECT_EQ(WholeReport(path), "");
        RemoveFile(path);
    } else {
        std::vector<std::string> expected = { OpenFailure(path), "WriteArScanResult CreateArReport failed" };
        EXPECT_EQ(Tail(LogEntries(), 2), expected);
        EXPECT_FALSE(FileExists(path)) << "FALSE with a file left";
    }
    printf("[ figures  ] a report path of 1,100 units: %s\n", b ? "written whole" : "refused, its log line cut to 1,023");
}

TEST(ReportPaths, NonAsciiNames)
{
    std::wstring cyrillicDir = WorkPath(L"\u043e\u0442\u0447\u0451\u0442\u044b\\");   // отчёты
    ASSERT_TRUE(CreateDirectoryW(cyrillicDir.c_str(), NULL));
    struct Row { const char *pszName; std::wstring path; };
    const Row rows[] = {
        { "Cyrillic name", WorkPath(L"\u0441\u043a\u0430\u043d.txt") },                           // скан.txt
        { "Cyrillic folder", cyrillicDir + L"report.txt" },
        { "surrogate pair", WorkPath(L"report-\xD83D\xDE00.txt") },                                  // U+1F600
        { "surrogate pair and Cyrillic", cyrillicDir + L"\xD835\xDC9C-\u0444\u0430\u0439\u043b.txt" },  // U+1D49C
    };
    for (const Row &r : rows) {
        ResetLog();
        Scan scan;
        OneOfEachListScan(scan);
        EXPECT_TRUE(scan.Write(r.path)) << r.pszName << ": " << Join(Tail(LogEntries(), 3), " | ");
        // the file has exactly that name: a search finds it under it
        WIN32_FIND_DATAW fd;
        HANDLE hFind = FindFirstFileW(r.path.c_str(), &fd);
        ASSERT_NE(hFind, INVALID_HANDLE_VALUE) << r.pszName;
        FindClose(hFind);
        std::wstring name = r.path.substr(r.path.find_last_of(L'\\') + 1);
        EXPECT_EQ(ToUtf8(fd.cFileName), ToUtf8(name)) << r.pszName;
        EXPECT_EQ(WholeReport(r.path), "") << r.pszName;
        RemoveFile(r.path);
    }
}

// A child that holds a file open, sharing it for reading only, until told.
TEST(HoldChild, DISABLED_Hold)
{
    std::wstring path = Env(L"DORSK_HOLD_PATH");
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\dorsk.hold.ready");
    HANDLE hRelease = OpenEventW(SYNCHRONIZE, FALSE, L"Local\\dorsk.hold.release");
    if (hFile == INVALID_HANDLE_VALUE || hReady == NULL || hRelease == NULL)
        ExitProcess(2);
    SetEvent(hReady);
    WaitForSingleObject(hRelease, 30000);
    CloseHandle(hFile);
    ExitProcess(0);
}

TEST(ReportPaths, AFileHeldOpenByAnotherProcess)
{
    std::wstring path = WorkPath(L"held.txt");
    const std::string original = "held by another process";
    ASSERT_TRUE(WriteBytes(path, original));
    HANDLE hReady = CreateEventW(NULL, TRUE, FALSE, L"Local\\dorsk.hold.ready");
    HANDLE hRelease = CreateEventW(NULL, TRUE, FALSE, L"Local\\dorsk.hold.release");
    SetEnvironmentVariableW(L"DORSK_HOLD_PATH", path.c_str());
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(StartChildTest("HoldChild.DISABLED_Hold", &pi));
    ASSERT_EQ(WaitForSingleObject(hReady, 20000), WAIT_OBJECT_0) << "the holder did not open the file";

    ResetLog();
    Scan scan;
    OneOfEachListScan(scan);
    EXPECT_FALSE(scan.Write(path));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    std::vector<std::string> expected = { OpenFailure(path), "WriteArScanResult CreateArReport failed" };
    EXPECT_EQ(Tail(LogEntries(), 2), expected);

    SetEvent(hRelease);
    DWORD dwExit = 1;
    EXPECT_TRUE(WaitForChild(&pi, 20000, 1, &dwExit)) << "the holder did not end";
    EXPECT_EQ(dwExit, 0u);
    CloseHandle(hReady);
    CloseHandle(hRelease);
    EXPECT_EQ(ReadBytes(path), original) << "the held file was changed";
}
