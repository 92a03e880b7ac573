// output.cpp - the report's output steps.
//
// Every text goes to the file in one write and every line break in another;
// nothing is buffered, so a failing write is noticed at the text it concerns.
#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <wchar.h>

#include "../log/debuglog.h"
#include "../text/text_escape.h"
#include "../os/os_seam.h"
#include "conversions.h"

BOOLEAN Fail(AR_OUTPUT *pOut, AR_SITE site, DWORD dwError)
{
    LogError(site.pwszFunction, site.pwszMessage);
    if (pOut->dwError == ERROR_SUCCESS)
        pOut->dwError = dwError;
    return FALSE;
}

// Writes cchText units in one write. FALSE: it came up short, and
// *pdwError is why: the system's reason when it gave one, ENOSPC as a full
// disk. A disk that fills up part-way through a write may leave no reason
// at all (Wine's runtime does so); only a second try tells it, and the
// report is discarded whatever that writes.
static BOOLEAN WriteBytes(int fd, LPCWSTR pwszText, size_t cchText, DWORD *pdwError)
{
    int cbText = (int)(cchText * sizeof(WCHAR));

    // No reason of an earlier call may pass for this write's.
    g_ReportOs.pfnSetLastError(ERROR_SUCCESS);
    g_ReportOs.pfnTakeErrno();
    if (g_ReportOs.pfnWrite(fd, pwszText, (unsigned)cbText) == cbText)
        return TRUE;
    *pdwError = g_ReportOs.pfnGetLastError();
    if (*pdwError != ERROR_SUCCESS)
        return FALSE;
    if (g_ReportOs.pfnTakeErrno() == ENOSPC) {
        *pdwError = ERROR_DISK_FULL;
        return FALSE;
    }
    g_ReportOs.pfnWrite(fd, pwszText, (unsigned)cbText);
    *pdwError = g_ReportOs.pfnGetLastError();
    if (*pdwError == ERROR_SUCCESS)
        *pdwError = ERROR_WRITE_FAULT;
    return FALSE;
}

// One CR LF at the end of the file; logged as the line writer it always was.
// The descriptor is at the end already: the report is written only through
// it, and no one else may write the file, so no seek goes before the break.
// *pdwError: why it failed.
static BOOLEAN WriteLineBreak(int fdReport, DWORD *pdwError)
{
    size_t cchBreak = 0;

    if (FAILED(g_ReportOs.pfnStringCchLengthW(L"\r\n", 6, &cchBreak))) {
        *pdwError = ERROR_INVALID_DATA;
        return FALSE;
    }
    // The reason is taken before the log line, whose own calls would replace it.
    if (!WriteBytes(fdReport, L"\r\n", cchBreak, pdwError)) {
        LogError(L"WriteLine", L"Error in line");
        return FALSE;
    }
    return TRUE;
}

BOOLEAN LookupText(AR_OUTPUT *pOut, const AR_TEXT_USE *pUse, LPWSTR pwszBuffer)
{
    const AR_TEXT_ROW *pRow = &g_aReportTexts[pUse->eText];

    // No lookup with a null handle: Windows would search the scanner's own
    // string table, whose unrelated texts share our IDs.
    if (pOut->hResLib != NULL &&
        g_ReportOs.pfnLoadStringW(pOut->hResLib, pRow->uId, pwszBuffer, (int)pRow->cchLookup) > 0) {
        // A text that would break, reorder or hide a line is no translation:
        // judged as the lookup cut it, the built-in text takes its place.
        size_t iAt = 0;
        unsigned uCodePoint = 0;
        if (!ArFindEscaped(pwszBuffer, &iAt, &uCodePoint))
            return TRUE;
        LogError(L"LoadReportString", L"Unsafe character in report text");
    }
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszBuffer, pRow->cchLookup, pRow->pwszFallback)))
        return Fail(pOut, pUse->CopyFailed, ERROR_INVALID_DATA);
    return TRUE;
}

BOOLEAN LookupFormat(AR_OUTPUT *pOut, const AR_TEXT_USE *pUse, LPWSTR pwszBuffer)
{
    const AR_TEXT_ROW *pRow = &g_aReportTexts[pUse->eText];

    if (!LookupText(pOut, pUse, pwszBuffer))
        return FALSE;
    if (ArSameConversions(pwszBuffer, pRow->pwszFallback))
        return TRUE;
    WCHAR wszMessage[64];
    PrintCut(wszMessage, sizeof(wszMessage), L"Format check failed for text %u", pRow->uId);
    LogError(pUse->CopyFailed.pwszFunction, wszMessage);
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszBuffer, pRow->cchLookup, pRow->pwszFallback)))
        return Fail(pOut, pUse->CopyFailed, ERROR_INVALID_DATA);
    return TRUE;
}

void PrintCut(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    g_ReportOs.pfnStringCbVPrintfW(pwszDest, cbDest, pwszFormat, args);   // a cut text is still 0-terminated
    va_end(args);
}

BOOLEAN CopyText(AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc, AR_SITE site)
{
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszDest, cchDest, pwszSrc)))
        return Fail(pOut, site, ERROR_INVALID_DATA);
    return TRUE;
}

static BOOLEAN PrintTextV(AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, AR_SITE site, LPCWSTR pwszFormat,
                          va_list args)
{
    if (FAILED(g_ReportOs.pfnStringCchVPrintfW(pwszDest, cchDest, pwszFormat, args)))
        return Fail(pOut, site, ERROR_INVALID_DATA);   // a line that does not fit is never written cut
    return TRUE;
}

BOOLEAN PrintText(AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, AR_SITE site, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    BOOLEAN bPrinted = PrintTextV(pOut, pwszDest, cchDest, site, pwszFormat, args);
    va_end(args);
    return bPrinted;
}

BOOLEAN MeasureField(AR_OUTPUT *pOut, LPCWSTR pwszField, size_t cchField, size_t *pcchField, AR_SITE site)
{
    if (FAILED(g_ReportOs.pfnStringCchLengthW(pwszField, cchField, pcchField)))
        return Fail(pOut, site, ERROR_INVALID_DATA);
    return TRUE;
}

BOOLEAN WriteUnits(AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchText, AR_SITE site)
{
    DWORD dwError = ERROR_SUCCESS;
    if (!WriteBytes(pOut->fdReport, pwszText, cchText, &dwError))
        return Fail(pOut, site, dwError);
    return TRUE;
}

BOOLEAN WriteText(AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, AR_SITE lengthSite, AR_SITE writeSite)
{
    size_t cchText = 0;

    // An empty text writes 0 bytes and succeeds.
    return MeasureField(pOut, pwszText, cchMax, &cchText, lengthSite) && WriteUnits(pOut, pwszText, cchText, writeSite);
}

BOOLEAN PrintLine(AR_OUTPUT *pOut, LPWSTR pwszLine, const AR_LINE_SITES *pSites, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    BOOLEAN bPrinted = PrintTextV(pOut, pwszLine, AR_CCH_LINE, pSites->Print, pwszFormat, args);
    va_end(args);
    return bPrinted && WriteText(pOut, pwszLine, AR_CCH_LINE, pSites->Length, pSites->Write);
}

BOOLEAN EndLines(AR_OUTPUT *pOut, int nBreaks, LPCWSTR pwszFunction)
{
    for (int i = 0; i < nBreaks; i++) {
        DWORD dwError = ERROR_SUCCESS;
        if (!WriteLineBreak(pOut->fdReport, &dwError))
            return Fail(pOut, AR_SITE{ pwszFunction, L"Error in writing line break" }, dwError);
    }
    return TRUE;
}

BOOLEAN BeginRow(AR_OUTPUT *pOut, AR_ROW eRow)
{
    return EndLines(pOut, ArBreaksBefore(eRow), g_aReportLines[eRow].Sites.Write.pwszFunction);
}

BOOLEAN WriteFixedRow(AR_OUTPUT *pOut, AR_ROW eRow, LPWSTR pwszLine)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];

    return CopyText(pOut, pwszLine, AR_CCH_LINE, pRow->pwszFixed, pRow->Format.CopyFailed) &&
           WriteText(pOut, pwszLine, AR_CCH_LINE, pRow->Sites.Length, pRow->Sites.Write);
}

BOOLEAN WriteTextRow(AR_OUTPUT *pOut, AR_ROW eRow, LPWSTR pwszBuffer)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];

    return LookupText(pOut, &pRow->aValues[0], pwszBuffer) &&
           WriteText(pOut, pwszBuffer, g_aReportTexts[pRow->aValues[0].eText].cchLookup, pRow->Sites.Length,
                     pRow->Sites.Write);
}
