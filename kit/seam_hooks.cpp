// seam_hooks.cpp - the generated slot wrappers.
#include "seam_hooks.h"

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <type_traits>

#include "test_build.h"
#include "text_io.h"

namespace dorsk_test {

static REPORT_OS s_NextReportOs;     // what the wrappers call on to
static LOG_OS s_NextLogOs;
static volatile LONG s_alReportCalls[REPORT_SLOT_COUNT];
static volatile LONG s_alLogCalls[LOG_SLOT_COUNT];
static volatile LONG s_alReportDone[REPORT_SLOT_COUNT];   // calls that did not return the failure result
static volatile LONG s_alLogDone[LOG_SLOT_COUNT];
static int s_iFailTable = -1;
static int s_iFailSlot = -1;
static LONG s_lFailAt;
static volatile LONG s_lFailed;
static volatile LONG s_lCounters;    // counters alive: 0 or 1

// All three must match: table, slot and call number. Call numbers start at 1, so a planned number
// of 0 matches no call.
static bool IsPlannedFailure(SeamTable table, int slot, LONG lCall)
{
    if (s_iFailTable != table || s_iFailSlot != slot || lCall != s_lFailAt)
        return false;
    InterlockedExchange(&s_lFailed, 1);
    return true;
}

static SeamCall s_FailedCall;       // the planned failure, once it happened
static PFN_SEAM_WATCH s_pfnWatch;
static void *s_pvWatchContext;
static ReportStandIns s_ReportStandIns;
static LogStandIns s_LogStandIns;

// The recorder: off until Record(); the calls of every thread, in order.
static volatile LONG s_lRecording;
// Guards s_Recorded only; the recording flag is read by the wrappers without it.
static std::mutex s_RecordLock;
static std::vector<RecordedCall> s_Recorded;

// A call's argument or result as a machine word.
template <typename T> static uintptr_t Word(T value)
{
    // The constexpr branches keep a cast from being compiled for a type it does not fit. A type
    // that is neither pointer, integer nor enum is recorded as 0.
    if constexpr (std::is_pointer<T>::value)
        return (uintptr_t)(const void *)value;
    else if constexpr (std::is_integral<T>::value || std::is_enum<T>::value)
        return (uintptr_t)value;
    else
        return 0;
}

// Table and slot are only placeholders here; PassOn fills them in. The limit of eight is the size
// of auArgs, and places beyond the given arguments are 0.
template <typename... T> static SeamCall Arguments(T... values)
{
    static_assert(sizeof...(T) <= 8, "a slot of more than eight parameters");
    return SeamCall{ SEAM_REPORT, 0, (int)sizeof...(T), { Word(values)... }, 0, false };
}

// The position of a slot's buffer parameter, the first whose name says it
// is one ("pv...", its size in bytes next), in the parameter list as the
// slot list writes it; -1 when none. A handle is a void pointer too, so the
// type alone cannot tell.
static int BufferParameter(const char *pszParams)
{
    // Commas passed so far give the position: in "HANDLE hFile, void *pvData, DWORD cbData" one
    // comma precedes pvData, so the result is 1.
    int iParam = 0;
    for (const char *p = pszParams; *p != '\0'; p++) {
        if (*p == ',')
            iParam++;
        // The character before must be a space, a star or the start of the text, so that "pv"
        // inside a longer name does not count. The start is tested first, which keeps p[-1] inside
        // the string.
        bool bNameStart = (p[0] == 'p' && p[1] == 'v') && (p == pszParams || p[-1] == ' ' || p[-1] == '*');
        if (bNameStart)
            return iParam;
    }
    return -1;
}

// Copies what a recorded call's arguments point at, taken in order: the
// first wide string read, the buffer (then its size), a SECURITY_ATTRIBUTES.
struct Capture {
    RecordedCall *pCall;
    int iBuffer;
    int iArg = 0;
    const void *pvBuffer = nullptr;

    // Called once per argument, from left to right, which iArg and the buffer-before-size order
    // depend on. The type picks the branch at compile time.
    template <typename T> void Take(T value)
    {
        int i = iArg++;
        if constexpr (std::is_same<T, LPCWSTR>::value) {
            // An empty first string leaves text empty, so a later string can still fill it. At
            // most 32,768 units are read.
            if (pCall->text.empty() && value != nullptr)
                pCall->text.assign(value, wcsnlen(value, 32768));
        } else if constexpr (std::is_same<T, LPSECURITY_ATTRIBUTES>::value) {
            pCall->bSecurity = value != nullptr;
            if (value != nullptr) {
                pCall->nSecurityLength = value->nLength;
                pCall->bInheritHandle = value->bInheritHandle;
                LPWSTR pwszSddl = nullptr;
                if (value->lpSecurityDescriptor != nullptr &&
                    ConvertSecurityDescriptorToStringSecurityDescriptorW(
                        value->lpSecurityDescriptor, SDDL_REVISION_1,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                            SACL_SECURITY_INFORMATION,
                        &pwszSddl, nullptr)) {
                    pCall->security = ToUtf8(pwszSddl);
                    // The conversion allocates the string, and its caller has to release it with
                    // LocalFree.
                    LocalFree(pwszSddl);
                }
            }
        } else if constexpr (std::is_pointer<T>::value) {
            if (i == iBuffer)
                pvBuffer = (const void *)value;
        } else if constexpr (std::is_integral<T>::value) {
            // The size is the argument right after the buffer, and at most 65,536 bytes are
            // copied. Without a buffer iBuffer is -1 and argument 0 would match, but pvBuffer is
            // still null and stops it. For a read, this is the size asked for, not the number of
            // bytes that arrived.
            if (i == iBuffer + 1 && pvBuffer != nullptr)
                pCall->data.assign((const char *)pvBuffer, (size_t)value < 65536 ? (size_t)value : 65536);
        }
    }
    template <typename... T> void operator()(T... values) { (Take(values), ...); }
};

// Counts the call, fails it when planned or else hands it to its stand-in or
// passes it on, and shows it to the watcher and the recorder.
template <typename R, typename Failure, typename Next, typename Copy>
static R PassOn(SeamTable table, int slot, volatile LONG *plCalls, volatile LONG *plDone, SeamCall call,
                Failure failure, Next next, Copy copy)
{
    call.table = table;
    call.slot = slot;
    // InterlockedIncrement returns the new count, so calls on several threads each get their own
    // number and just one of them can be the planned one.
    call.bFailed = IsPlannedFailure(table, slot, InterlockedIncrement(plCalls));
    if (call.bFailed)
        s_FailedCall = call;
    auto show = [&] {
        if (s_pfnWatch == nullptr && s_lRecording == 0)
            return;
        // Taken before the watcher and the copying, which may change the last-error code, and put
        // back afterwards, so the caller sees the code the call itself left.
        DWORD dwError = GetLastError();
        if (s_pfnWatch != nullptr)
            s_pfnWatch(call, s_pvWatchContext);
        if (s_lRecording != 0) {
            RecordedCall r = { table, slot, std::vector<uintptr_t>(call.auArgs, call.auArgs + call.cArgs),
                               call.uResult, call.bFailed, dwError, GetCurrentThreadId(), L"", "",
                               false, 0, FALSE, "" };
            copy(r);
            std::lock_guard<std::mutex> lock(s_RecordLock);
            s_Recorded.push_back(std::move(r));
        }
        SetLastError(dwError);
    };
    if constexpr (std::is_void<R>::value) {
        call.bFailed ? failure() : next();
        show();
    } else {
        R result = call.bFailed ? failure() : next();
        // failure() is evaluated again here even for a call that went through, so a slot's failure
        // expression must be free of side effects. Slots that return nothing never reach this
        // count.
        if (!(result == failure()))
            InterlockedIncrement(plDone);   // a handle opened, a library loaded
        call.uResult = Word(result);
        show();
        return result;
    }
}

// One slot's wrapper: counted, failed when planned, else its stand-in or the
// next call, then shown to the watcher and the recorder.
#define SEAM_WRAPPER(Table, TABLE, result, conv, name, params, args, failure)                              \
    static result conv Count##Table##name params                                                        \
    {                                                                                                   \
        return PassOn<result>(                                                                          \
            SEAM_##TABLE, TABLE##_SLOT_##name, &s_al##Table##Calls[TABLE##_SLOT_##name],                  \
            &s_al##Table##Done[TABLE##_SLOT_##name], Arguments args, []() -> result { return failure; }, \
            [&]() -> result {                                                                           \
                if (s_##Table##StandIns.name)                                                           \
                    return s_##Table##StandIns.name args;                                               \
                return s_Next##Table##Os.pfn##name args;                                                \
            },                                                                                          \
            [&](RecordedCall &r) { Capture{ &r, BufferParameter(#params) } args; });                    \
    }
#define SEAM_WRAPPER_REPORT(...) SEAM_WRAPPER(Report, REPORT, __VA_ARGS__)
#define SEAM_WRAPPER_LOG(...) SEAM_WRAPPER(Log, LOG, __VA_ARGS__)
// Each slot list entry becomes one static function, for example CountLogCreateFileW for the log
// slot CreateFileW.
REPORT_OS_SLOTS(SEAM_WRAPPER_REPORT)
LOG_OS_SLOTS(SEAM_WRAPPER_LOG)

const std::vector<SeamSlot> &AllSeamSlots()
{
#define SEAM_ROW_REPORT(result, conv, name, params, args, failure) \
    { SEAM_REPORT, REPORT_SLOT_##name, #name, !std::is_void<result>::value },
#define SEAM_ROW_LOG(result, conv, name, params, args, failure) \
    { SEAM_LOG, LOG_SLOT_##name, #name, !std::is_void<result>::value },
    // Built once, on first use, with the report slots before the log slots. A log slot's place in
    // this vector is therefore not its slot number.
    static const std::vector<SeamSlot> slots = { REPORT_OS_SLOTS(SEAM_ROW_REPORT) LOG_OS_SLOTS(SEAM_ROW_LOG) };
    return slots;
}

std::string SlotName(SeamTable table, int slot)
{
    for (const SeamSlot &s : AllSeamSlots())
        if (s.table == table && s.slot == slot)
            return std::string(table == SEAM_REPORT ? "report " : "log ") + s.name;
    return "?";
}

SeamCounter::SeamCounter()
{
    if (InterlockedIncrement(&s_lCounters) != 1) {
        // the second would wrap the first's wrappers and call itself
        fprintf(stderr, "seam_hooks: a second SeamCounter while one lives\n");
        fflush(stderr);
        abort();
    }
    REPORT_OS *pReportOs = TestApi()->pReportOs;
    LOG_OS *pLogOs = TestApi()->pLogOs;
    // The tables must be copied before the wrappers go in; otherwise a wrapper would find itself
    // as the next call and recurse without end.
    s_NextReportOs = *pReportOs;
    s_NextLogOs = *pLogOs;
#define SEAM_INSTALL_REPORT(result, conv, name, params, args, failure) pReportOs->pfn##name = CountReport##name;
#define SEAM_INSTALL_LOG(result, conv, name, params, args, failure) pLogOs->pfn##name = CountLog##name;
    REPORT_OS_SLOTS(SEAM_INSTALL_REPORT)
    LOG_OS_SLOTS(SEAM_INSTALL_LOG)
    Reset();
}

SeamCounter::~SeamCounter()
{
    Watch(nullptr, nullptr);
    *TestApi()->pReportOs = s_NextReportOs;
    *TestApi()->pLogOs = s_NextLogOs;
    s_ReportStandIns = ReportStandIns();
    s_LogStandIns = LogStandIns();
    s_lRecording = 0;
    {
        std::lock_guard<std::mutex> lock(s_RecordLock);
        s_Recorded.clear();
    }
    // Released last, so that a new counter can start only once the slots are restored and the
    // shared state is dropped.
    InterlockedDecrement(&s_lCounters);
}

long SeamCounter::Calls(SeamTable table, int slot) const
{
    return table == SEAM_REPORT ? s_alReportCalls[slot] : s_alLogCalls[slot];
}

// lCall is compared with the slot's running count, which this does not set back. After 3 counted
// calls, an lCall of 5 fails the second one to come; call Reset first to count from 1.
void SeamCounter::FailAt(SeamTable table, int slot, long lCall)
{
    s_iFailTable = table;
    s_iFailSlot = slot;
    s_lFailAt = lCall;
    s_lFailed = 0;
    s_FailedCall = SeamCall{};
}

bool SeamCounter::Failed() const
{
    return s_lFailed != 0;
}

// Gives 0 for an index out of range, and also before the failure happens, since the emptied
// s_FailedCall has no arguments.
intptr_t SeamCounter::FailedArgument(int iArgument) const
{
    return iArgument >= 0 && iArgument < s_FailedCall.cArgs ? (intptr_t)s_FailedCall.auArgs[iArgument] : 0;
}

void SeamCounter::Reset()
{
    for (auto &l : s_alReportCalls)
        l = 0;
    for (auto &l : s_alLogCalls)
        l = 0;
    for (auto &l : s_alReportDone)
        l = 0;
    for (auto &l : s_alLogDone)
        l = 0;
    FailAt(SEAM_REPORT, -1, 0);
}

long SeamCounter::Successes(SeamTable table, int slot) const
{
    return table == SEAM_REPORT ? s_alReportDone[slot] : s_alLogDone[slot];
}

void SeamCounter::Watch(PFN_SEAM_WATCH pfnWatch, void *pvContext)
{
    s_pvWatchContext = pvContext;
    s_pfnWatch = pfnWatch;
}

ReportStandIns &SeamCounter::Report()
{
    return s_ReportStandIns;
}

LogStandIns &SeamCounter::Log()
{
    return s_LogStandIns;
}

const REPORT_OS &SeamCounter::NextReport()
{
    return s_NextReportOs;
}

const LOG_OS &SeamCounter::NextLog()
{
    return s_NextLogOs;
}

void SeamCounter::Record()
{
    std::lock_guard<std::mutex> lock(s_RecordLock);
    s_Recorded.clear();
    s_lRecording = 1;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RecordedCall> SeamCounter::Recorded() const
{
    std::lock_guard<std::mutex> lock(s_RecordLock);
    return s_Recorded;
}

std::vector<RecordedCall> SeamCounter::Recorded(SeamTable table, int slot) const
{
    std::vector<RecordedCall> calls;
    std::lock_guard<std::mutex> lock(s_RecordLock);
    for (const RecordedCall &c : s_Recorded)
        if (c.Is(table, slot))
            calls.push_back(c);
    return calls;
}

} // namespace dorsk_test
