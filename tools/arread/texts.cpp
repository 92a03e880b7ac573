// texts.cpp - languages: string tables read from .rc sources and built
// DLLs, resolved to the texts the report shows.
#include "texts.h"

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "embedded_languages.h"
#include "rc_text.h"
#include "../../text/text_escape.h"

namespace arread {

// Turns UTF-16 units into UTF-8. A surrogate without its partner becomes U+FFFD, so bad input
// still gives valid UTF-8 and the conversion can't fail.
std::string ToUtf8(const Units &units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        unsigned long cp = units[i];
        // A high surrogate counts only when a low one follows, and the ++i consumes both. For D83D
        // DE00: 0x3D shifted left by 10 gives 0xF400, plus 0x200, plus 0x10000 gives U+1F600,
        // which takes the four-byte branch below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The strict counterpart of ToUtf8: each byte that can't begin a valid sequence becomes one U+FFFD
// and reading resumes at the next byte. A text ending in E2 82 therefore yields two replacement
// units, not one.
Units FromUtf8(const std::string &text)
{
    Units out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = (unsigned char)text[i];
        // n is the number of continuation bytes the lead byte announces; 9 marks a byte that can't
        // lead. C0 and C1 are left out because they could only start overlong forms, F5 and up
        // because they lie beyond U+10FFFF.
        size_t n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 9;
        // The mask keeps the lead byte's payload: 0x1F for n = 1, 0x0F for 2, 0x07 for 3. For E2
        // 82 AC this starts at 2, and the loop below makes it 0x82, then 0x20AC.
        unsigned long cp = n == 0 ? b : b & (0x3F >> n);
        // Checked before the loop indexes text[i + k], so a sequence cut off by the end of the
        // text is never read past it.
        bool bGood = n != 9 && i + n < text.size() + (n == 0 ? 1 : 0);
        for (size_t k = 1; bGood && k <= n; k++) {
            unsigned char c = (unsigned char)text[i + k];
            bGood = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Well-formed bytes may still spell a forbidden value: an overlong form, a surrogate, or a
        // number above U+10FFFF. Two-byte forms need no test, since the lead range has already
        // excluded overlong ones.
        if (bGood && ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            bGood = false;
        if (!bGood) {
            out += (char16_t)0xFFFD;
            i++;
            continue;
        }
        if (cp > 0xFFFF) {
            out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
        i += n + 1;
    }
    return out;
}

namespace {

// Copies unit by unit without decoding, so where wchar_t is wider than 16 bits a surrogate pair
// stays two elements.
std::wstring Wide(const Units &units)
{
    return std::wstring(units.begin(), units.end());
}

bool HasConversion(const Units &text)
{
    std::wstring wide = Wide(text);
    const wchar_t *p = wide.c_str(), *pSpec = nullptr;
    size_t cch = 0;
    return ArNextConversion(&p, &pSpec, &cch) != AR_CONVERSION_NONE;
}

} // namespace

// Fills %s from strings and %u from numbers, each list consumed in order by its own counter. A %s
// with no string left adds nothing; surplus arguments are ignored.
Units Render(const Units &format, const std::vector<Units> &strings, const std::vector<unsigned long> &numbers)
{
    Units out;
    size_t iString = 0, iNumber = 0;
    for (size_t i = 0; i < format.size(); i++) {
        // A % as the very last unit has nothing to convert and is copied like ordinary text.
        if (format[i] != u'%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == u'%') {
            out += u'%';
            i++;
            continue;
        }
        size_t j = i + 1;
        bool bZero = false;
        unsigned width = 0;
        // A leading 0 selects zero padding and the digits after it the minimum width: %05u with 42
        // gives 00042. The width pads %u only, and a longer number isn't cut.
        if (j < format.size() && format[j] == u'0')
            bZero = true, j++;
        while (j < format.size() && format[j] >= u'0' && format[j] <= u'9')
            width = width * 10 + (format[j++] - u'0');
        if (j < format.size() && format[j] == u's') {
            if (iString < strings.size())
                out += strings[iString++];
        } else if (j < format.size() && format[j] == u'u') {
            std::string digits = iNumber < numbers.size() ? std::to_string(numbers[iNumber++]) : "";
            while (digits.size() < width)
                digits.insert(digits.begin(), bZero ? '0' : ' ');
            out += Units(digits.begin(), digits.end());
        } else {
            // An unknown conversion is copied through with its % and stays visible, without using
            // up an argument. At the end of the format, substr clips the length.
            out += format.substr(i, j - i + 1);
        }
        i = j;
    }
    return out;
}

// Builds a complete Language whatever the table holds: each text is decided separately, so one
// missing or refused entry falls back to the built-in text without affecting the others. The
// readers below need only fill the table.
Language Resolve(const StringTable &table, const std::string &code, const std::string &source)
{
    Language language;
    language.code = code;
    language.source = source;
    for (int i = 0; i < AR_TEXT_COUNT; i++) {
        const AR_TEXT_ROW &row = g_aReportTexts[i];
        Units builtIn = FromWide(row.pwszFallback);
        auto it = table.find(row.uId);
        Units text = it == table.end() ? Units() : it->second;
        // LoadStringW finds a text when the table holds one unit or more; it
        // copies what fits its buffer, and the text stops at a 0 (so it may
        // be empty and still be the library's).
        bool bFound = !text.empty();
        // One unit of the lookup size is kept for the terminator, so a size of 64 leaves at most
        // 63 units. Without a 0 in the text, find gives npos and the size limit wins.
        text = text.substr(0, std::min(text.find(u'\0'), row.cchLookup - 1));
        // A text that would break, reorder or hide a line is refused as it
        // was cut, as is a format whose conversions differ from the built-in one.
        size_t iEscaped = 0;
        unsigned uEscaped = 0;
        if (!bFound || ArFindEscaped(Wide(text).c_str(), &iEscaped, &uEscaped) ||
            (HasConversion(builtIn) && !ArSameConversions(Wide(text).c_str(), row.pwszFallback)))
            text = builtIn;
        language.texts[i] = text;
    }
    // Has to follow the loop: both the format and the short company name must already be resolved,
    // including any fallback.
    language.product = Render(language.texts[AR_TEXT_PRODUCT_FORMAT], { language.texts[AR_TEXT_COMPANY_SHORT] }, {});
    return language;
}

// ---- a .rc source ----------------------------------------------------------

namespace {

// A single forward pass over the source: m_pos and m_line are shared by all methods, and each
// method continues where the previous one stopped. An instance is therefore good for one Read.
class RcReader {
public:
    explicit RcReader(const std::string &src) : m_src(src) {}

    // Looks for STRINGTABLE words and skips everything else at the top level. Several tables merge
    // into one. An empty result means success; on a problem, entries stored before it remain in
    // the table.
    std::string Read(StringTable &table)
    {
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                return m_bTable ? "" : "no STRINGTABLE";
            if (m_src[m_pos] == '#') {
                SkipToLineEnd();
                continue;
            }
            std::string word = Word();
            // Word consumes nothing at punctuation, so the position must be moved by hand or the
            // loop would never end.
            if (word.empty()) {
                m_pos++;
                continue;
            }
            if (Upper(word) == "STRINGTABLE") {
                m_bTable = true;
                std::string problem = Table(table);
                if (!problem.empty())
                    return "line " + std::to_string(m_line) + ": " + problem;
            }
        }
    }

private:
    static std::string Upper(std::string s)
    {
        for (auto &ch : s)
            ch = (char)toupper((unsigned char)ch);
        return s;
    }

    // Stops at the newline without consuming it, because m_line isn't advanced here.
    void SkipToLineEnd()
    {
        while (m_pos < m_src.size() && m_src[m_pos] != '\n')
            m_pos++;
    }

    void SkipBlank() { SkipRcBlank(m_src, m_pos, m_line); }

    std::string Word()
    {
        size_t start = m_pos;
        while (m_pos < m_src.size() && (isalnum((unsigned char)m_src[m_pos]) || m_src[m_pos] == '_'))
            m_pos++;
        return m_src.substr(start, m_pos - start);
    }

    // Called just after the STRINGTABLE word. Passes over the options, then reads entries up to
    // END or a closing brace; either closes the table, whichever way it was opened.
    std::string Table(StringTable &table)
    {
        for (;;) {   // options up to BEGIN or {
            SkipBlank();
            if (m_pos >= m_src.size())
                return "the string table has no BEGIN";
            if (m_src[m_pos] == '{') {
                m_pos++;
                break;
            }
            std::string word = Word();
            if (Upper(word) == "BEGIN")
                break;
            if (word.empty())
                m_pos++;
        }
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                return "the string table has no END";
            if (m_src[m_pos] == '}') {
                m_pos++;
                return "";
            }
            std::string word = Word();
            if (Upper(word) == "END")
                return "";
            char *pEnd = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 0x10 and 16
            // are the same ID. A symbolic name leaves pEnd on a letter and is reported.
            unsigned long id = strtoul(word.c_str(), &pEnd, 0);
            // The empty word needs its own test: strtoul would stop at the terminator and make it
            // look like ID 0.
            if (word.empty() || *pEnd != '\0')
                return "expected a string ID, got \"" + (word.empty() ? m_src.substr(m_pos, 1) : word) + "\"";
            SkipBlank();
            // The comma between ID and text is optional.
            if (m_pos < m_src.size() && m_src[m_pos] == ',') {
                m_pos++;
                SkipBlank();
            }
            Units text;
            RcTextEnd end = ReadRcText(m_src, m_pos, m_line, text, FromUtf8);
            // windres cuts a text that is not closed at its line's end, with a
            // warning; a library with one is refused all the same
            if (end != RC_TEXT_CLOSED)
                return "text " + std::to_string(id) + " " + RcTextProblem(end, "is not closed on its line");
            // A repeated ID replaces the earlier text. An empty text is stored too, but Resolve
            // treats it as not found and uses the built-in one.
            table[(unsigned)id] = text;
        }
    }

    std::string m_src;
    size_t m_pos = 0;
    int m_line = 1;
    bool m_bTable = false;
};

} // namespace

std::string ReadRcTable(const std::string &bytes, StringTable &table)
{
    // Besides the two byte order marks, a zero among the first two bytes gives UTF-16 away: an S
    // is stored as 53 00 or 00 53.
    if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0 ||
                              bytes[0] == 0 || bytes[1] == 0))
        return "is UTF-16, which the resource compiler cannot read";
    return RcReader(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes).Read(table);
}

// ---- a built DLL -------------------------------------------------------------

namespace {

// A PE file's bytes, read as little-endian numbers within bounds.
struct PeBytes {
    const std::string &bytes;
    // Once cleared it stays cleared, so a caller can do a run of reads and test once afterwards.
    bool bGood = true;

    unsigned long At(size_t offset, int cb)
    {
        // The second test catches a sum that wrapped around. An offset built from bad header
        // values gives 0 here instead of a read outside the file.
        if (offset + (size_t)cb > bytes.size() || offset + (size_t)cb < offset) {
            bGood = false;
            return 0;
        }
        unsigned long value = 0;
        // Goes from the highest byte down, as the lowest comes first in the file: 4D 5A becomes
        // 0x5A4D.
        for (int i = cb - 1; i >= 0; i--)
            value = (value << 8) | (unsigned char)bytes[offset + (size_t)i];
        return value;
    }
};

} // namespace

// The string tables of RT_STRING (6): one resource per 16 IDs, named by the
// block number (ID / 16 + 1), each the 16 texts as a length and its units.
// The first language of each block is taken.
std::string ReadDllTable(const std::string &bytes, StringTable &table)
{
    PeBytes pe{ bytes };
    if (pe.At(0, 2) != 0x5A4D)
        return "is no DLL (no MZ header)";
    size_t peAt = pe.At(0x3C, 4);
    if (pe.At(peAt, 4) != 0x4550)
        return "is no DLL (no PE header)";
    size_t cSections = pe.At(peAt + 6, 2), cbOptional = pe.At(peAt + 20, 2);
    // The PE signature takes 4 bytes and the file header 20, which puts the optional header at 24.
    size_t optionalAt = peAt + 24;
    unsigned long magic = pe.At(optionalAt, 2);
    // The 64-bit optional header (magic 0x20B) has larger fields, so its data directories start 16
    // bytes later. Entries are 8 bytes each, and the resource directory is the one at index 2.
    size_t directoriesAt = optionalAt + (magic == 0x20B ? 112 : 96);
    unsigned long resourceRva = pe.At(directoriesAt + 2 * 8, 4);
    if (!pe.bGood || resourceRva == 0)
        return "has no resources";
    size_t sectionsAt = optionalAt + cbOptional;
    // Translates an address in the loaded image to a file offset through the section that holds
    // it. With a section at address 0x3000 stored at 0x1200, 0x3010 becomes 0x1210. Also fails if
    // any earlier read was out of bounds.
    auto offsetOf = [&](unsigned long rva, size_t &offset) {
        for (size_t i = 0; i < cSections; i++) {
            size_t s = sectionsAt + i * 40;
            unsigned long va = pe.At(s + 12, 4), cbRaw = pe.At(s + 16, 4), rawAt = pe.At(s + 20, 4);
            unsigned long cbVirtual = pe.At(s + 8, 4);
            if (rva >= va && rva < va + std::max(cbRaw, cbVirtual)) {
                offset = rawAt + (rva - va);
                return pe.bGood;
            }
        }
        return false;
    };
    size_t root = 0;
    if (!offsetOf(resourceRva, root))
        return "has a resource folder outside its sections";
    // A directory's entries: named ones first, then those with IDs.
    auto entries = [&](size_t dirAt, std::vector<std::pair<unsigned long, unsigned long>> &out) {
        size_t count = pe.At(dirAt + 12, 2) + pe.At(dirAt + 14, 2);
        for (size_t i = 0; i < count && pe.bGood; i++)
            out.push_back({ pe.At(dirAt + 16 + i * 8, 4), pe.At(dirAt + 20 + i * 8, 4) });
    };
    std::vector<std::pair<unsigned long, unsigned long>> types;
    entries(root, types);
    for (const auto &type : types) {
        // The tree is walked as type, block, language. A set high bit in an entry's second number
        // means it points to a subdirectory, and the other 31 bits are an offset from root, not
        // from the current directory.
        if (type.first != 6 || !(type.second & 0x80000000))
            continue;
        std::vector<std::pair<unsigned long, unsigned long>> blocks;
        entries(root + (type.second & 0x7FFFFFFF), blocks);
        for (const auto &block : blocks) {
            if (!(block.second & 0x80000000))
                continue;
            std::vector<std::pair<unsigned long, unsigned long>> languages;
            entries(root + (block.second & 0x7FFFFFFF), languages);
            if (languages.empty() || (languages[0].second & 0x80000000))
                continue;
            // The language level ends in a data entry, whose own position is relative to root. The
            // address stored in it is an image address, so it has to go through offsetOf.
            size_t dataAt = root + languages[0].second, textAt = 0;
            unsigned long rva = pe.At(dataAt, 4), cb = pe.At(dataAt + 4, 4);
            if (!offsetOf(rva, textAt))
                return "has a string table outside its sections";
            size_t at = textAt;
            for (unsigned i = 0; i < 16 && at + 2 <= textAt + cb; i++) {
                size_t cch = pe.At(at, 2);
                Units text;
                for (size_t k = 0; k < cch; k++)
                    text += (char16_t)pe.At(at + 2 + 2 * k, 2);
                if (!pe.bGood)
                    return "has a string table cut short";
                // Block 7, slot 3 is ID 6 * 16 + 3 = 99. Zero length marks an unused slot, which
                // gets no table entry.
                if (cch > 0)
                    table[(unsigned)((block.first - 1) * 16 + i)] = text;
                // Empty slots still take their two length bytes; a text of 5 units takes 12.
                // Skipping this step for them would shift the IDs of all later texts in the block.
                at += 2 + 2 * cch;
            }
        }
    }
    return pe.bGood ? "" : "is cut short";
}

std::vector<Language> KnownLanguages()
{
    std::vector<Language> languages;
    for (size_t i = 0; i < g_cEmbeddedLanguages; i++) {
        const EmbeddedLanguage &e = g_aEmbeddedLanguages[i];
        StringTable table;
        ReadRcTable(std::string((const char *)e.pbRc, e.cbRc), table);
        languages.push_back(Resolve(table, e.pszCode, std::string("resources/") + e.pszFile));
    }
    // English first: its texts are the built-in ones, and a message shows them
    // (two passes: libstdc++'s std::stable_partition takes the deprecated
    // std::get_temporary_buffer)
    std::vector<Language> ordered;
    for (bool bEnglish : { true, false })
        for (const Language &l : languages)
            if ((l.code == "en") == bEnglish)
                ordered.push_back(l);
    languages.swap(ordered);
    // An empty table makes every text fall back to the built-in one.
    languages.push_back(Resolve(StringTable(), "none", "the built-in texts"));
    return languages;
}

// Appends exactly one language on success and returns an empty string; on failure it returns the
// message and leaves languages alone. A known code wins over a file of the same name.
std::string ChooseLanguage(const std::string &choice, std::vector<Language> &languages)
{
    for (const Language &known : KnownLanguages())
        if (known.code == choice) {
            languages.push_back(known);
            return "";
        }
    // Binary mode keeps line ends untranslated, which would otherwise shift the offsets in a DLL.
    std::ifstream file(choice, std::ios::binary);
    if (!file) {
        std::string codes;
        for (const Language &known : KnownLanguages())
            codes += (codes.empty() ? "" : ", ") + known.code;
        return choice + ": no such language (known: " + codes + ") and no such file";
    }
    std::stringstream bytes;
    bytes << file.rdbuf();
    StringTable table;
    std::string text = bytes.str();
    // The content decides the reader, not the file's extension.
    bool bDll = text.compare(0, 2, "MZ") == 0;
    std::string problem = bDll ? ReadDllTable(text, table) : ReadRcTable(text, table);
    if (!problem.empty())
        return choice + ": " + problem;
    size_t slash = choice.find_last_of("/\\");
    // A language from a file has no code, and its source is the bare name: out/de.dll is shown as
    // de.dll.
    languages.push_back(Resolve(table, "", slash == std::string::npos ? choice : choice.substr(slash + 1)));
    return "";
}

} // namespace arread
