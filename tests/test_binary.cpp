// The binary interface of dorsk.dll: its one export, by name and ordinal,
// and the imports of the built file.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "harness.h"

using namespace dorsk_test;

// Reads the export names and the imported DLL names from a PE file on disk.
struct PeTables {
    std::vector<std::string> exports;
    std::vector<WORD> ordinals;
    DWORD dwOrdinalBase = 0;
    std::vector<std::string> imports;
};

static DWORD RvaToOffset(const IMAGE_NT_HEADERS32 *pNt, DWORD dwRva)
{
    const IMAGE_SECTION_HEADER *pSection = IMAGE_FIRST_SECTION(pNt);
    for (WORD i = 0; i < pNt->FileHeader.NumberOfSections; i++, pSection++) {
        if (dwRva >= pSection->VirtualAddress && dwRva < pSection->VirtualAddress + pSection->Misc.VirtualSize)
            return dwRva - pSection->VirtualAddress + pSection->PointerToRawData;
    }
    return 0;
}

static PeTables ReadPeTables(const std::wstring &path)
{
    PeTables tables;
    std::string file = ReadBytes(path);
    const BYTE *pBase = (const BYTE *)file.data();
    const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)pBase;
    const IMAGE_NT_HEADERS32 *pNt = (const IMAGE_NT_HEADERS32 *)(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &exportDir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (exportDir.VirtualAddress) {
        const IMAGE_EXPORT_DIRECTORY *pExports =
            (const IMAGE_EXPORT_DIRECTORY *)(pBase + RvaToOffset(pNt, exportDir.VirtualAddress));
        tables.dwOrdinalBase = pExports->Base;
        const DWORD *pNames = (const DWORD *)(pBase + RvaToOffset(pNt, pExports->AddressOfNames));
        const WORD *pOrdinals = (const WORD *)(pBase + RvaToOffset(pNt, pExports->AddressOfNameOrdinals));
        for (DWORD i = 0; i < pExports->NumberOfNames; i++) {
            tables.exports.push_back((const char *)pBase + RvaToOffset(pNt, pNames[i]));
            tables.ordinals.push_back(pOrdinals[i]);
        }
        EXPECT_EQ(pExports->NumberOfFunctions, 1u);
    }
    const IMAGE_DATA_DIRECTORY &importDir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (importDir.VirtualAddress) {
        const IMAGE_IMPORT_DESCRIPTOR *pImport =
            (const IMAGE_IMPORT_DESCRIPTOR *)(pBase + RvaToOffset(pNt, importDir.VirtualAddress));
        for (; pImport->Name != 0; pImport++)
            tables.imports.push_back((const char *)pBase + RvaToOffset(pNt, pImport->Name));
    }
    return tables;
}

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

    PeTables tables = ReadPeTables(BinPath(L"dorsk.dll"));
    ASSERT_EQ(tables.exports.size(), 1u);
    EXPECT_EQ(tables.exports[0], "WriteArScanResult");
    EXPECT_EQ(tables.dwOrdinalBase + tables.ordinals[0], 1u);
}

TEST(Binary, ImportsOnlySystemDlls)
{
    static const std::set<std::string> system = { "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "ADVAPI32.DLL" };
    PeTables tables = ReadPeTables(BinPath(L"dorsk.dll"));
    ASSERT_FALSE(tables.imports.empty());
    for (std::string name : tables.imports) {
        for (auto &ch : name)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_TRUE(system.count(name)) << "dorsk.dll imports " << name;
    }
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
