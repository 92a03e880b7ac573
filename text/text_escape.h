// text_escape.h - how a text that came from outside is shown, one rule for
// the report, the log and the resource library's texts: every character
// that could break a line, make it read backwards, hide in it unseen or make
// a strict UTF-16 decoder refuse the file is written as <U+XXXX>, and so is
// a '<' that starts "U+", so that every escape in a line stands for exactly
// one code point of the text. No allocation: the caller's buffer, whole
// items (a unit, a surrogate pair or an escape). It lies in text/, below
// both report/ and log/, so that neither reaches into the other for it.
#pragma once

#include <stddef.h>
#include <wchar.h>

#define AR_CCH_ESCAPE   10   // the longest escape, "<U+10FFFF>"
#define AR_CCH_ELLIPSIS 3    // "...", where a shortened text was cut

// Code points shown as escapes: C0 and C1 controls and DEL; the line and
// paragraph separators; the bidirectional marks, embeddings, overrides and
// isolates; the invisible and default-ignorable characters (zero-width
// ones, fillers, variation selectors, tags); the noncharacters; and the
// surrogates, which reach here only unpaired.
inline bool ArIsEscapedCodePoint(unsigned uCodePoint)
{
    static const unsigned auRanges[][2] = {
        { 0x0000, 0x001F },   { 0x007F, 0x009F }, { 0x00AD, 0x00AD }, { 0x034F, 0x034F },   { 0x061C, 0x061C },
        { 0x115F, 0x1160 },   { 0x17B4, 0x17B5 }, { 0x180B, 0x180F }, { 0x200B, 0x200F },   { 0x2028, 0x202E },
        { 0x2060, 0x206F },   { 0x3164, 0x3164 }, { 0xD800, 0xDFFF }, { 0xFDD0, 0xFDEF },   { 0xFE00, 0xFE0F },
        { 0xFEFF, 0xFEFF },   { 0xFFA0, 0xFFA0 }, { 0xFFF0, 0xFFFB }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A },
        { 0xE0000, 0xE0FFF },
    };
    if (uCodePoint >= 0x20 && uCodePoint < 0x7F)
        return false;   // printable ASCII, most of every name
    if ((uCodePoint & 0xFFFE) == 0xFFFE)
        return true;   // the last two code points of every plane
    for (const auto &range : auRanges)
        if (uCodePoint >= range[0] && uCodePoint <= range[1])
            return true;
    return false;
}

// A unit escaped wherever it stands: a code point of the set below U+10000
// that is no surrogate (a surrogate is escaped only unpaired, a '<' only
// before "U+": both depend on their neighbours).
inline bool ArIsEscapedUnit(wchar_t wch)
{
    return (wch < 0xD800 || wch > 0xDFFF) && ArIsEscapedCodePoint((unsigned)wch);
}

// One item of a text: the units it takes there and the units it is shown in.
typedef struct AR_TEXT_ITEM {
    size_t cchSource;   // 1, or 2 for a surrogate pair
    size_t cchShown;    // cchSource, or the escape's length
    unsigned uCodePoint;
    bool bEscaped;
} AR_TEXT_ITEM;

inline bool ArIsHighSurrogate(wchar_t wch)
{
    return wch >= 0xD800 && wch <= 0xDBFF;
}
inline bool ArIsLowSurrogate(wchar_t wch)
{
    return wch >= 0xDC00 && wch <= 0xDFFF;
}

// The item that starts at pwsz[i], which is not the terminating 0. A pair
// is a high surrogate with a low one right after it; any other surrogate is
// unpaired. A '<' is escaped when "U+" follows it in the text.
inline AR_TEXT_ITEM ArItemAt(const wchar_t *pwsz, size_t i)
{
    AR_TEXT_ITEM item = { 1, 1, (unsigned)pwsz[i], false };

    if (ArIsHighSurrogate(pwsz[i]) && ArIsLowSurrogate(pwsz[i + 1])) {
        item.cchSource = 2;
        item.uCodePoint = 0x10000 + (((unsigned)pwsz[i] - 0xD800) << 10) + ((unsigned)pwsz[i + 1] - 0xDC00);
    }
    item.bEscaped =
        ArIsEscapedCodePoint(item.uCodePoint) || (pwsz[i] == L'<' && pwsz[i + 1] == L'U' && pwsz[i + 2] == L'+');
    item.cchShown = !item.bEscaped ? item.cchSource : item.uCodePoint > 0xFFFFF ? 10 : item.uCodePoint > 0xFFFF ? 9 : 8;
    return item;
}

// The item that ends just before pwsz[iEnd] (iEnd > 0, at an item's end):
// a pair is found the same from either side.
inline AR_TEXT_ITEM ArItemBefore(const wchar_t *pwsz, size_t iEnd)
{
    if (iEnd >= 2 && ArIsLowSurrogate(pwsz[iEnd - 1]) && ArIsHighSurrogate(pwsz[iEnd - 2]))
        return ArItemAt(pwsz, iEnd - 2);
    return ArItemAt(pwsz, iEnd - 1);
}

// Writes the item at pwszSrc[iSrc] as shown: its units, or its escape with
// at least four upper-case hexadecimal digits. Returns the units written.
inline size_t ArPutItem(const wchar_t *pwszSrc, size_t iSrc, const AR_TEXT_ITEM *pItem, wchar_t *pwszDest)
{
    static const wchar_t wszHex[] = L"0123456789ABCDEF";
    size_t iDest = 0;

    if (!pItem->bEscaped) {
        for (size_t i = 0; i < pItem->cchSource; i++)
            pwszDest[iDest++] = pwszSrc[iSrc + i];
        return iDest;
    }
    pwszDest[iDest++] = L'<';
    pwszDest[iDest++] = L'U';
    pwszDest[iDest++] = L'+';
    for (int iShift = (int)(pItem->cchShown - 5) * 4; iShift >= 0; iShift -= 4)
        pwszDest[iDest++] = wszHex[(pItem->uCodePoint >> iShift) & 0xF];
    pwszDest[iDest++] = L'>';
    return iDest;
}

// Copies pwszSrc to pwszDest, escaped, as far as it fits in cchDest units
// with the terminating 0; an escape or a surrogate pair is copied whole or
// not at all. Returns the number of source units taken; *pcchDest is the
// length written. The whole text was taken when pwszSrc[result] is 0. A
// text may be taken in several calls, each going on where the last one
// stopped: every decision looks ahead in pwszSrc, never back.
inline size_t ArEscapeText(const wchar_t *pwszSrc, wchar_t *pwszDest, size_t cchDest, size_t *pcchDest)
{
    size_t iSrc = 0, iDest = 0;

    if (cchDest == 0) {
        *pcchDest = 0;
        return 0;
    }
    while (pwszSrc[iSrc] != L'\0') {
        AR_TEXT_ITEM item = ArItemAt(pwszSrc, iSrc);
        if (iDest + item.cchShown >= cchDest)
            break;
        iDest += ArPutItem(pwszSrc, iSrc, &item, pwszDest + iDest);
        iSrc += item.cchSource;
    }
    pwszDest[iDest] = L'\0';
    *pcchDest = iDest;
    return iSrc;
}

// Shows pwszSrc escaped in cchDest units with the terminating 0: whole when
// it fits, else cut in the middle, as Windows compacts a path: its start,
// "...", its end. The start takes whole items up to half of the room left
// after "..." (rounded down), the end whole items up to what the start left,
// so the key or file name that ends a path is always shown. Returns whether
// the text was shortened; *pcchDest is the length written. (A buffer of 3
// units or less gets no "...", only what fits.)
inline bool ArShowText(const wchar_t *pwszSrc, wchar_t *pwszDest, size_t cchDest, size_t *pcchDest)
{
    size_t cchSrc = 0, cchWhole = 0;

    while (pwszSrc[cchSrc] != L'\0') {
        AR_TEXT_ITEM item = ArItemAt(pwszSrc, cchSrc);
        cchWhole += item.cchShown;
        cchSrc += item.cchSource;
    }
    if (cchWhole < cchDest || cchDest <= AR_CCH_ELLIPSIS) {
        ArEscapeText(pwszSrc, pwszDest, cchDest, pcchDest);
        return cchWhole >= cchDest;
    }

    // Neither walk can reach the other's items: together they take less than the whole.
    size_t cchRoom = cchDest - 1 - AR_CCH_ELLIPSIS;
    size_t iStartEnd = 0, cchStart = 0, iEndStart = cchSrc, cchEnd = 0, iDest = 0;
    for (;;) {
        AR_TEXT_ITEM item = ArItemAt(pwszSrc, iStartEnd);
        if (cchStart + item.cchShown > cchRoom / 2)
            break;
        cchStart += item.cchShown;
        iStartEnd += item.cchSource;
    }
    for (;;) {
        AR_TEXT_ITEM item = ArItemBefore(pwszSrc, iEndStart);
        if (cchStart + cchEnd + item.cchShown > cchRoom)
            break;
        cchEnd += item.cchShown;
        iEndStart -= item.cchSource;
    }
    for (size_t i = 0; i < iStartEnd;) {
        AR_TEXT_ITEM item = ArItemAt(pwszSrc, i);
        iDest += ArPutItem(pwszSrc, i, &item, pwszDest + iDest);
        i += item.cchSource;
    }
    for (int i = 0; i < AR_CCH_ELLIPSIS; i++)
        pwszDest[iDest++] = L'.';
    for (size_t i = iEndStart; i < cchSrc;) {
        AR_TEXT_ITEM item = ArItemAt(pwszSrc, i);
        iDest += ArPutItem(pwszSrc, i, &item, pwszDest + iDest);
        i += item.cchSource;
    }
    pwszDest[iDest] = L'\0';
    *pcchDest = iDest;
    return true;
}

// Whether a text holds a character that this rule escapes: a resource
// library text that does is not used (its built-in text is), judged as it
// was read into its buffer. *piAt is the unit where the first one starts and
// *puCodePoint its code point (U+003C for a '<' that starts "U+").
inline bool ArFindEscaped(const wchar_t *pwsz, size_t *piAt, unsigned *puCodePoint)
{
    for (size_t i = 0; pwsz[i] != L'\0';) {
        AR_TEXT_ITEM item = ArItemAt(pwsz, i);
        if (item.bEscaped) {
            *piAt = i;
            *puCodePoint = item.uCodePoint;
            return true;
        }
        i += item.cchSource;
    }
    return false;
}
