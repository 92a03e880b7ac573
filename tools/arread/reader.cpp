// reader.cpp - the report read back by its table of lines, for every
// language that may have written it at once: a language that cannot
// explain a line drops out, and the first line none explains is the problem.
#include "reader.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "date_line.h"

namespace arread {

namespace {

const size_t kMaxLine = AR_CCH_LINE - 1;   // units a report line holds
// The end part of a shortened value takes whole escapes (up to ten units,
// <U+10FFFF>), so a shortened line can stop short of the limit by nine.
const size_t kShortenedSlack = 9;

// Equality of units by their bytes: the standard compare of char16_t
// strings goes unit by unit, and every line is compared this way.
bool Equal(const Units &a, const Units &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Whether text holds part at offset at.
bool HasAt(const Units &text, size_t at, const Units &part)
{
    return at <= text.size() && part.size() <= text.size() - at &&
           memcmp(text.data() + at, part.data(), part.size() * sizeof(char16_t)) == 0;
}

std::string Quoted(const Units &text)
{
    std::string shown = ToUtf8(text.size() > 80 ? text.substr(0, 77) : text);
    return "\"" + shown + (text.size() > 80 ? "...\"" : "\"");
}

// The report's file as lines: UTF-16LE, CR LF between lines, none after
// the last. Problems with the bytes themselves come first.
class LineSource {
public:
    explicit LineSource(FILE *pFile) : m_pFile(pFile) {}
    LineSource(const char *pb, size_t cb) : m_pFile(nullptr), m_pbMemory(pb), m_cbMemory(cb) {}

    // The next line; false at the end (or a problem, then set).
    bool Next(Units &line, bool &bBreak, Problem &problem)
    {
        if (m_bDone)
            return false;
        line.clear();
        for (;;) {
            if (m_iBuf + 2 > m_cbBuf && !Fill()) {
                if (m_cbBuf - m_iBuf == 1) {
                    problem = { m_line + 1, 0, "the file has an odd number of bytes (" +
                                                   std::to_string(m_cbRead + 1) + "): it is cut inside a character" };
                    return false;
                }
                m_bDone = true;
                bBreak = false;
                m_line++;
                return true;
            }
            if (m_cbRead == 0 && m_buf[0] == (char)0xFF && m_buf[1] == (char)0xFE) {
                problem = { 1, 1, "starts with a byte-order mark (FF FE); dorsk.dll writes none" };
                return false;
            }
            // the units up to the next CR or LF, in one piece
            size_t i = FindBreak(m_iBuf);
            size_t cUnits = (i - m_iBuf) / 2;
            if (line.size() + cUnits > kMaxLine) {
                problem = { m_line + 1, kMaxLine + 1, "longer than any report line (1023 units)" };
                return false;
            }
            size_t at = line.size();
            line.resize(at + cUnits);
            memcpy(&line[at], m_buf + m_iBuf, cUnits * 2);
            m_cbRead += i - m_iBuf;
            m_iBuf = i;
            if (i + 1 >= m_cbBuf)
                continue;   // the buffer ran out inside the line
            bool bCr = m_buf[i] == '\r';
            m_iBuf += 2;
            m_cbRead += 2;
            if (!bCr) {
                problem = { m_line + 1, line.size() + 1, "a bare LF (0A 00) without a CR before it: lines end in CR LF" };
                return false;
            }
            if (m_iBuf + 2 > m_cbBuf)
                Fill();
            if (m_iBuf + 2 > m_cbBuf || m_buf[m_iBuf] != '\n' || m_buf[m_iBuf + 1] != 0) {
                problem = { m_line + 1, line.size() + 1, "a bare CR (0D 00) without its LF: lines end in CR LF" };
                return false;
            }
            m_iBuf += 2;
            m_cbRead += 2;
            bBreak = true;
            m_line++;
            return true;
        }
    }

    unsigned long Line() const { return m_line; }

private:
    // The offset of the first CR or LF unit from i on, or of the incomplete
    // unit (or the end) when there is none.
    size_t FindBreak(size_t i) const
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Four units at a time: a line is looked at only where some unit is
        // below U+000E, which in a report is only the line break.
        for (; i + 8 <= m_cbBuf; i += 8) {
            uint64_t units;
            memcpy(&units, m_buf + i, 8);
            if (((units - 0x000E000E000E000Eull) & ~units & 0x8000800080008000ull) == 0)
                continue;
            for (size_t k = i; k < i + 8; k += 2)
                if (m_buf[k + 1] == 0 && (m_buf[k] == '\r' || m_buf[k] == '\n'))
                    return k;
        }
#endif
        for (; i + 1 < m_cbBuf; i += 2)
            if (m_buf[i + 1] == 0 && (m_buf[i] == '\r' || m_buf[i] == '\n'))
                break;
        return i;
    }

    // More bytes behind those not yet taken; false at the end.
    bool Fill()
    {
        size_t cbLeft = m_cbBuf - m_iBuf;
        memmove(m_buf, m_buf + m_iBuf, cbLeft);
        size_t cbRoom = sizeof(m_buf) - cbLeft, cbTaken = 0;
        if (m_pFile != nullptr) {
            cbTaken = fread(m_buf + cbLeft, 1, cbRoom, m_pFile);
        } else {
            cbTaken = std::min(cbRoom, m_cbMemory - m_iMemory);
            memcpy(m_buf + cbLeft, m_pbMemory + m_iMemory, cbTaken);
            m_iMemory += cbTaken;
        }
        m_cbBuf = cbLeft + cbTaken;
        m_iBuf = 0;
        return m_cbBuf >= 2;
    }

    FILE *m_pFile;
    const char *m_pbMemory = nullptr;   // without a file: the report's bytes
    size_t m_cbMemory = 0, m_iMemory = 0;
    char m_buf[65536];
    size_t m_iBuf = 0, m_cbBuf = 0;
    unsigned long long m_cbRead = 0;
    unsigned long m_line = 0;    // lines handed out
    bool m_bDone = false;
};

// A one-%s format's text before and after its value.
void Split(const Units &format, Units &prefix, Units &suffix)
{
    size_t at = 0;
    for (; at < format.size(); at++) {
        if (format[at] == u'%' && at + 1 < format.size() && format[at + 1] == u'%')
            at++;
        else if (format[at] == u'%')
            break;
    }
    prefix = Render(format.substr(0, at), {}, {});
    suffix = at + 2 <= format.size() ? Render(format.substr(at + 2), {}, {}) : Units();
}

bool MatchValue(const Units &prefix, const Units &suffix, const Units &line, Value &value)
{
    if (line.size() < prefix.size() + suffix.size() || !HasAt(line, 0, prefix) ||
        !HasAt(line, line.size() - suffix.size(), suffix))
        return false;
    value.bShortened = false;
    value.written.assign(line, prefix.size(), line.size() - prefix.size() - suffix.size());
    // Only a line at (or, past an escape, just short of) the limit can
    // have been shortened; a shorter value with "..." holds it as it is.
    if (line.size() + kShortenedSlack < kMaxLine)
        return true;
    size_t room = kMaxLine - prefix.size() - suffix.size();
    size_t half = room >= 3 ? (room - 3) / 2 : 0;
    const Units mark = u"...";
    for (size_t s = std::min(half, value.written.size()); s + kShortenedSlack + 1 > half; s--) {
        if (value.written.compare(s, 3, mark) == 0) {
            value.bShortened = true;
            value.start = value.written.substr(0, s);
            value.end = value.written.substr(s + 3);
            return true;
        }
        if (s == 0)
            break;
    }
    // Earlier builds kept only the start.
    if (value.written.size() >= 3 && value.written.compare(value.written.size() - 3, 3, mark) == 0) {
        value.bShortened = true;
        value.start = value.written.substr(0, value.written.size() - 3);
    }
    return true;
}

// The numbers of a %u / %0Nu format, written as the format writes them.
// A number's digits may run on into digits of the format's own text
// ("%u57"): each number takes the most digits that leave the rest of the
// line to the format, trying fewer when the rest does not follow. No number
// passes maximum (a time's parts are 16-bit).
bool MatchNumbersFrom(const Units &format, size_t iFormat, const Units &line, size_t iLine,
                      unsigned long long maximum, std::vector<unsigned long> &numbers)
{
    for (size_t i = iFormat; i < format.size(); i++) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] != u'%') {
            while (i < format.size() && format[i] != u'u')
                i++;
            size_t cDigits = 0;
            while (iLine + cDigits < line.size() && line[iLine + cDigits] >= u'0' && line[iLine + cDigits] <= u'9' &&
                   cDigits < 10)
                cDigits++;
            for (; cDigits > 0; cDigits--) {
                unsigned long long value = 0;
                for (size_t k = 0; k < cDigits; k++)
                    value = value * 10 + (line[iLine + k] - u'0');
                if (value > maximum)
                    continue;
                numbers.push_back((unsigned long)value);
                if (MatchNumbersFrom(format, i + 1, line, iLine + cDigits, maximum, numbers))
                    return true;
                numbers.pop_back();
            }
            return false;
        }
        if (format[i] == u'%')
            i++;
        if (iLine >= line.size() || line[iLine] != format[i])
            return false;
        iLine++;
    }
    return iLine == line.size() && Render(format, {}, numbers) == line;
}

bool MatchNumbers(const Units &format, const Units &line, unsigned long long maximum,
                  std::vector<unsigned long> &numbers)
{
    numbers.clear();
    return MatchNumbersFrom(format, 0, line, 0, maximum, numbers);
}

size_t CommonPrefix(const Units &a, const Units &b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        n++;
    return n;
}

// A language's lines as far as they are fixed, made once: the whole line
// of each choice, and a value's text before and after it.
struct RowPatterns {
    std::vector<Units> choices;   // CHOICE, SETTINGS (set, clear per settings row), TEXT, FIXED, PRODUCT, VERSION, NAME's no-name line
    Units prefix, suffix;         // VALUE, NAME
};

std::vector<RowPatterns> MakePatterns(const Language &l)
{
    std::vector<RowPatterns> patterns(g_lines.size());
    for (size_t i = 0; i < g_lines.size(); i++) {
        const LineRow &row = g_lines[i];
        RowPatterns &p = patterns[i];
        switch (row.kind) {
        case AR_LINE_EMPTY: p.choices = { Units() }; break;
        case AR_LINE_FIXED: p.choices = { FromWide(row.fixed) }; break;
        case AR_LINE_TEXT: p.choices = { l.texts[row.texts[0]] }; break;
        case AR_LINE_PRODUCT: p.choices = { Render(l.texts[row.format], { l.product }, {}) }; break;
        case AR_LINE_VERSION:
            p.choices = { Render(FromWide(row.fixed), { l.product, l.texts[row.texts[0]] }, {}) + l.texts[row.texts[1]] };
            break;
        case AR_LINE_SETTINGS:
            for (const SettingsRow &s : g_settings) {
                p.choices.push_back(Render(l.texts[s.format], { l.texts[s.set] }, {}));
                p.choices.push_back(Render(l.texts[s.format], { l.texts[s.clear] }, {}));
            }
            break;
        case AR_LINE_CHOICE:
            for (size_t k = 0; k < 3 && row.texts[k] != AR_TEXT_NONE; k++)
                p.choices.push_back(Render(l.texts[row.format], { l.texts[row.texts[k]] }, {}));
            break;
        case AR_LINE_NAME:
            p.choices = { Render(l.texts[row.format], { l.texts[row.texts[0]] }, {}) };
            Split(l.texts[row.format], p.prefix, p.suffix);
            break;
        case AR_LINE_VALUE: Split(l.texts[row.format], p.prefix, p.suffix); break;
        default: break;
        }
    }
    return patterns;
}

// What one line is, by one language.
struct LineMatch {
    size_t row = 0;           // index in g_lines
    size_t choice = 0;        // CHOICE: which value text; SETTINGS: 0 set, 1 clear
    Value value;
    bool bNamed = false;      // NAME
    std::vector<unsigned long> numbers;
};

class Reader {
public:
    Reader(const std::vector<Language> &languages, ReportSink &sink, std::vector<std::string> &notes)
        : m_sink(sink), m_notes(notes)
    {
        // A language with the very texts of one before it reads alike: the first is named.
        for (const Language &language : languages) {
            bool bSame = false;
            for (const Language *pKept : m_alive)
                bSame = bSame || pKept->texts == language.texts;
            if (bSame)
                continue;
            m_patternOf.push_back(m_patterns.size());
            m_patterns.push_back(MakePatterns(language));
            m_alive.push_back(&language);
        }
        for (size_t i = 0; i < g_lines.size(); i++) {
            const LineRow &row = g_lines[i];
            if (row.section == AR_SECTION_REGISTRY || row.section == AR_SECTION_FILE ||
                row.section == AR_SECTION_PROCESS || row.section == AR_SECTION_NOTHING_FOUND ||
                row.section == AR_SECTION_STATISTICS) {
                if (i == 0 || g_lines[i - 1].section != row.section)
                    m_starts.push_back(i);
            }
        }
    }

    bool Read(LineSource &source, Problem &problem, const Language **ppMatched)
    {
        Units line;
        bool bBreak = false;
        while (source.Next(line, bBreak, problem)) {
            if (!Line(source.Line(), line, bBreak, problem))
                return false;
            if (m_bEnded)
                break;
        }
        if (!problem.message.empty())
            return false;
        if (!m_bEnded) {
            problem = { source.Line(), 0, "cut short: the report ends before its " + Describe(m_row) +
                                              "; a whole report ends with the hidden registry items line" };
            if (source.Line() == 1 && line.empty())
                problem.message = "the file is empty";
            return false;
        }
        *ppMatched = m_alive.front();
        return true;
    }

private:
    std::string Describe(size_t iRow) const
    {
        if (g_lines[iRow].kind == AR_LINE_SETTINGS)
            return g_settings[m_sub].name;
        std::string name = g_lines[iRow].name;
        for (auto &ch : name)
            ch = ch == '_' ? ' ' : (char)tolower((unsigned char)ch);
        return name + " line";
    }

    // The line the row would be with this language, as far as it is fixed.
    Units Expected(size_t iRow, const Language &l) const
    {
        const LineRow &row = g_lines[iRow];
        switch (row.kind) {
        case AR_LINE_EMPTY: return Units();
        case AR_LINE_FIXED: return FromWide(row.fixed);
        case AR_LINE_TEXT: return l.texts[row.texts[0]];
        case AR_LINE_PRODUCT: return Render(l.texts[row.format], { l.product }, {});
        case AR_LINE_DATE: return u"Monday, 05 January, 2015, Time 14:03:09";
        case AR_LINE_VERSION:
            return Render(FromWide(row.fixed), { l.product, l.texts[row.texts[0]] }, {}) + l.texts[row.texts[1]];
        case AR_LINE_SETTINGS: {
            const SettingsRow &s = g_settings[m_sub];
            return Render(l.texts[s.format], { l.texts[s.set] }, {});
        }
        case AR_LINE_CHOICE: return Render(l.texts[row.format], { l.texts[row.texts[0]] }, {});
        case AR_LINE_NAME: return Render(l.texts[row.format], { l.texts[row.texts[0]] }, {});
        case AR_LINE_VALUE: {
            Units prefix, suffix;
            Split(l.texts[row.format], prefix, suffix);
            return prefix;
        }
        case AR_LINE_NUMBER: return Render(l.texts[row.format], {}, { 0, 0, 0 });
        }
        return Units();
    }

    bool MatchRow(size_t iRow, const Units &line, size_t iLanguage, LineMatch &m) const
    {
        const LineRow &row = g_lines[iRow];
        const Language &l = *m_alive[iLanguage];
        const RowPatterns &p = m_patterns[m_patternOf[iLanguage]][iRow];
        m.row = iRow;
        switch (row.kind) {
        case AR_LINE_EMPTY:
        case AR_LINE_FIXED:
        case AR_LINE_TEXT:
        case AR_LINE_PRODUCT:
        case AR_LINE_VERSION:
            return Equal(line, p.choices[0]);
        case AR_LINE_DATE:
            return IsDateLine(line);
        case AR_LINE_SETTINGS:
            m.choice = Equal(line, p.choices[2 * m_sub]) ? 0 : 1;
            return m.choice == 0 || Equal(line, p.choices[2 * m_sub + 1]);
        case AR_LINE_CHOICE:
            for (size_t i = 0; i < p.choices.size(); i++)
                if (Equal(line, p.choices[i])) {
                    m.choice = i;
                    return true;
                }
            return false;
        case AR_LINE_NAME:
            m.bNamed = !Equal(line, p.choices[0]);
            return !m.bNamed || MatchValue(p.prefix, p.suffix, line, m.value);
        case AR_LINE_VALUE:
            return MatchValue(p.prefix, p.suffix, line, m.value);
        case AR_LINE_NUMBER:
            return MatchNumbers(l.texts[row.format], line,
                                iRow == LINE_STARTED || iRow == LINE_FINISHED ? 65535 : 4294967295ull, m.numbers);
        }
        return false;
    }

    // The rows the line may be: the next one, or between blocks any
    // block's first row, the nothing-found line or the statistics.
    const std::vector<size_t> &Candidates() const
    {
        if (!m_bBetween) {
            m_next[0] = m_row;
            return m_next;
        }
        return m_starts;
    }

    bool Line(unsigned long lineNo, const Units &line, bool bBreak, Problem &problem)
    {
        LineMatch &first = m_first;
        size_t cAlive = 0;
        for (size_t iLanguage = 0; iLanguage < m_alive.size(); iLanguage++) {
            for (size_t iRow : Candidates()) {
                LineMatch &m = cAlive == 0 ? m_first : m_other;
                if (!MatchRow(iRow, line, iLanguage, m))
                    continue;
                if (cAlive == 0 || m.row == first.row) {
                    m_alive[cAlive] = m_alive[iLanguage];
                    m_patternOf[cAlive++] = m_patternOf[iLanguage];
                }
                break;
            }
        }
        if (cAlive == 0)
            return Unexplained(lineNo, line, bBreak, problem);
        m_alive.resize(cAlive);
        m_patternOf.resize(cAlive);
        const LineRow &row = g_lines[first.row];
        if (m_bBetween && !Order(lineNo, row.section, problem))
            return false;
        m_bBetween = false;
        m_pCurrent = &line;
        Take(lineNo, first, *m_alive.front());

        bool bLast = first.row + 1 == g_lines.size();
        if (bLast) {
            if (bBreak) {
                problem = { lineNo, line.size() + 1, "a line break after the last line: the report ends without one" };
                return false;
            }
            m_bEnded = true;
            Finish();
            return true;
        }
        if (!bBreak) {
            problem = { lineNo, line.size() + 1, "cut short: the file ends after this " + Describe(first.row) +
                                                     "; a whole report ends with the hidden registry items line" };
            return false;
        }
        Advance(first.row);
        return true;
    }

    bool Unexplained(unsigned long lineNo, const Units &line, bool bBreak, Problem &problem)
    {
        const Language &l = *m_alive.front();
        std::vector<size_t> rows = Candidates();
        std::string expected;
        size_t column = 0;
        for (size_t iRow : rows) {
            if (m_bBetween && !Allowed(g_lines[iRow].section))
                continue;
            Units want = Expected(iRow, l);
            column = std::max(column, CommonPrefix(line, want));
            expected += (expected.empty() ? "" : " or ") + Describe(iRow) +
                        (g_lines[iRow].kind == AR_LINE_EMPTY ? " (empty)" : " (" + Quoted(want) + (g_lines[iRow].kind == AR_LINE_VALUE ? "..." : "") + ")");
        }
        std::string languages;
        for (const Language *p : m_alive)
            languages += (languages.empty() ? "" : ", ") + (p->code.empty() ? p->source : p->code);
        problem = { lineNo, column + 1, "" };
        if (!bBreak && line.size() < Expected(rows.front(), l).size() &&
            Expected(rows.front(), l).compare(0, line.size(), line) == 0)
            problem.message = "cut short inside the " + Describe(rows.front());
        else
            problem.message = "no text explains this line (texts: " + languages + "): expected the " + expected +
                              ", got " + Quoted(line);
        return false;
    }

    bool Allowed(AR_SECTION section) const
    {
        if (section == AR_SECTION_NOTHING_FOUND)
            return m_phase == AR_SECTION_OBJECTS;
        if (section == AR_SECTION_STATISTICS)
            return m_phase != AR_SECTION_OBJECTS;
        return section >= m_phase;
    }

    bool Order(unsigned long lineNo, AR_SECTION section, Problem &problem)
    {
        static const char *names[] = { "", "", "", "registry item", "file", "process", "", "" };
        static const char *plural[] = { "", "", "", "registry items", "files", "processes", "", "" };
        if (Allowed(section)) {
            m_phase = section;
            return true;
        }
        problem = { lineNo, 1, "" };
        if (section == AR_SECTION_STATISTICS)
            problem.message = "the objects section is empty: without objects a report says the nothing-found text";
        else if (section == AR_SECTION_NOTHING_FOUND)
            problem.message = "the nothing-found line after objects";
        else
            problem.message = std::string("blocks out of order: a ") + names[section] + " after the " +
                              plural[m_phase] + "; registry items come first, then files, then processes";
        return false;
    }

    void Advance(size_t iRow)
    {
        const LineRow &row = g_lines[iRow];
        if (row.kind == AR_LINE_SETTINGS && ++m_sub < g_settings.size()) {
            m_row = iRow;
            return;
        }
        m_sub = 0;
        m_row = iRow + 1;
        bool bSectionEnd = g_lines[m_row].section != row.section;
        if (bSectionEnd && (row.section == AR_SECTION_OBJECTS || row.section == AR_SECTION_REGISTRY ||
                            row.section == AR_SECTION_FILE || row.section == AR_SECTION_PROCESS))
            m_bBetween = true;
        if (bSectionEnd && row.section == AR_SECTION_SETTINGS)
            m_sink.Head(m_head, *m_alive.front());
    }

    // Keeps what the line says.
    void Take(unsigned long lineNo, const LineMatch &m, const Language &l)
    {
        const LineRow &row = g_lines[m.row];
        LineId id = (LineId)m.row;
        if (row.section == AR_SECTION_HEADER)
            m_head.product = l.product;
        if (id == LINE_TITLE) m_head.title = *m_pCurrent;
        if (id == LINE_DATE) m_head.date = *m_pCurrent;
        if (id == LINE_VERSION) m_head.version = *m_pCurrent;
        if (id == LINE_COMPANY) m_head.company = *m_pCurrent;
        if (id == LINE_HEADING) m_head.heading = *m_pCurrent;
        if (row.kind == AR_LINE_SETTINGS) {
            const SettingsRow &s = g_settings[m_sub];
            if (s.format == AR_TEXT_SCAN_TYPE_FORMAT)
                m_head.scanType = m.choice == 0 ? 1 : 2;
            else
                m_head.flags.push_back({ &s, m.choice == 0 });
        }
        if (row.section == AR_SECTION_REGISTRY || row.section == AR_SECTION_FILE || row.section == AR_SECTION_PROCESS)
            TakeObject(lineNo, m, l);
        if (row.section == AR_SECTION_NOTHING_FOUND)
            m_tail.bNothingFound = true;
        if (id == LINE_STARTED)
            std::copy(m.numbers.begin(), m.numbers.end(), m_tail.start);
        if (id == LINE_FINISHED)
            std::copy(m.numbers.begin(), m.numbers.end(), m_tail.finish);
        if (id == LINE_SCAN_STATUS) {
            m_tail.status = (unsigned)m.choice + 1;
            m_tail.statusWord = l.texts[row.texts[m.choice]];
        }
        static const LineId counters[] = { LINE_FILES_SCANNED, LINE_HIDDEN_FILES, LINE_HIDDEN_PROCESSES,
                                           LINE_HIDDEN_REGISTRY };
        for (int i = 0; i < 4; i++)
            if (id == counters[i])
                m_tail.counters[i] = m.numbers[0];
    }

    void TakeObject(unsigned long lineNo, const LineMatch &m, const Language &l)
    {
        const LineRow &row = g_lines[m.row];
        bool bFirst = m.row == 0 || g_lines[m.row - 1].section != row.section;
        if (bFirst) {
            m_object.kind = 0;
            m_object.bNamed = false;
            // emptied, not replaced: the values' buffers go round from line to line
            for (Value *pValue : { &m_object.name, &m_object.path }) {
                pValue->written.clear();
                pValue->bShortened = false;
                pValue->start.clear();
                pValue->end.clear();
            }
            m_object.pid = 0;
            m_object.section = row.section;
            m_object.line = lineNo;
        }
        switch (row.kind) {
        case AR_LINE_CHOICE:
            if (row.format == AR_TEXT_TYPE_FORMAT) {
                m_object.type = l.texts[row.texts[m.choice]];
                m_object.kind = row.texts[m.choice] == AR_TEXT_TYPE_ADS ? 3 : 0;
            } else if (row.format == AR_TEXT_STATUS_FORMAT) {
                m_object.status = l.texts[row.texts[m.choice]];
            }
            break;
        case AR_LINE_NAME:
            m_object.bNamed = m.bNamed;
            std::swap(m_object.name, m_first.value);
            break;
        case AR_LINE_VALUE:
            std::swap(row.format == AR_TEXT_NAME_FORMAT ? m_object.name : m_object.path, m_first.value);
            if (row.format == AR_TEXT_NAME_FORMAT)
                m_object.bNamed = true;
            break;
        case AR_LINE_NUMBER:
            m_object.pid = m.numbers[0];
            break;
        case AR_LINE_EMPTY:
            if (row.section == AR_SECTION_FILE && m_object.kind != 3)
                m_object.kind = m_object.bNamed ? 1 : 2;
            m_tail.listed[row.section - AR_SECTION_REGISTRY]++;
            m_sink.Object(m_object, l);
            break;
        default:
            break;
        }
    }

    void Finish()
    {
        static const char *what[] = { "hidden files", "hidden processes", "hidden registry items" };
        const unsigned long listed[] = { m_tail.listed[1], m_tail.listed[2], m_tail.listed[0] };
        for (int i = 0; i < 3; i++)
            if (m_tail.counters[i + 1] != listed[i])
                m_notes.push_back(std::string("the counter of ") + what[i] + " says " +
                                  std::to_string(m_tail.counters[i + 1]) + ", the report lists " +
                                  std::to_string(listed[i]) + " (the scanner supplies both)");
        m_sink.Tail(m_tail, *m_alive.front());
    }

    ReportSink &m_sink;
    const Units *m_pCurrent = nullptr;   // the line being taken, as written
    std::vector<std::string> &m_notes;
    std::vector<const Language *> m_alive;
    std::vector<size_t> m_starts;      // first rows of the sections that may follow a block
    mutable std::vector<size_t> m_next = { 0 };
    std::vector<std::vector<RowPatterns>> m_patterns;   // per language
    std::vector<size_t> m_patternOf;   // of each alive language
    LineMatch m_first, m_other;
    size_t m_row = 0, m_sub = 0;
    bool m_bBetween = false, m_bEnded = false;
    AR_SECTION m_phase = AR_SECTION_OBJECTS;
    ReportHead m_head;
    ReportTail m_tail;
    ReportObject m_object;
};

} // namespace

Units Unescape(const Units &written)
{
    if (written.find(u'<') == Units::npos)
        return written;
    Units out;
    for (size_t i = 0; i < written.size(); i++) {
        if (written.compare(i, 3, u"<U+") == 0) {
            size_t j = i + 3;
            unsigned long cp = 0;
            while (j < written.size() && j - i - 3 < 6 &&
                   ((written[j] >= u'0' && written[j] <= u'9') || (written[j] >= u'A' && written[j] <= u'F')))
                cp = cp * 16 + (written[j] <= u'9' ? written[j] - u'0' : written[j] - u'A' + 10), j++;
            size_t digits = j - i - 3;
            bool bCanonical = digits == 4 || (digits >= 5 && cp > 0xFFFF && written[i + 3] != u'0');
            if (j < written.size() && written[j] == u'>' && bCanonical && cp <= 0x10FFFF) {
                if (cp > 0xFFFF) {
                    out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
                    out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    out += (char16_t)cp;
                }
                i = j;
                continue;
            }
        }
        out += written[i];
    }
    return out;
}

bool ReadReport(FILE *pFile, const std::vector<Language> &languages, ReportSink &sink, Problem &problem,
                std::vector<std::string> &notes, const Language **ppMatched)
{
    Reader reader(languages, sink, notes);
    LineSource source(pFile);
    return reader.Read(source, problem, ppMatched);
}

bool ReadReport(const std::string &bytes, const std::vector<Language> &languages, ReportSink &sink, Problem &problem,
                std::vector<std::string> &notes, const Language **ppMatched)
{
    Reader reader(languages, sink, notes);
    std::unique_ptr<LineSource> pSource(new LineSource(bytes.data(), bytes.size()));   // 64 KiB: not on the stack
    return reader.Read(*pSource, problem, ppMatched);
}

} // namespace arread
