// seam_hooks.h - wrappers for every slot of the test build's seam tables,
// generated from the same slot lists as the tables: while a SeamCounter
// lives, every call is counted per slot, and one planned call of one slot
// can be made to fail with the result that stands for failure, and a
// watcher may see every call with its arguments (the benchmark records the
// calls of a report so).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "test_api.h"

namespace dorsk_test {

enum SeamTable { SEAM_REPORT, SEAM_LOG };

#define SEAM_SLOT_ENUM_REPORT(result, conv, name, params, args, failure) REPORT_SLOT_##name,
#define SEAM_SLOT_ENUM_LOG(result, conv, name, params, args, failure) LOG_SLOT_##name,
enum ReportSlot { REPORT_OS_SLOTS(SEAM_SLOT_ENUM_REPORT) REPORT_SLOT_COUNT };
enum LogSlot { LOG_OS_SLOTS(SEAM_SLOT_ENUM_LOG) LOG_SLOT_COUNT };
#undef SEAM_SLOT_ENUM_REPORT
#undef SEAM_SLOT_ENUM_LOG

// One slot of one table, by name ("report Write", "log CreateFileW").
struct SeamSlot {
    SeamTable table;
    int slot;
    const char *name;
    bool failable;    // false for the calls that return nothing
};
const std::vector<SeamSlot> &AllSeamSlots();
std::string SlotName(SeamTable table, int slot);

// One call through a wrapper: its slot, its arguments as machine words
// (numbers, handles, pointers; a va_list as its pointer) and its result (0
// for a call that returns nothing).
struct SeamCall {
    SeamTable table;
    int slot;
    int cArgs;
    uintptr_t auArgs[8];
    uintptr_t uResult;
    bool bFailed;     // the planned failure: not passed on
};
// Called just after the call, on the calling thread: the pointers it was
// given are still valid.
typedef void (*PFN_SEAM_WATCH)(const SeamCall &call, void *pvContext);

class SeamCounter {
public:
    // Wraps every slot around what it points at now.
    SeamCounter();
    // Puts the wrapped slots back.
    ~SeamCounter();
    SeamCounter(const SeamCounter &) = delete;
    SeamCounter &operator=(const SeamCounter &) = delete;

    long Calls(SeamTable table, int slot) const;
    // Calls that returned something other than the slot's failure result
    // (a handle opened, a library loaded).
    long Successes(SeamTable table, int slot) const;
    // The k-th call (from 1) of the slot from now on fails; 0 fails none.
    void FailAt(SeamTable table, int slot, long lCall);
    bool Failed() const;    // the planned failure happened
    // An argument of the failed call (from 0), when it is a number or a
    // pointer: what a failed release call left held, the text a failed
    // lookup asked for.
    intptr_t FailedArgument(int iArgument) const;
    void Reset();           // counts to 0, no failure planned
    // Every call from now on is handed to pfnWatch (null: none).
    void Watch(PFN_SEAM_WATCH pfnWatch, void *pvContext);
};

} // namespace dorsk_test
