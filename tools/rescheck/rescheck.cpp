// rescheck - checks a report-string library, as a .rc source or as a built
// DLL, against what dorsk.dll does with its texts. kHelp below says what it
// checks; report/report_texts.h holds the texts, report/report_lines.h the
// lines (the settings lines: report/settings_lines.h), the writers' own rows.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../../text/text_escape.h"
#include "conversions.h"
#include "rc_text.h"
#include "report_lines.h"
#include "report_texts.h"
#include "settings_lines.h"
#include "text_io.h"

namespace {

// ---- the lines, as the report's rows give them ----------------------------------

// What fills a conversion: the longest of some texts, a value from the
// records (a path or a name) at the longest length a line shows whole, the
// largest number, or the product name (line 1).
enum ArgKind { ARG_NONE, ARG_TEXTS, ARG_VALUE, ARG_NUMBER, ARG_PRODUCT };   // ARG_NONE: no more arguments
// One argument slot of a line; slot n belongs to the n-th conversion of the line's format. A slot
// the row leaves out is zero-initialised, which makes its kind ARG_NONE, and Units adds nothing
// for it.
struct LineArg {
    ArgKind kind;
    AR_TEXT aTexts[3];        // ARG_TEXTS
    int cTexts;
    // Only the count of its decimal digits matters here: 65535 takes 5 units and 4294967295 takes
    // 10.
    unsigned long maximum;    // ARG_NUMBER
    const char *what;         // ARG_VALUE, ARG_NUMBER: "registry path", "count", ...
};

// A line that library texts go into: its format (or the fixed one), the text
// a problem is reported for, the buffer it is printed in, what fills it.
struct ReportLine {
    const char *name;
    AR_TEXT format;               // AR_TEXT_NONE: the fixed format below
    const wchar_t *fixedFormat;
    // CheckBudget reports a line that is too long under this text alone, so a line shared by
    // several texts gives one problem instead of one for each of them.
    AR_TEXT owner;
    size_t cchLine;               // of the print's buffer, the 0 included
    // The time lines fill all three slots. Units tests its conversion index against the same 3, so
    // the two must change together.
    LineArg args[3];
};

// Counts the texts that are given. The loops over aTexts run from 0 to this count, so a row must
// fill its texts from the left: with (a, NONE, c) the count is 2 and c would be passed over.
constexpr int CountTexts(AR_TEXT a, AR_TEXT b, AR_TEXT c)
{
    return (a != AR_TEXT_NONE) + (b != AR_TEXT_NONE) + (c != AR_TEXT_NONE);
}

// Each of these three builds one LineArg initialiser in the order of the struct's fields, with
// zeros in the fields its kind does not use. A field added to LineArg has to be added here too.
#define RC_TEXTS(a, b, c) { ARG_TEXTS, { a, b, c }, CountTexts(a, b, c), 0, nullptr }
#define RC_NUMBER(max, what) { ARG_NUMBER, {}, 0, max, what }
#define RC_PRODUCT { ARG_PRODUCT, {}, 0, 0, nullptr }
// The arguments by the row's kind of argument; NONE: a line the library's
// texts are not printed into (a rule, a text written as it is, the status
// line of a block, which its part row builds).
#define RC_ARGS_NONE(...)
// The RC_ARGS_ macros all take the same nine parameters, whether they use them or not, because
// RC_KIND_OTHER picks one by pasting its name and passes the same list to each. The trailing comma
// separates the elements of kLines.
#define RC_ARGS_TEXTS(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { RC_TEXTS(t1, t2, t3) } },
#define RC_ARGS_PRODUCT(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { RC_PRODUCT } },
#define RC_ARGS_PRODUCT_TEXT(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { RC_PRODUCT, RC_TEXTS(t1, AR_TEXT_NONE, AR_TEXT_NONE) } },
#define RC_ARGS_VALUE(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { { ARG_VALUE, {}, 0, 0, what } } },
// Three numbers with one shared name: Units mentions an argument's name once per line, so a
// message says "the largest ..." a single time for all three.
#define RC_ARGS_TIME(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { RC_NUMBER(65535, what), RC_NUMBER(65535, what), RC_NUMBER(65535, what) } },
#define RC_ARGS_COUNT(name, format, fixed, owner, t1, t2, t3, cch, what) \
    { name, format, fixed, owner, cch, { RC_NUMBER(4294967295ul, what) } },
#define RC_ARGS_COUNTER RC_ARGS_COUNT
// The extra call makes the preprocessor expand the arguments first. A name built by RC_CONCAT is
// then scanned again together with its parenthesis and works as a macro call.
#define RC_CALL(macro, ...) macro(__VA_ARGS__)
// A row's arg is a parenthesised triple, so writing RC_ARG_KIND directly before it forms a call
// that picks out the first element; RC_ARG_WHAT does the same for the second.
#define RC_ARG_KIND(kind, what, field) kind
#define RC_ARG_WHAT(kind, what, field) what
// Lines 8 to 12 stand in the settings row's place: one of two texts in a whole line.
#define RC_SETTINGS_LINE(name, format, flag, set, clear, ...) \
    RC_ARGS_TEXTS(name, AR_TEXT_##format, nullptr, AR_TEXT_##format, AR_TEXT_##set, AR_TEXT_##clear, AR_TEXT_NONE, \
                  AR_CCH_LINE, nullptr)
// Drops the row's own parameters and puts one element into kLines for each entry of
// AR_SETTINGS_LINES, so a single settings row becomes several lines.
#define RC_KIND_SETTINGS(...) AR_SETTINGS_LINES(RC_SETTINGS_LINE)
// Turns a row's bare names into AR_TEXT_ and AR_CCH_ constants. The owner is the format text; a
// row with a fixed format has none, so its first text takes the blame for an overflow.
#define RC_KIND_OTHER(line, name, format, fixed, t1, t2, t3, buffer, arg) \
    RC_CALL(RC_CONCAT(RC_ARGS_, RC_ARG_KIND arg), name, AR_TEXT_##format, fixed, \
            AR_TEXT_##format != AR_TEXT_NONE ? AR_TEXT_##format : AR_TEXT_##t1, AR_TEXT_##t1, AR_TEXT_##t2, \
            AR_TEXT_##t3, AR_CCH_##buffer, RC_ARG_WHAT arg)
// Two steps are needed because ## pastes its operands unexpanded. Pasted directly, RC_ARGS_ would
// join the word RC_ARG_KIND and not the kind that it yields.
#define RC_CONCAT(a, b) RC_CONCAT_(a, b)
#define RC_CONCAT_(a, b) a##b
// Every kind except SETTINGS is handled alike, since what matters here is the row's arg and not
// how the writer prints it. A new kind in the rows needs a line here, or RC_ROW pastes a name that
// is no macro and kLines does not compile.
#define RC_KIND_EMPTY RC_KIND_OTHER
#define RC_KIND_FIXED RC_KIND_OTHER
#define RC_KIND_TEXT RC_KIND_OTHER
#define RC_KIND_PRODUCT RC_KIND_OTHER
#define RC_KIND_DATE RC_KIND_OTHER
#define RC_KIND_VERSION RC_KIND_OTHER
#define RC_KIND_CHOICE RC_KIND_OTHER
#define RC_KIND_VALUE RC_KIND_OTHER
#define RC_KIND_NAME RC_KIND_OTHER
#define RC_KIND_NUMBER RC_KIND_OTHER
#define RC_ROW(X, place, line, section, kind, fixed, format, t1, t2, t3, name, buffer, arg, ...) \
    RC_KIND_##kind(line, name, format, fixed, t1, t2, t3, buffer, arg)

// The product name's row comes first (ARG_PRODUCT reads it); the status,
// type and registry name lines are built in 260 units, every other in 1024.
const ReportLine kLines[] = { AR_REPORT_ROWS(RC_ROW, _) };

// The lengths and the example in this text are written by hand. If AR_CCH_VALUE_SHOWN_WHOLE, the
// number limits of the RC_ARGS_ macros or the wording built in CheckBudget changes, this text has
// to follow.
const char kHelp[] =
    "usage: rescheck [--language CODE] FILE...\n"
    "       rescheck --budgets [FILE]\n"
    "       rescheck --version\n"
    "\n"
    "Checks report-string libraries for dorsk.dll: a .rc source (resources/pintra_<lang>.rc)\n"
    "or a built library (pintra<lang>.dll). Each problem is printed with the text's\n"
    "string ID and, in a source, its line:\n"
    "  - the source is UTF-8 with #pragma code_page(65001) before the string table\n"
    "    (a Latin-1 or UTF-16 file is named as such, invalid UTF-8 with its line);\n"
    "  - every quoted text is closed on its line;\n"
    "  - the LANGUAGE of the string table is the file's language: the code in its name\n"
    "    (pintra_fr.rc, pintrafr.dll, broken_fr.rc) or --language CODE;\n"
    "  - every text the report uses is present and not empty;\n"
    "  - every format text carries exactly its English text's conversions (%s, %u,\n"
    "    %02u, in order; %% for a percent sign), or the report uses the English text;\n"
    "  - every text fits its lookup, which would cut it;\n"
    "  - no text holds a character that the report shows only escaped in names,\n"
    "    as <U+XXXX> (controls, line and paragraph separators, bidirectional,\n"
    "    invisible and default-ignorable characters, noncharacters, a lone\n"
    "    surrogate, a '<' before \"U+\"), as its lookup keeps it; the report would\n"
    "    use the English text;\n"
    "  - every line fits its buffer when each value it prints is at its longest: paths\n"
    "    and names of 1010 units (longer ones are shortened with \"...\"), 4294967295\n"
    "    for counters and process ids, 65535 for the time fields, and the longest of\n"
    "    the texts it is combined with, e.g.\n"
    "      text 133: 1030 of at most 1023 units with the longest registry path; shorten it by 7 units\n"
    "\n"
    "--budgets prints each text's budget: the most units it may have so that every\n"
    "line it is part of fits, with the other texts of FILE (or the English ones).\n"
    "\n"
    "Exit codes: 0 no problems, 1 problems, 2 a file that cannot be read or a bad\n"
    "command line.\n";

// One text as read, before any cut: it may be empty, too long or hold 0 units. Checker decides
// what the report would make of it.
struct Entry {
    std::wstring text;
    int line = 0;     // in a .rc source; 0 for a DLL
};

// What a reader hands to Checker, whichever kind of file it came from. An ID with no entry counts
// as missing, so a reader leaves out a text it could not read and does not store an empty one.
struct Table {
    std::map<unsigned, Entry> entries;
    std::vector<std::string> problems;   // found while reading
    // Printed after the problems but without influence on the exit code, which wmain takes from
    // the problems alone.
    std::vector<std::string> notes;
};

// Pads with zeros to the given number of digits: Hex(0x0C, 2) gives 0x0C. A larger value keeps all
// its digits.
std::string Hex(unsigned value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%0*X", digits, value);
    return buf;
}

// A text as the messages show it: quoted, control characters escaped.
std::string Quoted(const std::wstring &text)
{
    std::wstring shown = L"\"";
    for (wchar_t ch : text) {
        if (ch == L'\n')
            shown += L"\\n";
        else if (ch == L'\t')
            shown += L"\\t";
        else if (ch == L'"')
            shown += L"\\\"";
        else if (ch < 0x20) {
            // The longest result is a backslash, x and two digits, 4 units and the 0, because this
            // branch is reached only for values below 0x20.
            wchar_t buf[8];
            swprintf(buf, 8, L"\\x%02x", (unsigned)ch);
            shown += buf;
        } else
            shown += ch;
    }
    return ToUtf8(shown + L"\"");
}

// ---- the conversions, by the DLL's own rule ---------------------------------

struct Conversions {
    // Order counts: CheckText compares whole lists, and Units takes the n-th item for the n-th
    // argument.
    std::vector<std::wstring> items;   // "%s", "%02u", ... in order
    bool broken = false;               // a '%' that forms no conversion
    size_t brokenAt = 0;               // its index in the text
};

// Walks the text with the rule from text_escape.h, ArNextConversion, so that this tool and the
// report agree on what a conversion is. Reading stops at the first '%' that forms none; the items
// before it are kept.
Conversions ReadConversions(const std::wstring &format)
{
    Conversions result;
    const wchar_t *p = format.c_str(), *pwszSpec = NULL;
    size_t cchSpec = 0;
    int iFound;
    while ((iFound = ArNextConversion(&p, &pwszSpec, &cchSpec)) == AR_CONVERSION_FOUND)
        result.items.push_back(std::wstring(pwszSpec, cchSpec));
    if (iFound == AR_CONVERSION_BROKEN) {
        result.broken = true;
        // The spec pointer lies inside format's own buffer, so the difference is the index in
        // units. Messages add 1 to it, as they count from 1.
        result.brokenAt = (size_t)(pwszSpec - format.c_str());
    }
    return result;
}

std::string ConversionList(const std::vector<std::wstring> &items)
{
    if (items.empty())
        return "none";
    std::string out;
    for (size_t i = 0; i < items.size(); i++)
        out += (i ? " " : "") + ToUtf8(items[i]);
    return out;
}

// ---- languages -------------------------------------------------------------------

// "French" for 0x0C; the number where Windows knows no name.
std::string LanguageName(WORD wPrimary, WORD wSub)
{
    wchar_t wszLocale[LOCALE_NAME_MAX_LENGTH], wszName[128];
    // Tries the exact sublanguage first and then the default one, so that a library marked with an
    // unusual sublanguage is still named by its language.
    for (WORD wTry : { wSub, (WORD)SUBLANG_DEFAULT }) {
        if (LCIDToLocaleName(MAKELCID(MAKELANGID(wPrimary, wTry), SORT_DEFAULT), wszLocale, LOCALE_NAME_MAX_LENGTH,
                             0) > 0 &&
            GetLocaleInfoEx(wszLocale, LOCALE_SENGLISHLANGUAGENAME, wszName, 128) > 0)
            return ToUtf8(wszName);
    }
    return "language " + Hex(wPrimary, 2);
}

struct Language {
    std::string code;     // "fr"; empty: unknown
    WORD wPrimary = 0, wSub = 0;
    bool bKnown = false;  // Windows knows the code
};

// Looks a two-letter code up in Windows. The empty name is that of the invariant locale, so bKnown
// means nothing for an empty code; the callers test code.empty() before they look at bKnown.
Language LanguageOfCode(const std::string &code)
{
    Language language;
    language.code = code;
    LCID lcid = LocaleNameToLCID(std::wstring(code.begin(), code.end()).c_str(), 0);
    // A nonzero LCID is not enough: Windows may answer 0x1000, for a locale without an LCID of its
    // own, and the primary language in that is 0x1000 & 0x3FF = 0, neutral. Such a code could not
    // be compared with a LANGUAGE statement.
    if (lcid != 0 && PRIMARYLANGID(LANGIDFROMLCID(lcid)) != LANG_NEUTRAL) {
        language.bKnown = true;
        language.wPrimary = PRIMARYLANGID(LANGIDFROMLCID(lcid));
        language.wSub = SUBLANGID(LANGIDFROMLCID(lcid));
    }
    return language;
}

// The language code in a library's file name: pintra_fr.rc, pintrafr.dll,
// broken_fr.rc; "" when the name holds none.
std::string CodeInName(const std::wstring &path)
{
    std::wstring name = path.substr(path.find_last_of(L"\\/:") == std::wstring::npos ? 0
                                                                                    : path.find_last_of(L"\\/:") + 1);
    // Without a dot find_last_of gives npos, and substr then keeps the whole name.
    name = name.substr(0, name.find_last_of(L'.'));
    for (auto &ch : name)
        ch = (wchar_t)towlower(ch);
    std::wstring code;
    // The length must be exactly 8, so pintrafr gives fr, while pintra_fr with its 9 units goes to
    // the branch below, which looks for an underscore third from the end.
    if (name.size() == 8 && name.compare(0, 6, L"pintra") == 0)
        code = name.substr(6);
    else if (name.size() >= 3 && name[name.size() - 3] == L'_')
        code = name.substr(name.size() - 2);
    // Filters what the two patterns let through: pintra_f also has 8 units, but its last two are
    // "_f", which is no code.
    bool bLetters = code.size() == 2 && iswalpha(code[0]) && iswalpha(code[1]);
    return bLetters ? ToUtf8(code) : "";
}

std::string Marked(WORD wPrimary, WORD wSub)
{
    return Hex(wPrimary, 2) + ", " + Hex(wSub, 2) + " (" + LanguageName(wPrimary, wSub) + ")";
}

// ---- reading a .rc source --------------------------------------------------

// The first line with a byte that is no UTF-8, and whether any proper
// multi-byte sequence was seen (a Latin-1 file has none).
struct Utf8Scan {
    // At most one entry per line, for the first bad byte in it, and in ascending line order
    // because the scan runs forward.
    std::vector<std::pair<int, std::string>> badLines;   // line, "the byte 0xE8 at column 9"
    bool bMultiByte = false;
};

// Decodes byte by byte instead of using a converter, since the messages need the line and column
// of a bad byte. Columns are counted in bytes from 1, so a two-byte letter earlier in the line
// moves them by two.
Utf8Scan ScanUtf8(const std::string &bytes)
{
    Utf8Scan scan;
    int line = 1, badLine = 0;
    size_t lineStart = 0;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = (unsigned char)bytes[i];
        if (b == '\n') {
            line++;
            lineStart = ++i;
            continue;
        }
        // The number of continuation bytes the lead byte asks for; 9 marks a byte that cannot
        // start a sequence. 0xC0 and 0xC1 are among those because they could only write characters
        // below 0x80 in too long a form.
        size_t n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3
                                                                                                                : 9;
        // A sequence cut off by the end of the file fails here, before the loop below could read
        // past the last byte.
        bool bGood = n != 9 && i + n < bytes.size();
        // The mask leaves the lead byte's own bits: 0x1F for one continuation byte, 0x0F for two,
        // 0x07 for three. For C3 A9 that is 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
        unsigned long value = b & (0x3F >> n);
        for (size_t k = 1; bGood && k <= n; k++) {
            unsigned char c = (unsigned char)bytes[i + k];
            bGood = (c & 0xC0) == 0x80;
            value = (value << 6) | (c & 0x3F);
        }
        // Well-formed bytes can still be wrong: E0 80 80 decodes to 0, which needs one byte.
        // Overlong forms, values above 0x10FFFF and surrogates are refused here.
        if (bGood && n > 0)
            bGood = !((n == 2 && value < 0x800) || (n == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
                      (value >= 0xD800 && value <= 0xDFFF));
        if (!bGood) {
            if (badLine != line)
                scan.badLines.push_back({ line, "the byte " + Hex(b, 2) + " at column " +
                                                    std::to_string(i - lineStart + 1) });
            badLine = line;
            // Moves on by one byte and not by the expected length, because the bytes after a bad
            // lead may be good text or a line feed, which has to be counted.
            i++;
            continue;
        }
        scan.bMultiByte = scan.bMultiByte || n > 0;
        i += n + 1;
    }
    return scan;
}

class RcReader {
public:
    RcReader(const std::string &bytes, Table &table, const Language &language)
        : m_src(bytes), m_table(table), m_language(language) {}

    void Read()
    {
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                break;
            if (m_src[m_pos] == '#') {
                Directive();
                continue;
            }
            // Taken before Word() and the statement move on, so that a problem names the line
            // where the statement begins.
            int line = m_line;
            std::string word = Word();
            if (word.empty()) {
                // No word starts at this character, so it has to be stepped over, or the loop
                // would stand still.
                m_pos++;
                continue;
            }
            if (Upper(word) == "STRINGTABLE")
                StringTable(line);
            else if (Upper(word) == "LANGUAGE")
                m_fileLanguage = LanguageStatement(line);
        }
        if (m_pragmaLine == 0)
            m_table.problems.push_back("no #pragma code_page(65001): the resource compiler would read this UTF-8 "
                                       "file as Windows-1252 and garble every letter beyond ASCII; add it at the top");
    }

private:
    // The language in force for a string table. m_fileLanguage holds the last LANGUAGE statement
    // outside a table; StringTable works on a copy, so a LANGUAGE among a table's options applies
    // to that table alone.
    struct Marking {
        int line = 0;           // 0: none given
        bool bNumbers = false;
        WORD wPrimary = LANG_ENGLISH, wSub = SUBLANG_ENGLISH_US;   // the resource compiler's default
    };

    static std::string Upper(std::string s)
    {
        for (auto &ch : s)
            ch = (char)toupper((unsigned char)ch);
        return s;
    }

    void Problem(int line, const std::string &what)
    {
        m_table.problems.push_back("line " + std::to_string(line) + ": " + what);
    }

    void SkipBlank() { SkipRcBlank(m_src, m_pos, m_line); }

    // Stops on the line feed and leaves it there. m_line is advanced only by the helpers it is
    // passed to, so a line feed skipped here would make every later line number too small.
    void SkipToLineEnd()
    {
        while (m_pos < m_src.size() && m_src[m_pos] != '\n')
            m_pos++;
    }

    std::string Word()
    {
        size_t start = m_pos;
        while (m_pos < m_src.size() && (isalnum((unsigned char)m_src[m_pos]) || m_src[m_pos] == '_'))
            m_pos++;
        return m_src.substr(start, m_pos - start);
    }

    void Directive()
    {
        int line = m_line;
        size_t start = m_pos;
        SkipToLineEnd();
        std::string compact;
        for (char ch : m_src.substr(start, m_pos - start))
            if (!isspace((unsigned char)ch))
                compact += ch;
        if (compact.compare(0, 17, "#pragmacode_page(") != 0)
            return;
        unsigned long codePage = strtoul(compact.c_str() + 17, NULL, 10);
        m_pragmaLine = line;
        if (codePage != 65001)
            Problem(line, "#pragma code_page(" + std::to_string(codePage) +
                              "): the texts must be read as UTF-8; write #pragma code_page(65001)");
        else if (m_firstTableLine != 0)
            Problem(line, "#pragma code_page(65001) comes after the string table of line " +
                              std::to_string(m_firstTableLine) + ", which is read as Windows-1252; put it at the top");
    }

    // LANGUAGE primary, sub: as numbers (names need headers this reader does not follow).
    Marking LanguageStatement(int line)
    {
        Marking marking;
        marking.line = line;
        size_t start = m_pos;
        SkipToLineEnd();
        std::string rest = m_src.substr(start, m_pos - start);
        // Cuts off a line comment, which could otherwise be taken for part of the statement;
        // without one, find gives npos and the whole line stays.
        rest = rest.substr(0, rest.find("//"));
        char *pEnd = NULL;
        unsigned long primary = strtoul(rest.c_str(), &pEnd, 0);
        while (*pEnd == ' ' || *pEnd == '\t')
            pEnd++;
        // A number followed by a comma is the form accepted. For a name such as LANG_FRENCH
        // strtoul stops at once, no comma follows, and the statement becomes a note instead of a
        // problem.
        bool bNumbers = pEnd != rest.c_str() && *pEnd == ',';
        unsigned long sub = bNumbers ? strtoul(pEnd + 1, &pEnd, 0) : 0;
        marking.bNumbers = bNumbers;
        marking.wPrimary = (WORD)primary;
        marking.wSub = (WORD)sub;
        if (!bNumbers)
            m_table.notes.push_back("line " + std::to_string(line) + ": LANGUAGE is written with names, which "
                                    "rescheck does not read; its language is not checked");
        return marking;
    }

    void CheckLanguage(int tableLine, const Marking &marking)
    {
        // A statement written with names has no numbers to compare. With no statement at all
        // bNumbers is false too, but line is 0, and the check goes on with the English default.
        if (!marking.bNumbers && marking.line != 0)
            return;
        if (m_language.code.empty() || !m_language.bKnown)
            return;
        // Only the primary language has to agree, so a file for fr passes with the sublanguage of
        // any French-speaking country.
        if (marking.wPrimary == m_language.wPrimary)
            return;
        std::string want = "LANGUAGE " + Hex(m_language.wPrimary, 2) + ", " + Hex(m_language.wSub, 2) + " (" +
                           LanguageName(m_language.wPrimary, m_language.wSub) + ")";
        if (marking.line == 0)
            Problem(tableLine, "the string table has no LANGUAGE statement, so it is marked " +
                                   Marked(marking.wPrimary, marking.wSub) + "; the file is for " + m_language.code +
                                   ": write " + want + " before it");
        else
            Problem(marking.line, "LANGUAGE " + Marked(marking.wPrimary, marking.wSub) +
                                      " does not match the file's language code " + m_language.code + ": write " +
                                      want);
    }

    void StringTable(int tableLine)
    {
        if (m_firstTableLine == 0)
            m_firstTableLine = tableLine;
        // Starts from the language in force for the file; an option before BEGIN may replace it in
        // this copy.
        Marking marking = m_fileLanguage;
        // options (LANGUAGE, CHARACTERISTICS, VERSION) up to BEGIN or {
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                return;
            if (m_src[m_pos] == '{') {
                m_pos++;
                break;
            }
            int line = m_line;
            std::string word = Word();
            if (Upper(word) == "BEGIN")
                break;
            if (Upper(word) == "LANGUAGE")
                marking = LanguageStatement(line);
            else if (word.empty())
                m_pos++;
        }
        // Runs once the options are read, since a LANGUAGE among them decides how the table is
        // marked.
        CheckLanguage(tableLine, marking);
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size()) {
                Problem(tableLine, "the string table has no END");
                return;
            }
            if (m_src[m_pos] == '}') {
                m_pos++;
                return;
            }
            int line = m_line;
            std::string word = Word();
            if (Upper(word) == "END")
                return;
            if (word.empty()) {
                Problem(line, std::string("unexpected '") + m_src[m_pos] + "' in the string table");
                // Gives up on the rest of the line and goes on with the next, so one slip costs
                // one message and the texts after it are still checked. The same is done for an ID
                // that is no number.
                SkipToLineEnd();
                continue;
            }
            char *pEnd = NULL;
            // Base 0 accepts 0x65 as well as 101. Anything left over after the number, as in a
            // symbolic name, leads to the problem below.
            unsigned long id = strtoul(word.c_str(), &pEnd, 0);
            if (*pEnd != '\0') {
                Problem(line, "string ID " + word + " is not a number; use the number itself");
                SkipToLineEnd();
                continue;
            }
            // The comma between ID and text is optional here: blanks alone are enough.
            SkipBlank();
            if (m_pos < m_src.size() && m_src[m_pos] == ',') {
                m_pos++;
                SkipBlank();
            }
            std::wstring text;
            RcTextEnd end = ReadRcText(m_src, m_pos, m_line, text, FromUtf8);
            // a text that is not closed is kept as windres builds it, to its line's end
            if (end != RC_TEXT_CLOSED) {
                Problem(line, "text " + std::to_string(id) + " " +
                                  RcTextProblem(end, "is not closed: its line ends before the closing \""));
                SkipToLineEnd();
                // With no text at all there is nothing to store. In the other cases what was read
                // is stored, so that the later checks do not also report the text as missing.
                if (end == RC_TEXT_MISSING)
                    continue;
            }
            // The first text given for an ID stays and the second is dropped, so the later checks
            // and the line numbers in their messages refer to the first.
            if (m_table.entries.count((unsigned)id)) {
                Problem(line, "text " + std::to_string(id) + " is given a second time (first on line " +
                                  std::to_string(m_table.entries[(unsigned)id].line) + ")");
                continue;
            }
            m_table.entries[(unsigned)id] = Entry{ text, line };
        }
    }

    std::string m_src;
    Table &m_table;
    // Held by reference: ReadRc's caller owns it, and the reader lives for one statement in
    // ReadRc.
    const Language &m_language;
    size_t m_pos = 0;
    int m_line = 1;
    int m_pragmaLine = 0;
    // 0 until a string table is met; lines count from 1, so 0 cannot be a real line.
    int m_firstTableLine = 0;
    Marking m_fileLanguage;
};

// Why a file cannot be read, in the system's words, as arreport says it.
std::string ReadFailure(const std::wstring &path)
{
    // Folders are recognised first because opening one with CreateFileW fails as access denied,
    // which would send the user looking for the wrong cause.
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "cannot be read: it is a folder";
    // The file is opened again just to get the error code, as ReadBytes tells no more than that it
    // failed. If it opens this time, the plain sentence at the end is left.
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                               NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();
        return "cannot be read: " + SystemReason(dwError);
    }
    CloseHandle(hFile);
    return "cannot be read";
}

// Returns false only when the bytes cannot be read, which ends in exit code 2. A file that is read
// but has the wrong encoding returns true with a problem in the table, which ends in exit code 1.
bool ReadRc(const std::wstring &path, const Language &language, Table &table, std::string &error)
{
    std::string bytes;
    if (!ReadBytes(path, bytes)) {
        error = ReadFailure(path);
        return false;
    }
    // The resource compiler reads bytes: UTF-16 gives it no text at all.
    bool bLittle = bytes.compare(0, 2, "\xFF\xFE") == 0 || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0);
    bool bBig = bytes.compare(0, 2, "\xFE\xFF") == 0 || (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0);
    if (bLittle || bBig) {
        table.problems.push_back(std::string("is UTF-16 (") + (bLittle ? "little" : "big") +
                                 "-endian), which the resource compiler cannot read; save it as UTF-8 with "
                                 "#pragma code_page(65001)");
        // Leaves the table without entries; wmain then skips the text checks, which would
        // otherwise call every text missing.
        return true;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    Utf8Scan scan = ScanUtf8(bytes);
    // Bad bytes and not one good sequence mean the whole file is in another encoding, so one
    // message is enough. If good sequences occur too, the file is UTF-8 with damaged places, and
    // each damaged line is named.
    if (!scan.badLines.empty() && !scan.bMultiByte) {
        table.problems.push_back("is Latin-1 or Windows-1252, not UTF-8 (line " +
                                 std::to_string(scan.badLines[0].first) + ": " + scan.badLines[0].second +
                                 "); save it as UTF-8 with #pragma code_page(65001)");
    } else {
        for (const auto &bad : scan.badLines)
            table.problems.push_back("line " + std::to_string(bad.first) + ": not UTF-8: " + bad.second +
                                     "; the resource compiler would cut or garble the text there");
    }
    RcReader(bytes, table, language).Read();
    return true;
}

// ---- reading a built library ---------------------------------------------

struct DllRead {
    // Passed through lParam to both callbacks, since the enumeration functions hand on a single
    // value.
    Table *pTable;
    std::vector<LANGID> languages;   // of the string table's blocks
};

BOOL CALLBACK OneLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD wLanguage, LONG_PTR lParam)
{
    std::vector<LANGID> &languages = ((DllRead *)lParam)->languages;
    // Every block of 16 IDs reports its languages, so without this test a library marked wrongly
    // would give the same problem once per block.
    if (std::find(languages.begin(), languages.end(), wLanguage) == languages.end())
        languages.push_back(wLanguage);
    return TRUE;
}

BOOL CALLBACK OneBlock(HMODULE hModule, LPCWSTR, LPWSTR pwszName, LONG_PTR lParam)
{
    Table &table = *((DllRead *)lParam)->pTable;
    // The blocks of a string table are numbered; one with a name holds no string IDs. Returning
    // TRUE carries on with the next block.
    if (!IS_INTRESOURCE(pwszName))
        return TRUE;
    EnumResourceLanguagesW(hModule, (LPCWSTR)RT_STRING, pwszName, OneLanguage, lParam);
    unsigned block = (unsigned)(ULONG_PTR)pwszName;
    // The same choice of language as LoadStringW's.
    HRSRC hInfo = FindResourceW(hModule, pwszName, (LPCWSTR)RT_STRING);
    HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : NULL;
    const WCHAR *p = hData ? (const WCHAR *)LockResource(hData) : NULL;
    if (p == NULL)
        return TRUE;
    const WCHAR *pEnd = (const WCHAR *)((const BYTE *)p + SizeofResource(hModule, hInfo));
    // A block holds 16 counted strings one after the other: a length, then that many units,
    // without a terminating 0. An unused ID has the length 0 and still takes its place.
    for (unsigned i = 0; i < 16 && p < pEnd; i++) {
        unsigned cch = *p++;
        // Stops at a length that runs past the end of the resource, so nothing beyond the block is
        // read.
        if (p + cch > pEnd)
            break;
        // Block numbers start at 1: block 7 begins at ID (7 - 1) * 16 = 96, and its string 5 is
        // text 101. The units are copied because ReadDll frees the library before the texts are
        // checked.
        if (cch > 0)
            table.entries[(block - 1) * 16 + i] = Entry{ std::wstring(p, cch), 0 };
        p += cch;
    }
    return TRUE;
}

bool ReadDll(const std::wstring &path, const Language &language, Table &table, std::string &error)
{
    // Loaded as data, so none of the library's code runs and one built for another processor can
    // be read as well.
    HMODULE hModule = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (hModule == NULL) {
        // Fetched before GetFileAttributesW, which may replace the thread's last error.
        DWORD dwError = GetLastError();
        error = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
                    ? ReadFailure(path)
                    : "cannot be loaded as a resource library (error " + std::to_string(dwError) + ")";
        return false;
    }
    DllRead read = { &table, {} };
    EnumResourceNamesW(hModule, (LPCWSTR)RT_STRING, OneBlock, (LONG_PTR)&read);
    FreeLibrary(hModule);
    // Compares every language found in the string table, not just the one a lookup would pick, so
    // a library with one wrongly marked block is reported too.
    if (!language.code.empty() && language.bKnown)
        for (LANGID langId : read.languages)
            if (PRIMARYLANGID(langId) != language.wPrimary)
                table.problems.push_back("the string table is marked " +
                                         Marked(PRIMARYLANGID(langId), SUBLANGID(langId)) + ", not " +
                                         language.code + " (" + LanguageName(language.wPrimary, language.wSub) +
                                         "): its source needs LANGUAGE " + Hex(language.wPrimary, 2) + ", " +
                                         Hex(language.wSub, 2));
    return true;
}

// ---- the checks --------------------------------------------------------------

const AR_TEXT_ROW &Row(AR_TEXT text) { return g_aReportTexts[text]; }

// A linear search is enough for a few dozen texts. The result is an AR_TEXT index, or -1 for an ID
// the report does not know, which Run turns into a note.
int TextOfId(unsigned id)
{
    for (int i = 0; i < AR_TEXT_COUNT; i++)
        if (g_aReportTexts[i].uId == id)
            return i;
    return -1;
}

// A text counts as a format if at least one line prints with it. Just those texts must keep their
// conversions; a percent sign in any other text is an ordinary character.
bool IsFormat(AR_TEXT text)
{
    for (const auto &line : kLines)
        if (line.format == text)
            return true;
    return false;
}

// How a line's printed units depend on one text: the units it prints now,
// and the part of them that grows with that text.
struct LineUnits {
    size_t units = 0;
    // Not the units the text itself prints but the point from which the line grows with it: a
    // format's full length, or the longest text of an argument it belongs to.
    size_t growing = 0;
    bool bInvolved = false;
    std::string with;    // "the longest registry path", "text 140", ...
};

// Holds a library's texts against kLines. Used() is the core: CheckBudget, Budget and Now all
// measure what the report would really use, so a missing or refused text counts with its English
// length. The table is held by reference and must outlive the checker.
class Checker {
public:
    explicit Checker(const Table &table) : m_table(table) {}

    // Appends to the caller's lists, which already hold what the reader found. Going by ID, with
    // both checks of a text together, keeps its messages next to each other.
    void Run(std::vector<std::string> &problems, std::vector<std::string> &notes)
    {
        for (AR_TEXT text : ById()) {
            CheckText(text);
            CheckBudget(text);
        }
        for (const auto &entry : m_table.entries)
            if (TextOfId(entry.first) < 0)
                notes.push_back("text " + std::to_string(entry.first) + " is not used by the report");
        problems.insert(problems.end(), m_problems.begin(), m_problems.end());
        notes.insert(notes.end(), m_notes.begin(), m_notes.end());
    }

    // The most units a text may have so that every line it is part of fits
    // with each value at its longest, and its lookup keeps it whole; the
    // line that binds it ("" for the lookup).
    size_t Budget(AR_TEXT text, std::string &binding) const
    {
        // Starts from the lookup's limit, less one for the 0. The caller passes an empty binding,
        // and it stays empty unless some line is stricter.
        size_t budget = Row(text).cchLookup - 1;
        for (const auto &line : kLines) {
            LineUnits lu = Units(line, text);
            if (!lu.bInvolved)
                continue;
            // the line grows one for one with the text beyond its part now
            long long limit = (long long)lu.growing + (long long)line.cchLine - 1 - (long long)lu.units;
            if (limit < 0)
                limit = 0;
            // Strictly less, so on a tie the lookup, or the line found first, stays as the one
            // that binds.
            if ((size_t)limit < budget) {
                budget = (size_t)limit;
                binding = line.name;
            }
        }
        return budget;
    }

    size_t Now(AR_TEXT text) const { return Used(text).size(); }

    static std::vector<AR_TEXT> ById()
    {
        std::vector<AR_TEXT> texts;
        for (int i = 0; i < AR_TEXT_COUNT; i++)
            texts.push_back((AR_TEXT)i);
        // The AR_TEXT order need not be that of the string IDs, and messages and budgets are
        // listed by ID.
        std::sort(texts.begin(), texts.end(), [](AR_TEXT a, AR_TEXT b) { return Row(a).uId < Row(b).uId; });
        return texts;
    }

private:
    // What the report uses for a text: the library's, cut by the lookup
    // (and at a 0 unit), or the English text where the library has none, it
    // holds a character the report escapes, or its conversions differ.
    std::wstring Used(AR_TEXT text) const
    {
        // The steps follow the same order as in CheckText: end at a 0, cut to the lookup, then
        // test for empty, escaped and differing conversions. If one of them changes, the other has
        // to change too, or the messages will not match the lengths measured.
        const AR_TEXT_ROW &row = Row(text);
        auto it = m_table.entries.find(row.uId);
        if (it == m_table.entries.end())
            return row.pwszFallback;
        std::wstring value = it->second.text.substr(0, it->second.text.find(L'\0'));
        // Cut before the tests below, because the cut can make a good text bad: it may split a
        // surrogate pair or the last conversion.
        if (value.size() > row.cchLookup - 1)
            value.resize(row.cchLookup - 1);
        size_t iAt = 0;
        unsigned uCodePoint = 0;
        if (value.empty() || ArFindEscaped(value.c_str(), &iAt, &uCodePoint))
            return row.pwszFallback;
        if (IsFormat(text) && !ArSameConversions(value.c_str(), row.pwszFallback))
            return row.pwszFallback;
        return value;
    }

    std::string Where(unsigned id) const
    {
        auto it = m_table.entries.find(id);
        if (it == m_table.entries.end() || it->second.line == 0)
            return "";
        return " (line " + std::to_string(it->second.line) + ")";
    }

    void Problem(unsigned id, const std::string &what)
    {
        m_problems.push_back("text " + std::to_string(id) + Where(id) + ": " + what);
    }

    void CheckText(AR_TEXT text)
    {
        const AR_TEXT_ROW &row = Row(text);
        auto it = m_table.entries.find(row.uId);
        if (it == m_table.entries.end()) {
            Problem(row.uId, "missing; the report would use the English text " + Quoted(row.pwszFallback));
            return;
        }
        std::wstring value = it->second.text;
        size_t nul = value.find(L'\0');
        if (nul != std::wstring::npos) {
            // Reported without returning: the text in front of the 0 is still what the report
            // would use, so it goes through the remaining checks.
            Problem(row.uId, "holds a 0 character at unit " + std::to_string(nul + 1) +
                                 "; the report would end the text there");
            value.resize(nul);
        }
        if (value.empty()) {
            Problem(row.uId, "empty; the report would use the English text " + Quoted(row.pwszFallback));
            return;
        }
        // Goes on as well, with the cut text. A conversion lost in the cut is then reported below
        // in addition to the length.
        if (value.size() > row.cchLookup - 1)
            Problem(row.uId, "too long: " + std::to_string(value.size()) + " units, and its lookup keeps at most " +
                                 std::to_string(row.cchLookup - 1) + "; the report would show it cut");
        std::wstring cut = value.substr(0, row.cchLookup - 1);
        size_t iAt = 0;
        unsigned uCodePoint = 0;
        // Returns after this problem, since the English text would stand in and the conversions of
        // this one no longer matter.
        if (ArFindEscaped(cut.c_str(), &iAt, &uCodePoint)) {
            // named as the report would write it in a name
            AR_TEXT_ITEM item = ArItemAt(cut.c_str(), iAt);
            wchar_t wszEscape[AR_CCH_ESCAPE + 1];
            wszEscape[ArPutItem(cut.c_str(), iAt, &item, wszEscape)] = L'\0';
            Problem(row.uId, "holds " + ToUtf8(wszEscape) + " at unit " + std::to_string(iAt + 1) +
                                 (cut.size() < value.size() ? " as its lookup keeps it" : "") +
                                 ", a character the report shows only escaped; it would use the English text " +
                                 Quoted(row.pwszFallback));
            return;
        }
        if (!IsFormat(text)) {
            // A value text is printed into its line, never used as a format.
            size_t iPercent = cut.find(L'%');
            if (iPercent != std::wstring::npos)
                m_notes.push_back("text " + std::to_string(row.uId) + Where(row.uId) + ": the '%' at unit " +
                                  std::to_string(iPercent + 1) + " is printed as it stands (" + Quoted(cut) +
                                  " is no format: %% prints two, %s prints %s)");
            return;
        }
        // Both lists come from the same function, so comparing them covers number, order and
        // spelling: %u in place of %02u counts as a difference.
        Conversions got = ReadConversions(cut), want = ReadConversions(row.pwszFallback);
        if (got.broken)
            Problem(row.uId, Quoted(cut) + " has a '%' at unit " + std::to_string(got.brokenAt + 1) +
                                 " that starts no conversion (write %% for a percent sign); it must carry exactly " +
                                 ConversionList(want.items) + " like " + Quoted(row.pwszFallback) +
                                 "; the report would use the English text");
        else if (got.items != want.items)
            Problem(row.uId, Quoted(cut) + " carries the conversions " + ConversionList(got.items) +
                                 " but must carry exactly " + ConversionList(want.items) + ", in that order, like " +
                                 Quoted(row.pwszFallback) + "; the report would use the English text");
    }

    // Units a conversion prints for an argument of the given units.
    static size_t Printed(const std::wstring &conversion, const LineArg &arg, size_t argUnits)
    {
        // Only numbers are padded. For %02u the 0 flag is skipped and wcstoul reads 2; for %u it
        // finds no digits and gives 0. With 65535 the result is max(5, 2) = 5.
        if (arg.kind != ARG_NUMBER)
            return argUnits;
        unsigned long width = wcstoul(conversion.c_str() + 1 + (conversion[1] == L'0' ? 1 : 0), NULL, 10);
        return std::max<size_t>(argUnits, width);
    }

    static std::string TextList(const LineArg &arg)
    {
        std::string ids;
        for (int i = 0; i < arg.cTexts; i++)
            ids += (i == 0 ? "" : i + 1 == arg.cTexts ? " and " : ", ") + std::to_string(Row(arg.aTexts[i]).uId);
        if (arg.cTexts == 1)
            return "text " + ids;
        return std::string(arg.cTexts == 2 ? "the longer" : "the longest") + " of texts " + ids;
    }

    // The units an argument prints, whether they grow with text, and how
    // the messages name it.
    size_t ArgUnits(const LineArg &arg, AR_TEXT text, size_t &growing, std::string &with) const
    {
        growing = 0;
        switch (arg.kind) {
        case ARG_TEXTS: {
            size_t longest = 0;
            // The line prints one of these texts, and which one is known only when the report is
            // made, so it is measured with the longest.
            for (int i = 0; i < arg.cTexts; i++)
                longest = std::max(longest, Used(arg.aTexts[i]).size());
            for (int i = 0; i < arg.cTexts; i++)
                if (arg.aTexts[i] == text)
                    growing = longest;
            // The whole group is named, because shortening just one of two equally long texts
            // would not help. For a single text it reads "text 140".
            with = TextList(arg);
            return longest;
        }
        case ARG_VALUE:
            with = std::string("the longest ") + arg.what;
            return AR_CCH_VALUE_SHOWN_WHOLE;
        case ARG_NUMBER:
            with = std::string("the largest ") + arg.what;
            return std::to_string(arg.maximum).size();
        case ARG_PRODUCT:
        default: {
            // The product name is itself a printed line, so it is measured through kLines[0]. That
            // row must stay first and must not have a product argument of its own, or this call
            // would not end.
            LineUnits product = Units(kLines[0], text);
            growing = product.growing;
            with = "the product name";
            // The name is cut by the buffer it is printed in, so it cannot bring more units than
            // that into another line.
            return std::min(product.units, kLines[0].cchLine - 1);
        }
        }
    }

    LineUnits Units(const ReportLine &line, AR_TEXT text) const
    {
        LineUnits lu;
        std::wstring format = line.format != AR_TEXT_COUNT ? Used(line.format) : line.fixedFormat;
        if (line.format == text) {
            lu.bInvolved = true;
            // The whole format counts, conversions included, because a budget is given in units of
            // the text itself, and one more plain character adds one unit to the line.
            lu.growing = format.size();
        }
        Conversions conv = ReadConversions(format);   // as used, never broken
        size_t iConversion = 0;
        for (size_t i = 0; i < format.size();) {
            if (format[i] != L'%') {
                lu.units++;
                i++;
            } else if (i + 1 < format.size() && format[i + 1] == L'%') {
                lu.units++;   // "%%" prints one '%'
                i += 2;
            } else {
                // Items and format are walked in step: ReadConversions passes over "%%" just as
                // the branch above does, so the n-th conversion met here is item n.
                const std::wstring &conversion = conv.items[iConversion];
                if (iConversion < 3 && line.args[iConversion].kind != ARG_NONE) {
                    const LineArg &arg = line.args[iConversion];
                    size_t growing = 0;
                    std::string with;
                    lu.units += Printed(conversion, arg, ArgUnits(arg, text, growing, with));
                    if (growing > 0) {
                        lu.bInvolved = true;
                        // Added up, not replaced, because a text can reach a line by more than one
                        // argument, for example through the product name and directly.
                        lu.growing += growing;
                    }
                    // Arguments with the same name are mentioned once, which keeps the three
                    // fields of a time line from repeating it.
                    if (lu.with.find(with) == std::string::npos)
                        lu.with += (lu.with.empty() ? "" : " and ") + with;
                }
                i += conversion.size();
                iConversion++;
            }
        }
        return lu;
    }

    // A text too long for a line it owns: one problem, for the line it
    // overflows most.
    void CheckBudget(AR_TEXT text)
    {
        const ReportLine *pWorst = nullptr;
        LineUnits worst;
        size_t over = 0;
        for (const auto &line : kLines) {
            if (line.owner != text)
                continue;
            // AR_TEXT_COUNT stands for no text: the growing part is not needed here, just the
            // units and the names for the message.
            LineUnits lu = Units(line, AR_TEXT_COUNT);
            // The first test also guards the subtraction, which is unsigned and would wrap for a
            // line that fits.
            if (lu.units > line.cchLine - 1 && lu.units - (line.cchLine - 1) > over) {
                pWorst = &line;
                worst = lu;
                over = lu.units - (line.cchLine - 1);
            }
        }
        if (pWorst == nullptr)
            return;
        // Who can give the units back: the text itself, or the texts it is combined with.
        std::string others;
        // A text group is offered as an alternative unless it is just the reported text itself,
        // since the message already says to shorten that one.
        for (const auto &arg : pWorst->args)
            if (arg.kind == ARG_PRODUCT)
                others = "the product name";
            else if (arg.kind == ARG_TEXTS && !(arg.cTexts == 1 && arg.aTexts[0] == text))
                others = TextList(arg);
        Problem(Row(text).uId, std::to_string(worst.units) + " of at most " + std::to_string(pWorst->cchLine - 1) +
                                   " units with " + worst.with + "; shorten it" +
                                   (others.empty() ? "" : " or " + others) + " by " + std::to_string(over) +
                                   (over == 1 ? " unit" : " units"));
    }

    const Table &m_table;
    std::vector<std::string> m_problems;
    std::vector<std::string> m_notes;   // value texts whose percent signs print as they stand
};

// Lower-cases its own copy of the text, so the suffix has to be passed in lower case; FILE.RC is
// then taken as a source too.
bool EndsWith(std::wstring text, const std::wstring &suffix)
{
    for (auto &ch : text)
        ch = (wchar_t)towlower(ch);
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Print(const std::string &line)
{
    std::string out = line + "\n";
    fwrite(out.data(), 1, out.size(), stdout);
}

int UsageProblem(const std::string &problem)
{
    Print("rescheck: " + problem);
    Print("Try 'rescheck --help' for the options.");
    return 2;
}

// Whatever does not end in .rc is tried as a built library, where a file of another kind fails to
// load.
bool ReadLibrary(const std::wstring &path, const Language &language, Table &table, std::string &error)
{
    return EndsWith(path, L".rc") ? ReadRc(path, language, table, error) : ReadDll(path, language, table, error);
}

// rescheck --budgets [FILE]
int PrintBudgets(const std::vector<std::wstring> &files)
{
    Table table;
    std::string name = "the built-in texts";
    if (!files.empty()) {
        std::string error;
        name = ToUtf8(files[0]);
        if (!ReadLibrary(files[0], Language(), table, error)) {
            Print(name + ": " + error);
            return 2;
        }
    }
    Checker checker(table);
    // The counts here are the lengths in use now: a text the library lacks, or that would be
    // refused, is listed with its English length.
    Print("budgets of " + name + " (units, the 0 not counted):");
    for (AR_TEXT text : Checker::ById()) {
        std::string binding;
        size_t budget = checker.Budget(text, binding);
        Print("text " + std::to_string(Row(text).uId) + ": " + std::to_string(checker.Now(text)) + " of at most " +
              std::to_string(budget) + (binding.empty() ? " (its lookup)" : " (the " + binding + ")"));
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Binary mode keeps the C runtime from turning line feeds into CR LF, so the UTF-8 bytes go
    // out just as Print writes them.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::wstring> files;
    std::string code;
    bool bBudgets = false, bOptionsEnd = false;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        // An empty argument is taken as a file name, and testing for it first keeps the dash test
        // to arguments that have a character. After "--" a name may begin with a dash.
        if (bOptionsEnd || arg.empty() || arg[0] != L'-') {
            files.push_back(arg);
        } else if (arg == L"--") {
            bOptionsEnd = true;
        } else if (arg == L"--help" || arg == L"-h") {
            // The size of the array includes its terminating 0, which must not be printed.
            fwrite(kHelp, 1, sizeof(kHelp) - 1, stdout);
            return 0;
        } else if (arg == L"--version") {
            Print("rescheck " DORSK_VERSION " (the translators' check of dorsk.dll's report-string libraries)");
            return 0;
        } else if (arg == L"--budgets") {
            bBudgets = true;
        } else if (arg == L"--language" || arg.compare(0, 11, L"--language=") == 0) {
            std::wstring value;
            // "--language" has 10 units, so a longer argument must have the '=' at index 10 and
            // its value from index 11. Otherwise the next argument is the value, unless it starts
            // with a dash.
            if (arg.size() > 10)
                value = arg.substr(11);
            else if (i + 1 < argc && argv[i + 1][0] != L'-')
                value = argv[++i];
            else
                return UsageProblem("--language: missing value (a two-letter language code such as fr)");
            code = ToUtf8(value);
            // Lets CodeInName judge the value by placing it in a file name: x_fr.rc gives back fr.
            // It lower-cases the name, so FR comes back as fr, differs from the value and is
            // refused.
            if (CodeInName(L"x_" + value + L".rc") != code)
                return UsageProblem("--language: expected a two-letter language code such as fr, got \"" + code +
                                    "\"");
        } else {
            return UsageProblem("unknown option " + ToUtf8(arg.substr(0, arg.find(L'='))));
        }
    }
    if (bBudgets)
        return PrintBudgets(files);
    if (files.empty())
        return UsageProblem("no file to check");

    // The worst outcome over all files. std::max keeps a 2 for an unreadable file even if later
    // files have mere problems or none, and the loop goes on to the remaining files in any case.
    int result = 0;
    for (const auto &path : files) {
        std::string name = ToUtf8(path);
        // A code from the command line applies to every file and takes precedence over the one in
        // the file's name.
        Language language = LanguageOfCode(code.empty() ? CodeInName(path) : code);
        Table table;
        std::string error;
        if (!ReadLibrary(path, language, table, error)) {
            Print(name + ": " + error);
            result = std::max(result, 2);
            continue;
        }
        std::vector<std::string> problems = table.problems, notes = table.notes;
        // An unreadable source has no texts to check.
        if (!(table.entries.empty() && !problems.empty()))
            Checker(table).Run(problems, notes);
        if (language.code.empty())
            notes.push_back("no language code in the file name (pintra_fr.rc, pintrafr.dll) and no --language: "
                            "LANGUAGE not checked");
        else if (!language.bKnown)
            notes.push_back(language.code + " is no language code Windows knows: LANGUAGE not checked");
        for (const auto &problem : problems)
            Print(name + ": " + problem);
        for (const auto &note : notes)
            Print(name + ": note: " + note);
        if (problems.empty()) {
            Print(name + ": all " + std::to_string(AR_TEXT_COUNT) + " texts fit the report");
        } else {
            Print(name + ": " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems"));
            result = std::max(result, 1);
        }
    }
    return result;
}
