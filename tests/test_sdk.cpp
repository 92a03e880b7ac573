// dorsk.dll as a Windows component, and the preview tool a scanner team
// uses: the version resource read back with the version API, arreport's
// reports in English and German, and its answers to bad descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "harness.h"

using namespace dorsk_test;

namespace {

ProgramRun Arreport(const std::vector<std::wstring> &args, const ProgramPlace &place = ProgramPlace())
{
    return RunProgram(BinPath(L"arreport.exe"), args, place);
}

// What arreport --print shows: the path line, then the report and a line break.
std::string Printed(const std::wstring &reportPath, const std::string &report)
{
    return ToUtf8(reportPath) + "\r\n" + report + "\r\n";
}

// The printed report with its date line masked.
std::string MaskPrinted(const std::string &printed)
{
    size_t start = printed.find('\n');
    if (start == std::string::npos)
        return printed;
    return printed.substr(0, start + 1) + MaskDate(printed.substr(start + 1));
}

const char kTryHelp[] = "Try 'arreport --help' for the options.\r\n";

} // namespace

TEST(Sdk, VersionResourceReadsBack)
{
    std::wstring dll = BinPath(L"dorsk.dll");
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(dll.c_str(), &dwHandle);
    ASSERT_GT(cb, 0u) << "no version resource in dorsk.dll";
    std::vector<BYTE> data(cb);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, cb, data.data()));

    VS_FIXEDFILEINFO *pFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", (void **)&pFixed, &cbFixed));
    EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(pFixed->dwFileVersionMS, (DWORD)MAKELONG(SDK_VERSION_MINOR, SDK_VERSION_MAJOR));
    EXPECT_EQ(pFixed->dwFileVersionLS, (DWORD)MAKELONG(0, SDK_VERSION_PATCH));
    EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);
    EXPECT_EQ(pFixed->dwFileType, (DWORD)VFT_DLL);

    struct Translation { WORD wLanguage, wCodePage; } *pTranslations = nullptr;
    UINT cbTranslations = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", (void **)&pTranslations, &cbTranslations));
    ASSERT_GE(cbTranslations, sizeof(Translation));
    wchar_t wszBlock[64];
    swprintf(wszBlock, 64, L"\\StringFileInfo\\%04x%04x\\", pTranslations->wLanguage, pTranslations->wCodePage);

    struct Case {
        const wchar_t *key;
        std::string expected;
    } cases[] = {
        { L"CompanyName", SDK_COMPANY_NAME },
        { L"ProductName", SDK_PRODUCT_NAME },
        { L"FileDescription", SDK_FILE_DESCRIPTION },
        { L"OriginalFilename", "dorsk.dll" },
        { L"FileVersion", SDK_VERSION },
        { L"ProductVersion", SDK_VERSION },
    };
    for (const auto &c : cases) {
        wchar_t *pwszValue = nullptr;
        UINT cchValue = 0;
        std::wstring query = std::wstring(wszBlock) + c.key;
        std::string got = VerQueryValueW(data.data(), query.c_str(), (void **)&pwszValue, &cchValue) && pwszValue
                              ? ToUtf8(pwszValue)
                              : "(absent)";
        EXPECT_EQ(got, c.expected) << ToUtf8(c.key) << ": expected \"" << c.expected << "\", got \"" << got << "\"";
    }
}

TEST(Sdk, ArreportWritesTheExampleReportInEnglishAndGerman)
{
    std::wstring description = SourcePath(L"tests\\fixtures\\sdk_example.json");
    std::wstring report = WorkPath(L"arreport.txt");
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
        std::string golden;
    } cases[] = {
        { "description, English by default", { L"--out", report, description }, "example.txt" },
        { "description, --language de", { L"--out", report, L"--language", L"de", description }, "example_de.txt" },
        { "description, --language=de --out=REPORT", { L"--out=" + report, L"--language=de", description },
          "example_de.txt" },
        { "description, built-in texts", { L"--out", report, L"--language", L"none", description }, "example.txt" },
        { "built-in sample scan", { L"--out", report }, "example.txt" },
        { "built-in sample scan in German", { L"--language", L"de", L"--out", report }, "example_de.txt" },
        { "options after the description", { description, L"--out", report, L"--language=de" }, "example_de.txt" },
    };
    for (const auto &c : cases) {
        RemoveFile(report);
        std::vector<std::wstring> args = { L"--print" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = Arreport(args);
        EXPECT_EQ(CheckExpected(c.golden, MaskDate(ReportText(report))), "") << c.name;
        // CR LF throughout: the path line, the report's lines and the last break
        std::string expected = Printed(report, ExpectedReport(c.golden));
        EXPECT_EQ(DiffLines(expected, MaskPrinted(run.out)), "") << c.name << "\n" << run.err;
        EXPECT_EQ(MaskPrinted(run.out), expected) << c.name;
        EXPECT_EQ(run.dwExitCode, 0u) << c.name;
        std::vector<std::string> lines = SplitLines(ReportText(report));
        EXPECT_TRUE(lines.size() > 1 && IsDateLine(lines[1])) << c.name;
    }
}

TEST(Sdk, ArreportWithoutPrintShowsThePathOnly)
{
    std::wstring report = WorkPath(L"quiet.txt");
    ProgramRun run = Arreport({ L"--out", report, SourcePath(L"tests\\fixtures\\sdk_example.json") });
    EXPECT_EQ(run.out, ToUtf8(report) + "\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.dwExitCode, 0u);
    EXPECT_TRUE(FileExists(report));
}

TEST(Sdk, ArreportWritesToTheCurrentFolderByDefault)
{
    std::wstring folder = WorkPath(L"here\\");
    CreateDirectoryW(folder.c_str(), NULL);
    // "--" makes a description whose name starts with '-' a file, not an option
    std::wstring dashed = folder + L"-scan.json";
    ASSERT_TRUE(CopyFileW(SourcePath(L"tests\\fixtures\\sdk_example.json").c_str(), dashed.c_str(), FALSE));
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
    } cases[] = {
        { "the sample scan", {} },
        { "a description after --", { L"--", L"-scan.json" } },
    };
    for (const auto &c : cases) {
        RemoveFile(folder + L"arreport.txt");
        ProgramRun run = Arreport(c.args, ProgramPlace{ folder, L"" });
        EXPECT_EQ(run.out, ToUtf8(folder) + "arreport.txt\r\n") << c.name << "\n" << run.err;
        EXPECT_EQ(run.dwExitCode, 0u) << c.name;
        EXPECT_EQ(CheckExpected("example.txt", MaskDate(ReportText(folder + L"arreport.txt"))), "") << c.name;
    }
}

TEST(Sdk, ArreportReadsUtf8AndUtf16FromAFileOrStandardInput)
{
    std::string utf8 = ReadBytes(SourcePath(L"tests\\fixtures\\sdk_example.json"));
    std::string utf16le = Utf8ToUtf16le(utf8), utf16be = utf16le;
    for (size_t i = 0; i + 1 < utf16be.size(); i += 2)
        std::swap(utf16be[i], utf16be[i + 1]);
    struct Case {
        const char *name;
        std::string bytes;
        bool bStdin;
    } cases[] = {
        { "UTF-8", utf8, false },
        { "UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, false },
        { "UTF-16LE with a byte-order mark (Notepad's Unicode)", "\xFF\xFE" + utf16le, false },
        { "UTF-16LE without a byte-order mark", utf16le, false },
        { "UTF-16BE with a byte-order mark", "\xFE\xFF" + utf16be, false },
        { "UTF-8 on standard input", utf8, true },
        { "UTF-16LE on standard input", "\xFF\xFE" + utf16le, true },
    };
    std::wstring input = WorkPath(L"input.json"), report = WorkPath(L"input.txt");
    for (const auto &c : cases) {
        RemoveFile(report);
        ASSERT_TRUE(WriteBytes(input, c.bytes));
        ProgramRun run = c.bStdin ? Arreport({ L"--out", report, L"-" }, ProgramPlace{ L"", input })
                                  : Arreport({ L"--out", report, input });
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.dwExitCode, 0u) << c.name;
        EXPECT_EQ(CheckExpected("example.txt", MaskDate(ReportText(report))), "") << c.name;
    }
}

TEST(Sdk, ArreportWritesTheReportToStandardOutput)
{
    // The report goes through a file of arreport's own, which it removes.
    wchar_t wszTemp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, wszTemp), 0u);
    auto ownFiles = [&]() {
        int n = 0;
        WIN32_FIND_DATAW data;
        HANDLE hFind = FindFirstFileW((std::wstring(wszTemp) + L"arr*.tmp").c_str(), &data);
        for (BOOL bMore = hFind != INVALID_HANDLE_VALUE; bMore; bMore = FindNextFileW(hFind, &data))
            n++;
        if (hFind != INVALID_HANDLE_VALUE)
            FindClose(hFind);
        return n;
    };
    int nBefore = ownFiles();
    std::wstring input = WorkPath(L"stdin.json");
    ASSERT_TRUE(CopyFileW(SourcePath(L"tests\\fixtures\\sdk_example.json").c_str(), input.c_str(), FALSE));
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
        bool bUtf8;
    } cases[] = {
        { "--out -: the report's UTF-16LE bytes, nothing else", { L"--out", L"-" }, false },
        { "--out=- --print: UTF-8 with CR LF throughout", { L"--out=-", L"--print" }, true },
        { "description from standard input, report to standard output", { L"--out", L"-", L"-" }, false },
    };
    for (const auto &c : cases) {
        ProgramRun run = Arreport(c.args, ProgramPlace{ L"", input });
        std::string got = c.bUtf8 ? MaskDate(run.out) : MaskDate(Utf16leToUtf8(run.out));
        if (c.bUtf8) {   // the last line ended too
            ASSERT_GE(got.size(), 2u) << c.name;
            EXPECT_EQ(got.substr(got.size() - 2), "\r\n") << c.name;
            got.resize(got.size() - 2);
        }
        EXPECT_EQ(CheckExpected("example.txt", got), "") << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.dwExitCode, 0u) << c.name;
    }
    EXPECT_EQ(ownFiles(), nBefore) << "a report file was left in " << ToUtf8(wszTemp);
}

TEST(Sdk, ArreportAnswersItsCommandLine)
{
    std::string version = std::string("dorsk.dll ") + SDK_VERSION + " (" + SDK_FILE_DESCRIPTION + ", " +
                          SDK_COMPANY_NAME + ")\r\n";
    std::wstring absent = WorkPath(L"absent.json");
    struct Case {
        std::vector<std::wstring> args;
        DWORD dwExit;
        std::string out, err;
    } cases[] = {
        { { L"--version" }, 0, version, "" },
        { { L"--language" }, 2, "",
          "arreport: --language: missing value (a two-letter language code such as de, or none)\r\n" },
        { { L"--language", L"--print" }, 2, "",
          "arreport: --language: missing value (a two-letter language code such as de, or none)\r\n" },
        { { L"--out" }, 2, "", "arreport: --out: missing value (the report file, or - for standard output)\r\n" },
        { { L"--out=" }, 2, "", "arreport: --out: empty value (the report file, or - for standard output)\r\n" },
        { { L"--print=yes" }, 2, "", "arreport: --print takes no value (got --print=yes)\r\n" },
        { { L"--colour" }, 2, "", "arreport: unknown option --colour\r\n" },
        { { L"--colour=red" }, 2, "", "arreport: unknown option --colour\r\n" },
        { { L"-x" }, 2, "", "arreport: unknown option -x\r\n" },
        { { L"a.json", L"b.json" }, 2, "", "arreport: one scan description only (got a.json and b.json)\r\n" },
        { { L"--language=deutsch" }, 2, "",
          "arreport: --language: expected a two-letter language code such as \"en\" or \"de\", or \"none\" for the "
          "built-in texts, got \"deutsch\"\r\n" },
        // zz is no language: the build refuses a resources/pintra_zz.rc
        { { L"--language", L"zz" }, 2, "",
          "arreport: --language: no report-string library zz here: pintrazz.dll is not beside arreport.exe\r\n" },
        { { absent }, 2, "", "arreport: " + ToUtf8(absent) + ": cannot be read: " + SystemReason(2) + "\r\n" },
    };
    for (const auto &c : cases) {
        std::wstring shown;
        for (const auto &arg : c.args)
            shown += L" " + arg;
        ProgramRun run = Arreport(c.args);
        // a usage problem also points to --help
        bool bUsage = c.dwExit == 2 && c.args[0] != absent;
        std::string err = c.err + (bUsage ? kTryHelp : "");
        EXPECT_EQ(run.err, err) << "arreport" << ToUtf8(shown);
        EXPECT_EQ(run.out, c.out) << "arreport" << ToUtf8(shown);
        EXPECT_EQ(run.dwExitCode, c.dwExit) << "arreport" << ToUtf8(shown);
    }
}

TEST(Sdk, ArreportHelpListsTheOptionsTheFieldsTheExitCodesAndTheLog)
{
    ProgramRun run = Arreport({ L"--help" });
    EXPECT_EQ(run.dwExitCode, 0u);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: arreport [OPTION]... [SCAN.json | -]\r\n", 0), 0u) << run.out;
    EXPECT_EQ(Arreport({ L"-h" }).out, run.out);
    size_t nLf = std::count(run.out.begin(), run.out.end(), '\n');
    size_t nCrLf = 0;
    for (size_t at = run.out.find("\r\n"); at != std::string::npos; at = run.out.find("\r\n", at + 2))
        nCrLf++;
    EXPECT_EQ(nCrLf, nLf) << "every line ends in CR LF";
    const char *expected[] = {
        // the options
        "--out REPORT", "--print", "--language LANG", "--log", "--version", "--help, -h", "  -- ", "--opt=VALUE",
        // the fields of a description
        "settings.type", "settings.registry", "settings.files", "settings.processes", "settings.ads", "status",
        "times.start", "times.finish", "counters.total_files_scanned", "counters.hidden_files",
        "counters.hidden_processes", "counters.hidden_registry_items", "registry", "files", "processes", "pid",
        "name", "path", "kind", "language", "modules", "folder", "names", "old", "new", "settings.flags",
        "date", "report", "--date DATE",
        // the other forms of a value: a shortened one, a list of code units
        "\"shortened\": true", "\"start\"", "\"end\"", "the list of its UTF-16 code units",
        "[[72, 75, 55296, 0, 65]]",
        // the exit codes and the log
        "Exit codes:", "  0  the report was written", "  1  WriteArScanResult returned FALSE",
        "  2  bad command line or description", "  3  dorsk.dll is missing", "C:\\velmo.log", "velmo.bak",
    };
    for (const char *text : expected)
        EXPECT_NE(run.out.find(text), std::string::npos) << "--help does not mention " << text;
}

TEST(Sdk, ArreportNamesTheFieldOfABadDescription)
{
    const std::string example =
        "\"settings\": {\"type\": \"auto\", \"registry\": true}, \"status\": \"complete\", "
        "\"times\": {\"start\": \"09:05:03\", \"finish\": \"09:17:41\"}";
    std::string longPath(1024, 'x');
    struct Case {
        std::string json;
        std::string message;   // after "arreport: <file>: "
    } cases[] = {
        { "{" + example + ",}", "not valid JSON: parse error at line 1, column 125: syntax error while parsing object "
                                "key - unexpected '}'; expected string literal" },
        { "[1, 2]", "(top level): expected an object {...}, got [1,2]" },
        { "{" + example + ", \"colour\": \"red\"}",
          "colour: unknown field (known here: language, settings, status, times, counters, registry, files, "
          "processes, modules, date, report)" },
        { "{\"status\": \"complete\", \"times\": {\"start\": \"1:2:3\", \"finish\": \"1:2:3\"}}",
          "settings: missing; this field is required" },
        { "{\"settings\": {\"registry\": true}, \"status\": \"complete\"}", "settings.type: missing; this field is required" },
        { "{\"settings\": {\"type\": \"fast\"}, \"status\": \"complete\"}",
          "settings.type: expected \"auto\", \"custom\", or a number from 0 to 255, got \"fast\"" },
        { "{\"settings\": {\"type\": \"auto\", \"ads\": \"yes\"}, \"status\": \"complete\"}",
          "settings.ads: expected true or false, got \"yes\"" },
        { "{\"settings\": {\"type\": \"auto\", \"scan_ads\": true}, \"status\": \"complete\"}",
          "settings.scan_ads: unknown field (known here: type, registry, files, processes, ads, flags)" },
        { "{\"settings\": {\"type\": 1}, \"status\": \"done\"}",
          "status: expected \"complete\", \"incomplete\", \"interrupted\", or a number from 0 to 255, got \"done\"" },
        { "{\"settings\": {\"type\": 1}, \"status\": 1, \"times\": {\"start\": \"9:05\", \"finish\": \"1:2:3\"}}",
          "times.start: expected a time \"HH:MM:SS\" (each part a number from 0 to 65535), got \"9:05\"" },
        { "{\"settings\": {\"type\": 1}, \"status\": 1, \"times\": {\"start\": \"1:2:3\", \"finish\": \"70000:0:0\"}}",
          "times.finish: expected a time \"HH:MM:SS\" (each part a number from 0 to 65535), got \"70000:0:0\"" },
        { "{" + example + ", \"counters\": {\"hidden_files\": -1}}",
          "counters.hidden_files: expected a whole number from 0 to 4294967295, got -1, which is out of range" },
        { "{" + example + ", \"counters\": {\"total_files_scanned\": 4294967296}}",
          "counters.total_files_scanned: expected a whole number from 0 to 4294967295, got 4294967296, which is "
          "out of range" },
        { "{" + example + ", \"processes\": [{\"pid\": 1, \"name\": \"a.exe\", \"path\": \"C:\\\\a.exe\"}, "
                          "{\"pid\": 2.5, \"name\": \"b.exe\", \"path\": \"C:\\\\b.exe\"}]}",
          "processes[1].pid: expected a whole number from 0 to 4294967295, got 2.5" },
        { "{" + example + ", \"processes\": [{\"pid\": 1, \"path\": \"C:\\\\a.exe\"}]}",
          "processes[0].name: missing; this field is required" },
        { "{" + example + ", \"registry\": [\"HKLM\\\\x\", 5]}",
          "registry[1]: expected a text \"...\" or a list of UTF-16 code units, got 5" },
        { "{" + example + ", \"registry\": [[72, 70000]]}",
          "registry[0][1]: expected a whole number from 0 to 65535, got 70000, which is out of range" },
        { "{" + example + ", \"registry\": \"HKLM\"}", "registry: expected a list [...], got \"HKLM\"" },
        { "{" + example + ", \"files\": [{\"path\": \"" + longPath + "\"}]}",
          "files[0].path: 1024 units long; the record holds at most 1023" },
        // zz is no language: the build refuses a resources/pintra_zz.rc
        { "{" + example + ", \"language\": \"zz\"}",
          "language: no report-string library zz here: pintrazz.dll is not beside arreport.exe" },
        { "{" + example + ", \"language\": \"deutsch\"}",
          "language: expected a two-letter language code such as \"en\" or \"de\", or \"none\" for the built-in "
          "texts, got \"deutsch\"" },
        { "{" + example + ", \"language\": \"de\", \"modules\": {\"folder\": \"C:\\\\\", \"names\": []}}",
          "language: give either a language or a module table (modules), not both" },
        { "{" + example + ", \"modules\": {\"folder\": \"C:\\\\Torvane\", \"names\": []}}",
          "modules.folder: must end in a backslash, as the library name is appended to it" },
        { "{" + example + ", \"modules\": {\"folder\": \"C:\\\\\", \"names\": [{\"old\": \"pintra.dll\", "
                          "\"new\": \"abcdefghijklm\"}]}}",
          "modules.names[0].new: 13 characters long; the record holds at most 12" },
        // a field given twice: JSON parsers commonly keep the last one silently
        { "{" + example + ", \"status\": \"incomplete\"}", "status: given twice; each field may appear only once" },
        { "{\"settings\": {\"type\": \"auto\", \"ads\": true, \"ads\": false}, \"status\": 1}",
          "settings.ads: given twice; each field may appear only once" },
        { "{" + example + ", \"processes\": [{\"pid\": 1, \"name\": \"a.exe\", \"path\": \"C:\\\\a.exe\"}, "
                          "{\"pid\": 2, \"pid\": 3}]}",
          "processes[1].pid: given twice; each field may appear only once" },
        { "{" + example + ", \"modules\": {\"folder\": \"C:\\\\\", \"names\": [[], {\"old\": \"a\", "
                          "\"old\": \"b\"}]}}",
          "modules.names[1].old: given twice; each field may appear only once" },
        // encodings: UTF-16 is read (see above) or refused by name
        { "\xFF\xFE" + Utf8ToUtf16le("{" + example + "}") + "x", "is UTF-16LE but has an odd number of bytes (" +
          std::to_string(2 + 2 * (example.size() + 2) + 1) + "); save it as UTF-8" },
        { "\xFF\xFE" + Utf8ToUtf16le("{\"") + std::string("\x00\xD8", 2) + Utf8ToUtf16le("\": 1}"),
          "is UTF-16LE with an unpaired surrogate at byte 6; save it as UTF-8" },
        { std::string("\xFF\xFE\0\0{\0\0\0}\0\0\0", 12), "is UTF-32; save it as UTF-8 (or UTF-16)" },
        { "\xFF\xFE" + Utf8ToUtf16le("{" + example + ",}"),
          "not valid JSON (read as UTF-16LE): parse error at line 1, column 125: syntax error while parsing object "
          "key - unexpected '}'; expected string literal" },
        { "{" + example + ",\n \"registry\": [\"Param\xE8tres\"]}",
          "is not UTF-8: line 2, column 21 has the byte 0xE8 (a Latin-1 or Windows-1252 file?); save it as UTF-8" },
        { "{" + example + ", \"registry\": [\"Param\xC3\"]}",
          "is not UTF-8: line 1, column 145 has the byte 0xC3 (a Latin-1 or Windows-1252 file?); save it as UTF-8" },
    };
    std::wstring description = WorkPath(L"bad.json");
    for (const auto &c : cases) {
        std::wstring report = WorkPath(L"bad-report.txt");
        RemoveFile(report);
        ASSERT_TRUE(WriteBytes(description, c.json));
        ProgramRun run = Arreport({ L"--out", report, description });
        std::string expected = "arreport: " + ToUtf8(description) + ": " + c.message + "\r\n";
        EXPECT_EQ(run.err, expected) << "expected:\n" << expected << "got:\n" << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.dwExitCode, 2u) << c.message;
        EXPECT_FALSE(FileExists(report)) << c.message;
    }
}

TEST(Sdk, ArreportSaysWhyNoReportWasWritten)
{
    // A status the report refuses: the export returns FALSE and deletes the file.
    std::wstring description = WorkPath(L"status7.json");
    ASSERT_TRUE(WriteBytes(description, "{\"settings\": {\"type\": \"auto\"}, \"status\": 7, "
                                        "\"times\": {\"start\": \"1:2:3\", \"finish\": \"1:2:4\"}}"));
    // The last-error code the export leaves for that scan, when it sets one.
    Scan scan;
    scan.Type(AR_SCAN_TYPE_AUTO).Status(7).Times(1, 2, 3, 1, 2, 4);
    SetLastError(0);
    ASSERT_FALSE(scan.Write(WorkPath(L"direct.txt"), 0));
    DWORD dwLastError = GetLastError();
    std::string lastError = dwLastError ? "arreport: last error: " + SystemReason(dwLastError) + "\r\n" : "";

    std::wstring folder = WorkPath(L"a folder");
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring report = WorkPath(L"status7.txt"), noFolder = WorkPath(L"no such folder\\report.txt");
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
        std::wstring report;
        std::string err;
    } cases[] = {
        { "refused status, log off", { L"--print", L"--out", report, description }, report,
          "arreport: WriteArScanResult returned FALSE: no report was written\r\n" + lastError +
              "arreport: run with --log to see why in C:\\velmo.log\r\n" },
        { "refused status, log on", { L"--log", L"--out", report, description }, report,
          "arreport: WriteArScanResult returned FALSE: no report was written\r\n"
          "arreport: the log's last error line (C:\\velmo.log): WriteArStatistics Invalid status\r\n" +
              lastError },
        { "report in a folder that does not exist", { L"--out", noFolder }, noFolder,
          "arreport: cannot write the report " + ToUtf8(noFolder) + ": " + SystemReason(ERROR_PATH_NOT_FOUND) +
              "\r\n" },
        { "report path names a folder", { L"--log", L"--out=" + folder }, folder,
          "arreport: cannot write the report " + ToUtf8(folder) + ": " + SystemReason(ERROR_ACCESS_DENIED) +
              "\r\n" },
    };
    for (const auto &c : cases) {
        RemoveFile(report);
        ResetLog();
        ProgramRun run = Arreport(c.args);
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.dwExitCode, 1u) << c.name;
        if (c.report != folder) {
            EXPECT_FALSE(FileExists(c.report)) << c.name;
        }
    }
}

TEST(Sdk, ArreportLanguageNoneNeedsNoLibraryWhateverTheDescriptionSays)
{
    // arreport and dorsk.dll alone in a folder: no report-string library beside them.
    std::wstring folder = WorkPath(L"no libraries\\");
    CreateDirectoryW(folder.c_str(), NULL);
    for (const wchar_t *pwszFile : { L"arreport.exe", L"dorsk.dll" })
        ASSERT_TRUE(CopyFileW(BinPath(pwszFile).c_str(), (folder + pwszFile).c_str(), FALSE)) << ToUtf8(pwszFile);
    const std::string example =
        "\"settings\": {\"type\": \"auto\", \"registry\": true, \"files\": true, \"processes\": true}, "
        "\"status\": \"complete\", \"times\": {\"start\": \"09:05:03\", \"finish\": \"09:17:41\"}, "
        "\"counters\": {\"total_files_scanned\": 48213, \"hidden_processes\": 1, \"hidden_registry_items\": 1}, "
        "\"registry\": [\"HKEY_LOCAL_MACHINE\\\\SYSTEM\\\\CurrentControlSet\\\\Services\\\\hxdrv\"], "
        "\"processes\": [{\"pid\": 1337, \"name\": \"hxsvc.exe\", \"path\": \"C:\\\\Windows\\\\System32\\\\hxsvc.exe\"}]";
    std::wstring report = WorkPath(L"no-library.txt"), description = WorkPath(L"no-library.json");
    struct Case {
        const char *name;
        std::string json;   // "": the built-in sample scan
        std::vector<std::wstring> args;
        DWORD dwExit;
        std::string err;    // after "arreport: "; "" for none
    } cases[] = {
        { "the sample scan (English), --language none", "", { L"--language", L"none" }, 0, "" },
        { "no language given (English), --language none", "{" + example + "}", { L"--language=none" }, 0, "" },
        { "language en, --language none", "{" + example + ", \"language\": \"en\"}", { L"--language", L"none" }, 0,
          "" },
        { "a library that is nowhere, --language none", "{" + example + ", \"language\": \"zz\"}",
          { L"--language", L"none" }, 0, "" },
        { "no language code at all, --language none", "{" + example + ", \"language\": \"deutsch\"}",
          { L"--language", L"none" }, 0, "" },
        { "a module table with a broken folder, --language none",
          "{" + example + ", \"modules\": {\"folder\": \"C:\\\\Torvane\", \"names\": []}}", { L"--language", L"none" },
          0, "" },
        { "both language and modules, --language none",
          "{" + example + ", \"language\": \"de\", \"modules\": {\"folder\": \"C:\\\\\", \"names\": []}}",
          { L"--language", L"none" }, 0, "" },
        // without the override the description's language is looked for
        { "language en without --language", "{" + example + "}", {}, 2,
          ToUtf8(description) + ": language: no report-string library en here: pintraen.dll is not beside "
          "arreport.exe" },
        { "the sample scan without --language", "", {}, 2,
          "the built-in sample scan: language: no report-string library en here: pintraen.dll is not beside "
          "arreport.exe" },
        { "--language de, no library de", "{" + example + ", \"language\": \"en\"}", { L"--language", L"de" }, 2,
          "--language: no report-string library de here: pintrade.dll is not beside arreport.exe" },
    };
    for (const auto &c : cases) {
        RemoveFile(report);
        std::vector<std::wstring> args = { L"--out", report };
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.json.empty()) {
            ASSERT_TRUE(WriteBytes(description, c.json)) << c.name;
            args.push_back(description);
        }
        ProgramRun run = RunProgram(folder + L"arreport.exe", args, ProgramPlace());
        // a command line problem also points to --help
        bool bUsage = c.err.rfind("--", 0) == 0;
        std::string err = c.err.empty() ? "" : "arreport: " + c.err + "\r\n" + (bUsage ? kTryHelp : "");
        EXPECT_EQ(run.err, err) << c.name << "\nexpected:\n" << err << "got:\n" << run.err;
        EXPECT_EQ(run.dwExitCode, c.dwExit) << c.name;
        if (c.dwExit == 0) {
            EXPECT_EQ(run.out, ToUtf8(report) + "\r\n") << c.name;
            // the built-in texts are the English ones
            EXPECT_EQ(CheckExpected("example.txt", MaskDate(ReportText(report))), "") << c.name;
        } else {
            EXPECT_FALSE(FileExists(report)) << c.name;
        }
    }
}

TEST(Sdk, ArreportGivesTheSystemsReasonForADescriptionItCannotRead)
{
    std::wstring folder = WorkPath(L"a description folder");
    CreateDirectoryW(folder.c_str(), NULL);
    std::wstring held = WorkPath(L"held.json");
    ASSERT_TRUE(CopyFileW(SourcePath(L"tests\\fixtures\\sdk_example.json").c_str(), held.c_str(), FALSE));
    // held open with no sharing, as an editor saving the file might
    HANDLE hHeld = CreateFileW(held.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    std::wstring absent = WorkPath(L"absent.json"), noFolder = WorkPath(L"no such folder\\scan.json");
    std::wstring report = WorkPath(L"unread.txt");
    struct Case {
        const char *name;
        std::wstring description;
        DWORD dwError;
    } cases[] = {
        { "a file that does not exist", absent, ERROR_FILE_NOT_FOUND },
        { "a file in a folder that does not exist", noFolder, ERROR_PATH_NOT_FOUND },
        { "a folder", folder, ERROR_ACCESS_DENIED },
        { "a file another program holds", held, ERROR_SHARING_VIOLATION },
    };
    for (const auto &c : cases) {
        RemoveFile(report);
        ProgramRun run = Arreport({ L"--out", report, c.description });
        std::string expected = "arreport: " + ToUtf8(c.description) + ": cannot be read: " + SystemReason(c.dwError) +
                               "\r\n";
        EXPECT_EQ(run.err, expected) << c.name << "\nexpected:\n" << expected << "got:\n" << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.dwExitCode, 2u) << c.name;
        EXPECT_FALSE(FileExists(report)) << c.name;
    }
    CloseHandle(hHeld);
}
