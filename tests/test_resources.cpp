// The report-string libraries and their checker: the English library is the
// built-in texts, the German one reads as German, and rescheck accepts both
// and names every mistake of a broken translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "conversions.h"
#include "harness.h"
#include "test_sdk_run.h"

using namespace dorsk_test;

namespace {

std::string Lines(const std::string &prefix, const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &line : lines)
        out += prefix + line + "\n";
    return out;
}

ProgramRun Rescheck(const std::wstring &file)
{
    return RunProgram(BinPath(L"rescheck.exe"), { file });
}

} // namespace

TEST(Resources, EnglishLibraryWritesTheBuiltInReport)
{
    struct Case {
        const char *name;
        std::function<void(Scan &)> fill;
    } cases[] = {
        { "the example scan", [](Scan &s) { ExampleScan(s); } },
        { "nothing found, scan incomplete", [](Scan &s) { s.Status(AR_STATUS_INCOMPLETE).Counters(10, 0, 0, 0); } },
        { "files of every kind, custom scan with ADS, interrupted",
          [](Scan &s) {
              s.AddFile(L"C:\\dir\\app.exe", 1);
              s.AddFile(L"C:\\dir\\app.exe:stream", 3);
              s.AddFile(L"C:\\dir\\data:x", 4);
              s.AddFile(L"C:\\dir\\sub\\", 0);
              s.Type(AR_SCAN_TYPE_CUSTOM).Flags(0xF).Status(AR_STATUS_INTERRUPTED).Times(23, 59, 59, 0, 0, 1)
                  .Counters(4294967295u, 4, 0, 0);
          } },
        { "two processes, no areas", [](Scan &s) {
              s.AddProcess(0, L"a.exe", L"C:\\a.exe");
              s.AddProcess(4294967295u, L"b.exe", L"C:\\b\\");
              s.Flags(0xF0);
          } },
    };
    for (const auto &c : cases) {
        Scan builtIn, english;
        c.fill(builtIn);
        c.fill(english);
        english.Library(ExeDir(), L"pintraen.dll");
        std::wstring builtInPath = WorkPath(L"builtin.txt"), englishPath = WorkPath(L"english.txt");
        ASSERT_TRUE(builtIn.Write(builtInPath)) << c.name;
        ASSERT_TRUE(english.Write(englishPath)) << c.name;
        std::string expected = MaskDate(ReportText(builtInPath)), got = MaskDate(ReportText(englishPath));
        EXPECT_EQ(DiffLines(expected, got), "") << c.name;
        EXPECT_EQ(expected, got) << c.name;
    }
}

TEST(Resources, GermanLibraryWritesAGermanReportWithAnEnglishDate)
{
    Scan scan;
    ExampleScan(scan);
    scan.Library(ExeDir(), L"pintrade.dll");
    std::wstring path = WorkPath(L"german.txt");
    ResetLog();
    ASSERT_TRUE(scan.Write(path));
    std::string report = ReportText(path);
    EXPECT_EQ(DiffLines(ExpectedReport("example_de.txt"), MaskDate(report)), "");
    std::vector<std::string> lines = SplitLines(report);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_TRUE(IsDateLine(lines[1])) << "date line: " << lines[1];
    // Every German text passed the library's own format check.
    for (const auto &entry : LogEntries())
        EXPECT_EQ(entry.find("Format check failed"), std::string::npos) << entry;
}

// Every language's library is checked by its own test, translation_<lang>.
TEST(Resources, CheckerAcceptsTheEnglishTexts)
{
    const std::wstring files[] = { SourcePath(L"resources\\pintra_en.rc"), BinPath(L"pintraen.dll") };
    for (const auto &file : files) {
        ProgramRun run = Rescheck(file);
        std::string expected = ToUtf8(file) + ": all 38 texts fit the report\n";
        EXPECT_EQ(run.out, expected) << "expected:\n" << expected << "got:\n" << run.out << run.err;
        EXPECT_EQ(run.dwExitCode, 0u) << ToUtf8(file);
    }
}

TEST(Resources, CheckerNamesEveryMistakeOfABrokenTranslation)
{
    // The problems, with the source line they are on.
    // A built library has no empty texts: the resource compiler leaves them out.
    struct Problem {
        int rcLine;   // 0: not on one line
        std::string text;
        std::string fromLibrary = "";   // when the library shows it otherwise
    } problems[] = {
        { 51, "text 124 (line 51): \"Scan beendet um: %02u:%02u\" carries the conversions %02u %02u but must carry "
              "exactly %02u %02u %02u, in that order, like \"Scan finished at: %02u:%02u:%02u\"; the report would "
              "use the English text" },
        { 54, "text 127 (line 54): \"Gefundene versteckte Prozesse: %u (100%)\" has a '%' at unit 39 that starts no "
              "conversion (write %% for a percent sign); it must carry exactly %u like \"Found hidden processes: "
              "%u.\"; the report would use the English text" },
        { 40, "text 135 (line 40): \"PID: %lu\" carries the conversions %lu but must carry exactly %u, in that "
              "order, like \"Pid:%u\"; the report would use the English text" },
        { 21, "text 141 (line 21): empty; the report would use the English text \"Scan Settings\"",
          "text 141: missing; the report would use the English text \"Scan Settings\"" },
        { 22, "text 142 (line 22): \"Scan-Art: %d\" carries the conversions %d but must carry exactly %s, in that "
              "order, like \"Scan Type: %s\"; the report would use the English text" },
        { 0, "text 150: missing; the report would use the English text \"Report For - %s\"" },
        { 32, "text 195 (line 32): too long: 314 units, and its lookup keeps at most 259; the report would show it "
              "cut" },
        { 38, "text 133 (line 38): the registry path line reaches 1040 units with a registry path of 1010 units; a "
              "report line holds at most 1023, and the report would fail" },
        { 38, "text 133 (line 38): the file path line reaches 1040 units with a file path of 1010 units; a report "
              "line holds at most 1023, and the report would fail" },
        { 38, "text 133 (line 38): the process path line reaches 1040 units with a process path of 1010 units; a "
              "report line holds at most 1023, and the report would fail" },
    };
    std::vector<std::string> fromSource, fromLibrary;
    for (const auto &p : problems) {
        fromSource.push_back(p.text);
        std::string text = p.text;
        std::string where = " (line " + std::to_string(p.rcLine) + ")";
        if (p.rcLine != 0)
            text.erase(text.find(where), where.size());
        fromLibrary.push_back(p.fromLibrary.empty() ? text : p.fromLibrary);
    }
    for (auto *pLines : { &fromSource, &fromLibrary }) {
        pLines->push_back("note: text 129 is not used by the report");
        pLines->push_back("10 problems");
    }

    struct Case {
        std::wstring file;
        std::vector<std::string> lines;
    } cases[] = {
        { SourcePath(L"tests\\fixtures\\sdk_broken_de.rc"), fromSource },
        { BinPath(L"sdk_broken_de.dll"), fromLibrary },
    };
    for (const auto &c : cases) {
        ProgramRun run = Rescheck(c.file);
        std::string expected = Lines(ToUtf8(c.file) + ": ", c.lines);
        EXPECT_EQ(DiffLines(expected, run.out, "\n"), "") << ToUtf8(c.file);
        EXPECT_EQ(run.dwExitCode, 1u) << ToUtf8(c.file);
    }
}

TEST(Resources, CheckerReportsAFileItCannotRead)
{
    std::wstring missing = WorkPath(L"absent.rc");
    ProgramRun run = Rescheck(missing);
    EXPECT_EQ(run.out, ToUtf8(missing) + ": cannot be read\n");
    EXPECT_EQ(run.dwExitCode, 2u);
}

TEST(Resources, CheckerAppliesTheLibrarysConversionRule)
{
    // Pairs of (translated text, English text): the checker and dorsk.dll
    // must agree on each, whichever way.
    struct Case {
        const wchar_t *format;
        const wchar_t *reference;
        bool same;
    } cases[] = {
        { L"Bericht für %s", L"Report For - %s", true },
        { L"100%% %s", L"%s", true },
        { L"%s %s", L"%s", false },
        { L"kein Wert", L"%s", false },
        { L"%d", L"%u", false },
        { L"%lu", L"%u", false },
        { L"%2u:%02u:%02u", L"%02u:%02u:%02u", false },
        { L"%02u:%02u:%02u Uhr", L"%02u:%02u:%02u", true },
        { L"%u %", L"%u", false },
        { L"%u %y", L"%u", false },
        { L"%ls", L"%s", false },
        { L"Nur Text", L"No hidden threats found.", true },
        { L"50%%", L"Text", true },
    };
    const DORSK_TEST_API *pApi = TestApi();
    for (const auto &c : cases) {
        bool checker = rescheck::SameConversions(c.format, c.reference);
        bool library = pApi->pfnSameConversions(c.format, c.reference) != FALSE;
        EXPECT_EQ(checker, c.same) << ToUtf8(c.format) << " against " << ToUtf8(c.reference);
        EXPECT_EQ(library, c.same) << ToUtf8(c.format) << " against " << ToUtf8(c.reference);
    }
}

TEST(Resources, EveryLibraryPrintsThePathsTheBuiltInTextsPrint)
{
    // 1010 units: the longest path or name a line of the built-in texts
    // shows whole; the checker holds every library to at least that. A
    // longer one is shortened, and the report is written all the same.
    struct Case {
        const wchar_t *library;   // nullptr: built-in texts
        size_t cchPath;
        bool bShortened;
    } cases[] = {
        { nullptr, 1010, false }, { L"pintraen.dll", 1010, false }, { L"pintrade.dll", 1010, false },
        { nullptr, 1011, true }, { L"pintraen.dll", 1011, true },
        // "Objektpfad: " and "Objektname: " are a unit shorter than the English
        { L"pintrade.dll", 1011, false }, { L"pintrade.dll", 1012, true },
    };
    for (const auto &c : cases) {
        std::wstring path = L"C:\\" + std::wstring(c.cchPath - 3, L'p');
        std::wstring name(c.cchPath, L'n');
        struct Kind {
            const char *what;   // as the shortening is logged
            std::function<void(Scan &)> add;
        } kinds[] = {
            { "registry path", [&](Scan &s) { s.AddRegistry(path); } },
            { "file path", [&](Scan &s) { s.AddFile(path, 0); } },
            { "process name", [&](Scan &s) { s.AddProcess(1, name, L"C:\\a.exe"); } },
            { "process path", [&](Scan &s) { s.AddProcess(1, L"a.exe", path); } },
        };
        for (const auto &kind : kinds) {
            Scan scan;
            kind.add(scan);
            if (c.library != nullptr)
                scan.Library(ExeDir(), c.library);
            std::wstring report = WorkPath(L"long.txt");
            Outcome out = WriteReport(scan, report);
            std::string where = std::string(kind.what) + " of " + std::to_string(c.cchPath) + " units, " +
                                (c.library ? ToUtf8(c.library) : "built-in");
            EXPECT_TRUE(out.bResult) << where;
            EXPECT_TRUE(out.bExists) << where;
            bool bShortened = std::find(out.log.begin(), out.log.end(),
                                        std::string("WriteArObjects Value shortened in ") + kind.what) != out.log.end();
            EXPECT_EQ(bShortened, c.bShortened) << where;
        }
    }
}
