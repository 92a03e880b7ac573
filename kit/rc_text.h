// rc_text.h - a quoted text of a .rc string table as windres builds it, and
// the blanks and comments between, for the tools that read a library's
// source (arread, rescheck): one reader, so both take a source's texts as its
// built library holds them. No Windows call: arread builds on any host.
#pragma once

#include <ctype.h>

#include <algorithm>
#include <string>

// How a quoted text ended.
enum RcTextEnd {
    RC_TEXT_CLOSED,
    RC_TEXT_MISSING,         // no quote where the text starts
    RC_TEXT_UNCLOSED,        // its line ends first: windres takes the text to there
    RC_TEXT_ESCAPED_QUOTE,   // with \" in it, which windres and rc.exe refuse ("" is a quote)
};

// Blanks, line ends (counted in line) and comments from pos on, as between
// the statements of a string table.
inline void SkipRcBlank(const std::string &src, size_t &pos, int &line)
{
    while (pos < src.size()) {
        if (src[pos] == '\n') {
            line++;
            pos++;
        } else if (isspace((unsigned char)src[pos])) {
            pos++;
        } else if (src.compare(pos, 2, "//") == 0) {
            pos = std::min(src.find('\n', pos), src.size());
        } else if (src.compare(pos, 2, "/*") == 0) {
            size_t end = src.find("*/", pos + 2);
            end = end == std::string::npos ? src.size() : end + 2;
            line += (int)std::count(src.begin() + (std::ptrdiff_t)pos, src.begin() + (std::ptrdiff_t)end, '\n');
            pos = end;
        } else {
            return;
        }
    }
}

// The text at pos, "..." or L"...", into text; pos ends after it (or at its
// line's end). A backslash at a line's end continues the text on the next
// line, counted in line. String holds UTF-16 units (std::wstring,
// std::u16string); fromUtf8 decodes the source's bytes (code page 65001).
//
// The escapes are windres's: \n \r \t \\, \a (a backspace, as in rc.exe),
// \b \f \v, \x with two hex digits (four in an L"..." text), \ and up to three
// octal digits. Any other backslash stays in the text with the letter after it.
template <typename String>
RcTextEnd ReadRcText(const std::string &src, size_t &pos, int &line, String &text,
                     String (*fromUtf8)(const std::string &))
{
    typedef typename String::value_type Unit;
    bool bWide = pos + 1 < src.size() && (src[pos] == 'L' || src[pos] == 'l') && src[pos + 1] == '"';
    if (bWide)
        pos++;
    if (pos >= src.size() || src[pos] != '"')
        return RC_TEXT_MISSING;
    pos++;
    text.clear();
    bool bEscapedQuote = false;
    std::string raw;   // UTF-8 bytes not yet decoded
    auto flush = [&]() {
        text += fromUtf8(raw);
        raw.clear();
    };
    auto lineEnd = [&](size_t at) { return src[at] == '\n' || src.compare(at, 2, "\r\n") == 0; };
    while (pos < src.size() && !lineEnd(pos)) {
        char ch = src[pos++];
        if (ch == '"') {
            if (pos < src.size() && src[pos] == '"') {
                raw += '"';
                pos++;
                continue;
            }
            flush();
            return bEscapedQuote ? RC_TEXT_ESCAPED_QUOTE : RC_TEXT_CLOSED;
        }
        if (ch != '\\' || pos >= src.size()) {
            raw += ch;
            continue;
        }
        if (lineEnd(pos)) {
            pos += src[pos] == '\r' ? 2 : 1;
            line++;
            continue;
        }
        char esc = src[pos++];
        static const char simple[] = "nrt\\abfv";
        static const char values[] = "\n\r\t\\\b\b\f\v";
        const char *pSimple = std::char_traits<char>::find(simple, sizeof(simple) - 1, esc);
        if (pSimple != nullptr) {
            raw += values[pSimple - simple];
        } else if (esc == 'x' || esc == 'X' || (esc >= '0' && esc <= '7')) {
            bool bHex = esc == 'x' || esc == 'X';
            unsigned value = bHex ? 0 : (unsigned)(esc - '0');
            int most = bHex && bWide ? 4 : 2;   // octal: two after the first
            for (int digits = 0; digits < most && pos < src.size(); digits++) {
                char d = src[pos];
                int digit = d >= '0' && d <= (bHex ? '9' : '7') ? d - '0'
                            : bHex && d >= 'a' && d <= 'f'      ? d - 'a' + 10
                            : bHex && d >= 'A' && d <= 'F'      ? d - 'A' + 10
                                                                : -1;
                if (digit < 0)
                    break;
                value = value * (bHex ? 16 : 8) + (unsigned)digit;
                pos++;
            }
            // the unit itself, also in a narrow text (where windres's own
            // reading of a byte above 0x7F is no rule to follow)
            flush();
            text += (Unit)value;
        } else {
            // \" is read as a quote so that the text reads on, and named
            bEscapedQuote = bEscapedQuote || esc == '"';
            if (esc != '"')
                raw += '\\';
            raw += esc;
        }
    }
    flush();
    return bEscapedQuote ? RC_TEXT_ESCAPED_QUOTE : RC_TEXT_UNCLOSED;
}

// A text that did not end RC_TEXT_CLOSED in words, after "text 133 ";
// unclosed: the tool's own words for that.
inline std::string RcTextProblem(RcTextEnd end, const char *unclosed)
{
    switch (end) {
    case RC_TEXT_MISSING:
        return "has no quoted text";
    case RC_TEXT_UNCLOSED:
        return unclosed;
    case RC_TEXT_ESCAPED_QUOTE:
        return "writes a quote as \\\", which the resource compiler refuses; write \"\" for a quote";
    case RC_TEXT_CLOSED:
        break;
    }
    return "";
}
