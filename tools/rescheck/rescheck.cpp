// rescheck - checks a report-string library, as a .rc source or as a built
// DLL, against what dorsk.dll does with its texts:
//   - every string ID the report uses is present and not empty;
//   - every format text carries exactly its English text's conversions;
//   - every text fits its lookup, which would cut it;
//   - every printed line fits its buffer (1,023 units for a report line)
//     with the largest numbers and the longest texts it is combined with,
//     and paths and names of the longest length the English texts print.
//   rescheck FILE...        exit 0: no problems; 1: problems; 2: unreadable
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conversions.h"
#include "report_texts.h"

using namespace rescheck;

namespace {

struct Entry {
    std::wstring text;
    int line = 0;     // in a .rc source; 0 for a DLL
};

struct Table {
    std::map<unsigned, Entry> entries;
    std::vector<std::string> problems;   // found while reading
};

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], cb, NULL, NULL);
    return out;
}

std::wstring Decode(const std::string &bytes, UINT codePage)
{
    if (bytes.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), NULL, 0);
    std::wstring out(cch, L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), &out[0], cch);
    return out;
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
            wchar_t buf[8];
            swprintf(buf, 8, L"\\x%02x", (unsigned)ch);
            shown += buf;
        } else
            shown += ch;
    }
    return ToUtf8(shown + L"\"");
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

// ---- reading a .rc source --------------------------------------------------

class RcReader {
public:
    RcReader(const std::string &bytes, Table &table) : m_src(bytes), m_table(table) {}

    void Read()
    {
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                return;
            if (m_src[m_pos] == '#') {
                Directive();
                continue;
            }
            std::string word = Word();
            if (word.empty()) {
                m_pos++;
                continue;
            }
            if (Upper(word) == "STRINGTABLE")
                StringTable();
        }
    }

private:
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

    void SkipBlank()
    {
        while (m_pos < m_src.size()) {
            char ch = m_src[m_pos];
            if (ch == '\n') {
                m_line++;
                m_pos++;
            } else if (isspace((unsigned char)ch)) {
                m_pos++;
            } else if (m_src.compare(m_pos, 2, "//") == 0) {
                while (m_pos < m_src.size() && m_src[m_pos] != '\n')
                    m_pos++;
            } else if (m_src.compare(m_pos, 2, "/*") == 0) {
                size_t end = m_src.find("*/", m_pos + 2);
                end = end == std::string::npos ? m_src.size() : end + 2;
                m_line += (int)std::count(m_src.begin() + m_pos, m_src.begin() + end, '\n');
                m_pos = end;
            } else {
                return;
            }
        }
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
        size_t end = m_src.find('\n', m_pos);
        std::string text = m_src.substr(m_pos, end == std::string::npos ? std::string::npos : end - m_pos);
        m_pos = end == std::string::npos ? m_src.size() : end;
        std::string compact;
        for (char ch : text)
            if (!isspace((unsigned char)ch))
                compact += ch;
        if (compact.compare(0, 17, "#pragmacode_page(") == 0)
            m_codePage = (UINT)strtoul(compact.c_str() + 17, NULL, 10);
    }

    void StringTable()
    {
        // options (LANGUAGE, CHARACTERISTICS, VERSION) up to BEGIN or {
        for (;;) {
            SkipBlank();
            if (m_pos >= m_src.size())
                return;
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
            if (m_pos >= m_src.size()) {
                Problem(m_line, "the string table has no END");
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
                SkipToLineEnd();
                continue;
            }
            char *pEnd = NULL;
            unsigned long id = strtoul(word.c_str(), &pEnd, 0);
            if (*pEnd != '\0') {
                Problem(line, "string ID " + word + " is not a number; use the number itself");
                SkipToLineEnd();
                continue;
            }
            SkipBlank();
            if (m_pos < m_src.size() && m_src[m_pos] == ',') {
                m_pos++;
                SkipBlank();
            }
            std::wstring text;
            if (!String(text)) {
                Problem(line, "text " + std::to_string(id) + " has no quoted text");
                SkipToLineEnd();
                continue;
            }
            if (m_table.entries.count((unsigned)id)) {
                Problem(line, "text " + std::to_string(id) + " is given a second time (first on line " +
                                  std::to_string(m_table.entries[(unsigned)id].line) + ")");
                continue;
            }
            m_table.entries[(unsigned)id] = Entry{ text, line };
        }
    }

    void SkipToLineEnd()
    {
        while (m_pos < m_src.size() && m_src[m_pos] != '\n')
            m_pos++;
    }

    // A quoted text with the resource compiler's escapes; "" is a quote.
    bool String(std::wstring &text)
    {
        if (m_pos < m_src.size() && (m_src[m_pos] == 'L' || m_src[m_pos] == 'l') && m_pos + 1 < m_src.size() &&
            m_src[m_pos + 1] == '"')
            m_pos++;
        if (m_pos >= m_src.size() || m_src[m_pos] != '"')
            return false;
        m_pos++;
        std::string raw;          // bytes in the source's code page
        std::wstring out;
        auto flush = [&]() {
            out += Decode(raw, m_codePage == 0 ? 1252 : m_codePage);
            raw.clear();
        };
        while (m_pos < m_src.size()) {
            char ch = m_src[m_pos++];
            if (ch == '"') {
                if (m_pos < m_src.size() && m_src[m_pos] == '"') {
                    raw += '"';
                    m_pos++;
                    continue;
                }
                flush();
                text = out;
                return true;
            }
            if (ch == '\n')
                m_line++;
            if (ch != '\\' || m_pos >= m_src.size()) {
                raw += ch;
                continue;
            }
            char esc = m_src[m_pos++];
            const char *simple = strchr("abfnrtv\\'\"?", esc);
            if (simple != NULL && esc != '\0') {
                static const char values[] = "\a\b\f\n\r\t\v\\'\"?";
                raw += values[simple - "abfnrtv\\'\"?"];
            } else if (esc == 'x' || esc == 'X' || (esc >= '0' && esc <= '7')) {
                unsigned value = 0;
                int digits = 0;
                if (esc == 'x' || esc == 'X') {
                    while (digits < 4 && m_pos < m_src.size() && isxdigit((unsigned char)m_src[m_pos])) {
                        value = value * 16 + (unsigned)strtoul(std::string(1, m_src[m_pos++]).c_str(), NULL, 16);
                        digits++;
                    }
                } else {
                    value = (unsigned)(esc - '0');
                    while (digits < 2 && m_pos < m_src.size() && m_src[m_pos] >= '0' && m_src[m_pos] <= '7') {
                        value = value * 8 + (unsigned)(m_src[m_pos++] - '0');
                        digits++;
                    }
                }
                flush();
                out += (wchar_t)value;
            } else {
                raw += '\\';
                raw += esc;
            }
        }
        return false;
    }

    std::string m_src;
    Table &m_table;
    size_t m_pos = 0;
    int m_line = 1;
    UINT m_codePage = 0;
};

bool ReadRc(const std::wstring &path, Table &table, std::string &error)
{
    FILE *pFile = _wfopen(path.c_str(), L"rb");
    if (pFile == NULL) {
        error = "cannot be read";
        return false;
    }
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        bytes.append(buf, n);
    fclose(pFile);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    RcReader(bytes, table).Read();
    return true;
}

// ---- reading a built library ---------------------------------------------

struct DllRead {
    HMODULE hModule;
    Table *pTable;
};

BOOL CALLBACK OneBlock(HMODULE hModule, LPCWSTR, LPWSTR pwszName, LONG_PTR lParam)
{
    Table &table = *((DllRead *)lParam)->pTable;
    if (!IS_INTRESOURCE(pwszName))
        return TRUE;
    unsigned block = (unsigned)(ULONG_PTR)pwszName;
    // The same choice of language as LoadStringW's.
    HRSRC hInfo = FindResourceW(hModule, pwszName, (LPCWSTR)RT_STRING);
    HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : NULL;
    const WCHAR *p = hData ? (const WCHAR *)LockResource(hData) : NULL;
    if (p == NULL)
        return TRUE;
    const WCHAR *pEnd = (const WCHAR *)((const BYTE *)p + SizeofResource(hModule, hInfo));
    for (unsigned i = 0; i < 16 && p < pEnd; i++) {
        unsigned cch = *p++;
        if (p + cch > pEnd)
            break;
        if (cch > 0)
            table.entries[(block - 1) * 16 + i] = Entry{ std::wstring(p, cch), 0 };
        p += cch;
    }
    return TRUE;
}

bool ReadDll(const std::wstring &path, Table &table, std::string &error)
{
    HMODULE hModule = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (hModule == NULL) {
        error = "cannot be loaded as a resource library (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DllRead read = { hModule, &table };
    EnumResourceNamesW(hModule, (LPCWSTR)RT_STRING, OneBlock, (LONG_PTR)&read);
    FreeLibrary(hModule);
    return true;
}

// ---- the checks --------------------------------------------------------------

const ReportText *FindText(unsigned id)
{
    for (size_t i = 0; i < kTextCount; i++)
        if (kTexts[i].id == id)
            return &kTexts[i];
    return nullptr;
}

class Checker {
public:
    explicit Checker(const Table &table) : m_table(table) {}

    std::vector<std::string> Run(std::vector<std::string> &notes)
    {
        for (size_t i = 0; i < kTextCount; i++)
            CheckText(kTexts[i]);
        for (size_t i = 0; i < kLineCount; i++)
            CheckLine(kLines[i]);
        for (const auto &entry : m_table.entries)
            if (FindText(entry.first) == nullptr)
                notes.push_back("text " + std::to_string(entry.first) + " is not used by the report");
        return m_problems;
    }

private:
    // What the report uses for a text: the library's, cut by the lookup
    // (and at a 0 unit), or the English text where the library has none or
    // its conversions differ.
    std::wstring Used(unsigned id, size_t capacity) const
    {
        const ReportText *pText = FindText(id);
        auto it = m_table.entries.find(id);
        if (it == m_table.entries.end())
            return pText->fallback;
        std::wstring text = it->second.text.substr(0, it->second.text.find(L'\0'));
        if (text.size() > capacity - 1)
            text.resize(capacity - 1);
        if (text.empty())
            return pText->fallback;
        if (IsFormat(id) && !SameConversions(text, pText->fallback))
            return pText->fallback;
        return text;
    }

    static bool IsFormat(unsigned id)
    {
        for (size_t i = 0; i < kLineCount; i++)
            if (kLines[i].formatId == id)
                return true;
        return false;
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

    void CheckText(const ReportText &text)
    {
        auto it = m_table.entries.find(text.id);
        if (it == m_table.entries.end()) {
            Problem(text.id, "missing; the report would use the English text " + Quoted(text.fallback));
            return;
        }
        std::wstring value = it->second.text;
        size_t nul = value.find(L'\0');
        if (nul != std::wstring::npos) {
            Problem(text.id, "holds a 0 character at unit " + std::to_string(nul + 1) +
                                 "; the report would end the text there");
            value.resize(nul);
        }
        if (value.empty()) {
            Problem(text.id, "empty; the report would use the English text " + Quoted(text.fallback));
            return;
        }
        if (value.size() > text.capacity - 1)
            Problem(text.id, "too long: " + std::to_string(value.size()) + " units, and its lookup keeps at most " +
                                 std::to_string(text.capacity - 1) + "; the report would show it cut");
        if (!IsFormat(text.id))
            return;
        std::wstring cut = value.substr(0, text.capacity - 1);
        Conversions got = ReadConversions(cut), want = ReadConversions(text.fallback);
        if (got.broken)
            Problem(text.id, Quoted(cut) + " has a '%' at unit " + std::to_string(got.brokenAt + 1) +
                                 " that starts no conversion (write %% for a percent sign); it must carry exactly " +
                                 ConversionList(want.items) + " like " + Quoted(text.fallback) +
                                 "; the report would use the English text");
        else if (got.items != want.items)
            Problem(text.id, Quoted(cut) + " carries the conversions " + ConversionList(got.items) +
                                 " but must carry exactly " + ConversionList(want.items) + ", in that order, like " +
                                 Quoted(text.fallback) + "; the report would use the English text");
    }

    // Units a conversion prints for an argument of the given length or value.
    static size_t Printed(const std::wstring &conversion, const LineArg &arg, size_t argUnits)
    {
        if (arg.kind != ARG_NUMBER)
            return argUnits;
        size_t digits = std::to_string(arg.maximum).size();
        unsigned long width = wcstoul(conversion.c_str() + 1 + (conversion[1] == L'0' ? 1 : 0), NULL, 10);
        return std::max<size_t>(digits, width);
    }

    size_t ArgUnits(const LineArg &arg, std::string &shown) const
    {
        switch (arg.kind) {
        case ARG_TEXTS: {
            size_t longest = 0;
            for (unsigned id : arg.ids) {
                if (id == 0)
                    break;
                longest = std::max(longest, Used(id, arg.capacity).size());
                shown += (shown.empty() ? "text " : " or ") + std::to_string(id);
            }
            return longest;
        }
        case ARG_PATH:
            shown = std::string("a ") + arg.what + " of " + std::to_string(kLongestPathOrName) + " units";
            return kLongestPathOrName;
        case ARG_NUMBER:
            shown = std::to_string(arg.maximum);
            return std::to_string(arg.maximum).size();
        case ARG_PRODUCT:
        default:
            shown = "the product name";
            return ProductUnits();
        }
    }

    size_t ProductUnits() const { return PrintedUnits(kLines[0]); }

    size_t PrintedUnits(const ReportLine &line) const
    {
        std::string shown;
        return PrintedUnits(line, shown);
    }

    size_t PrintedUnits(const ReportLine &line, std::string &shown) const
    {
        std::wstring format = line.formatId ? Used(line.formatId, 260) : line.fixedFormat;
        Conversions conv = ReadConversions(format);   // as used, never broken
        size_t units = 0, iConversion = 0;
        for (size_t i = 0; i < format.size();) {
            if (format[i] != L'%') {
                units++;
                i++;
            } else if (i + 1 < format.size() && format[i + 1] == L'%') {
                units++;   // "%%" prints one '%'
                i += 2;
            } else {
                const std::wstring &conversion = conv.items[iConversion];
                if ((int)iConversion < line.argCount) {
                    std::string one;
                    units += Printed(conversion, line.args[iConversion], ArgUnits(line.args[iConversion], one));
                    if (shown.find(one) == std::string::npos)
                        shown += (shown.empty() ? "" : ", ") + one;
                }
                i += conversion.size();
                iConversion++;
            }
        }
        return units;
    }

    void CheckLine(const ReportLine &line)
    {
        std::string shown;
        size_t units = PrintedUnits(line, shown);
        if (units <= line.capacity - 1)
            return;
        std::string room = line.capacity == 1024 ? "a report line holds at most 1023"
                                                 : "it is made in " + std::to_string(line.capacity) +
                                                       " units, so at most " + std::to_string(line.capacity - 1) +
                                                       " fit";
        Problem(line.ownerId, "the " + std::string(line.name) + " reaches " + std::to_string(units) +
                                  " units with " + shown + "; " + room + ", and the report would fail");
    }

    const Table &m_table;
    std::vector<std::string> m_problems;
};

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

} // namespace

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        Print("usage: rescheck FILE...   (a report-string library: a .rc source or a built .dll)");
        return 2;
    }
    int result = 0;
    for (int i = 1; i < argc; i++) {
        std::wstring path = argv[i];
        std::string name = ToUtf8(path);
        Table table;
        std::string error;
        bool read = EndsWith(path, L".rc") ? ReadRc(path, table, error) : ReadDll(path, table, error);
        if (!read) {
            Print(name + ": " + error);
            result = std::max(result, 2);
            continue;
        }
        std::vector<std::string> notes;
        std::vector<std::string> problems = table.problems;
        std::vector<std::string> checked = Checker(table).Run(notes);
        problems.insert(problems.end(), checked.begin(), checked.end());
        for (const auto &problem : problems)
            Print(name + ": " + problem);
        for (const auto &note : notes)
            Print(name + ": note: " + note);
        if (problems.empty()) {
            Print(name + ": all " + std::to_string(kTextCount) + " texts fit the report");
        } else {
            Print(name + ": " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems"));
            result = std::max(result, 1);
        }
    }
    return result;
}
