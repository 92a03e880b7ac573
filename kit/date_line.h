// date_line.h - line 2 of a report, the time of writing, as dorsk.dll
// writes it with wcsftime and "%A, %d %B, %Y, Time %X" in the "C" locale:
// "Monday, 05 January, 2015, Time 14:03:09". arreport (--date) and arread
// hold a date line to the same shape.
#pragma once

#include <string>

template <typename Text> bool IsDateLine(const Text &line)
{
    static const char *const days[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
    static const char *const months[] = { "January", "February", "March", "April", "May", "June", "July",
                                          "August", "September", "October", "November", "December" };
    size_t at = 0;
    auto word = [&](const char *const *words, int count) {
        for (int i = 0; i < count; i++) {
            size_t n = std::char_traits<char>::length(words[i]);
            bool bSame = at + n <= line.size();
            for (size_t k = 0; bSame && k < n; k++)
                bSame = line[at + k] == (typename Text::value_type)words[i][k];
            if (bSame) {
                at += n;
                return true;
            }
        }
        return false;
    };
    auto literal = [&](const char *text) {
        const char *list[] = { text };
        return word(list, 1);
    };
    // digits: exactly n, or (n == 0) four or five for the year
    auto number = [&](size_t n, unsigned long maximum) {
        size_t start = at;
        unsigned long value = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 5)
            value = value * 10 + (unsigned long)(line[at++] - '0');
        size_t got = at - start;
        return (n == 0 ? got == 4 || got == 5 : got == n) && value <= maximum;
    };
    return word(days, 7) && literal(", ") && number(2, 31) && literal(" ") && word(months, 12) && literal(", ") &&
           number(0, 30827) && literal(", Time ") && number(2, 23) && literal(":") && number(2, 59) &&
           literal(":") && number(2, 59) && at == line.size();
}
