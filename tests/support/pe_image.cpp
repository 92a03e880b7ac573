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

const IMAGE_SECTION_HEADER *PeImage::Section(DWORD dwRva) const
{
    const IMAGE_SECTION_HEADER *p = IMAGE_FIRST_SECTION(pNt);
    for (WORD i = 0; i < pNt->FileHeader.NumberOfSections; i++, p++)
        if (dwRva >= p->VirtualAddress && dwRva < p->VirtualAddress + p->Misc.VirtualSize)
            return p;
    return nullptr;
}

const char *PeImage::At(DWORD dwRva) const
{
    const IMAGE_SECTION_HEADER *p = Section(dwRva);
    if (p == nullptr || dwRva - p->VirtualAddress + p->PointerToRawData >= file.size())
        return nullptr;
    return file.data() + (dwRva - p->VirtualAddress + p->PointerToRawData);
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

DWORD PeImage::SymbolRva(const std::string &name) const
{
    DWORD dwTable = pNt->FileHeader.PointerToSymbolTable, cSymbols = pNt->FileHeader.NumberOfSymbols;
    if (dwTable == 0 || dwTable + (size_t)cSymbols * IMAGE_SIZEOF_SYMBOL > file.size())
        return 0;
    const char *pStrings = file.data() + dwTable + cSymbols * IMAGE_SIZEOF_SYMBOL;
    for (DWORD i = 0; i < cSymbols; i++) {
        const IMAGE_SYMBOL *p = (const IMAGE_SYMBOL *)(file.data() + dwTable + i * IMAGE_SIZEOF_SYMBOL);
        // a short name fills 8 bytes, without a 0 when it has 8 characters
        char szShort[9] = {};
        memcpy(szShort, p->N.ShortName, 8);
        std::string symbol = p->N.Name.Short != 0 ? std::string(szShort) : std::string(pStrings + p->N.Name.Long);
        if (symbol == name && p->SectionNumber > 0 && p->SectionNumber <= pNt->FileHeader.NumberOfSections)
            return IMAGE_FIRST_SECTION(pNt)[p->SectionNumber - 1].VirtualAddress + p->Value;
        i += p->NumberOfAuxSymbols;
    }
    return 0;
}

std::string SectionName(const IMAGE_SECTION_HEADER &section)
{
    return std::string((const char *)section.Name, strnlen((const char *)section.Name, IMAGE_SIZEOF_SHORT_NAME));
}

} // namespace dorsk_test
