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

// GoogleTest on mingw catches no SEH exception: a trap (ud2) would end the
// program with no word of the test that ran. Name it, then end with a code
// of its own.
LONG CALLBACK ReportTrap(EXCEPTION_POINTERS *pInfo)
{
    if (pInfo->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION)
        return EXCEPTION_CONTINUE_SEARCH;
    const ::testing::TestInfo *pTest = ::testing::UnitTest::GetInstance()->current_test_info();
    fprintf(stderr, "TRAP: illegal instruction at %p in test %s.%s\n", pInfo->ExceptionRecord->ExceptionAddress,
            pTest != nullptr ? pTest->test_suite_name() : "(none)", pTest != nullptr ? pTest->name() : "(none)");
    fflush(stderr);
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
