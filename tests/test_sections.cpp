// test_sections.cpp - the detected objects and the statistics: golden
// reports, names and paths of the objects, the limits of a line, the
// status, times and counters, and the log lines each section writes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

const std::string kRule68(68, '-');

// One call into a report of the work folder, removed afterwards.
Outcome WriteNamed(Scan &scan, const std::wstring &name, PFN_WRITE_RAW pfn = nullptr)
{
    Outcome out = WriteReport(scan, WorkPath(name), pfn);
    RemoveFile(WorkPath(name));
    return out;
}

// The lines the two section writers logged, in order.
std::vector<std::string> SectionLog(const std::vector<std::string> &log)
{
    std::vector<std::string> lines;
    for (const auto &entry : log)
        if (entry.rfind("WriteArObjects ", 0) == 0 || entry.rfind("WriteArStatistics ", 0) == 0)
            lines.push_back(entry);
    return lines;
}

// The report with the built-in texts: the header from the scan's settings,
// the section lines given, the statistics from the scan. Line 2 is "<DATE>".
std::string Clock(const SYSTEMTIME &st)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond);
    return sz;
}

std::string BuiltInReport(const Scan &scan, const std::vector<std::string> &objects)
{
    DWORD dwFlags = scan.Settings.dwScanFlags;
    auto yesNo = [dwFlags](DWORD dwBit) { return std::string((dwFlags & dwBit) ? "Yes." : "No."); };
    static const char *const apszStatus[] = { "", "Scan complete.", "Scanning incomplete.",
                                              "Scanning interrupted by user." };
    std::vector<std::string> lines = {
        "Report For - Torvane Anti-Rootkit", "<DATE>", "Torvane Anti-Rootkit Version - 1.0", "Torvane Corporation", "",
        "Scan Settings", std::string(20, '-'),
        std::string("Scan Type: ") + (scan.Settings.bScanType == AR_SCAN_TYPE_AUTO ? "Auto." : "Custom."),
        "Scan Registry: " + yesNo(AR_SCAN_REGISTRY), "Scan Files: " + yesNo(AR_SCAN_FILES),
        "Scan Processes: " + yesNo(AR_SCAN_PROCESSES), "Scan ADS: " + yesNo(AR_SCAN_ADS), kRule68 };
    lines.insert(lines.end(), objects.begin(), objects.end());
    lines.insert(lines.end(), {
        "", kRule68, "",
        "Scan started at: " + Clock(scan.StartTime),
        "Scan finished at: " + Clock(scan.FinishTime),
        std::string("Scan Status: ") + apszStatus[scan.bStatus <= 3 ? scan.bStatus : 0],
        "Total Files Scanned: " + std::to_string(scan.Result.dwTotalFilesScanned),
        "Found hidden files: " + std::to_string(scan.Result.dwHiddenFiles),
        "Found hidden processes: " + std::to_string(scan.Result.dwHiddenProcesses) + ".",
        "Found hidden registry items: " + std::to_string(scan.Result.dwHiddenRegistryItems) });
    return Join(lines, "\r\n");
}

void RegistryBlock(std::vector<std::string> &lines, const std::string &path)
{
    lines.insert(lines.end(), { "", "Object-Type:Registry", "Object-Name: N/A", "Object-Path: " + path,
                                "Status: Hidden" });
}

void FileBlock(std::vector<std::string> &lines, bool bAds, const std::string &name, const std::string &path)
{
    lines.insert(lines.end(), { "", bAds ? "Object-Type:ADS" : "Object-Type:File/Folder", "Object-Name: " + name,
                                "Object-Path: " + path, "Status: Hidden" });
}

void ProcessBlock(std::vector<std::string> &lines, DWORD dwPid, const std::string &name, const std::string &path)
{
    lines.insert(lines.end(), { "", "Object-Type:Process", "Object-Name: " + name, "Object-Path: " + path,
                                "Pid:" + std::to_string(dwPid), "Status: Hidden" });
}

// The scans of the golden reports.
void NothingFoundScan(Scan &scan)
{
    scan.Type(AR_SCAN_TYPE_CUSTOM).Flags(AR_SCAN_REGISTRY | AR_SCAN_PROCESSES | AR_SCAN_ADS)
        .Status(AR_STATUS_INTERRUPTED).Times(23, 58, 7, 0, 2, 11).Counters(120034, 3, 2, 7);
}

} // namespace

// Whole reports, byte for byte, against tests/expected (line 2 masked, its
// shape checked).
TEST(Sections, GoldenReports)
{
    struct Row {
        const char *pszExpected;
        void (*pfnSetup)(Scan &);
        const wchar_t *pwszDll;
    };
    const Row rows[] = {
        { "example.txt", ExampleScan, nullptr },
        { "nothing_found.txt", NothingFoundScan, nullptr },
        { "all_kinds.txt", EveryKindScan, nullptr },
        { "example_res_ids.txt", ExampleScan, L"res_ids.dll" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszExpected);
        Scan scan;
        row.pfnSetup(scan);
        if (row.pwszDll)
            UseLibrary(scan, row.pwszDll, L"k9w2z.dll");
        Outcome out = WriteNamed(scan, L"golden.txt");
        ASSERT_TRUE(out.bResult) << Join(out.log);
        std::vector<std::string> lines = SplitLines(out.text);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(IsDateLine(lines[1])) << lines[1];
        std::string expected = ExpectedReport(row.pszExpected);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(DiffLines(expected, MaskDate(out.text)), "");
        // the bytes: UTF-16LE, no byte-order mark, no final line break
        std::string withDate = expected;
        withDate.replace(withDate.find("<DATE>"), 6, lines[1]);
        EXPECT_TRUE(out.bytes == Utf8ToUtf16le(withDate));
    }
}

// The name and path of a file object of kind 1 and of a process: one
// trailing backslash is dropped, in the caller's node too, even when the call
// fails later on; a registry path is written and kept as it is.
TEST(Sections, NamesAndTrailingBackslashes)
{
    struct Row {
        const wchar_t *pwszPath;
        const wchar_t *pwszName;    // the kind-1 file's name value
        const wchar_t *pwszShown;   // the path lines and the nodes afterwards
    };
    const Row rows[] = {
        { L"C:\\dir\\app.exe", L"app.exe", L"C:\\dir\\app.exe" },
        { L"C:\\dir\\sub\\", L"sub", L"C:\\dir\\sub" },
        { L"C:\\dir\\sub\\\\", L"", L"C:\\dir\\sub\\" },
        { L"\\", L"", L"" },
        { L"app.exe", L"app.exe", L"app.exe" },
        { L"C:\\", L"C:", L"C:" },
        { L"", L"", L"" },
    };
    for (const Row &row : rows) {
        for (bool bFailLater : { false, true }) {
            SCOPED_TRACE(ToUtf8(row.pwszPath) + (bFailLater ? ", status 0" : ""));
            Scan scan;
            scan.AddRegistry(row.pwszPath);
            scan.AddFile(row.pwszPath, AR_OBJECT_FILE);
            scan.AddFile(row.pwszPath, 0);
            scan.AddProcess(4, L"hx.exe", row.pwszPath);
            scan.Times(1, 2, 3, 4, 5, 6).Counters(10, 2, 1, 1).Status(bFailLater ? 0 : AR_STATUS_COMPLETE);
            Outcome out = WriteNamed(scan, L"names.txt");

            EXPECT_EQ(out.bResult, !bFailLater);
            EXPECT_EQ(out.bExists, !bFailLater);
            if (!bFailLater) {
                std::vector<std::string> objects;
                RegistryBlock(objects, ToUtf8(row.pwszPath));
                FileBlock(objects, false, ToUtf8(row.pwszName), ToUtf8(row.pwszShown));
                FileBlock(objects, false, "N/A", ToUtf8(row.pwszShown));
                ProcessBlock(objects, 4, "hx.exe", ToUtf8(row.pwszShown));
                EXPECT_EQ(DiffLines(BuiltInReport(scan, objects), MaskDate(out.text)), "");
            }
            EXPECT_STREQ(scan.Registry[0].wszPath, row.pwszPath);
            EXPECT_STREQ(scan.Files[0].wszPath, row.pwszShown);
            EXPECT_STREQ(scan.Files[1].wszPath, row.pwszShown);
            EXPECT_STREQ(scan.Processes[0].wszPath, row.pwszShown);
        }
    }
}

// A value of 1010 units fills a line of 1024 after its 13-unit label; a
// longer one is shown shortened to 1007 units and "...", the report stays
// whole and the shortening is logged. A field without a 0 in its 1024 units
// is never printed.
TEST(Sections, LongestValues)
{
    enum Field { REGISTRY_PATH, FILE_PATH, FILE_NAME, PROCESS_NAME, PROCESS_PATH };
    static const char *const apszFields[] = { "registry path", "file path", "kind-1 name", "process name",
                                              "process path" };
    struct Row {
        Field field;
        size_t cch;            // the value's length as stored
        bool bBackslash;       // its last unit is a trailing backslash
        const char *pszFailed; // nullptr: written
        std::vector<std::string> shortened;   // the fields logged as shortened, in order
    };
    const Row rows[] = {
        { REGISTRY_PATH, 1010, false, nullptr, {} },
        { REGISTRY_PATH, 1011, false, nullptr, { "registry path" } },
        { REGISTRY_PATH, 1023, false, nullptr, { "registry path" } },
        { REGISTRY_PATH, 1024, false, "StringCchLengthW failed in registry path length", {} },
        { FILE_PATH, 1010, false, nullptr, {} },
        { FILE_PATH, 1011, true, nullptr, {} },
        { FILE_PATH, 1011, false, nullptr, { "file path" } },
        { FILE_PATH, 1024, false, "StringCchLengthW failed in filename length", {} },
        { FILE_NAME, 1010, false, nullptr, {} },
        { FILE_NAME, 1011, false, nullptr, { "file name", "file path" } },
        { PROCESS_NAME, 1010, false, nullptr, {} },
        { PROCESS_NAME, 1023, false, nullptr, { "process name" } },
        { PROCESS_NAME, 1024, false, "StringCchLengthW failed in process name length", {} },
        { PROCESS_PATH, 1010, false, nullptr, {} },
        { PROCESS_PATH, 1011, true, nullptr, {} },
        { PROCESS_PATH, 1011, false, nullptr, { "process path" } },
        { PROCESS_PATH, 1024, true, "StringCchLengthW failed in filename length", {} },
    };
    // What a line of the built-in texts shows of a value.
    auto Shown = [](const std::wstring &value) {
        return ToUtf8(value.size() <= 1010 ? value : value.substr(0, 1007) + L"...");
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(apszFields[row.field]) + " of " + std::to_string(row.cch) +
                     (row.bBackslash ? " with a trailing backslash" : ""));
        // paths hold backslashes, names none; a kind-1 name is its whole path
        std::wstring value = row.field == FILE_PATH || row.field == PROCESS_PATH || row.field == REGISTRY_PATH
                                 ? L"C:\\" + std::wstring(row.cch - 3, L'p')
                                 : std::wstring(row.cch, L'n');
        if (row.bBackslash)
            value.back() = L'\\';
        std::wstring shown = row.bBackslash ? value.substr(0, value.size() - 1) : value;

        Scan scan;
        std::vector<std::string> objects;
        switch (row.field) {
        case REGISTRY_PATH:
            scan.AddRegistry(value);
            RegistryBlock(objects, Shown(value));
            break;
        case FILE_PATH:
            scan.AddFile(value, 0);
            FileBlock(objects, false, "N/A", Shown(shown));
            break;
        case FILE_NAME:
            scan.AddFile(value, AR_OBJECT_FILE);
            FileBlock(objects, false, Shown(shown), Shown(shown));
            break;
        case PROCESS_NAME:
            scan.AddProcess(77, value, L"C:\\hx.exe");
            ProcessBlock(objects, 77, Shown(value), "C:\\hx.exe");
            break;
        case PROCESS_PATH:
            scan.AddProcess(77, L"hx.exe", value);
            ProcessBlock(objects, 77, "hx.exe", Shown(shown));
            break;
        }
        Outcome out = WriteNamed(scan, L"longest.txt");
        if (row.pszFailed == nullptr) {
            EXPECT_TRUE(out.bResult) << Join(out.log);
            EXPECT_EQ(DiffLines(BuiltInReport(scan, objects), MaskDate(out.text)), "");
            std::vector<std::string> logged, expected;
            for (const std::string &line : out.log)
                if (line.rfind("WriteArObjects Value shortened in ", 0) == 0)
                    logged.push_back(line);
            for (const std::string &field : row.shortened)
                expected.push_back("WriteArObjects Value shortened in " + field);
            EXPECT_EQ(Join(logged), Join(expected));
            continue;
        }
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        std::string failed = std::string("WriteArObjects ") + row.pszFailed;
        EXPECT_EQ(Join(LogFrom(out.log, failed)),
                  failed + "\nCreateArReport WriteArObjects failed\nWriteArScanResult CreateArReport failed")
            << Join(out.log);
    }
}

// Status 1 to 3 name the outcome; any other value stops the section after
// the two time lines, and the report is deleted.
TEST(Sections, Status)
{
    struct Row {
        BYTE bStatus;
        const char *pszWord;   // nullptr: the call fails
    };
    const Row rows[] = {
        { 1, "Scan complete." }, { 2, "Scanning incomplete." }, { 3, "Scanning interrupted by user." },
        { 0, nullptr }, { 4, nullptr }, { 255, nullptr },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.bStatus));
        Scan scan;
        ExampleScan(scan);
        scan.Status(row.bStatus);
        DiscardCapture discarded;
        Outcome out = WriteNamed(scan, L"status.txt", TestExport());
        std::vector<std::string> expected = SplitLines(ExpectedReport("example.txt"));
        ASSERT_EQ(expected.size(), 34u);
        if (row.pszWord) {
            EXPECT_TRUE(out.bResult);
            expected[29] = std::string("Scan Status: ") + row.pszWord;
            EXPECT_EQ(DiffLines(Join(expected, "\r\n"), MaskDate(out.text)), "");
            continue;
        }
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        ASSERT_EQ(discarded.Count(), 1);
        expected.resize(29);   // up to "Scan finished at: ..." and its line break
        EXPECT_EQ(DiffLines(Join(expected, "\r\n") + "\r\n", MaskDate(discarded.Text())), "");
        EXPECT_EQ(Join(LogFrom(out.log, "WriteArStatistics Invalid status")),
                  "WriteArStatistics Invalid status\nCreateArReport WriteArStatistics failed\n"
                  "WriteArScanResult CreateArReport failed")
            << Join(out.log);
    }
}

// Times as stored: two digits at least, every digit of a larger field.
TEST(Sections, Times)
{
    struct Row {
        WORD h1, m1, s1, h2, m2, s2;
        const char *pszStarted, *pszFinished;
    };
    const Row rows[] = {
        { 9, 5, 3, 9, 17, 41, "09:05:03", "09:17:41" },
        { 0, 0, 0, 23, 59, 59, "00:00:00", "23:59:59" },
        { 100, 7, 1000, 24, 60, 61, "100:07:1000", "24:60:61" },
        { 65535, 65535, 65535, 1, 10, 99, "65535:65535:65535", "01:10:99" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pszStarted) + " to " + row.pszFinished);
        Scan scan;
        ExampleScan(scan);
        scan.Times(row.h1, row.m1, row.s1, row.h2, row.m2, row.s2);
        Outcome out = WriteNamed(scan, L"times.txt");
        ASSERT_TRUE(out.bResult);
        std::vector<std::string> lines = SplitLines(out.text);
        ASSERT_EQ(lines.size(), 34u);
        EXPECT_EQ(lines[27], std::string("Scan started at: ") + row.pszStarted);
        EXPECT_EQ(lines[28], std::string("Scan finished at: ") + row.pszFinished);
    }
}

// The four counters, printed as they are, whatever the lists hold.
TEST(Sections, Counters)
{
    struct Row {
        DWORD dwTotal, dwFiles, dwProcesses, dwRegistry;
    };
    const Row rows[] = {
        { 4294967295u, 4294967295u, 4294967295u, 4294967295u },
        { 0, 0, 0, 0 },
        { 1, 4294967294u, 10, 2147483648u },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.dwTotal) + " " + std::to_string(row.dwFiles) + " " +
                     std::to_string(row.dwProcesses) + " " + std::to_string(row.dwRegistry));
        Scan scan;
        ExampleScan(scan);
        scan.Counters(row.dwTotal, row.dwFiles, row.dwProcesses, row.dwRegistry);
        Outcome out = WriteNamed(scan, L"counters.txt");
        ASSERT_TRUE(out.bResult);
        std::vector<std::string> lines = SplitLines(out.text);
        ASSERT_EQ(lines.size(), 34u);
        std::vector<std::string> expected = {
            "Total Files Scanned: " + std::to_string(row.dwTotal),
            "Found hidden files: " + std::to_string(row.dwFiles),
            "Found hidden processes: " + std::to_string(row.dwProcesses) + ".",
            "Found hidden registry items: " + std::to_string(row.dwRegistry) };
        EXPECT_EQ(DiffLines(Join(expected), Join(std::vector<std::string>(lines.begin() + 30, lines.end()))), "");
    }
}

// Texts that are written as looked up: the nothing-found line and the status
// word, with a percent sign, or cut to their store of 260.
TEST(Sections, LibraryTextsWrittenAsLookedUp)
{
    struct Row {
        const wchar_t *pwszDll;
        std::string nothingFound, status;
    };
    const Row rows[] = {
        { L"res_ids.dll", "T173 100%", "T153 T123" },
        { L"report_long.dll", FixtureText('N', 259), "Scan Status: " + FixtureText('S', 259) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(ToUtf8(row.pwszDll));
        Scan scan;
        NothingFoundScan(scan);
        scan.Status(AR_STATUS_COMPLETE);
        UseLibrary(scan, row.pwszDll, L"t3xt.dll");
        Outcome out = WriteNamed(scan, L"texts.txt");
        ASSERT_TRUE(out.bResult) << Join(out.log);
        std::vector<std::string> lines = SplitLines(out.text);
        ASSERT_EQ(lines.size(), 25u);
        EXPECT_EQ(lines[13], "");
        EXPECT_EQ(lines[14], row.nothingFound);
        EXPECT_EQ(lines[20], row.status);
    }
}

// What each section logs, in order: nothing found, only processes, with and
// without a library (a null handle is logged once by each writer).
TEST(Sections, LogLines)
{
    struct Row {
        const char *pszCase;
        bool bProcesses;
        const wchar_t *pwszDll;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> processStages = {
        "WriteArObjects Writing registry Objects..", "WriteArObjects Registry objects written successfully",
        "WriteArObjects Writing file/folder Objects..", "WriteArObjects File/Folder objects written successfully",
        "WriteArObjects Writing process Objects..", "WriteArObjects Process Objects written successfully",
        "WriteArObjects Success" };
    auto concat = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Row rows[] = {
        { "nothing found, no library", false, nullptr,
          { "WriteArObjects Called", "WriteArObjects Handle to resource is null", "WriteArObjects No threat found",
            "WriteArStatistics Called", "WriteArStatistics Handle to resource dll is null", "WriteArStatistics Success" } },
        { "nothing found, res_ids", false, L"res_ids.dll",
          { "WriteArObjects Called", "WriteArObjects No threat found", "WriteArStatistics Called",
            "WriteArStatistics Success" } },
        { "only processes, no library", true, nullptr,
          concat({ { "WriteArObjects Called", "WriteArObjects Handle to resource is null" }, processStages,
                   { "WriteArStatistics Called", "WriteArStatistics Handle to resource dll is null",
                     "WriteArStatistics Success" } }) },
        { "only processes, res_ids", true, L"res_ids.dll",
          concat({ { "WriteArObjects Called" }, processStages,
                   { "WriteArStatistics Called", "WriteArStatistics Success" } }) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszCase);
        Scan scan;
        NothingFoundScan(scan);
        if (row.bProcesses) {
            scan.AddProcess(8, L"a.exe", L"C:\\a.exe");
            scan.AddProcess(9, L"b.exe", L"C:\\b.exe");
        }
        if (row.pwszDll)
            UseLibrary(scan, row.pwszDll, L"l0g5.dll");
        Outcome out = WriteNamed(scan, L"log.txt");
        ASSERT_TRUE(out.bResult);
        EXPECT_EQ(DiffLines(Join(row.expected), Join(SectionLog(out.log)), "\n"), "") << Join(out.log);
        if (row.bProcesses && row.pwszDll == nullptr) {
            // the processes, and nothing of the empty lists
            std::vector<std::string> objects;
            ProcessBlock(objects, 8, "a.exe", "C:\\a.exe");
            ProcessBlock(objects, 9, "b.exe", "C:\\b.exe");
            EXPECT_EQ(DiffLines(BuiltInReport(scan, objects), MaskDate(out.text)), "");
        }
    }
}

// Without a library the sections make no lookup at all (the test build
// counts them) and still write every line.
TEST(Sections, NoLookupWithNullHandle)
{
    Scan scan;
    EveryKindScan(scan);
    SeamCounter counter;
    Outcome out = WriteNamed(scan, L"nolookup.txt", TestExport());
    ASSERT_TRUE(out.bResult);
    EXPECT_EQ(counter.Calls(SEAM_REPORT, REPORT_SLOT_LoadStringW), 0);
    EXPECT_EQ(DiffLines(ExpectedReport("all_kinds.txt"), MaskDate(out.text)), "");
}

// A long scan, every object checked: 4,000 registry items, 5,000 file
// objects of all kinds (and two the writer counts as files), 3,000 processes.
TEST(Sections, LongList)
{
    Scan scan;
    std::vector<std::string> objects;
    for (int i = 0; i < 4000; i++) {
        std::wstring path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Key" + std::to_wstring(i) + (i % 7 ? L"" : L"\\");
        scan.AddRegistry(path);
        RegistryBlock(objects, ToUtf8(path));
    }
    for (int i = 0; i < 5000; i++) {
        static const DWORD adwKinds[] = { 0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF };
        DWORD dwKind = adwKinds[i % 8];
        std::wstring name = L"f" + std::to_wstring(i) + L".dat";
        std::wstring path = L"C:\\hx\\d" + std::to_wstring(i % 13) + L"\\" + name;
        if (dwKind == 3 || dwKind == 4)
            path += L":s" + std::to_wstring(i);
        bool bTrailing = i % 5 == 0;
        scan.AddFile(bTrailing ? path + L"\\" : path, dwKind);
        std::string shown = ToUtf8(path);
        std::string nameValue = dwKind == 1 ? ToUtf8(path.substr(path.rfind(L'\\') + 1)) : "N/A";
        FileBlock(objects, dwKind == 3 || dwKind == 4, nameValue, shown);
    }
    for (int i = 0; i < 3000; i++) {
        DWORD dwPid = (DWORD)i * 4u + (i % 2 ? 0u : 4000000000u);
        std::wstring name = L"p" + std::to_wstring(i) + L".exe";
        std::wstring path = L"C:\\Program Files\\P" + std::to_wstring(i);
        scan.AddProcess(dwPid, name, i % 3 ? path + L"\\" + name : path + L"\\");
        ProcessBlock(objects, dwPid, ToUtf8(name), ToUtf8(i % 3 ? path + L"\\" + name : path));
    }
    scan.Times(1, 0, 0, 3, 4, 5).Counters(99999, 5000, 3000, 4000);
    Outcome out = WriteNamed(scan, L"longlist.txt");
    ASSERT_TRUE(out.bResult) << Join(LogFrom(out.log, "WriteArObjects Called"));
    std::string expected = BuiltInReport(scan, objects);
    EXPECT_EQ(SplitLines(expected).size(), 13u + 4000u * 5 + 5000u * 5 + 3000u * 6 + 10u);
    EXPECT_EQ(DiffLines(expected, MaskDate(out.text)), "");
}
