// test_main.cpp - the main of every test program: GoogleTest, the seam and
// the log settings put back after every test, and a trap reported by name.
#include <windows.h>

#include <stdio.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// After every test the test build's seam and log settings are as loaded, so
// that no test depends on what another one changed.
class SeamReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { dorsk_test::ResetTestBuild(); }
};

// GoogleTest on mingw catches no SEH exception: a trap (ud2, as every failed
// check of the sanitizer build ends) would end the program with no word of
// the test that ran. Name it and where the trap lies, then end with a code
// of its own.
LONG CALLBACK ReportTrap(EXCEPTION_POINTERS *pInfo)
{
    const EXCEPTION_RECORD *pRecord = pInfo->ExceptionRecord;
    const BYTE *pbCode = (const BYTE *)pRecord->ExceptionAddress;
    if (!dorsk_test::IsTrap(pRecord))
        return EXCEPTION_CONTINUE_SEARCH;

    const ::testing::TestInfo *pTest = ::testing::UnitTest::GetInstance()->current_test_info();
    char szWhere[2 * MAX_PATH + 96];
    char szLine[3 * MAX_PATH + 256];
    dorsk_test::DescribeCodeAddress(pbCode, szWhere, sizeof(szWhere));
    int cch = snprintf(szLine, sizeof(szLine),
                       "\nTRAP: undefined behaviour trapped (ud2 or ud1) in test %s.%s at %s, thread %lu; exit code %d\n",
                       pTest != nullptr ? pTest->test_suite_name() : "(none)",
                       pTest != nullptr ? pTest->name() : "(none)", szWhere, (unsigned long)GetCurrentThreadId(),
                       dorsk_test::TRAP_EXIT_CODE);
    // Straight to the handle, not through stdio: the trap may lie inside the runtime.
    DWORD cbWritten = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), szLine, cch > 0 ? (DWORD)cch : 0, &cbWritten, NULL);
    // No exit handlers or DLL detach: the trap may lie under a lock.
    TerminateProcess(GetCurrentProcess(), dorsk_test::TRAP_EXIT_CODE);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    AddVectoredExceptionHandler(1, ReportTrap);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SeamReset);
    return RUN_ALL_TESTS();
}
