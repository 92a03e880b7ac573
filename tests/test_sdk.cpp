// dorsk.dll as a Windows component, and the preview tool a scanner team
// uses: the version resource read back with the version API, arreport's
// reports in English and German, and its answers to bad descriptions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"
#include "test_sdk_run.h"

using namespace dorsk_test;

namespace {

ProgramRun Arreport(const std::vector<std::wstring> &args)
{
    return RunProgram(BinPath(L"arreport.exe"), args);
}

// What arreport --print shows: the path line, then the report and a line break.
std::string Printed(const std::wstring &reportPath, const std::string &report)
{
    return ToUtf8(reportPath) + "\n" + report + "\n";
}

// The printed report with its date line masked.
std::string MaskPrinted(const std::string &printed)
{
    size_t start = printed.find('\n');
    if (start == std::string::npos)
        return printed;
    return printed.substr(0, start + 1) + MaskDate(printed.substr(start + 1));
}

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
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
        std::string golden;
    } cases[] = {
        { "description, English by default", { description }, "example.txt" },
        { "description, --language de", { L"--language", L"de", description }, "example_de.txt" },
        { "description, built-in texts", { L"--language", L"none", description }, "example.txt" },
        { "built-in sample scan", {}, "example.txt" },
        { "built-in sample scan in German", { L"--language", L"de" }, "example_de.txt" },
    };
    for (const auto &c : cases) {
        std::wstring report = WorkPath(L"arreport.txt");
        RemoveFile(report);
        std::vector<std::wstring> args = { L"--print", L"--out", report };
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = Arreport(args);
        std::string expected = Printed(report, ExpectedReport(c.golden));
        EXPECT_EQ(DiffLines(expected, MaskPrinted(run.out), "\n"), "") << c.name << "\n" << run.err;
        EXPECT_EQ(run.dwExitCode, 0u) << c.name;
        EXPECT_EQ(MaskDate(ReportText(report)), ExpectedReport(c.golden)) << c.name;
        std::vector<std::string> lines = SplitLines(ReportText(report));
        EXPECT_TRUE(lines.size() > 1 && IsDateLine(lines[1])) << c.name;
    }
}

TEST(Sdk, ArreportWithoutPrintShowsThePathOnly)
{
    std::wstring report = WorkPath(L"quiet.txt");
    ProgramRun run = Arreport({ L"--out", report, SourcePath(L"tests\\fixtures\\sdk_example.json") });
    EXPECT_EQ(run.out, ToUtf8(report) + "\n");
    EXPECT_EQ(run.dwExitCode, 0u);
    EXPECT_TRUE(FileExists(report));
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
          "processes, modules)" },
        { "{\"status\": \"complete\", \"times\": {\"start\": \"1:2:3\", \"finish\": \"1:2:3\"}}",
          "settings: missing; this field is required" },
        { "{\"settings\": {\"registry\": true}, \"status\": \"complete\"}", "settings.type: missing; this field is required" },
        { "{\"settings\": {\"type\": \"fast\"}, \"status\": \"complete\"}",
          "settings.type: expected \"auto\", \"custom\", or a number from 0 to 255, got \"fast\"" },
        { "{\"settings\": {\"type\": \"auto\", \"ads\": \"yes\"}, \"status\": \"complete\"}",
          "settings.ads: expected true or false, got \"yes\"" },
        { "{\"settings\": {\"type\": \"auto\", \"scan_ads\": true}, \"status\": \"complete\"}",
          "settings.scan_ads: unknown field (known here: type, registry, files, processes, ads)" },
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
        { "{" + example + ", \"registry\": [\"HKLM\\\\x\", 5]}", "registry[1]: expected a text \"...\", got 5" },
        { "{" + example + ", \"registry\": \"HKLM\"}", "registry: expected a list [...], got \"HKLM\"" },
        { "{" + example + ", \"files\": [{\"path\": \"" + longPath + "\"}]}",
          "files[0].path: 1024 units long; the record holds at most 1023" },
        // zz is no language: the build refuses it in DORSK_LANGUAGES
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
    };
    std::wstring description = WorkPath(L"bad.json");
    for (const auto &c : cases) {
        std::wstring report = WorkPath(L"bad-report.txt");
        RemoveFile(report);
        ASSERT_TRUE(WriteBytes(description, c.json));
        ProgramRun run = Arreport({ L"--out", report, description });
        std::string expected = "arreport: " + ToUtf8(description) + ": " + c.message + "\n";
        EXPECT_EQ(run.err, expected) << "expected:\n" << expected << "got:\n" << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.dwExitCode, 2u) << c.message;
        EXPECT_FALSE(FileExists(report)) << c.message;
    }
}

TEST(Sdk, ArreportPassesOnAFailedReport)
{
    // A status the report refuses: the export returns FALSE and deletes the file.
    std::wstring description = WorkPath(L"status7.json");
    ASSERT_TRUE(WriteBytes(description, "{\"settings\": {\"type\": \"auto\"}, \"status\": 7, "
                                        "\"times\": {\"start\": \"1:2:3\", \"finish\": \"1:2:4\"}}"));
    std::wstring report = WorkPath(L"status7.txt");
    ProgramRun run = Arreport({ L"--print", L"--out", report, description });
    EXPECT_EQ(run.err, "arreport: WriteArScanResult returned FALSE: no report was written (run with --log to see "
                       "why in C:\\velmo.log)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.dwExitCode, 1u);
    EXPECT_FALSE(FileExists(report));
}
