// pe_image.h - a 32-bit PE file read from disk: headers, sections, exports
// and imports, for the tests of the built binaries.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace dorsk_test {

// The DLLs the shipped dorsk.dll may import: Windows itself (ADVAPI32 for
// the log's DACL), no compiler runtime, no library for the stack protector.
extern const char *const g_apszSystemDlls[4];

struct PeExport {
    std::string name;
    DWORD dwOrdinal;   // the base added
};

struct PeImage {
    std::string file;
    const IMAGE_NT_HEADERS32 *pNt = nullptr;

    // False when the file is missing or no 32-bit PE file.
    bool Load(const std::wstring &path);
    std::vector<IMAGE_SECTION_HEADER> Sections() const;
    // The section that holds an RVA, or null.
    const IMAGE_SECTION_HEADER *Section(DWORD dwRva) const;
    // The file's bytes at an RVA, or null when no section holds it.
    const char *At(DWORD dwRva) const;
    const IMAGE_DATA_DIRECTORY &Dir(int i) const { return pNt->OptionalHeader.DataDirectory[i]; }
    // Exported names; pdwFunctions gets the count of exported functions.
    std::vector<PeExport> Exports(DWORD *pdwFunctions = nullptr) const;
    // Imported DLLs, upper case, with their imported names ("#n" by ordinal).
    std::vector<std::pair<std::string, std::vector<std::string>>> Imports() const;
    // The RVA of a symbol of the COFF symbol table; 0 when absent or stripped.
    DWORD SymbolRva(const std::string &name) const;
};

std::string SectionName(const IMAGE_SECTION_HEADER &section);

} // namespace dorsk_test
