// conversions.h - the conversions of a print format, read by one rule for the
// DLL (before it uses a format text of the library) and the translators'
// checker: every '%' that is not "%%" starts a conversion of flags, width,
// precision and size characters ending in a conversion letter; a '%' that
// ends otherwise (a cut text, "%y") forms no conversion.
#pragma once

#include <wchar.h>

#define AR_CONVERSION_FOUND  1
#define AR_CONVERSION_NONE   0      // no more conversions
#define AR_CONVERSION_BROKEN (-1)   // a '%' that forms none

// The next conversion at or after *ppwsz: its start and length; *ppwsz moves past it.
inline int ArNextConversion(const wchar_t **ppwsz, const wchar_t **ppwszSpec, size_t *pcchSpec)
{
    const wchar_t *p = *ppwsz;

    for (;;) {
        while (*p != L'\0' && *p != L'%')
            p++;
        if (*p == L'\0')
            return AR_CONVERSION_NONE;
        if (p[1] == L'%') {
            p += 2;
            continue;
        }
        const wchar_t *pwszSpec = p++;
        while (*p != L'\0' && wcschr(L"-+ #0123456789.*hlLIwjzt", *p) != NULL)
            p++;
        if (*p == L'\0' || wcschr(L"cCdiouxXeEfgGaAnpsSZ", *p) == NULL) {
            *ppwszSpec = pwszSpec;
            *pcchSpec = (size_t)(p - pwszSpec);
            return AR_CONVERSION_BROKEN;
        }
        p++;
        *ppwszSpec = pwszSpec;
        *pcchSpec = (size_t)(p - pwszSpec);
        *ppwsz = p;
        return AR_CONVERSION_FOUND;
    }
}

// The units a format prints besides what its conversions print: every unit
// outside a conversion, "%%" as one. (A broken '%' counts with the rest.)
inline size_t ArFixedUnits(const wchar_t *pwszFormat)
{
    size_t cchFixed = 0;

    for (const wchar_t *p = pwszFormat;;) {
        const wchar_t *pwszFrom = p, *pwszSpec = NULL;
        size_t cchSpec = 0;
        int iFound = ArNextConversion(&p, &pwszSpec, &cchSpec);
        const wchar_t *pwszTo = iFound == AR_CONVERSION_FOUND ? pwszSpec : pwszFrom + wcslen(pwszFrom);
        // Before a conversion every '%' is one of a "%%".
        for (const wchar_t *q = pwszFrom; q < pwszTo; q++) {
            if (*q == L'%' && q + 1 < pwszTo && q[1] == L'%')
                q++;
            cchFixed++;
        }
        if (iFound != AR_CONVERSION_FOUND)
            return cchFixed;
    }
}

// Whether a format carries the same conversions as its reference, character
// for character and in order.
inline bool ArSameConversions(const wchar_t *pwszFormat, const wchar_t *pwszReference)
{
    for (;;) {
        const wchar_t *pwszSpec = NULL, *pwszRefSpec = NULL;
        size_t cchSpec = 0, cchRefSpec = 0;
        int iFound = ArNextConversion(&pwszFormat, &pwszSpec, &cchSpec);
        int iRefFound = ArNextConversion(&pwszReference, &pwszRefSpec, &cchRefSpec);
        if (iFound != iRefFound || iFound == AR_CONVERSION_BROKEN)
            return false;
        if (iFound == AR_CONVERSION_NONE)
            return true;
        if (cchSpec != cchRefSpec || wmemcmp(pwszSpec, pwszRefSpec, cchSpec) != 0)
            return false;
    }
}
