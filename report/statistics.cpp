// statistics.cpp - WriteArStatistics: the report's last section, the times,
// the status and the four counters.
#include "../log/debuglog.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszStatistics[] = L"WriteArStatistics";

typedef enum STAT_VALUE { STAT_START_TIME, STAT_FINISH_TIME, STAT_STATUS, STAT_COUNTER } STAT_VALUE;

// One line of the section. A few messages were always logged under another
// function name; scanner-side log readers match them as they are.
typedef struct STAT_LINE {
    AR_REPORT_TEXT Format;
    STAT_VALUE Value;
    size_t cbCounterOffset;        // STAT_COUNTER: which counter of AR_SCAN_RESULT
    LPCWSTR pwszPrintFailed;
    LPCWSTR pwszPrintFunction;     // NULL: WriteArStatistics
    LPCWSTR pwszLengthFailed;
    LPCWSTR pwszLengthFunction;
    LPCWSTR pwszWriteFailed;
} STAT_LINE;

static const STAT_LINE g_aStatLines[] = {
    { { 151, L"Scan started at: %02u:%02u:%02u", L"StringCchCopyW Failed for scan started string" }, STAT_START_TIME, 0,
      L"StringCchPrintfW Failed for scan started", NULL, L"StringCchLengthW Failed for scan start", NULL,
      L"Error in writing scan start time" },
    { { 124, L"Scan finished at: %02u:%02u:%02u", L"StringCchCopyW Failed for scan finish" }, STAT_FINISH_TIME, 0,
      L"StringCchPrintfW Failed for scan finish", NULL, L"StringCchLengthW Failed for scan finish", NULL,
      L"Error in writing scan finish time" },
    { { 153, L"Scan Status: %s", L"StringCchCopyW Failed for scan status" }, STAT_STATUS, 0,
      L"StringCchPrintfW Failed for scan status", NULL, L"StringCchLengthW Failed for scan status", NULL,
      L"Error in writing scan status" },
    { { 125, L"Total Files Scanned: %u", L"StringCchCopyW Failed for total files scanned" }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwTotalFilesScanned),
      L"StringCchPrintfW Failed for total files scanned", NULL, L"StringCchLengthW Failed for total files", NULL,
      L"Error in writing total file scanned" },
    { { 126, L"Found hidden files: %u", L"StringCchCopyW Failed for line" }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenFiles),
      L"StringCchprintfW Failed for hidden files", NULL, L"StringCchLengthW Failed for hidden files", L"WriteStatistics",
      L"Error in writing total file hidden" },
    { { 127, L"Found hidden processes: %u.", L"StringCchCopyW Failed for hidden processes string" }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenProcesses),
      L"StringCchPrintfW Failed for hidden processes", NULL, L"StringCchlengthW Failed for hidden processes", NULL,
      L"Error in writing total hidden process" },
    { { 128, L"Found hidden registry items: %u", L"StringCchCopyW Failed for hidden registry items" }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenRegistryItems),
      L"StringCchprintfW Failed for hidden registry", L"WriteArstatistics", L"StringCchlengthW Failed for hidden registry", NULL,
      L"Error in writing total hidden key count" },
};

// The status words by status byte; any other byte fails the section.
static const AR_REPORT_TEXT g_aStatusWords[] = {
    { 123, L"Scan complete.", L"StringCchCopyW Failed for scan complete status" },
    { 172, L"Scanning incomplete.", L"StringCchCopyW Failed for scan incomplete" },
    { 152, L"Scanning interrupted by user.", L"StringCchCopyW Failed for scan inerrupt status" },
};

typedef struct STAT_STORE {
    WCHAR wszLine[AR_CCH_LINE];
    WCHAR wszFormat[AR_CCH_TEXT];
    WCHAR wszStatusWord[AR_CCH_TEXT];
} STAT_STORE;

static BOOLEAN PrintStatLine(const AR_OUTPUT *pOut, const STAT_LINE *pLine, const AR_SCAN_RESULT *pScanResult,
                             const SYSTEMTIME *pScanStartTime, const SYSTEMTIME *pScanFinishTime,
                             const AR_SCAN_STATUS *pScanStatus, STAT_STORE *pStore)
{
    const AR_OUTPUT PrintOut = { pOut->fdReport, pOut->hResLib,
                                 pLine->pwszPrintFunction != NULL ? pLine->pwszPrintFunction : pOut->pwszFunction };
    const SYSTEMTIME *pTime = pScanStartTime;

    switch (pLine->Value) {
    case STAT_FINISH_TIME:
        pTime = pScanFinishTime;
        /* fall through */
    case STAT_START_TIME:
        return PrintText(&PrintOut, pStore->wszLine, AR_CCH_LINE, pLine->pwszPrintFailed, pStore->wszFormat,
                         (unsigned)pTime->wHour, (unsigned)pTime->wMinute, (unsigned)pTime->wSecond);
    case STAT_STATUS: {
        AR_SCAN_STATUS bStatus = *pScanStatus;
        if (bStatus < AR_STATUS_COMPLETE || bStatus > AR_STATUS_INTERRUPTED)
            return ReportFail(pOut, L"Invalid status");
        return LookupText(pOut, &g_aStatusWords[bStatus - AR_STATUS_COMPLETE], pStore->wszStatusWord, AR_CCH_TEXT) &&
               PrintText(&PrintOut, pStore->wszLine, AR_CCH_LINE, pLine->pwszPrintFailed, pStore->wszFormat,
                         pStore->wszStatusWord);
    }
    case STAT_COUNTER:
    default: {
        DWORD dwCounter = *(const DWORD *)((const BYTE *)pScanResult + pLine->cbCounterOffset);
        return PrintText(&PrintOut, pStore->wszLine, AR_CCH_LINE, pLine->pwszPrintFailed, pStore->wszFormat,
                         dwCounter);
    }
    }
}

BOOLEAN WriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                          const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus,
                          int fdReport, HMODULE hResLib)
{
    STAT_STORE Store = {};
    const AR_OUTPUT Out = { fdReport, hResLib, g_wszStatistics };
    const size_t cLines = sizeof(g_aStatLines) / sizeof(g_aStatLines[0]);

    LogInfo(g_wszStatistics, L"Called");
    if (fdReport == -1 || pScanResult == NULL || pScanStartTime == NULL || pScanFinishTime == NULL ||
        pScanStatus == NULL)
        return ReportFail(&Out, L"Invalid parameters");
    if (hResLib == NULL)
        LogError(g_wszStatistics, L"Handle to resource dll is null");

    // The objects section left its last line open: end it, leave an empty line.
    if (!EndLines(&Out, 2) ||
        !CopyText(&Out, Store.wszLine, AR_CCH_LINE, AR_RULE_68, L"StringCchCopyW Failed for line") ||
        !WriteText(&Out, Store.wszLine, AR_CCH_LINE, L"StringCchLengthW Failed for line", L"Error in writing line") ||
        !EndLines(&Out, 2))
        return FALSE;

    for (size_t i = 0; i < cLines; i++) {
        const STAT_LINE *pLine = &g_aStatLines[i];
        const AR_OUTPUT LengthOut = { fdReport, hResLib,
                                      pLine->pwszLengthFunction != NULL ? pLine->pwszLengthFunction : g_wszStatistics };
        HRESULT hr;

        if (!LookupFormat(&Out, &pLine->Format, Store.wszFormat, AR_CCH_TEXT) ||
            !PrintStatLine(&Out, pLine, pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, &Store))
            return FALSE;
        hr = WriteReportText(fdReport, Store.wszLine, AR_CCH_LINE);
        if (FAILED(hr))
            return ReportFail(hr == AR_E_WRITE ? &Out : &LengthOut,
                              hr == AR_E_WRITE ? pLine->pwszWriteFailed : pLine->pwszLengthFailed);
        // The report's last line has no line break.
        if (i + 1 < cLines && !EndLines(&Out, 1))
            return FALSE;
    }

    LogInfo(g_wszStatistics, L"Success");
    return TRUE;
}
