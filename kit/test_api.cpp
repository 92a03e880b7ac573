// test_api.cpp - the test build's one extra export.
#include "test_api.h"

#include "../report/conversions.h"
#include "../report/output.h"
#include "../report/report.h"

// The library's rule for a format text of the resource library, for the
// tests only: the DLL itself calls conversions.h directly.
static BOOLEAN SameConversions(LPCWSTR pwszFormat, LPCWSTR pwszReference)
{
    return ArSameConversions(pwszFormat, pwszReference) ? TRUE : FALSE;
}

static BOOLEAN TestWriteArObjects(AR_SCAN_RESULT *pScanResult, int fdReport, HMODULE hResLib)
{
    AR_OUTPUT Out = { fdReport, hResLib, ERROR_SUCCESS };
    return WriteArObjects(pScanResult, &Out);
}

static BOOLEAN TestWriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                                     const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus,
                                     int fdReport, HMODULE hResLib)
{
    AR_OUTPUT Out = { fdReport, hResLib, ERROR_SUCCESS };
    return WriteArStatistics(pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, &Out);
}

static const DORSK_TEST_API g_TestApi = {
    &g_ReportOs,
    &g_LogOs,
    ResetOsSeam,
    DebugLogState(),
    WriteArScanResult,
    InitDebugLog,
    WriteDebugLog,
    GetRandomNameFromModuleInfo,
    SameConversions,
    TestWriteArObjects,
    TestWriteArStatistics,
    CreateArReport,
};

extern "C" const DORSK_TEST_API *DorskTestApi(void)
{
    return &g_TestApi;
}
