// report.h - the report writer's functions behind the export.
#pragma once

#include "../include/dorsk.h"

BOOLEAN CreateArReport(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                       AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                       SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                       LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog);

BOOLEAN WriteArObjects(AR_SCAN_RESULT *pScanResult, int fdReport, HMODULE hResLib);

BOOLEAN WriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                          const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus,
                          int fdReport, HMODULE hResLib);

// The on-disk name of a product module. TRUE when the search ran to its end;
// pwszNewModuleName is written only when a row matched.
BOOLEAN GetRandomNameFromModuleInfo(const AR_MODULE_INFO *pModuleInfo, LPCWSTR pwszOldModuleName,
                                    LPWSTR pwszNewModuleName);
