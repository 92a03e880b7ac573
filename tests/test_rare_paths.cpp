// The paths that only a rare machine, a rare library or a failed system call
// takes, through the test build's seam: a Windows folder that is no drive
// path, a roll-over whose move or truncation fails, a log without a size
// limit, a module folder that is no drive folder, "%%" in the formats of the
// lines that shorten values, a format refused whose built-in copy fails, a
// disk that fills up without a reason, and the section writers' own checks.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <strsafe.h>
#include <sys/stat.h>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

const DWORD kRollOverSize = 2560000;

// A log of exactly cb bytes of whole, well-formed lines (cb a multiple of 100).
void MakeLog(DWORD cb)
{
    std::wstring line = L"00:00:00:00000000    dorsk.dll Filler ";
    while (line.size() < 48)
        line += L'x';
    line += L"\r\n";
    std::string bytes((const char *)line.data(), line.size() * 2), log;
    log.reserve(cb);
    while (log.size() < cb)
        log += bytes;
    ResetLog();
    ASSERT_TRUE(WriteLogBytes(LogPath(), log.substr(0, cb)));
}

BOOLEAN LogOneLine()
{
    TestApi()->pfnInitDebugLog(1);
    return TestApi()->pfnWriteDebugLog(NULL, LEVEL_ERROR, L"dorsk.dll", L"RarePaths", L"the line");
}

ULONGLONG FileSize(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return (ULONGLONG)-1;
    return ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// ---- the log's drive ---------------------------------------------------------

TEST(RarePaths, TheLogIsOnlyOnTheDriveOfAWindowsFolderThatIsADrivePath)
{
    struct Row {
        const wchar_t *pwszWindows;
        bool bLogged;
    };
    const Row rows[] = {
        { L"C:\\windows", true },
        { L"c:\\windows", true },
        { L"~:\\windows", false },      // no letter: above z
        { L"1:\\windows", false },      // no letter: below A
        { L"C;\\windows", false },      // no colon
        { L"C:/windows", false },       // no backslash
        { L"\\\\srv\\share\\windows", false },
        { L"C:", false },               // too short
    };
    for (const Row &r : rows) {
        SeamCounter counter;
        const wchar_t *pwszWindows = r.pwszWindows;
        counter.Log().GetSystemWindowsDirectoryW = [pwszWindows](LPWSTR pwszBuffer, UINT cchBuffer) {
            size_t cch = wcslen(pwszWindows);
            if (cch + 1 > cchBuffer)
                return (UINT)(cch + 1);
            wcscpy(pwszBuffer, pwszWindows);
            return (UINT)cch;
        };
        ResetLog();
        BOOLEAN bResult = LogOneLine();
        EXPECT_EQ(bResult, r.bLogged ? TRUE : FALSE) << ToUtf8(r.pwszWindows);
        EXPECT_EQ(FileExists(LogPath()), r.bLogged) << ToUtf8(r.pwszWindows);
    }
    ResetLog();
}

// ---- the roll-over -------------------------------------------------------------

TEST(RarePaths, ARollOverThatCannotMoveTheLogBeginsItAgain)
{
    MakeLog(kRollOverSize);
    SeamCounter counter;
    // The roll-over's second handle to the log, for the move (DELETE access), fails.
    counter.Log().ReOpenFile = [](HANDLE, DWORD, DWORD, DWORD) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    };
    EXPECT_TRUE(LogOneLine());
    EXPECT_EQ(counter.Calls(SEAM_LOG, LOG_SLOT_ReOpenFile), 1);
    // the size limit holds: the log is the one line, nothing moved anywhere
    std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(Join(entries, " | "), "RarePaths the line");
    EXPECT_FALSE(FileExists(BackupPath()));
    ResetLog();
}

TEST(RarePaths, ARollOverThatCanNeitherMoveNorTruncateTheLogSkipsTheLine)
{
    // The backup's name is a folder, so the move fails and the log is to be
    // truncated; when that fails too, the line is skipped and the full log stays.
    MakeLog(kRollOverSize);
    ASSERT_TRUE(CreateDirectoryW(BackupPath().c_str(), NULL));
    SeamCounter counter;
    counter.Log().SetFileInformationByHandle = [](HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                  DWORD cbInfo) {
        if (eClass == FileEndOfFileInfo) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return SeamCounter::NextLog().pfnSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
    };
    EXPECT_FALSE(LogOneLine());
    EXPECT_EQ(FileSize(LogPath()), (ULONGLONG)kRollOverSize);
    RemoveDirectoryW(BackupPath().c_str());
    ResetLog();
}

TEST(RarePaths, ALogWithoutASizeLimitIsNeverRolledOver)
{
    MakeLog(kRollOverSize);
    TestApi()->pLogState->dwMaxLogFileSize = 0;   // put back after the test
    EXPECT_TRUE(LogOneLine());
    EXPECT_GT(FileSize(LogPath()), (ULONGLONG)kRollOverSize);
    EXPECT_FALSE(FileExists(BackupPath()));
    std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(entries.empty() ? "" : entries.back(), "RarePaths the line");
    ResetLog();
}

// ---- the report ----------------------------------------------------------------

// Module folders that are no drive folder: no load is attempted, every text is built in.
TEST(RarePaths, ALibraryIsLoadedOnlyFromADriveFolder)
{
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), L"res_ids.dll"));
    std::wstring work = WorkDir();
    std::wstring lower = work;
    lower[0] = (wchar_t)towlower(lower[0]);
    struct Row {
        std::wstring folder;
        bool bLoaded;
    };
    const Row rows[] = {
        { work, true }, { lower, true },
        { L"1:" + work.substr(2), false },           // below A
        { L"~:" + work.substr(2), false },           // above z
        { L"\u00c4:" + work.substr(2), false },      // a letter, but not an ASCII one
        { L"C" + work.substr(2), false },            // no colon: relative
        { work.substr(2), false },                   // rooted, no drive
    };
    std::wstring path = WorkPath(L"rare.txt");
    for (const Row &r : rows) {
        Scan scan;
        ExampleScan(scan);
        scan.Library(r.folder, L"res_ids.dll");
        SeamCounter counter;
        Outcome out = WriteReport(scan, path, TestExport());
        EXPECT_TRUE(out.bResult) << ToUtf8(r.folder);
        EXPECT_EQ(counter.Calls(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW), r.bLoaded ? 1 : 0) << ToUtf8(r.folder);
        std::vector<std::string> lines = SplitLines(out.text);
        std::string title = lines.empty() ? "" : lines[0];
        // the title: the library's, or the built-in one
        EXPECT_EQ(title, SplitLines(ExpectedReport(r.bLoaded ? "example_res_ids.txt" : "example.txt"))[0])
            << ToUtf8(r.folder);
        RemoveFile(path);
    }
}

// "%%" is one unit of a shortened line: with "Name%%: %s" a 1,020-unit name
// fills the line's 1,023 units exactly, "..." included.
TEST(RarePaths, APercentSignInAFormatIsOneUnitOfAShortenedLine)
{
    Scan scan;
    UseLibrary(scan, L"report_percent.dll", L"rpct.dll");
    std::wstring name(1020, L'n');
    scan.AddFile(L"C:\\" + name, AR_OBJECT_FILE);
    // a lone high surrogate before U+E000 is no pair: it is escaped, U+E000 is not
    scan.AddProcess(7, L"a\xD800\xE000z", L"C:\\p.exe");
    Outcome out = WriteReport(scan, WorkPath(L"percent.txt"), TestExport());
    ASSERT_TRUE(out.bResult) << Join(out.log);
    std::wstring report((const wchar_t *)out.bytes.data(), out.bytes.size() / 2);
    // 1,016 units for the value: 506 of the start's, "...", 507 of the end's
    std::wstring nameLine = L"Name%: " + std::wstring(506, L'n') + L"..." + std::wstring(507, L'n');
    std::wstring pathLine = L"Path%: C:\\" + std::wstring(503, L'n') + L"..." + std::wstring(507, L'n');
    EXPECT_EQ(nameLine.size(), 1023u);
    EXPECT_NE(report.find(L"\r\n" + nameLine + L"\r\n"), std::wstring::npos) << "the name line of 1,023 units";
    EXPECT_NE(report.find(L"\r\n" + pathLine + L"\r\n"), std::wstring::npos) << "the path line of 1,023 units";
    EXPECT_NE(report.find(L"\r\nName%: a<U+D800>\xE000z\r\n"), std::wstring::npos) << "the process name";
    EXPECT_NE(Join(out.log).find("WriteArObjects Value shortened in file name"), std::string::npos);
    EXPECT_NE(Join(out.log).find("WriteArObjects Value shortened in file path"), std::string::npos);
    RemoveFile(WorkPath(L"percent.txt"));
}

// A library format refused by the check is replaced by its built-in text;
// when even that copy fails, the report fails with the lookup's own message.
TEST(RarePaths, ARefusedFormatWhoseBuiltInCopyFailsFailsTheReport)
{
    Scan scan;
    ExampleScan(scan);
    UseLibrary(scan, L"hostile_fmt_x.dll", L"h_x.dll");
    SeamCounter counter;
    counter.Report().StringCchCopyW = [](LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc) {
        if (wcscmp(pwszSrc, L"%s Anti-Rootkit") == 0)
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        return SeamCounter::NextReport().pfnStringCchCopyW(pwszDest, cchDest, pwszSrc);
    };
    Outcome out = WriteReport(scan, WorkPath(L"refused.txt"), TestExport());
    EXPECT_FALSE(out.bResult);
    EXPECT_FALSE(out.bExists);
    std::vector<std::string> tail = LogFrom(out.log, "CreateArReport Format check failed for text 102");
    std::vector<std::string> expected = { "CreateArReport Format check failed for text 102",
                                          "CreateArReport StringCchCopyW failed in report for",
                                          "WriteArScanResult CreateArReport failed" };
    EXPECT_EQ(tail, expected) << Join(out.log, " | ");
}

// The disk fills up part-way through the first write: half of it is written,
// no reason is given, and the runtime's errno says ENOSPC.
TEST(RarePaths, AWriteCutShortByAFullDiskFailsTheReportWithDiskFull)
{
    Scan scan;
    ExampleScan(scan);
    SeamCounter counter;
    bool bShort = false;
    counter.Report().Write = [&bShort](int fd, const void *pv, unsigned cb) {
        if (!bShort && cb >= 4) {
            bShort = true;
            return SeamCounter::NextReport().pfnWrite(fd, pv, cb / 2);
        }
        return SeamCounter::NextReport().pfnWrite(fd, pv, cb);
    };
    counter.Report().TakeErrno = [&bShort] { return bShort ? ENOSPC : 0; };
    std::wstring path = WorkPath(L"full.txt");
    BOOLEAN bResult = scan.Write(path, 0, TestExport());
    DWORD dwError = GetLastError();
    EXPECT_FALSE(bResult);
    EXPECT_EQ(dwError, (DWORD)ERROR_DISK_FULL);
    EXPECT_FALSE(FileExists(path));
}

// The statistics writer checks every record it is handed, whatever its caller.
TEST(RarePaths, TheStatisticsWriterRefusesEveryMissingRecord)
{
    Scan scan;
    std::wstring path = WorkPath(L"records.txt");
    int fd = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_NE(fd, -1);
    struct Row {
        const char *pszMissing;
        const SYSTEMTIME *pStart, *pFinish;
        const AR_SCAN_STATUS *pStatus;
    };
    const Row rows[] = {
        { "start time", nullptr, &scan.FinishTime, &scan.bStatus },
        { "finish time", &scan.StartTime, nullptr, &scan.bStatus },
        { "status", &scan.StartTime, &scan.FinishTime, nullptr },
    };
    for (const Row &r : rows) {
        ResetLog();
        TestApi()->pfnInitDebugLog(1);
        EXPECT_FALSE(TestApi()->pfnWriteArStatistics(&scan.Result, r.pStart, r.pFinish, r.pStatus, fd, NULL))
            << r.pszMissing;
        EXPECT_EQ(Join(LogEntries(), " | "), "WriteArStatistics Called | WriteArStatistics Invalid parameters")
            << r.pszMissing;
    }
    EXPECT_EQ(_lseek(fd, 0, SEEK_END), 0) << "nothing written";
    _close(fd);
    RemoveFile(path);
    ResetLog();
}

} // namespace
