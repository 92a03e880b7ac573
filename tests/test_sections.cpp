// test_sections.cpp - the detected objects and the statistics: golden
// reports, names and paths of the objects, the limits of a line, the
// status, times and counters, and the log lines each section writes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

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

// The scans of the golden reports.
void NothingFoundScan(Scan &scan)
{
    scan.Type(AR_SCAN_TYPE_CUSTOM).Flags(AR_SCAN_REGISTRY | AR_SCAN_PROCESSES | AR_SCAN_ADS)
        .Status(AR_STATUS_INTERRUPTED).Times(23, 58, 7, 0, 2, 11).Counters(120034, 3, 2, 7);
}

} // namespace

// The lines one object of each kind takes in a report, and the report around
// them, as tests/expected/object_blocks.txt holds them by hand (the tests
// build the objects of their long scans from it): the reports of one and of
// two marker objects of each kind, byte for byte, line 2 masked, against the
// frame with the blocks put in. A rewrite of the expected files makes the
// frame anew; a changed object line is a hand edit of its block.
TEST(Sections, ObjectBlocks)
{
    std::vector<std::string> cases = { "frame" };
    cases.insert(cases.end(), ObjectKinds().begin(), ObjectKinds().end());
    EXPECT_EQ(Join(ObjectBlockCases()), Join(cases)) << "the cases of tests/expected/object_blocks.txt";

    std::vector<std::string> frame = BlockTemplate("frame");
    auto mark = std::find(frame.begin(), frame.end(), "{objects}");
    ASSERT_TRUE(mark != frame.end()) << "the frame of tests/expected/object_blocks.txt has no line {objects}";
    for (const std::string &kind : ObjectKinds()) {
        for (int cObjects : { 1, 2 }) {
            std::string what = kind + ", " + std::to_string(cObjects) + (cObjects == 1 ? " object" : " objects");
            SCOPED_TRACE(what);
            Scan scan;
            std::vector<std::string> lines(frame.begin(), mark);
            for (int i = 1; i <= cObjects; i++) {
                ASSERT_TRUE(AddMarkObject(scan, kind, i));
                std::vector<std::string> block = MarkBlock(kind, i);
                lines.insert(lines.end(), block.begin(), block.end());
            }
            lines.insert(lines.end(), mark + 1, frame.end());
            std::string expected = Join(lines, "\r\n");

            Outcome out = WriteNamed(scan, L"blocks.txt");
            ASSERT_TRUE(out.bResult) << Join(out.log);
            std::string got = MaskDate(out.text);
            if (got != expected) {
                ADD_FAILURE() << what << ": the report differs from tests/expected/object_blocks.txt's frame and "
                              << "block \"" << kind << "\" (a changed object line is a hand edit of the block):\n"
                              << FirstDifferences(expected, got, 5, "\r\n");
                continue;
            }
            std::vector<std::string> gotLines = SplitLines(out.text);
            ASSERT_GE(gotLines.size(), 2u);
            EXPECT_TRUE(IsDateLine(gotLines[1])) << gotLines[1];
            std::string withDate = expected;
            withDate.replace(withDate.find("<DATE>"), 6, gotLines[1]);
            EXPECT_TRUE(out.bytes == Utf8ToUtf16le(withDate)) << "the bytes differ from the text's UTF-16LE";
        }
    }
}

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
        EXPECT_EQ(CheckExpected(row.pszExpected, MaskDate(out.text)), "");
        std::string expected = ExpectedReport(row.pszExpected);
        ASSERT_FALSE(expected.empty());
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
    ExpectedCases reports("sections_names.txt",
                          "# Sections.NamesAndTrailingBackslashes: a registry item, a file object of kind 1 and of\n"
                          "# kind 0 and a process, all with the path of the case; line 2 masked.");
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
                EXPECT_EQ(reports.Check("path \"" + ToUtf8(row.pwszPath) + "\"", MaskDate(out.text)), "");
            }
            EXPECT_STREQ(scan.Registry[0].wszPath, row.pwszPath);
            EXPECT_STREQ(scan.Files[0].wszPath, row.pwszShown);
            EXPECT_STREQ(scan.Files[1].wszPath, row.pwszShown);
            EXPECT_STREQ(scan.Processes[0].wszPath, row.pwszShown);
        }
    }
}

// A value of 1010 units fills a line of 1024 after its 13-unit label; a
// longer one is shown cut in the middle, its first 503 units, "..." and its
// last 504, the report stays whole and the shortening is logged. A field without a 0 in its 1024 units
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
    ExpectedCases reports("sections_longest.txt",
                          "# Sections.LongestValues: one value of the length of the case (p or n repeated); a value\n"
                          "# that does not fit its line shows its first 503 units, \"...\" and its last 504; line 2\n"
                          "# masked.");
    for (const Row &row : rows) {
        std::string caseName = std::string(apszFields[row.field]) + " of " + std::to_string(row.cch) +
                               (row.bBackslash ? " with a trailing backslash" : "");
        SCOPED_TRACE(caseName);
        // paths hold backslashes, names none; a kind-1 name is its whole path
        std::wstring value = row.field == FILE_PATH || row.field == PROCESS_PATH || row.field == REGISTRY_PATH
                                 ? L"C:\\" + std::wstring(row.cch - 3, L'p')
                                 : std::wstring(row.cch, L'n');
        if (row.bBackslash)
            value.back() = L'\\';

        Scan scan;
        switch (row.field) {
        case REGISTRY_PATH:
            scan.AddRegistry(value);
            break;
        case FILE_PATH:
            scan.AddFile(value, 0);
            break;
        case FILE_NAME:
            scan.AddFile(value, AR_OBJECT_FILE);
            break;
        case PROCESS_NAME:
            scan.AddProcess(77, value, L"C:\\hx.exe");
            break;
        case PROCESS_PATH:
            scan.AddProcess(77, L"hx.exe", value);
            break;
        }
        Outcome out = WriteNamed(scan, L"longest.txt");
        if (row.pszFailed == nullptr) {
            EXPECT_TRUE(out.bResult) << Join(out.log);
            EXPECT_EQ(reports.Check(caseName, MaskDate(out.text)), "");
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
    ExpectedCases reports("sections_status.txt",
                          "# Sections.Status: the example scan with the status of the case; a status that is not\n"
                          "# 1 to 3 fails the call and the text is what was written before the report was deleted.");
    for (const Row &row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.bStatus));
        Scan scan;
        ExampleScan(scan);
        scan.Status(row.bStatus);
        DiscardCapture discarded;
        Outcome out = WriteNamed(scan, L"status.txt", TestExport());
        std::string caseName = "status " + std::to_string(row.bStatus) + (row.pszWord ? ": " + std::string(row.pszWord)
                                                                                       : ", discarded");
        if (row.pszWord) {
            EXPECT_TRUE(out.bResult);
            EXPECT_EQ(reports.Check(caseName, MaskDate(out.text)), "");
            EXPECT_NE(out.text.find(row.pszWord), std::string::npos) << row.pszWord;
            continue;
        }
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        ASSERT_EQ(discarded.Count(), 1);
        // up to the line before the status and its line break
        EXPECT_EQ(reports.Check(caseName, MaskDate(discarded.Text())), "");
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
    ExpectedCases reports("sections_times.txt", "# Sections.Times: the example scan, started and finished at the times of the case.");
    for (const Row &row : rows) {
        std::string caseName = std::string(row.pszStarted) + " to " + row.pszFinished;
        SCOPED_TRACE(caseName);
        Scan scan;
        ExampleScan(scan);
        scan.Times(row.h1, row.m1, row.s1, row.h2, row.m2, row.s2);
        Outcome out = WriteNamed(scan, L"times.txt");
        ASSERT_TRUE(out.bResult);
        EXPECT_EQ(reports.Check(caseName, MaskDate(out.text)), "");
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
    ExpectedCases reports("sections_counters.txt",
                          "# Sections.Counters: the example scan with the counters of the case (total, files,\n"
                          "# processes, registry items).");
    for (const Row &row : rows) {
        std::string caseName = std::to_string(row.dwTotal) + " " + std::to_string(row.dwFiles) + " " +
                               std::to_string(row.dwProcesses) + " " + std::to_string(row.dwRegistry);
        SCOPED_TRACE(caseName);
        Scan scan;
        ExampleScan(scan);
        scan.Counters(row.dwTotal, row.dwFiles, row.dwProcesses, row.dwRegistry);
        Outcome out = WriteNamed(scan, L"counters.txt");
        ASSERT_TRUE(out.bResult);
        EXPECT_EQ(reports.Check(caseName, MaskDate(out.text)), "");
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
        { L"report_long.dll", FixtureText('N', 259), FixtureText('S', 259) },
    };
    ExpectedCases reports("sections_library_texts.txt",
                          "# Sections.LibraryTextsWrittenAsLookedUp: a scan that found nothing, with the library of\n"
                          "# the case.");
    for (const Row &row : rows) {
        SCOPED_TRACE(ToUtf8(row.pwszDll));
        Scan scan;
        NothingFoundScan(scan);
        scan.Status(AR_STATUS_COMPLETE);
        UseLibrary(scan, row.pwszDll, L"t3xt.dll");
        Outcome out = WriteNamed(scan, L"texts.txt");
        ASSERT_TRUE(out.bResult) << Join(out.log);
        EXPECT_EQ(reports.Check(ToUtf8(row.pwszDll), MaskDate(out.text)), "");
        // the two texts, each a line of its own or a line's end
        std::vector<std::string> lines = SplitLines(out.text);
        for (const std::string &text : { row.nothingFound, row.status }) {
            bool bFound = false;
            for (const std::string &line : lines)
                bFound = bFound || (line.size() >= text.size() &&
                                    line.compare(line.size() - text.size(), text.size(), text) == 0);
            EXPECT_TRUE(bFound) << "no line ends in \"" << text << "\"";
        }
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
    ExpectedCases reports("sections_log_lines.txt",
                          "# Sections.LogLines: the report of two processes and nothing else, without a library.");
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
        if (row.bProcesses && row.pwszDll == nullptr) {   // the processes, and nothing of the empty lists
            EXPECT_EQ(reports.Check(row.pszCase, MaskDate(out.text)), "");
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
    EXPECT_EQ(CheckExpected("all_kinds.txt", MaskDate(out.text)), "");
}

// A long scan, every object checked: 4,000 registry items, 5,000 file
// objects of all kinds (and two the writer counts as files), 3,000 processes.
// The objects are built from tests/expected/object_blocks.txt, the report
// around them is tests/expected/sections_long_list.txt.
TEST(Sections, LongList)
{
    Scan scan;
    std::vector<std::string> objects;
    auto add = [&objects](const std::vector<std::string> &block) {
        objects.insert(objects.end(), block.begin(), block.end());
    };
    for (int i = 0; i < 4000; i++) {
        std::wstring path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Key" + std::to_wstring(i) + (i % 7 ? L"" : L"\\");
        scan.AddRegistry(path);
        add(RegistryBlock(ToUtf8(path)));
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
        std::string nameValue = ToUtf8(path.substr(path.rfind(L'\\') + 1));   // shown by kind 1 only
        add(FileBlock(dwKind, nameValue, shown));
    }
    for (int i = 0; i < 3000; i++) {
        DWORD dwPid = (DWORD)i * 4u + (i % 2 ? 0u : 4000000000u);
        std::wstring name = L"p" + std::to_wstring(i) + L".exe";
        std::wstring path = L"C:\\Program Files\\P" + std::to_wstring(i);
        scan.AddProcess(dwPid, name, i % 3 ? path + L"\\" + name : path + L"\\");
        add(ProcessBlock(dwPid, ToUtf8(name), ToUtf8(i % 3 ? path + L"\\" + name : path)));
    }
    scan.Times(1, 0, 0, 3, 4, 5).Counters(99999, 5000, 3000, 4000);
    Outcome out = WriteNamed(scan, L"longlist.txt");
    ASSERT_TRUE(out.bResult) << Join(LogFrom(out.log, "WriteArObjects Called"));
    std::string report = MaskDate(out.text);
    ReportParts parts;
    ASSERT_TRUE(SplitReport(SplitLines(report), &parts));
    EXPECT_EQ(parts.objects.size(), objects.size());
    EXPECT_EQ(DiffLines(Join(objects), Join(parts.objects), "\n"), "");
    EXPECT_EQ(CheckExpected("sections_long_list.txt", ReportFrame(report)), "");
}
