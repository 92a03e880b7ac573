// sample_scan.h - the built-in sample scan: all areas but alternate data
// streams, one hidden registry item and one hidden process.
#pragma once

#include <string.h>
#include <wchar.h>

#include "dorsk.h"

// Holds one scan whose result lists point at items inside the same structure. FillSampleScan
// clears the block and then links and fills it, so it can be reused. A copied structure would
// still point at the original's items, so the original must outlive any use of either.
typedef struct SAMPLE_SCAN {
    AR_SCAN_RESULT Result;
    AR_REGISTRY_OBJECT Registry;
    AR_PROCESS_OBJECT Process;
    AR_MODULE_INFO ModuleInfo;
    AR_SCAN_SETTINGS Settings;
    SYSTEMTIME StartTime;
    SYSTEMTIME FinishTime;
    AR_SCAN_STATUS Status;
} SAMPLE_SCAN;

// pwszModuleFolder ends in a backslash; the report-string library is looked
// for there under pwszLibraryName.
inline void FillSampleScan(SAMPLE_SCAN *pScan, const wchar_t *pwszModuleFolder, const wchar_t *pwszLibraryName)
{
    // Must come first: fields not assigned below rely on being zero, including the date parts of
    // both times.
    memset(pScan, 0, sizeof(*pScan));
    wcscpy(pScan->Registry.wszPath, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv");
    pScan->Process.dwProcessId = 1337;
    wcscpy(pScan->Process.wszName, L"hxsvc.exe");
    wcscpy(pScan->Process.wszPath, L"C:\\Windows\\System32\\hxsvc.exe");
    pScan->Result.pRegistryList = &pScan->Registry;
    pScan->Result.pProcessList = &pScan->Process;
    // The hidden counts match the lists linked above, one item each; change them together.
    pScan->Result.dwHiddenProcesses = 1;
    pScan->Result.dwHiddenFiles = 0;
    pScan->Result.dwHiddenRegistryItems = 1;
    pScan->Result.dwTotalFilesScanned = 48213;
    wcscpy(pScan->ModuleInfo.aModuleNames[0].wszOldModuleName, L"pintra.dll");
    wcscpy(pScan->ModuleInfo.aModuleNames[0].wszNewModuleName, pwszLibraryName);
    // wcsncpy adds no terminator when the folder fills the whole count; the zero left by memset
    // then ends the string.
    wcsncpy(pScan->ModuleInfo.wszModulePath, pwszModuleFolder, AR_MAX_MODULE_PATH - 1);
    pScan->Settings.bScanType = AR_SCAN_TYPE_AUTO;
    pScan->Settings.dwScanFlags = AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES;
    pScan->StartTime.wHour = 9;  pScan->StartTime.wMinute = 5;  pScan->StartTime.wSecond = 3;
    // 09:05:03 to 09:17:41 gives an elapsed time of 12 minutes 38 seconds.
    pScan->FinishTime.wHour = 9; pScan->FinishTime.wMinute = 17; pScan->FinishTime.wSecond = 41;
    pScan->Status = AR_STATUS_COMPLETE;
}
