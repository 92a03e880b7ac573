// statistics.cpp - WriteArStatistics: the report's last section, the times,
// the status and the four counters.
#include "../log/debuglog.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszStatistics[] = L"WriteArStatistics";
#define SITE(message) AR_SITE{ g_wszStatistics, message }

typedef enum STAT_VALUE { STAT_START_TIME, STAT_FINISH_TIME, STAT_STATUS, STAT_COUNTER } STAT_VALUE;

// One line of the section. A few messages were always logged under another
// function name; scanner-side log readers match them as they are.
typedef struct STAT_LINE {
    AR_TEXT_USE Format;
    STAT_VALUE Value;
    size_t cbCounterOffset;        // STAT_COUNTER: which counter of AR_SCAN_RESULT
    AR_LINE_SITES Sites;
} STAT_LINE;

static const STAT_LINE g_aStatLines[] = {
    { { AR_TEXT_STARTED_FORMAT, SITE(L"StringCchCopyW Failed for scan started string") }, STAT_START_TIME, 0,
      { SITE(L"StringCchPrintfW Failed for scan started"), SITE(L"StringCchLengthW Failed for scan start"),
        SITE(L"Error in writing scan start time") } },
    { { AR_TEXT_FINISHED_FORMAT, SITE(L"StringCchCopyW Failed for scan finish") }, STAT_FINISH_TIME, 0,
      { SITE(L"StringCchPrintfW Failed for scan finish"), SITE(L"StringCchLengthW Failed for scan finish"),
        SITE(L"Error in writing scan finish time") } },
    { { AR_TEXT_STATUS_LINE_FORMAT, SITE(L"StringCchCopyW Failed for scan status") }, STAT_STATUS, 0,
      { SITE(L"StringCchPrintfW Failed for scan status"), SITE(L"StringCchLengthW Failed for scan status"),
        SITE(L"Error in writing scan status") } },
    { { AR_TEXT_FILES_SCANNED_FORMAT, SITE(L"StringCchCopyW Failed for total files scanned") }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwTotalFilesScanned),
      { SITE(L"StringCchPrintfW Failed for total files scanned"), SITE(L"StringCchLengthW Failed for total files"),
        SITE(L"Error in writing total file scanned") } },
    { { AR_TEXT_HIDDEN_FILES_FORMAT, SITE(L"StringCchCopyW Failed for line") }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenFiles),
      { SITE(L"StringCchprintfW Failed for hidden files"),
        { L"WriteStatistics", L"StringCchLengthW Failed for hidden files" },
        SITE(L"Error in writing total file hidden") } },
    { { AR_TEXT_HIDDEN_PROCESSES_FORMAT, SITE(L"StringCchCopyW Failed for hidden processes string") }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenProcesses),
      { SITE(L"StringCchPrintfW Failed for hidden processes"), SITE(L"StringCchlengthW Failed for hidden processes"),
        SITE(L"Error in writing total hidden process") } },
    { { AR_TEXT_HIDDEN_REGISTRY_FORMAT, SITE(L"StringCchCopyW Failed for hidden registry items") }, STAT_COUNTER,
      offsetof(AR_SCAN_RESULT, dwHiddenRegistryItems),
      { { L"WriteArstatistics", L"StringCchprintfW Failed for hidden registry" },
        SITE(L"StringCchlengthW Failed for hidden registry"),
        SITE(L"Error in writing total hidden key count") } },
};

// The status words by status byte; any other byte fails the section.
static const AR_TEXT_USE g_aStatusWords[] = {
    { AR_TEXT_STATUS_COMPLETE, SITE(L"StringCchCopyW Failed for scan complete status") },
    { AR_TEXT_STATUS_INCOMPLETE, SITE(L"StringCchCopyW Failed for scan incomplete") },
    { AR_TEXT_STATUS_INTERRUPTED, SITE(L"StringCchCopyW Failed for scan inerrupt status") },
};

typedef struct STAT_STORE {
    WCHAR wszLine[AR_CCH_LINE];
    WCHAR wszFormat[AR_CCH_TEXT];
    WCHAR wszStatusWord[AR_CCH_TEXT];
} STAT_STORE;

static BOOLEAN WriteStatLine(AR_OUTPUT *pOut, const STAT_LINE *pLine, const AR_SCAN_RESULT *pScanResult,
                             const SYSTEMTIME *pScanStartTime, const SYSTEMTIME *pScanFinishTime,
                             const AR_SCAN_STATUS *pScanStatus, STAT_STORE *pStore)
{
    const SYSTEMTIME *pTime = pScanStartTime;

    if (!LookupFormat(pOut, &pLine->Format, pStore->wszFormat))
        return FALSE;
    switch (pLine->Value) {
    case STAT_FINISH_TIME:
        pTime = pScanFinishTime;
        /* fall through */
    case STAT_START_TIME:
        return PrintLine(pOut, pStore->wszLine, &pLine->Sites, pStore->wszFormat, (unsigned)pTime->wHour,
                         (unsigned)pTime->wMinute, (unsigned)pTime->wSecond);
    case STAT_STATUS: {
        AR_SCAN_STATUS bStatus = *pScanStatus;
        if (bStatus < AR_STATUS_COMPLETE || bStatus > AR_STATUS_INTERRUPTED)
            return Fail(pOut, SITE(L"Invalid status"), ERROR_INVALID_DATA);
        return LookupText(pOut, &g_aStatusWords[bStatus - AR_STATUS_COMPLETE], pStore->wszStatusWord) &&
               PrintLine(pOut, pStore->wszLine, &pLine->Sites, pStore->wszFormat, pStore->wszStatusWord);
    }
    case STAT_COUNTER:
    default: {
        DWORD dwCounter = *(const DWORD *)((const BYTE *)pScanResult + pLine->cbCounterOffset);
        return PrintLine(pOut, pStore->wszLine, &pLine->Sites, pStore->wszFormat, dwCounter);
    }
    }
}

BOOLEAN WriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                          const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus, AR_OUTPUT *pOut)
{
    STAT_STORE Store = {};
    const size_t cLines = sizeof(g_aStatLines) / sizeof(g_aStatLines[0]);

    LogInfo(g_wszStatistics, L"Called");
    if (pOut == NULL || pOut->fdReport == -1 || pScanResult == NULL || pScanStartTime == NULL ||
        pScanFinishTime == NULL || pScanStatus == NULL) {
        LogError(g_wszStatistics, L"Invalid parameters");
        return FALSE;
    }
    if (pOut->hResLib == NULL)
        LogError(g_wszStatistics, L"Handle to resource dll is null");

    // The objects section left its last line open: end it, leave an empty line.
    if (!EndLines(pOut, 2, g_wszStatistics) ||
        !CopyText(pOut, Store.wszLine, AR_CCH_LINE, AR_RULE_68, SITE(L"StringCchCopyW Failed for line")) ||
        !WriteText(pOut, Store.wszLine, AR_CCH_LINE, SITE(L"StringCchLengthW Failed for line"),
                   SITE(L"Error in writing line")) ||
        !EndLines(pOut, 2, g_wszStatistics))
        return FALSE;

    for (size_t i = 0; i < cLines; i++) {
        if (!WriteStatLine(pOut, &g_aStatLines[i], pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, &Store))
            return FALSE;
        // The report's last line has no line break.
        if (i + 1 < cLines && !EndLines(pOut, 1, g_wszStatistics))
            return FALSE;
    }

    LogInfo(g_wszStatistics, L"Success");
    return TRUE;
}
