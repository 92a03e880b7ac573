/*
 * dorsk.h - the scanner's side of dorsk.dll.
 *
 * The records below cross the boundary between the scanner and the report
 * writer, which are built apart: field order, widths and packing are a binary
 * interface. Every record but AR_SCAN_SETTINGS has natural alignment, which
 * for these field orders leaves no gaps; the compile-time checks at the end
 * pin every size and offset.
 */
#ifndef DORSK_H
#define DORSK_H

#include <windows.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities in UTF-16 code units, the terminating 0 included. */
#define AR_MAX_TEXT          1024 /* record text fields */
#define AR_MAX_MODULE_NAME   13   /* module file names: 12 characters and the 0 */
#define AR_MAX_MODULE_PATH   260  /* module folder */
#define AR_MODULE_TABLE_ROWS 30   /* the table has no row count: always 30 rows */

/* AR_SCAN_SETTINGS.bScanType */
#define AR_SCAN_TYPE_AUTO   1
#define AR_SCAN_TYPE_CUSTOM 2

/* AR_SCAN_SETTINGS.dwScanFlags: the areas scanned; other bits are ignored */
#define AR_SCAN_PROCESSES 0x1
#define AR_SCAN_FILES     0x2
#define AR_SCAN_REGISTRY  0x4
#define AR_SCAN_ADS       0x8

/* AR_SCAN_STATUS values */
#define AR_STATUS_COMPLETE    1
#define AR_STATUS_INCOMPLETE  2
#define AR_STATUS_INTERRUPTED 3 /* the user interrupted the scan */

/* AR_FILE_OBJECT.dwObjectType as the report treats it */
#define AR_OBJECT_FILE    1 /* the only kind whose name is shown */
#define AR_OBJECT_ADS     3 /* 3 and 4 are alternate data streams */
#define AR_OBJECT_ADS_ALT 4

typedef struct AR_PROCESS_OBJECT {
    DWORD dwProcessId;
    WCHAR wszName[AR_MAX_TEXT];
    WCHAR wszPath[AR_MAX_TEXT];      /* one trailing backslash is dropped in place */
    struct AR_PROCESS_OBJECT *pNext; /* NULL ends the list */
} AR_PROCESS_OBJECT;

typedef struct AR_FILE_OBJECT {
    WCHAR wszPath[AR_MAX_TEXT]; /* one trailing backslash is dropped in place */
    DWORD dwObjectType;
    struct AR_FILE_OBJECT *pNext;
} AR_FILE_OBJECT;

typedef struct AR_REGISTRY_OBJECT {
    WCHAR wszPath[AR_MAX_TEXT]; /* never changed */
    struct AR_REGISTRY_OBJECT *pNext;
} AR_REGISTRY_OBJECT;

typedef struct AR_SCAN_RESULT {
    AR_PROCESS_OBJECT *pProcessList;
    AR_FILE_OBJECT *pFileList;
    AR_REGISTRY_OBJECT *pRegistryList;
    DWORD dwHiddenProcesses;
    DWORD dwReserved; /* the caller's; never read */
    DWORD dwHiddenFiles;
    DWORD dwHiddenRegistryItems;
    DWORD dwTotalFilesScanned;
} AR_SCAN_RESULT;

#pragma pack(push, 1)
/* Byte-packed: dwScanFlags sits unaligned at offset 1. */
typedef struct AR_SCAN_SETTINGS {
    BYTE bScanType;
    DWORD dwScanFlags;
} AR_SCAN_SETTINGS;
#pragma pack(pop)

typedef BYTE AR_SCAN_STATUS;

typedef struct AR_MODULE_NAME_ENTRY {
    WCHAR wszOldModuleName[AR_MAX_MODULE_NAME]; /* name the product knows; empty: unused row */
    WCHAR wszNewModuleName[AR_MAX_MODULE_NAME]; /* randomised name on disk */
} AR_MODULE_NAME_ENTRY;

typedef struct AR_MODULE_INFO {
    AR_MODULE_NAME_ENTRY aModuleNames[AR_MODULE_TABLE_ROWS];
    WCHAR wszModulePath[AR_MAX_MODULE_PATH]; /* ends in a backslash */
} AR_MODULE_INFO;

/*
 * Writes the report of a finished scan to pwszReportPath: UTF-16LE, CR LF,
 * no byte-order mark. TRUE when the whole report was written; FALSE leaves no
 * report file behind. Arguments 1 to 8 must be non-zero; only the low byte of
 * bEnableLog counts (non-zero switches the diagnostic log on).
 *
 * On FALSE, GetLastError() tells why (on TRUE nothing is promised):
 *   ERROR_INVALID_PARAMETER  an argument of 1 to 8 is zero
 *   the system's own code    the report file could not be created, opened or
 *                            written (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
 *                            ERROR_DISK_FULL ...; ERROR_WRITE_FAULT for a short
 *                            write that gave no reason)
 *   ERROR_ACCESS_DENIED      the path is a folder, a reparse point or a file
 *                            with a second name (a hard link), a pipe, console
 *                            or device, a path into the device namespace, or
 *                            a folder of it leads elsewhere (a junction or link):
 *                            refused, a file that was there untouched
 *   ERROR_TOO_MANY_OPEN_FILES  the runtime has no file descriptor left
 *   ERROR_INVALID_DATA       a record failed (a text field without its 0, a scan
 *                            type or status out of range) or a text could not
 *                            be composed
 */
BOOLEAN WINAPI WriteArScanResult(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo,
                                 AR_SCAN_SETTINGS *pScanSettings, SYSTEMTIME *pScanStartTime,
                                 SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus, LPCWSTR pwszReportPath,
                                 LPVOID pReserved, BOOLEAN bEnableLog);

/* For callers that load dorsk.dll at run time (export name "WriteArScanResult", ordinal 1). */
typedef BOOLEAN(WINAPI *PFN_WRITE_AR_SCAN_RESULT)(AR_SCAN_RESULT *, AR_MODULE_INFO *, AR_SCAN_SETTINGS *, SYSTEMTIME *,
                                                  SYSTEMTIME *, AR_SCAN_STATUS *, LPCWSTR, LPVOID, BOOLEAN);

#define AR_CHECK_SIZE(type, size) typedef char ar_size_check_##type[(sizeof(type) == (size)) ? 1 : -1]
#define AR_CHECK_OFFSET(type, field, off) \
    typedef char ar_offset_check_##type##_##field[(offsetof(type, field) == (off)) ? 1 : -1]

AR_CHECK_SIZE(AR_PROCESS_OBJECT, 4104);
AR_CHECK_OFFSET(AR_PROCESS_OBJECT, dwProcessId, 0);
AR_CHECK_OFFSET(AR_PROCESS_OBJECT, wszName, 4);
AR_CHECK_OFFSET(AR_PROCESS_OBJECT, wszPath, 2052);
AR_CHECK_OFFSET(AR_PROCESS_OBJECT, pNext, 4100);

AR_CHECK_SIZE(AR_FILE_OBJECT, 2056);
AR_CHECK_OFFSET(AR_FILE_OBJECT, wszPath, 0);
AR_CHECK_OFFSET(AR_FILE_OBJECT, dwObjectType, 2048);
AR_CHECK_OFFSET(AR_FILE_OBJECT, pNext, 2052);

AR_CHECK_SIZE(AR_REGISTRY_OBJECT, 2052);
AR_CHECK_OFFSET(AR_REGISTRY_OBJECT, wszPath, 0);
AR_CHECK_OFFSET(AR_REGISTRY_OBJECT, pNext, 2048);

AR_CHECK_SIZE(AR_SCAN_RESULT, 32);
AR_CHECK_OFFSET(AR_SCAN_RESULT, pProcessList, 0);
AR_CHECK_OFFSET(AR_SCAN_RESULT, pFileList, 4);
AR_CHECK_OFFSET(AR_SCAN_RESULT, pRegistryList, 8);
AR_CHECK_OFFSET(AR_SCAN_RESULT, dwHiddenProcesses, 12);
AR_CHECK_OFFSET(AR_SCAN_RESULT, dwReserved, 16);
AR_CHECK_OFFSET(AR_SCAN_RESULT, dwHiddenFiles, 20);
AR_CHECK_OFFSET(AR_SCAN_RESULT, dwHiddenRegistryItems, 24);
AR_CHECK_OFFSET(AR_SCAN_RESULT, dwTotalFilesScanned, 28);

AR_CHECK_SIZE(AR_SCAN_SETTINGS, 5);
AR_CHECK_OFFSET(AR_SCAN_SETTINGS, bScanType, 0);
AR_CHECK_OFFSET(AR_SCAN_SETTINGS, dwScanFlags, 1);

AR_CHECK_SIZE(AR_SCAN_STATUS, 1);

AR_CHECK_SIZE(AR_MODULE_NAME_ENTRY, 52);
AR_CHECK_OFFSET(AR_MODULE_NAME_ENTRY, wszOldModuleName, 0);
AR_CHECK_OFFSET(AR_MODULE_NAME_ENTRY, wszNewModuleName, 26);

AR_CHECK_SIZE(AR_MODULE_INFO, 2080);
AR_CHECK_OFFSET(AR_MODULE_INFO, aModuleNames, 0);
AR_CHECK_OFFSET(AR_MODULE_INFO, wszModulePath, 1560);

AR_CHECK_SIZE(SYSTEMTIME, 16);

#ifdef __cplusplus
}
#endif

#endif /* DORSK_H */
