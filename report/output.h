// output.h - the report's output primitives, shared by the composer and the
// two section writers, and the step helpers they are written with.
#pragma once

#include <windows.h>
#include <time.h>

#define AR_CCH_TEXT 260    // single texts and paths
#define AR_CCH_LINE 1024   // a composed report line

#define AR_RULE_20 L"--------------------"
#define AR_RULE_68 L"--------------------------------------------------------------------"

// WriteReportText's statuses: the measure failed, or the write came up short.
#define AR_E_LENGTH ((HRESULT)0x80070057L)   // as strsafe.h's STRSAFE_E_INVALID_PARAMETER
#define AR_E_WRITE  ((HRESULT)0x8007001DL)   // HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)

BOOLEAN WriteLine(int fdReport);
HRESULT LoadReportString(HMODULE hResLib, UINT uStringId, LPWSTR pwszBuffer, size_t cchBuffer,
                         LPCWSTR pwszFallback);
HRESULT WriteReportText(int fdReport, LPCWSTR pwszText, size_t cchMax);
void SystemTimeToTm(const SYSTEMTIME *pSystemTime, struct tm *pTm);

// A report text: its string ID, its built-in fallback, and the message
// logged when the fallback cannot be copied.
typedef struct AR_REPORT_TEXT {
    UINT uId;
    LPCWSTR pwszFallback;
    LPCWSTR pwszCopyFailed;
} AR_REPORT_TEXT;

// What a writer writes to, and the function name its log lines carry.
typedef struct AR_OUTPUT {
    int fdReport;
    HMODULE hResLib;
    LPCWSTR pwszFunction;
} AR_OUTPUT;

// The steps. Each logs its message at error level under pOut->pwszFunction
// when it fails and returns FALSE, so a writer is a list of steps.
BOOLEAN ReportFail(const AR_OUTPUT *pOut, LPCWSTR pwszMessage);
BOOLEAN LookupText(const AR_OUTPUT *pOut, const AR_REPORT_TEXT *pText, LPWSTR pwszBuffer, size_t cchBuffer);
// A looked-up text used as a print format: one whose conversions differ from
// its fallback's is replaced by the fallback (and logged), so a translation
// cannot make the print read arguments that are not there.
BOOLEAN LookupFormat(const AR_OUTPUT *pOut, const AR_REPORT_TEXT *pText, LPWSTR pwszBuffer, size_t cchBuffer);
BOOLEAN CopyText(const AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc, LPCWSTR pwszFailed);
BOOLEAN PrintText(const AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFailed,
                  LPCWSTR pwszFormat, ...);
BOOLEAN MeasureText(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, size_t *pcchText, LPCWSTR pwszFailed);
BOOLEAN WriteMeasured(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchText, LPCWSTR pwszFailed);
BOOLEAN WriteText(const AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, LPCWSTR pwszLengthFailed,
                  LPCWSTR pwszWriteFailed);
// The messages of a composed line's three steps.
typedef struct AR_LINE_MESSAGES {
    LPCWSTR pwszPrintFailed;
    LPCWSTR pwszLengthFailed;
    LPCWSTR pwszWriteFailed;
} AR_LINE_MESSAGES;

// Prints one line into pwszLine (AR_CCH_LINE) and writes it, without a line break.
BOOLEAN WriteFormattedLine(const AR_OUTPUT *pOut, LPWSTR pwszLine, const AR_LINE_MESSAGES *pMessages,
                           LPCWSTR pwszFormat, ...);
// Line breaks: a report with lines run together is no report.
BOOLEAN EndLines(const AR_OUTPUT *pOut, int nBreaks);

// Whether two print formats carry the same conversions in the same order.
BOOLEAN SameConversions(LPCWSTR pwszFormat, LPCWSTR pwszReference);
