// seam_hooks.cpp - the generated slot wrappers.
#include "seam_hooks.h"

#include <type_traits>

#include "test_build.h"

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

// A call's argument or result as a machine word.
template <typename T> static uintptr_t Word(T value)
{
    if constexpr (std::is_pointer<T>::value)
        return (uintptr_t)(const void *)value;
    else if constexpr (std::is_integral<T>::value || std::is_enum<T>::value)
        return (uintptr_t)value;
    else
        return 0;
}

template <typename... T> static SeamCall Arguments(T... values)
{
    static_assert(sizeof...(T) <= 8, "a slot of more than eight parameters");
    return SeamCall{ SEAM_REPORT, 0, (int)sizeof...(T), { Word(values)... }, 0, false };
}

// Counts the call, fails it when planned or else passes it on, and shows it
// to the watcher.
template <typename R, typename Failure, typename Next>
static R PassOn(SeamTable table, int slot, volatile LONG *plCalls, volatile LONG *plDone, SeamCall call,
                Failure failure, Next next)
{
    call.table = table;
    call.slot = slot;
    call.bFailed = IsPlannedFailure(table, slot, InterlockedIncrement(plCalls));
    if (call.bFailed)
        s_FailedCall = call;
    if constexpr (std::is_void<R>::value) {
        call.bFailed ? failure() : next();
        if (s_pfnWatch != nullptr)
            s_pfnWatch(call, s_pvWatchContext);
    } else {
        R result = call.bFailed ? failure() : next();
        if (!(result == failure()))
            InterlockedIncrement(plDone);   // a handle opened, a library loaded
        if (s_pfnWatch != nullptr) {
            call.uResult = Word(result);
            s_pfnWatch(call, s_pvWatchContext);
        }
        return result;
    }
}

#define SEAM_WRAPPER_REPORT(result, conv, name, params, args, failure)                                        \
    static result conv CountReport##name params                                                               \
    {                                                                                                         \
        return PassOn<result>(SEAM_REPORT, REPORT_SLOT_##name, &s_alReportCalls[REPORT_SLOT_##name],          \
                              &s_alReportDone[REPORT_SLOT_##name], Arguments args, []() -> result { return failure; },                             \
                              [&] { return s_NextReportOs.pfn##name args; });                                 \
    }
#define SEAM_WRAPPER_LOG(result, conv, name, params, args, failure)                                           \
    static result conv CountLog##name params                                                                  \
    {                                                                                                         \
        return PassOn<result>(SEAM_LOG, LOG_SLOT_##name, &s_alLogCalls[LOG_SLOT_##name],                \
                              &s_alLogDone[LOG_SLOT_##name], Arguments args,                                  \
                              []() -> result { return failure; }, [&] { return s_NextLogOs.pfn##name args; });\
    }
REPORT_OS_SLOTS(SEAM_WRAPPER_REPORT)
LOG_OS_SLOTS(SEAM_WRAPPER_LOG)

const std::vector<SeamSlot> &AllSeamSlots()
{
#define SEAM_ROW_REPORT(result, conv, name, params, args, failure) \
    { SEAM_REPORT, REPORT_SLOT_##name, #name, !std::is_void<result>::value },
#define SEAM_ROW_LOG(result, conv, name, params, args, failure) \
    { SEAM_LOG, LOG_SLOT_##name, #name, !std::is_void<result>::value },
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
    REPORT_OS *pReportOs = TestApi()->pReportOs;
    LOG_OS *pLogOs = TestApi()->pLogOs;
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
}

long SeamCounter::Calls(SeamTable table, int slot) const
{
    return table == SEAM_REPORT ? s_alReportCalls[slot] : s_alLogCalls[slot];
}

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

} // namespace dorsk_test
