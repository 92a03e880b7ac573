// fuzz - random scans, module tables, resource libraries, seam failures and
// log states against dorsk.dll's test build, checked against invariants.
// Run it through tools/fuzz, which builds the library pool and starts it under
// Wine; docs/fuzzing.md tells the rest.
//
//   fuzz --make-pool DIR --seed S [--libraries N]
//        writes the pool's sources DIR\fzNN.rc (the libraries of a run)
//   fuzz --pool DIR --seed S [--seconds T | --calls N] [--first I] [--stride K]
//        [--case I] [--out DIR] [--timeout SECONDS] [--max-failures N] [--keep]
//        runs cases I, I+K, I+2K ... (each a clean call and, for most, a
//        second call with one seam call failed) until the budget is spent;
//        --keep writes a reproducer of every call, not only of violating ones
//   fuzz --replay STEM [--replay-library DLL] [--timeout SECONDS]
//        runs one reproducer (STEM.json, STEM.case) and prints its seam calls
//
// Exit code: 0 no violation, 1 violations (reproducers in --out), 2 usage or set-up, 99 a trap.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_case.h"
#include "fuzz_check.h"
#include "fuzz_run.h"
#include "harness.h"

using namespace fuzz;

namespace {

int Usage(const char *pszProblem)
{
    fprintf(stderr,
            "fuzz: %s\n"
            "usage: fuzz --make-pool DIR --seed S [--libraries N]\n"
            "       fuzz --pool DIR --seed S [--seconds T | --calls N] [--first I] [--stride K] [--case I]\n"
            "            [--out DIR] [--timeout SECONDS] [--max-failures N] [--keep]\n"
            "       fuzz --replay STEM [--replay-library DLL] [--timeout SECONDS]\n",
            pszProblem);
    return 2;
}

std::wstring Folder(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path;
}

// The call running now, for a trap: "seed 5 case 17 (clean call)".
char g_szRunning[160] = "(setting up)";

// A trap (the sanitizer build's checks end in ud2) names the case, so that
// it can be run again, and ends the run.
LONG CALLBACK ReportTrap(EXCEPTION_POINTERS *pInfo)
{
    if (!dorsk_test::IsTrap(pInfo->ExceptionRecord))
        return EXCEPTION_CONTINUE_SEARCH;
    char szWhere[2 * MAX_PATH + 96], szLine[3 * MAX_PATH + 400];
    dorsk_test::DescribeCodeAddress(pInfo->ExceptionRecord->ExceptionAddress, szWhere, sizeof(szWhere));
    int cch = snprintf(szLine, sizeof(szLine), "\nVIOLATION %s:\n  - undefined behaviour trapped (ud2) at %s\n",
                       g_szRunning, szWhere);
    DWORD cbWritten = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), szLine, cch > 0 ? (DWORD)cch : 0, &cbWritten, NULL);
    TerminateProcess(GetCurrentProcess(), dorsk_test::TRAP_EXIT_CODE);
    return EXCEPTION_CONTINUE_SEARCH;
}

// One reproducer (STEM.json, STEM.case; its library built from STEM.rc), as
// the replay test runs it: the violations, and the calls of every seam slot,
// from which a failed call for a new reproducer is chosen.
int Replay(const std::wstring &stem, const std::wstring &libraryDll, DWORD dwTimeoutMs)
{
    Case c;
    std::wstring libraryName;
    std::string problem = ReadReproducer(ReadBytes(stem + L".json"), ReadBytes(stem + L".case"), c, libraryName);
    if (!problem.empty()) {
        fprintf(stderr, "fuzz: %s: %s\n", ToUtf8(stem).c_str(), problem.c_str());
        return 2;
    }
    if (!Runner::MakeFolders()) {
        fprintf(stderr, "fuzz: cannot make C:\\fuzz\\\n");
        return 2;
    }
    std::vector<Library> pool;
    if (!libraryName.empty()) {
        std::wstring to = std::wstring(kPoolDir) + libraryName;
        pool.emplace_back();
        if (libraryDll.empty() || !CopyFileW(libraryDll.c_str(), to.c_str(), FALSE) ||
            !Generator::ReadLibrary(to, libraryName, pool.back())) {
            fprintf(stderr, "fuzz: the case names %s: give its DLL with --replay-library\n", ToUtf8(libraryName).c_str());
            return 2;
        }
    }
    snprintf(g_szRunning, sizeof(g_szRunning), "reproducer %s", ToUtf8(stem).c_str());
    Runner runner(pool);
    CallOutcome out = runner.Run(c, dwTimeoutMs);
    printf("%s: returned %s%s\n", ToUtf8(stem).c_str(), out.bResult ? "TRUE" : "FALSE",
           c.faultSlot.empty() ? "" : out.bFaultFired ? ", the planned call failed" : ", the planned call never came");
    for (const std::string &v : out.violations)
        printf("  - %s\n", v.c_str());
    std::string calls;
    for (const SlotCalls &s : runner.LastCalls())
        if (s.lCalls > 0)
            calls += " " + s.name.substr(0, 1) + ":" + s.name.substr(s.name.find(' ') + 1) + "=" +
                     std::to_string(s.lCalls);
    printf("  seam calls (r: report, l: log):%s\n", calls.c_str());
    return out.violations.empty() ? 0 : 1;
}

struct Figures {
    unsigned long long cCases = 0, cCalls = 0, cFaulted = 0, cFired = 0, cTrue = 0, cFalse = 0;
    unsigned long long cViolatingCalls = 0, cShortened = 0, cRolledOver = 0, cLibrary = 0, cRoundTripped = 0;
    std::map<std::string, unsigned long long> fired;   // seam calls failed, by slot
    std::map<std::string, unsigned long long> falseWhy;   // clean calls that must return FALSE, by reason
    unsigned long long cObjects = 0, cLogOn = 0, acPlaces[PLACE_COUNT] = {}, acLogStates[LOG_STATE_COUNT] = {};
};

} // namespace

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    AddVectoredExceptionHandler(1, ReportTrap);
    std::wstring poolDir, makePool, outDir = L".\\", replayStem, replayLibrary;
    unsigned long long seed = 0, first = 0, stride = 1, cCallsMax = 0;
    double dSeconds = 0;
    bool bSeed = false, bOneCase = false, bKeep = false;
    int cLibraries = 26, cMaxFailures = 20;
    DWORD dwTimeoutMs = 60000;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        bool bValue = i + 1 < argc;
        std::wstring value = bValue ? argv[i + 1] : L"";
        if (arg == L"--make-pool" && bValue) makePool = Folder(value);
        else if (arg == L"--pool" && bValue) poolDir = Folder(value);
        else if (arg == L"--out" && bValue) outDir = Folder(value);
        else if (arg == L"--seed" && bValue) { seed = wcstoull(value.c_str(), nullptr, 10); bSeed = true; }
        else if (arg == L"--seconds" && bValue) dSeconds = _wtof(value.c_str());
        else if (arg == L"--calls" && bValue) cCallsMax = wcstoull(value.c_str(), nullptr, 10);
        else if (arg == L"--first" && bValue) first = wcstoull(value.c_str(), nullptr, 10);
        else if (arg == L"--stride" && bValue) stride = wcstoull(value.c_str(), nullptr, 10);
        else if (arg == L"--case" && bValue) { first = wcstoull(value.c_str(), nullptr, 10); bOneCase = true; }
        else if (arg == L"--libraries" && bValue) cLibraries = _wtoi(value.c_str());
        else if (arg == L"--timeout" && bValue) dwTimeoutMs = (DWORD)(_wtof(value.c_str()) * 1000);
        else if (arg == L"--max-failures" && bValue) cMaxFailures = _wtoi(value.c_str());
        else if (arg == L"--keep") { bKeep = true; continue; }
        else if (arg == L"--replay" && bValue) replayStem = value;
        else if (arg == L"--replay-library" && bValue) replayLibrary = value;
        else return Usage(("unknown argument " + ToUtf8(arg)).c_str());
        i++;
    }
    if (!replayStem.empty())
        return Replay(replayStem, replayLibrary, dwTimeoutMs);
    if (!bSeed)
        return Usage("--seed is required");
    if (cLibraries < 2 || cLibraries > 99 || stride == 0)
        return Usage("--libraries takes 2 to 99, --stride at least 1");
    Generator gen(seed);

    if (!makePool.empty()) {
        for (const auto &src : gen.PoolSources(cLibraries)) {
            std::wstring rc = src.first.substr(0, src.first.size() - 4) + L".rc";
            if (!WriteBytes(makePool + rc, src.second)) {
                fprintf(stderr, "fuzz: cannot write %s\n", ToUtf8(makePool + rc).c_str());
                return 2;
            }
        }
        return 0;
    }
    if (poolDir.empty())
        return Usage("--pool or --make-pool is required");
    if (dSeconds <= 0 && cCallsMax == 0 && !bOneCase)
        dSeconds = 60;

    // One run per Wine prefix: two would share C:\velmo.log and C:\fuzz.
    HANDLE hOnly = CreateMutexW(NULL, FALSE, L"dorsk.fuzz.run");
    if (hOnly == NULL || GetLastError() == ERROR_ALREADY_EXISTS) {
        fprintf(stderr, "fuzz: another run is going on in this Wine prefix\n");
        return 2;
    }
    // The pool into the module folder, its texts read back as LoadStringW yields them.
    if (!Runner::MakeFolders()) {
        fprintf(stderr, "fuzz: cannot make C:\\fuzz\\\n");
        return 2;
    }
    std::vector<Library> pool(cLibraries);
    for (int i = 0; i < cLibraries; i++) {
        wchar_t wszName[16];
        swprintf(wszName, 16, L"fz%02d.dll", i);
        std::wstring from = poolDir + wszName, to = std::wstring(kPoolDir) + wszName;
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE) || !Generator::ReadLibrary(to, wszName, pool[i])) {
            fprintf(stderr, "fuzz: library %s of the pool cannot be copied or read\n", ToUtf8(from).c_str());
            return 2;
        }
    }
    CreateDirectoryW(outDir.c_str(), NULL);
    printf("fuzz: seed %llu, cases from %llu step %llu, %s\n", seed, first, stride,
           bOneCase ? "one case" : cCallsMax ? (std::to_string(cCallsMax) + " calls").c_str()
                                             : (std::to_string((int)dSeconds) + " s").c_str());
    fflush(stdout);

    Runner runner(pool);
    Figures fig;
    int cFailures = 0;
    ULONGLONG tStart = GetTickCount64(), tReport = tStart;
    auto spent = [&] {
        if (bOneCase)
            return fig.cCases >= 1;
        if (cCallsMax)
            return fig.cCalls >= cCallsMax;
        return (GetTickCount64() - tStart) / 1000.0 >= dSeconds;
    };
    bool bStop = false;
    for (unsigned long long number = first; !bStop && !spent(); number += stride) {
        Case c = gen.Make(number, cLibraries);
        fig.cCases++;
        fig.cObjects += c.registry.size() + c.files.size() + c.processes.size();
        fig.acPlaces[c.place]++;
        fig.acLogStates[c.logState]++;
        for (int iRun = 0; iRun < 2 && !bStop; iRun++) {
            if (iRun == 1) {
                std::vector<std::pair<std::string, long>> calls;
                for (const SlotCalls &s : runner.LastCalls())
                    if (s.bFailable)
                        calls.push_back({ s.name, s.lCalls });
                if (!gen.ChooseFault(calls, c))
                    break;
                fig.cFaulted++;
            }
            snprintf(g_szRunning, sizeof(g_szRunning), "seed %llu case %llu (%s)", seed, number,
                     c.faultSlot.empty() ? "clean call"
                                         : ("call with " + c.faultSlot + " call " + std::to_string(c.lFaultAt) +
                                            " failed").c_str());
            fflush(stdout);
            CallOutcome out = runner.Run(c, dwTimeoutMs);
            fig.cCalls++;
            fig.cLogOn += (c.dwEnableLog & 0xFF) != 0;
            (out.bResult ? fig.cTrue : fig.cFalse)++;
            if (out.bFaultFired) {
                fig.cFired++;
                fig.fired[c.faultSlot]++;
            }
            if (iRun == 0 && !out.why.empty()) {
                std::string why = out.why;
                size_t digit = why.find_first_of("0123456789");
                fig.falseWhy[digit == std::string::npos ? why : why.substr(0, digit) + "N"]++;
            }
            fig.cShortened += out.cShortened;
            fig.cRolledOver += out.bRolledOver;
            fig.cLibrary += out.bLibraryLoaded;
            fig.cRoundTripped += out.bRoundTripped;
            if (out.violations.empty() && !bKeep)
                continue;
            std::string what = c.faultSlot.empty() ? "clean call" : "call with " + c.faultSlot + " call " +
                                                                        std::to_string(c.lFaultAt) + " failed";
            if (!out.violations.empty()) {
                fig.cViolatingCalls++;
                printf("VIOLATION seed %llu case %llu (%s):\n", seed, number, what.c_str());
                for (const std::string &line : out.violations)
                    printf("  - %s\n", line.c_str());
            } else {
                printf("case %llu (%s): no violation\n", number, what.c_str());
            }
            // The log as the call found it: a reproducer makes it again.
            Case kept = c;
            if (kept.logState == LOG_KEEP) {
                kept.logState = out.bLogFound ? LOG_SIZE : LOG_ABSENT;
                kept.cbLog = out.cbLogFound;
                kept.bBackup = out.bBackupFound;
            }
            if (!out.violations.empty())
                cFailures++;
            if (bKeep || (!out.violations.empty() && cFailures <= cMaxFailures)) {
                wchar_t wszStem[96];
                swprintf(wszStem, 96, L"seed%llu-case%llu%ls", seed, number, c.faultSlot.empty() ? L"" : L"-fault");
                std::wstring stem = outDir + wszStem;
                std::wstring libraryRc;
                for (int i = 0; i < cLibraries; i++)
                    if (_wcsicmp(pool[i].name.c_str(), out.libraryName.c_str()) == 0)
                        libraryRc = poolDir + pool[i].name.substr(0, pool[i].name.size() - 4) + L".rc";
                bool bOk = WriteBytes(stem + L".json", ScanJson(kept)) &&
                           WriteBytes(stem + L".case", CaseText(kept, libraryRc.empty() ? L"" : out.libraryName)) &&
                           (libraryRc.empty() || CopyFileW(libraryRc.c_str(), (stem + L".rc").c_str(), FALSE));
                // A failed round trip: arread's description of the report beside it.
                bool bArread = !out.roundTripJson.empty();
                bOk = bOk && (!bArread || WriteBytes(stem + L".arread.json", out.roundTripJson));
                printf("  reproducer: %ls.{json,case%ls%ls}%s\n", stem.c_str(), libraryRc.empty() ? L"" : L",rc",
                       bArread ? L",arread.json" : L"", bOk ? "" : " (could not be written)");
            }
            fflush(stdout);
            // A call that did not return holds the library's lock: nothing after it means anything.
            bStop = out.bHung || (cFailures >= cMaxFailures && !bOneCase);
        }
        if (GetTickCount64() - tReport >= 15000) {
            tReport = GetTickCount64();
            printf("fuzz: %llu cases, %llu calls, %llu violating, %.0f s\n", fig.cCases, fig.cCalls,
                   fig.cViolatingCalls, (tReport - tStart) / 1000.0);
            fflush(stdout);
        }
    }

    double dElapsed = (GetTickCount64() - tStart) / 1000.0;
    printf("fuzz: seed %llu: %llu cases, %llu calls in %.0f s (%.0f calls/s)\n", seed, fig.cCases, fig.cCalls, dElapsed,
           dElapsed > 0 ? fig.cCalls / dElapsed : 0.0);
    printf("fuzz:   %llu calls with a seam call to fail, %llu of them failed one; %llu TRUE, %llu FALSE\n",
           fig.cFaulted, fig.cFired, fig.cTrue, fig.cFalse);
    printf("fuzz:   %llu objects in the cases' lists, %llu values shortened, %llu calls with the log on, %llu log "
           "roll-overs, %llu calls with a pool library loaded\n",
           fig.cObjects, fig.cShortened, fig.cLogOn, fig.cRolledOver, fig.cLibrary);
    printf("fuzz:   %llu reports round-tripped byte for byte (arread --json, then arreport's reader and the export)\n",
           fig.cRoundTripped);
    std::string places, states;
    for (int i = 0; i < PLACE_COUNT; i++)
        places += std::string(" ") + ReportPlaceName((ReportPlace)i) + "=" + std::to_string(fig.acPlaces[i]);
    for (int i = 0; i < LOG_STATE_COUNT; i++)
        states += std::string(" ") + LogStateName((LogState)i) + "=" + std::to_string(fig.acLogStates[i]);
    printf("fuzz:   cases by report path:%s; by log state:%s\n", places.c_str(), states.c_str());
    std::string slots;
    for (const auto &kv : fig.fired)
        slots += " " + kv.first.substr(0, 1) + ":" + kv.first.substr(kv.first.find(' ') + 1) + "=" +
                 std::to_string(kv.second);
    printf("fuzz:   failed seam calls by slot (r: report, l: log):%s\n", slots.c_str());
    std::string whys;
    for (const auto &kv : fig.falseWhy)
        whys += "; " + kv.first + ": " + std::to_string(kv.second);
    printf("fuzz:   clean calls that must return FALSE%s\n", whys.c_str());
    printf("fuzz:   time: %.0f s making the machine, %.0f s in the calls, %.0f s checking, %.0f s in the round trips\n",
           runner.msPrepare / 1000, runner.msCall / 1000, runner.msCheck / 1000, runner.msRoundTrip / 1000);
    printf("fuzz: %llu violating calls\n", fig.cViolatingCalls);
    printf("FUZZ-FIGURES cases=%llu calls=%llu faulted=%llu fired=%llu true=%llu false=%llu objects=%llu "
           "shortened=%llu logon=%llu rollovers=%llu library=%llu violations=%llu roundtrips=%llu\n",
           fig.cCases, fig.cCalls, fig.cFaulted, fig.cFired, fig.cTrue, fig.cFalse, fig.cObjects, fig.cShortened,
           fig.cLogOn, fig.cRolledOver, fig.cLibrary, fig.cViolatingCalls, fig.cRoundTripped);
    fflush(stdout);
    // A hung call still runs on its thread: end without waiting for it.
    if (cFailures > 0) {
        TerminateProcess(GetCurrentProcess(), 1);
    }
    return 0;
}
