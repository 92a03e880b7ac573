// fuzz_run.h - one call of a case through the test build's export, with the
// machine made as the case says, and every invariant checked afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fuzz_case.h"
#include "fuzz_check.h"

namespace fuzz {

struct CallOutcome {
    bool bHung = false;
    BOOLEAN bResult = FALSE;
    bool bFaultFired = false;
    bool bRolledOver = false;
    size_t cShortened = 0;
    std::vector<std::string> violations;
    std::wstring libraryName;     // the on-disk name the table gave ("" without a row)
    bool bLibraryLoaded = false;  // the rendering's texts come from a pool library
    std::string why;              // why the rendering (or the report path) says FALSE; "" for TRUE
    // the log as the call found it, for the reproducer of a case that kept it
    bool bLogFound = false, bBackupFound = false;
    DWORD cbLogFound = 0;
    // The report read back by arread and written again (TRUE, no report
    // call failed); when that did not give the same bytes, arread's description.
    bool bRoundTripped = false;
    std::string roundTripJson;
};

// The seam calls of the last run: "report Write" and how often it was called.
struct SlotCalls {
    std::string name;
    bool bFailable;
    long lCalls;
};

class Runner {
public:
    // The pool: every library of the module folder, read back from its DLL.
    explicit Runner(const std::vector<Library> &pool);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Makes C:\fuzz\ and its folders; the pool's DLLs must be copied into kPoolDir by the caller.
    static bool MakeFolders();

    CallOutcome Run(const Case &c, DWORD dwTimeoutMs);
    const std::vector<SlotCalls> &LastCalls() const { return m_lastCalls; }
    // Milliseconds spent so far making the machine, in the calls, checking,
    // and in the round trips of the reports.
    double msPrepare = 0, msCall = 0, msCheck = 0, msRoundTrip = 0;

private:
    CallOutcome Call(const Case &c, DWORD dwTimeoutMs);
    // Set by Call for a report the round trip takes: its bytes and its texts.
    bool m_bRoundTrip = false;
    std::string m_report;
    const Library *m_pReportLibrary = nullptr;

    void PrepareReportPlace(const Case &c);
    void PrepareLog(const Case &c);

    const std::vector<Library> &m_pool;
    std::vector<SlotCalls> m_lastCalls;
    std::string m_filler;   // whole log lines, for logs of a given size
};

} // namespace fuzz
