// output.h - the report's output steps, shared by the composer and the two
// section writers. Each step logs its site at error level and returns FALSE
// when it fails, so a writer is a list of steps.
#pragma once

#include <windows.h>

#include "report_texts.h"

#define AR_RULE_20 L"--------------------"
#define AR_RULE_68 L"--------------------------------------------------------------------"

// Where a failure is logged: the function name the line carries and the message.
typedef struct AR_SITE {
    LPCWSTR pwszFunction;
    LPCWSTR pwszMessage;
} AR_SITE;

// The three steps of a composed line: print, measure, write.
typedef struct AR_LINE_SITES {
    AR_SITE Print;
    AR_SITE Length;
    AR_SITE Write;
} AR_LINE_SITES;

// A report text as one writer uses it: which text, and where a failed
// copy of its fallback is logged.
typedef struct AR_TEXT_USE {
    AR_TEXT eText;
    AR_SITE CopyFailed;
} AR_TEXT_USE;

// One call's report: the composer owns it, the section writers borrow it.
// The steps record the last-error code of the first failure in it.
typedef struct AR_OUTPUT {
    int fdReport;
    HMODULE hResLib;   // null: every text built-in
    DWORD dwError;     // ERROR_SUCCESS until a step fails
} AR_OUTPUT;

// Logs the site, keeps the first failure's code, returns FALSE.
BOOLEAN Fail(AR_OUTPUT *pOut, AR_SITE site, DWORD dwError);

// A text of the resource library, or its built-in text, into pwszBuffer of
// the text's lookup capacity. A library text that holds a character the
// report escapes (text/text_escape.h) is refused as it was read, with one
// log line, and the built-in text is used: the library cannot forge a line.
BOOLEAN LookupText(AR_OUTPUT *pOut, const AR_TEXT_USE *pUse, LPWSTR pwszBuffer);
// A looked-up text used as a print format: one whose conversions differ from
// its built-in text's is replaced by that (and logged), so a translation
// cannot make the print read arguments that are not there.
BOOLEAN LookupFormat(AR_OUTPUT *pOut, const AR_TEXT_USE *pUse, LPWSTR pwszBuffer);
BOOLEAN CopyText(AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc, AR_SITE site);
BOOLEAN PrintText(AR_OUTPUT *pOut, LPWSTR pwszDest, size_t cchDest, AR_SITE site, LPCWSTR pwszFormat, ...);
// A text for the log only: printed into cbDest bytes, cut when longer.
void PrintCut(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, ...);
// A record field measured within its array: a field without its 0 fails.
BOOLEAN MeasureField(AR_OUTPUT *pOut, LPCWSTR pwszField, size_t cchField, size_t *pcchField, AR_SITE site);
// cchText units, already measured.
BOOLEAN WriteUnits(AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchText, AR_SITE site);
// A text measured within cchMax, then written.
BOOLEAN WriteText(AR_OUTPUT *pOut, LPCWSTR pwszText, size_t cchMax, AR_SITE lengthSite, AR_SITE writeSite);
// Prints one line into pwszLine (AR_CCH_LINE) and writes it, without a line break.
BOOLEAN PrintLine(AR_OUTPUT *pOut, LPWSTR pwszLine, const AR_LINE_SITES *pSites, LPCWSTR pwszFormat, ...);
// Line breaks: a report with lines run together is no report.
BOOLEAN EndLines(AR_OUTPUT *pOut, int nBreaks, LPCWSTR pwszFunction);
