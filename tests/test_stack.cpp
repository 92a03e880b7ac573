// A small stack is enough: a whole report, the log on, written on a thread
// whose stack is reserved at 64 KiB, which leaves room for the runtime's and
// Windows' own frames beside the library's. Wine gives every thread at least
// 1 MiB whatever is asked for, so the thread also measures what the call
// really used: it fills the stack below itself with a pattern beforehand and
// finds the deepest byte the call overwrote afterwards.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using namespace dorsk_test;

namespace {

const SIZE_T STACK_RESERVE = 64 * 1024;
const BYTE PAINT = 0xA5;

struct StackJob {
    Scan *pScan;
    std::wstring reportPath;
    BOOLEAN bResult;
    SIZE_T cbReserved;   // the stack the thread was given
    SIZE_T cbPainted;    // how far below the thread's start the pattern went
    SIZE_T cbUsed;       // from the top of the stack to the deepest byte the call wrote
};

// Fills cb bytes below its own frame, from the top down so that a growing
// stack's guard pages are met in order.
__attribute__((noinline)) void PaintBelow(SIZE_T cb, BYTE **ppLowest)
{
    volatile BYTE *pTop = (volatile BYTE *)__builtin_frame_address(0) - 512;
    for (SIZE_T i = 0; i < cb; i++)
        pTop[-(ptrdiff_t)i] = PAINT;
    *ppLowest = (BYTE *)(pTop - cb + 1);
}

DWORD WINAPI WriteOnSmallStack(LPVOID pvJob)
{
    StackJob *pJob = (StackJob *)pvJob;
    BYTE *pStackBase;
    __asm__("movl %%fs:4, %0" : "=r"(pStackBase));   // the top of the stack, from the thread's NT_TIB
    MEMORY_BASIC_INFORMATION mbi = {};
    VirtualQuery(&mbi, &mbi, sizeof(mbi));
    pJob->cbReserved = (SIZE_T)(pStackBase - (BYTE *)mbi.AllocationBase);

    // Up to 4 KiB above the bottom of what the thread has, at most 256 KiB.
    BYTE *pHere = (BYTE *)__builtin_frame_address(0);
    SIZE_T cbRoom = (SIZE_T)(pHere - (BYTE *)mbi.AllocationBase);
    SIZE_T cbPaint = cbRoom > 16 * 1024 ? cbRoom - 12 * 1024 : 0;
    if (cbPaint > 256 * 1024)
        cbPaint = 256 * 1024;
    BYTE *pLowest = pHere;
    PaintBelow(cbPaint, &pLowest);
    pJob->cbPainted = cbPaint;

    pJob->bResult = pJob->pScan->Write(pJob->reportPath);

    const BYTE *p = pLowest;
    while (p < pHere && *p == PAINT)
        p++;
    pJob->cbUsed = (SIZE_T)(pStackBase - p);
    return 0;
}

} // namespace

TEST(SmallStack, FullReportOnA64KiBThread)
{
    Scan scan;
    for (int i = 0; i < 20; i++) {
        scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hx" + std::to_wstring(i));
        scan.AddFile(L"C:\\Windows\\System32\\drivers\\hx" + std::to_wstring(i) + L".sys", (DWORD)(i % 6));
        scan.AddProcess(1000 + i, L"hx" + std::to_wstring(i) + L".exe", L"C:\\Windows\\hx" + std::to_wstring(i) + L".exe");
    }
    // The longest lines the formats allow: 1010 characters of path.
    scan.AddRegistry(std::wstring(1000, L'r'));
    scan.AddFile(L"C:\\" + std::wstring(1000, L'f'), 1);
    scan.Flags(AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES | AR_SCAN_ADS).Type(AR_SCAN_TYPE_AUTO)
        .Status(AR_STATUS_INCOMPLETE).Times(9, 5, 3, 9, 17, 41).Counters(48213, 21, 20, 21);
    scan.Library(ExeDir(), L"res_ids.dll");
    ShippedExport();   // loaded here, not on the small stack
    ResetLog();

    StackJob job = { &scan, WorkPath(L"smallstack.txt"), FALSE, 0, 0, 0 };
    HANDLE hThread = CreateThread(NULL, STACK_RESERVE, WriteOnSmallStack, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    ASSERT_NE(hThread, (HANDLE)NULL);
    ASSERT_EQ(WaitForSingleObject(hThread, 60000), WAIT_OBJECT_0);
    DWORD dwExit = 1;
    GetExitCodeThread(hThread, &dwExit);
    CloseHandle(hThread);

    EXPECT_EQ(dwExit, 0u);
    EXPECT_TRUE(job.bResult);
    std::string report = ReportText(job.reportPath);
    EXPECT_NE(report.find("T128 21"), std::string::npos);   // the report's last line
    std::vector<std::string> entries = LogEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "WriteArScanResult Success");

    std::cout << "thread stack " << job.cbReserved << " bytes, the call used " << job.cbUsed
              << " bytes of it (the runtime's and Windows' frames included)" << std::endl;
    if (job.cbReserved <= STACK_RESERVE + 4096)
        return;   // the thread had the small stack itself and the call came through
    // A larger stack than asked for: what the call used must have fitted in 64 KiB.
    ASSERT_GE(job.cbPainted, STACK_RESERVE) << "too little stack measured";
    EXPECT_LT(job.cbUsed, STACK_RESERVE);
}
