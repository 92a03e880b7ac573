// fuzz_check.cpp - the reference rendering and the checks.
//
// The rendering follows the report's layout line by line from the text table
// (ID, fallback, lookup capacity) and the rules of the lines: a library text is
// cut by its lookup, a text that (so cut) holds a character names are escaped
// for, or a format whose conversions differ from its fallback's, is replaced
// by the fallback, a line built in 260 units that does not fit fails the
// report, a name or path from the records is escaped and, when its line would
// pass 1,023 units, cut in the middle: its start up to half the room left by
// "...", its end up to the rest (never splitting a pair or an escape); the
// first cut value of each field is logged. It does not follow the writers'
// steps, and its escape rule is written here again, on its own, from the
// list of characters: it does not include text/text_escape.h.
#include "fuzz_check.h"

#include <algorithm>
#include <set>

#include "../../report/conversions.h"
#include "../../report/report_texts.h"
#include "../../report/settings_lines.h"

namespace fuzz {

namespace {

// One unit less than the buffer, which also has to hold the closing 0; the same goes for kText
// below. Lengths in this file are therefore compared with what a line can show, not with the size
// of its buffer.
const size_t kLine = AR_CCH_LINE - 1;   // units a report line holds
const size_t kText = AR_CCH_TEXT - 1;   // units a line built in 260 holds

// Finds the row by a plain search over the table. An ID the table does not hold yields a static
// empty row, so the returned reference stays valid after the call and the fallback is an empty
// text.
const AR_TEXT_ROW &Row(UINT uId)
{
    for (const AR_TEXT_ROW &row : g_aReportTexts)
        if (row.uId == uId)
            return row;
    static const AR_TEXT_ROW none = { 0, L"", 0 };
    return none;
}

bool HasConversion(const wchar_t *pwsz)
{
    const wchar_t *pwszSpec = nullptr;
    size_t cchSpec = 0;
    return ArNextConversion(&pwsz, &pwszSpec, &cchSpec) == AR_CONVERSION_FOUND;
}

// Folds only A to Z, by hand, so that the result does not depend on the locale and a letter
// outside ASCII equals nothing but itself. Lengths are compared first, which keeps the index
// inside both texts.
bool AsciiEqualNoCase(const Units &a, const wchar_t *b)
{
    size_t n = wcslen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = (wchar_t)(x + 32);
        if (y >= L'A' && y <= L'Z') y = (wchar_t)(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// An argument of a report format: a text or an unsigned number.
struct Arg {
    // Print reads pText for %s and ulNumber for any other conversion, so a caller fills the one
    // its format uses and leaves the other null or 0. The text is borrowed and must outlive the
    // call.
    const Units *pText;
    unsigned long ulNumber;
};

// Prints a format whose conversions are its fallback's (%s, %u, %02u; %% allowed).
Units Print(const Units &format, std::initializer_list<Arg> args)
{
    Units out;
    auto it = args.begin();
    for (size_t i = 0; i < format.size(); i++) {
        wchar_t wch = format[i];
        if (wch != L'%') {
            out += wch;
            continue;
        }
        // A doubled percent sign prints one and takes no argument, so the arguments stay in step
        // with the real conversions.
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            i++;
            continue;
        }
        // Reads an optional 0 and a width, then the conversion letter. For %02u with the number 5,
        // bZero is set, the width becomes 2 and the value "5" is padded to "05".
        size_t j = i + 1;
        bool bZero = false;
        size_t cchWidth = 0;
        if (j < format.size() && format[j] == L'0') {
            bZero = true;
            j++;
        }
        while (j < format.size() && iswdigit(format[j]))
            cchWidth = cchWidth * 10 + (format[j++] - L'0');
        wchar_t conv = j < format.size() ? format[j] : L'?';
        // Leaves i on the conversion letter; the loop's own step then moves past it.
        i = j;
        // With no argument left the printing stops here, and the rest of the format is dropped
        // with it.
        if (it == args.end())
            break;
        Units value;
        if (conv == L's') {
            value = *it->pText;
        } else {
            // An unsigned long has 32 bits on Windows, at most ten digits, so 16 units hold any
            // value and its 0.
            wchar_t wsz[16];
            swprintf(wsz, 16, L"%lu", it->ulNumber);
            value = wsz;
        }
        ++it;
        // The width is a minimum: a longer value is kept whole, so 123 under %02u prints as "123".
        while (value.size() < cchWidth)
            value.insert(value.begin(), bZero ? L'0' : L' ');
        out += value;
    }
    return out;
}

// The characters a name shows as <U+XXXX>, by code point.
bool MustEscape(uint32_t cp)
{
    struct Span { uint32_t first, last; };
    static const Span aSpans[] = {
        { 0x0000, 0x001F },  // C0 controls
        { 0x007F, 0x009F },  // DEL, C1 controls
        { 0x00AD, 0x00AD },  // soft hyphen
        { 0x034F, 0x034F },  // combining grapheme joiner
        { 0x061C, 0x061C },  // Arabic letter mark
        { 0x115F, 0x1160 },  // Hangul fillers
        { 0x17B4, 0x17B5 },  // Khmer inherent vowels
        { 0x180B, 0x180F },  // Mongolian selectors and vowel separator
        { 0x200B, 0x200D },  // zero-width space, non-joiner, joiner
        { 0x200E, 0x200F },  // LRM, RLM
        { 0x2028, 0x2029 },  // line and paragraph separators
        { 0x202A, 0x202E },  // embeddings and overrides
        { 0x2060, 0x2065 },  // word joiner, invisible operators
        { 0x2066, 0x2069 },  // isolates
        { 0x206A, 0x206F },  // deprecated format characters
        { 0x3164, 0x3164 },  // Hangul filler
        { 0xD800, 0xDFFF },  // surrogates: only unpaired ones get here
        { 0xFDD0, 0xFDEF },  // noncharacters
        { 0xFE00, 0xFE0F },  // variation selectors
        { 0xFEFF, 0xFEFF },  // zero-width no-break space
        { 0xFFA0, 0xFFA0 },  // half-width Hangul filler
        { 0xFFF0, 0xFFFB },  // specials and interlinear annotation
        { 0x1BCA0, 0x1BCA3 }, // shorthand format controls
        { 0x1D173, 0x1D17A }, // musical format controls
        { 0xE0000, 0xE0FFF }, // tags and variation selectors supplement
    };
    // The last two code points of each of the 17 planes are noncharacters. They are computed here
    // instead of listed as spans: plane 1, for instance, gives 0x1FFFE and 0x1FFFF.
    for (uint32_t plane = 0; plane <= 0x10; plane++)
        if (cp == plane * 0x10000 + 0xFFFE || cp == plane * 0x10000 + 0xFFFF)
            return true;
    for (const Span &span : aSpans)
        if (cp >= span.first && cp <= span.last)
            return true;
    return false;
}

// A text as atoms that a cut never splits: an escape, a surrogate pair, or
// one unit. A '<' followed by "U+" is escaped, so that no escape is forged.
std::vector<Units> Atoms(const Units &text)
{
    std::vector<Units> atoms;
    for (size_t i = 0; i < text.size(); i++) {
        wchar_t wch = text[i];
        // A high surrogate counts as a pair only with a low one right behind it. An unpaired half
        // keeps its own value as the code point and so falls into the surrogate span of
        // MustEscape.
        bool bPair = wch >= 0xD800 && wch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                     text[i + 1] <= 0xDFFF;
        // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        uint32_t cp = bPair ? 0x10000 + ((uint32_t)(wch - 0xD800) << 10) + (uint32_t)(text[i + 1] - 0xDC00) : wch;
        // At the last unit i + 1 equals the size, which compare accepts as an empty range, so a
        // closing '<' is simply not forged. When it is, only the '<' becomes <U+003C>; the "U+"
        // behind it follows as ordinary atoms.
        bool bForged = wch == L'<' && text.compare(i + 1, 2, L"U+") == 0;
        if (MustEscape(cp) || bForged) {
            wchar_t wsz[16];
            // Four digits are the minimum: a code point above FFFF prints with five or six, such
            // as <U+E0001>.
            swprintf(wsz, 16, L"<U+%04X>", (unsigned)cp);
            atoms.push_back(wsz);
        } else {
            atoms.push_back(text.substr(i, bPair ? 2 : 1));
        }
        // Skips the low half of a pair, whether the pair was kept or turned into one escape.
        i += bPair ? 1 : 0;
    }
    return atoms;
}

// Whether a text holds a character a name would show escaped: an atom
// longer than a pair is an escape.
bool HasEscaped(const Units &text)
{
    for (const Units &atom : Atoms(text))
        if (atom.size() > 2)
            return true;
    return false;
}

// The texts of one rendering.
class Texts {
public:
    // Both arguments are kept by reference, so the choice and the rendering must outlive this
    // object.
    Texts(const TextChoice &choice, Rendering &out) : m_choice(choice), m_out(out) {}

    // The text of an ID at one place of the report (its lookups there), as
    // the report uses it: cut by the table's capacity for its lookup.
    Units Get(UINT uId, const char *pszSite)
    {
        // The checks below run in a fixed order: built-in choice, missing or empty text, cut,
        // escaped characters, conversions. RefusedFormats repeats the last three, so a change to
        // them here has to be made there as well.
        const AR_TEXT_ROW &row = Row(uId);
        Units fallback = row.pwszFallback;
        size_t cchLookup = row.cchLookup;
        std::pair<UINT, std::string> site(uId, pszSite);
        // Noted before any text is chosen, so a place is listed even when its text ends up being
        // the fallback. Each pair of ID and site is listed once, in order of first use.
        if (std::find(m_out.sites.begin(), m_out.sites.end(), site) == m_out.sites.end())
            m_out.sites.push_back(site);
        // Without a library each text is the fallback. With one, uBuiltIn and site together switch
        // a single ID to its fallback at a single place, while the same ID elsewhere still comes
        // from the library.
        if (m_choice.pLibrary == nullptr || (uId == m_choice.uBuiltIn && m_choice.site == pszSite))
            return fallback;
        const Units *pRaw = m_choice.pLibrary->Find(uId);
        if (pRaw == nullptr || pRaw->empty())
            return fallback;
        // The capacity counts the closing 0, so a lookup of 260 yields at most 259 units. The text
        // then ends at its first 0, as a C string would. The tests below see this cut text, so a
        // character or conversion beyond the cut has no effect.
        Units text = FieldText(pRaw->substr(0, std::min(pRaw->size(), cchLookup - 1)));
        if (HasEscaped(text))
            return fallback;
        // A fallback without conversions marks a text that is not used as a format, so percent
        // signs in the library's text do not matter there.
        if (HasConversion(row.pwszFallback) && !ArSameConversions(text.c_str(), row.pwszFallback))
            return fallback;
        return text;
    }

private:
    const TextChoice &m_choice;
    Rendering &m_out;
};

// Builds the expected report as one piece per line, in the order of the report. A line that cannot
// be made still adds a piece, one without alternatives, and the reason goes into the rendering's
// why. Works on references to the case and the rendering, both of which must outlive it.
class Renderer {
public:
    Renderer(const Case &c, Rendering &out, const TextChoice &choice) : m_c(c), m_out(out), m_t(choice, out) {}

    void Run()
    {
        Header();
        // A failure in the header ends the rendering here. One among the objects does not: the
        // statistics are still rendered, so their pieces and sites are recorded too.
        if (!m_out.why.empty())
            return;
        Objects();
        Statistics();
    }

private:
    // Adds one piece to the report. A text over the limit leaves the piece without alternatives,
    // so MatchReport can match nothing at this line. An earlier reason in why is kept, since the
    // first failure is the one to report.
    void Line(const Units &text, size_t cchMax = kLine, const char *pszWhat = "line")
    {
        Piece piece;
        if (text.size() <= cchMax)
            piece.alts.push_back(text);
        else if (m_out.why.empty())
            m_out.why = std::string(pszWhat) + " does not fit its " + std::to_string(cchMax) + " units";
        m_out.pieces.push_back(piece);
    }
    // Checks a part that is built in its own short buffer and adds no piece. The text comes back
    // whole even when it is too long: why already marks the rendering as failed, and the callers
    // go on as usual.
    Units Fixed(const Units &text, size_t cchMax, const char *pszWhat)
    {
        if (text.size() > cchMax && m_out.why.empty())
            m_out.why = std::string(pszWhat) + " does not fit its " + std::to_string(cchMax) + " units";
        return text;
    }
    // A line that prints a name or path of the records.
    void ValueLine(const Units &format, const Units &value, const char *pszField)
    {
        // The value is escaped before it is measured, so a short name full of control characters
        // can still need the cut: each such character takes eight units.
        std::vector<Units> atoms = Atoms(value);
        Units whole;
        for (const auto &a : atoms)
            whole += a;
        Units line = Print(format, { Arg{ &whole, 0 } });
        if (line.size() > kLine) {
            Units empty;
            // Printing an empty value gives the units the format needs for itself. With 6 such
            // units the budget is 1023 - 6 - 3 = 1014, of which the start may take 507.
            size_t cchLiteral = Print(format, { Arg{ &empty, 0 } }).size();
            // (a format that leaves no room fails its print whatever is cut)
            size_t cchBudget = cchLiteral + 3 <= kLine ? kLine - cchLiteral - 3 : 0, cchHead = 0, cchTail = 0;
            size_t iHead = 0, iTail = atoms.size();
            // Whole atoms only. If an eight-unit escape would pass the half, the start ends before
            // it and the room it leaves goes to the end: a start of 503 units allows an end of up
            // to 511.
            while (iHead < iTail && cchHead + atoms[iHead].size() <= cchBudget / 2)
                cchHead += atoms[iHead++].size();
            // Walks backwards from the last atom. The test against iHead keeps an atom from being
            // shown both in the start and in the end.
            while (iTail > iHead && cchHead + cchTail + atoms[iTail - 1].size() <= cchBudget)
                cchTail += atoms[--iTail].size();
            Units shown;
            for (size_t i = 0; i < iHead; i++)
                shown += atoms[i];
            shown += L"...";
            for (size_t i = iTail; i < atoms.size(); i++)
                shown += atoms[i];
            // Printed again with the cut value. If the format itself left no room, the value is
            // just "..." and the line is still too long, which Line then records as a failure.
            line = Print(format, { Arg{ &shown, 0 } });
            // The text names the field and not the value, so a second cut value of the same field
            // adds nothing to the list.
            std::string logged = std::string("Value shortened in ") + pszField;
            if (std::find(m_out.shortened.begin(), m_out.shortened.end(), logged) == m_out.shortened.end())
                m_out.shortened.push_back(logged);
        }
        Line(line);
    }

    void Header()
    {
        Units company = m_t.Get(101, "product");
        // The company name goes into the product name, which is then used twice: in the title and
        // in the version line. The product name has the short limit of 259 units, the lines it
        // ends up in have the long one.
        Units product = Fixed(Print(m_t.Get(102, "product"), { Arg{ &company, 0 } }), kText, "product name");
        Line(Print(m_t.Get(150, "title"), { Arg{ &product, 0 } }));
        // A date piece carries no text of its own, because the time of the call is not part of the
        // case; MatchReport judges the line from the report itself.
        Piece date;
        date.bDate = true;
        m_out.pieces.push_back(date);
        Line(product + L" " + m_t.Get(154, "version") + L" - " + m_t.Get(122, "version"));
        Line(m_t.Get(195, "company"));
        Line(L"");
        Line(m_t.Get(141, "heading"));
        Line(Units(20, L'-'));
        // lines 8 to 12, the composer's list; the scan type's format first:
        // a scan type that is neither fails after it
#define FUZZ_SETTINGS_ROW(name, format, flag, set, clear, ...) \
    { AR_TEXT_##format, flag, AR_TEXT_##set, AR_TEXT_##clear, name },
        static const struct { AR_TEXT eFormat; DWORD dwFlag; AR_TEXT eSet, eClear; const char *pszSite; } aSettings[] = {
            AR_SETTINGS_LINES(FUZZ_SETTINGS_ROW) };
#undef FUZZ_SETTINGS_ROW
        BYTE bType = m_c.settings.bScanType;
        DWORD dwFlags = m_c.settings.dwScanFlags;
        for (const auto &row : aSettings) {
            // The AR_TEXT_ values are indexes into g_aReportTexts, while Get takes the ID, hence
            // the step through uId.
            Units format = m_t.Get(g_aReportTexts[row.eFormat].uId, row.pszSite);
            bool bSet = (dwFlags & row.dwFlag) != 0;
            // A flag of 0 marks the scan type's row. The flag test above always gives false for
            // it, so bSet is set again from the type.
            if (row.dwFlag == 0) {
                if (bType != AR_SCAN_TYPE_AUTO && bType != AR_SCAN_TYPE_CUSTOM) {
                    m_out.why = "scan type " + std::to_string(bType);
                    return;
                }
                bSet = bType == AR_SCAN_TYPE_AUTO;
            }
            Units value = m_t.Get(g_aReportTexts[bSet ? row.eSet : row.eClear].uId, row.pszSite);
            Line(Print(format, { Arg{ &value, 0 } }));
        }
        Line(Units(68, L'-'));
    }

    // Renders one block per record, in the order registry, files, processes, each opened by a
    // blank line and closed by the status line. A scan without records gets a blank line and one
    // sentence instead.
    void Objects()
    {
        if (m_c.registry.empty() && m_c.files.empty() && m_c.processes.empty()) {
            Line(L"");
            Line(m_t.Get(173, "nothing"), kText);
            return;
        }
        Units hidden = m_t.Get(140, "status");
        Units status = Fixed(Print(m_t.Get(134, "status"), { Arg{ &hidden, 0 } }), kText, "status line");
        // These parts are made before the loop and so even when there are no registry records:
        // their sites are recorded, and a type line over 259 units fails a report that lists files
        // only. The process type line further down is treated the same way.
        Units regType = m_t.Get(136, "registry"), regNoName = m_t.Get(130, "registry");
        Units regTypeLine = Fixed(Print(m_t.Get(131, "registry"), { Arg{ &regType, 0 } }), kText, "registry type line");
        Units regNameLine =
            Fixed(Print(m_t.Get(132, "registry"), { Arg{ &regNoName, 0 } }), kText, "registry name line");
        for (const Units &field : m_c.registry) {
            Line(L"");
            Line(regTypeLine);
            Line(regNameLine);
            // This format is fetched inside the loop, so its site is recorded only when a registry
            // record exists.
            ValueLine(m_t.Get(133, "registry"), FieldText(field), "registry path");
            Line(status);
        }
        Units typeFormat = m_t.Get(131, "file"), nameFormat = m_t.Get(132, "file");
        for (const FileNode &f : m_c.files) {
            Line(L"");
            // Both kinds of alternate stream share text 139; any other kind gets 137. The kind is
            // tested again below, where only AR_OBJECT_FILE prints a name taken from its path.
            bool bAds = f.dwKind == AR_OBJECT_ADS || f.dwKind == AR_OBJECT_ADS_ALT;
            Units type = m_t.Get(bAds ? 139 : 137, "file");
            Line(Print(typeFormat, { Arg{ &type, 0 } }));
            // The trim has to come before the name is taken: "C:\a\b\" becomes "C:\a\b" and gives
            // the name "b", where the untrimmed path would give an empty one.
            Units path = TrimmedPath(f.path);
            if (f.dwKind == AR_OBJECT_FILE) {
                // The name is what follows the last backslash; a path without one is its own name.
                size_t last = path.rfind(L'\\');
                ValueLine(nameFormat, last == Units::npos ? path : path.substr(last + 1), "file name");
            } else {
                Units noName = m_t.Get(130, "file");
                Line(Print(nameFormat, { Arg{ &noName, 0 } }));
            }
            ValueLine(m_t.Get(133, "file"), path, "file path");
            Line(status);
        }
        Units procType = m_t.Get(138, "process");
        Units procTypeLine = Fixed(Print(m_t.Get(131, "process"), { Arg{ &procType, 0 } }), kText, "process type line");
        Units procNameFormat = m_t.Get(132, "process");
        for (const ProcessNode &p : m_c.processes) {
            Line(L"");
            Line(procTypeLine);
            ValueLine(procNameFormat, FieldText(p.name), "process name");
            ValueLine(m_t.Get(133, "process"), TrimmedPath(p.path), "process path");
            Line(Print(m_t.Get(135, "process"), { Arg{ nullptr, p.dwPid } }));
            Line(status);
        }
    }

    // Renders the end of the report: a rule between two blank lines, the two times, the status and
    // the four counters.
    void Statistics()
    {
        Line(L"");
        Line(Units(68, L'-'));
        Line(L"");
        const WORD *pw = m_c.awTimes;
        for (UINT uId : { 151u, 124u }) {
            // Text 151 takes the first three words, the start, and text 124 the last three, the
            // finish.
            const WORD *pwTime = uId == 151 ? pw : pw + 3;
            Line(Print(m_t.Get(uId, "statistics"),
                       { Arg{ nullptr, pwTime[0] }, Arg{ nullptr, pwTime[1] }, Arg{ nullptr, pwTime[2] } }));
        }
        static const UINT auWords[] = { 123, 172, 152 };
        Units statusFormat = m_t.Get(153, "statistics");   // the format first, then the status is tested
        // A status out of range ends the rendering after the two time lines, so the status line
        // and the counters have no pieces.
        if (m_c.bStatus < AR_STATUS_COMPLETE || m_c.bStatus > AR_STATUS_INTERRUPTED) {
            if (m_out.why.empty())
                m_out.why = "status " + std::to_string(m_c.bStatus);
            return;
        }
        // The index is kept inside the three words by the test above, as long as the AR_STATUS_
        // values run from 1 to 3.
        Units word = m_t.Get(auWords[m_c.bStatus - 1], "statistics");
        Line(Print(statusFormat, { Arg{ &word, 0 } }));
        // In the order of adwCounters: the loop pairs the two arrays by index, so they can only be
        // reordered together.
        static const UINT auCounters[] = { 125, 126, 127, 128 };
        for (int i = 0; i < 4; i++)
            Line(Print(m_t.Get(auCounters[i], "statistics"), { Arg{ nullptr, m_c.adwCounters[i] } }));
    }

    // Takes off one closing backslash, not a run of them; "C:\" becomes "C:". An empty path stays
    // empty.
    static Units TrimmedPath(const Units &field)
    {
        Units path = FieldText(field);
        if (!path.empty() && path.back() == L'\\')
            path.pop_back();
        return path;
    }

    const Case &m_c;
    Rendering &m_out;
    Texts m_t;
};

// Accepts a bare file name only. A separator, a colon or two dots in a row, even inside a name
// such as "a..b.dll", mean that the library is not loaded.
bool IsPlainName(const Units &name)
{
    return name.find_first_of(L"\\/:") == Units::npos && name.find(L"..") == Units::npos;
}

// Wants a letter, a colon and a backslash at the start, so relative and network paths do not pass.
// The test against 0x80 is needed because iswalpha may accept letters outside ASCII too.
bool IsDriveFolder(const Units &folder)
{
    return folder.size() >= 3 && iswalpha(folder[0]) && folder[0] < 0x80 && folder[1] == L':' && folder[2] == L'\\';
}

} // namespace

// Works out what the module table leads to. There are three outcomes: bFails, where the call makes
// no report; no load, where the built-in texts serve; and bLoad, with pLibrary set if the name is
// one of the pool's. That pointer points into the pool, so the vector must outlive the result and
// not be changed meanwhile.
Resolution Resolve(const AR_MODULE_INFO &mi, const std::vector<Library> &pool)
{
    Resolution res;
    // The field is taken at its full width, not as a C string, so that a missing 0 can be seen
    // without reading past the array.
    Units folderField(mi.wszModulePath, AR_MAX_MODULE_PATH);
    if (folderField.find(L'\0') == Units::npos) {
        res.bFails = true;
        res.why = "module folder without its 0";
        return res;
    }
    Units folder = FieldText(folderField);
    for (const auto &row : mi.aModuleNames) {
        Units oldField(row.wszOldModuleName, AR_MAX_MODULE_NAME);
        // An old name that is empty or lacks its 0 only skips its row. A missing 0 in the new name
        // fails the call, but only in the row that matches.
        if (oldField[0] == L'\0' || oldField.find(L'\0') == Units::npos ||
            !AsciiEqualNoCase(FieldText(oldField), L"pintra.dll"))
            continue;
        Units newField(row.wszNewModuleName, AR_MAX_MODULE_NAME);
        if (newField.find(L'\0') == Units::npos) {
            res.bFails = true;
            res.why = "module name without its 0";
            return res;
        }
        // The first matching row decides, and later ones are not looked at. If no row matches, the
        // name stays empty and nothing is loaded.
        res.name = FieldText(newField);
        break;
    }
    // The joined path and its 0 must fit 260 units: a folder of 250 and a name of 9 pass, a name
    // of 10 fails. This is tested before the form of the folder or name, so a pair that is too
    // long fails even if it would not be loaded.
    if (folder.size() + res.name.size() > AR_MAX_MODULE_PATH - 1) {
        res.bFails = true;
        res.why = "module folder and name longer than 259 units";
        return res;
    }
    res.bLoad = !res.name.empty() && IsDriveFolder(folder) && IsPlainName(res.name);
    // A path that has the right form but lies outside the pool keeps bLoad with a null pLibrary.
    if (res.bLoad && _wcsicmp(folder.c_str(), kPoolDir) == 0) {
        for (const Library &lib : pool)
            if (_wcsicmp(lib.name.c_str(), res.name.c_str()) == 0)
                res.pLibrary = &lib;
    }
    return res;
}

// Lists the library texts that are turned down for their conversions alone, in table order. The
// text is cut and tested as in Texts::Get; one that also holds an escaped character is left out,
// since Get refuses it for that reason first.
std::vector<UINT> RefusedFormats(const Library *pLibrary)
{
    std::vector<UINT> ids;
    if (pLibrary == nullptr)
        return ids;
    for (const AR_TEXT_ROW &row : g_aReportTexts) {
        const Units *pRaw = pLibrary->Find(row.uId);
        if (pRaw == nullptr || pRaw->empty() || !HasConversion(row.pwszFallback))
            continue;
        Units text = FieldText(pRaw->substr(0, std::min(pRaw->size(), row.cchLookup - 1)));
        if (!HasEscaped(text) && !ArSameConversions(text.c_str(), row.pwszFallback))
            ids.push_back(row.uId);
    }
    return ids;
}

Rendering Render(const Case &c, const Resolution &res, const TextChoice &texts)
{
    Rendering out;
    // Nothing is rendered in this case: the pieces, sites and shortened values stay empty, and
    // bFailsBeforeOpen tells it apart from a failure while the lines are made.
    if (res.bFails) {
        out.bFailsBeforeOpen = true;
        out.why = res.why;
        return out;
    }
    Renderer(c, out, texts).Run();
    return out;
}

// Gives the path fields as they should stand after the call, at full width. Both output lists are
// emptied first and then follow the order of the case's records.
void ExpectedPaths(const Case &c, std::vector<Units> &files, std::vector<Units> &processPaths)
{
    // Works on a copy and overwrites a backslash right before the first 0 with another 0. The
    // length and the garbage behind the 0 stay as they were, so whole fields can be compared. A
    // field without a 0, or one that begins with it, is returned unchanged.
    auto trim = [](Units field) {
        size_t n = field.find(L'\0');
        if (n != Units::npos && n > 0 && field[n - 1] == L'\\')
            field[n - 1] = L'\0';
        return field;
    };
    files.clear();
    processPaths.clear();
    for (const auto &f : c.files)
        files.push_back(trim(f.path));
    for (const auto &p : c.processes)
        processPaths.push_back(trim(p.path));
}

// In the order of SYSTEMTIME's wDayOfWeek, where Sunday is 0; DateLine uses the value as the
// index.
static const wchar_t *const g_apwszDays[] = { L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday",
                                              L"Friday", L"Saturday" };
static const wchar_t *const g_apwszMonths[] = { L"January", L"February", L"March", L"April", L"May", L"June",
                                                L"July", L"August", L"September", L"October", L"November",
                                                L"December" };

Units DateLine(const SYSTEMTIME &st)
{
    wchar_t wsz[96];
    // The remainders keep both indexes inside their arrays whatever the fields hold. Months count
    // from 1: January gives (1 + 11) % 12 = 0 and December 23 % 12 = 11.
    swprintf(wsz, 96, L"%ls, %02u %ls, %04u, Time %02u:%02u:%02u", g_apwszDays[st.wDayOfWeek % 7], st.wDay,
             g_apwszMonths[(st.wMonth + 11) % 12], st.wYear, st.wHour, st.wMinute, st.wSecond);
    return wsz;
}

bool IsDateShape(const Units &line)
{
    for (const wchar_t *pwszDay : g_apwszDays) {
        Units day = Units(pwszDay) + L", ";
        if (line.compare(0, day.size(), day) != 0)
            continue;
        Units rest = line.substr(day.size());
        for (const wchar_t *pwszMonth : g_apwszMonths) {
            // "05 January, 2015, Time 14:03:09"
            Units month = Units(L" ") + pwszMonth + L", ";
            if (rest.size() != 2 + month.size() + 4 + 16 || rest.compare(2, month.size(), month) != 0)
                continue;
            Units tail = rest.substr(2 + month.size());
            const wchar_t *pwszShape = L"9999, Time 99:99:99";
            bool bOk = iswdigit(rest[0]) && iswdigit(rest[1]);
            for (size_t i = 0; bOk && pwszShape[i]; i++)
                bOk = pwszShape[i] == L'9' ? iswdigit(tail[i]) != 0 : tail[i] == pwszShape[i];
            if (bOk)
                return true;
        }
    }
    return false;
}

// Merges several renderings line by line: piece i accepts what any of them has at line i, each
// text once. The result is as long as the longest rendering. A report may therefore mix lines of
// different renderings and still match.
std::vector<Piece> Union(const std::vector<const Rendering *> &renderings)
{
    std::vector<Piece> pieces;
    for (const Rendering *pr : renderings) {
        if (pieces.size() < pr->pieces.size())
            pieces.resize(pr->pieces.size());
        for (size_t i = 0; i < pr->pieces.size(); i++) {
            pieces[i].bDate = pr->pieces[i].bDate;
            for (const auto &alt : pr->pieces[i].alts)
                if (std::find(pieces[i].alts.begin(), pieces[i].alts.end(), alt) == pieces[i].alts.end())
                    pieces[i].alts.push_back(alt);
        }
    }
    return pieces;
}

// Returns "" when some choice of alternatives makes up the whole report, otherwise a description
// of the first line that no choice gets past.
std::string MatchReport(const Units &report, const std::vector<Piece> &pieces, const std::vector<Units> &dateLines)
{
    // Depth-first over the pieces; (piece, position) pairs that led nowhere are not tried again.
    std::set<std::pair<size_t, size_t>> dead;
    size_t iFarthest = 0, posFarthest = 0;
    const Units crlf = L"\r\n";
    std::vector<std::pair<size_t, size_t>> stack;   // piece, position
    // Recursion depth can reach tens of thousands of lines: an explicit stack of choices.
    struct Frame { size_t iPiece, pos, iAlt; };
    std::vector<Frame> frames{ { 0, 0, 0 } };
    while (!frames.empty()) {
        // This reference points into the vector, and the push_back below may move its elements.
        // After a push it must not be used again, which is why the inner loop breaks at once and
        // the code behind it goes through frames.back().
        Frame &f = frames.back();
        // Remembers the farthest line reached on any path. Backtracking pops the frames, so the
        // place to describe in the message would be lost otherwise.
        if (f.iPiece > iFarthest || (f.iPiece == iFarthest && f.pos > posFarthest)) {
            iFarthest = f.iPiece;
            posFarthest = f.pos;
        }
        if (f.iPiece == pieces.size()) {
            if (f.pos == report.size() + 2)   // each piece is followed by a CR LF, the last one is not
                return "";
            frames.pop_back();
            continue;
        }
        const Piece &piece = pieces[f.iPiece];
        std::vector<Units> alts;
        if (piece.bDate) {
            size_t end = report.find(crlf, f.pos);
            // The candidate is cut out of the report itself, up to the next CR LF, and becomes the
            // only alternative if it is accepted.
            Units line = report.substr(f.pos, end == Units::npos ? Units::npos : end - f.pos);
            bool bOk = dateLines.empty() ? IsDateShape(line)
                                         : std::find(dateLines.begin(), dateLines.end(), line) != dateLines.end();
            if (bOk)
                alts.push_back(line);
        } else {
            alts = piece.alts;
        }
        bool bPushed = false;
        while (f.iAlt < alts.size()) {
            // The index lives in the frame, so when a deeper line leads nowhere the search resumes
            // here with the next alternative.
            const Units &alt = alts[f.iAlt++];
            size_t next = f.pos + alt.size();
            bool bLast = f.iPiece + 1 == pieces.size();
            // compare throws if its start lies past the end. It cannot here: a piece before the
            // last passes only with a CR LF found behind it, so the next position is at most the
            // report's size.
            if (report.compare(f.pos, alt.size(), alt) != 0)
                continue;
            // The last line has to end the report exactly, the others need a CR LF right behind
            // them. This also rejects an alternative that is merely the beginning of the line:
            // "ab" does not pass for "abc".
            if (bLast ? next != report.size() : report.compare(next, 2, crlf) != 0)
                continue;
            if (dead.count({ f.iPiece + 1, next + 2 }))
                continue;
            frames.push_back({ f.iPiece + 1, next + 2, 0 });
            bPushed = true;
            break;
        }
        if (!bPushed) {
            // Every alternative from this piece and position has been tried, so another path that
            // arrives at the same pair can be turned away at once.
            dead.insert({ frames.back().iPiece, frames.back().pos });
            frames.pop_back();
        }
    }
    // What differs, at the farthest line reached.
    size_t end = report.find(crlf, posFarthest);
    bool bInside = posFarthest <= report.size();
    Units got = bInside ? report.substr(posFarthest, end == Units::npos ? Units::npos : end - posFarthest) : Units();
    // Long lines are shown from a little before where they first differ from the first alternative.
    size_t iFrom = 0;
    if (iFarthest < pieces.size() && !pieces[iFarthest].alts.empty()) {
        const Units &alt = pieces[iFarthest].alts[0];
        size_t d = 0;
        while (d < got.size() && d < alt.size() && got[d] == alt[d])
            d++;
        // If the first difference is at unit 100, the text is shown from unit 80, with a note that
        // 80 units were as expected. A difference within the first 40 units shows the line from
        // its start.
        iFrom = d > 40 ? d - 20 : 0;
    }
    auto from = [&](const Units &text) {
        if (iFrom == 0)
            return Shown(text);
        // An alternative may be shorter than the skipped part; the minimum keeps substr inside it
        // and gives an empty text.
        return "(" + std::to_string(iFrom) + " units as expected)..." + Shown(text.substr(std::min(iFrom, text.size())));
    };
    std::string why = "report differs at line " + std::to_string(iFarthest + 1) + " of " +
                      std::to_string(pieces.size()) + ": got \"" + (bInside ? from(got) : "(end of report)") + "\"";
    if (iFarthest < pieces.size()) {
        const auto &alts = pieces[iFarthest].alts;
        bool bLast = iFarthest + 1 == pieces.size();
        // The last line itself is right but more text follows. Without this case the message would
        // show the same text as got and as expected.
        if (bLast && end != Units::npos && std::find(alts.begin(), alts.end(), got) != alts.end())
            return "report goes on after its last line (line " + std::to_string(iFarthest + 1) + "): \"" +
                   Shown(report.substr(end)) + "\"";
        if (pieces[iFarthest].bDate)
            why += ", expected the date line";
        for (const auto &alt : pieces[iFarthest].alts)
            why += ", expected \"" + from(alt) + "\"";
        if (pieces[iFarthest].alts.empty() && !pieces[iFarthest].bDate)
            why += ", expected no report (this line cannot be made)";
    } else {
        why += ", expected the end of the report";
    }
    return why;
}

// Splits the new log text into lines and takes each apart. Trouble with the text as a whole goes
// into problem, which is left alone otherwise; trouble with one line goes into that line's own
// problem, and the parsing goes on.
std::vector<LogLine> ParseLog(const std::string &bytes, std::string &problem)
{
    std::vector<LogLine> lines;
    if (bytes.size() % 2 != 0) {
        problem = "the log's new text has an odd number of bytes";
        return lines;
    }
    Units text((const wchar_t *)bytes.data(), bytes.size() / 2);
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without its CR LF sets the problem; the complete lines before it are still
        // returned.
        size_t end = text.find(L"\r\n", pos);
        if (end == Units::npos) {
            problem = "the log ends inside a line: \"" + Shown(text.substr(pos)) + "\"";
            return lines;
        }
        LogLine line;
        line.raw = text.substr(pos, end - pos);
        pos = end + 2;
        const Units &r = line.raw;
        // 14:03:27:00000A1C    dorsk.dll WriteArStatistics Called
        const wchar_t *pwszShape = L"99:99:99:HHHHHHHH    dorsk.dll ";
        size_t cchShape = wcslen(pwszShape);
        // Strictly longer than the fixed part, so at least one unit is left for the function name.
        bool bOk = r.size() > cchShape;
        for (size_t i = 0; bOk && i < cchShape; i++) {
            wchar_t s = pwszShape[i], wch = r[i];
            bool bHex = iswdigit(wch) || (wch >= L'A' && wch <= L'F');
            // In the shape a 9 stands for any digit and an H for an upper-case hex digit; other
            // units must be equal.
            bOk = s == L'9' ? iswdigit(wch) != 0 : s == L'H' ? bHex : wch == s;
        }
        if (bOk) {
            int h = _wtoi(r.substr(0, 2).c_str()), m = _wtoi(r.substr(3, 2).c_str()), s = _wtoi(r.substr(6, 2).c_str());
            // Seconds up to 60 are accepted, hours up to 23 and minutes up to 59.
            bOk = h < 24 && m < 60 && s < 61;
        }
        if (!bOk) {
            line.problem = "not the line layout";
        } else {
            // The thread number is the eight hex digits from unit 9 on, behind the time and its
            // colon.
            line.dwThread = wcstoul(r.substr(9, 8).c_str(), nullptr, 16);
            size_t space = r.find(L' ', cchShape);
            if (space == Units::npos || space == cchShape) {
                line.problem = "no function name";
            } else {
                // The name runs to the first space and the message is the rest: "WriteArStatistics
                // Called" gives the function WriteArStatistics and the message "Called".
                line.function = r.substr(cchShape, space - cchShape);
                line.message = r.substr(space + 1);
                // (its escapes are its own text: the '<' of one is no forged escape)
                for (const Units &atom : Atoms(r))
                    if (atom.size() > 2 && atom != L"<U+003C>") {
                        line.problem = "a character that must be escaped written as it is";
                        break;
                    }
            }
        }
        // A line with a problem is added as well, so the number and order of the lines stay those
        // of the log.
        lines.push_back(line);
    }
    return lines;
}

// Makes the keys of a snapshot, since file names on Windows do not differ by case. Paths compared
// with such keys have to go through here too.
std::wstring Upper(const std::wstring &path)
{
    std::wstring up = path;
    for (auto &wch : up)
        wch = (wchar_t)towupper(wch);
    return up;
}

// Adds the entries of a folder to the snapshot without clearing it, so several folders can be
// gathered into one. The folder must end with a backslash, because the pattern and the names are
// appended directly. A folder that cannot be listed adds nothing.
void TakeSnapshot(const std::wstring &folder, bool bRecursive, Snapshot &snapshot)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = fd.cFileName;
        // These two entries name the folder itself and its parent; following them would make the
        // recursion endless.
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = folder + name;
        // The link count starts at 1 and stays so for folders, pool files and files that cannot be
        // opened.
        FileState st = { fd.dwFileAttributes, ((ULONGLONG)fd.nFileSizeHigh << 32) | fd.nFileSizeLow, fd.ftLastWriteTime,
                         1 };
        // The links of a file, but for the pool's libraries, which nothing links to.
        bool bPool = _wcsnicmp(path.c_str(), kPoolDir, wcslen(kPoolDir)) == 0;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !bPool) {
            // An access of 0 is enough to query the file's information, and sharing everything
            // keeps the open from conflicting with handles that others hold.
            HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                   OPEN_EXISTING, 0, NULL);
            BY_HANDLE_FILE_INFORMATION info;
            if (h != INVALID_HANDLE_VALUE) {
                if (GetFileInformationByHandle(h, &info))
                    st.nLinks = info.nNumberOfLinks;
                CloseHandle(h);
            }
        }
        snapshot[Upper(path)] = st;
        if (bRecursive && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            TakeSnapshot(path + L"\\", true, snapshot);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
}

// Lists what was removed, changed or created between two snapshots, except at the allowed paths.
// An allowed path covers exactly that entry; what lies beneath an allowed folder is still
// compared.
std::vector<std::string> CompareSnapshots(const Snapshot &before, const Snapshot &after,
                                          const std::vector<std::wstring> &allowed)
{
    std::vector<std::string> diffs;
    auto isAllowed = [&](const std::wstring &path) {
        for (const auto &a : allowed)
            if (Upper(a) == path)
                return true;
        return false;
    };
    for (const auto &kv : before) {
        if (isAllowed(kv.first))
            continue;
        auto it = after.find(kv.first);
        if (it == after.end()) {
            diffs.push_back("removed: " + ToUtf8(kv.first));
            continue;
        }
        const FileState &a = kv.second, &b = it->second;
        // A folder's size and time are not compared, because its time changes when an entry is
        // made or removed inside it, which is reported or allowed on its own. Its attributes are
        // compared.
        bool bDir = a.dwAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if (a.dwAttributes != b.dwAttributes || a.nLinks != b.nLinks ||
            (!bDir && (a.cbSize != b.cbSize || CompareFileTime(&a.ftWrite, &b.ftWrite) != 0)))
            diffs.push_back("changed: " + ToUtf8(kv.first));
    }
    // The first loop only sees paths that were there before, so new ones need this second pass.
    for (const auto &kv : after)
        if (!isAllowed(kv.first) && before.find(kv.first) == before.end())
            diffs.push_back("created: " + ToUtf8(kv.first));
    return diffs;
}

// Makes a text printable for messages. Unlike Atoms it leaves a '<' and each surrogate pair as
// they are. The limit is tested before each step, so a last pair or escape may pass it by a few
// units but is not split.
std::string Shown(const Units &text, size_t cchMax)
{
    Units shown;
    for (size_t i = 0; i < text.size() && shown.size() < cchMax; i++) {
        wchar_t wch = text[i];
        bool bPair = wch >= 0xD800 && wch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                     text[i + 1] <= 0xDFFF;
        if (bPair) {
            shown += text.substr(i++, 2);
        } else if (MustEscape(wch)) {
            wchar_t wsz[16];
            swprintf(wsz, 16, L"<U+%04X>", (unsigned)wch);
            shown += wsz;
        } else {
            shown += wch;
        }
    }
    std::string out = ToUtf8(shown);
    if (text.size() > cchMax)
        out += "...(" + std::to_string(text.size()) + " units)";
    return out;
}

} // namespace fuzz
