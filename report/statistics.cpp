// statistics.cpp - WriteArStatistics: the report's last section, the times,
// the status and the four counters.
#include "../log/debuglog.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszStatistics[] = L"WriteArStatistics";
#define SITE(message) \
    AR_SITE \
    { \
        g_wszStatistics, message \
    }

// The status words by status byte, as the status line's value texts; any
// other byte fails the section.
static_assert(AR_STATUS_INCOMPLETE == AR_STATUS_COMPLETE + 1 && AR_STATUS_INTERRUPTED == AR_STATUS_COMPLETE + 2,
              "the status line's value texts are in the order of the status bytes");

typedef struct STAT_STORE {
    WCHAR wszLine[AR_CCH_LINE];
    WCHAR wszFormat[AR_CCH_TEXT];
    WCHAR wszStatusWord[AR_CCH_TEXT];
} STAT_STORE;

// One of the lines after the rule: its format, printed with the times, the
// status word or a counter of the records.
static BOOLEAN WriteStatLine(AR_OUTPUT *pOut, AR_ROW eRow, const AR_SCAN_RESULT *pScanResult,
                             const SYSTEMTIME *pScanStartTime, const SYSTEMTIME *pScanFinishTime,
                             const AR_SCAN_STATUS *pScanStatus, STAT_STORE *pStore)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];
    const SYSTEMTIME *pTime = eRow == AR_ROW_STARTED ? pScanStartTime : pScanFinishTime;

    if (!LookupFormat(pOut, &pRow->Format, pStore->wszFormat))
        return FALSE;
    if (pRow->eKind == AR_LINE_CHOICE) {
        AR_SCAN_STATUS bStatus = *pScanStatus;
        if (bStatus < AR_STATUS_COMPLETE || bStatus > AR_STATUS_INTERRUPTED)
            return Fail(pOut, SITE(L"Invalid status"), ERROR_INVALID_DATA);
        return LookupText(pOut, &pRow->aValues[bStatus - AR_STATUS_COMPLETE], pStore->wszStatusWord) &&
               PrintLine(pOut, pStore->wszLine, &pRow->Sites, pStore->wszFormat, pStore->wszStatusWord);
    }
    if (eRow == AR_ROW_STARTED || eRow == AR_ROW_FINISHED)
        return PrintLine(pOut, pStore->wszLine, &pRow->Sites, pStore->wszFormat, (unsigned)pTime->wHour,
                         (unsigned)pTime->wMinute, (unsigned)pTime->wSecond);
    DWORD dwCounter = *(const DWORD *)((const BYTE *)pScanResult + pRow->cbCounter);
    return PrintLine(pOut, pStore->wszLine, &pRow->Sites, pStore->wszFormat, dwCounter);
}

BOOLEAN WriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                          const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus, AR_OUTPUT *pOut)
{
    STAT_STORE Store = {};

    LogInfo(g_wszStatistics, L"Called");
    if (pOut == NULL || pOut->fdReport == -1 || pScanResult == NULL || pScanStartTime == NULL ||
        pScanFinishTime == NULL || pScanStatus == NULL) {
        LogError(g_wszStatistics, L"Invalid parameters");
        return FALSE;
    }
    if (pOut->hResLib == NULL)
        LogError(g_wszStatistics, L"Handle to resource dll is null");

    // The rule, an empty line, the times, the status and the counters; the
    // objects section left its last line open, and the report's last line
    // has no line break.
    for (int iRow = AR_ROW_STATISTICS_RULE; iRow < AR_ROW_COUNT; iRow++) {
        AR_ROW eRow = (AR_ROW)iRow;
        if (!BeginRow(pOut, eRow))
            return FALSE;
        if (eRow == AR_ROW_STATISTICS_RULE) {
            if (!WriteFixedRow(pOut, eRow, Store.wszLine))
                return FALSE;
        } else if (g_aReportLines[eRow].eKind != AR_LINE_EMPTY &&
                   !WriteStatLine(pOut, eRow, pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, &Store)) {
            return FALSE;
        }
    }

    LogInfo(g_wszStatistics, L"Success");
    return TRUE;
}
