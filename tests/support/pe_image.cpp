// pe_image.cpp
#include "pe_image.h"

#include <ctype.h>
#include <string.h>

#include "text_io.h"

namespace dorsk_test {

const char *const g_apszSystemDlls[4] = { "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "ADVAPI32.DLL" };

bool PeImage::Load(const std::wstring &path)
{
    file = ReadBytes(path);
    pNt = nullptr;
    if (file.size() < sizeof(IMAGE_DOS_HEADER))
        return false;
    const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)file.data();
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE || pDos->e_lfanew <= 0 ||
        (size_t)pDos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > file.size())
        return false;
    const IMAGE_NT_HEADERS32 *p = (const IMAGE_NT_HEADERS32 *)(file.data() + pDos->e_lfanew);
    if (p->Signature != IMAGE_NT_SIGNATURE || p->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return false;
    pNt = p;
    return true;
}

std::vector<IMAGE_SECTION_HEADER> PeImage::Sections() const
{
    const IMAGE_SECTION_HEADER *p = IMAGE_FIRST_SECTION(pNt);
    return std::vector<IMAGE_SECTION_HEADER>(p, p + pNt->FileHeader.NumberOfSections);
}

const char *PeImage::At(DWORD dwRva) const
{
    for (const auto &s : Sections())
        if (dwRva >= s.VirtualAddress && dwRva < s.VirtualAddress + s.Misc.VirtualSize &&
            dwRva - s.VirtualAddress + s.PointerToRawData < file.size())
            return file.data() + (dwRva - s.VirtualAddress + s.PointerToRawData);
    return nullptr;
}

std::vector<PeExport> PeImage::Exports(DWORD *pdwFunctions) const
{
    std::vector<PeExport> out;
    if (pdwFunctions != nullptr)
        *pdwFunctions = 0;
    const auto *pExports = (const IMAGE_EXPORT_DIRECTORY *)At(Dir(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    if (pExports == nullptr)
        return out;
    if (pdwFunctions != nullptr)
        *pdwFunctions = pExports->NumberOfFunctions;
    const DWORD *pNames = (const DWORD *)At(pExports->AddressOfNames);
    const WORD *pOrdinals = (const WORD *)At(pExports->AddressOfNameOrdinals);
    for (DWORD i = 0; pNames != nullptr && pOrdinals != nullptr && i < pExports->NumberOfNames; i++) {
        const char *pszName = At(pNames[i]);
        out.push_back(PeExport{ pszName ? pszName : "?", pExports->Base + pOrdinals[i] });
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> PeImage::Imports() const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    const auto *pImport = (const IMAGE_IMPORT_DESCRIPTOR *)At(Dir(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    for (; pImport != nullptr && pImport->Name != 0; pImport++) {
        const char *pszDll = At(pImport->Name);
        std::string dll = pszDll ? pszDll : "?";
        for (auto &ch : dll)
            ch = (char)toupper((unsigned char)ch);
        std::vector<std::string> names;
        DWORD dwThunks = pImport->OriginalFirstThunk ? pImport->OriginalFirstThunk : pImport->FirstThunk;
        for (const DWORD *pThunk = (const DWORD *)At(dwThunks); pThunk && *pThunk; pThunk++) {
            if (*pThunk & IMAGE_ORDINAL_FLAG32) {
                names.push_back("#" + std::to_string(*pThunk & 0xFFFF));
            } else {
                const char *pszName = At(*pThunk + 2);
                names.push_back(pszName ? pszName : "?");
            }
        }
        out.emplace_back(dll, names);
    }
    return out;
}

std::string SectionName(const IMAGE_SECTION_HEADER &section)
{
    return std::string((const char *)section.Name, strnlen((const char *)section.Name, IMAGE_SIZEOF_SHORT_NAME));
}

} // namespace dorsk_test
