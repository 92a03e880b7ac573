// The fault walk: every call that a full report makes through the test
// build's seam fails in turn.
//
// A clean run of one report (an object of every kind, the log on) gives the
// number of calls of every slot of both seam tables. Then, for every slot
// that can fail and every k from 1 to its count, the k-th call fails and the
// same report is made again. Each run is held to the invariants below,
// whatever step the call belongs to, and leaves one line in
// tests/expected/faults.txt: the report line the failure hit and the log
// lines it caused. The file is compared as a whole, so that a step that moves
// shows as a reviewable diff; DORSK_REWRITE_EXPECTED=1 (or --rewrite) writes
// it anew.
//
// The walk runs in passes (g_aPasses): with a fixture library, so that every
// text is looked up (both tables), and with the built-in texts, whose copies
// are the calls the lookups stand in for (the report table; the log's calls
// are the same in every pass).
//
// The invariants, for every run:
// - a failing call of the report table makes the call FALSE with a last-error
//   code and leaves no report, the log ending in the export's failure line,
//   and what was written before the failure is the clean report's beginning;
//   the calls whose failure the design tolerates are listed in g_aTolerated,
//   each with the report it leaves;
// - a failing call of the log table never changes the report (TRUE, the same
//   bytes) and never changes a log line: lines are lost whole or not at all;
// - every log line is whole, in its layout, and carries the time it was written;
// - closes equal opens, frees equal loads, unlocks equal locks, withdrawals
//   equal trust granted;
// - no file is left but the report (on TRUE) and the log.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"
#include "seam_hooks.h"

#include "../report/report_texts.h"

using namespace dorsk_test;

namespace {

const wchar_t g_wszLibraryName[] = L"rx7q2m.dll";   // res_ids.dll under a randomised name
const wchar_t g_wszReportName[] = L"fault.txt";
const char g_szExpectedFile[] = "faults.txt";

// A scan the walk makes a report of: its texts and the branches it takes.
struct Pass {
    const char *pszName;
    bool bLibrary;       // res_ids.dll: every text looked up; else every text copied
    bool bObjects;       // an object of every kind, or nothing found
    BYTE bScanType;
    DWORD dwScanFlags;
    BYTE bStatus;
    bool bLogTable;      // the log table's calls are walked too: they are the same in every pass
};

// Between them, the passes take every branch of the report: both scan types,
// every flag set and clear, every status, objects and nothing found; and the
// passes of the built-in texts make every copy of a built-in text.
const Pass g_aPasses[] = {
    { "the fixture library, an object of every kind, Auto, registry, files and processes, complete", true, true,
      AR_SCAN_TYPE_AUTO, AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES, AR_STATUS_COMPLETE, true },
    // every bit set: every area, and any setting line to come, is Yes
    { "built-in texts, an object of every kind, Auto, every area, incomplete", false, true, AR_SCAN_TYPE_AUTO,
      0xFFFFFFFF, AR_STATUS_INCOMPLETE, false },
    { "built-in texts, nothing found, Custom, no area, interrupted", false, false, AR_SCAN_TYPE_CUSTOM, 0,
      AR_STATUS_INTERRUPTED, false },
    { "built-in texts, nothing found, Auto, registry, complete", false, false, AR_SCAN_TYPE_AUTO, AR_SCAN_REGISTRY,
      AR_STATUS_COMPLETE, false },
};

// The objects of the harness's every-kind scan, with the pass's settings.
void PassScan(Scan &scan, const Pass &pass)
{
    if (pass.bObjects)
        EveryKindScan(scan);
    scan.Type(pass.bScanType).Flags(pass.dwScanFlags).Status(pass.bStatus).Times(9, 5, 3, 10, 0, 59)
        .Counters(48213, 3, 1, 1);
    if (pass.bLibrary)
        scan.Library(WorkDir(), g_wszLibraryName);
}

// ---- one run ------------------------------------------------------------

const int MAX_SLOTS = (int)REPORT_SLOT_COUNT > (int)LOG_SLOT_COUNT ? (int)REPORT_SLOT_COUNT : (int)LOG_SLOT_COUNT;

struct WalkRun {
    BOOLEAN bResult = FALSE;
    DWORD dwLastError = 0;
    bool bFailed = false;                 // the planned call failed
    long alCalls[2][MAX_SLOTS] = {};      // per table and slot
    UINT uFailedTextId = 0;               // a failed LoadStringW: the text it asked for
    bool bReport = false;
    std::string report;                   // date masked
    int cDiscarded = 0;
    std::string discarded;                // what a discarded report held, date masked
    std::string logBytes;
    int iStartSecond = 0, iEndSecond = 0; // the run's local time, seconds of the day
    std::vector<std::string> log;         // "function message"
    std::vector<std::string> strayFiles;  // files that should not be there
};

int SecondOfDay()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

// The date line masked only once it was written.
std::string MaskWrittenDate(const std::string &text)
{
    size_t first = text.find("\r\n");
    return first != std::string::npos && text.size() > first + 2 ? MaskDate(text) : text;
}

// A failed release call leaves held what it should have released: the walk
// releases it, so that the next run finds the files as the first one did.
struct Release {
    SeamTable table;
    int slot;
    void (*pfnRelease)(intptr_t iHeld);
};
const Release g_aReleases[] = {
    { SEAM_REPORT, REPORT_SLOT_Close, [](intptr_t i) { RealReportOs().pfnClose((int)i); } },
    { SEAM_REPORT, REPORT_SLOT_CloseHandle, [](intptr_t i) { RealReportOs().pfnCloseHandle((HANDLE)i); } },
    { SEAM_REPORT, REPORT_SLOT_FreeLibrary, [](intptr_t i) { RealReportOs().pfnFreeLibrary((HMODULE)i); } },
    // the log's close also drops the lock of its handle
    { SEAM_LOG, LOG_SLOT_CloseHandle, [](intptr_t i) { RealLogOs().pfnCloseHandle((HANDLE)i); } },
};

class Walk {
public:
    Walk() : m_reportPath(WorkPath(g_wszReportName))
    {
        for (const std::wstring &name : NamesIn(L"C:\\"))
            m_rootFiles.insert(name);
    }

    // One report, its lCall-th call of the slot failing (0: none).
    WalkRun Make(const Pass &pass, SeamTable table, int slot, long lCall) const
    {
        WalkRun run;
        Scan scan;
        PassScan(scan, pass);
        // every run as the first of a process: the log settings as loaded
        ResetTestBuild();
        RemoveFile(m_reportPath);
        ResetLog();
        intptr_t iHeld = 0;
        {
            DiscardCapture capture;
            SeamCounter counter;
            counter.FailAt(table, slot, lCall);
            run.iStartSecond = SecondOfDay();
            run.bResult = scan.Write(m_reportPath, 1, TestExport());
            run.dwLastError = GetLastError();
            run.iEndSecond = SecondOfDay();
            run.bFailed = counter.Failed();
            for (const SeamSlot &s : AllSeamSlots())
                run.alCalls[s.table][s.slot] = counter.Calls(s.table, s.slot);
            iHeld = counter.FailedArgument(0);
            run.uFailedTextId = (UINT)counter.FailedArgument(1);
            run.cDiscarded = capture.Count();
            run.discarded = MaskWrittenDate(capture.Text());
        }
        for (const Release &r : g_aReleases)
            if (run.bFailed && r.table == table && r.slot == slot)
                r.pfnRelease(iHeld);

        run.bReport = FileExists(m_reportPath);
        if (run.bReport)
            run.report = MaskDate(ReportText(m_reportPath));
        run.logBytes = ReadBytes(LogPath());
        run.log = LogEntries();
        // (the report itself is the outcome's to judge)
        for (const std::wstring &name : NamesIn(WorkDir()))
            if (name != g_wszLibraryName && name != g_wszReportName)
                run.strayFiles.push_back(ToUtf8(name));
        for (const std::wstring &name : NamesIn(L"C:\\"))
            if (!m_rootFiles.count(name) && name != L"velmo.log")
                run.strayFiles.push_back("C:\\" + ToUtf8(name));
        RemoveFile(m_reportPath);
        RemoveFile(BackupPath());
        return run;
    }

private:
    std::wstring m_reportPath;
    std::set<std::wstring> m_rootFiles;   // C:\ before the walk, the log gone
};

// ---- reading a run --------------------------------------------------------

// A log line's time and thread vary from run to run.
std::string MaskLogLine(const std::string &entry)
{
    static const std::regex time("[0-9]{2}:[0-9]{2}:[0-9]{2}"), thread(":[0-9A-F]{8} ");
    return std::regex_replace(std::regex_replace(entry, time, "<time>"), thread, ":<thread> ");
}

std::vector<std::string> MaskLog(std::vector<std::string> entries)
{
    for (std::string &e : entries)
        e = MaskLogLine(e);
    return entries;
}

// "" when every log line is whole, in the layout, with its CR LF, and dated
// while the run lasted; else what is wrong, and *pDetail the line.
std::string TornLogLine(const WalkRun &run, std::string *pDetail)
{
    if (run.logBytes.empty())
        return "";
    std::string text = Utf16leToUtf8(run.logBytes);
    if (run.logBytes.size() % 2 != 0 || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return "a log line without its line break";
    for (const LogLine &line : ParseLog(run.logBytes)) {
        *pDetail = "\"" + MaskLogLine(line.raw) + "\"";
        if (!line.wellFormed)
            return "a log line out of layout";
        int iSecond = std::stoi(line.time.substr(0, 2)) * 3600 + std::stoi(line.time.substr(3, 2)) * 60 +
                      std::stoi(line.time.substr(6, 2));
        // (a run over midnight is not judged)
        if (run.iStartSecond <= run.iEndSecond && (iSecond < run.iStartSecond - 1 || iSecond > run.iEndSecond + 1)) {
            *pDetail = "dated " + line.time + ": \"" + line.function + " " + line.message + "\"";
            return "a log line not dated when it was written";
        }
    }
    pDetail->clear();
    return "";
}

// Whether got is clean with some lines left out.
bool LinesOnlyLost(const std::vector<std::string> &clean, const std::vector<std::string> &got)
{
    size_t i = 0;
    for (const std::string &line : got) {
        while (i < clean.size() && clean[i] != line)
            i++;
        if (i == clean.size())
            return false;
        i++;
    }
    return true;
}

// The lines lost (-) and got (+) against the clean log, in order; "-" when
// there are none.
std::string LogDifference(const std::vector<std::string> &clean, const std::vector<std::string> &got)
{
    // longest common subsequence: the logs are a few dozen lines
    std::vector<std::vector<int>> lcs(clean.size() + 1, std::vector<int>(got.size() + 1, 0));
    for (size_t i = clean.size(); i-- > 0;)
        for (size_t j = got.size(); j-- > 0;)
            lcs[i][j] = clean[i] == got[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::string> parts;
    size_t i = 0, j = 0;
    while (i < clean.size() || j < got.size()) {
        if (i < clean.size() && j < got.size() && clean[i] == got[j]) {
            i++, j++;
        } else if (j == got.size() || (i < clean.size() && lcs[i + 1][j] >= lcs[i][j + 1])) {
            parts.push_back("- " + clean[i++]);
        } else {
            parts.push_back("+ " + got[j++]);
        }
    }
    return parts.empty() ? "-" : Join(parts, " | ");
}

// The log from its first line that the clean run did not have.
std::vector<std::string> LogChain(const std::vector<std::string> &clean, const std::vector<std::string> &got)
{
    size_t i = 0;
    while (i < clean.size() && i < got.size() && clean[i] == got[i])
        i++;
    return std::vector<std::string>(got.begin() + i, got.end());
}

// The built-in text of a string ID, from the one table of texts.
std::string BuiltInText(UINT uId)
{
    for (const AR_TEXT_ROW &row : g_aReportTexts)
        if (row.uId == uId)
            return ToUtf8(row.pwszFallback);
    return "";
}

// The longest piece of a text between its conversions: what every line
// printed from it shows.
std::string LiteralPiece(const std::string &text)
{
    static const std::regex conversion("%[-+ #0-9.]*[a-zA-Z]");
    std::string best;
    for (std::sregex_token_iterator it(text.begin(), text.end(), conversion, -1), end; it != end; ++it)
        if (it->length() > (long)best.size())
            best = *it;
    return best;
}

// ---- the rules -------------------------------------------------------------

// What a run of a failing call must leave.
enum Expect {
    E_DISCARDED,   // FALSE, no report: every call of the report table but those below
    E_SAME,        // TRUE, the clean report byte for byte
    E_BUILT_IN,    // TRUE, the report of the built-in texts
    E_FALLBACK,    // TRUE, the clean report with the one looked-up text built-in
};

// The report's calls whose failure the design tolerates, found by running the
// walk: each is a rule of its own, checked like the rest.
struct Tolerance {
    int slot;
    Expect expect;
    const char *pszWhy;
};
const Tolerance g_aTolerated[] = {
    { REPORT_SLOT_LoadLibraryExW, E_BUILT_IN, "a library that does not load leaves every text built-in" },
    { REPORT_SLOT_LoadStringW, E_FALLBACK, "a text the library does not yield is the built-in one" },
    { REPORT_SLOT_Close, E_SAME, "the report is whole before its descriptor is closed" },
    { REPORT_SLOT_FreeLibrary, E_SAME, "the report is whole before the library is unloaded" },
    { REPORT_SLOT_TrustCallingProcess, E_SAME, "a failed trust request is logged and changes neither work nor result" },
    { REPORT_SLOT_UntrustCallingProcess, E_SAME, "a failed withdrawal is logged and changes neither work nor result" },
    { REPORT_SLOT_GetLastError, E_SAME, "it cannot fail: 0 means no error, which after the open means a new file" },
    { REPORT_SLOT_TakeErrno, E_SAME, "it cannot fail: before a write it only clears the runtime's errno" },
    { REPORT_SLOT_CompareStringOrdinal, E_SAME,
      "a failed comparison of the folders sends them through the long names and a second comparison" },
};

Expect ExpectedOutcome(SeamTable table, int slot)
{
    if (table == SEAM_LOG)
        return E_SAME;   // logging never changes the outcome of a call
    for (const Tolerance &t : g_aTolerated)
        if (t.slot == slot)
            return t.expect;
    return E_DISCARDED;
}

struct Problem {
    Problem(std::string t, std::string d = "") : text(std::move(t)), detail(std::move(d)) {}
    std::string text;
    std::string detail;   // for a failure message
};

// Closes equal opens, frees equal loads, unlocks equal locks and withdrawals
// equal trust granted; a failed call opened, loaded, locked or granted nothing.
void CheckBalance(const WalkRun &run, SeamTable table, int failSlot, std::vector<Problem> &problems)
{
    auto calls = [&](SeamTable t, int slot) { return run.alCalls[t][slot]; };
    auto made = [&](SeamTable t, int slot) {
        return calls(t, slot) - (run.bFailed && t == table && slot == failSlot ? 1 : 0);
    };
    std::ostringstream os;
    if (made(SEAM_REPORT, REPORT_SLOT_CreateFileW) !=
            calls(SEAM_REPORT, REPORT_SLOT_CloseHandle) + calls(SEAM_REPORT, REPORT_SLOT_Close) ||
        made(SEAM_REPORT, REPORT_SLOT_OpenOsfHandle) != calls(SEAM_REPORT, REPORT_SLOT_Close))
        os << "the report opened " << made(SEAM_REPORT, REPORT_SLOT_CreateFileW) << " handles and "
           << made(SEAM_REPORT, REPORT_SLOT_OpenOsfHandle) << " descriptors, closed "
           << calls(SEAM_REPORT, REPORT_SLOT_CloseHandle) << " handles and " << calls(SEAM_REPORT, REPORT_SLOT_Close)
           << " descriptors; ";
    if (made(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW) != calls(SEAM_REPORT, REPORT_SLOT_FreeLibrary))
        os << "the library was loaded " << made(SEAM_REPORT, REPORT_SLOT_LoadLibraryExW) << " times, freed "
           << calls(SEAM_REPORT, REPORT_SLOT_FreeLibrary) << " times; ";
    if (made(SEAM_REPORT, REPORT_SLOT_TrustCallingProcess) != calls(SEAM_REPORT, REPORT_SLOT_UntrustCallingProcess))
        os << "trust was granted " << made(SEAM_REPORT, REPORT_SLOT_TrustCallingProcess) << " times, withdrawn "
           << calls(SEAM_REPORT, REPORT_SLOT_UntrustCallingProcess) << " times; ";
    long cLogHandles = made(SEAM_LOG, LOG_SLOT_CreateFileW) + made(SEAM_LOG, LOG_SLOT_ReOpenFile) +
                       made(SEAM_LOG, LOG_SLOT_OpenProcessToken);
    if (cLogHandles != calls(SEAM_LOG, LOG_SLOT_CloseHandle))
        os << "the log opened " << cLogHandles << " handles (files, second handles, the token), closed "
           << calls(SEAM_LOG, LOG_SLOT_CloseHandle) << "; ";
    if (!os.str().empty())
        problems.push_back({ os.str() });
}

// The two clean runs a failing run is held against.
struct Reference {
    WalkRun clean;      // with the walk's texts
    WalkRun builtIn;    // with the built-in texts
};

// Checks one run and returns its line for the expected file.
std::string CheckRun(const Reference &ref, const WalkRun &run, SeamTable table, int slot,
                     std::vector<Problem> &problems)
{
    const WalkRun &clean = ref.clean;
    std::string reportPart, logPart;

    if (!run.bFailed)
        problems.push_back({ "the planned call did not come" });
    CheckBalance(run, table, slot, problems);
    if (!run.strayFiles.empty())
        problems.push_back({ "files left: " + Join(run.strayFiles, ", ") });
    std::string tornDetail, torn = TornLogLine(run, &tornDetail);
    if (!torn.empty())
        problems.push_back({ torn, tornDetail });

    Expect expect = ExpectedOutcome(table, slot);
    if (expect == E_DISCARDED) {
        if (run.bResult)
            problems.push_back({ "TRUE" });
        if (run.bReport)
            problems.push_back({ "a report remains after FALSE" });
        if (run.dwLastError == ERROR_SUCCESS)
            problems.push_back({ "no last-error code on FALSE" });
        std::vector<std::string> chain = LogChain(clean.log, run.log);
        if (chain.empty() || chain.back() != "WriteArScanResult CreateArReport failed")
            problems.push_back({ "the log does not end with the export's failure line" });
        logPart = chain.empty() ? "-" : Join(MaskLog(chain), " | ");
        if (run.cDiscarded > 1)
            problems.push_back({ "discarded " + std::to_string(run.cDiscarded) + " times" });
        reportPart = "[" + std::to_string(run.dwLastError) + "] -";
        if (run.cDiscarded == 1) {
            // what was written before the failure is the clean report's beginning
            if (clean.report.compare(0, run.discarded.size(), run.discarded) != 0)
                problems.push_back({ "the discarded report is not the clean one's beginning",
                                     DiffLines(clean.report.substr(0, run.discarded.size()), run.discarded) });
            size_t iLine = std::count(run.discarded.begin(), run.discarded.end(), '\n');
            std::vector<std::string> lines = SplitLines(clean.report);
            reportPart = "[" + std::to_string(run.dwLastError) + "] line " + std::to_string(iLine + 1) + ": " +
                         (iLine < lines.size() ? lines[iLine] : std::string("(past the end)"));
        }
        return reportPart + " | " + logPart;
    }

    if (!run.bResult)
        problems.push_back({ "FALSE" });
    if (!run.bReport)
        problems.push_back({ "no report" });
    logPart = LogDifference(MaskLog(clean.log), MaskLog(run.log));
    if (table == SEAM_LOG && !LinesOnlyLost(clean.log, run.log))
        problems.push_back({ "a log line changed", logPart });

    if (expect == E_SAME) {
        if (run.report != clean.report)
            problems.push_back({ "the report changed: " + DiffLines(clean.report, run.report) });
        reportPart = "-";
    } else if (expect == E_BUILT_IN) {
        if (run.report != ref.builtIn.report)
            problems.push_back({ "not the built-in report: " + DiffLines(ref.builtIn.report, run.report) });
        reportPart = "built-in texts";
    } else {
        // Every line that used the text shows its built-in text instead, the
        // other lines are as they were.
        UINT uId = run.uFailedTextId;
        std::string libraryText = "T" + std::to_string(uId), builtInText = LiteralPiece(BuiltInText(uId));
        std::vector<std::string> c = SplitLines(clean.report), g = SplitLines(run.report);
        std::vector<std::string> changed;
        if (builtInText.empty() || c.size() != g.size())
            problems.push_back({ "text " + std::to_string(uId) + ": not a whole report of its texts" });
        for (size_t i = 0; i < std::min(c.size(), g.size()); i++) {
            if (c[i] == g[i])
                continue;
            if (c[i].find(libraryText) == std::string::npos || g[i].find(builtInText) == std::string::npos)
                problems.push_back({ "line " + std::to_string(i + 1) + " is not text " +
                                                    std::to_string(uId) + " built-in: " + g[i] });
            changed.push_back(std::to_string(i + 1) + ": " + g[i]);
        }
        if (changed.empty())
            problems.push_back({ "text " + std::to_string(uId) + " is nowhere built-in" });
        reportPart = Join(changed, "; ");
    }
    return reportPart + " | " + logPart;
}

// ---- the expected file -----------------------------------------------------

const char g_szHeader[] =
    "# The fault walk of tests/test_faults.cpp: one line per failed call of a full report.\n"
    "# <table> <slot> <k>: <report> | <log>\n"
    "#   report: a discarded report: \"[E] line N: <text>\", the line of the clean report it had reached,\n"
    "#           or \"[E] -\" before the report file was written, E the last-error code of the FALSE (a\n"
    "#           failed call of the walk sets none: where the system's code is passed on, it is the one\n"
    "#           the thread held); a report kept: \"-\" for the clean one, \"built-in texts\", or the\n"
    "#           lines that changed, \"N: <text>\".\n"
    "#   log:    a discarded report: the log from its first line the clean run did not have;\n"
    "#           a report kept: the lines lost (-) and got (+) against the clean run, \"-\" for none.\n"
    "#   \"!! known defect\": an invariant the product breaks there (see g_aKnownDefects).\n"
    "# Rewrite: DORSK_REWRITE_EXPECTED=1 (or --rewrite), then review the diff.\n";

} // namespace

TEST(FaultWalk, EveryCallOfAFullReportFailsInTurn)
{
    auto tStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), g_wszLibraryName));
    ResetLog();
    RemoveFile(BackupPath());
    const Walk walk;

    std::ostringstream out;
    out << g_szHeader;
    for (const Tolerance &t : g_aTolerated)
        out << "# tolerated: " << SlotName(SEAM_REPORT, t.slot) << ": " << t.pszWhy << "\n";
    int cCases = 0, cProblems = 0;
    for (const Pass &pass : g_aPasses) {
        // The clean runs: the pass's own, and the same scan with the built-in texts.
        Reference ref;
        ref.clean = walk.Make(pass, SEAM_REPORT, -1, 0);
        Pass builtIn = pass;
        builtIn.bLibrary = false;
        ref.builtIn = walk.Make(builtIn, SEAM_REPORT, -1, 0);
        ASSERT_TRUE(ref.clean.bResult) << Join(ref.clean.log, "\n");
        ASSERT_TRUE(ref.builtIn.bResult) << Join(ref.builtIn.log, "\n");
        ASSERT_EQ(ref.clean.report.find("T101") != std::string::npos, pass.bLibrary) << "the library's texts";
        ASSERT_TRUE(ref.clean.bReport);
        std::string tornDetail;
        ASSERT_EQ(TornLogLine(ref.clean, &tornDetail), "") << tornDetail;
        ASSERT_TRUE(ref.clean.strayFiles.empty()) << Join(ref.clean.strayFiles, ", ");

        out << "\n## " << pass.pszName << "\n";
        for (const SeamSlot &s : AllSeamSlots()) {
            if (!s.failable || (s.table == SEAM_LOG && !pass.bLogTable))
                continue;
            for (long k = 1; k <= ref.clean.alCalls[s.table][s.slot]; k++) {
                std::string name = SlotName(s.table, s.slot) + " " + std::to_string(k);
                WalkRun run = walk.Make(pass, s.table, s.slot, k);
                cCases++;
                std::vector<Problem> problems;
                std::string line = name + ": " + CheckRun(ref, run, s.table, s.slot, problems);
                for (const Problem &p : problems)
                    if (++cProblems <= 40)
                        ADD_FAILURE() << pass.pszName << ", " << name << ": " << p.text << " " << p.detail
                                      << "\n  " << line;
                out << line << "\n";
            }
        }
    }
    if (cProblems > 40)
        ADD_FAILURE() << cProblems << " problems in all, the first 40 shown";

    // The walk's lines against the reviewed file.
    std::string got = out.str();
    got.pop_back();   // the file's last line break
    EXPECT_EQ(CheckExpected(g_szExpectedFile, got, "\n"), "") << "the walk";
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    printf("[ figures  ] %d failed calls walked in %.1f s\n", cCases, dSeconds);
}

namespace {

// A report whose first write fails and whose discard the system refuses.
Outcome RefusedDiscard(const std::wstring &path, long *plOpened, long *plClosed)
{
    Scan scan;
    PassScan(scan, g_aPasses[1]);
    RemoveFile(path);
    SeamCounter counter;
    // the composer's delete of the discarded report, refused by the system
    counter.Report().SetFileInformationByHandle = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    counter.FailAt(SEAM_REPORT, REPORT_SLOT_Write, 1);
    Outcome out = WriteReport(scan, path, TestExport());
    *plOpened = counter.Calls(SEAM_REPORT, REPORT_SLOT_CreateFileW);
    *plClosed = counter.Calls(SEAM_REPORT, REPORT_SLOT_Close) + counter.Calls(SEAM_REPORT, REPORT_SLOT_CloseHandle);
    return out;
}

// The section writers called as the composer never calls them: on a closed
// report, or without records.
std::vector<std::string> RefusedSectionCalls()
{
    Scan scan;
    ResetLog();
    TestApi()->pfnInitDebugLog(1);
    TestApi()->pfnWriteArObjects(&scan.Result, -1, NULL);
    TestApi()->pfnWriteArStatistics(&scan.Result, &scan.StartTime, &scan.FinishTime, &scan.bStatus, -1, NULL);
    TestApi()->pfnWriteArObjects(NULL, 1, NULL);
    TestApi()->pfnWriteArStatistics(NULL, &scan.StartTime, &scan.FinishTime, &scan.bStatus, 1, NULL);
    return LogEntries();
}

} // namespace

// A discarded report that the system will not delete: the one FALSE that
// leaves a file, and the log says so.
TEST(FaultWalk, ADiscardTheSystemRefusesIsLogged)
{
    std::wstring path = WorkPath(L"refused.txt");
    long lOpened = 0, lClosed = 0;
    Outcome out = RefusedDiscard(path, &lOpened, &lClosed);
    EXPECT_FALSE(out.bResult);
    EXPECT_EQ(Join(LogFrom(out.log, "CreateArReport Error in writing report for"), " | "),
              "CreateArReport Error in writing report for | CreateArReport DeleteFileW failed for report file | "
              "WriteArScanResult CreateArReport failed");
    EXPECT_EQ(lClosed, lOpened) << "the report is still open";
    EXPECT_TRUE(out.bExists);
    // The first write failed without a reason: the second try for one wrote
    // the title, and nothing after it was written.
    EXPECT_EQ(Utf16leToUtf8(out.bytes), SplitLines(ExpectedReport("example.txt"))[0]);   // the built-in title
    // closed: it can be had exclusively
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    RemoveFile(path);
}

// The sections check what they are handed; the composer never hands them a
// closed report or no records, so only a direct call shows it.
TEST(FaultWalk, TheSectionWritersRefuseWhatTheComposerNeverHandsThem)
{
    std::vector<std::string> expected = { "WriteArObjects Called", "WriteArObjects Invalid parameters",
                                          "WriteArStatistics Called", "WriteArStatistics Invalid parameters",
                                          "WriteArObjects Called", "WriteArObjects Invalid parameters",
                                          "WriteArStatistics Called", "WriteArStatistics Invalid parameters" };
    std::vector<std::string> got = RefusedSectionCalls();
    EXPECT_EQ(got, expected) << Join(got, " | ");
}

namespace {

// An error line the report writer can log: its function ("" where a step
// logs under its caller's name) and message, as written in report/.
struct ErrorSite {
    std::string function;
    std::string message;
    std::string file;
};

std::string ReadSource(const std::wstring &relative)
{
    return ReadBytes(SourcePath(relative));
}

// The error sites of report/*.cpp, read from the code itself: every SITE(...)
// of a file, every explicit { function, message } pair and every LogError
// with a literal message.
std::vector<ErrorSite> ReportErrorSites()
{
    static const std::regex name("static const WCHAR (\\w+)\\[\\] = L\"([^\"]*)\";");
    static const std::regex siteMacro("#define SITE\\(message\\) AR_SITE\\{ (\\w+), message \\}");
    static const std::regex site("SITE\\(L\"([^\"]*)\"\\)");
    static const std::regex pair("\\{ L\"([^\"]*)\", L\"([^\"]*)\" \\}");
    static const std::regex logError("LogError\\((\\w+|L\"[^\"]*\"), L\"([^\"]*)\"\\)");
    static const std::regex arSite("AR_SITE\\{ (\\w+), L\"([^\"]*)\" \\}");

    std::vector<ErrorSite> sites;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW(SourcePath(L"report\\*.cpp").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return sites;
    do {
        std::string file = ToUtf8(fd.cFileName);
        std::string code = ReadSource(L"report\\" + std::wstring(fd.cFileName));
        std::map<std::string, std::string> names;
        for (std::sregex_iterator it(code.begin(), code.end(), name), end; it != end; ++it)
            names[(*it)[1]] = (*it)[2];
        auto resolve = [&](const std::string &token) {
            if (token.compare(0, 2, "L\"") == 0)
                return token.substr(2, token.size() - 3);
            return names.count(token) ? names[token] : std::string();
        };
        std::smatch macro;
        std::string siteFunction = std::regex_search(code, macro, siteMacro) ? resolve(macro[1]) : "";
        for (std::sregex_iterator it(code.begin(), code.end(), site), end; it != end; ++it)
            sites.push_back({ siteFunction, (*it)[1], file });
        for (std::sregex_iterator it(code.begin(), code.end(), pair), end; it != end; ++it)
            sites.push_back({ (*it)[1], (*it)[2], file });
        for (std::sregex_iterator it(code.begin(), code.end(), logError), end; it != end; ++it)
            sites.push_back({ resolve((*it)[1]), (*it)[2], file });
        for (std::sregex_iterator it(code.begin(), code.end(), arSite), end; it != end; ++it)
            sites.push_back({ resolve((*it)[1]), (*it)[2], file });
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);

    // The lines' own messages, the rows of report/report_lines.h: each under
    // its section's writer (output.h's AR_WRITER_<section>); a row that logs
    // a step under another name (AS) is matched by its messages alone.
    static const std::regex writer("#define AR_WRITER_(\\w+) +L\"([^\"]*)\"");
    static const std::regex row("R\\(X, (?:LINE|PART), \\w+, (\\w+),");
    static const std::regex message("L\"([^\"]*)\"");
    std::map<std::string, std::string> writers;
    std::string output = ReadSource(L"report\\output.h");
    for (std::sregex_iterator it(output.begin(), output.end(), writer), end; it != end; ++it)
        writers[(*it)[1]] = (*it)[2];
    std::string lines = ReadSource(L"report\\report_lines.h");
    std::vector<std::pair<size_t, std::string>> rows;
    for (std::sregex_iterator it(lines.begin(), lines.end(), row), end; it != end; ++it)
        rows.push_back({ (size_t)it->position(), (*it)[1] });
    for (size_t i = 0; i < rows.size(); i++) {
        std::string text = lines.substr(rows[i].first, (i + 1 < rows.size() ? rows[i + 1].first : lines.size()) -
                                                           rows[i].first);
        size_t iName = text.find(", \"");   // the checker's name; the messages follow it
        if (iName == std::string::npos)
            continue;
        text = text.substr(iName);
        bool bAs = text.find("AS(") != std::string::npos;
        for (std::sregex_iterator it(text.begin(), text.end(), message), end; it != end; ++it) {
            if (bAs && text.find("AS(") < (size_t)it->position())
                break;   // the other name itself
            sites.push_back({ bAs ? std::string() : writers[rows[i].second], (*it)[1], "report_lines.h" });
        }
    }
    // The settings lines' messages (report/settings_lines.h), the composer's.
    std::string settings = ReadSource(L"report\\settings_lines.h");
    for (std::sregex_iterator it(settings.begin(), settings.end(), message), end; it != end; ++it)
        sites.push_back({ writers["SETTINGS"], (*it)[1], "settings_lines.h" });
    return sites;
}

// The log lines of the walk's expected file that a failure caused.
std::set<std::string> WalkLogLines()
{
    std::set<std::string> lines;
    for (std::string line : SplitLines(ReadBytes(ExpectedPath(g_szExpectedFile)), "\n")) {
        if (line.empty() || line[0] == '#')
            continue;
        line = line.substr(0, line.find(" !! "));
        std::vector<std::string> parts = SplitLines(line.substr(line.find(": ") + 2), " | ");
        for (size_t i = 1; i < parts.size(); i++) {   // [0] is the report's part
            if (parts[i].compare(0, 2, "- ") == 0)
                continue;                             // a clean line lost
            lines.insert(parts[i].compare(0, 2, "+ ") == 0 ? parts[i].substr(2) : parts[i]);
        }
    }
    return lines;
}

} // namespace

// Every error line of the report writer is logged by some failure: a failing
// call of the walk (read from its reviewed file), or one of the few faults
// that no single call makes: records the sections refuse, values too long for
// their line, a missing argument, the section writers called directly and a
// discard the system refuses.
TEST(FaultWalk, EveryErrorLineOfTheReportWriterIsReached)
{
    std::set<std::string> reached = WalkLogLines();
    ASSERT_GT(reached.size(), 100u) << "tests/expected/" << g_szExpectedFile << " unread";

    auto add = [&](const std::vector<std::string> &log) { reached.insert(log.begin(), log.end()); };
    ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), g_wszLibraryName));
    const std::wstring longValue(AR_CCH_VALUE_SHOWN_WHOLE + 5, L'v');
    struct Input {
        const char *pszName;
        std::function<void(Scan &scan)> change;
    };
    const Input aInputs[] = {
        { "as it is", [](Scan &) {} },   // a clean report logs some error lines too
        { "scan type 0", [](Scan &scan) { scan.Type(0); } },
        { "status 0", [](Scan &scan) { scan.Status(0); } },
        { "long registry path", [&](Scan &scan) { scan.AddRegistry(longValue); } },
        { "long file name and path", [&](Scan &scan) { scan.AddFile(L"C:\\" + longValue, AR_OBJECT_FILE); } },
        { "long process name and path", [&](Scan &scan) { scan.AddProcess(1, longValue, L"C:\\" + longValue); } },
        { "library texts the report escapes", [](Scan &scan) { UseLibrary(scan, L"hostile_unsafe.dll", L"h_unsafe.dll"); } },
    };
    std::wstring path = WorkPath(L"input.txt");
    for (const Pass &pass : g_aPasses) {
        for (const Input &input : aInputs) {
            Scan scan;
            PassScan(scan, pass);
            input.change(scan);
            add(WriteReport(scan, path, TestExport()).log);
            RemoveFile(path);
        }
    }
    {
        Scan scan;
        ResetLog();
        TestExport()(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime, &scan.bStatus,
                     path.c_str(), NULL, 1);
        TestApi()->pfnCreateArReport(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime,
                                     &scan.FinishTime, &scan.bStatus, path.c_str(), NULL, 1);
        add(LogEntries());
    }
    add(RefusedSectionCalls());
    long lOpened = 0, lClosed = 0;
    add(RefusedDiscard(path, &lOpened, &lClosed).log);
    RemoveFile(path);

    std::vector<ErrorSite> sites = ReportErrorSites();
    ASSERT_GT(sites.size(), 100u) << "the error sites of report/*.cpp unread";
    int cMissed = 0;
    for (const ErrorSite &site : sites) {
        bool bReached = false;
        for (const std::string &line : reached) {
            bReached = site.function.empty()
                           ? line.size() > site.message.size() &&
                                 line.compare(line.size() - site.message.size() - 1, std::string::npos,
                                              " " + site.message) == 0
                           : line == site.function + " " + site.message;
            if (bReached)
                break;
        }
        if (!bReached) {
            cMissed++;
            ADD_FAILURE() << site.file << ": \"" << (site.function.empty() ? "<caller>" : site.function) << " "
                          << site.message << "\" is never logged";
        }
    }
    printf("[ figures  ] %d error lines in report/, %d reached\n", (int)sites.size(), (int)sites.size() - cMissed);
}
