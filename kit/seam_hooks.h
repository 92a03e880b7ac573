// seam_hooks.h - wrappers for every slot of the test build's seam tables,
// generated from the same slot lists as the tables: while a SeamCounter
// lives, every call is counted per slot; one planned call of one slot can be
// made to fail with the result that stands for failure; a stand-in can take
// any slot's calls (change their arguments, their results, or answer them
// itself); every call can be recorded with what it was given; and a watcher
// may see every call as it happens (the benchmark records the calls of a
// report so).
#pragma once

#include <stdint.h>

#include <functional>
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

// A stand-in for each slot, its signature the slot's: set, it is called
// instead of what the slot pointed at when the counter was made (NextReport,
// NextLog: the real calls, unless a test had pointed the slot elsewhere), and
// what it returns is the call's result. It may call on, with the arguments
// it was given or others, change what came back, or answer alone. A planned
// failure (FailAt) wins: that call never reaches the stand-in.
#define SEAM_STAND_IN(result, conv, name, params, args, failure) std::function<result params> name;
struct ReportStandIns {
    REPORT_OS_SLOTS(SEAM_STAND_IN)
};
struct LogStandIns {
    LOG_OS_SLOTS(SEAM_STAND_IN)
};
#undef SEAM_STAND_IN

// One call as the recorder kept it, taken just after the call (and after its
// stand-in): the arguments as machine words, the result, the last-error code
// the call left, and copies of what its pointers showed then, since they do
// not outlive the call.
struct RecordedCall {
    SeamTable table;
    int slot;
    std::vector<uintptr_t> args;
    uintptr_t uResult;
    bool bFailed;          // the planned failure
    DWORD dwError;         // GetLastError() just after the call
    DWORD dwThread;
    // the first wide string the call reads (a path, a format), as it was
    std::wstring text;
    // the bytes of the first buffer, a void pointer followed by its size in
    // bytes (what a write wrote, what a file-information call read or set)
    std::string data;
    // a SECURITY_ATTRIBUTES argument: given, its length and inherit flag,
    // its descriptor as SDDL ("" when none)
    bool bSecurity;
    DWORD nSecurityLength;
    BOOL bInheritHandle;
    std::string security;

    bool Is(SeamTable t, int s) const { return table == t && slot == s; }
    uintptr_t Arg(size_t i) const { return i < args.size() ? args[i] : 0; }
    // data as a record of the system's, null when the buffer was smaller
    template <typename T> const T *DataAs() const
    {
        return data.size() >= sizeof(T) ? (const T *)(const void *)data.data() : nullptr;
    }
};

class SeamCounter {
public:
    // Wraps every slot around what it points at now. One counter at a time:
    // a second one while the first lives ends the program with a message.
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

    // The stand-ins, none set at first; all dropped with the counter. Set
    // them before the calls they are for, not while another thread calls.
    ReportStandIns &Report();
    LogStandIns &Log();
    // What the wrappers call on to (the slots as they were when the counter
    // was made): what a stand-in calls to pass a call on.
    static const REPORT_OS &NextReport();
    static const LOG_OS &NextLog();

    // Every call from now on is recorded, from every thread, in order; what
    // was recorded before is dropped.
    void Record();
    std::vector<RecordedCall> Recorded() const;
    std::vector<RecordedCall> Recorded(SeamTable table, int slot) const;
};

} // namespace dorsk_test
