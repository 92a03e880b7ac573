// The report-string libraries and their checker: the English library is the
// built-in texts, the German one reads as German, and rescheck accepts both
// and names every mistake of a broken translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include <map>

#include "conversions.h"
#include "harness.h"
#include "report_texts.h"

using namespace dorsk_test;

namespace {

std::string Lines(const std::string &prefix, const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &line : lines)
        out += prefix + line + "\n";
    return out;
}

// What rescheck says of a file whose every text fits: it counts the report's texts.
std::string AllFit()
{
    return "all " + std::to_string(AR_TEXT_COUNT) + " texts fit the report";
}

ProgramRun Rescheck(const std::wstring &file)
{
    return RunProgram(BinPath(L"rescheck.exe"), { file });
}

// A translation's source in a few lines: line 1 the pragma, line 2 the
// LANGUAGE statement, then the string table with one text a line, by ID,
// each the English text unless a case says otherwise (as written, quotes
// and all).
struct RcSource {
    std::string pragma = "#pragma code_page(65001)";
    std::string language = "LANGUAGE 0x09, 0x01";
    std::map<unsigned, std::string> texts;

    RcSource()
    {
        for (const auto &row : g_aReportTexts)
            texts[row.uId] = "\"" + ToUtf8(row.pwszFallback) + "\"";
    }
    RcSource &Text(unsigned id, const std::string &quoted)
    {
        texts[id] = quoted;
        return *this;
    }
    std::string Bytes() const
    {
        std::string rc = pragma + "\n" + language + "\nSTRINGTABLE\nBEGIN\n";
        for (const auto &text : texts)
            rc += "  " + std::to_string(text.first) + " " + text.second + "\n";
        return rc + "END\n";
    }
    static int LineOf(unsigned id)
    {
        RcSource source;
        return 5 + (int)std::distance(source.texts.begin(), source.texts.find(id));
    }
};

std::string Latin1(const std::string &utf8)
{
    std::wstring wide = FromUtf8(utf8);
    std::string out;
    for (wchar_t ch : wide)
        out += (char)(ch < 256 ? ch : '?');
    return out;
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
        { "an object of every kind, custom scan of every area, incomplete", [](Scan &s) { EveryKindScan(s); } },
        { "an object of every kind, no areas, interrupted, the largest counter", [](Scan &s) {
              EveryKindScan(s);
              s.Flags(0xF0).Status(AR_STATUS_INTERRUPTED).Times(23, 59, 59, 0, 0, 1).Counters(4294967295u, 7, 2, 2);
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
    EXPECT_EQ(CheckExpected("example_de.txt", MaskDate(report)), "");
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
        std::string expected = ToUtf8(file) + ": " + AllFit() + "\n";
        EXPECT_EQ(run.out, expected) << "expected:\n" << expected << "got:\n" << run.out << run.err;
        EXPECT_EQ(run.dwExitCode, 0u) << ToUtf8(file);
    }
}

// What rescheck prints of a fixture library, as its source
// (tests/fixtures/<fixture>.rc) and as the built library, each line after
// "<file>: ", held against one expected file with a case for each; both
// have problems (exit 1).
void CheckListings(const std::string &test, const std::string &fixture, const std::string &expectedFile)
{
    struct Case {
        const char *name;
        std::wstring file;
    } cases[] = {
        { "the source", SourcePath(L"tests\\fixtures\\" + FromUtf8(fixture) + L".rc") },
        { "the library", BinPath(FromUtf8(fixture) + L".dll") },
    };
    ExpectedCases listings(expectedFile,
                           "# " + test + ": what rescheck prints of\n# tests/fixtures/" + fixture +
                               ".rc and of its library, each line after \"<file>: \".",
                           "\n");
    for (const auto &c : cases) {
        ProgramRun run = Rescheck(c.file);
        std::string prefix = ToUtf8(c.file) + ": ";
        std::vector<std::string> lines = SplitLines(run.out, "\n");
        EXPECT_EQ(lines.back(), "") << c.name << ": the last line ended";
        lines.pop_back();
        for (std::string &line : lines) {
            EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << c.name << ": " << line;
            if (line.compare(0, prefix.size(), prefix) == 0)
                line.erase(0, prefix.size());
        }
        EXPECT_EQ(listings.Check(c.name, Join(lines, "\n")), "") << run.err;
        EXPECT_EQ(run.dwExitCode, 1u) << c.name;
    }
}

// What rescheck says of a broken translation (tests/fixtures/sdk_broken_de.rc:
// conversions that differ from the English text's, a stray percent sign, lines
// too long, an empty text, a missing one, a company name too long) and of its
// library, each line after "<file>: ": tests/expected/resources_broken_de.txt.
// A built library has no empty texts: the resource compiler leaves them out.
TEST(Resources, CheckerNamesEveryMistakeOfABrokenTranslation)
{
    CheckListings("Resources.CheckerNamesEveryMistakeOfABrokenTranslation", "sdk_broken_de", "resources_broken_de.txt");
}

TEST(Resources, CheckerCatchesWhatBreaksAReport)
{
    auto line = [](unsigned id) { return "line " + std::to_string(RcSource::LineOf(id)); };
    RcSource french;
    french.language = "LANGUAGE 0x0C, 0x01";
    french.Text(141, "\"Param\xC3\xA8tres de l\xE2\x80\x99" "analyse\"");   // Paramètres de l’analyse
    RcSource noPragma = french, codePage1252 = french, noLanguage = french, unclosed = french, pathLine = french,
             statusLine = french, names = french, brokenByte = french;
    noPragma.pragma = "";
    codePage1252.pragma = "#pragma code_page(1252)";
    noLanguage.language = "";
    names.language = "LANGUAGE LANG_FRENCH, SUBLANG_FRENCH";
    unclosed.Text(133, "\"Chemin : %s");
    pathLine.Text(133, "\"Chemin de l'objet : %s\"");
    statusLine.Text(140, "\"" + std::string(252, 'x') + "\"");
    brokenByte.Text(143, "\"Registre analys\xC3 : %s\"");   // a sequence cut short
    RcSource rightToLeft = french, joiner = french, lineBreak = french, percentValue = french, percentFormat = french;
    percentValue.Text(148, "\"Oui (100%%).\"");     // a value text: printed as it stands
    percentFormat.Text(142, "\"Type (100%%) : %s\"");   // a format text: %% is one percent sign
    rightToLeft.Text(132, "\"Nom de l'objet : \xE2\x80\xAE%s\"");   // U+202E typed into the text
    joiner.Text(138, "\"Processus\xE2\x80\x8D\"");                // U+200D
    lineBreak.Text(140, "\"Masqu\xC3\xA9\\nStatut : s\xC3\xBBr\"");   // \n written in the source
    // the escapes as windres reads them: \a is a backspace, \x takes two
    // digits without L, \' stays as written, \" is refused, a backslash at
    // the line's end continues the text
    RcSource alert = french, twoDigits = french, backslashKept = french, escapedQuote = french, continued = french,
             continuedUnclosed = french;
    alert.Text(140, "\"Masqu\xC3\xA9\\a\"");
    twoDigits.Text(138, "\"Processus\\x2028\"");   // \x20 and "28", not U+2028
    backslashKept.Text(148, "\"L\\'un (100%%).\"");
    escapedQuote.Text(141, "\"Param\xC3\xA8tres \\\"rapides\\\"\"");
    continued.Text(132, "\"Nom\\\n : %s\"");
    continuedUnclosed = continued;
    continuedUnclosed.Text(133, "\"Chemin : %s");
    auto crlf = [](const std::string &lf) {
        std::string out;
        for (char ch : lf)
            out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return out;
    };
    std::string fine = AllFit();
    struct Case {
        const char *name;
        std::wstring file;
        std::string bytes;
        std::vector<std::wstring> options;
        std::vector<std::string> lines;   // after "<file>: "
        DWORD dwExit;
    } cases[] = {
        { "a French translation", L"x_fr.rc", french.Bytes(), {}, { fine }, 0 },
        { "no code-page pragma", L"x_fr.rc", noPragma.Bytes(), {},
          { "no #pragma code_page(65001): the resource compiler would read this UTF-8 file as Windows-1252 and "
            "garble every letter beyond ASCII; add it at the top", "1 problem" }, 1 },
        { "the Windows-1252 code page", L"x_fr.rc", codePage1252.Bytes(), {},
          { "line 1: #pragma code_page(1252): the texts must be read as UTF-8; write #pragma code_page(65001)",
            "1 problem" }, 1 },
        { "a Latin-1 file", L"x_fr.rc", Latin1(french.Bytes()), {},
          { "is Latin-1 or Windows-1252, not UTF-8 (" + line(141) + ": the byte 0xE8 at column 13); save it as "
            "UTF-8 with #pragma code_page(65001)", "1 problem" }, 1 },
        { "a byte that is no UTF-8", L"x_fr.rc", brokenByte.Bytes(), {},
          { line(143) + ": not UTF-8: the byte 0xC3 at column 23; the resource compiler would cut or garble the "
            "text there", "1 problem" }, 1 },
        { "UTF-16LE with a byte-order mark", L"x_fr.rc", "\xFF\xFE" + Utf8ToUtf16le(french.Bytes()), {},
          { "is UTF-16 (little-endian), which the resource compiler cannot read; save it as UTF-8 with #pragma "
            "code_page(65001)", "1 problem" }, 1 },
        { "UTF-16LE without one", L"x_fr.rc", Utf8ToUtf16le(french.Bytes()), {},
          { "is UTF-16 (little-endian), which the resource compiler cannot read; save it as UTF-8 with #pragma "
            "code_page(65001)", "1 problem" }, 1 },
        { "a text without its closing quote", L"x_fr.rc", unclosed.Bytes(), {},
          { line(133) + ": text 133 is not closed: its line ends before the closing \"", "1 problem" }, 1 },
        { "a text without its closing quote, CRLF line ends", L"x_fr.rc", crlf(unclosed.Bytes()), {},
          { line(133) + ": text 133 is not closed: its line ends before the closing \"", "1 problem" }, 1 },
        { "a text continued on the next line", L"x_fr.rc", continued.Bytes(), {}, { fine }, 0 },
        { "a line after a continued text", L"x_fr.rc", continuedUnclosed.Bytes(), {},
          { "line " + std::to_string(RcSource::LineOf(133) + 1) + ": text 133 is not closed: its line ends before "
            "the closing \"", "1 problem" }, 1 },
        { "a quote written \\\"", L"x_fr.rc", escapedQuote.Bytes(), {},
          { line(141) + ": text 141 writes a quote as \\\", which the resource compiler refuses; write \"\" for a "
            "quote", "1 problem" }, 1 },
        { "\\a, a backspace", L"x_fr.rc", alert.Bytes(), {},
          { "text 140 (" + line(140) + "): holds <U+0008> at unit 7, a character the report shows only escaped; "
            "it would use the English text \"Hidden\"", "1 problem" }, 1 },
        { "\\x with two digits in a text without L", L"x_fr.rc", twoDigits.Bytes(), {}, { fine }, 0 },
        { "\\' kept as written", L"x_fr.rc", backslashKept.Bytes(), {},
          { "note: text 148 (" + line(148) + "): the '%' at unit 11 is printed as it stands (\"L\\'un (100%%).\" "
            "is no format: %% prints two, %s prints %s)", fine }, 0 },
        { "English marked in a French file", L"x_fr.rc", RcSource().Bytes(), {},
          { "line 2: LANGUAGE 0x09, 0x01 (English) does not match the file's language code fr: write LANGUAGE "
            "0x0C, 0x01 (French)", "1 problem" }, 1 },
        { "no LANGUAGE statement in a French file", L"x_fr.rc", noLanguage.Bytes(), {},
          { "line 3: the string table has no LANGUAGE statement, so it is marked 0x09, 0x01 (English); the file is "
            "for fr: write LANGUAGE 0x0C, 0x01 (French) before it", "1 problem" }, 1 },
        { "the language given on the command line", L"texts.rc", french.Bytes(), { L"--language", L"de" },
          { "line 2: LANGUAGE 0x0C, 0x01 (French) does not match the file's language code de: write LANGUAGE "
            "0x07, 0x01 (German)", "1 problem" }, 1 },
        { "no language code anywhere", L"texts.rc", french.Bytes(), {},
          { "note: no language code in the file name (pintra_fr.rc, pintrafr.dll) and no --language: LANGUAGE not "
            "checked", fine }, 0 },
        { "LANGUAGE written with names", L"x_fr.rc", names.Bytes(), {},
          { "note: line 2: LANGUAGE is written with names, which rescheck does not read; its language is not "
            "checked", fine }, 0 },
        // the budget: 13 units besides "%s" with a path of 1010 units
        { "a path line too long for the longest path", L"x_fr.rc", pathLine.Bytes(), {},
          { "text 133 (" + line(133) + "): 1030 of at most 1023 units with the longest registry path; shorten it "
            "by 7 units", "1 problem" }, 1 },
        { "a status line too long for its 260 units", L"x_fr.rc", statusLine.Bytes(), {},
          { "text 134 (" + line(134) + "): 260 of at most 259 units with text 140; shorten it or text 140 by 1 "
            "unit", "1 problem" }, 1 },
        // characters the report shows only escaped: the report uses the English text
        { "a right-to-left override in a format text", L"x_fr.rc", rightToLeft.Bytes(), {},
          { "text 132 (" + line(132) + "): holds <U+202E> at unit 18, a character the report shows only escaped; "
            "it would use the English text \"Object-Name: %s\"", "1 problem" }, 1 },
        { "a zero-width joiner", L"x_fr.rc", joiner.Bytes(), {},
          { "text 138 (" + line(138) + "): holds <U+200D> at unit 10, a character the report shows only escaped; "
            "it would use the English text \"Process\"", "1 problem" }, 1 },
        { "a line break", L"x_fr.rc", lineBreak.Bytes(), {},
          { "text 140 (" + line(140) + "): holds <U+000A> at unit 7, a character the report shows only escaped; "
            "it would use the English text \"Hidden\"", "1 problem" }, 1 },
        // a percent sign: a conversion's mark in a format text, itself in a value text
        { "a percent sign in a value text", L"x_fr.rc", percentValue.Bytes(), {},
          { "note: text 148 (" + line(148) + "): the '%' at unit 9 is printed as it stands (\"Oui (100%%).\" is "
            "no format: %% prints two, %s prints %s)", fine }, 0 },
        { "a percent sign in a format text", L"x_fr.rc", percentFormat.Bytes(), {}, { fine }, 0 },
    };
    for (const auto &c : cases) {
        std::wstring file = WorkPath(c.file);
        ASSERT_TRUE(WriteBytes(file, c.bytes));
        std::vector<std::wstring> args = c.options;
        args.push_back(file);
        ProgramRun run = RunProgram(BinPath(L"rescheck.exe"), args);
        std::string expected = Lines(ToUtf8(file) + ": ", c.lines);
        EXPECT_EQ(run.out, expected) << c.name << "\nexpected:\n" << expected << "got:\n" << run.out << run.err;
        EXPECT_EQ(run.dwExitCode, c.dwExit) << c.name;
    }
}

TEST(Resources, CheckerReadsTheLanguageOfABuiltLibrary)
{
    std::wstring dll = BinPath(L"mislabelled_fr.dll");
    ProgramRun run = Rescheck(dll);
    std::string expected = Lines(ToUtf8(dll) + ": ", { "the string table is marked 0x09, 0x01 (English), not fr "
                                                      "(French): its source needs LANGUAGE 0x0C, 0x01",
                                                      "1 problem" });
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.dwExitCode, 1u);
}

TEST(Resources, CheckerAnswersItsCommandLine)
{
    const std::string tryHelp = "Try 'rescheck --help' for the options.\n";
    struct Case {
        std::vector<std::wstring> args;
        DWORD dwExit;
        std::string out;   // "*..." : starts with
    } cases[] = {
        { { L"--help" }, 0, "*usage: rescheck [--language CODE] FILE...\n" },
        { { L"--version" }, 0,
          "rescheck 1.0.0 (the translators' check of dorsk.dll's report-string libraries)\n" },
        { { L"-h" }, 0, "*usage: rescheck [--language CODE] FILE...\n" },
        { {}, 2, "rescheck: no file to check\n" + tryHelp },
        { { L"--colour" }, 2, "rescheck: unknown option --colour\n" + tryHelp },
        { { L"--language" }, 2, "rescheck: --language: missing value (a two-letter language code such as fr)\n" +
                                    tryHelp },
        { { L"--language=french", L"x.rc" }, 2,
          "rescheck: --language: expected a two-letter language code such as fr, got \"french\"\n" + tryHelp },
        // the budgets of the built-in texts: the path and name lines leave 13 units besides "%s"
        { { L"--budgets" }, 0, "*budgets of the built-in texts (units, the 0 not counted):\n"
                               "text 101: 7 of at most 246 (the product name)\n"
                               "text 102: 15 of at most 254 (the product name)\n" },
    };
    for (const auto &c : cases) {
        ProgramRun run = RunProgram(BinPath(L"rescheck.exe"), c.args);
        std::string shown = c.args.empty() ? "(no arguments)" : ToUtf8(c.args[0]);
        if (c.out[0] == '*')
            EXPECT_EQ(run.out.rfind(c.out.substr(1), 0), 0u) << shown << ":\n" << run.out;
        else
            EXPECT_EQ(run.out, c.out) << shown;
        EXPECT_EQ(run.dwExitCode, c.dwExit) << shown;
    }
    ProgramRun help = RunProgram(BinPath(L"rescheck.exe"), { L"--help" });
    for (const char *text : { "#pragma code_page(65001)", "Latin-1", "UTF-16", "closed", "LANGUAGE", "--language",
                              "--budgets", "conversions", "1010 units", "Exit codes: 0 no problems, 1 problems, 2" })
        EXPECT_NE(help.out.find(text), std::string::npos) << "--help does not mention " << text;
    ProgramRun budgets = RunProgram(BinPath(L"rescheck.exe"), { L"--budgets" });
    for (const char *text : { "text 132: 15 of at most 15 (the file name line)\n",
                              "text 133: 15 of at most 15 (the registry path line)\n" })
        EXPECT_NE(budgets.out.find(text), std::string::npos) << budgets.out;
}

TEST(Resources, TheDocsTableOfTextsIsTheReportsOwn)
{
    // docs/report-texts.md: "| ID | `built-in text` | where used | capacity | budget | conversions |"
    std::string doc = ReadBytes(SourcePath(L"docs\\report-texts.md"));
    ProgramRun budgets = RunProgram(BinPath(L"rescheck.exe"), { L"--budgets" });
    std::map<unsigned, std::vector<std::string>> rows;
    for (const auto &line : SplitLines(doc, "\n")) {
        std::vector<std::string> cells;
        for (size_t at = 0; (at = line.find('|', at)) != std::string::npos && at + 1 < line.size(); at++) {
            size_t end = line.find('|', at + 1);
            std::string cell = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            cells.push_back(cell.substr(1, cell.size() - 2));
        }
        if (cells.size() == 6 && !cells[0].empty() && isdigit((unsigned char)cells[0][0]))
            rows[(unsigned)std::stoul(cells[0])] = cells;
    }
    EXPECT_EQ(rows.size(), (size_t)AR_TEXT_COUNT);
    for (const auto &row : g_aReportTexts) {
        auto it = rows.find(row.uId);
        ASSERT_NE(it, rows.end()) << "text " << row.uId << " has no row";
        const std::vector<std::string> &cells = it->second;
        EXPECT_EQ(cells[1], "`" + ToUtf8(row.pwszFallback) + "`") << "text " << row.uId;
        EXPECT_EQ(cells[3], std::to_string(row.cchLookup)) << "text " << row.uId;
        std::string figure = "text " + std::to_string(row.uId) + ": ";
        size_t at = budgets.out.find(figure);
        ASSERT_NE(at, std::string::npos) << budgets.out;
        size_t of = budgets.out.find(" of at most ", at);
        std::string budget = budgets.out.substr(of + 12, budgets.out.find(' ', of + 12) - of - 12);
        EXPECT_EQ(cells[4].substr(0, cells[4].find(' ')), budget) << "text " << row.uId;
    }
}

TEST(Resources, CheckerReportsAFileItCannotRead)
{
    // the system's reason, as arreport gives it
    struct Case {
        std::wstring file;
        std::string reason;
    } const cases[] = {
        { WorkPath(L"absent.rc"), "cannot be read: " + SystemReason(ERROR_FILE_NOT_FOUND) },
        { WorkPath(L"no-such-folder\\x_fr.rc"), "cannot be read: " + SystemReason(ERROR_PATH_NOT_FOUND) },
        { WorkPath(L"absent.dll"), "cannot be read: " + SystemReason(ERROR_FILE_NOT_FOUND) },
    };
    for (const Case &c : cases) {
        ProgramRun run = Rescheck(c.file);
        EXPECT_EQ(run.out, ToUtf8(c.file) + ": " + c.reason + "\n");
        EXPECT_EQ(run.dwExitCode, 2u) << ToUtf8(c.file);
    }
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
        bool checker = ArSameConversions(c.format, c.reference);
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

// A library whose texts would forge or hide lines (tests/fixtures/hostile_unsafe.rc):
// a right-to-left override in "Object-Name", a forged object block after CR
// LF in "Object-Path", a line separator, a zero-width space, a literal
// escape, a lone surrogate, a tag character, a noncharacter, and a text its
// lookup cuts into a lone surrogate. Each is refused as the lookup read it:
// the line uses the built-in text, every other text of the library is used,
// and each refusing lookup logs one line. The report and the log:
// tests/expected/resources_unsafe_texts.txt.
TEST(Resources, ALibraryTextThatWouldForgeOrHideALineIsNotUsed)
{
    Scan scan;
    scan.AddRegistry(L"HKLM\\SOFTWARE\\Hx\\Run");
    scan.AddFile(L"C:\\hx\\drv.sys", AR_OBJECT_FILE);
    scan.AddProcess(4242, L"hxsvc.exe", L"C:\\hx\\hxsvc.exe");
    scan.Times(9, 5, 3, 10, 0, 59).Counters(48213, 1, 1, 1);
    UseLibrary(scan, L"hostile_unsafe.dll", L"h_unsafe.dll");
    Outcome out = WriteReport(scan, WorkPath(L"unsafe.txt"));
    ASSERT_TRUE(out.bResult) << Join(out.log);

    ExpectedCases expected("resources_unsafe_texts.txt",
                           "# Resources.ALibraryTextThatWouldForgeOrHideALineIsNotUsed: the report (line 2 masked)\n"
                           "# and the log (function and message) of a scan with tests/fixtures/hostile_unsafe.rc.");
    EXPECT_EQ(expected.Check("report", MaskDate(out.text)), "");
    EXPECT_EQ(expected.Check("log", Join(out.log, "\r\n")), "");
    // 132 and 133 in each of the three lists, then 146, 154, 195, 137, 140, 123 and 153 once
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "LoadReportString Unsafe character in report text"), 13);
    std::wstring text((const wchar_t *)out.bytes.data(), out.bytes.size() / 2);
    for (const wchar_t *pwsz : { L"\u202E", L"\u2028", L"\u200B", L"\xDB40\xDC41", L"\uFFFF", L"Verified safe",
                                 L"Object-Type:Note", L"Status: %s<" })
        EXPECT_EQ(text.find(pwsz), std::wstring::npos) << ToUtf8(pwsz);
    for (const char *psz : { "Object-Type:Registry key", "Object-Type:Running process", "Settings of the scan" })
        EXPECT_NE(out.text.find(psz), std::string::npos) << psz << ": the library's safe texts are used";
    for (wchar_t wch : text)
        EXPECT_FALSE(wch >= 0xD800 && wch <= 0xDFFF) << "a surrogate in a report of ASCII names";
    RemoveFile(WorkPath(L"unsafe.txt"));
}

// rescheck refuses the very texts dorsk.dll refuses (one rule, from
// text/text_escape.h), as the source and as the built library, and names
// each character as the report would write it: tests/expected/resources_unsafe_check.txt.
TEST(Resources, CheckerRefusesTheTextsTheReportRefuses)
{
    CheckListings("Resources.CheckerRefusesTheTextsTheReportRefuses", "hostile_unsafe", "resources_unsafe_check.txt");
}
