// test_api.cpp - the test build's one extra export.
#include "test_api.h"

#include "../../log/debuglog.h"
#include "../../report/output.h"
#include "../../report/report.h"

static const DORSK_TEST_API g_TestApi = {
    &g_ReportOs,
    &g_LogOs,
    WriteArScanResult,
    InitDebugLog,
    WriteDebugLog,
    GetRandomNameFromModuleInfo,
    SameConversions,
    SystemTimeToTm,
    WriteArObjects,
    WriteArStatistics,
    &g_dwMaxLogFileSize,
    &g_dwLogLevelMask,
    g_wszLogFilePath,
    g_wszLogBackupPath,
    &g_bDebugLogEnabled,
    CreateArReport,
};

extern "C" const DORSK_TEST_API *DorskTestApi(void)
{
    return &g_TestApi;
}
