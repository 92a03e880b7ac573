// bench - times dorsk.dll's report writer against the previous release's
// and against its I/O floor, in one process.
//
// Three contestants run by turns, once each per round, the order turning
// from round to round: the current dorsk.dll, the previous release's DLL
// (built from the project's history by run.sh and loaded under its own file
// name, dorsk_prev.dll, so the loader keeps both) and the floor. Each writes
// its own report file. The floor is the file calls of the current build's
// report issued straight after each other on files of their own: the opens of
// the report and the log, and every call on their handles and descriptors,
// recorded once per scan through the test build's seam and replayed. The
// recording and the replay are made from the seam's slot lists and the names
// of their parameters, so a slot that is added or removed needs no edit here.
//
// For scans of no objects (the report's fixed part), of 10 and of 10,000
// objects, log off and on, it prints the medians, the paired ratios
// current/previous and current/floor with their quartiles, and the cost of
// one log line: (log on - log off) over the lines the call wrote.
//
//   bench [--runs N] [--sizes 10,10000] [--csv file] [--dir C:\folder]
//         [--previous FOLDER --previous-name NAME | --no-previous REASON]
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dorsk.h"
#include "sample_scan.h"
#include "scan_records.h"
#include "seam_hooks.h"
#include "test_build.h"
#include "text_io.h"

using namespace dorsk_test;

// ---------------------------------------------------------------------------
// The scan: the sample scan's settings, times, status and English library,
// with cObjects objects instead of its two.

// Every tenth object is a process; of the others three are registry items
// and six are files of each kind the scanner reports (0, 1, 2, 5) and both
// kinds of alternate data stream (3, 4). No path ends in a backslash, so
// every run writes the same bytes.
static std::string BuildScan(ScanRecords &scan, unsigned cObjects)
{
    ScanRecords sample;
    std::string problem = ReadSampleScan(LibraryPlace{ ExeDir() }, sample);
    if (!problem.empty())
        return "the sample scan: " + problem;
    scan.Settings = sample.Settings;
    scan.Flags(sample.Settings.dwScanFlags | AR_SCAN_ADS);
    scan.ModuleInfo = sample.ModuleInfo;
    scan.StartTime = sample.StartTime;
    scan.FinishTime = sample.FinishTime;
    scan.bStatus = sample.bStatus;

    static const DWORD aFileKinds[] = { 0, 1, 2, 5, 3, 4 };
    unsigned cRegistry = 0, cFiles = 0, cProcesses = 0;
    wchar_t wszPath[AR_MAX_TEXT], wszName[AR_MAX_TEXT];
    for (unsigned i = 0; i < cObjects; i++) {
        unsigned k = i % 10;
        if (k < 3) {
            swprintf(wszPath, AR_MAX_TEXT, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hx%06u\\Parameters",
                     cRegistry++);
            scan.AddRegistry(wszPath);
        } else if (k < 9) {
            DWORD dwKind = aFileKinds[cFiles % 6];
            switch (dwKind) {
            case 1:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\System32\\drivers\\hx%06u.sys", cFiles); break;
            case 2:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\ProgramData\\Hx\\cache%06u", cFiles); break;
            case 3:
            case 4:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\Users\\Public\\Documents\\notes%06u.txt:hx.stream", cFiles); break;
            default: swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\Temp\\~hx%06u.tmp", cFiles); break;
            }
            scan.AddFile(wszPath, dwKind);
            cFiles++;
        } else {
            swprintf(wszName, AR_MAX_TEXT, L"hx%06u.exe", cProcesses);
            swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\SysWOW64\\hx%06u.exe", cProcesses);
            scan.AddProcess(1000 + 4 * cProcesses, wszName, wszPath);
            cProcesses++;
        }
    }
    scan.Counters(250000, cFiles, cProcesses, cRegistry);
    return "";
}

// The export's arguments with a module table of the caller's choice: each
// release reads its own English library.
static BOOLEAN WriteWith(PFN_WRITE_AR_SCAN_RESULT pfnWrite, ScanRecords &scan, AR_MODULE_INFO &moduleInfo,
                         const std::wstring &reportPath, BOOLEAN bLog)
{
    return pfnWrite(&scan.Result, &moduleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime, &scan.bStatus,
                    reportPath.c_str(), &scan.iReserved, bLog);
}

static double Now()
{
    static LARGE_INTEGER freq;
    LARGE_INTEGER t;
    if (freq.QuadPart == 0)
        QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

// ---------------------------------------------------------------------------
// Every slot of the seam, made from its list: the real call with recorded
// words for arguments, its failure result, its parameters' C++ types.

template <typename F> struct Signature;
#define BENCH_SIGNATURE(conv)                                     \
    template <typename R, typename... A> struct Signature<R (conv *)(A...)> { \
        using Result = R;                                         \
        using Args = std::tuple<A...>;                            \
    };
BENCH_SIGNATURE(WINAPI)
BENCH_SIGNATURE(__cdecl)
#undef BENCH_SIGNATURE

template <typename T> static uintptr_t ToWord(T value)
{
    if constexpr (std::is_pointer<T>::value)
        return (uintptr_t)(const void *)value;
    else
        return (uintptr_t)value;
}

template <typename T> static T FromWord(uintptr_t u)
{
    if constexpr (std::is_pointer<T>::value)
        return (T)(void *)u;
    else
        return (T)u;
}

template <typename F, size_t... I> static uintptr_t CallWithWords(F pfn, const uintptr_t *au, std::index_sequence<I...>)
{
    using Args = typename Signature<F>::Args;
    (void)au;
    if constexpr (std::is_void<typename Signature<F>::Result>::value) {
        pfn(FromWord<std::tuple_element_t<I, Args>>(au[I])...);
        return 0;
    } else {
        return ToWord(pfn(FromWord<std::tuple_element_t<I, Args>>(au[I])...));
    }
}

template <typename F> static uintptr_t CallWithWords(F pfn, const uintptr_t *au)
{
    return CallWithWords(pfn, au, std::make_index_sequence<std::tuple_size<typename Signature<F>::Args>::value>());
}

template <typename R, typename Failure> static bool IsFailure(uintptr_t uResult, Failure failure)
{
    if constexpr (std::is_void<R>::value)
        return false;
    else
        return ToWord(failure()) == uResult;
}

// What a parameter's type says about it.
struct ParamType {
    bool bPointer;
    bool bWide;          // to WCHARs
    bool bConst;         // to const
    bool bVoid;          // to void: its size must come from a sibling
    bool bAttributes;    // a SECURITY_ATTRIBUTES, whose descriptor lies elsewhere
    size_t cbPointee;    // 0: not known
};

template <typename T, typename = void> struct IsComplete : std::false_type {};
template <typename T> struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

template <typename T> static ParamType TypeOf()
{
    if constexpr (std::is_pointer<T>::value) {
        using P = std::remove_pointer_t<T>;
        using B = std::remove_cv_t<P>;
        size_t cb = 0;
        if constexpr (!std::is_void<B>::value && !std::is_function<B>::value && IsComplete<B>::value)
            cb = sizeof(B);
        return ParamType{ true, std::is_same<B, wchar_t>::value, std::is_const<P>::value, std::is_void<B>::value,
                          std::is_same<B, SECURITY_ATTRIBUTES>::value, cb };
    } else {
        return ParamType{ false, false, false, false, false, 0 };
    }
}

template <typename F, size_t... I> static std::vector<ParamType> TypesOf(std::index_sequence<I...>)
{
    return { TypeOf<std::tuple_element_t<I, typename Signature<F>::Args>>()... };
}

template <typename F> static std::vector<ParamType> TypesOf()
{
    return TypesOf<F>(std::make_index_sequence<std::tuple_size<typename Signature<F>::Args>::value>());
}

// How a recorded argument is captured and given back to the replay, from
// the parameter's name (the lists' prefixes) and type:
//   h<Name>      a handle: one the floor opened is replaced by the floor's own
//   fd           a runtime descriptor: likewise
//   p...<Name>   a pointer to cb<Name> bytes or cch<Name> WCHARs when such a
//                sibling exists; else a const WCHAR string to its 0, a
//                security descriptor (...Descriptor), or one object of its type
// Everything else is passed as it was.
enum ParamKind : uint8_t {
    PARAM_VALUE, PARAM_HANDLE, PARAM_DESCRIPTOR, PARAM_BUFFER, PARAM_STRING, PARAM_ATTRIBUTES,
    PARAM_SECURITY_DESCRIPTOR, PARAM_UNSIZED,
};

struct ParamPlan {
    ParamKind kind;
    int iSize;        // PARAM_BUFFER: the sibling that counts it, or -1: one unit
    size_t cbUnit;    // PARAM_BUFFER: bytes per unit
    std::string name;
};

struct SlotRow {
    SeamTable table;
    int slot;
    const char *pszName;
    const char *pszResult;    // as the list spells it: "int" is not "BOOL"
    const char *pszParams;
    uintptr_t (*pfnReplay)(const uintptr_t *au);
    bool (*pfnIsFailure)(uintptr_t uResult);
    std::vector<ParamType> types;
    bool bHandleResult;
    std::vector<ParamPlan> params;    // made at start-up
    std::string problem;              // a parameter the floor could not capture
};

// The real calls, as the test build loaded them: the replay reaches the same
// system and runtime DLLs as the library.
static REPORT_OS s_RealReportOs;
static LOG_OS s_RealLogOs;

#define BENCH_ROW(table, slot, real, result, name, params, failure)                                        \
    SlotRow{ table, slot, #name, #result, #params,                                                        \
             [](const uintptr_t *au) { return CallWithWords(real.pfn##name, au); },                          \
             [](uintptr_t u) { return IsFailure<result>(u, []() -> result { return failure; }); },             \
             TypesOf<decltype(real.pfn##name)>(), std::is_same<result, HANDLE>::value, {}, {} },
#define BENCH_REPORT_ROW(result, conv, name, params, args, failure) \
    BENCH_ROW(SEAM_REPORT, REPORT_SLOT_##name, s_RealReportOs, result, name, params, failure)
#define BENCH_LOG_ROW(result, conv, name, params, args, failure) \
    BENCH_ROW(SEAM_LOG, LOG_SLOT_##name, s_RealLogOs, result, name, params, failure)

// The parameter names of "(LPCWSTR pwszPath, DWORD dwAccess)": the last word of each.
static std::vector<std::string> ParamNames(const std::string &params)
{
    std::vector<std::string> names;
    std::string inner = params.substr(1, params.size() - 2);
    size_t start = 0;
    while (start <= inner.size()) {
        size_t end = inner.find(',', start);
        if (end == std::string::npos)
            end = inner.size();
        std::string piece = inner.substr(start, end - start);
        size_t last = piece.find_last_not_of(" ");
        if (last != std::string::npos) {
            size_t before = piece.find_last_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", last);
            size_t iName = before == std::string::npos ? 0 : before + 1;
            names.push_back(piece.substr(iName, last + 1 - iName));
        }
        start = end + 1;
    }
    if (names.size() == 1 && names[0] == "void")
        names.clear();
    return names;
}

static bool StartsWithWord(const std::string &name, const char *pszPrefix)
{
    size_t cch = strlen(pszPrefix);
    return name.compare(0, cch, pszPrefix) == 0 && (name.size() == cch || isupper((unsigned char)name[cch]));
}

static void PlanParams(SlotRow &row)
{
    std::vector<std::string> names = ParamNames(row.pszParams);
    if (names.size() != row.types.size()) {
        row.problem = "its parameter list";
        return;
    }
    auto find = [&](const std::string &name) -> int {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return (int)i;
        return -1;
    };
    for (size_t i = 0; i < names.size(); i++) {
        const std::string &name = names[i];
        const ParamType &type = row.types[i];
        ParamPlan plan = { PARAM_VALUE, -1, 0, name };
        size_t iStem = 0;
        while (iStem < name.size() && !isupper((unsigned char)name[iStem]))
            iStem++;
        std::string stem = name.substr(iStem);
        int iBytes = find("cb" + stem), iChars = find("cch" + stem);
        if (StartsWithWord(name, "fd")) {
            plan.kind = PARAM_DESCRIPTOR;
        } else if (StartsWithWord(name, "h")) {
            plan.kind = PARAM_HANDLE;
        } else if (!type.bPointer) {
            plan.kind = PARAM_VALUE;
        } else if (type.bAttributes) {
            plan.kind = PARAM_ATTRIBUTES;
        } else if (!stem.empty() && (iBytes >= 0 || iChars >= 0)) {
            plan = { PARAM_BUFFER, iBytes >= 0 ? iBytes : iChars, iBytes >= 0 ? 1 : sizeof(WCHAR), name };
        } else if (type.bWide && type.bConst) {
            plan.kind = PARAM_STRING;
        } else if (type.bVoid && stem.size() >= 10 && stem.compare(stem.size() - 10, 10, "Descriptor") == 0) {
            plan.kind = PARAM_SECURITY_DESCRIPTOR;
        } else if (type.cbPointee > 0) {
            plan = { PARAM_BUFFER, -1, type.cbPointee, name };
        } else {
            plan.kind = PARAM_UNSIZED;
        }
        row.params.push_back(plan);
    }
}

static std::vector<SlotRow> &SlotRows()
{
    static std::vector<SlotRow> rows = [] {
        std::vector<SlotRow> r = { REPORT_OS_SLOTS(BENCH_REPORT_ROW) LOG_OS_SLOTS(BENCH_LOG_ROW) };
        for (SlotRow &row : r)
            PlanParams(row);
        return r;
    }();
    return rows;
}
#undef BENCH_ROW
#undef BENCH_REPORT_ROW
#undef BENCH_LOG_ROW

static size_t RowIndex(SeamTable table, int slot)
{
    return table == SEAM_REPORT ? (size_t)slot : (size_t)REPORT_SLOT_COUNT + (size_t)slot;
}

// ---------------------------------------------------------------------------
// Recording the file calls of one report through the test build's seam

enum ArgKind : uint8_t { ARG_WORD, ARG_HANDLE, ARG_DESCRIPTOR, ARG_COPY };

struct FloorArg {
    ArgKind kind;
    uintptr_t u;      // the word; a handle's or descriptor's id; a copy's offset in the arena
};

struct FloorStep {
    uint16_t iRow;
    uint16_t cArgs;
    uint32_t iArgs;
    int32_t iNewHandle;       // the id the result is kept under, or -1
    int32_t iNewDescriptor;
    bool bRecordedFailed;     // the report's own call failed (a first open that finds no file)
};

// A product file's name and the floor's of the same length: the floor's is
// the same with its first letter replaced by '_', so that a name inside a
// recorded string or record (a rename's target, a path to compare) is
// replaced where it stands.
struct NamePair {
    std::wstring product, floor;
};

static std::wstring FileNameOf(const std::wstring &path)
{
    size_t i = path.find_last_of(L"\\/");
    return i == std::wstring::npos ? path : path.substr(i + 1);
}

static std::wstring FloorPathOf(const std::wstring &path)
{
    std::wstring floor = path;
    size_t i = floor.find_last_of(L"\\/");
    i = i == std::wstring::npos ? 0 : i + 1;
    if (i < floor.size())
        floor[i] = L'_';
    return floor;
}

struct Recording {
    std::vector<FloorStep> Steps;
    std::vector<FloorArg> Args;
    std::vector<BYTE> Arena;                            // every captured buffer, 8-byte aligned
    std::vector<std::pair<size_t, size_t>> Pointers;    // arena offset of a pointer -> offset it points at
    uint32_t cHandles = 0, cDescriptors = 0;
    std::map<uintptr_t, uint32_t> HandleIds, DescriptorIds;   // live value -> id
    std::map<uint32_t, uintptr_t> DescriptorHandle;           // descriptor id -> the handle it owns
    std::vector<NamePair> Names;
    std::string problem;                                      // a call the floor cannot replay
    long alCalls[REPORT_SLOT_COUNT + LOG_SLOT_COUNT] = {};
    long alFloorCalls[REPORT_SLOT_COUNT + LOG_SLOT_COUNT] = {};
};

static bool ContainsName(const WCHAR *pwch, size_t cch, const std::wstring &name)
{
    for (size_t i = 0; i + name.size() <= cch; i++)
        if (_wcsnicmp(pwch + i, name.c_str(), name.size()) == 0)
            return true;
    return false;
}

static size_t Capture(Recording &rec, const void *pv, size_t cb)
{
    size_t offset = (rec.Arena.size() + 7) & ~(size_t)7;
    rec.Arena.resize(offset + cb);
    if (cb > 0)
        memcpy(rec.Arena.data() + offset, pv, cb);
    // The product's file names become the floor's, where they stand.
    WCHAR *pwch = (WCHAR *)(rec.Arena.data() + offset);
    size_t cch = cb / sizeof(WCHAR);
    for (const NamePair &pair : rec.Names)
        for (size_t i = 0; i + pair.product.size() <= cch; i++)
            if (_wcsnicmp(pwch + i, pair.product.c_str(), pair.product.size()) == 0)
                memcpy(pwch + i, pair.floor.c_str(), pair.floor.size() * sizeof(WCHAR));
    return offset;
}

static size_t CaptureSecurityDescriptor(Recording &rec, PSECURITY_DESCRIPTOR pDescriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD dwRevision = 0;
    GetSecurityDescriptorControl(pDescriptor, &control, &dwRevision);
    if (control & SE_SELF_RELATIVE)
        return Capture(rec, pDescriptor, GetSecurityDescriptorLength(pDescriptor));
    // An absolute descriptor points at its parts: made self-relative, it is one block.
    DWORD cb = 0;
    MakeSelfRelativeSD(pDescriptor, NULL, &cb);
    std::vector<BYTE> block(cb);
    if (!MakeSelfRelativeSD(pDescriptor, block.data(), &cb))
        rec.problem = "a security descriptor that cannot be made self-relative";
    return Capture(rec, block.data(), block.size());
}

// The watcher: every call of the recorded report, just after it returned.
static void RecordCall(const SeamCall &call, void *pvRecording)
{
    Recording &rec = *(Recording *)pvRecording;
    size_t iRow = RowIndex(call.table, call.slot);
    const SlotRow &row = SlotRows()[iRow];
    rec.alCalls[iRow]++;
    if (call.bFailed || !rec.problem.empty() || !row.problem.empty())
        return;

    // A floor call works on a file the floor has: through a handle or
    // descriptor that an earlier floor call gave, or an open of one by name.
    int iHandle = -1;
    bool bFloor = false;
    for (size_t i = 0; i < row.params.size(); i++) {
        const ParamPlan &plan = row.params[i];
        if (plan.kind == PARAM_HANDLE && rec.HandleIds.count(call.auArgs[i])) {
            bFloor = true;
            iHandle = (int)i;
        }
        if (plan.kind == PARAM_DESCRIPTOR && rec.DescriptorIds.count(call.auArgs[i]))
            bFloor = true;
        if (plan.kind == PARAM_STRING && row.bHandleResult && call.auArgs[i] != 0) {
            const WCHAR *pwsz = (const WCHAR *)call.auArgs[i];
            for (const NamePair &pair : rec.Names)
                bFloor = bFloor || ContainsName(pwsz, wcslen(pwsz), pair.product);
        }
    }
    if (!bFloor)
        return;
    rec.alFloorCalls[iRow]++;

    FloorStep step = { (uint16_t)iRow, (uint16_t)row.params.size(), (uint32_t)rec.Args.size(), -1, -1,
                       row.pfnIsFailure(call.uResult) };
    for (size_t i = 0; i < row.params.size(); i++) {
        const ParamPlan &plan = row.params[i];
        uintptr_t u = call.auArgs[i];
        FloorArg arg = { ARG_WORD, u };
        const void *pv = (const void *)u;
        if (plan.kind == PARAM_HANDLE && rec.HandleIds.count(u)) {
            arg = { ARG_HANDLE, rec.HandleIds[u] };
        } else if (plan.kind == PARAM_DESCRIPTOR && rec.DescriptorIds.count(u)) {
            arg = { ARG_DESCRIPTOR, rec.DescriptorIds[u] };
        } else if (pv == NULL || plan.kind == PARAM_VALUE || plan.kind == PARAM_HANDLE ||
                   plan.kind == PARAM_DESCRIPTOR) {
        } else if (plan.kind == PARAM_BUFFER) {
            // A negative count of WCHARs stands for a string to its 0 (CompareStringOrdinal).
            long lUnits = plan.iSize < 0 ? 1 : (long)call.auArgs[plan.iSize];
            if (lUnits < 0 && plan.cbUnit == sizeof(WCHAR))
                arg = { ARG_COPY, Capture(rec, pv, (wcslen((const WCHAR *)pv) + 1) * sizeof(WCHAR)) };
            else if (lUnits < 0)
                rec.problem = std::string("a negative size of ") + plan.name + " in " + SlotName(call.table, call.slot);
            else
                arg = { ARG_COPY, Capture(rec, pv, (size_t)lUnits * plan.cbUnit) };
        } else if (plan.kind == PARAM_STRING) {
            arg = { ARG_COPY, Capture(rec, pv, (wcslen((const WCHAR *)pv) + 1) * sizeof(WCHAR)) };
        } else if (plan.kind == PARAM_ATTRIBUTES) {
            const SECURITY_ATTRIBUTES *pSa = (const SECURITY_ATTRIBUTES *)pv;
            arg = { ARG_COPY, Capture(rec, pSa, sizeof(*pSa)) };
            if (pSa->lpSecurityDescriptor != NULL)
                rec.Pointers.push_back({ arg.u + offsetof(SECURITY_ATTRIBUTES, lpSecurityDescriptor),
                                         CaptureSecurityDescriptor(rec, pSa->lpSecurityDescriptor) });
        } else if (plan.kind == PARAM_SECURITY_DESCRIPTOR) {
            arg = { ARG_COPY, CaptureSecurityDescriptor(rec, (PSECURITY_DESCRIPTOR)pv) };
        } else {
            rec.problem = std::string("the size of ") + plan.name + " in " + SlotName(call.table, call.slot);
        }
        rec.Args.push_back(arg);
    }

    bool bGave = !step.bRecordedFailed && call.uResult != 0 && call.uResult != (uintptr_t)INVALID_HANDLE_VALUE;
    if (row.bHandleResult && bGave) {
        step.iNewHandle = (int32_t)rec.cHandles;
        rec.HandleIds[call.uResult] = rec.cHandles++;
    } else if (strcmp(row.pszResult, "int") == 0 && iHandle >= 0 && bGave) {
        // An int from a handle is a runtime descriptor (_open_osfhandle),
        // which owns the handle from now on.
        step.iNewDescriptor = (int32_t)rec.cDescriptors;
        rec.DescriptorHandle[rec.cDescriptors] = call.auArgs[iHandle];
        rec.DescriptorIds[call.uResult] = rec.cDescriptors++;
    }
    // A Close... call ends what it was given: its value may come back for
    // something that is no floor file.
    if (strncmp(row.pszName, "Close", 5) == 0 && !step.bRecordedFailed) {
        for (size_t i = 0; i < row.params.size(); i++) {
            uintptr_t u = call.auArgs[i];
            if (row.params[i].kind == PARAM_HANDLE)
                rec.HandleIds.erase(u);
            if (row.params[i].kind == PARAM_DESCRIPTOR && rec.DescriptorIds.count(u)) {
                rec.HandleIds.erase(rec.DescriptorHandle[rec.DescriptorIds[u]]);
                rec.DescriptorIds.erase(u);
            }
        }
    }
    rec.Steps.push_back(step);
}

static bool RecordReport(ScanRecords &scan, const std::wstring &reportPath, BOOLEAN bLog, Recording &rec)
{
    for (const std::wstring &path : { reportPath, std::wstring(TestApi()->pLogState->wszLogFilePath),
                                      std::wstring(TestApi()->pLogState->wszLogBackupPath) })
        if (!FileNameOf(path).empty())
            rec.Names.push_back(NamePair{ FileNameOf(path), FileNameOf(FloorPathOf(path)) });
    SeamCounter counter;
    counter.Watch(RecordCall, &rec);
    BOOLEAN bOk = WriteWith(TestApi()->pfnWriteArScanResult, scan, scan.ModuleInfo, reportPath, bLog);
    counter.Watch(nullptr, nullptr);
    if (!bOk && rec.problem.empty())
        rec.problem = "the test build's report failed";
    return rec.problem.empty();
}

// ---------------------------------------------------------------------------
// The floor: the recorded calls replayed, nothing between them

struct Floor {
    std::vector<uintptr_t> Words;      // per recorded argument, pointers into the arena
    std::vector<uintptr_t> Handles;
    std::vector<uintptr_t> Descriptors;
};

static void PrepareFloor(Floor &floor, Recording &rec)
{
    BYTE *pbArena = rec.Arena.data();
    for (const std::pair<size_t, size_t> &p : rec.Pointers) {
        void *pvTarget = pbArena + p.second;
        memcpy(pbArena + p.first, &pvTarget, sizeof(pvTarget));
    }
    floor.Words.clear();
    for (const FloorArg &arg : rec.Args)
        floor.Words.push_back(arg.kind == ARG_COPY ? (uintptr_t)(pbArena + arg.u) : arg.u);
    floor.Handles.assign(rec.cHandles, (uintptr_t)INVALID_HANDLE_VALUE);
    floor.Descriptors.assign(rec.cDescriptors, (uintptr_t)-1);
}

static inline uintptr_t Replay(const FloorStep &step, const Recording &rec, Floor &floor)
{
    uintptr_t au[8];
    for (unsigned i = 0; i < step.cArgs; i++) {
        const FloorArg &arg = rec.Args[step.iArgs + i];
        au[i] = arg.kind == ARG_HANDLE       ? floor.Handles[arg.u]
                : arg.kind == ARG_DESCRIPTOR ? floor.Descriptors[arg.u]
                                             : floor.Words[step.iArgs + i];
    }
    uintptr_t uResult = SlotRows()[step.iRow].pfnReplay(au);
    if (step.iNewHandle >= 0)
        floor.Handles[step.iNewHandle] = uResult;
    if (step.iNewDescriptor >= 0)
        floor.Descriptors[step.iNewDescriptor] = uResult;
    return uResult;
}

static double TimeFloor(const Recording &rec, Floor &floor)
{
    double t0 = Now();
    for (const FloorStep &step : rec.Steps)
        Replay(step, rec, floor);
    return Now() - t0;
}

// The replay once more, untimed: the calls that failed here but not in the
// report, and the first of them.
static std::string CheckFloor(const Recording &rec, Floor &floor)
{
    long cFailed = 0;
    std::string first;
    for (const FloorStep &step : rec.Steps) {
        const SlotRow &row = SlotRows()[step.iRow];
        if (row.pfnIsFailure(Replay(step, rec, floor)) && !step.bRecordedFailed && cFailed++ == 0)
            first = SlotName(row.table, row.slot);
    }
    return cFailed == 0 ? "" : std::to_string(cFailed) + " replayed calls failed, the first " + first;
}

// The floor with every step timed on its own: where its time goes.
static void TimeFloorByCall(const Recording &rec, Floor &floor, std::vector<double> &times, std::vector<long> &calls)
{
    times.assign(SlotRows().size(), 0.0);
    calls.assign(SlotRows().size(), 0);
    for (const FloorStep &step : rec.Steps) {
        double t0 = Now();
        Replay(step, rec, floor);
        times[step.iRow] += Now() - t0;
        calls[step.iRow]++;
    }
}

// ---------------------------------------------------------------------------
// Figures

static double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    double x = q * (double)(v.size() - 1);
    size_t i = (size_t)x;
    return i + 1 < v.size() ? v[i] + (x - (double)i) * (v[i + 1] - v[i]) : v[i];
}

static double Median(const std::vector<double> &v)
{
    return Quantile(v, 0.5);
}

// Each round's first time over its second.
static std::vector<double> Paired(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        ratios.push_back(a[i] / b[i]);
    return ratios;
}

enum Contestant { CURRENT, PREVIOUS, FLOOR, CONTESTANTS };

struct Cell {
    unsigned cObjects;
    bool bLog;
    std::vector<double> times[CONTESTANTS];
    std::vector<double> lines[2];     // the log lines each product call wrote
    std::string floorNote, reportNote;
};

// The log's lines a call added, counted in its bytes from where the log
// ended before (UTF-16LE, CR LF after each line).
static double LinesAdded(const std::wstring &logPath, long long llBefore)
{
    HANDLE hLog = CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, 0, NULL);
    if (hLog == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER li;
    li.QuadPart = llBefore;
    std::string bytes;
    char ab[65536];
    DWORD cbRead = 0;
    if (SetFilePointerEx(hLog, li, NULL, FILE_BEGIN))
        while (ReadFile(hLog, ab, sizeof(ab), &cbRead, NULL) && cbRead > 0)
            bytes.append(ab, cbRead);
    CloseHandle(hLog);
    long cLines = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 2)
        if (memcmp(&bytes[i], "\r\0\n\0", 4) == 0)
            cLines++;
    return (double)cLines;
}

static long long FileSize(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// A log is deleted between runs before it nears its roll-over size: no
// timed call rolls it over, and every call appends to an existing log.
static void KeepLogSmall(const std::wstring &logPath)
{
    if (FileSize(logPath) > 1000000)
        DeleteFileW(logPath.c_str());
}

// The reports of the two releases, line by line but for line 2 (the time of
// writing): "" when they are the same, else the first line that differs.
static std::string CompareReports(const std::wstring &current, const std::wstring &previous)
{
    std::wstring a = FromUtf8(Utf16leToUtf8(ReadBytes(current)));
    std::wstring b = FromUtf8(Utf16leToUtf8(ReadBytes(previous)));
    size_t ia = 0, ib = 0;
    for (int iLine = 1;; iLine++) {
        size_t ea = a.find(L"\r\n", ia), eb = b.find(L"\r\n", ib);
        std::wstring la = a.substr(ia, ea == std::wstring::npos ? std::wstring::npos : ea - ia);
        std::wstring lb = b.substr(ib, eb == std::wstring::npos ? std::wstring::npos : eb - ib);
        if (iLine != 2 && la != lb)
            return "the two reports differ at line " + std::to_string(iLine) + ": \"" + ToUtf8(la) + "\" against \"" +
                   ToUtf8(lb) + "\"";
        if (ea == std::wstring::npos || eb == std::wstring::npos)
            return ea == eb ? "" : "the two reports differ in their number of lines";
        ia = ea + 2;
        ib = eb + 2;
    }
}

// The figures of one contestant against another: the median of the paired
// ratios and their quartiles.
static std::string RatioText(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.empty() || b.empty())
        return "   -                ";
    std::vector<double> ratios = Paired(a, b);
    char sz[64];
    snprintf(sz, sizeof(sz), "%6.3f (%5.3f-%5.3f)", Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    return sz;
}

static std::string MsText(const std::vector<double> &v)
{
    if (v.empty())
        return "-";
    char sz[32];
    snprintf(sz, sizeof(sz), "%.3f", Median(v) * 1e3);
    return sz;
}

// One log line's cost in each round: the call with the log on less the one
// with it off beside it, over the lines the first wrote more.
static std::vector<double> LineCosts(const Cell &on, const Cell &off, Contestant who)
{
    std::vector<double> costs;
    for (size_t r = 0; r < on.times[who].size() && r < off.times[who].size(); r++) {
        double dLines = on.lines[who][r] - off.lines[who][r];
        if (dLines > 0)
            costs.push_back((on.times[who][r] - off.times[who][r]) / dLines);
    }
    return costs;
}

template <typename F> static double PerCall(unsigned cCalls, F f)
{
    double t0 = Now();
    for (unsigned i = 0; i < cCalls; i++)
        f(i);
    return (Now() - t0) / cCalls;
}

static HRESULT PrintLine(LPWSTR pwsz, size_t cch, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    HRESULT hr = StringCchVPrintfW(pwsz, cch, pwszFormat, args);
    va_end(args);
    return hr;
}

// The library's own calls per object (not in the floor), with the cost of
// the commonest measured here in a loop.
static void PrintOwnCalls(const Recording &small, unsigned cSmall, const Recording &large, unsigned cLarge,
                          HMODULE hTexts)
{
    static WCHAR wszBuffer[1024];
    // Read through a volatile pointer: the inline string calls are not folded away.
    const WCHAR *volatile pwszPath = L"C:\\Users\\Public\\Documents\\notes000123.txt:hx.stream";
    struct Cost {
        const char *pszSlot;
        double dCost;
    } aCosts[] = {
        { "report LoadStringW", PerCall(200000, [&](unsigned i) { LoadStringW(hTexts, 130 + i % 10, wszBuffer, 260); }) },
        { "report StringCchVPrintfW",
          PerCall(200000, [&](unsigned) { PrintLine(wszBuffer, 1024, L"Object-Path: %s", pwszPath); }) },
        { "report StringCchLengthW",
          PerCall(200000, [&](unsigned) { volatile size_t cch; StringCchLengthW(pwszPath, 1024, (size_t *)&cch); }) },
        { "report StringCchCopyW", PerCall(200000, [&](unsigned) { StringCchCopyW(wszBuffer, 260, L"File/Folder"); }) },
    };
    printf("\nThe library's own calls per object (the difference between %u and %u objects, log on; cost of\n"
           "one call measured here in a loop):\n", cLarge, cSmall);
    printf("  %-36s %12s %12s %14s\n", "call", "per object", "ns per call", "ns per object");
    for (size_t i = 0; i < SlotRows().size(); i++) {
        const SlotRow &row = SlotRows()[i];
        double dPerObject = (double)(large.alCalls[i] - large.alFloorCalls[i] - small.alCalls[i] +
                                     small.alFloorCalls[i]) / (double)(cLarge - cSmall);
        if (dPerObject < 0.0005)
            continue;
        std::string name = SlotName(row.table, row.slot);
        double dCost = 0;
        for (const Cost &c : aCosts)
            if (name == c.pszSlot)
                dCost = c.dCost;
        if (dCost > 0)
            printf("  %-36s %12.3f %12.0f %14.0f\n", name.c_str(), dPerObject, dCost * 1e9, dPerObject * dCost * 1e9);
        else
            printf("  %-36s %12.3f %12s %14s\n", name.c_str(), dPerObject, "-", "-");
    }
    wchar_t wszTexts[MAX_PATH];
    GetModuleFileNameW(hTexts, wszTexts, MAX_PATH);
    double dLibrary = PerCall(200, [&](unsigned) {
        FreeLibrary(LoadLibraryExW(wszTexts, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    });
    printf("  %-36s %12s %12.1f us once per report (not in the floor)\n", "LoadLibraryExW + FreeLibrary", "",
           dLibrary * 1e6);
}

// ---------------------------------------------------------------------------

static void Usage()
{
    fprintf(stderr, "usage: bench [--runs N] [--sizes 10,10000] [--csv file] [--dir C:\\folder]\n"
                    "             [--previous FOLDER --previous-name NAME | --no-previous REASON]\n");
}

// Rounds per cell: small scans are cheap and move more from run to run.
static int RoundsFor(unsigned cObjects, int cRuns)
{
    return cObjects < 1000 ? 5 * cRuns : cRuns;
}

int wmain(int argc, wchar_t **argv)
{
    int cRuns = 21;
    std::vector<unsigned> sizes = { 10, 10000 };
    std::wstring csvPath = L"bench.csv";
    std::wstring dir = L"C:\\dorsk-bench";
    std::wstring previousDir, previousName = L"?", noPrevious = L"no previous release was given (--previous)";
    for (int i = 1; i < argc; i++) {
        std::wstring opt = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const wchar_t *pwszValue = argv[++i];
        if (opt == L"--runs") {
            cRuns = _wtoi(pwszValue);
        } else if (opt == L"--sizes") {
            sizes.clear();
            for (wchar_t *p = (wchar_t *)pwszValue; *p;) {
                sizes.push_back((unsigned)wcstoul(p, &p, 10));
                if (*p != L',' && *p != L'\0') {
                    Usage();
                    return 2;
                }
                if (*p == L',')
                    p++;
            }
        } else if (opt == L"--csv") {
            csvPath = pwszValue;
        } else if (opt == L"--dir") {
            dir = pwszValue;
        } else if (opt == L"--previous") {
            // A drive path: the module table's folder is one.
            wchar_t wszFull[MAX_PATH];
            DWORD cch = GetFullPathNameW(pwszValue, MAX_PATH, wszFull, NULL);
            previousDir = cch > 0 && cch < MAX_PATH ? wszFull : pwszValue;
            if (!previousDir.empty() && previousDir.back() != L'\\')
                previousDir += L'\\';
        } else if (opt == L"--previous-name") {
            previousName = pwszValue;
        } else if (opt == L"--no-previous") {
            noPrevious = pwszValue;
        } else {
            Usage();
            return 2;
        }
    }
    if (cRuns < 1 || sizes.empty()) {
        Usage();
        return 2;
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    PFN_WRITE_AR_SCAN_RESULT apfn[2] = {
        (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(ShippedDll(), "WriteArScanResult"), NULL };
    TestApi();
    s_RealReportOs = RealReportOs();
    s_RealLogOs = RealLogOs();
    HMODULE hTexts = LoadLibraryExW(BinPath(L"pintraen.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (apfn[CURRENT] == NULL || hTexts == NULL) {
        fprintf(stderr, "bench: no WriteArScanResult in dorsk.dll, or no pintraen.dll next to the program\n");
        return 2;
    }
    if (!previousDir.empty()) {
        HMODULE hPrevious = LoadLibraryW((previousDir + L"dorsk_prev.dll").c_str());
        apfn[PREVIOUS] = hPrevious == NULL ? NULL
                                           : (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(hPrevious,
                                                                                              "WriteArScanResult");
        if (apfn[PREVIOUS] == NULL)
            noPrevious = L"cannot load " + previousDir + L"dorsk_prev.dll: " + FromUtf8(SystemReason(GetLastError()));
    }
    for (const SlotRow &row : SlotRows())
        if (!row.problem.empty())
            printf("floor: the slot %s cannot be replayed (%s)\n", SlotName(row.table, row.slot).c_str(),
                   row.problem.c_str());

    CreateDirectoryW(dir.c_str(), NULL);
    // Names of one length: the floor's report name is the current one's with '_' first.
    const std::wstring aReports[2] = { dir + L"\\report-c.txt", dir + L"\\report-p.txt" };
    TestApi()->pfnInitDebugLog(TRUE);   // the log's paths
    const std::wstring logPath = TestApi()->pLogState->wszLogFilePath;
    const std::wstring floorLogPath = FloorPathOf(logPath);

    printf("dorsk.dll against the previous release and against its I/O floor, in one process.\n");
    if (apfn[PREVIOUS] != NULL)
        printf("previous release: %ls (%ls)\n", previousName.c_str(), previousDir.c_str());
    else
        printf("previous release: none, the comparison is skipped: %ls\n", noPrevious.c_str());
    printf("%d rounds per scan (%d for scans under 1,000 objects); each round runs the current DLL, the\n"
           "previous one and the floor once each with the log off and once with it on, the order turning\n"
           "from round to round (every other round backwards). ms: medians; cur/prev and cur/floor: the\n"
           "median of each round's ratio, with its quartiles.\n\n",
           RoundsFor(1000, cRuns), RoundsFor(0, cRuns));
    printf("%8s %4s %11s %11s %22s %10s %22s\n", "objects", "log", "current ms", "previous ms",
           "cur/prev (quartiles)", "floor ms", "cur/floor (quartiles)");
    fflush(stdout);

    // The test build takes up the log (its first line in a process checks
    // whose the log is) before any recording.
    {
        ScanRecords warm;
        BuildScan(warm, 0);
        WriteWith(TestApi()->pfnWriteArScanResult, warm, warm.ModuleInfo, aReports[CURRENT], TRUE);
    }

    std::vector<Cell> cells;
    cells.push_back(Cell{ 0, false, {}, {}, "", "" });
    for (unsigned cObjects : sizes)
        if (cObjects != 0)
            for (bool bLog : { false, true })
                cells.push_back(Cell{ cObjects, bLog, {}, {}, "", "" });

    // The cells of one scan run in the same rounds, log off and on by
    // turns: a line's cost is taken from the calls beside each other.
    std::vector<std::unique_ptr<Recording>> recordings(cells.size());
    std::vector<Floor> floors(cells.size());
    std::vector<bool> abFloor(cells.size(), false);
    for (size_t iFirst = 0, iEnd; iFirst < cells.size(); iFirst = iEnd) {
        for (iEnd = iFirst + 1; iEnd < cells.size() && cells[iEnd].cObjects == cells[iFirst].cObjects; iEnd++) {
        }
        ScanRecords scan;
        std::string problem = BuildScan(scan, cells[iFirst].cObjects);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s\n", problem.c_str());
            return 2;
        }
        AR_MODULE_INFO aModules[2] = { scan.ModuleInfo, scan.ModuleInfo };
        if (apfn[PREVIOUS] != NULL) {
            scan.Library(previousDir, L"pintraen.dll");
            aModules[PREVIOUS] = scan.ModuleInfo;
            scan.ModuleInfo = aModules[CURRENT];
        }

        std::vector<std::pair<size_t, int>> runs;   // cell, contestant
        for (size_t i = iFirst; i < iEnd; i++) {
            Cell &cell = cells[i];
            BOOLEAN bLog = cell.bLog ? TRUE : FALSE;
            // One untimed run of each release: the log exists, pages are mapped.
            for (int who = CURRENT; who <= PREVIOUS; who++)
                if (apfn[who] != NULL && !WriteWith(apfn[who], scan, aModules[who], aReports[who], bLog)) {
                    fprintf(stderr, "bench: WriteArScanResult of the %s release failed\n",
                            who ? "previous" : "current");
                    return 1;
                }
            if (apfn[PREVIOUS] != NULL)
                cell.reportNote = CompareReports(aReports[CURRENT], aReports[PREVIOUS]);
            recordings[i].reset(new Recording);
            abFloor[i] = RecordReport(scan, aReports[CURRENT], bLog, *recordings[i]);
            if (abFloor[i]) {
                PrepareFloor(floors[i], *recordings[i]);
                cell.floorNote = CheckFloor(*recordings[i], floors[i]);
            } else {
                cell.floorNote = "not replayed: " + recordings[i]->problem;
            }
            for (int who = CURRENT; who < CONTESTANTS; who++)
                if (who == FLOOR ? abFloor[i] : apfn[who] != NULL)
                    runs.push_back({ i, who });
        }

        // Each round starts one run later, and every other round goes
        // backwards: each contestant runs as often just after another as
        // just before it.
        const size_t n = runs.size();
        for (int r = 0; r < RoundsFor(cells[iFirst].cObjects, cRuns); r++) {
            for (size_t k = 0; k < n; k++) {
                size_t iStart = (size_t)r % n;
                const std::pair<size_t, int> &run = runs[r % 2 == 0 ? (iStart + k) % n : (iStart + n - k) % n];
                size_t i = run.first;
                int who = run.second;
                Cell &cell = cells[i];
                if (who == FLOOR) {
                    KeepLogSmall(floorLogPath);
                    cell.times[FLOOR].push_back(TimeFloor(*recordings[i], floors[i]));
                    continue;
                }
                KeepLogSmall(logPath);
                long long llLog = FileSize(logPath);
                double t0 = Now();
                BOOLEAN bOk = WriteWith(apfn[who], scan, aModules[who], aReports[who], cell.bLog ? TRUE : FALSE);
                double t = Now() - t0;
                if (!bOk) {
                    fprintf(stderr, "bench: WriteArScanResult of the %s release failed\n", who ? "previous" : "current");
                    return 1;
                }
                cell.times[who].push_back(t);
                cell.lines[who].push_back(LinesAdded(logPath, llLog));
            }
        }
        for (size_t i = iFirst; i < iEnd; i++) {
            const Cell &cell = cells[i];
            printf("%8u %4s %11s %11s %22s %10s %22s\n", cell.cObjects, cell.bLog ? "on" : "off",
                   MsText(cell.times[CURRENT]).c_str(), MsText(cell.times[PREVIOUS]).c_str(),
                   RatioText(cell.times[CURRENT], cell.times[PREVIOUS]).c_str(), MsText(cell.times[FLOOR]).c_str(),
                   RatioText(cell.times[CURRENT], cell.times[FLOOR]).c_str());
            if (!cell.floorNote.empty())
                printf("%13s floor: %s\n", "", cell.floorNote.c_str());
            if (!cell.reportNote.empty())
                printf("%13s %s\n", "", cell.reportNote.c_str());
        }
        fflush(stdout);
    }

    const Cell &fixed = cells.front();
    printf("\nThe fixed part of a report (no objects, log off: the open, the checks, the library's load,\n"
           "the lines without objects, the close): current %s ms", MsText(fixed.times[CURRENT]).c_str());
    if (apfn[PREVIOUS] != NULL)
        printf(", previous %s ms, cur/prev %s\n", MsText(fixed.times[PREVIOUS]).c_str(),
               RatioText(fixed.times[CURRENT], fixed.times[PREVIOUS]).c_str());
    else
        printf(" (no previous release)\n");

    printf("\nOne log line: in each round the call with the log on less the one with it off, over the lines\n"
           "it wrote; the median and quartiles in us (from 10,000 objects up within the calls' spread):\n");
    printf("%8s %6s %22s %6s %22s %9s\n", "objects", "lines", "current", "lines", "previous", "cur/prev");
    for (size_t i = 0; i + 1 < cells.size(); i++) {
        if (cells[i].cObjects != cells[i + 1].cObjects || cells[i].bLog || !cells[i + 1].bLog)
            continue;
        std::string aText[2];
        double adCost[2] = {};
        for (int who = CURRENT; who <= PREVIOUS; who++) {
            std::vector<double> costs = LineCosts(cells[i + 1], cells[i], (Contestant)who);
            char sz[80] = "     -                -";
            if (!costs.empty()) {
                adCost[who] = Median(costs);
                snprintf(sz, sizeof(sz), "%6.0f %9.1f (%.0f-%.0f)", Median(cells[i + 1].lines[who]), adCost[who] * 1e6,
                         Quantile(costs, 0.25) * 1e6, Quantile(costs, 0.75) * 1e6);
            }
            aText[who] = sz;
        }
        char szRatio[16] = "-";
        if (adCost[CURRENT] > 0 && adCost[PREVIOUS] > 0)
            snprintf(szRatio, sizeof(szRatio), "%.2f", adCost[CURRENT] / adCost[PREVIOUS]);
        printf("%8u %29s %29s %9s\n", cells[i].cObjects, aText[CURRENT].c_str(), aText[PREVIOUS].c_str(), szRatio);
    }

    // The OS calls of one call of the export, every slot of the seam.
    const size_t iLargest = cells.size() - 1;
    printf("\nOS calls of one report with the log on (through the test build's seam; * some in the floor):\n");
    printf("  %-36s", "call");
    for (size_t i = 2; i < cells.size(); i += 2)
        printf(" %10u", cells[i].cObjects);
    printf("\n");
    for (size_t iRow = 0; iRow < SlotRows().size(); iRow++) {
        if (cells.size() < 3 || recordings[iLargest]->alCalls[iRow] == 0)
            continue;
        const SlotRow &row = SlotRows()[iRow];
        std::string name = (recordings[iLargest]->alFloorCalls[iRow] ? "* " : "  ") + SlotName(row.table, row.slot);
        printf("  %-36s", name.c_str());
        for (size_t i = 2; i < cells.size(); i += 2)
            printf(" %10ld", recordings[i]->alCalls[iRow]);
        printf("\n");
    }

    if (cells.size() >= 3 && recordings[iLargest]->problem.empty()) {
        Recording &rec = *recordings[iLargest];
        Floor floor;
        PrepareFloor(floor, rec);
        std::vector<double> times;
        std::vector<long> calls;
        DeleteFileW(floorLogPath.c_str());
        TimeFloorByCall(rec, floor, times, calls);
        // What timing a step costs by itself, taken off each step.
        double dClock = PerCall(200000, [](unsigned) { Now(); });
        double dTotal = 0;
        for (size_t i = 0; i < times.size(); i++)
            dTotal += std::max(0.0, times[i] - dClock * (double)calls[i]);
        printf("\nWhere the floor's time goes (%u objects, log on; each call timed on its own, the clock's\n"
               "own %.0f ns a call taken off):\n", cells[iLargest].cObjects, dClock * 1e9);
        printf("  %-36s %10s %12s %12s %7s\n", "call", "calls", "us per call", "ms per report", "share");
        for (size_t i = 0; i < times.size(); i++) {
            if (calls[i] == 0)
                continue;
            double dTime = std::max(0.0, times[i] - dClock * (double)calls[i]);
            printf("  %-36s %10ld %12.2f %12.3f %6.1f%%\n", SlotName(SlotRows()[i].table, SlotRows()[i].slot).c_str(),
                   calls[i], dTime * 1e6 / (double)calls[i], dTime * 1e3, 100.0 * dTime / dTotal);
        }
    }
    if (cells.size() >= 5)
        PrintOwnCalls(*recordings[2], cells[2].cObjects, *recordings[iLargest], cells[iLargest].cObjects, hTexts);

    DeleteFileW(floorLogPath.c_str());
    DeleteFileW(FloorPathOf(TestApi()->pLogState->wszLogBackupPath).c_str());
    DeleteFileW(FloorPathOf(aReports[CURRENT]).c_str());

    FILE *pCsv = _wfopen(csvPath.c_str(), L"w");
    if (pCsv == NULL) {
        fprintf(stderr, "bench: cannot write %ls\n", csvPath.c_str());
        return 1;
    }
    fprintf(pCsv, "objects,log,rounds,current_ms,previous_ms,floor_ms,cur_prev,cur_prev_q1,cur_prev_q3,"
                  "cur_floor,cur_floor_q1,cur_floor_q3,current_lines,previous_lines\n");
    for (const Cell &cell : cells) {
        std::vector<double> prev = Paired(cell.times[CURRENT], cell.times[PREVIOUS]);
        std::vector<double> floor = Paired(cell.times[CURRENT], cell.times[FLOOR]);
        auto ms = [](const std::vector<double> &v) { return v.empty() ? 0.0 : Median(v) * 1e3; };
        fprintf(pCsv, "%u,%s,%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.0f,%.0f\n", cell.cObjects,
                cell.bLog ? "on" : "off", cell.times[CURRENT].size(), ms(cell.times[CURRENT]),
                ms(cell.times[PREVIOUS]), ms(cell.times[FLOOR]), Median(prev), Quantile(prev, 0.25),
                Quantile(prev, 0.75), Median(floor), Quantile(floor, 0.25), Quantile(floor, 0.75),
                cell.lines[CURRENT].empty() ? 0.0 : Median(cell.lines[CURRENT]),
                cell.lines[PREVIOUS].empty() ? 0.0 : Median(cell.lines[PREVIOUS]));
    }
    fclose(pCsv);

    // Every timed run, for a look at the spread: <csv>_rounds.csv.
    std::wstring roundsPath = csvPath.size() > 4 && csvPath.compare(csvPath.size() - 4, 4, L".csv") == 0
                                  ? csvPath.substr(0, csvPath.size() - 4) + L"_rounds.csv"
                                  : csvPath + L"_rounds.csv";
    FILE *pRounds = _wfopen(roundsPath.c_str(), L"w");
    if (pRounds == NULL) {
        fprintf(stderr, "bench: cannot write %ls\n", roundsPath.c_str());
        return 1;
    }
    static const char *const apszWho[] = { "current", "previous", "floor" };
    fprintf(pRounds, "objects,log,round,who,ms,lines\n");
    for (const Cell &cell : cells)
        for (int who = CURRENT; who < CONTESTANTS; who++)
            for (size_t r = 0; r < cell.times[who].size(); r++)
                fprintf(pRounds, "%u,%s,%zu,%s,%.4f,%.0f\n", cell.cObjects, cell.bLog ? "on" : "off", r, apszWho[who],
                        cell.times[who][r] * 1e3, who == FLOOR ? 0.0 : cell.lines[who][r]);
    fclose(pRounds);
    printf("\nFigures written to %ls and %ls\n", csvPath.c_str(), roundsPath.c_str());
    return 0;
}
