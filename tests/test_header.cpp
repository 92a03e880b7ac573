// test_header.cpp - the report's header and scan settings (the lines before the objects):
// the built-in texts and a library's, the date line, the scan type and the
// flags, and the composer's failures before and after the report file exists.
//
// This program carries a string table of its own (fixtures/report_host.rc)
// with the report's IDs: a lookup made with a null module handle would find
// those texts, so every report written here without a library also shows
// that no such lookup was made.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

// Whether some line of a report is text, or ends in it.
bool HasLine(const std::string &report, const std::string &text, bool bOrEnding = false)
{
    for (const std::string &line : SplitLines(report))
        if (line == text || (bOrEnding && line.size() >= text.size() &&
                             line.compare(line.size() - text.size(), text.size(), text) == 0))
            return true;
    return false;
}

bool Contains(const std::vector<std::string> &log, const std::string &entry)
{
    for (const auto &line : log)
        if (line == entry)
            return true;
    return false;
}

// The example report through the test build, its iFail-th line break
// failing (0: none); *pcBreaks the line breaks it wrote or tried to.
Outcome ExampleFailingAt(int iFail, const wchar_t *pwszName, int *pcBreaks = nullptr)
{
    Scan scan;
    ExampleScan(scan);
    int cSeen = 0;
    SeamCounter counter;
    const REPORT_OS &next = SeamCounter::NextReport();
    counter.Report().Write = [&cSeen, iFail, &next](int fd, const void *pvData, unsigned int cbData) {
        if (cbData == 4 && memcmp(pvData, L"\r\n", 4) == 0 && ++cSeen == iFail)
            return -1;
        return next.pfnWrite(fd, pvData, cbData);
    };
    Outcome out = WriteReport(scan, WorkPath(pwszName), TestExport());
    if (pcBreaks != nullptr)
        *pcBreaks = cSeen;
    return out;
}

} // namespace

// The report as UTF-16LE bytes: no byte-order mark, CR LF between lines,
// with the built-in texts and with a library whose texts show their IDs.
TEST(Header, ExactBytes)
{
    struct Row {
        const wchar_t *pwszDll;   // nullptr: no library row
        const char *pszExpected;
    };
    const Row rows[] = {
        { nullptr, "example.txt" },
        { L"res_ids.dll", "example_res_ids.txt" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pwszDll ? ToUtf8(row.pwszDll) : "built-in texts");
        Scan scan;
        ExampleScan(scan);
        if (row.pwszDll)
            UseLibrary(scan, row.pwszDll, L"q7x2k.dll");
        std::wstring path = WorkPath(L"exact.txt");
        ResetLog();
        ASSERT_TRUE(scan.Write(path));

        std::string bytes = ReadBytes(path);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_FALSE((BYTE)bytes[0] == 0xFF && (BYTE)bytes[1] == 0xFE) << "byte-order mark";
        EXPECT_EQ(bytes.size() % 2, 0u);
        std::string text = Utf16leToUtf8(bytes);
        std::vector<std::string> lines = SplitLines(text);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(IsDateLine(lines[1])) << lines[1];

        EXPECT_EQ(CheckExpected(row.pszExpected, MaskDate(text)), "");
        std::vector<std::string> expected = SplitLines(ExpectedReport(row.pszExpected));
        ASSERT_GE(expected.size(), 2u);
        expected[1] = lines[1];
        EXPECT_TRUE(bytes == Utf8ToUtf16le(Join(expected, "\r\n"))) << "the bytes differ from the text";
        EXPECT_EQ(Contains(LogEntries(), "CreateArReport Loadlibrary failed for resource dll"), row.pwszDll == nullptr);
    }
}

// Line 2 is the local time of writing, in English whatever the library's
// language: day and month names in full, two-digit day, 24-hour clock.
TEST(Header, DateLineFromTheClock)
{
    const wchar_t *const apwszLibraries[] = { nullptr, L"res_ids.dll", L"pintrade.dll" };

    for (const wchar_t *pwszDll : apwszLibraries) {
        ASSERT_TRUE(pwszDll == nullptr || FileExists(BinPath(pwszDll))) << ToUtf8(pwszDll);
        for (const ClockCase &row : ClockCases()) {
            SCOPED_TRACE(std::string(row.pszLine) + " with " + (pwszDll ? ToUtf8(pwszDll) : "built-in texts"));
            Scan scan;
            ExampleScan(scan);
            if (pwszDll)
                UseLibrary(scan, pwszDll, L"d4t3.dll");
            FixClock(row.st);
            Outcome out = WriteReport(scan, WorkPath(L"date.txt"), TestExport());
            ASSERT_TRUE(out.bResult);
            std::vector<std::string> lines = SplitLines(out.text);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], row.pszLine);
        }
    }
}

// The shipped DLL reads the real clock once, while it writes the header.
TEST(Header, DateLineIsTheTimeOfWriting)
{
    Scan scan;
    ExampleScan(scan);
    SYSTEMTIME stBefore, stAfter;
    GetLocalTime(&stBefore);
    Outcome out = WriteReport(scan, WorkPath(L"now.txt"));
    GetLocalTime(&stAfter);
    ASSERT_TRUE(out.bResult);
    std::string line = SplitLines(out.text)[1];
    EXPECT_TRUE(IsDateLine(line)) << line;
    EXPECT_TRUE(line == EnglishDate(stBefore) || line == EnglishDate(stAfter))
        << "expected \"" << EnglishDate(stBefore) << "\" or \"" << EnglishDate(stAfter) << "\", got \"" << line << "\"";
}

// Scan type 1 is Auto, 2 is Custom; any other value stops the report before
// its scan type line and the partial file is deleted.
TEST(Header, ScanType)
{
    struct Row {
        BYTE bScanType;
        bool bValid;   // false: the call fails
    };
    const Row rows[] = { { 1, true }, { 2, true }, { 0, false }, { 3, false }, { 255, false } };
    ExpectedCases reports("header_scan_type.txt",
                          "# Header.ScanType: the example scan with the scan type of the case; an invalid one fails\n"
                          "# the call and the text is what was written before the report was deleted.");
    for (const Row &row : rows) {
        std::string caseName = "scan type " + std::to_string(row.bScanType) + (row.bValid ? "" : ", discarded");
        SCOPED_TRACE(caseName);
        Scan scan;
        ExampleScan(scan);
        scan.Type(row.bScanType);
        std::wstring path = WorkPath(L"type.txt");
        DiscardCapture discarded;
        Outcome out = WriteReport(scan, path, TestExport());
        if (row.bValid) {
            EXPECT_TRUE(out.bResult);
            EXPECT_EQ(reports.Check(caseName, MaskDate(out.text)), "");
            EXPECT_EQ(discarded.Count(), 0);
            continue;
        }
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        EXPECT_EQ(discarded.Count(), 1);
        EXPECT_EQ(reports.Check(caseName, MaskDate(discarded.Text())), "");
        EXPECT_EQ(Join(LogFrom(out.log, "CreateArReport Scan type invalid")),
                  "CreateArReport Scan type invalid\nWriteArScanResult CreateArReport failed")
            << Join(out.log);
    }
}

// Each setting line looks at one bit of dwScanFlags; other bits do not count.
TEST(Header, ScanFlags)
{
    const DWORD adwFlags[] = { 0x0, 0xF0, 0xFFFFFFF0, AR_SCAN_PROCESSES, AR_SCAN_FILES, AR_SCAN_REGISTRY,
                               AR_SCAN_ADS, 0xF, 0xFFFFFFFF, 0x105, 0x80000006 };
    ExpectedCases headers("header_scan_flags.txt",
                          "# Header.ScanFlags: the lines before the objects of the example scan with the flags of\n"
                          "# the case.");
    for (DWORD dwFlags : adwFlags) {
        char szFlags[16];
        snprintf(szFlags, sizeof(szFlags), "0x%lX", (unsigned long)dwFlags);
        SCOPED_TRACE(std::string("flags ") + szFlags);
        Scan scan;
        ExampleScan(scan);
        scan.Flags(dwFlags);
        Outcome out = WriteReport(scan, WorkPath(L"flags.txt"));
        ASSERT_TRUE(out.bResult);
        ReportParts parts;
        ASSERT_TRUE(SplitReport(SplitLines(MaskDate(out.text)), &parts));
        EXPECT_EQ(headers.Check(std::string("flags ") + szFlags, Join(parts.before, "\r\n")), "");
    }
}

// A file already at the report path: a failure before the open leaves it as
// it was; once the file is open, a failure leaves no file at all.
TEST(Header, ExistingReportFile)
{
    enum Fate { KEPT, REWRITTEN, GONE };
    struct Row {
        const char *pszCase;
        void (*pfnSetup)(Scan &);
        Fate fate;
        const char *pszLogged;
    };
    const Row rows[] = {
        { "module folder without a 0 in its 260 units",
          [](Scan &scan) { wmemset(scan.ModuleInfo.wszModulePath, L'a', AR_MAX_MODULE_PATH); },
          KEPT, "CreateArReport StringCchCopyW failed module path" },
        { "folder and on-disk name of 260 units",
          [](Scan &scan) { scan.Library(L"C:\\" + std::wstring(247, L'd') + L"\\", L"q7x2k.dll"); },
          KEPT, "CreateArReport StringCchCatW failed for modulepath" },
        { "folder and on-disk name of 259 units",
          [](Scan &scan) { scan.Library(L"C:\\" + std::wstring(246, L'd') + L"\\", L"q7x2k.dll"); },
          REWRITTEN, "CreateArReport Loadlibrary failed for resource dll" },
        { "scan type 0", [](Scan &scan) { scan.Type(0); }, GONE, "CreateArReport Scan type invalid" },
        { "product name of 260 units", [](Scan &scan) { UseLibrary(scan, L"report_name260.dll", L"n260.dll"); },
          GONE, "CreateArReport StringCchPrintfW failed in company name" },
        { "status 0", [](Scan &scan) { scan.Status(0); }, GONE, "WriteArStatistics Invalid status" },
    };
    // longer than the new report, so that a rewrite must also truncate it
    std::string old;
    for (int i = 0; i < 200; i++)
        old += Utf8ToUtf16le("an older report of another scan, line " + std::to_string(i) + "\r\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszCase);
        Scan scan;
        ExampleScan(scan);
        row.pfnSetup(scan);
        std::wstring path = WorkPath(L"existing.txt");
        ASSERT_TRUE(WriteBytes(path, old));
        Outcome out = WriteReport(scan, path);
        EXPECT_EQ(out.bResult, row.fate == REWRITTEN);
        EXPECT_EQ(out.bExists, row.fate != GONE);
        if (row.fate == KEPT) {
            EXPECT_EQ(ReadBytes(path), old);
        } else if (row.fate == REWRITTEN) {
            EXPECT_EQ(CheckExpected("example.txt", MaskDate(out.text)), "");
        }
        EXPECT_TRUE(Contains(out.log, row.pszLogged)) << Join(out.log);
        EXPECT_EQ(Contains(out.log, "WriteArScanResult CreateArReport failed"), row.fate != REWRITTEN);
        RemoveFile(path);
    }
}

// Texts longer than the store they are looked up into arrive cut to the
// store less one and are written as cut, without a word in the log.
TEST(Header, LongLibraryTextsAreCut)
{
    Scan scan;
    ExampleScan(scan);
    UseLibrary(scan, L"report_long.dll", L"l0ng.dll");
    Outcome out = WriteReport(scan, WorkPath(L"long.txt"));
    ASSERT_TRUE(out.bResult) << Join(out.log);
    EXPECT_EQ(CheckExpected("header_long_texts.txt", MaskDate(out.text)), "");
    EXPECT_TRUE(HasLine(out.text, " - " + FixtureText('V', 259), true));   // 122: store of 260
    EXPECT_TRUE(HasLine(out.text, FixtureText('C', 259)));                 // 195: store of 260
    EXPECT_TRUE(HasLine(out.text, FixtureText('H', 1023)));                // 141: line text of 1024
    for (const auto &entry : out.log)
        EXPECT_EQ(entry.find("failed"), std::string::npos) << entry;
}

// The product name ("<company> Anti-Rootkit") fills at most 259 units.
TEST(Header, ProductNameLength)
{
    struct Row {
        const wchar_t *pwszDll;
        size_t cchCompany;
        bool bFits;
    };
    const Row rows[] = { { L"report_name259.dll", 246, true }, { L"report_name260.dll", 247, false } };
    ExpectedCases reports("header_product_name.txt",
                          "# Header.ProductNameLength: the example scan with a library whose company name is\n"
                          "# N0123456789... of the case's length.");
    for (const Row &row : rows) {
        SCOPED_TRACE(ToUtf8(row.pwszDll));
        Scan scan;
        ExampleScan(scan);
        UseLibrary(scan, row.pwszDll, L"pr0d.dll");
        Outcome out = WriteReport(scan, WorkPath(L"product.txt"));
        if (row.bFits) {
            ASSERT_TRUE(out.bResult) << Join(out.log);
            EXPECT_EQ(reports.Check("company name of " + std::to_string(row.cchCompany), MaskDate(out.text)), "");
            continue;
        }
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        EXPECT_EQ(Join(LogFrom(out.log, "CreateArReport StringCchPrintfW failed in company name")),
                  "CreateArReport StringCchPrintfW failed in company name\nWriteArScanResult CreateArReport failed")
            << Join(out.log);
    }
}

// A format text of the library is used only when it carries its fallback's
// conversions; otherwise the fallback prints the line and the writer logs it.
TEST(Header, FormatTextsAreChecked)
{
    Scan scan;
    ExampleScan(scan);
    UseLibrary(scan, L"report_formats.dll", L"f0rm.dll");
    Outcome out = WriteReport(scan, WorkPath(L"formats.txt"));
    ASSERT_TRUE(out.bResult) << Join(out.log);
    EXPECT_EQ(CheckExpected("example_formats.txt", MaskDate(out.text)), "");

    std::vector<std::string> checks;
    for (const auto &entry : out.log)
        if (entry.find("Format check") != std::string::npos)
            checks.push_back(entry);
    const std::vector<std::string> expected = {
        "CreateArReport Format check failed for text 150",   // %d for %s
        "CreateArReport Format check failed for text 144",   // cut to a lone %
        "CreateArReport Format check failed for text 145",   // one conversion too many
        "WriteArObjects Format check failed for text 131",   // registry, files, processes
        "WriteArObjects Format check failed for text 131",
        "WriteArObjects Format check failed for text 131",
        "WriteArObjects Format check failed for text 135",   // %d for %u
        "WriteArStatistics Format check failed for text 151",   // two of three
    };
    EXPECT_EQ(DiffLines(Join(expected), Join(checks), "\n"), "");
}

// Without a loaded library every text is the built-in one and no lookup is
// made; without a row for the library no load is tried either.
TEST(Header, ResourceLibraryRows)
{
    WCHAR wszHost[64] = {};
    ASSERT_GT(LoadStringW(NULL, 150, wszHost, 64), 0) << "this program's own string table";
    ASSERT_STREQ(wszHost, L"H150 %s");

    struct Row {
        const char *pszCase;
        const wchar_t *pwszDll;    // copied to the work folder, nullptr: none
        const wchar_t *pwszRow;    // the row's on-disk name, nullptr: no row
        int cAttempts, cLoads;
        bool bLookups;
        const char *pszNameLine;   // the composer's log line with the on-disk name
    };
    const Row rows[] = {
        { "no row", nullptr, nullptr, 0, 0, false, "CreateArReport: " },
        { "row naming a missing file", nullptr, L"ab5ent.dll", 1, 0, false, "CreateArReport: ab5ent.dll" },
        { "row naming res_ids", L"res_ids.dll", L"r3s1d.dll", 1, 1, true, "CreateArReport: r3s1d.dll" },
    };
    SeamCounter loads;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszCase);
        Scan scan;
        ExampleScan(scan);
        wcscpy(scan.ModuleInfo.wszModulePath, WorkDir().c_str());
        if (row.pwszDll) {
            ASSERT_TRUE(CopyToWork(BinPath(row.pwszDll), row.pwszRow));
        }
        if (row.pwszRow)
            scan.Row(0, L"pintra.dll", row.pwszRow);
        loads.Reset();
        Outcome out = WriteReport(scan, WorkPath(L"rows.txt"), TestExport());
        ASSERT_TRUE(out.bResult) << Join(out.log);
        long cLookups = loads.Calls(SEAM_REPORT, REPORT_SLOT_LoadStringW);
        EXPECT_EQ(loads.Calls(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW), row.cAttempts);
        EXPECT_EQ(loads.Successes(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW), row.cLoads);
        EXPECT_EQ(loads.Calls(SEAM_REPORT, REPORT_SLOT_FreeLibrary), row.cLoads);
        EXPECT_EQ(cLookups > 0, row.bLookups) << cLookups << " lookups";
        EXPECT_TRUE(Contains(out.log, row.pszNameLine)) << Join(out.log);
        EXPECT_EQ(Contains(out.log, "CreateArReport Loadlibrary failed for resource dll"), row.cLoads == 0);
        if (row.bLookups)
            continue;
        EXPECT_EQ(CheckExpected("example.txt", MaskDate(out.text)), "");
        // and the shipped DLL, with the real lookup behind it
        out = WriteReport(scan, WorkPath(L"rows.txt"));
        ASSERT_TRUE(out.bResult);
        EXPECT_EQ(CheckExpected("example.txt", MaskDate(out.text)), "");
    }
}

// A line break that cannot be written fails the call: WriteLine's line, the
// writer's, the section's failure, and no file. Every line break of the
// example report fails in turn; tests/expected/header_line_breaks.txt holds
// each case's log from WriteLine's line on.
TEST(Header, FailedLineBreak)
{
    int cBreaks = 0;
    ASSERT_TRUE(ExampleFailingAt(0, L"break.txt", &cBreaks).bResult);
    ExpectedCases chains("header_line_breaks.txt",
                         "# Header.FailedLineBreak: the k-th line break of the example report fails: the line it\n"
                         "# was to end, and the log from WriteLine's line on.", "\n");
    for (int iBreak = 1; iBreak <= cBreaks; iBreak++) {
        SCOPED_TRACE("line break " + std::to_string(iBreak));
        DiscardCapture discarded;
        Outcome out = ExampleFailingAt(iBreak, L"break.txt");
        EXPECT_FALSE(out.bResult);
        EXPECT_FALSE(out.bExists);
        std::vector<std::string> chain = LogFrom(out.log, "WriteLine Error in line");
        EXPECT_FALSE(chain.empty()) << Join(out.log);
        // the line it was to end: the last one written (the write of a line break is tried twice)
        std::string text = discarded.Text();
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        std::vector<std::string> written = SplitLines(MaskDate(text));
        chain.insert(chain.begin(), "after \"" + written.back() + "\"");
        EXPECT_EQ(chains.Check("line break " + std::to_string(iBreak), Join(chain, "\n")), "") << Join(out.log);
    }
    // one less than the report's lines: none after the last
    EXPECT_EQ((size_t)cBreaks + 1, SplitLines(ExpectedReport("example.txt")).size());
}
