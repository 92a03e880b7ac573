// composer.cpp - CreateArReport: one report from start to end, the header
// and the scan settings written here, the rest by the section writers.
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "../log/debuglog.h"
#include "../os/os_seam.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszComposer[] = L"CreateArReport";

// Lines 8 to 12: a format, and a value chosen by the scan type (line 8) or
// by one flag of dwScanFlags.
typedef struct SETTINGS_LINE {
    AR_REPORT_TEXT Format;
    DWORD dwFlag;                // 0: the scan type line
    AR_REPORT_TEXT Value[2];     // [0]: flag set, or scan type Auto; [1]: clear, or Custom
    AR_LINE_MESSAGES Messages;
} SETTINGS_LINE;

static const SETTINGS_LINE g_aSettingsLines[] = {
    { { 142, L"Scan Type: %s", L"StringCchCopyW failed for scan type" }, 0,
      { { 146, L"Auto.", L"StringCchCopyW failed for scan type smart" },
        { 147, L"Custom.", L"StringCchCopyW failed for scan type thorough" } },
      { L"StringCchPrintfW failed in scan type", L"StringCchLengthW failed in scan type", L"Error in writing scan type" } },
    { { 143, L"Scan Registry: %s", L"StringCchCopyW failed in scan registry" }, AR_SCAN_REGISTRY,
      { { 148, L"Yes.", L"StringCchCopyW failed in scan registry Yes" },
        { 149, L"No.", L"StringCchCopyW failed in scan registry No" } },
      { L"StringCchPrintfW failed in scan registry", L"StringCchLengthW failed in scan registry", L"Error in writing scan settings" } },
    { { 144, L"Scan Files: %s", L"StringCchCopyW failed in scan files" }, AR_SCAN_FILES,
      { { 148, L"Yes.", L"StringCchCopyW failed in scan file: <Yes> string " },
        { 149, L"No.", L"StringCchCopyW failed in scan file <No> string" } },
      { L"StringCchPrintfW failed in scan type file", L"StringCchLengthW failed in scan files", L"Error in writing scan files" } },
    { { 145, L"Scan Processes: %s", L"StringCchCopyW failed in scan process" }, AR_SCAN_PROCESSES,
      { { 148, L"Yes.", L"StringCchCopyW failed in scan process<Yes>" },
        { 149, L"No.", L"StringCchCopyW failed in scan process<No>" } },
      { L"StringCchPrintfW failed in scan process", L"StringCchLengthW failed in scan processes", L"Error in writing scan processes" } },
    { { 156, L"Scan ADS: %s", L"StringCchCopyW failed in scan ADS" }, AR_SCAN_ADS,
      { { 148, L"Yes.", L"StringCchCopyW failed in scan ADS Yes" },
        { 149, L"No.", L"StringCchCopyW failed in scan ADS No" } },
      { L"StringCchPrintfW failed in scan ADS", L"StringCchLengthW failed in scan ADS", L"Error in writing scan ADS" } },
};

static const AR_REPORT_TEXT g_ProductFormat = { 102, L"%s Anti-Rootkit", L"StringCchCopyW failed in report for" };
static const AR_REPORT_TEXT g_CompanyShort  = { 101, L"Torvane", L"StringCchCopyW failed in company name" };
static const AR_REPORT_TEXT g_TitleFormat   = { 150, L"Report For - %s", L"StringCchCopyW failed in report for" };
static const AR_REPORT_TEXT g_VersionWord   = { 154, L"Version", L"StringCchCopyW failed in version" };
static const AR_REPORT_TEXT g_VersionNumber = { 122, L"1.0", L"StringCchCopyW failed in version no" };
static const AR_REPORT_TEXT g_CompanyName   = { 195, L"Torvane Corporation", L"StringCchCopyW failed in full company name" };
static const AR_REPORT_TEXT g_Heading       = { 141, L"Scan Settings", L"StringCchCopyW failed in scan settings" };

// The working storage of one call: two texts of 260 and one line of 1024.
typedef struct COMPOSER_STORE {
    WCHAR wszShared[AR_CCH_TEXT];   // library path, then product name, then the settings formats
    WCHAR wszValue[AR_CCH_TEXT];    // on-disk library name, then each value text
    WCHAR wszLine[AR_CCH_LINE];
} COMPOSER_STORE;

// Finds the resource library through the module name table and loads it.
// FALSE only when the name cannot be resolved; a library that does not load
// leaves *phResLib null and every text built-in.
static BOOLEAN LoadResourceLibrary(const AR_MODULE_INFO *pModuleInfo, COMPOSER_STORE *pStore, HMODULE *phResLib)
{
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pStore->wszShared, AR_CCH_TEXT, pModuleInfo->wszModulePath))) {
        LogError(g_wszComposer, L"StringCchCopyW failed module path");
        return FALSE;
    }
    if (!GetRandomNameFromModuleInfo(pModuleInfo, L"pintra.dll", pStore->wszValue)) {
        LogError(g_wszComposer, L"GetRandomNameFromModuleInfo failed");
        return FALSE;
    }
    LogInfo(L"CreateArReport:", pStore->wszValue);
    // wszModulePath ends in a backslash: no separator goes between.
    if (FAILED(g_ReportOs.pfnStringCchCatW(pStore->wszShared, AR_CCH_TEXT, pStore->wszValue))) {
        LogError(g_wszComposer, L"StringCchCatW failed for modulepath");
        return FALSE;
    }
    // The library is data: mapped for its resources, none of its code runs.
    // Without a row for it there is nothing to load; a folder is no library.
    if (pStore->wszValue[0] != L'\0')
        *phResLib = g_ReportOs.pfnLoadLibraryExW(pStore->wszShared, NULL,
                                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (*phResLib == NULL)
        LogError(g_wszComposer, L"Loadlibrary failed for resource dll");
    return TRUE;
}

// Lines 1 to 7.
static BOOLEAN WriteHeader(const AR_OUTPUT *pOut, COMPOSER_STORE *pStore)
{
    SYSTEMTIME stNow;
    struct tm tmNow = {};

    // The product name, for lines 1 and 3.
    if (!LookupFormat(pOut, &g_ProductFormat, pStore->wszValue, AR_CCH_TEXT) ||
        !LookupText(pOut, &g_CompanyShort, pStore->wszLine, AR_CCH_LINE) ||
        !PrintText(pOut, pStore->wszShared, AR_CCH_TEXT, L"StringCchPrintfW failed in company name",
                   pStore->wszValue, pStore->wszLine))
        return FALSE;

    // 1: title
    if (!LookupFormat(pOut, &g_TitleFormat, pStore->wszValue, AR_CCH_TEXT) ||
        !PrintText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchPrintfW failed in report for",
                   pStore->wszValue, pStore->wszShared) ||
        !WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed in report for",
                   L"Error in writing report for"))
        return FALSE;
    g_ReportOs.pfnGetLocalTime(&stNow);
    if (!EndLines(pOut, 1))
        return FALSE;

    // 2: date and time of writing, always in the "C" locale's English
    SystemTimeToTm(&stNow, &tmNow);
    g_ReportOs.pfnWcsftime(pStore->wszLine, AR_CCH_LINE, L"%A, %d %B, %Y, Time %X", &tmNow);
    if (!WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed for systemtime",
                   L"Error in writing file for time") ||
        !EndLines(pOut, 1))
        return FALSE;

    // 3: product and version, in two pieces
    if (!LookupText(pOut, &g_VersionWord, pStore->wszValue, AR_CCH_TEXT) ||
        !PrintText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchPrintfW failed in version", L"%s %s - ",
                   pStore->wszShared, pStore->wszValue) ||
        !WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed for version",
                   L"Error in writing version") ||
        !LookupText(pOut, &g_VersionNumber, pStore->wszValue, AR_CCH_TEXT) ||
        !WriteText(pOut, pStore->wszValue, AR_CCH_TEXT, L"StringCchLengthW failed for version",
                   L"Error in writing version no") ||
        !EndLines(pOut, 1))
        return FALSE;

    // 4: company, then the empty line 5
    if (!LookupText(pOut, &g_CompanyName, pStore->wszValue, AR_CCH_TEXT) ||
        !WriteText(pOut, pStore->wszValue, AR_CCH_TEXT, L"StringCchLengthW failed for full company name",
                   L"Error in writing full company name") ||
        !EndLines(pOut, 2))
        return FALSE;

    // 6 and 7: heading and underline
    return LookupText(pOut, &g_Heading, pStore->wszLine, AR_CCH_LINE) &&
           WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed in scan settings",
                     L"Error in writing scan settings") &&
           EndLines(pOut, 1) &&
           CopyText(pOut, pStore->wszLine, AR_CCH_LINE, AR_RULE_20, L"StringCchCopyW failed in writing line") &&
           WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed in line",
                     L"Error in writing scan settings") &&
           EndLines(pOut, 1);
}

static BOOLEAN WriteSettingsLine(const AR_OUTPUT *pOut, const SETTINGS_LINE *pLine,
                                 const AR_SCAN_SETTINGS *pScanSettings, COMPOSER_STORE *pStore)
{
    BOOLEAN bFirstValue;

    if (!LookupFormat(pOut, &pLine->Format, pStore->wszShared, AR_CCH_TEXT))
        return FALSE;
    if (pLine->dwFlag == 0) {
        if (pScanSettings->bScanType != AR_SCAN_TYPE_AUTO && pScanSettings->bScanType != AR_SCAN_TYPE_CUSTOM)
            return ReportFail(pOut, L"Scan type invalid");
        bFirstValue = pScanSettings->bScanType == AR_SCAN_TYPE_AUTO;
    } else {
        DWORD dwScanFlags = pScanSettings->dwScanFlags;   // unaligned in the packed record
        bFirstValue = (dwScanFlags & pLine->dwFlag) != 0;
    }
    return LookupText(pOut, &pLine->Value[bFirstValue ? 0 : 1], pStore->wszValue, AR_CCH_TEXT) &&
           WriteFormattedLine(pOut, pStore->wszLine, &pLine->Messages, pStore->wszShared, pStore->wszValue) &&
           EndLines(pOut, 1);
}

// Lines 8 to 13; line 13 stays open for the objects section to end.
static BOOLEAN WriteScanSettings(const AR_OUTPUT *pOut, const AR_SCAN_SETTINGS *pScanSettings,
                                 COMPOSER_STORE *pStore)
{
    for (size_t i = 0; i < sizeof(g_aSettingsLines) / sizeof(g_aSettingsLines[0]); i++) {
        if (!WriteSettingsLine(pOut, &g_aSettingsLines[i], pScanSettings, pStore))
            return FALSE;
    }
    return CopyText(pOut, pStore->wszLine, AR_CCH_LINE, AR_RULE_68, L"StringCchCopyW failed in line") &&
           WriteText(pOut, pStore->wszLine, AR_CCH_LINE, L"StringCchLengthW failed in line",
                     L"Error in writing scan settings");
}

static void PrintBytes(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    g_ReportOs.pfnStringCbVPrintfW(pwszDest, cbDest, pwszFormat, args);
    va_end(args);
}

// The one clean-up once the file is open: a report is whole or absent.
static BOOLEAN DiscardReport(AR_OUTPUT *pOut, LPCWSTR pwszReportPath, LPCWSTR pwszMessage)
{
    if (pwszMessage != NULL)
        ReportFail(pOut, pwszMessage);
    g_ReportOs.pfnClose(pOut->fdReport);
    pOut->fdReport = -1;
    if (!g_ReportOs.pfnDeleteFileW(pwszReportPath))
        LogError(g_wszComposer, L"DeleteFileW failed for report file");
    if (pOut->hResLib != NULL)
        g_ReportOs.pfnFreeLibrary(pOut->hResLib);
    pOut->hResLib = NULL;
    return FALSE;
}

BOOLEAN CreateArReport(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                       AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                       SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                       LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog)
{
    COMPOSER_STORE Store = {};   // a text nobody wrote reads as empty
    AR_OUTPUT Out = { -1, NULL, g_wszComposer };

    InitDebugLog(bEnableLog);
    LogInfo(g_wszComposer, L"Called");
    if (pScanResult == NULL || pModuleInfo == NULL || pScanSettings == NULL || pScanStartTime == NULL ||
        pScanFinishTime == NULL || pScanStatus == NULL || pwszReportPath == NULL || pReserved == NULL) {
        LogError(g_wszComposer, L"Invalid Parameter");
        return FALSE;
    }

    if (!LoadResourceLibrary(pModuleInfo, &Store, &Out.hResLib))
        return FALSE;

    Out.fdReport = g_ReportOs.pfnWOpen(pwszReportPath, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY,
                                       _S_IREAD | _S_IWRITE);
    if (Out.fdReport == -1) {
        // A longer message is cut to the line and logged all the same.
        PrintBytes(Store.wszLine, sizeof(Store.wszLine), L"Unable to open file: %s", pwszReportPath);
        LogError(g_wszComposer, Store.wszLine);
        if (Out.hResLib != NULL)
            g_ReportOs.pfnFreeLibrary(Out.hResLib);
        return FALSE;
    }

    if (!WriteHeader(&Out, &Store) || !WriteScanSettings(&Out, pScanSettings, &Store))
        return DiscardReport(&Out, pwszReportPath, NULL);
    if (!WriteArObjects(pScanResult, Out.fdReport, Out.hResLib))
        return DiscardReport(&Out, pwszReportPath, L"WriteArObjects failed");
    if (!WriteArStatistics(pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, Out.fdReport, Out.hResLib))
        return DiscardReport(&Out, pwszReportPath, L"WriteArStatistics failed");

    g_ReportOs.pfnClose(Out.fdReport);
    if (Out.hResLib != NULL)
        g_ReportOs.pfnFreeLibrary(Out.hResLib);
    LogInfo(g_wszComposer, L"Success");
    return TRUE;
}
