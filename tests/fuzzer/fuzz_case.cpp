// fuzz_case.cpp - making, writing and reading fuzz cases.
#include "fuzz_case.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../../report/report_texts.h"
#include "scan_json.h"

using nlohmann::json;

namespace fuzz {

// Builds fuzz cases that can be repeated, and stores and reloads them. Each library, case and
// fault draws from its own random stream, seeded from the run's seed, so one can be remade without
// the others. PoolSources writes string-table sources, and ReadLibrary reads the texts back from a
// built DLL. Make fills a Case whose module table mostly names a library of that pool, and
// ChooseFault may then add a failing call, once call counts are known. ScanJson and CaseText turn
// a case into two texts, from which ReadReproducer rebuilds it, so the three must agree on names
// and field order.
const wchar_t *const kRoot = L"C:\\fuzz\\";
const wchar_t *const kPoolDir = L"C:\\fuzz\\pool\\";
// The folder constants end in a backslash because names are appended to them directly, as
// ReportPath does here.
const wchar_t *const kOutDir = L"C:\\fuzz\\out\\";
const wchar_t *const kCwdDir = L"C:\\fuzz\\cwd\\";
const wchar_t *const kLogPath = L"C:\\velmo.log";
const wchar_t *const kBackupPath = L"C:\\velmo.bak";

// Indexed by ReportPlace, so the order must follow the enum. CaseText writes these words and
// ReadReproducer looks them up by exact spelling: renaming one makes stored cases unreadable.
static const char *const g_apszPlaces[PLACE_COUNT] = { "new",       "existing",    "non-ascii", "missing-folder",
                                                         "directory", "hard-link",  "control" };
// Indexed by LogState, under the same rules as the table above.
static const char *const g_apszLogStates[LOG_STATE_COUNT] = { "keep",             "absent", "size", "directory",
                                                                "backup-directory", "hard-link" };

// There is no range check: place must be below PLACE_COUNT, which ReadReproducer ensures for a
// name it reads from a file.
const char *ReportPlaceName(ReportPlace place) { return g_apszPlaces[place]; }
const char *LogStateName(LogState state) { return g_apszLogStates[state]; }

// Places without a case of their own share report.txt; what sets them apart is not in the path.
std::wstring ReportPath(ReportPlace place)
{
    switch (place) {
    case PLACE_NON_ASCII: return std::wstring(kOutDir) + L"rapport-\u00e9\u6f22\u5b57\U0001F50D.txt";
    case PLACE_MISSING_FOLDER: return std::wstring(kOutDir) + L"missing\\report.txt";
    case PLACE_DIRECTORY: return std::wstring(kOutDir) + L"adir";
    // The name holds a line break followed by what reads like a status line, then an escape
    // sequence and a right-to-left override. Printed without escaping, it would show up as an
    // extra line.
    case PLACE_CONTROL: return std::wstring(kOutDir) + L"a\r\nScan Status: forged\x1b[0m\u202e.txt";
    default: return std::wstring(kOutDir) + L"report.txt";
    }
}

// Gives a pointer into texts, so it is valid only until that vector changes. ReadLibrary stores no
// entry for a missing or empty text, so both come back as null here.
const Units *Library::Find(UINT uId) const
{
    for (const auto &t : texts)
        if (t.first == uId)
            return &t.second;
    return nullptr;
}

// Built on the first call and shared afterwards. The order matters: PoolSources draws random
// numbers while walking this list, so adding an ID changes the texts generated for the IDs after
// it.
const std::vector<UINT> &LibraryIds()
{
    static const std::vector<UINT> ids = [] {
        std::vector<UINT> v;
        for (const AR_TEXT_ROW &row : g_aReportTexts)
            v.push_back(row.uId);
        v.push_back(129);   // never used by the report
        v.push_back(155);
        std::sort(v.begin(), v.end());
        return v;
    }();
    return ids;
}

// A field without a 0 is returned whole, so a result as long as the field means that it is
// unterminated. FieldJson and Make rely on this.
Units FieldText(const Units &field)
{
    size_t n = field.find(L'\0');
    return n == Units::npos ? field : field.substr(0, n);
}

// ---- randomness ---------------------------------------------------------

namespace {

// Nearby inputs such as case numbers 1 and 2 give unrelated seeds. The addition comes first
// because the steps after it would map 0 to 0.
uint64_t Mix(uint64_t x)
{
    // splitmix64: seeds for the streams of a run
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The single source of randomness in this file. Results depend on the order of the draws, so
// inserting, removing or moving a draw changes whatever is drawn later from the same stream.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_engine(seed) {}
    uint32_t Next() { return (uint32_t)m_engine(); }
    // 0 .. n-1
    size_t Below(size_t n) { return n == 0 ? 0 : (size_t)(m_engine() % n); }
    // Both ends are included and lo must not exceed hi: the size_t difference would wrap.
    // Between(1, 3) takes Below(3), 0 to 2, and gives 1 to 3.
    size_t Between(size_t lo, size_t hi) { return lo + Below(hi - lo + 1); }
    bool Chance(unsigned percent) { return Below(100) < percent; }
    // N counts the whole array, so for a string literal the closing 0 can be picked as well.
    template <typename T, size_t N> const T &Pick(const T (&a)[N]) { return a[Below(N)]; }

private:
    std::mt19937_64 m_engine;
};

// A weighted choice: Weighted(rng, {w0, w1, ...}) gives the index.
size_t Weighted(Rng &rng, std::initializer_list<unsigned> weights)
{
    unsigned total = 0;
    for (unsigned w : weights)
        total += w;
    unsigned r = (unsigned)rng.Below(total), i = 0;
    for (unsigned w : weights) {
        if (r < w)
            return i;
        r -= w;
        i++;
    }
    return 0;
}

// The characters a hostile name is made of.
enum UnitClass {
    U_ASCII, U_BACKSLASH, U_PERCENT, U_C0, U_C1, U_BIDI, U_PAIR, U_LONE_HIGH, U_LONE_LOW, U_BMP, U_LOOKALIKE
};

const wchar_t g_awchBidi[] = { 0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                               0x2066, 0x2067, 0x2068, 0x2069 };
// Letters and other code points that are written unchanged, some near the escaped ones.
const wchar_t g_awchBmp[] = { 0x00A0, 0x00E9, 0x00DF, 0x0130, 0x0131, 0x03A9, 0x0416, 0x05D0, 0x0627, 0x061B, 0x061D,
                              0x200B, 0x200D, 0x2029, 0x2065, 0x206A, 0x3000, 0x4E2D, 0x6F22, 0xFEFF, 0xFF0E,
                              0xFFFD, 0xFFFF, 0x00A1, 0x0100 };

// May append more than one unit: a pair adds two and the look-alike "<U+000A>" eight. Callers that
// need an exact length must cut the result, as MakeText does.
void AppendUnit(Rng &rng, UnitClass cls, Units &out)
{
    switch (cls) {
    case U_ASCII: out += (wchar_t)rng.Between(0x20, 0x7E); break;
    case U_BACKSLASH: out += L'\\'; break;
    case U_PERCENT: out += rng.Chance(50) ? L"%s" : rng.Chance(50) ? L"%" : L"%n%u"; break;
    // The picked literal has five elements, its closing 0 included, so this can append a 0.
    // MakeText replaces it afterwards, while a library text may keep it.
    case U_C0: out += (wchar_t)(rng.Chance(40) ? rng.Pick(L"\r\n\t\x1b") : (wchar_t)rng.Between(1, 0x1F)); break;
    case U_C1: out += (wchar_t)(rng.Chance(30) ? 0x7F : rng.Between(0x80, 0x9F)); break;
    case U_BIDI: out += rng.Pick(g_awchBidi); break;
    case U_PAIR: {
        // Covers 0x10000 to 0x10FFFF, split into its UTF-16 halves. For 0x1F50D the offset is
        // 0xF50D; its upper bits are 0x3D and its lower ten 0x10D, which gives D83D DD0D.
        uint32_t cp = 0x10000 + (uint32_t)rng.Below(0x100000);
        out += (wchar_t)(0xD800 + ((cp - 0x10000) >> 10));
        out += (wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        break;
    }
    case U_LONE_HIGH: out += (wchar_t)rng.Between(0xD800, 0xDBFF); break;
    case U_LONE_LOW: out += (wchar_t)rng.Between(0xDC00, 0xDFFF); break;
    case U_BMP: out += rng.Pick(g_awchBmp); break;
    case U_LOOKALIKE: out += rng.Chance(50) ? L"<U+000A>" : L"..."; break;
    }
}

// How a text is made: mostly plain, or with a few, many or only at its end
// the characters that must be escaped or must not be split.
enum TextStyle { STYLE_PLAIN, STYLE_MIXED, STYLE_HOSTILE, STYLE_TAIL };

// Plain text is 90% ASCII, 7% backslash and 3% other letters. The mixed style uses the weights
// below but turns 70% of the non-ASCII picks back into ASCII. STYLE_TAIL has no branch here and
// acts like the hostile style; MakeText resolves it before calling, the word maker in
// MakeLibraryText does not.
UnitClass PickClass(Rng &rng, TextStyle style)
{
    if (style == STYLE_PLAIN)
        return rng.Chance(90) ? U_ASCII : rng.Chance(70) ? U_BACKSLASH : U_BMP;
    size_t i = Weighted(rng, { 40, 8, 3, 8, 4, 6, 6, 2, 2, 12, 1 });
    if (style == STYLE_MIXED && i != U_ASCII && rng.Chance(70))
        return U_ASCII;
    return (UnitClass)i;
}

// A quarter of the picks come from the edge list, where an error of one unit would show. The final
// min keeps an edge such as 1023 within a smaller cchMax.
size_t PickLength(Rng &rng, size_t cchMax)
{
    static const size_t acchEdges[] = { 258, 259, 260, 261, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
                                        1013, 1015, 1018, 1019, 1020, 1021, 1022, 1023 };
    size_t cch;
    switch (Weighted(rng, { 5, 35, 20, 25, 15 })) {
    case 0: cch = 0; break;
    case 1: cch = rng.Between(1, 20); break;
    case 2: cch = rng.Between(21, 259); break;
    case 3: cch = rng.Pick(acchEdges); break;
    default: cch = rng.Below(cchMax + 1); break;
    }
    return std::min(cch, cchMax);
}

// A text of exactly cch units, without a 0.
Units MakeText(Rng &rng, size_t cch, bool bPath)
{
    TextStyle style = (TextStyle)Weighted(rng, { 35, 35, 20, 10 });
    Units text;
    // The prefix needs cch of at least 3 so that "C:\\" fits before the text is cut to length.
    if (bPath && cch >= 3 && rng.Chance(60))
        text = rng.Chance(80) ? L"C:\\" : L"\\\\";
    while (text.size() < cch) {
        // In the tail style the last 12 units turn hostile: for cch = 20, plain text runs until 8
        // units are written and the rest is drawn from the hostile mix, right where a truncation
        // would hit.
        bool bTail = style == STYLE_TAIL && cch - text.size() <= 12;
        UnitClass cls = PickClass(rng, bTail ? STYLE_HOSTILE : style == STYLE_TAIL ? STYLE_PLAIN : style);
        if (bPath && cls == U_ASCII && rng.Chance(8))
            cls = U_BACKSLASH;
        AppendUnit(rng, cls, text);
    }
    text.resize(cch);   // a pair cut here leaves a lone high surrogate: fine, it is a case too
    // Some paths end in one or two backslashes, even where this overwrites half of a surrogate
    // pair.
    if (bPath && cch >= 1 && rng.Chance(15)) {
        text[cch - 1] = L'\\';
        if (cch >= 2 && rng.Chance(30))
            text[cch - 2] = L'\\';
    }
    // A 0 can come from the control characters in AppendUnit. Left in, it would end the text early
    // and break the promise of exactly cch units.
    for (auto &wch : text)
        if (wch == L'\0')
            wch = L'0';
    return text;
}

// A whole field: the text, its 0, and now and then garbage after it that
// the library must never read.
Units MakeField(Rng &rng, const Units &text, size_t cchField)
{
    Units field = text;
    field += L'\0';
    if (rng.Chance(30)) {
        while (field.size() < cchField)
            field += (wchar_t)rng.Between(1, 0xFFFF);
    }
    field.resize(cchField, L'\0');
    return field;
}

// The length stops at AR_MAX_TEXT - 1, which leaves room for the 0, so these fields are
// terminated.
Units MakeTextField(Rng &rng, bool bPath)
{
    return MakeField(rng, MakeText(rng, PickLength(rng, AR_MAX_TEXT - 1), bPath), AR_MAX_TEXT);
}

const wchar_t *const g_apwszConversions[] = { L"%s", L"%u", L"%02u", L"%d", L"%x", L"%n", L"%ls", L"%S", L"%5s", L"%-s",
                                              L"%%", L"%", L"%y", L"%I64u", L"%*s", L"%c", L"%02u%%" };

// A library text for a report text: a translation that keeps the fallback's
// conversions, the fallback itself, random conversions, or a long text.
Units MakeLibraryText(Rng &rng, const AR_TEXT_ROW *pRow, bool bLong)
{
    // An ID without a report row has no fallback, so it gets a text without conversions to keep.
    std::wstring fallback = pRow != nullptr ? pRow->pwszFallback : L"unused";
    // the fallback's conversions, in order
    std::vector<std::wstring> conversions;
    for (size_t i = 0; i < fallback.size(); i++) {
        if (fallback[i] != L'%')
            continue;
        // A conversion runs from the percent sign to the next letter, inclusive: in "%02u:%02u"
        // the first one found is "%02u", and the search resumes after its u. Without a letter,
        // substr stops at the end of the text.
        size_t j = i + 1;
        while (j < fallback.size() && !iswalpha(fallback[j]))
            j++;
        conversions.push_back(fallback.substr(i, j + 1 - i));
        i = j;
    }
    // Makes at least cch units and may run over, since the last addition is not cut. The percent
    // class is doubled here so that it stands for a printed percent sign instead of starting a
    // conversion.
    auto words = [&](size_t cch) {
        Units w;
        TextStyle style = (TextStyle)Weighted(rng, { 50, 30, 15, 5 });
        while (w.size() < cch) {
            UnitClass cls = PickClass(rng, style);
            if (cls == U_PERCENT)
                w += L"%%";
            else if (rng.Chance(2))
                w += L'\0';   // LoadStringW copies it; the text ends there
            else
                AppendUnit(rng, cls, w);
        }
        return w;
    };
    // Without bLong the weight of the fourth form is 0, so long texts stay confined to the
    // libraries chosen for them.
    switch (Weighted(rng, { 45, 12, 13, bLong ? 15u : 0u, 5 })) {
    case 0: {   // a translation
        Units text = words(rng.Between(0, 30));
        for (const auto &conv : conversions)
            text += conv + words(rng.Between(0, 20));
        return text;
    }
    case 1:
        return fallback;
    case 2: {   // other conversions
        Units text = words(rng.Between(0, 10));
        size_t n = rng.Between(0, 3);
        for (size_t i = 0; i < n; i++)
            text += std::wstring(rng.Pick(g_apwszConversions)) + words(rng.Between(0, 10));
        if (rng.Chance(20))
            text += L"%";
        return text;
    }
    case 3: {   // at and over every capacity, its conversions kept (and cut off when too long)
        static const size_t acch[] = { 257, 258, 259, 260, 261, 262, 1021, 1022, 1023, 1024, 1025, 2000, 4000 };
        size_t cch = rng.Pick(acch);
        Units text;
        size_t cchConversions = 0;
        for (const auto &conv : conversions)
            cchConversions += conv.size();
        // The fill tops the text up to cch. With 260 and three "%02u", 12 units, it adds 248
        // letters before or after them. When the conversions alone exceed cch, the fill is 0 and
        // the text is longer than cch. Putting them last places them where a cut would fall.
        size_t cchFill = cch > cchConversions ? cch - cchConversions : 0;
        bool bConversionsLast = rng.Chance(50);
        if (!bConversionsLast)
            for (const auto &conv : conversions)
                text += conv;
        while (text.size() < cchFill + (bConversionsLast ? 0 : cchConversions))
            text += (wchar_t)rng.Between(0x41, 0x5A);
        if (bConversionsLast)
            for (const auto &conv : conversions)
                text += conv;
        return text;
    }
    default:
        return Units();   // an empty text: LoadStringW yields nothing
    }
}

// "pintra.dll" as a row may hold it: in any ASCII case, or with a look-alike
// that must not match.
Units PintraName(Rng &rng, bool bMatching)
{
    Units name = L"pintra.dll";
    if (bMatching) {
        for (auto &wch : name)
            if (rng.Chance(40))
                wch = (wchar_t)towupper(wch);
        return name;
    }
    switch (rng.Below(6)) {
    case 0: name[1] = 0x0130; break;          // a dotted capital I: no ASCII letter
    case 1: name[0] = 0xFF50; break;          // a full-width p
    case 2: name += L' '; break;
    case 3: name.pop_back(); break;
    case 4: name = L"pintra.dll.x"; break;
    default: name = L"PINTRA_DLL"; break;
    }
    return name;
}

// A name that fills the field leaves no room for a 0 and is stored unterminated on purpose; a
// shorter one gets its 0 and perhaps garbage behind it.
Units NameField(Rng &rng, const Units &name)
{
    if (name.size() >= AR_MAX_MODULE_NAME)
        return name.substr(0, AR_MAX_MODULE_NAME);   // unterminated
    return MakeField(rng, name, AR_MAX_MODULE_NAME);
}

// PoolSources names the libraries with this and Make writes the same names into the module table,
// so both must keep using it. Index 3 gives "fz03.dll".
Units PoolName(int i)
{
    wchar_t wsz[16];
    swprintf(wsz, 16, L"fz%02d.dll", i);
    return wsz;
}

} // namespace

// ---- the pool -------------------------------------------------------------

std::vector<std::pair<std::wstring, std::string>> Generator::PoolSources(int cLibraries) const
{
    std::vector<std::pair<std::wstring, std::string>> sources;
    for (int i = 0; i < cLibraries; i++) {
        // The stream depends on the seed and the index, not on cLibraries, so a larger pool keeps
        // the libraries it already had. The constant keeps these streams apart from those of Make,
        // which mix the bare case number.
        Rng rng(Mix(m_seed ^ Mix(0x706F6F6Cull + (uint64_t)i)));
        std::vector<std::pair<UINT, Units>> texts;
        // a third of the libraries with texts at and over the capacities: most
        // of them fail a report with a line built in 260 units
        bool bLong = rng.Chance(33);
        for (UINT uId : LibraryIds()) {
            // Stays null for the IDs that LibraryIds adds on top of the report's own; library 1 is
            // made of just those.
            const AR_TEXT_ROW *pRow = nullptr;
            for (const AR_TEXT_ROW &row : g_aReportTexts)
                if (row.uId == uId)
                    pRow = &row;
            if (i == 0) {   // the English texts, whole
                if (pRow != nullptr)
                    texts.push_back({ uId, pRow->pwszFallback });
                continue;
            }
            if (i == 1) {   // a string table without a report text
                if (pRow == nullptr)
                    texts.push_back({ uId, L"unused" });
                continue;
            }
            if (rng.Chance(25))
                continue;   // a missing ID
            texts.push_back({ uId, MakeLibraryText(rng, pRow, bLong) });
        }
        sources.push_back({ PoolName(i), RcSource(texts) });
    }
    return sources;
}

// Quotes are doubled and backslashes escaped, as a resource string requires. Other units outside
// printable ASCII become four hex digits: 0x00E9 is written as \x00e9, and a 0 inside a text as
// \x0000.
std::string RcSource(const std::vector<std::pair<UINT, Units>> &texts)
{
    std::ostringstream rc;
    rc << "// A report-string library made by the fuzzer: every unit outside\n"
          "// printable ASCII is escaped, so any code unit survives windres.\n"
          "STRINGTABLE\nBEGIN\n";
    for (const auto &t : texts) {
        rc << "  " << t.first << " L\"";
        for (wchar_t wch : t.second) {
            if (wch == L'"')
                rc << "\"\"";
            else if (wch == L'\\')
                rc << "\\\\";
            else if (wch >= 0x20 && wch < 0x7F)
                rc << (char)wch;
            else {
                // Holds a backslash, x, four digits and the closing 0, seven characters in all; a
                // Windows wchar_t cannot need more digits.
                char sz[8];
                snprintf(sz, sizeof(sz), "\\x%04x", (unsigned)wch);
                rc << sz;
            }
        }
        rc << "\"\n";
    }
    rc << "END\n";
    return rc.str();
}

// Maps the DLL as data, so none of its code runs. On failure it returns false and leaves lib as it
// was.
bool Generator::ReadLibrary(const std::wstring &dllPath, const std::wstring &name, Library &lib)
{
    HMODULE h = LoadLibraryExW(dllPath.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (h == NULL)
        return false;
    lib.name = name;
    lib.texts.clear();
    for (UINT uId : LibraryIds()) {
        const wchar_t *pwsz = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource itself and returns
        // its length. That text need not end in a 0, so it is copied by count, and before
        // FreeLibrary removes the mapping.
        int cch = LoadStringW(h, uId, (LPWSTR)&pwsz, 0);   // the text in place, whole
        if (cch > 0 && pwsz != nullptr)
            lib.texts.push_back({ uId, Units(pwsz, (size_t)cch) });
    }
    FreeLibrary(h);
    return true;
}

// ---- a case ---------------------------------------------------------------

Case Generator::Make(uint64_t number, int cLibraries) const
{
    Rng rng(Mix(m_seed ^ Mix(number)));
    Case c;
    c.seed = m_seed;
    c.number = number;

    // the lists: empty, a few, some, many
    size_t acNodes[3] = {};
    switch (Weighted(rng, { 10, 66, 18, 5, 1 })) {
    case 0: break;
    case 1: for (auto &n : acNodes) n = rng.Between(0, 4); break;
    case 2: for (auto &n : acNodes) n = rng.Between(0, 40); break;
    // One list becomes long while the other two stay empty.
    case 3: acNodes[rng.Below(3)] = rng.Between(200, 1000); break;
    default: for (auto &n : acNodes) n = rng.Between(300, 1400); break;
    }
    for (size_t i = 0; i < acNodes[0]; i++)
        c.registry.push_back(MakeTextField(rng, true));
    for (size_t i = 0; i < acNodes[1]; i++) {
        // Kind 1 is listed twice to double its share. One draw in ten takes any 32-bit value
        // instead.
        static const DWORD adwKinds[] = { 0, 1, 1, 2, 3, 4, 5, 0xFFFFFFFF, 0x80000001 };
        c.files.push_back({ MakeTextField(rng, true), rng.Chance(90) ? rng.Pick(adwKinds) : rng.Next() });
    }
    for (size_t i = 0; i < acNodes[2]; i++) {
        DWORD dwPid = rng.Chance(5) ? 0 : rng.Chance(5) ? 0xFFFFFFFF : rng.Next();
        Units name = rng.Chance(60) ? MakeField(rng, MakeText(rng, rng.Between(0, 16), false), AR_MAX_TEXT)
                                    : MakeTextField(rng, false);
        c.processes.push_back({ dwPid, name, MakeTextField(rng, true) });
    }

    // The random shift spreads the counters over all magnitudes: a shift of 31 leaves 0 or 1, a
    // shift of 0 the full range. Without it nearly all would have nine or ten digits.
    for (auto &dw : c.adwCounters)
        dw = rng.Chance(15) ? 0 : rng.Chance(15) ? 0xFFFFFFFF : rng.Next() >> rng.Below(32);
    static const BYTE abTypes[] = { 0, 3, 255, 128 };
    c.settings.bScanType = (BYTE)(rng.Chance(96) ? rng.Between(1, 2) : rng.Chance(70) ? rng.Pick(abTypes) : rng.Next());
    c.settings.dwScanFlags = rng.Chance(70) ? (DWORD)rng.Below(16) : rng.Next();
    static const BYTE abStatuses[] = { 0, 4, 255, 100 };
    c.bStatus = (BYTE)(rng.Chance(96) ? rng.Between(1, 3) : rng.Chance(70) ? rng.Pick(abStatuses) : rng.Next());
    // Three values for the start and three for the finish, as hour, minute, second. Indexes 0 and
    // 3 are the hours, hence the limit of 24 there and 60 elsewhere; one in five may be any WORD.
    for (int i = 0; i < 6; i++)
        c.awTimes[i] = (WORD)(rng.Chance(80) ? rng.Below(i % 3 == 0 ? 24 : 60) : rng.Next());
    // Besides plain 0 and 1 there are nonzero values whose low byte is 0, such as 0x100, which
    // tell a test of the whole DWORD from a test of one byte.
    static const DWORD adwLogSwitch[] = { 1, 1, 1, 0, 0, 0x100, 0xFF, 0x101, 0x80000000 };
    c.dwEnableLog = rng.Chance(90) ? rng.Pick(adwLogSwitch) : rng.Next();

    // the module table: 30 rows of noise around the one that matters
    AR_MODULE_INFO &mi = c.moduleInfo;
    // The rows skipped below stay as they are, and the matching passes further down read them, so
    // the table must start out as zeros.
    memset(&mi, 0, sizeof(mi));
    for (int r = 0; r < AR_MODULE_TABLE_ROWS; r++) {
        if (rng.Chance(50))
            continue;   // a zero-filled row
        Units oldName, newName = PoolName((int)rng.Below(cLibraries));
        switch (Weighted(rng, { 40, 20, 15, 15, 10 })) {
        case 0: oldName = MakeText(rng, rng.Between(1, 12), false); break;
        case 1: oldName = PintraName(rng, false); break;
        case 2: oldName = MakeText(rng, 13, false); break;           // unterminated: never matches
        case 3: oldName = L""; newName = PintraName(rng, true); break;   // an unused row with text in it
        default: oldName = L"dorsk.dll"; break;
        }
        Units oldField = NameField(rng, oldName), newField = NameField(rng, newName);
        memcpy(mi.aModuleNames[r].wszOldModuleName, oldField.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
        memcpy(mi.aModuleNames[r].wszNewModuleName, newField.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
    }
    Units folder = kPoolDir;
    if (rng.Chance(88)) {
        // the row for "pintra.dll", maybe twice (the first one counts)
        int cLib = (int)rng.Below(cLibraries);
        Units newName = PoolName(cLib);
        // Records which pool library the matching row names, with -1 where that name cannot lead
        // to one. It follows the row alone; the folder drawn later does not change it.
        c.iLibrary = cLib;
        switch (Weighted(rng, { 75, 3, 7, 5, 5, 5 })) {
        case 0: break;
        case 1: newName = MakeText(rng, 13, false); c.iLibrary = -1; break;   // unterminated: no report
        case 2: {   // not a plain file name: nothing is loaded
            static const wchar_t *const apwsz[] = { L"..\\fz00.dll", L"sub\\fz00.dll", L"C:fz00.dll", L"fz/00.dll",
                                                    L"..", L"\\fz00.dll" };
            newName = rng.Pick(apwsz);
            c.iLibrary = -1;
            break;
        }
        case 3: newName = L"absent.dll"; c.iLibrary = -1; break;
        case 4: newName = L""; c.iLibrary = -1; break;
        default:
            for (auto &wch : newName)
                wch = (wchar_t)(rng.Chance(50) ? towupper(wch) : wch);
            break;
        }
        int r = (int)rng.Below(AR_MODULE_TABLE_ROWS);
        Units oldField = NameField(rng, PintraName(rng, true)), newField = NameField(rng, newName);
        memcpy(mi.aModuleNames[r].wszOldModuleName, oldField.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
        memcpy(mi.aModuleNames[r].wszNewModuleName, newField.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
        // a second row for the same name, further down
        for (int r2 = r + 1; r2 < AR_MODULE_TABLE_ROWS; r2++) {
            if (rng.Chance(10)) {
                Units dupOld = NameField(rng, PintraName(rng, true));
                Units dupNew = NameField(rng, PoolName((int)rng.Below(cLibraries)));
                memcpy(mi.aModuleNames[r2].wszOldModuleName, dupOld.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
                memcpy(mi.aModuleNames[r2].wszNewModuleName, dupNew.data(), AR_MAX_MODULE_NAME * sizeof(WCHAR));
                break;
            }
        }
        // the rows above it must not match: a noise row that does is made harmless
        for (int r0 = 0; r0 < r; r0++) {
            // The old name may lack a 0, so it is copied with its length before the comparison.
            // Emptying its first unit is enough to stop a match; rows below r can stay, since the
            // first match counts.
            Units old = FieldText(Units(mi.aModuleNames[r0].wszOldModuleName, AR_MAX_MODULE_NAME));
            if (_wcsicmp(old.c_str(), L"pintra.dll") == 0)
                mi.aModuleNames[r0].wszOldModuleName[0] = L'\0';
        }
    } else {
        // no row for it: a noise row that matches is made harmless
        for (auto &row : mi.aModuleNames) {
            Units old = FieldText(Units(row.wszOldModuleName, AR_MAX_MODULE_NAME));
            if (old.size() < AR_MAX_MODULE_NAME && _wcsicmp(old.c_str(), L"pintra.dll") == 0)
                row.wszOldModuleName[0] = L'\0';
        }
    }
    switch (Weighted(rng, { 80, 4, 3, 3, 3, 3, 2, 2 })) {
    case 0: break;
    case 1: folder = L"c:\\FUZZ\\pool\\"; break;
    case 2: folder = L"fuzz\\pool\\"; break;            // relative: nothing is loaded
    case 3: folder = L"\\\\localhost\\c$\\fuzz\\pool\\"; break;   // UNC: nothing is loaded
    case 4: folder = L"\\fuzz\\pool\\"; break;          // no drive: nothing is loaded
    case 5: folder = L"C:fuzz\\pool\\"; break;          // relative to the drive's folder
    case 6: folder = Units(AR_MAX_MODULE_PATH, L'x'); break;   // unterminated: no report
    default:   // folder and name together pass 259 units: no report
        // The folder is AR_MAX_MODULE_PATH - 1 units long, less 0 to 7, so it still fits its field
        // with a 0. It is the name appended to it that goes over the limit.
        folder = std::wstring(kPoolDir) + Units(AR_MAX_MODULE_PATH - 1 - wcslen(kPoolDir) - rng.Below(8), L'd');
        break;
    }
    // A folder that fills the field is stored without a 0; substr keeps the size right for the
    // memcpy.
    Units folderField = folder.size() >= AR_MAX_MODULE_PATH ? folder.substr(0, AR_MAX_MODULE_PATH)
                                                            : MakeField(rng, folder, AR_MAX_MODULE_PATH);
    memcpy(mi.wszModulePath, folderField.data(), AR_MAX_MODULE_PATH * sizeof(WCHAR));

    // Both picks are cast from an index, so the weights must stay in the order of the enums, one
    // for each value.
    c.place = (ReportPlace)Weighted(rng, { 64, 15, 8, 3, 3, 3, 4 });
    c.logState = (LogState)Weighted(rng, { 50, 8, 30, 4, 4, 4 });
    if (c.logState == LOG_SIZE || c.logState == LOG_BACKUP_DIRECTORY) {
        // Doubled to keep the distance a whole number of 16-bit units: 2 to 8 bytes in half the
        // cases, otherwise 10 to 12000.
        DWORD d = (DWORD)(rng.Chance(50) ? rng.Between(1, 4) : rng.Between(5, 6000)) * 2;
        // With a directory in the backup's place just the last two sizes are used, at or above
        // kRollOverSize. The other state also gets sizes below it.
        switch (c.logState == LOG_BACKUP_DIRECTORY ? 2 + rng.Below(2) : Weighted(rng, { 30, 30, 15, 25 })) {
        case 0: c.cbLog = 2 * (DWORD)rng.Between(40, 50000); break;
        case 1: c.cbLog = kRollOverSize - d; break;
        case 2: c.cbLog = kRollOverSize; break;
        // One byte over is the smallest step past the limit, and it is half a 16-bit unit.
        default: c.cbLog = kRollOverSize + (rng.Chance(20) ? 1 : d); break;
        }
        c.bBackup = rng.Chance(50);
    }
    return c;
}

// Takes the slots with their call counts and picks one call to fail, counted from 1: a slot called
// three times gives 1, 2 or 3. Its own stream leaves the draws of Make untouched. When it returns
// false, the case is unchanged.
bool Generator::ChooseFault(const std::vector<std::pair<std::string, long>> &calls, Case &c) const
{
    Rng rng(Mix(m_seed ^ Mix(c.number) ^ 0x6661756C74ull));
    std::vector<const std::pair<std::string, long> *> called;
    // A slot with a count of 0 has no call that could fail. The pointers refer into calls, which
    // outlives them.
    for (const auto &call : calls)
        if (call.second > 0)
            called.push_back(&call);
    if (called.empty() || !rng.Chance(60))
        return false;
    // every slot alike, whatever its count: the rare calls matter as much
    const auto &pick = *called[rng.Below(called.size())];
    c.faultSlot = pick.first;
    c.lFaultAt = (long)rng.Between(1, (size_t)pick.second);
    return true;
}

// ---- reproducers ----------------------------------------------------------

namespace {

// A field as JSON: a text when arreport reads it back the same, else its units.
json FieldJson(const Units &field, size_t cchField, bool bFolder = false)
{
    Units text = FieldText(field);
    bool bPlain = text.size() < cchField && (!bFolder || (!text.empty() && text.back() == L'\\'));
    for (size_t i = 0; bPlain && i < field.size(); i++) {
        wchar_t wch = field[i];
        if (i > text.size() && wch != L'\0')
            bPlain = false;   // garbage after the 0
        else if (wch >= 0xD800 && wch <= 0xDBFF)
            bPlain = i + 1 < text.size() && field[i + 1] >= 0xDC00 && field[i + 1] <= 0xDFFF && (++i, true);
        else if (wch >= 0xDC00 && wch <= 0xDFFF)
            bPlain = false;
    }
    if (bPlain)
        return ToUtf8(text);
    // the units up to the last one that is not 0
    size_t n = field.size();
    while (n > 0 && field[n - 1] == L'\0')
        n--;
    json units = json::array();
    for (size_t i = 0; i < n; i++)
        units.push_back((unsigned)field[i]);
    return units;
}

// Reads three WORDs from pw. The width is a minimum, so an out-of-range 65535 is written in full
// and fits the buffer: three such values take 17 characters.
std::string Time(const WORD *pw)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%02u:%02u:%02u", pw[0], pw[1], pw[2]);
    return sz;
}

} // namespace

std::string ScanJson(const Case &c)
{
    json root;
    DWORD dwFlags = c.settings.dwScanFlags;   // unaligned in the packed record: no reference to it
    root["settings"] = { { "type", c.settings.bScanType }, { "flags", dwFlags } };
    root["status"] = c.bStatus;
    root["times"] = { { "start", Time(c.awTimes) }, { "finish", Time(c.awTimes + 3) } };
    // The indexes must match those in ReadReproducer, where the same four counters are put back.
    root["counters"] = { { "total_files_scanned", c.adwCounters[0] }, { "hidden_files", c.adwCounters[1] },
                         { "hidden_processes", c.adwCounters[2] }, { "hidden_registry_items", c.adwCounters[3] } };
    json registry = json::array(), files = json::array(), processes = json::array();
    for (const auto &r : c.registry)
        registry.push_back(FieldJson(r, AR_MAX_TEXT));
    for (const auto &f : c.files)
        files.push_back({ { "path", FieldJson(f.path, AR_MAX_TEXT) }, { "kind", f.dwKind } });
    for (const auto &p : c.processes)
        processes.push_back({ { "pid", p.dwPid }, { "name", FieldJson(p.name, AR_MAX_TEXT) },
                              { "path", FieldJson(p.path, AR_MAX_TEXT) } });
    root["registry"] = registry;
    root["files"] = files;
    root["processes"] = processes;
    // All rows are written, empty ones too, because the position of a row decides which match
    // comes first.
    json names = json::array();
    for (const auto &row : c.moduleInfo.aModuleNames)
        names.push_back({ { "old", FieldJson(Units(row.wszOldModuleName, AR_MAX_MODULE_NAME), AR_MAX_MODULE_NAME) },
                          { "new", FieldJson(Units(row.wszNewModuleName, AR_MAX_MODULE_NAME), AR_MAX_MODULE_NAME) } });
    root["modules"] = { { "folder", FieldJson(Units(c.moduleInfo.wszModulePath, AR_MAX_MODULE_PATH),
                                              AR_MAX_MODULE_PATH, true) },
                        { "names", names } };
    // dump throws on text that is not valid UTF-8. Lone surrogates do not reach it as text, since
    // FieldJson writes them as numbers.
    return root.dump(1) + "\n";
}

// One key per line, with values split at blanks by the reader, so a library name must not contain
// any. A dash stands for no library or no fault, because an empty value would shift the fields
// after it. iLibrary is not stored.
std::string CaseText(const Case &c, const std::wstring &libraryName)
{
    std::ostringstream out;
    out << "# dorsk.dll fuzz case " << c.number << " of seed " << c.seed << ": the scan is the .json beside,\n"
        << "# the library the module table names (if any) the .rc beside.\n"
        << "seed " << c.seed << "\n"
        << "case " << c.number << "\n"
        << "enable-log " << c.dwEnableLog << "\n"
        << "library " << (libraryName.empty() ? "-" : ToUtf8(libraryName)) << "\n"
        << "report " << ReportPlaceName(c.place) << "\n"
        << "log " << LogStateName(c.logState) << " " << c.cbLog << " " << (c.bBackup ? 1 : 0) << "\n"
        << "fault " << (c.faultSlot.empty() ? "-" : c.faultSlot) << " " << c.lFaultAt << "\n";
    return out.str();
}

// Returns an empty string on success, otherwise the problem. If the scan cannot be read, c and
// libraryName keep their values; after a bad line in caseText, c is already partly filled. Without
// a library line, libraryName is left as the caller passed it.
std::string ReadReproducer(const std::string &jsonText, const std::string &caseText, Case &c, std::wstring &libraryName)
{
    ScanRecords scan;
    std::string problem = ReadScan(jsonText, LibraryPlace{ kPoolDir }, scan);
    if (!problem.empty())
        return "scan: " + problem;
    // Starts from a fresh Case, so a key missing from caseText leaves that member at its initial
    // value.
    c = Case();
    // Whole fields are copied, not just the text up to the 0, so garbage behind the 0 and
    // unterminated fields survive the round trip.
    for (const auto &r : scan.Registry)
        c.registry.push_back(Units(r.wszPath, AR_MAX_TEXT));
    for (const auto &f : scan.Files)
        c.files.push_back({ Units(f.wszPath, AR_MAX_TEXT), f.dwObjectType });
    for (const auto &p : scan.Processes)
        c.processes.push_back({ p.dwProcessId, Units(p.wszName, AR_MAX_TEXT), Units(p.wszPath, AR_MAX_TEXT) });
    c.adwCounters[0] = scan.Result.dwTotalFilesScanned;
    c.adwCounters[1] = scan.Result.dwHiddenFiles;
    c.adwCounters[2] = scan.Result.dwHiddenProcesses;
    c.adwCounters[3] = scan.Result.dwHiddenRegistryItems;
    c.settings = scan.Settings;
    c.bStatus = scan.bStatus;
    // The inverse of Time: the start goes to indexes 0 to 2, the finish to 3 to 5.
    const SYSTEMTIME *apTimes[2] = { &scan.StartTime, &scan.FinishTime };
    for (int i = 0; i < 2; i++) {
        c.awTimes[3 * i] = apTimes[i]->wHour;
        c.awTimes[3 * i + 1] = apTimes[i]->wMinute;
        c.awTimes[3 * i + 2] = apTimes[i]->wSecond;
    }
    c.moduleInfo = scan.ModuleInfo;

    std::istringstream in(caseText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "seed") fields >> c.seed;
        else if (key == "case") fields >> c.number;
        else if (key == "enable-log") fields >> c.dwEnableLog;
        else if (key == "library") {
            std::string name;
            fields >> name;
            libraryName = name == "-" ? L"" : FromUtf8(name);
        } else if (key == "report") {
            std::string name;
            fields >> name;
            int i = 0;
            while (i < PLACE_COUNT && name != g_apszPlaces[i])
                i++;
            if (i == PLACE_COUNT)
                return "case: unknown report place " + name;
            c.place = (ReportPlace)i;
        } else if (key == "log") {
            std::string name;
            int iBackup = 0;
            // The order follows CaseText: state, size in bytes, then 1 or 0 for the backup.
            fields >> name >> c.cbLog >> iBackup;
            int i = 0;
            while (i < LOG_STATE_COUNT && name != g_apszLogStates[i])
                i++;
            if (i == LOG_STATE_COUNT)
                return "case: unknown log state " + name;
            c.logState = (LogState)i;
            c.bBackup = iBackup != 0;
        } else if (key == "fault") {
            std::string table, slot;
            fields >> table;
            // A slot is stored as two words and joined again with one blank, so faultSlot must
            // have that form to survive the round trip. After a dash the number is ignored and
            // lFaultAt keeps its initial value.
            if (table != "-") {
                fields >> slot >> c.lFaultAt;
                c.faultSlot = table + " " + slot;
            }
        } else {
            // An unknown key is an error rather than skipped, so a misspelt line cannot quietly
            // replay a different case.
            return "case: unknown line " + line;
        }
    }
    return "";
}

} // namespace fuzz
