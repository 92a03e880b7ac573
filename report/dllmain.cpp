// dllmain.cpp - the DLL's entry point and the stack protector's guard.
//
// The compiler's stack protector needs a guard value and a failure routine.
// The runtime's own (libssp) seeds its guard in a constructor that acquires
// a crypto provider, which loads DLLs and reads the registry under the loader
// lock, and it ends a detected overrun with an exception that a host can
// catch and continue past. Both are defined here instead.
#include <windows.h>
#include <stdint.h>

// The mingw runtime's entry: static constructors and the DLL's own init.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE hDll, DWORD dwReason, LPVOID pReserved);

extern "C" {

// Compared with the canary of every protected frame. Replaced before any
// protected frame is live: changing it under a live one would end the process.
uintptr_t __stack_chk_guard = 0xBB40E64E;

// An overrun ends the process at once: the fail-fast interrupt cannot be
// caught, filtered or continued by any handler. Before Windows 8 the same
// interrupt is an access violation that a host's handler could catch and
// continue past, so there the process is ended directly.
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void)
{
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    TerminateProcess(GetCurrentProcess(), (UINT)STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}
}

// A value no other process and no other load shares, as MSVC seeds its
// cookie: from the process, the thread, the clocks and where the stack lies.
// These calls load no library and read no registry. They run before the
// runtime is set up, so they do not go through the seam.
__attribute__((noinline, no_stack_protector)) static void SeedStackGuard(void)
{
    LARGE_INTEGER qpc = {};
    FILETIME ftNow = {};

    QueryPerformanceCounter(&qpc);
    GetSystemTimeAsFileTime(&ftNow);
    uintptr_t uSeed = (uintptr_t)GetCurrentProcessId() ^ ((uintptr_t)GetCurrentThreadId() << 16) ^
                      (uintptr_t)GetTickCount() ^ (uintptr_t)qpc.LowPart ^ (uintptr_t)qpc.HighPart ^
                      (uintptr_t)ftNow.dwLowDateTime ^ (uintptr_t)ftNow.dwHighDateTime ^ (uintptr_t)&qpc;
    if (uSeed == 0 || uSeed == __stack_chk_guard)
        uSeed ^= 0x5A17C3E1;
    __stack_chk_guard = uSeed;
}

// The image's entry point (the linker's -e), before the runtime's.
extern "C" __attribute__((noinline, no_stack_protector)) BOOL WINAPI DorskDllEntry(HANDLE hDll, DWORD dwReason,
                                                                                   LPVOID pReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        SeedStackGuard();
    return DllMainCRTStartup(hDll, dwReason, pReserved);
}
