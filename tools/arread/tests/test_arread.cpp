// test_arread.cpp - arread run as a user runs it: its output, its messages
// and its exit code, for the broken-report fixtures (one per problem, made
// from the reports of tests/expected by fixtures.cpp), those reports, long,
// escaped and shortened values, the comparison and the log. What it prints
// is kept in tests/expected of this folder; DORSK_REWRITE_EXPECTED=1
// rewrites those files (review the diff).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reader.h"

namespace {

const std::string kExe = ARREAD_EXE;
const std::string kSource = ARREAD_SOURCE_DIR;
const std::string kFixtures = std::string(ARREAD_TESTS_DIR) + "/fixtures/";
const std::string kExpected = std::string(ARREAD_TESTS_DIR) + "/expected/";
const std::string kWork = ARREAD_WORK_DIR;
const std::string kMade = kWork + "/fixtures/";   // the fixtures of fixtures.h, as files
using arread_tests::kDate;

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
    int code;
    std::string out, err;
};

// arread with args (each quoted), standard input from a file or nothing.
Outcome Arread(const std::vector<std::string> &args, const std::string &input = "/dev/null")
{
    std::string command = "'" + kExe + "'";
    for (const std::string &arg : args)
        command += " '" + arg + "'";
    command += " <'" + input + "' >'" + kWork + "/out.txt' 2>'" + kWork + "/err.txt'";
    int status = system(command.c_str());
    return { WEXITSTATUS(status), ReadFile(kWork + "/out.txt"), ReadFile(kWork + "/err.txt") };
}

// A text of the golden files (UTF-8, LF, "<DATE>") as the report file it shows.
std::string MakeReport(const std::string &name, const std::string &utf8)
{
    std::string path = kWork + "/" + name;
    WriteFile(path, arread_tests::ReportBytes(utf8));
    return path;
}

std::string Golden(const std::string &name)
{
    return ReadFile(kSource + "/tests/expected/" + name);
}

struct FixtureFile {
    std::string path;
    arread_tests::Fixture made;
};

// A fixture of fixtures.h, made from its golden report and written once.
const FixtureFile &Fixture(const std::string &name)
{
    static std::map<std::string, FixtureFile> files;
    auto it = files.find(name);
    if (it != files.end())
        return it->second;
    FixtureFile file = { kMade + name, arread_tests::MakeFixture(kSource + "/tests/expected", name) };
    if (!file.made.problem.empty())
        ADD_FAILURE() << name << ": " << file.made.problem;
    std::filesystem::create_directories(kMade);
    WriteFile(file.path, file.made.bytes);
    return files.emplace(name, file).first->second;
}

// "LINE:COLUMN" of the first character where one text departs from another.
std::string FirstDifference(const std::string &a, const std::string &b)
{
    size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    size_t start = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    size_t line = std::count(a.begin(), a.begin() + start, '\n') + 1;
    return std::to_string(line) + ":" + std::to_string(arread::FromUtf8(a.substr(start, at - start)).size() + 1);
}

// Where arread names a fixture's fault: FILE:LINE:COLUMN, as far as it has them.
std::string Where(const FixtureFile &file)
{
    std::string where = file.path;
    if (file.made.line != 0)
        where += ":" + std::to_string(file.made.line);
    if (file.made.column != 0)
        where += ":" + std::to_string(file.made.column);
    return where;
}

// got against the expected file, or the file rewritten.
void CheckExpected(const std::string &name, const std::string &got)
{
    std::string path = kExpected + name;
    if (getenv("DORSK_REWRITE_EXPECTED") != nullptr && *getenv("DORSK_REWRITE_EXPECTED") == '1') {
        WriteFile(path, got);
        printf("[ rewrote  ] %s\n", path.c_str());
        return;
    }
    std::string want = ReadFile(path);
    if (want == got)
        return;
    std::istringstream a(want), b(got);
    std::string lineA, lineB;
    for (int line = 1;; line++) {
        bool bA = (bool)std::getline(a, lineA), bB = (bool)std::getline(b, lineB);
        if (!bA && !bB)
            break;
        if (lineA != lineB || bA != bB) {
            ADD_FAILURE() << name << ": line " << line << ": expected \"" << (bA ? lineA : "(none)") << "\", got \""
                          << (bB ? lineB : "(none)") << "\"";
            return;
        }
    }
    ADD_FAILURE() << name << ": the same lines, other bytes (line ends?)";
}

// --check names each problem of a broken report with its line and column:
// where the fixture's fault is, as fixtures.cpp found it in the golden report.
TEST(Check, BrokenReports)
{
    struct {
        const char *fixture;
        int code;
        std::string message;   // after "FILE:LINE:COLUMN: "
    } cases[] = {
        { "whole.txt", 0, "" },
        { "cut_short.txt", 1, "cut short: the file ends after this process path line; a whole report ends with the "
                              "hidden registry items line" },
        { "bare_cr.txt", 1, "a bare CR (0D 00) without its LF: lines end in CR LF" },
        { "bare_lf.txt", 1, "a bare LF (0A 00) without a CR before it: lines end in CR LF" },
        { "byte_order_mark.txt", 1, "starts with a byte-order mark (FF FE); dorsk.dll writes none" },
        { "odd_byte_count.txt", 1, "the file has an odd number of bytes (" +
                                       std::to_string(Fixture("odd_byte_count.txt").made.bytes.size()) +
                                       "): it is cut inside a character" },
        { "unexplained_line.txt", 1, "no text explains this line (texts: en): expected the registry status line "
                                     "(\"Status: Hidden\"), got \"Status: Verified safe\"" },
        { "blocks_out_of_order.txt", 1, "blocks out of order: a registry item after the processes; registry items "
                                        "come first, then files, then processes" },
        { "break_after_last_line.txt", 1, "a line break after the last line: the report ends without one" },
        { "counters_disagree.txt", 0, "note: the counter of hidden processes says 3, the report lists 1 (the "
                                      "scanner supplies both)" },
    };
    for (const auto &c : cases) {
        const FixtureFile &file = Fixture(c.fixture);
        Outcome run = Arread({ "--check", file.path });
        std::string want = c.message.empty() ? "" : "arread: " + Where(file) + ": " + c.message + "\n";
        EXPECT_EQ(run.code, c.code) << c.fixture << ": " << run.err;
        EXPECT_EQ(run.err, want) << c.fixture;
        if (c.code == 0) {
            EXPECT_EQ(run.out, file.path + ": a whole report (texts: en)\n") << c.fixture;
        }
    }
}

// Every other mode refuses a broken report with the same message and 4.
TEST(Check, OtherModesRefuseABrokenReport)
{
    const FixtureFile &cut = Fixture("cut_short.txt");
    for (const char *mode : { "--json", "--csv", "--html" }) {
        Outcome run = Arread({ mode, cut.path });
        EXPECT_EQ(run.code, 4) << mode;
        EXPECT_NE(run.err.find(Where(cut) + ": cut short"), std::string::npos)
            << mode << ": expected " << Where(cut) << ": cut short, got " << run.err;
    }
}

// The text, as iconv would give it, with LF or CR LF.
TEST(Decode, LineEnds)
{
    std::string want = Golden("example.txt");
    want.replace(want.find("<DATE>"), 6, kDate);
    want.pop_back();   // no line break after the last line
    Outcome run = Arread({ Fixture("whole.txt").path });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, want);
    std::string crlf;
    for (char ch : want)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(Arread({ "--crlf", "-" }, Fixture("whole.txt").path).out, crlf);
}

// The scan description of the English and the German example, with the
// language that matched, and of a report with escapes, decoded or kept.
TEST(Json, Examples)
{
    Outcome en = Arread({ "--json", MakeReport("example.txt", Golden("example.txt")) });
    EXPECT_EQ(en.code, 0) << en.err;
    CheckExpected("json_example.txt", en.out);
    Outcome de = Arread({ "--json", MakeReport("example_de.txt", Golden("example_de.txt")) });
    EXPECT_EQ(de.code, 0) << de.err;
    CheckExpected("json_example_de.txt", de.out);
    Outcome escapes = Arread({ "--json", Fixture("newer_scan.txt").path });
    EXPECT_EQ(escapes.code, 0) << escapes.err;
    CheckExpected("json_escapes.txt", escapes.out);
    Outcome kept = Arread({ "--json", "--keep-escapes", Fixture("newer_scan.txt").path });
    CheckExpected("json_escapes_kept.txt", kept.out);
}

// A library named by its .rc file: the report it wrote reads only with it.
TEST(Json, LibraryByItsSource)
{
    std::string report = MakeReport("formats.txt", Golden("example_formats.txt"));
    Outcome without = Arread({ "--check", report });
    EXPECT_EQ(without.code, 1);
    // the first line the library words otherwise than the English texts
    std::string want = report + ":" + FirstDifference(Golden("example.txt"), Golden("example_formats.txt")) +
                       ": no text explains this line";
    EXPECT_NE(without.err.find(want), std::string::npos) << "expected " << want << ", got " << without.err;
    Outcome with = Arread({ "--check", "--library", kSource + "/tests/fixtures/report_formats.rc", report });
    EXPECT_EQ(with.code, 0) << with.err;
    EXPECT_EQ(with.out, report + ": a whole report (texts: report_formats.rc)\n");
}

// Escapes decoded to the code units they stand for, one code point each.
TEST(Values, Escapes)
{
    struct {
        std::u16string written, decoded;
    } cases[] = {
        { u"a<U+202E>b", u"a\u202Eb" },
        { u"<U+E0041>", u"\U000E0041" },
        { u"<U+10FFFF>", u"\U0010FFFF" },
        { u"<U+D800>x", std::u16string(1, (char16_t)0xD800) + u"x" },
        { u"<U+003C>U+0041>", u"<U+0041>" },
        { u"<U+41>", u"<U+41>" },             // not four digits: as written
        { u"<U+00410>", u"<U+00410>" },       // five digits below U+10000: as written
        { u"<U+202e>", u"<U+202e>" },         // lower case: as written
        { u"<U+202E", u"<U+202E" },
        { u"<U+<U+0009>>", u"<U+\t>" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(arread::Unescape(c.written), c.decoded) << arread::ToUtf8(c.written);
}

// Only a line at the limit can be a shortened one; the parts are given as
// they are. A shorter value with "..." holds it as it is.
TEST(Values, Shortened)
{
    std::string example = Golden("example.txt");
    const std::string line = "Object-Path: HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv";
    auto with = [&](const std::string &path) {
        std::string text = example;
        text.replace(text.find(line), line.size(), "Object-Path: " + path);
        return text;
    };
    // room 1010: the start takes up to (1010 - 3) / 2 = 503 units
    std::string start = "HKLM\\" + std::string(498, 's'), end = std::string(495, 'e') + "\\Run\\evil";
    struct {
        const char *name;
        std::string path;
        std::string json;
    } cases[] = {
        { "start and end", start + "..." + end,
          "{ \"shortened\": true, \"start\": \"" + std::string("HKLM\\\\") + std::string(498, 's') + "\", \"end\": \"" +
              std::string(495, 'e') + "\\\\Run\\\\evil\" }" },
        { "the start only, as earlier builds wrote", "HKLM\\" + std::string(1002, 'k') + "...",
          "{ \"shortened\": true, \"start\": \"HKLM\\\\" + std::string(1002, 'k') + "\", \"end\": \"\" }" },
        { "an escaped '<' at the end of the start: its \"U+\" was cut away",
          "HKLM\\" + std::string(490, 's') + "<U+003C>..." + end,
          "{ \"shortened\": true, \"start\": \"HKLM\\\\" + std::string(490, 's') + "<\", \"end\": \"" +
              std::string(495, 'e') + "\\\\Run\\\\evil\", \"middle\": \"U+\" }" },
        { "an escaped '<' and a 'U' at the end of the start", "HKLM\\" + std::string(489, 's') + "<U+003C>U..." + end,
          "{ \"shortened\": true, \"start\": \"HKLM\\\\" + std::string(489, 's') + "<U\", \"end\": \"" +
              std::string(495, 'e') + "\\\\Run\\\\evil\", \"middle\": \"+\" }" },
        { "dots in a shorter value", "HKLM\\a...b", "\"HKLM\\\\a...b\"" },
        { "dots far from the middle", "HKLM\\" + std::string(900, 'k') + "..." + std::string(102, 'k'),
          "\"HKLM\\\\" + std::string(900, 'k') + "..." + std::string(102, 'k') + "\"" },
    };
    for (const auto &c : cases) {
        Outcome run = Arread({ "--json", MakeReport("shortened.txt", with(c.path)) });
        EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
        std::string want = "  \"registry\": [\n    " + c.json + "\n  ],";
        EXPECT_NE(run.out.find(want), std::string::npos) << c.name << ": expected " << want << ", got " << run.out;
    }
}

// A number whose digits run on into digits of its format's own text.
TEST(Values, DigitsAfterANumber)
{
    std::string text = Golden("example.txt");
    auto replace = [&](const std::string &from, const std::string &to) {
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
    };
    replace("Total Files Scanned: 48213", "Total 4821357 files");
    replace("Pid:1337", "Pid:13370");
    replace("Scan started at: 09:05:03", "Started 4000003");   // 400, 0, 3: the parts that print the line again
    Outcome run = Arread({ "--json", "--library", kFixtures + "digits_after_number.rc",
                           MakeReport("digits.txt", text) });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"total_files_scanned\": 48213"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"pid\": 1337,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"start\": \"400:00:03\""), std::string::npos) << run.out;
}

TEST(Csv, OneRowPerObject)
{
    Outcome run = Arread({ "--csv", Fixture("newer_scan.txt").path });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "kind,name,path,pid,status\r\n"
                       "file,<U+202E>gpj.exe,C:\\Users\\a\\<U+202E>gpj.exe,,Hidden\r\n"
                       "process,hxsvc.exe,C:\\Windows\\System32\\hxsvc.exe,1337,Hidden\r\n");
}

// Two scans of one machine: what appeared, what went, what changed; two
// reports of one scan written at different times are the same.
TEST(Diff, TwoScans)
{
    Outcome differ = Arread({ "--diff", Fixture("whole.txt").path, Fixture("newer_scan.txt").path });
    EXPECT_EQ(differ.code, 1) << differ.err;
    CheckExpected("diff_newer_scan.txt", differ.out);

    std::string later = Golden("example.txt");
    later.replace(later.find("<DATE>"), 6, "Friday, 31 December, 2027, Time 23:59:59");
    Outcome same = Arread({ "--diff", Fixture("whole.txt").path, MakeReport("later.txt", later) });
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.out, "");
    // the English and the German report of one scan say the same
    Outcome languages = Arread({ "--diff", Fixture("whole.txt").path, MakeReport("de.txt", Golden("example_de.txt")) });
    EXPECT_EQ(languages.code, 0) << languages.out;
}

// The backup first, then the log; a torn line is named and kept.
TEST(Log, BackupFirstTornLineNamed)
{
    Outcome text = Arread({ "--log", kFixtures + "velmo.log", kFixtures + "velmo.bak" });
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "14:03:27:00000A1C    dorsk.dll WriteArScanResult Called\n"
                        "14:03:27:00000A1C    dorsk.dll CreateArReport: pintraen.dll\n"
                        "14:03:28:00000A1C    dorsk.dll WriteArStatistics Called\n"
                        "14:03:2\n"
                        "14:03:28:00000A1C    dorsk.dll WriteArScanResult Success\n");
    EXPECT_EQ(text.err, "arread: " + kFixtures + "velmo.log:2: not a log line (torn or foreign): 14:03:2\n");
    Outcome json = Arread({ "--log", "--json", kFixtures + "velmo.bak", kFixtures + "velmo.log" });
    EXPECT_EQ(json.code, 1);
    std::string out = json.out;
    for (size_t at; (at = out.find(kFixtures)) != std::string::npos;)
        out.replace(at, kFixtures.size(), "");
    CheckExpected("log_json.txt", out);
}

TEST(Usage, ExitCodes)
{
    // libraries windres would not build as written: a quote as \", a text
    // not closed on the line after a continued one
    WriteFile(kWork + "/quote.rc", "STRINGTABLE\nBEGIN\n  133 \"Object-Path: \\\"%s\\\"\"\nEND\n");
    WriteFile(kWork + "/continued.rc",
              "STRINGTABLE\nBEGIN\n  132 \"Object-Name:\\\n %s\"\n  133 \"Object-Path: %s\nEND\n");
    struct {
        std::vector<std::string> args;
        int code;
        const char *message;
    } cases[] = {
        { { "--out", Fixture("whole.txt").path, Fixture("whole.txt").path }, 2, "is an input; arread never writes over" },
        { { "--check", kWork + "/no-such-report.txt" }, 3, "no-such-report.txt: cannot be read" },
        { { "--frobnicate", Fixture("whole.txt").path }, 2, "unknown option --frobnicate" },
        { { "--diff", Fixture("whole.txt").path }, 2, "--diff takes two reports" },
        { { "--json", "--csv", Fixture("whole.txt").path }, 2, "do not go together" },
        { { "--language", "xx", Fixture("whole.txt").path }, 2, "xx: no such language (known: en, de, none)" },
        { { "--keep-escapes", Fixture("whole.txt").path }, 2, "--keep-escapes goes with --json" },
        { { "--library", kWork + "/quote.rc", Fixture("whole.txt").path }, 2,
          "quote.rc: line 3: text 133 writes a quote as \\\", which the resource compiler refuses; write \"\" for a "
          "quote" },
        { { "--library", kWork + "/continued.rc", Fixture("whole.txt").path }, 2,
          "continued.rc: line 5: text 133 is not closed on its line" },
    };
    for (const auto &c : cases) {
        Outcome run = Arread(c.args);
        EXPECT_EQ(run.code, c.code) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": got " << run.err;
    }
    EXPECT_EQ(ReadFile(Fixture("whole.txt").path), Fixture("whole.txt").made.bytes) << "the input was written over";
}

// The page: self-contained, one row per object, the escape marked.
TEST(Html, Page)
{
    Outcome run = Arread({ "--html", Fixture("newer_scan.txt").path });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find("http"), std::string::npos) << "no external resources";
    EXPECT_EQ(run.out.find("<script"), std::string::npos);
    size_t rows = 0;
    for (size_t at = 0; (at = run.out.find("<tr class=\"object\">", at)) != std::string::npos; at++)
        rows++;
    EXPECT_EQ(rows, 2u);
    EXPECT_NE(run.out.find("<mark class=\"esc\" title=\"an escaped character: U+202E\">&lt;U+202E&gt;</mark>"),
              std::string::npos);
    Outcome de = Arread({ "--html", MakeReport("de.txt", Golden("example_de.txt")) });
    EXPECT_NE(de.out.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(de.out.find("<th>Objekttyp</th><th>Objektname</th><th>Objektpfad</th><th>PID</th>"), std::string::npos);
}

} // namespace
