// pe_image.h - a 32-bit PE file read from disk: headers, sections, exports
// and imports, for the tests of the built binaries.
#pragma once

#include <windows.h>

#include <memory>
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

// The file's tables are read by copying their bytes out (ReadAt), never
// through a pointer into the file: a table need not lie at an address its
// type's alignment allows (lld puts the export tables right after the DLL's
// name, on 2-byte boundaries), and a read must not pass the file's end.
struct PeImage {
    std::string file;
    // The NT headers, copied out of the file (aligned); null until Load succeeds.
    const IMAGE_NT_HEADERS32 *pNt = nullptr;

    // False when the file is missing or no 32-bit PE file, or its section
    // table does not fit in it.
    bool Load(const std::wstring &path);
    std::vector<IMAGE_SECTION_HEADER> Sections() const { return sections; }
    // The section that holds an RVA, or null.
    const IMAGE_SECTION_HEADER *Section(DWORD dwRva) const;
    // The 0-terminated string at an RVA; pszNone when no section's data in
    // the file holds all of it.
    std::string StringAt(DWORD dwRva, const char *pszNone = "?") const;
    // A copy of the sizeof(T) bytes at an RVA; false when they are not all
    // in one section's data in the file.
    template <typename T> bool ReadAt(DWORD dwRva, T *pOut) const { return Copy(dwRva, pOut, sizeof(T)); }
    const IMAGE_DATA_DIRECTORY &Dir(int i) const { return pNt->OptionalHeader.DataDirectory[i]; }
    // Exported names; pdwFunctions gets the count of exported functions.
    std::vector<PeExport> Exports(DWORD *pdwFunctions = nullptr) const;
    // Imported DLLs, upper case, with their imported names ("#n" by ordinal).
    std::vector<std::pair<std::string, std::vector<std::string>>> Imports() const;
    // The RVA of a symbol of the COFF symbol table; 0 when absent or stripped.
    DWORD SymbolRva(const std::string &name) const;

private:
    std::shared_ptr<const IMAGE_NT_HEADERS32> headers;   // what pNt points to (copies share it)
    std::vector<IMAGE_SECTION_HEADER> sections;
    // The file offset of cb bytes at an RVA, or -1 when not all in one section's data.
    long long Offset(DWORD dwRva, size_t cb) const;
    bool Copy(DWORD dwRva, void *pOut, size_t cb) const;
};

std::string SectionName(const IMAGE_SECTION_HEADER &section);

} // namespace dorsk_test
