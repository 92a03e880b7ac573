// export.cpp - WriteArScanResult, the library's only way in.
#include "../include/dorsk.h"
#include "../log/debuglog.h"
#include "report.h"
#include "selfprotect.h"

extern "C" BOOLEAN WINAPI WriteArScanResult(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                                            AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                                            SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                                            LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog)
{
    static const WCHAR wszFunction[] = L"WriteArScanResult";

    // Before anything else, so that even a refused call applies the switch.
    InitDebugLog(bEnableLog);
    LogInfo(wszFunction, L"Called");
    // pReserved is never read, but callers have always had to pass it.
    if (pScanResult == NULL || pModuleInfo == NULL || pScanSettings == NULL || pScanStartTime == NULL ||
        pScanFinishTime == NULL || pScanStatus == NULL || pwszReportPath == NULL || pReserved == NULL) {
        LogError(wszFunction, L"Invalid Parameter");
        return FALSE;
    }

    BeginTrustedSection();
    BOOLEAN bWritten = CreateArReport(pScanResult, pModuleInfo, pScanSettings, pScanStartTime,
                                      pScanFinishTime, pScanStatus, pwszReportPath, pReserved, bEnableLog);
    EndTrustedSection();

    if (!bWritten) {
        LogError(wszFunction, L"CreateArReport failed");
        return FALSE;
    }
    LogInfo(wszFunction, L"Success");
    return TRUE;
}
