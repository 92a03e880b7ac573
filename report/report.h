// report.h - the report writer's functions behind the export.
#pragma once

#include "../include/dorsk.h"
#include "output.h"

BOOLEAN CreateArReport(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo, AR_SCAN_SETTINGS *pScanSettings,
                       SYSTEMTIME *pScanStartTime, SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                       LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog);

// The section writers borrow the composer's report: they write to it and
// record a failure's cause in it, and never close, delete or unload anything.
BOOLEAN WriteArObjects(AR_SCAN_RESULT *pScanResult, AR_OUTPUT *pOut);
BOOLEAN WriteArStatistics(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                          const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus, AR_OUTPUT *pOut);

// The on-disk name of a product module. TRUE when the search ran to its end;
// pwszNewModuleName (13 units) is written only when a row matched.
BOOLEAN GetRandomNameFromModuleInfo(const AR_MODULE_INFO *pModuleInfo, LPCWSTR pwszOldModuleName,
                                    LPWSTR pwszNewModuleName);

// The export's eight pointers, all present (pReserved is never read, but
// callers have always had to pass it); else "Invalid Parameter" is logged
// under pwszFunction and the last-error code is ERROR_INVALID_PARAMETER.
BOOLEAN HasAllArguments(LPCWSTR pwszFunction, const AR_SCAN_RESULT *pScanResult, const AR_MODULE_INFO *pModuleInfo,
                        const AR_SCAN_SETTINGS *pScanSettings, const SYSTEMTIME *pScanStartTime,
                        const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus, LPCWSTR pwszReportPath,
                        LPCVOID pReserved);
