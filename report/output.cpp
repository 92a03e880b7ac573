// output.cpp - the report's output primitives.
//
// Every text goes to the file in one write and every line break in another;
// nothing is buffered, so a failing write is noticed at the text it concerns.
#include "output.h"

#include <stdio.h>
#include <wchar.h>

#include "../log/debuglog.h"
#include "../os/os_seam.h"

BOOLEAN WriteLine(int fdReport)
{
    size_t cchBreak = 0;

    if (fdReport == -1)
        return FALSE;
    g_ReportOs.pfnLseek(fdReport, 0, SEEK_END);
    if (FAILED(g_ReportOs.pfnStringCchLengthW(L"\r\n", 6, &cchBreak)))
        return FALSE;
    if (g_ReportOs.pfnWrite(fdReport, L"\r\n", (unsigned)(cchBreak * sizeof(WCHAR))) != 4) {
        LogError(L"WriteLine", L"Error in line");
        return FALSE;
    }
    return TRUE;
}

HRESULT LoadReportString(HMODULE hResLib, UINT uStringId, LPWSTR pwszBuffer, size_t cchBuffer,
                         LPCWSTR pwszFallback)
{
    // No lookup with a null handle: Windows would search the scanner's own
    // string table, whose unrelated texts share our IDs.
    if (hResLib != NULL && g_ReportOs.pfnLoadStringW(hResLib, uStringId, pwszBuffer, (int)cchBuffer) > 0)
        return S_OK;
    return g_ReportOs.pfnStringCchCopyW(pwszBuffer, cchBuffer, pwszFallback);
}

HRESULT WriteReportText(int fdReport, LPCWSTR pwszText, size_t cchMax)
{
    size_t cchText = 0;

    if (FAILED(g_ReportOs.pfnStringCchLengthW(pwszText, cchMax, &cchText)))
        return AR_E_LENGTH;
    // An empty text writes 0 bytes and succeeds.
    int cbText = (int)(cchText * sizeof(WCHAR));
    if (g_ReportOs.pfnWrite(fdReport, pwszText, (unsigned)cbText) != cbText)
        return AR_E_WRITE;
    return S_OK;
}

void SystemTimeToTm(const SYSTEMTIME *pSystemTime, struct tm *pTm)
{
    if (pSystemTime == NULL || pTm == NULL)
        return;
    pTm->tm_year = pSystemTime->wYear - 1900;
    pTm->tm_mon = pSystemTime->wMonth - 1;
    pTm->tm_wday = pSystemTime->wDayOfWeek;
    pTm->tm_mday = pSystemTime->wDay;
    pTm->tm_hour = pSystemTime->wHour;
    pTm->tm_min = pSystemTime->wMinute;
    pTm->tm_sec = pSystemTime->wSecond;
}

BOOLEAN ReportFail(const AR_OUTPUT *pOut, LPCWSTR pwszMessage)
{
    LogError(pOut->pwszFunction, pwszMessage);
    return FALSE;
}

BOOLEAN LookupText(const AR_OUTPUT *pOut, const AR_REPORT_TEXT *pText, LPWSTR pwszBuffer, size_t cchBuffer)
{
    if (FAILED(LoadReportString(pOut->hResLib, pText->uId, pwszBuffer, cchBuffer, pText->pwszFallback)))
        return ReportFail(pOut, pText->pwszCopyFailed);
    return TRUE;
}

// The next conversion of a print format, from its '%' to its letter. 1: found,
// 0: no more, -1: a '%' that does not form a conversion (a cut text ends so).
static int NextConversion(LPCWSTR *ppwsz, LPCWSTR *ppwszSpec, size_t *pcchSpec)
{
    LPCWSTR p = *ppwsz;

    for (;;) {
        while (*p != L'\0' && *p != L'%')
            p++;
        if (*p == L'\0')
            return 0;
        if (p[1] == L'%') {
            p += 2;
            continue;
        }
        LPCWSTR pwszSpec = p++;
        while (*p != L'\0' && wcschr(L"-+ #0123456789.*hlLIwjzt", *p) != NULL)
            p++;
        if (*p == L'\0' || wcschr(L"cCdiouxXeEfgGaAnpsSZ", *p) == NULL)
            return -1;
        p++;
        *ppwszSpec = pwszSpec;
        *pcchSpec = (size_t)(p - pwszSpec);
        *ppwsz = p;
        return 1;
    }
}

BOOLEAN SameConversions(LPCWSTR pwszFormat, LPCWSTR pwszReference)
{
    for (;;) {
        LPCWSTR pwszSpec = NULL, pwszRefSpec = NULL;
        size_t cchSpec = 0, cchRefSpec = 0;
        int iFound = NextConversion(&pwszFormat, &pwszSpec, &cchSpec);
        int iRefFound = NextConversion(&pwszReference, &pwszRefSpec, &cchRefSpec);
        if (iFound != iRefFound || iFound < 0)
            return FALSE;
        if (iFound == 0)
            return TRUE;
        if (cchSpec != cchRefSpec || wmemcmp(pwszSpec, pwszRefSpec, cchSpec) != 0)
            return FALSE;
    }
}

BOOLEAN LookupFormat(const AR_OUTPUT *pOut, const AR_REPORT_TEXT *pText, LPWSTR pwszBuffer, size_t cchBuffer)
{
    if (!LookupText(pOut, pText, pwszBuffer, cchBuffer))
        return FALSE;
    if (SameConversions(pwszBuffer, pText->pwszFallback))
        return TRUE;
    WCHAR wszMessage[64];
    _snwprintf(wszMessage, 63, L"Format check failed for text %u", pText->uId);
    wszMessage[63] = L'\0';
    LogError(pOut->pwszFunction, wszMessage);
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszBuffer, cchBuffer, pText->pwszFallback)))
        return ReportFail(pOut, pText->pwszCopyFailed);
    return TRUE;
}

BOOLEAN CopyText(const AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc, LPCWSTR pwszFailed)
{
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszDest, cchDest, pwszSrc)))
        return ReportFail(pOut, pwszFailed);
    return TRUE;
}

static BOOLEAN PrintTextV(const AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFailed,
                          LPCWSTR pwszFormat, va_list args)
{
    if (FAILED(g_ReportOs.pfnStringCchVPrintfW(pwszDest, cchDest, pwszFormat, args)))
        return ReportFail(pOut, pwszFailed);   // a line that does not fit is never written cut
    return TRUE;
}

BOOLEAN PrintText(const AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFailed,
                  LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    BOOLEAN bPrinted = PrintTextV(pOut, pwszDest, cchDest, pwszFailed, pwszFormat, args);
    va_end(args);
    return bPrinted;
}

BOOLEAN MeasureText(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, size_t *pcchText, LPCWSTR pwszFailed)
{
    if (FAILED(g_ReportOs.pfnStringCchLengthW(pwszText, cchMax, pcchText)))
        return ReportFail(pOut, pwszFailed);
    return TRUE;
}

BOOLEAN WriteMeasured(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchText, LPCWSTR pwszFailed)
{
    int cbText = (int)(cchText * sizeof(WCHAR));
    if (g_ReportOs.pfnWrite(pOut->fdReport, pwszText, (unsigned)cbText) != cbText)
        return ReportFail(pOut, pwszFailed);
    return TRUE;
}

BOOLEAN WriteText(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, LPCWSTR pwszLengthFailed,
                  LPCWSTR pwszWriteFailed)
{
    HRESULT hr = WriteReportText(pOut->fdReport, pwszText, cchMax);
    if (FAILED(hr))
        return ReportFail(pOut, hr == AR_E_WRITE ? pwszWriteFailed : pwszLengthFailed);
    return TRUE;
}

BOOLEAN WriteFormattedLine(const AR_OUTPUT *pOut, LPWSTR pwszLine, const AR_LINE_MESSAGES *pMessages,
                           LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    BOOLEAN bPrinted = PrintTextV(pOut, pwszLine, AR_CCH_LINE, pMessages->pwszPrintFailed, pwszFormat, args);
    va_end(args);
    return bPrinted &&
           WriteText(pOut, pwszLine, AR_CCH_LINE, pMessages->pwszLengthFailed, pMessages->pwszWriteFailed);
}

BOOLEAN EndLines(const AR_OUTPUT *pOut, int nBreaks)
{
    for (int i = 0; i < nBreaks; i++) {
        if (!WriteLine(pOut->fdReport))
            return ReportFail(pOut, L"Error in writing line break");
    }
    return TRUE;
}
