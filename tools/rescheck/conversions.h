// conversions.h - the conversions of a print format, read by the same rule
// that dorsk.dll applies before it uses a format text from the library
// (report/output.cpp, SameConversions): every '%' that is not "%%" starts a
// conversion of flags, width, precision and size characters ending in a
// conversion letter; a '%' that ends otherwise (a cut text, "%y") is broken.
#pragma once

#include <string>
#include <vector>

namespace rescheck {

struct Conversions {
    std::vector<std::wstring> items;   // "%s", "%02u", ... in order
    bool broken = false;               // a '%' that forms no conversion
    size_t brokenAt = 0;               // its index in the text
};

inline Conversions ReadConversions(const std::wstring &format)
{
    static const std::wstring middle = L"-+ #0123456789.*hlLIwjzt";
    static const std::wstring letters = L"cCdiouxXeEfgGaAnpsSZ";
    Conversions result;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != L'%') {
            i++;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            i += 2;
            continue;
        }
        size_t start = i++;
        while (i < format.size() && middle.find(format[i]) != std::wstring::npos)
            i++;
        if (i >= format.size() || letters.find(format[i]) == std::wstring::npos) {
            result.broken = true;
            result.brokenAt = start;
            return result;
        }
        i++;
        result.items.push_back(format.substr(start, i - start));
    }
    return result;
}

// The DLL's rule: the same conversions, character for character, in the same order.
inline bool SameConversions(const std::wstring &format, const std::wstring &reference)
{
    Conversions a = ReadConversions(format), b = ReadConversions(reference);
    return !a.broken && !b.broken && a.items == b.items;
}

} // namespace rescheck
