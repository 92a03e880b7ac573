// Real I/O faults: report paths that cannot be opened or are unusual, and a
// file held by another process. (The full disk: DiskFull in test_attacks.cpp.)
#include <gtest/gtest.h>

#include "harness.h"
#include "seam_hooks.h"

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

// Report paths that cannot be opened, through the test build and the shipped
// DLL, with the log on and off: FALSE with the system's code from the open,
// no file (a folder at the path stays a folder), the path logged in a line
// cut to 1,023 units, and a library loaded for the texts unloaded again. A
// path of 1,100 units through existing folders is written whole or refused
// the same way, as the system allows.
TEST(ReportPaths, PathsThatCannotBeOpened)
{
    std::wstring dir = WorkDir();
    ASSERT_TRUE(CreateDirectoryW((dir + L"a-folder").c_str(), NULL));
    const std::wstring missing = dir + L"missing\\";
    std::wstring deep = dir;   // each component within 255 units
    while (deep.size() < 1100 - 250) {
        deep += std::wstring(200, L'd') + L"\\";
        CreateDirectoryW(deep.c_str(), NULL);
    }
    deep += std::wstring(1100 - deep.size() - 4, L'r') + L".txt";
    ASSERT_EQ(deep.size(), 1100u);
    const DWORD dwWrittenOrRefused = 0;   // the deep path: either, as the system allows
    struct Row {
        const char *pszName;
        std::wstring path;
        DWORD dwError;
        bool bLibrary;
    };
    const Row rows[] = {
        { "a missing folder", missing + L"report.txt", ERROR_PATH_NOT_FOUND, false },
        { "a missing folder, the library loaded", missing + L"report.txt", ERROR_PATH_NOT_FOUND, true },
        { "1,100 units in a missing folder", missing + std::wstring(1100 - missing.size() - 4, L'm') + L".txt",
          ERROR_PATH_NOT_FOUND, true },
        { "a folder", dir + L"a-folder", ERROR_ACCESS_DENIED, false },
        { "a name the system refuses", dir + L"a<b>.txt", ERROR_INVALID_NAME, false },
        { "1,100 units through existing folders", deep, dwWrittenOrRefused, false },
    };
    SeamCounter counter;
    for (const Row &r : rows) {
        for (PFN_WRITE_RAW pfn : { TestExport(), ShippedExport() }) {
            for (DWORD dwLog : { 1u, 0u }) {
                SCOPED_TRACE(std::string(r.pszName) + (pfn == TestExport() ? ", test build" : ", shipped DLL") +
                             (dwLog ? ", log on" : ", log off"));
                Scan scan;
                OneOfEachListScan(scan);
                if (r.bLibrary)
                    UseLibrary(scan, L"res_ids.dll", L"op3n.dll");
                counter.Reset();
                ResetLog();
                SetLastError(0x1234ABCD);
                BOOLEAN b = scan.Write(r.path, dwLog, pfn);
                DWORD dwError = GetLastError();
                if (r.dwError == dwWrittenOrRefused && b) {
                    EXPECT_EQ(WholeReport(r.path), "") << "written, but not whole";
                    RemoveFile(r.path);
                    printf("[ figures  ] %s: written whole\n", r.pszName);
                    continue;
                }
                EXPECT_FALSE(b);
                if (r.dwError != dwWrittenOrRefused) {
                    EXPECT_EQ(ErrorName(dwError), ErrorName(r.dwError));
                }
                EXPECT_FALSE(FileExists(missing));
                if (r.path != dir + L"a-folder") {
                    EXPECT_FALSE(FileExists(r.path)) << "FALSE with a file left";
                }
                if (pfn == TestExport()) {
                    long cLoads = counter.Successes(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW);
                    EXPECT_EQ(cLoads, r.bLibrary ? 1 : 0);
                    EXPECT_EQ(counter.Calls(SEAM_REPORT, REPORT_SLOT_FreeLibrary), cLoads);
                }
                if (!dwLog)
                    continue;
                std::vector<std::string> expected = { OpenFailure(r.path), "WriteArScanResult CreateArReport failed" };
                std::vector<std::string> tail = Tail(LogEntries(), 2);
                EXPECT_EQ(tail, expected) << "\n  expected [" << Join(expected, " | ").substr(0, 200)
                                          << "]\n  got      [" << Join(tail, " | ").substr(0, 200) << "]";
                if (r.path.size() > 1002 && !tail.empty()) {
                    EXPECT_EQ(FromUtf8(tail[0]).size(), std::wstring(L"CreateArReport ").size() + 1023);
                }
            }
        }
    }
    DWORD dwAttr = GetFileAttributesW((dir + L"a-folder").c_str());
    EXPECT_TRUE(dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) << "the folder is gone";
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

// A child (a ChildPart) that holds a file open, sharing it for reading only, until its go.
TEST(HoldChild, DISABLED_Hold)
{
    std::wstring path = Env(L"DORSK_HOLD_PATH");
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (hFile == INVALID_HANDLE_VALUE || !TellParentReady())
        ExitProcess(2);
    WaitForParentGo(30000);
    CloseHandle(hFile);
    ExitProcess(0);
}

TEST(ReportPaths, AFileHeldOpenByAnotherProcess)
{
    std::wstring path = WorkPath(L"held.txt");
    const std::string original = "held by another process";
    ASSERT_TRUE(WriteBytes(path, original));
    ChildPart holder("HoldChild.DISABLED_Hold", { { L"DORSK_HOLD_PATH", path } });
    ASSERT_TRUE(holder.WaitReady()) << "the holder did not open the file";

    ResetLog();
    Scan scan;
    OneOfEachListScan(scan);
    EXPECT_FALSE(scan.Write(path));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    std::vector<std::string> expected = { OpenFailure(path), "WriteArScanResult CreateArReport failed" };
    EXPECT_EQ(Tail(LogEntries(), 2), expected);

    EXPECT_EQ(holder.Finish(), 0u) << "the holder did not end (STILL_ACTIVE), or failed";
    EXPECT_EQ(ReadBytes(path), original) << "the held file was changed";
}
