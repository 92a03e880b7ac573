// test_api.h - what the test build of the library (dorsk_test.dll) hands to
// tests: the OS seam and the internal functions. The shipped dorsk.dll has
// none of this; it exports WriteArScanResult only.
#pragma once

#include <windows.h>

#include "../include/dorsk.h"
#include "../log/debuglog.h"
#include "../os/os_seam.h"

typedef struct DORSK_TEST_API {
    REPORT_OS *pReportOs;
    LOG_OS *pLogOs;
    void (*pfnResetOsSeam)(void);
    LOG_STATE *pLogState;
    PFN_WRITE_AR_SCAN_RESULT pfnWriteArScanResult;
    BOOLEAN (*pfnInitDebugLog)(DWORD dwEnable);
    BOOLEAN (*pfnWriteDebugLog)(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName,
                                LPCWSTR pwszFunction, LPCWSTR pwszMessage);
    BOOLEAN (*pfnGetRandomNameFromModuleInfo)(const AR_MODULE_INFO *pModuleInfo, LPCWSTR pwszOldModuleName,
                                              LPWSTR pwszNewModuleName);
    BOOLEAN (*pfnSameConversions)(LPCWSTR pwszFormat, LPCWSTR pwszReference);
    // A section writer on an open descriptor and library, as the composer calls it.
    BOOLEAN (*pfnWriteArObjects)(AR_SCAN_RESULT *pScanResult, int fdReport, HMODULE hResLib);
    BOOLEAN (*pfnWriteArStatistics)(const AR_SCAN_RESULT *pScanResult, const SYSTEMTIME *pScanStartTime,
                                    const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus,
                                    int fdReport, HMODULE hResLib);
    BOOLEAN (*pfnCreateArReport)(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                                 AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                                 SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                                 LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog);
} DORSK_TEST_API;

typedef const DORSK_TEST_API *(*PFN_DORSK_TEST_API)(void);
