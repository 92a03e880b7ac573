// texts.h - a language as the report shows it: every text of the table as
// dorsk.dll would use it with one resource library (or none), read from the
// library's .rc source or its built DLL.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "report_tables.h"

namespace arread {

// A library's texts by string ID, as its string table holds them.
typedef std::map<unsigned, Units> StringTable;

struct Language {
    std::string code;      // "en", "de", "none" (the built-in texts); "" for a library named by file
    std::string source;    // where the texts came from, for messages
    std::array<Units, AR_TEXT_COUNT> texts;
    Units product;         // text 102 printed with text 101
};

// The texts dorsk.dll uses with this string table: a text cut to its
// lookup's capacity, the built-in text where the library has none, and
// the built-in format where a library format's conversions differ.
Language Resolve(const StringTable &table, const std::string &code, const std::string &source);

// The string table of a .rc source (UTF-8, the resource compiler's escapes)
// or of a built DLL (its RT_STRING resources). Returns "" or the problem.
std::string ReadRcTable(const std::string &bytes, StringTable &table);
std::string ReadDllTable(const std::string &bytes, StringTable &table);

// The languages this build knows: the library sources of resources/ built
// in, then the built-in texts. code "" gives them all.
std::vector<Language> KnownLanguages();
// The languages a choice names: a code of KnownLanguages, or a file (.rc or
// .dll). Returns "" or the problem.
std::string ChooseLanguage(const std::string &choice, std::vector<Language> &languages);

// printf as the report's formats use it: %s, %u, %0Nu and %%.
Units Render(const Units &format, const std::vector<Units> &strings, const std::vector<unsigned long> &numbers);

std::string ToUtf8(const Units &units);   // a lone surrogate becomes U+FFFD
Units FromUtf8(const std::string &text);  // a byte that is no UTF-8 becomes U+FFFD

} // namespace arread
