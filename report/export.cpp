// export.cpp - WriteArScanResult, the library's only way in.
#include "../include/dorsk.h"
#include "../log/debuglog.h"
#include "../os/os_seam.h"
#include "report.h"
#include "selfprotect.h"

static BOOLEAN WriteScanResult(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                               AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime, SYSTEMTIME *pScanFinishTime,
                               AR_SCAN_STATUS *pScanStatus, LPCWSTR pwszReportPath, LPVOID pReserved,
                               BOOLEAN bEnableLog)
{
    static const WCHAR wszFunction[] = L"WriteArScanResult";

    LogInfo(wszFunction, L"Called");
    if (!HasAllArguments(wszFunction, pScanResult, pModuleInfo, pScanSettings, pScanStartTime, pScanFinishTime,
                         pScanStatus, pwszReportPath, pReserved))
        return FALSE;

    BeginTrustedSection();
    BOOLEAN bWritten = CreateArReport(pScanResult, pModuleInfo, pScanSettings, pScanStartTime, pScanFinishTime,
                                      pScanStatus, pwszReportPath, pReserved, bEnableLog);
    // The composer's reason, kept across the steps that follow it.
    DWORD dwError = bWritten ? ERROR_SUCCESS : g_ReportOs.pfnGetLastError();
    EndTrustedSection();

    if (!bWritten) {
        LogError(wszFunction, L"CreateArReport failed");
        g_ReportOs.pfnSetLastError(dwError);
        return FALSE;
    }
    LogInfo(wszFunction, L"Success");
    return TRUE;
}

extern "C" BOOLEAN WINAPI WriteArScanResult(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                                            AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                                            SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                                            LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog)
{
    // Before anything else, so that even a refused call applies the switch.
    InitDebugLog(bEnableLog);
    // From here on the call's log lines share one wait for the log.
    BeginDebugLogCall();
    BOOLEAN bWritten = WriteScanResult(pScanResult, pModuleInfo, pScanSettings, pScanStartTime, pScanFinishTime,
                                       pScanStatus, pwszReportPath, pReserved, bEnableLog);
    EndDebugLogCall();
    return bWritten;
}
