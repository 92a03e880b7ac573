// Hostile inputs: resource libraries that are no libraries or carry texts
// no translator would write, and records that break their own rules. Each
// case runs the shipped dorsk.dll in a child process (this program started
// again on one case), so a crash or a hang is a failed row with its name.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"

using namespace dorsk_test;

namespace {

const wchar_t *const g_pwszCaseVar = L"DORSK_HOSTILE_CASE";
const wchar_t *const g_pwszDirVar = L"DORSK_HOSTILE_DIR";

std::wstring Repeat(wchar_t wch, size_t n) { return std::wstring(n, wch); }

// A text of exactly cch units that starts with its ID, as the long libraries hold.
std::string LongText(UINT uId, size_t cch)
{
    std::string text = "L" + std::to_string(uId);
    return text + std::string(cch - text.size(), 'x');
}

void WithLibrary(Scan &scan, const std::wstring &dir, const wchar_t *pwszFile)
{
    scan.Library(dir, pwszFile);
}

// Fills a text field to its full length with no 0 in it.
template <size_t N> void Unterminated(WCHAR (&field)[N], wchar_t wch = L'A')
{
    for (size_t i = 0; i < N; i++)
        field[i] = wch;
}

struct Case {
    std::string name;
    std::function<void(Scan &, const std::wstring &dir)> fill;
    DWORD dwEnableLog;
    DWORD dwTimeoutMs;
};

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> c;
        auto add = [&](const std::string &name, std::function<void(Scan &, const std::wstring &)> fill,
                       DWORD dwLog = 1, DWORD dwTimeout = 30000) { c.push_back(Case{ name, fill, dwLog, dwTimeout }); };
        // references, in this program's children too
        add("reference built-in", [](Scan &s, const std::wstring &) { EveryAreaScan(s); });
        add("reference res_ids", [](Scan &s, const std::wstring &d) { EveryAreaScan(s); WithLibrary(s, d, L"res_ids.dll"); });
        // libraries
        for (const wchar_t *pwsz : { L"random.dll", L"truncated.dll", L"header.dll", L"h_empty.dll",
                                     L"h_ss.dll", L"h_n.dll", L"h_x.dll",
                                     L"h_08X.dll", L"h_swap.dll", L"h_l300.dll",
                                     L"h_l5000.dll" }) {
            std::wstring file = pwsz;
            add("library " + ToUtf8(file), [file](Scan &s, const std::wstring &d) { EveryAreaScan(s); WithLibrary(s, d, file.c_str()); });
        }
        for (const wchar_t *pwsz : { L"h_t300.dll", L"h_t5000.dll" }) {
            std::wstring file = pwsz;
            add("library " + ToUtf8(file), [file](Scan &s, const std::wstring &d) { WithLibrary(s, d, file.c_str()); });
        }
        // unterminated text fields
        add("registry path unterminated", [](Scan &s, const std::wstring &) { EveryAreaScan(s); Unterminated(s.Registry[0].wszPath); });
        add("process name unterminated", [](Scan &s, const std::wstring &) { EveryAreaScan(s); Unterminated(s.Processes[0].wszName); });
        add("process path unterminated", [](Scan &s, const std::wstring &) { EveryAreaScan(s); Unterminated(s.Processes[0].wszPath); });
        add("file path unterminated", [](Scan &s, const std::wstring &) { EveryAreaScan(s); Unterminated(s.Files[1].wszPath); });
        add("module folder unterminated", [](Scan &s, const std::wstring &d) {
            EveryAreaScan(s); WithLibrary(s, d, L"res_ids.dll"); Unterminated(s.ModuleInfo.wszModulePath); });
        add("module old name unterminated, a later row sound", [](Scan &s, const std::wstring &d) {
            EveryAreaScan(s); WithLibrary(s, d, L"res_ids.dll");
            s.Row(1, L"pintra.dll", L"res_ids.dll");
            s.Row(0, L"pintra.dllpin", L"random.dll"); });   // 13 units, no 0
        add("module new name unterminated", [](Scan &s, const std::wstring &d) {
            EveryAreaScan(s); WithLibrary(s, d, L"res_ids.dll"); Unterminated(s.ModuleInfo.aModuleNames[0].wszNewModuleName, L'r'); });
        add("module table all rows unterminated", [](Scan &s, const std::wstring &d) {
            EveryAreaScan(s); WithLibrary(s, d, L"res_ids.dll");
            for (auto &row : s.ModuleInfo.aModuleNames) { Unterminated(row.wszOldModuleName, L'p'); Unterminated(row.wszNewModuleName, L'r'); } });
        // values out of range
        for (int b : { 0, 3, 255 })
            add("scan type " + std::to_string(b), [b](Scan &s, const std::wstring &) { EveryAreaScan(s); s.Type((BYTE)b); });
        for (int b : { 0, 4, 255 })
            add("status " + std::to_string(b), [b](Scan &s, const std::wstring &) { EveryAreaScan(s); s.Status((BYTE)b); });
        for (DWORD dw : { 2u, 5u, 0xFFFFFFFFu })
            add("object kind " + std::to_string(dw), [dw](Scan &s, const std::wstring &) { s.AddFile(L"C:\\hx\\odd.bin", dw); });
        add("scan flags 0xFFFFFFF0", [](Scan &s, const std::wstring &) { EveryAreaScan(s); s.Flags(0xFFFFFFF0); });
        add("log switch 0x100", [](Scan &s, const std::wstring &) { EveryAreaScan(s); }, 0x100);
        // long lists
        add("100000 registry items", [](Scan &s, const std::wstring &) {
            for (int i = 0; i < 100000; i++) s.AddRegistry(L"HKLM\\SOFTWARE\\Hx\\" + std::to_wstring(i)); }, 1, 120000);
        add("100000 file objects", [](Scan &s, const std::wstring &) {
            for (int i = 0; i < 100000; i++) s.AddFile(L"C:\\hx\\f" + std::to_wstring(i) + L"\\", i % 5); }, 1, 120000);
        add("100000 processes", [](Scan &s, const std::wstring &) {
            for (int i = 0; i < 100000; i++) s.AddProcess(i, L"p" + std::to_wstring(i), L"C:\\p\\" + std::to_wstring(i)); }, 1, 120000);
        // paths of 1,023 units, and the longest that fits a line
        add("registry path of 1023", [](Scan &s, const std::wstring &) { s.AddRegistry(Repeat(L'R', 1023)); });
        add("registry path of 1010", [](Scan &s, const std::wstring &) { s.AddRegistry(Repeat(L'R', 1010)); });
        add("file path of 1023", [](Scan &s, const std::wstring &) { s.AddFile(Repeat(L'F', 1023), AR_OBJECT_ADS); });
        add("file path of 1023 ending in a backslash", [](Scan &s, const std::wstring &) {
            s.AddFile(L"C:\\" + Repeat(L'F', 1007) + L"\\" + Repeat(L'G', 11) + L"\\", AR_OBJECT_FILE); });
        add("process name of 1023", [](Scan &s, const std::wstring &) { s.AddProcess(1, Repeat(L'N', 1023), L"C:\\p.exe"); });
        add("process path of 1023", [](Scan &s, const std::wstring &) { s.AddProcess(1, L"p.exe", Repeat(L'P', 1023)); });
        return c;
    }();
    return cases;
}

struct ChildResult {
    bool bFinished = false;
    DWORD dwExit = 0;
};

// The case in a quiet child of its own, given the case's time to end.
ChildResult RunChild(const Case &c, const std::wstring &dir)
{
    ChildResult r;
    SetEnvironmentVariableW(g_pwszCaseVar, FromUtf8(c.name).c_str());
    SetEnvironmentVariableW(g_pwszDirVar, dir.c_str());
    PROCESS_INFORMATION pi;
    bool bStarted = StartChildTest("HostileChild.DISABLED_Run", &pi, true);
    SetEnvironmentVariableW(g_pwszCaseVar, NULL);
    if (bStarted)
        r.bFinished = WaitForChild(&pi, c.dwTimeoutMs, 99, &r.dwExit);
    return r;
}

// What a row expects.
enum Expect {
    E_SAME_AS_BUILTIN,   // TRUE, the report of built-in texts
    E_SAME_AS_IDS,       // TRUE, the report of res_ids.dll
    E_BUILTIN_OR_IDS,    // TRUE with each line built-in or res_ids's, or FALSE and no file
    E_FALSE,             // FALSE, no file, the log ends with the tail
    E_REPORT,            // TRUE, the report of the row's case in tests/expected/hostile.txt
    E_OBJECTS,           // TRUE, the objects given, the report around them the row's case
};

struct Row {
    std::string name;
    Expect expect;
    std::vector<std::string> tail;     // E_FALSE: the log's last lines; E_REPORT: texts some line ends in
    std::vector<std::string> logHas;   // lines the log must hold
    std::function<std::vector<std::string>()> objects = nullptr;   // E_OBJECTS: the objects section
};

// The objects section of n objects, the i-th one's lines block(i).
std::function<std::vector<std::string>()> Objects(int n, std::function<std::vector<std::string>(int)> block)
{
    return [n, block]() {
        std::vector<std::string> lines;
        for (int i = 0; i < n; i++) {
            std::vector<std::string> b = block(i);
            lines.insert(lines.end(), b.begin(), b.end());
        }
        return lines;
    };
}

std::vector<std::string> Chain(const std::string &first, const char *pszSection = nullptr)
{
    std::vector<std::string> t = { first };
    if (pszSection)
        t.push_back(std::string("CreateArReport ") + pszSection + " failed");
    t.push_back("WriteArScanResult CreateArReport failed");
    return t;
}

// The format check lines a full report logs when every format text is refused.
std::vector<std::string> FormatChecks()
{
    std::vector<std::string> v;
    for (UINT u : { 102, 150, 142, 143, 144, 145, 156 })
        v.push_back("CreateArReport Format check failed for text " + std::to_string(u));
    for (UINT u : { 134, 131, 132, 133, 135 })
        v.push_back("WriteArObjects Format check failed for text " + std::to_string(u));
    for (UINT u : { 151, 124, 153, 125, 126, 127, 128 })
        v.push_back("WriteArStatistics Format check failed for text " + std::to_string(u));
    return v;
}

std::vector<Row> Rows()
{
    std::string cut259Tail = LongText(173, 259), cut259Company = LongText(195, 259), cut259Version = LongText(122, 259);
    return {
        { "library random.dll", E_SAME_AS_BUILTIN, {}, { "CreateArReport Loadlibrary failed for resource dll" } },
        { "library truncated.dll", E_BUILTIN_OR_IDS, {}, {} },
        { "library header.dll", E_BUILTIN_OR_IDS, {}, {} },
        { "library h_empty.dll", E_SAME_AS_BUILTIN, {}, {} },
        { "library h_ss.dll", E_SAME_AS_BUILTIN, {}, FormatChecks() },
        { "library h_n.dll", E_SAME_AS_BUILTIN, {}, FormatChecks() },
        { "library h_x.dll", E_SAME_AS_BUILTIN, {}, FormatChecks() },
        { "library h_08X.dll", E_SAME_AS_BUILTIN, {}, FormatChecks() },
        { "library h_swap.dll", E_SAME_AS_BUILTIN, {}, FormatChecks() },
        // the company's short name, cut to 259, no longer fits the product name
        { "library h_l300.dll", E_FALSE, Chain("CreateArReport StringCchPrintfW failed in company name"), {} },
        { "library h_l5000.dll", E_FALSE, Chain("CreateArReport StringCchPrintfW failed in company name"), {} },
        // texts written as they are: cut to their capacity less one, or whole where they fit
        { "library h_t300.dll", E_REPORT, { cut259Version, cut259Company, LongText(141, 300), cut259Tail }, {} },
        { "library h_t5000.dll", E_REPORT, { cut259Version, cut259Company, LongText(141, 1023), cut259Tail }, {} },
        { "registry path unterminated", E_FALSE,
          Chain("WriteArObjects StringCchLengthW failed in registry path length", "WriteArObjects"), {} },
        { "process name unterminated", E_FALSE,
          Chain("WriteArObjects StringCchLengthW failed in process name length", "WriteArObjects"), {} },
        { "process path unterminated", E_FALSE,
          Chain("WriteArObjects StringCchLengthW failed in filename length", "WriteArObjects"), {} },
        { "file path unterminated", E_FALSE,
          Chain("WriteArObjects StringCchLengthW failed in filename length", "WriteArObjects"), {} },
        { "module folder unterminated", E_FALSE, Chain("CreateArReport StringCchCopyW failed module path"), {} },
        { "module old name unterminated, a later row sound", E_SAME_AS_IDS, {}, {} },
        { "module new name unterminated", E_FALSE,
          { "GetRandomNameFromModuleInfo StringCchCopyW failed while copying szNewModuleName",
            "CreateArReport GetRandomNameFromModuleInfo failed", "WriteArScanResult CreateArReport failed" }, {} },
        { "module table all rows unterminated", E_SAME_AS_BUILTIN, {},
          { "CreateArReport: ", "CreateArReport Loadlibrary failed for resource dll" } },
        { "scan type 0", E_FALSE, Chain("CreateArReport Scan type invalid"), {} },
        { "scan type 3", E_FALSE, Chain("CreateArReport Scan type invalid"), {} },
        { "scan type 255", E_FALSE, Chain("CreateArReport Scan type invalid"), {} },
        { "status 0", E_FALSE, Chain("WriteArStatistics Invalid status", "WriteArStatistics"), {} },
        { "status 4", E_FALSE, Chain("WriteArStatistics Invalid status", "WriteArStatistics"), {} },
        { "status 255", E_FALSE, Chain("WriteArStatistics Invalid status", "WriteArStatistics"), {} },
        { "object kind 2", E_REPORT, {}, {} },
        { "object kind 5", E_REPORT, {}, {} },
        { "object kind 4294967295", E_REPORT, {}, {} },
        { "scan flags 0xFFFFFFF0", E_REPORT, {}, {} },
        { "log switch 0x100", E_SAME_AS_BUILTIN, {}, {} },
        { "100000 registry items", E_OBJECTS, {}, {},
          Objects(100000, [](int i) { return RegistryBlock("HKLM\\SOFTWARE\\Hx\\" + std::to_string(i)); }) },
        { "100000 file objects", E_OBJECTS, {}, {}, Objects(100000, [](int i) {
              return FileBlock(i % 5, "f" + std::to_string(i), "C:\\hx\\f" + std::to_string(i));
          }) },
        { "100000 processes", E_OBJECTS, {}, {}, Objects(100000, [](int i) {
              return ProcessBlock(i, "p" + std::to_string(i), "C:\\p\\" + std::to_string(i));
          }) },
        // values longer than their line: cut in the middle with "...", the report whole
        { "registry path of 1023", E_REPORT, { " " + std::string(503, 'R') + "..." + std::string(504, 'R') },
          { "WriteArObjects Value shortened in registry path" } },
        { "registry path of 1010", E_REPORT, { " " + std::string(1010, 'R') }, {} },
        { "file path of 1023", E_REPORT, { " " + std::string(503, 'F') + "..." + std::string(504, 'F') },
          { "WriteArObjects Value shortened in file path" } },
        // 1,022 units once its backslash is gone: the path line still cannot hold it, and ends in the name
        { "file path of 1023 ending in a backslash", E_REPORT,
          { " " + std::string(11, 'G'), " C:\\" + std::string(500, 'F') + "..." + std::string(492, 'F') + "\\" +
                                            std::string(11, 'G') },
          { "WriteArObjects Value shortened in file path" } },
        { "process name of 1023", E_REPORT, { " " + std::string(503, 'N') + "..." + std::string(504, 'N') },
          { "WriteArObjects Value shortened in process name" } },
        { "process path of 1023", E_REPORT, { " " + std::string(503, 'P') + "..." + std::string(504, 'P') },
          { "WriteArObjects Value shortened in process path" } },
    };
}

// Random bytes, fixed seed: the same file every run.
std::string RandomBytes(size_t cb)
{
    std::string bytes(cb, '\0');
    unsigned state = 0x2545F491u;
    for (auto &b : bytes) {
        state ^= state << 13; state ^= state >> 17; state ^= state << 5;
        b = (char)(state >> 24);
    }
    return bytes;
}

} // namespace

// Run only as a child, on the case named in the environment: the case
// through the shipped export, its result as exit code 20 + result.
TEST(HostileChild, DISABLED_Run)
{
    std::string name = ToUtf8(Env(g_pwszCaseVar));
    std::wstring dir = Env(g_pwszDirVar);
    for (const Case &c : Cases()) {
        if (c.name != name)
            continue;
        static Scan scan;   // large lists: off the stack
        c.fill(scan, dir);
        BOOLEAN b = scan.Write(dir + L"report.txt", c.dwEnableLog, ShippedExport());
        fflush(stdout);
        ExitProcess(20 + (b ? 1 : 0));
    }
    ExitProcess(3);   // no such case
}

TEST(Hostile, EveryCaseInAChildOfItsOwn)
{
    std::wstring dir = WorkDir();
    std::wstring report = dir + L"report.txt";
    // The libraries, each a real file in the work folder.
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), L"res_ids.dll"));
    // On disk under names of at most 12 characters, as the module table holds them.
    static const std::pair<const wchar_t *, const wchar_t *> libraries[] = {
        { L"hostile_empty.dll", L"h_empty.dll" }, { L"hostile_fmt_ss.dll", L"h_ss.dll" },
        { L"hostile_fmt_n.dll", L"h_n.dll" },     { L"hostile_fmt_x.dll", L"h_x.dll" },
        { L"hostile_fmt_08X.dll", L"h_08X.dll" }, { L"hostile_fmt_swap.dll", L"h_swap.dll" },
        { L"hostile_long300.dll", L"h_l300.dll" }, { L"hostile_long5000.dll", L"h_l5000.dll" },
        { L"hostile_tail300.dll", L"h_t300.dll" }, { L"hostile_tail5000.dll", L"h_t5000.dll" },
    };
    for (const auto &lib : libraries)
        ASSERT_TRUE(CopyToWork(BinPath(lib.first), lib.second)) << ToUtf8(lib.first);
    ASSERT_TRUE(WriteBytes(dir + L"random.dll", RandomBytes(4096)));
    std::string ids = ReadBytes(BinPath(L"res_ids.dll"));
    ASSERT_GT(ids.size(), 1024u);
    // cut inside its resource data, and cut just after its headers
    ASSERT_TRUE(WriteBytes(dir + L"truncated.dll", ids.substr(0, ids.size() * 3 / 4)));
    ASSERT_TRUE(WriteBytes(dir + L"header.dll", ids.substr(0, 512)));

    ExpectedCases reports("hostile.txt",
                          "# Hostile.EveryCaseInAChildOfItsOwn: the reports of the references and of the rows that\n"
                          "# expect a report of their own; for a long list, the report around its objects.");
    std::map<std::string, std::string> references;
    for (const char *psz : { "reference built-in", "reference res_ids" }) {
        const Case *pCase = nullptr;
        for (const Case &c : Cases())
            if (c.name == psz)
                pCase = &c;
        RemoveFile(report);
        ChildResult r = RunChild(*pCase, dir);
        ASSERT_TRUE(r.bFinished && r.dwExit == 21) << psz << ": exit " << r.dwExit;
        references[psz] = MaskDate(ReportText(report));
        EXPECT_EQ(reports.Check(psz, references[psz]), "");
    }
    const std::string &builtin = references["reference built-in"], &withIds = references["reference res_ids"];
    ASSERT_NE(builtin, withIds);

    int cTried = 0;
    for (const Row &row : Rows()) {
        const Case *pCase = nullptr;
        for (const Case &c : Cases())
            if (c.name == row.name)
                pCase = &c;
        ASSERT_NE(pCase, nullptr) << row.name;
        ResetLog();
        RemoveFile(report);
        ChildResult r = RunChild(*pCase, dir);
        cTried++;
        if (!r.bFinished) {
            ADD_FAILURE() << row.name << ": hung (no end within " << pCase->dwTimeoutMs / 1000 << " s)";
            continue;
        }
        if (r.dwExit != 20 && r.dwExit != 21) {
            ADD_FAILURE() << row.name << ": the child died, exit code 0x" << std::hex << r.dwExit;
            continue;
        }
        bool bResult = r.dwExit == 21;
        bool bFile = FileExists(report);
        std::string text = bFile ? MaskDate(ReportText(report)) : std::string();
        std::vector<std::string> log = LogEntries();

        switch (row.expect) {
        case E_SAME_AS_BUILTIN:
        case E_SAME_AS_IDS: {
            const std::string &expected = row.expect == E_SAME_AS_BUILTIN ? builtin : withIds;
            EXPECT_TRUE(bResult) << row.name << " " << Join(log, " | ");
            EXPECT_EQ(DiffLines(expected, text), "") << row.name;
            break;
        }
        case E_BUILTIN_OR_IDS: {
            if (!bResult) {
                EXPECT_FALSE(bFile) << row.name << ": FALSE with a report left";
                break;
            }
            std::vector<std::string> b = SplitLines(builtin), i = SplitLines(withIds), g = SplitLines(text);
            ASSERT_EQ(g.size(), b.size()) << row.name << ": " << DiffLines(builtin, text);
            for (size_t n = 0; n < g.size(); n++)
                EXPECT_TRUE(g[n] == b[n] || g[n] == i[n])
                    << row.name << ": line " << n + 1 << " \"" << g[n] << "\" is neither built-in \"" << b[n]
                    << "\" nor the library's \"" << i[n] << "\"";
            break;
        }
        case E_FALSE: {
            EXPECT_FALSE(bResult) << row.name;
            EXPECT_FALSE(bFile) << row.name << ": a report file remains after FALSE";
            std::vector<std::string> tail(log.end() - std::min(log.size(), row.tail.size()), log.end());
            EXPECT_EQ(tail, row.tail) << row.name << "\n  expected [" << Join(row.tail, " | ") << "]\n  got      ["
                                      << Join(tail, " | ") << "]";
            break;
        }
        case E_REPORT:
        case E_OBJECTS: {
            EXPECT_TRUE(bResult) << row.name << " " << Join(std::vector<std::string>(log.end() - std::min<size_t>(log.size(), 4), log.end()), " | ");
            if (row.expect == E_REPORT) {
                EXPECT_EQ(reports.Check(row.name, text), "");
                std::vector<std::string> g = SplitLines(text);
                for (const std::string &want : row.tail) {
                    bool bFound = false;
                    for (const auto &line : g)
                        bFound = bFound || (line.size() >= want.size() &&
                                            line.compare(line.size() - want.size(), want.size(), want) == 0);
                    EXPECT_TRUE(bFound) << row.name << ": no line ends in \"" << want.substr(0, 80)
                                        << (want.size() > 80 ? "...\" (" + std::to_string(want.size()) + " units)" : "\"");
                }
                break;
            }
            ReportParts parts;
            ASSERT_TRUE(SplitReport(SplitLines(text), &parts)) << row.name;
            std::vector<std::string> objects = row.objects();
            EXPECT_EQ(parts.objects.size(), objects.size()) << row.name;
            EXPECT_EQ(DiffLines(Join(objects), Join(parts.objects), "\n"), "") << row.name;
            EXPECT_EQ(reports.Check(row.name, ReportFrame(text)), "");
            break;
        }
        }
        std::set<std::string> logged(log.begin(), log.end());
        for (const std::string &want : row.logHas)
            EXPECT_TRUE(logged.count(want)) << row.name << ": the log lacks \"" << want << "\"";
        if (pCase->dwEnableLog == 0x100) {
            EXPECT_FALSE(FileExists(LogPath())) << row.name << ": the log was written with its switch off";
        }
        // every log line whole, whatever the input
        for (const auto &line : ReadLog())
            EXPECT_TRUE(line.wellFormed) << row.name << ": torn log line \"" << line.raw.substr(0, 120) << "\"";
        if (bFile)
            RemoveFile(report);
    }
    printf("[ figures  ] %d hostile inputs tried, each in a child process\n", cTried);
}
