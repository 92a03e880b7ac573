// pe_image.cpp
#include "pe_image.h"

#include <ctype.h>
#include <stddef.h>
#include <string.h>

#include "text_io.h"

namespace dorsk_test {

const char *const g_apszSystemDlls[4] = { "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "ADVAPI32.DLL" };

bool PeImage::Load(const std::wstring &path)
{
    file = ReadBytes(path);
    pNt = nullptr;
    headers.reset();
    sections.clear();
    IMAGE_DOS_HEADER dos;
    if (file.size() < sizeof(dos))
        return false;
    memcpy(&dos, file.data(), sizeof(dos));
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
        (size_t)dos.e_lfanew + sizeof(IMAGE_NT_HEADERS32) > file.size())
        return false;
    auto nt = std::make_shared<IMAGE_NT_HEADERS32>();
    memcpy(nt.get(), file.data() + dos.e_lfanew, sizeof(*nt));
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return false;
    // the section table follows the optional header, whatever size that says it has
    size_t at = (size_t)dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
    size_t cb = (size_t)nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
    if (at > file.size() || cb > file.size() - at)
        return false;
    sections.resize(nt->FileHeader.NumberOfSections);
    if (cb != 0)
        memcpy(sections.data(), file.data() + at, cb);
    headers = nt;
    pNt = headers.get();
    return true;
}

const IMAGE_SECTION_HEADER *PeImage::Section(DWORD dwRva) const
{
    for (const IMAGE_SECTION_HEADER &section : sections)
        if (dwRva >= section.VirtualAddress && dwRva - section.VirtualAddress < section.Misc.VirtualSize)
            return &section;
    return nullptr;
}

long long PeImage::Offset(DWORD dwRva, size_t cb) const
{
    const IMAGE_SECTION_HEADER *p = Section(dwRva);
    if (p == nullptr)
        return -1;
    unsigned long long within = dwRva - p->VirtualAddress;
    // in the section's data as the file holds it, and in the file
    if (within + cb > p->SizeOfRawData || p->PointerToRawData + within + cb > file.size())
        return -1;
    return (long long)(p->PointerToRawData + within);
}

bool PeImage::Copy(DWORD dwRva, void *pOut, size_t cb) const
{
    long long at = Offset(dwRva, cb);
    if (at < 0)
        return false;
    memcpy(pOut, file.data() + at, cb);
    return true;
}

std::string PeImage::StringAt(DWORD dwRva, const char *pszNone) const
{
    long long at = Offset(dwRva, 1);
    if (at < 0)
        return pszNone;
    // up to the end of the section's data in the file
    const IMAGE_SECTION_HEADER *p = Section(dwRva);
    size_t cbLeft = (size_t)(p->PointerToRawData + p->SizeOfRawData - at);
    if (cbLeft > file.size() - at)
        cbLeft = file.size() - at;
    const char *psz = file.data() + at;
    size_t cch = strnlen(psz, cbLeft);
    return cch < cbLeft ? std::string(psz, cch) : std::string(pszNone);
}

std::vector<PeExport> PeImage::Exports(DWORD *pdwFunctions) const
{
    std::vector<PeExport> out;
    if (pdwFunctions != nullptr)
        *pdwFunctions = 0;
    IMAGE_EXPORT_DIRECTORY exports;
    if (!ReadAt(Dir(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress, &exports))
        return out;
    if (pdwFunctions != nullptr)
        *pdwFunctions = exports.NumberOfFunctions;
    for (DWORD i = 0; i < exports.NumberOfNames; i++) {
        DWORD dwName;
        WORD wOrdinal;
        if (!ReadAt(exports.AddressOfNames + 4 * i, &dwName) || !ReadAt(exports.AddressOfNameOrdinals + 2 * i, &wOrdinal))
            break;
        out.push_back(PeExport{ StringAt(dwName), exports.Base + wOrdinal });
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> PeImage::Imports() const
{
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    IMAGE_IMPORT_DESCRIPTOR import;
    DWORD dwAt = Dir(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress;
    for (; ReadAt(dwAt, &import) && import.Name != 0; dwAt += sizeof(import)) {
        std::string dll = StringAt(import.Name);
        for (auto &ch : dll)
            ch = (char)toupper((unsigned char)ch);
        std::vector<std::string> names;
        DWORD dwThunks = import.OriginalFirstThunk ? import.OriginalFirstThunk : import.FirstThunk;
        DWORD dwThunk;
        for (; ReadAt(dwThunks, &dwThunk) && dwThunk != 0; dwThunks += sizeof(dwThunk)) {
            if (dwThunk & IMAGE_ORDINAL_FLAG32) {
                names.push_back("#" + std::to_string(dwThunk & 0xFFFF));
            } else {
                names.push_back(StringAt(dwThunk + 2));   // after the hint
            }
        }
        out.emplace_back(dll, names);
    }
    return out;
}

DWORD PeImage::SymbolRva(const std::string &name) const
{
    size_t dwTable = pNt->FileHeader.PointerToSymbolTable, cSymbols = pNt->FileHeader.NumberOfSymbols;
    if (dwTable == 0 || dwTable + cSymbols * IMAGE_SIZEOF_SYMBOL > file.size())
        return 0;
    // the string table: its first four bytes are its size, that count included
    size_t stringsAt = dwTable + cSymbols * IMAGE_SIZEOF_SYMBOL, cbStrings = file.size() - stringsAt;
    for (size_t i = 0; i < cSymbols; i++) {
        IMAGE_SYMBOL symbol;
        memcpy(&symbol, file.data() + dwTable + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
        std::string found;
        if (symbol.N.Name.Short != 0) {
            // a short name fills 8 bytes, without a 0 when it has 8 characters
            found.assign((const char *)symbol.N.ShortName, strnlen((const char *)symbol.N.ShortName, 8));
        } else if (symbol.N.Name.Long < cbStrings) {
            const char *pszLong = file.data() + stringsAt + symbol.N.Name.Long;
            found.assign(pszLong, strnlen(pszLong, cbStrings - symbol.N.Name.Long));
        }
        if (found == name && symbol.SectionNumber > 0 && (size_t)symbol.SectionNumber <= sections.size())
            return sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value;
        i += symbol.NumberOfAuxSymbols;
    }
    return 0;
}

std::string SectionName(const IMAGE_SECTION_HEADER &section)
{
    return std::string((const char *)section.Name, strnlen((const char *)section.Name, IMAGE_SIZEOF_SHORT_NAME));
}

} // namespace dorsk_test
