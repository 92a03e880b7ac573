// seam_hooks.h - wrappers for every slot of the test build's seam tables,
// generated from the same slot lists as the tables: while a SeamCounter
// lives, every call is counted per slot, and one planned call of one slot
// can be made to fail with the result that stands for failure.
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
};

} // namespace dorsk_test
