// seam_hooks.cpp - the generated slot wrappers.
#include "seam_hooks.h"

#include <type_traits>

#include "harness.h"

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
static intptr_t s_aiFailedArguments[4];

// A failed call's arguments, those that are numbers or pointers.
template <typename T>
static intptr_t AsNumber(T value)
{
    if constexpr (std::is_pointer<T>::value || std::is_integral<T>::value || std::is_enum<T>::value)
        return (intptr_t)value;
    else
        return 0;
}

template <typename... Arguments>
static void RecordFailedCall(Arguments... arguments)
{
    const intptr_t aiArguments[] = { 0, AsNumber(arguments)... };
    for (size_t i = 0; i + 1 < sizeof(aiArguments) / sizeof(aiArguments[0]) && i < 4; i++)
        s_aiFailedArguments[i] = aiArguments[i + 1];
}

static bool IsPlannedFailure(SeamTable table, int slot, LONG lCall)
{
    if (s_iFailTable != table || s_iFailSlot != slot || lCall != s_lFailAt)
        return false;
    InterlockedExchange(&s_lFailed, 1);
    return true;
}

// The call made, and counted as done when its result is not the failure's.
template <typename R, typename Call, typename Failure>
static R Done(volatile LONG *plDone, Call call, Failure failure)
{
    if constexpr (std::is_void<R>::value) {
        call();
    } else {
        R r = call();
        if (!(r == failure()))
            InterlockedIncrement(plDone);
        return r;
    }
}

#define SEAM_WRAPPER_REPORT(result, conv, name, params, args, failure)                                     \
    static result conv CountReport##name params                                                           \
    {                                                                                                     \
        if (IsPlannedFailure(SEAM_REPORT, REPORT_SLOT_##name,                                             \
                             InterlockedIncrement(&s_alReportCalls[REPORT_SLOT_##name]))) {                \
            RecordFailedCall args;                                                                        \
            return failure;                                                                               \
        }                                                                                                 \
        return Done<result>(&s_alReportDone[REPORT_SLOT_##name],                                         \
                            [&]() -> result { return s_NextReportOs.pfn##name args; },                    \
                            []() -> result { return failure; });                                          \
    }
#define SEAM_WRAPPER_LOG(result, conv, name, params, args, failure)                                        \
    static result conv CountLog##name params                                                              \
    {                                                                                                     \
        if (IsPlannedFailure(SEAM_LOG, LOG_SLOT_##name, InterlockedIncrement(&s_alLogCalls[LOG_SLOT_##name]))) { \
            RecordFailedCall args;                                                                        \
            return failure;                                                                               \
        }                                                                                                 \
        return Done<result>(&s_alLogDone[LOG_SLOT_##name],                                               \
                            [&]() -> result { return s_NextLogOs.pfn##name args; },                       \
                            []() -> result { return failure; });                                          \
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
    for (auto &i : s_aiFailedArguments)
        i = 0;
}

long SeamCounter::Successes(SeamTable table, int slot) const
{
    return table == SEAM_REPORT ? s_alReportDone[slot] : s_alLogDone[slot];
}

bool SeamCounter::Failed() const
{
    return s_lFailed != 0;
}

intptr_t SeamCounter::FailedArgument(int iArgument) const
{
    return iArgument >= 0 && iArgument < 4 ? s_aiFailedArguments[iArgument] : 0;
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

} // namespace dorsk_test
