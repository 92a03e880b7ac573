// text_escape.h - how a text that came from outside is shown: every control
// character and every bidirectional control as <U+XXXX>, so that a name can
// neither break a line nor make it read backwards. The report and the log
// show names the same way. No allocation: the caller's buffer, whole units.
#pragma once

#include <wchar.h>

#define AR_CCH_ESCAPE 8   // "<U+XXXX>"

// C0 and C1 controls, DEL, and the bidirectional marks, embeddings,
// overrides and isolates.
inline bool ArIsEscapedUnit(wchar_t wch)
{
    return wch < 0x20 || (wch >= 0x7F && wch <= 0x9F) || wch == 0x061C || wch == 0x200E || wch == 0x200F ||
           (wch >= 0x202A && wch <= 0x202E) || (wch >= 0x2066 && wch <= 0x2069);
}

// Copies pwszSrc to pwszDest, escaped, as far as it fits in cchDest units
// with the terminating 0; an escape or a surrogate pair is copied whole or
// not at all. Returns the number of source units taken; *pcchDest is the
// length written. The whole text was taken when pwszSrc[result] is 0.
inline size_t ArEscapeText(const wchar_t *pwszSrc, wchar_t *pwszDest, size_t cchDest, size_t *pcchDest)
{
    static const wchar_t wszHex[] = L"0123456789ABCDEF";
    size_t iSrc = 0, iDest = 0;

    if (cchDest == 0) {
        *pcchDest = 0;
        return 0;
    }
    while (pwszSrc[iSrc] != L'\0') {
        wchar_t wch = pwszSrc[iSrc];
        if (ArIsEscapedUnit(wch)) {
            if (iDest + AR_CCH_ESCAPE >= cchDest)
                break;
            pwszDest[iDest++] = L'<';
            pwszDest[iDest++] = L'U';
            pwszDest[iDest++] = L'+';
            for (int iShift = 12; iShift >= 0; iShift -= 4)
                pwszDest[iDest++] = wszHex[(wch >> iShift) & 0xF];
            pwszDest[iDest++] = L'>';
            iSrc++;
        } else if (wch >= 0xD800 && wch <= 0xDBFF && pwszSrc[iSrc + 1] >= 0xDC00 && pwszSrc[iSrc + 1] <= 0xDFFF) {
            if (iDest + 2 >= cchDest)
                break;
            pwszDest[iDest++] = wch;
            pwszDest[iDest++] = pwszSrc[iSrc + 1];
            iSrc += 2;
        } else {
            if (iDest + 1 >= cchDest)
                break;
            pwszDest[iDest++] = wch;
            iSrc++;
        }
    }
    pwszDest[iDest] = L'\0';
    *pcchDest = iDest;
    return iSrc;
}
