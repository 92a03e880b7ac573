// The shipped dorsk.dll as a binary: its one export, by name and ordinal,
// its calling convention, and its hardening as its PE headers on disk show
// it: ASLR, DEP and no-SEH flags, relocations, no writable code, the stack
// protector's own guard, only system DLLs imported.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "pe_image.h"

using namespace dorsk_test;

TEST(Binary, OneExportByNameAndOrdinalOne)
{
    HMODULE hDll = ShippedDll();
    FARPROC pByName = GetProcAddress(hDll, "WriteArScanResult");
    FARPROC pByOrdinal = GetProcAddress(hDll, MAKEINTRESOURCEA(1));
    ASSERT_NE(pByName, nullptr);
    EXPECT_EQ(pByName, pByOrdinal);
    EXPECT_EQ(GetProcAddress(hDll, "_WriteArScanResult@36"), nullptr);
    EXPECT_EQ(GetProcAddress(hDll, "WriteArScanResult@36"), nullptr);
    EXPECT_EQ(GetProcAddress(hDll, MAKEINTRESOURCEA(2)), nullptr);

    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll"))) << "dorsk.dll is no 32-bit PE file";
    DWORD dwFunctions = 0;
    std::vector<PeExport> exports = pe.Exports(&dwFunctions);
    EXPECT_EQ(dwFunctions, 1u);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].name, "WriteArScanResult");
    EXPECT_EQ(exports[0].dwOrdinal, 1u);
}

TEST(Binary, ImportsOnlySystemDlls)
{
    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll")));
    const std::set<std::string> system(std::begin(g_apszSystemDlls), std::end(g_apszSystemDlls));
    auto imports = pe.Imports();
    ASSERT_FALSE(imports.empty());
    for (const auto &imp : imports)
        EXPECT_TRUE(system.count(imp.first)) << "dorsk.dll imports " << imp.first;
}

// The export removes its nine 32-bit arguments itself (stdcall): a caller
// through the header's pointer type finds its stack as it left it.
TEST(Binary, StdcallWithNineArguments)
{
    Scan scan;
    ExampleScan(scan);
    std::wstring report = WorkPath(L"stdcall.txt");
    PFN_WRITE_AR_SCAN_RESULT pfn = (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(ShippedDll(), "WriteArScanResult");
    volatile DWORD dwCanary = 0x5AFE5AFE;
    EXPECT_TRUE(pfn(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime,
                    &scan.bStatus, report.c_str(), &scan.iReserved, FALSE));
    EXPECT_EQ(dwCanary, 0x5AFE5AFEu);
    EXPECT_TRUE(FileExists(report));
}

TEST(PeHardening, HeadersOfTheShippedDll)
{
    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll"))) << "dorsk.dll is no 32-bit PE file";
    WORD wDll = pe.pNt->OptionalHeader.DllCharacteristics;

    struct Row { const char *pszWhat; bool bExpected; bool bGot; };
    const Row rows[] = {
        { "machine is i386", true, pe.pNt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386 },
        { "file is a DLL", true, (pe.pNt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0 },
        { "DYNAMICBASE set", true, (wDll & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) != 0 },
        { "NXCOMPAT set", true, (wDll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) != 0 },
        { "NO_SEH set", true, (wDll & IMAGE_DLLCHARACTERISTICS_NO_SEH) != 0 },
        { "relocations not stripped", false, (pe.pNt->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0 },
        { "base relocation table present", true, pe.Dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress != 0 &&
                                                     pe.Dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size != 0 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.bGot, r.bExpected) << r.pszWhat << " (DllCharacteristics 0x" << std::hex << wDll << ")";

    for (const auto &s : pe.Sections()) {
        bool bWrite = (s.Characteristics & IMAGE_SCN_MEM_WRITE) != 0;
        bool bExec = (s.Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) != 0;
        EXPECT_FALSE(bWrite && bExec) << "section " << SectionName(s) << " is writable and executable (0x"
                                      << std::hex << s.Characteristics << ")";
    }
}

TEST(PeHardening, StackProtectionLinkedIn)
{
    // -fstack-protector-strong with the library's own guard and failure
    // routine: their names are among the DLL's symbols (in its symbol file:
    // the DLL is stripped), and neither they nor a libssp DLL are imported.
    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll")));
    std::string symbols = ReadBytes(BinPath(L"dorsk.dll.debug"));
    ASSERT_FALSE(symbols.empty()) << "no symbol file dorsk.dll.debug beside dorsk.dll";
    EXPECT_NE(symbols.find("__stack_chk_guard"), std::string::npos)
        << "no __stack_chk_guard among dorsk.dll's symbols: the stack protector is not compiled in";
    EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos)
        << "no __stack_chk_fail among dorsk.dll's symbols: the stack protector is not compiled in";
    for (const auto &imp : pe.Imports()) {
        EXPECT_EQ(imp.first.find("SSP"), std::string::npos) << "dorsk.dll imports " << imp.first;
        for (const auto &name : imp.second)
            EXPECT_EQ(name.find("__stack_chk"), std::string::npos) << "stack protector imported from " << imp.first;
    }
}
