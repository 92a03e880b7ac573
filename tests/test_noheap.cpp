// No heap during a call: every allocator that dorsk.dll imports is hooked in
// the loaded DLL's own import table and counted while whole reports are
// written with the log on. What the runtime and Windows allocate inside the
// calls the DLL makes goes through their own imports and does not count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace dorsk_test;

namespace {

LONG g_cAllocs;   // allocations, reallocations and duplications
LONG g_cFrees;

// One hook per allocator that a DLL may import, with the original it calls.
#define CDECL_HOOK(name, ret, params, args, counter)                        \
    ret (__cdecl *g_pfnReal_##name) params;                                   \
    ret __cdecl Hook_##name params { InterlockedIncrement(&counter); return g_pfnReal_##name args; }
#define WINAPI_HOOK(name, ret, params, args, counter)                       \
    ret (WINAPI *g_pfnReal_##name) params;                                    \
    ret WINAPI Hook_##name params { InterlockedIncrement(&counter); return g_pfnReal_##name args; }

CDECL_HOOK(malloc, void *, (size_t cb), (cb), g_cAllocs)
CDECL_HOOK(calloc, void *, (size_t n, size_t cb), (n, cb), g_cAllocs)
CDECL_HOOK(realloc, void *, (void *p, size_t cb), (p, cb), g_cAllocs)
CDECL_HOOK(_recalloc, void *, (void *p, size_t n, size_t cb), (p, n, cb), g_cAllocs)
CDECL_HOOK(_expand, void *, (void *p, size_t cb), (p, cb), g_cAllocs)
CDECL_HOOK(_aligned_malloc, void *, (size_t cb, size_t a), (cb, a), g_cAllocs)
CDECL_HOOK(_strdup, char *, (const char *p), (p), g_cAllocs)
CDECL_HOOK(_wcsdup, wchar_t *, (const wchar_t *p), (p), g_cAllocs)
CDECL_HOOK(strdup, char *, (const char *p), (p), g_cAllocs)
CDECL_HOOK(wcsdup, wchar_t *, (const wchar_t *p), (p), g_cAllocs)
CDECL_HOOK(_Znwj, void *, (size_t cb), (cb), g_cAllocs)        // operator new
CDECL_HOOK(_Znaj, void *, (size_t cb), (cb), g_cAllocs)        // operator new[]
CDECL_HOOK(free, void, (void *p), (p), g_cFrees)
CDECL_HOOK(_aligned_free, void, (void *p), (p), g_cFrees)
CDECL_HOOK(_ZdlPv, void, (void *p), (p), g_cFrees)             // operator delete
CDECL_HOOK(_ZdaPv, void, (void *p), (p), g_cFrees)             // operator delete[]
CDECL_HOOK(_ZdlPvj, void, (void *p, size_t cb), (p, cb), g_cFrees)
WINAPI_HOOK(HeapAlloc, LPVOID, (HANDLE h, DWORD f, SIZE_T cb), (h, f, cb), g_cAllocs)
WINAPI_HOOK(HeapReAlloc, LPVOID, (HANDLE h, DWORD f, LPVOID p, SIZE_T cb), (h, f, p, cb), g_cAllocs)
WINAPI_HOOK(HeapFree, BOOL, (HANDLE h, DWORD f, LPVOID p), (h, f, p), g_cFrees)
WINAPI_HOOK(LocalAlloc, HLOCAL, (UINT f, SIZE_T cb), (f, cb), g_cAllocs)
WINAPI_HOOK(LocalReAlloc, HLOCAL, (HLOCAL h, SIZE_T cb, UINT f), (h, cb, f), g_cAllocs)
WINAPI_HOOK(LocalFree, HLOCAL, (HLOCAL h), (h), g_cFrees)
WINAPI_HOOK(GlobalAlloc, HGLOBAL, (UINT f, SIZE_T cb), (f, cb), g_cAllocs)
WINAPI_HOOK(GlobalReAlloc, HGLOBAL, (HGLOBAL h, SIZE_T cb, UINT f), (h, cb, f), g_cAllocs)
WINAPI_HOOK(GlobalFree, HGLOBAL, (HGLOBAL h), (h), g_cFrees)
WINAPI_HOOK(VirtualAlloc, LPVOID, (LPVOID p, SIZE_T cb, DWORD t, DWORD f), (p, cb, t, f), g_cAllocs)
WINAPI_HOOK(CoTaskMemAlloc, LPVOID, (SIZE_T cb), (cb), g_cAllocs)
WINAPI_HOOK(RtlAllocateHeap, PVOID, (PVOID h, ULONG f, SIZE_T cb), (h, f, cb), g_cAllocs)

struct HookEntry {
    const char *pszName;
    void *pHook;
    void **ppReal;
};

#define ENTRY(name) { #name, (void *)Hook_##name, (void **)&g_pfnReal_##name }
const HookEntry g_aHooks[] = {
    ENTRY(malloc), ENTRY(calloc), ENTRY(realloc), ENTRY(_recalloc), ENTRY(_expand), ENTRY(_aligned_malloc),
    ENTRY(_strdup), ENTRY(_wcsdup), ENTRY(strdup), ENTRY(wcsdup), ENTRY(_Znwj), ENTRY(_Znaj),
    ENTRY(free), ENTRY(_aligned_free), ENTRY(_ZdlPv), ENTRY(_ZdaPv), ENTRY(_ZdlPvj),
    ENTRY(HeapAlloc), ENTRY(HeapReAlloc), ENTRY(HeapFree), ENTRY(LocalAlloc), ENTRY(LocalReAlloc),
    ENTRY(LocalFree), ENTRY(GlobalAlloc), ENTRY(GlobalReAlloc), ENTRY(GlobalFree), ENTRY(VirtualAlloc),
    ENTRY(CoTaskMemAlloc), ENTRY(RtlAllocateHeap),
};

struct PatchedSlot {
    void **ppSlot;
    void *pOriginal;
    std::string name;
};

bool WriteSlot(void **ppSlot, void *pValue)
{
    DWORD dwOld;
    if (!VirtualProtect(ppSlot, sizeof(void *), PAGE_READWRITE, &dwOld))
        return false;
    *ppSlot = pValue;
    VirtualProtect(ppSlot, sizeof(void *), dwOld, &dwOld);
    return true;
}

// Points every allocator slot of the module's import address table at its hook.
std::vector<PatchedSlot> HookAllocators(HMODULE hModule)
{
    std::vector<PatchedSlot> patched;
    BYTE *pBase = (BYTE *)hModule;
    IMAGE_NT_HEADERS32 *pNt = (IMAGE_NT_HEADERS32 *)(pBase + ((IMAGE_DOS_HEADER *)pBase)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return patched;
    for (IMAGE_IMPORT_DESCRIPTOR *pImport = (IMAGE_IMPORT_DESCRIPTOR *)(pBase + dir.VirtualAddress); pImport->Name != 0;
         pImport++) {
        IMAGE_THUNK_DATA32 *pNames = (IMAGE_THUNK_DATA32 *)(pBase + (pImport->OriginalFirstThunk
                                                                          ? pImport->OriginalFirstThunk
                                                                          : pImport->FirstThunk));
        void **ppSlot = (void **)(pBase + pImport->FirstThunk);
        for (; pNames->u1.AddressOfData != 0; pNames++, ppSlot++) {
            if (IMAGE_SNAP_BY_ORDINAL32(pNames->u1.Ordinal))
                continue;
            const char *pszName = (const char *)((IMAGE_IMPORT_BY_NAME *)(pBase + pNames->u1.AddressOfData))->Name;
            for (const HookEntry &hook : g_aHooks) {
                if (strcmp(pszName, hook.pszName) != 0)
                    continue;
                // A name imported twice shares one original: the first slot's.
                if (*hook.ppReal == nullptr)
                    *hook.ppReal = *ppSlot;
                PatchedSlot slot = { ppSlot, *ppSlot, pszName };
                if (WriteSlot(ppSlot, hook.pHook))
                    patched.push_back(slot);
            }
        }
    }
    return patched;
}

class NoHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShippedExport();   // loaded before the hooks
        slots = HookAllocators(ShippedDll());
        g_cAllocs = g_cFrees = 0;
    }
    void TearDown() override
    {
        for (const PatchedSlot &slot : slots)
            WriteSlot(slot.ppSlot, slot.pOriginal);
    }
    std::string Names() const
    {
        std::string names;
        for (const PatchedSlot &slot : slots)
            names += (names.empty() ? "" : ", ") + slot.name;
        return names;
    }
    std::vector<PatchedSlot> slots;
};

} // namespace

TEST_F(NoHeap, HooksTheAllocatorsTheDllImports)
{
    // The shipped DLL imports at least the runtime's allocator (for its start-up and exit code).
    ASSERT_FALSE(slots.empty());
    for (const PatchedSlot &slot : slots)
        EXPECT_NE(*slot.ppSlot, slot.pOriginal) << slot.name;
    // A call through a patched slot is counted: the hooks are live.
    for (const PatchedSlot &slot : slots) {
        if (slot.name == "calloc") {
            void *p = ((void *(__cdecl *)(size_t, size_t)) * slot.ppSlot)(1, 16);
            EXPECT_NE(p, nullptr);
            EXPECT_EQ(g_cAllocs, 1);
            g_pfnReal_free(p);
        }
    }
    std::cout << "hooked in dorsk.dll: " << Names() << std::endl;
}

TEST_F(NoHeap, FullReportWithTheLogOn)
{
    Scan scan;
    EveryKindScanOfIds(scan);
    ResetLog();
    g_cAllocs = g_cFrees = 0;
    ASSERT_TRUE(scan.Write(WorkPath(L"noheap.txt")));
    EXPECT_EQ(g_cAllocs, 0) << "hooked: " << Names();
    EXPECT_EQ(g_cFrees, 0);
    EXPECT_NE(ReportText(WorkPath(L"noheap.txt")).find("T128 2"), std::string::npos);
    EXPECT_FALSE(LogEntries().empty());
}

TEST_F(NoHeap, FailedReportAndLogRollOver)
{
    Scan scan;
    EveryKindScanOfIds(scan);
    scan.Status(0);   // the statistics fail and the report is deleted
    ResetLog();
    ASSERT_TRUE(WriteLogBytes(LogPath(), std::string(2560000, 'x')));   // the first line rolls the log over
    g_cAllocs = g_cFrees = 0;
    EXPECT_FALSE(scan.Write(WorkPath(L"noheap-failed.txt")));
    EXPECT_EQ(g_cAllocs, 0) << "hooked: " << Names();
    EXPECT_EQ(g_cFrees, 0);
    EXPECT_FALSE(FileExists(WorkPath(L"noheap-failed.txt")));
    EXPECT_TRUE(FileExists(BackupPath()));
}
