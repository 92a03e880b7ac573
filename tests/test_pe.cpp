// The hardening of the shipped dorsk.dll, read from its PE headers on disk:
// ASLR and DEP flags, relocations, no writable code, stack protection
// compiled in with its support code linked statically, one export, only
// system DLLs imported.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"

using namespace dorsk_test;

namespace {

struct PeImage {
    std::string file;
    const IMAGE_NT_HEADERS32 *pNt = nullptr;

    bool Load(const std::wstring &path)
    {
        file = ReadBytes(path);
        if (file.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)file.data();
        if (pDos->e_magic != IMAGE_DOS_SIGNATURE || pDos->e_lfanew <= 0 ||
            (size_t)pDos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > file.size())
            return false;
        pNt = (const IMAGE_NT_HEADERS32 *)(file.data() + pDos->e_lfanew);
        return pNt->Signature == IMAGE_NT_SIGNATURE && pNt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    }
    std::vector<IMAGE_SECTION_HEADER> Sections() const
    {
        const IMAGE_SECTION_HEADER *p = IMAGE_FIRST_SECTION(pNt);
        return std::vector<IMAGE_SECTION_HEADER>(p, p + pNt->FileHeader.NumberOfSections);
    }
    const char *At(DWORD dwRva) const
    {
        for (const auto &s : Sections())
            if (dwRva >= s.VirtualAddress && dwRva < s.VirtualAddress + s.Misc.VirtualSize &&
                dwRva - s.VirtualAddress + s.PointerToRawData < file.size())
                return file.data() + (dwRva - s.VirtualAddress + s.PointerToRawData);
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY &Dir(int i) const { return pNt->OptionalHeader.DataDirectory[i]; }

    // Imported DLLs, upper case, with their imported names.
    std::vector<std::pair<std::string, std::vector<std::string>>> Imports() const
    {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        const auto *pImport = (const IMAGE_IMPORT_DESCRIPTOR *)At(Dir(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
        for (; pImport != nullptr && pImport->Name != 0; pImport++) {
            std::string dll = At(pImport->Name);
            for (auto &ch : dll)
                ch = (char)toupper((unsigned char)ch);
            std::vector<std::string> names;
            DWORD dwThunks = pImport->OriginalFirstThunk ? pImport->OriginalFirstThunk : pImport->FirstThunk;
            for (const DWORD *pThunk = (const DWORD *)At(dwThunks); pThunk && *pThunk; pThunk++) {
                if (*pThunk & IMAGE_ORDINAL_FLAG32)
                    names.push_back("#" + std::to_string(*pThunk & 0xFFFF));
                else
                    names.push_back(At(*pThunk + 2));
            }
            out.emplace_back(dll, names);
        }
        return out;
    }
};

// The section table of a row: the row's section name and characteristics.
std::string SectionName(const IMAGE_SECTION_HEADER &s)
{
    return std::string((const char *)s.Name, strnlen((const char *)s.Name, IMAGE_SIZEOF_SHORT_NAME));
}

} // namespace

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
    // The guard and the failure handler are the compiler's: with
    // -fstack-protector-strong they come from libssp, which must be linked
    // statically, so their names are among the DLL's symbols (in its symbol
    // file: the DLL is stripped) and no libssp DLL is imported.
    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll")));
    std::string symbols = ReadBytes(BinPath(L"dorsk.dll.debug"));
    ASSERT_FALSE(symbols.empty()) << "no symbol file dorsk.dll.debug beside dorsk.dll";
    bool bGuard = symbols.find("__stack_chk_guard") != std::string::npos;
    bool bFail = symbols.find("__stack_chk_fail") != std::string::npos;
    EXPECT_TRUE(bGuard) << "no __stack_chk_guard among dorsk.dll's symbols: the stack protector is not compiled in";
    EXPECT_TRUE(bFail) << "no __stack_chk_fail among dorsk.dll's symbols: the stack protector is not compiled in";
    for (const auto &imp : pe.Imports()) {
        EXPECT_EQ(imp.first.find("SSP"), std::string::npos) << "dorsk.dll imports " << imp.first;
        for (const auto &name : imp.second)
            EXPECT_EQ(name.find("__stack_chk"), std::string::npos) << "stack protector imported from " << imp.first;
    }
}

TEST(PeHardening, OneExportAndOnlySystemImports)
{
    PeImage pe;
    ASSERT_TRUE(pe.Load(BinPath(L"dorsk.dll")));
    const auto *pExports = (const IMAGE_EXPORT_DIRECTORY *)pe.At(pe.Dir(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    ASSERT_NE(pExports, nullptr);
    EXPECT_EQ(pExports->NumberOfFunctions, 1u);
    ASSERT_EQ(pExports->NumberOfNames, 1u);
    const DWORD *pNames = (const DWORD *)pe.At(pExports->AddressOfNames);
    ASSERT_NE(pNames, nullptr);
    EXPECT_STREQ(pe.At(pNames[0]), "WriteArScanResult");

    // What Windows itself provides; no compiler runtime DLL.
    static const std::set<std::string> system = { "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "ADVAPI32.DLL",
                                                  "NTDLL.DLL" };
    auto imports = pe.Imports();
    ASSERT_FALSE(imports.empty());
    for (const auto &imp : imports)
        EXPECT_TRUE(system.count(imp.first)) << "dorsk.dll imports " << imp.first;
}
