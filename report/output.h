// output.h - the report's output steps, shared by the composer and the two
// section writers. Each step logs its site at error level and returns FALSE
// when it fails, so a writer is a list of steps.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "../include/dorsk.h"
#include "report_texts.h"
#include "report_lines.h"

// No name in the tables may be a macro of the system's headers: the rows'
// names are handed from macro to macro, and such a name would be expanded on
// the way (winbase.h defines FILE_END, newer winnt.h STATUS_INTERRUPTED). A
// name is compared as written with its expansion, at build time.
constexpr bool ArSameName(const char *pszOne, const char *pszTwo)
{
    return *pszOne == *pszTwo && (*pszOne == '\0' || ArSameName(pszOne + 1, pszTwo + 1));
}
#define AR_EXPANDED_(name)             #name
#define AR_EXPANDED(name)              AR_EXPANDED_(name)
#define AR_NOT_A_MACRO(written, after) static_assert(ArSameName(written, after), written " is a macro of the system's headers");
#define AR_TEXT_NAME_CHECK(name, ...)  AR_NOT_A_MACRO(#name, AR_EXPANDED(name))
#define AR_ROW_NAME_CHECK(X, place, line, section, kind, fixed, format, t1, t2, t3, ...) \
    AR_NOT_A_MACRO(#line, AR_EXPANDED(line)) AR_NOT_A_MACRO(#section, AR_EXPANDED(section)) \
    AR_NOT_A_MACRO(#kind, AR_EXPANDED(kind)) AR_NOT_A_MACRO(#format, AR_EXPANDED(format)) \
    AR_NOT_A_MACRO(#t1, AR_EXPANDED(t1)) AR_NOT_A_MACRO(#t2, AR_EXPANDED(t2)) AR_NOT_A_MACRO(#t3, AR_EXPANDED(t3))
AR_REPORT_TEXTS(AR_TEXT_NAME_CHECK)
AR_REPORT_ROWS(AR_ROW_NAME_CHECK, _)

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

// The rows of report_lines.h as the writers walk them, by AR_ROW_<line>.
#define AR_ROW_ID(X, place, line, ...) AR_ROW_##line,
typedef enum AR_ROW { AR_REPORT_ROWS(AR_ROW_ID, _) AR_ROW_COUNT } AR_ROW;
#undef AR_ROW_ID

typedef struct AR_LINE_ROW {
    BOOLEAN bPart;   // no line of its own (report_lines.h)
    AR_SECTION eSection;
    AR_LINE_KIND eKind;
    LPCWSTR pwszFixed;    // the fixed text or format; null: none
    AR_TEXT_USE Format;   // AR_TEXT_NONE: none; its site also for the fixed text's copy
    AR_TEXT_USE aValues[3];
    size_t cchLine;     // the print's buffer
    size_t cbCounter;   // a statistics counter: its offset in AR_SCAN_RESULT
    AR_LINE_SITES Sites;
    AR_SITE Field;       // a value of the records: its field cannot be measured
    AR_SITE Shortened;   // a value of the records was shortened
} AR_LINE_ROW;

// Each section's lines are logged under the function that writes them.
#define AR_WRITER_HEADER        L"CreateArReport"
#define AR_WRITER_SETTINGS      L"CreateArReport"
#define AR_WRITER_OBJECTS       L"WriteArObjects"
#define AR_WRITER_REGISTRY      L"WriteArObjects"
#define AR_WRITER_FILE          L"WriteArObjects"
#define AR_WRITER_PROCESS       L"WriteArObjects"
#define AR_WRITER_NOTHING_FOUND L"WriteArObjects"
#define AR_WRITER_STATISTICS    L"WriteArStatistics"

typedef enum AR_STEP { AR_STEP_NONE, AR_STEP_PRINT, AR_STEP_LENGTH } AR_STEP;
#define AR_AS_NONE                    AR_STEP_NONE, NULL
#define AR_AS_AS(step, function)      AR_STEP_##step, function
#define AR_OFFSET_NONE(field)         0
#define AR_OFFSET_TEXTS(field)        0
#define AR_OFFSET_PRODUCT(field)      0
#define AR_OFFSET_PRODUCT_TEXT(field) 0
#define AR_OFFSET_VALUE(field)        0
#define AR_OFFSET_TIME(field)         0
#define AR_OFFSET_COUNT(field)        0
#define AR_OFFSET_COUNTER(field)      offsetof(AR_SCAN_RESULT, field)
#define AR_PLACE_LINE                 FALSE
#define AR_PLACE_PART                 TRUE
#define AR_UNPACK(...)                __VA_ARGS__
#define AR_CALL(macro, ...)           macro(__VA_ARGS__)
#define AR_ROW_MAKE(place, section, kind, fixed, format, t1, t2, t3, buffer, argKind, argWhat, argField, copyFormat, \
                    copy1, copy2, copy3, print, length, write, field, shortened, asStep, asFunction) \
    { AR_PLACE_##place, \
      AR_SECTION_##section, \
      AR_LINE_##kind, \
      fixed, \
      { AR_TEXT_##format, { AR_WRITER_##section, copyFormat } }, \
      { { AR_TEXT_##t1, { AR_WRITER_##section, copy1 } }, \
        { AR_TEXT_##t2, { AR_WRITER_##section, copy2 } }, \
        { AR_TEXT_##t3, { AR_WRITER_##section, copy3 } } }, \
      AR_CCH_##buffer, \
      AR_OFFSET_##argKind(argField), \
      { { asStep == AR_STEP_PRINT ? asFunction : AR_WRITER_##section, print }, \
        { asStep == AR_STEP_LENGTH ? asFunction : AR_WRITER_##section, length }, \
        { AR_WRITER_##section, write } }, \
      { AR_WRITER_##section, field }, \
      { AR_WRITER_##section, shortened } },
#define AR_ROW_INIT(X, place, line, section, kind, fixed, format, t1, t2, t3, name, buffer, arg, copy, steps, field, \
                    as) \
    AR_CALL(AR_ROW_MAKE, place, section, kind, fixed, format, t1, t2, t3, buffer, AR_UNPACK arg, AR_UNPACK copy, \
            AR_UNPACK steps, AR_UNPACK field, AR_AS_##as)
inline constexpr AR_LINE_ROW g_aReportLines[AR_ROW_COUNT] = { AR_REPORT_ROWS(AR_ROW_INIT, _) };

// The line breaks a writer writes before a row: none before the first line,
// a part or an empty line; one that ends the line before; and one more where
// an empty line stands between.
inline int ArBreaksBefore(int iRow)
{
    if (g_aReportLines[iRow].bPart || g_aReportLines[iRow].eKind == AR_LINE_EMPTY)
        return 0;
    for (int i = iRow - 1; i >= 0; i--) {
        if (!g_aReportLines[i].bPart)
            return g_aReportLines[i].eKind == AR_LINE_EMPTY ? 2 : 1;
    }
    return 0;
}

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

// The line breaks before a row, under its writer's name.
BOOLEAN BeginRow(AR_OUTPUT *pOut, AR_ROW eRow);
// A row of a fixed text (a rule): copied into pwszLine (AR_CCH_LINE), written.
BOOLEAN WriteFixedRow(AR_OUTPUT *pOut, AR_ROW eRow, LPWSTR pwszLine);
// A row of one text written as looked up: into pwszBuffer (its lookup
// capacity), written from there.
BOOLEAN WriteTextRow(AR_OUTPUT *pOut, AR_ROW eRow, LPWSTR pwszBuffer);
