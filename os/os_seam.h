// os_seam.h - the one seam between dorsk.dll and the operating system.
//
// Every Windows, runtime and bounded-string call that the report writer and
// the log make is one slot of the lists below, written once and expanded into
// the tables' records, their real calls and a reset. The shipped DLL never
// changes the tables; the test build hands them to tests, which point slots at
// wrappers generated from the same lists (count, fail the k-th, record).
// The report and the log have tables of their own so that a test counting
// the report's writes does not count the log's.
//
// A slot: X(result, calling convention, name, (parameters), (arguments),
// the result that stands for failure). Its field is pfn<name>.
#pragma once

#include <windows.h>
#include <stdarg.h>
#include <stdint.h>

// One slot a line, as the tools that read these lists expect.
// clang-format off
// The slots both tables have, each signature written once.
#define OS_SLOT_CloseHandle(X) X(BOOL, WINAPI, CloseHandle, (HANDLE hObject), (hObject), FALSE)
#define OS_SLOT_CreateFileW(X) X(HANDLE, WINAPI, CreateFileW, (LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate), (pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate), INVALID_HANDLE_VALUE)
#define OS_SLOT_GetFileInformationByHandleEx(X) X(BOOL, WINAPI, GetFileInformationByHandleEx, (HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo, DWORD cbInfo), (hFile, eClass, pvInfo, cbInfo), FALSE)
#define OS_SLOT_GetLocalTime(X) X(void, WINAPI, GetLocalTime, (LPSYSTEMTIME pTime), (pTime), (void)0)
#define OS_SLOT_SetFileInformationByHandle(X) X(BOOL, WINAPI, SetFileInformationByHandle, (HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo, DWORD cbInfo), (hFile, eClass, pvInfo, cbInfo), FALSE)
#define OS_SLOT_StringCchVPrintfW(X) X(HRESULT, __cdecl, StringCchVPrintfW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args), (pwszDest, cchDest, pwszFormat, args), E_FAIL)

#define REPORT_OS_SLOTS(X) \
    /* the report file: opened by handle, checked, written through a runtime descriptor */ \
    OS_SLOT_CreateFileW(X) \
    OS_SLOT_GetFileInformationByHandleEx(X) \
    X(DWORD, WINAPI, GetFileType, (HANDLE hFile), (hFile), FILE_TYPE_UNKNOWN) \
    X(DWORD, WINAPI, GetFinalPathNameByHandleW, (HANDLE hFile, LPWSTR pwszPath, DWORD cchPath, DWORD dwFlags), (hFile, pwszPath, cchPath, dwFlags), 0) \
    X(DWORD, WINAPI, GetFullPathNameW, (LPCWSTR pwszPath, DWORD cchBuffer, LPWSTR pwszBuffer, LPWSTR *ppwszFilePart), (pwszPath, cchBuffer, pwszBuffer, ppwszFilePart), 0) \
    X(DWORD, WINAPI, GetLongPathNameW, (LPCWSTR pwszShort, LPWSTR pwszLong, DWORD cchLong), (pwszShort, pwszLong, cchLong), 0) \
    X(int, WINAPI, CompareStringOrdinal, (LPCWCH pwchOne, int cchOne, LPCWCH pwchTwo, int cchTwo, BOOL bIgnoreCase), (pwchOne, cchOne, pwchTwo, cchTwo, bIgnoreCase), 0) \
    X(BOOL, WINAPI, SetEndOfFile, (HANDLE hFile), (hFile), FALSE) \
    OS_SLOT_SetFileInformationByHandle(X) \
    OS_SLOT_CloseHandle(X) \
    X(int, __cdecl, OpenOsfHandle, (intptr_t hOs, int iFlags), (hOs, iFlags), -1) \
    X(int, __cdecl, Write, (int fd, const void *pvData, unsigned int cbData), (fd, pvData, cbData), -1) \
    X(int, __cdecl, Close, (int fd), (fd), -1) \
    X(int, __cdecl, TakeErrno, (void), (), 0) \
    /* the resource library, the clock, the caller's last-error code */ \
    X(HMODULE, WINAPI, LoadLibraryExW, (LPCWSTR pwszPath, HANDLE hFile, DWORD dwFlags), (pwszPath, hFile, dwFlags), NULL) \
    X(int, WINAPI, LoadStringW, (HINSTANCE hInstance, UINT uId, LPWSTR pwszBuffer, int cchBuffer), (hInstance, uId, pwszBuffer, cchBuffer), 0) \
    X(BOOL, WINAPI, FreeLibrary, (HMODULE hModule), (hModule), FALSE) \
    OS_SLOT_GetLocalTime(X) \
    X(DWORD, WINAPI, GetLastError, (void), (), 0) \
    X(void, WINAPI, SetLastError, (DWORD dwError), (dwError), (void)0) \
    /* bounded strings: negative status on failure, as strsafe.h */ \
    X(HRESULT, __cdecl, StringCchCopyW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc), (pwszDest, cchDest, pwszSrc), E_FAIL) \
    X(HRESULT, __cdecl, StringCchCatW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc), (pwszDest, cchDest, pwszSrc), E_FAIL) \
    X(HRESULT, __cdecl, StringCchLengthW, (LPCWSTR pwsz, size_t cchMax, size_t *pcchLength), (pwsz, cchMax, pcchLength), E_FAIL) \
    OS_SLOT_StringCchVPrintfW(X) \
    X(HRESULT, __cdecl, StringCbVPrintfW, (LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, va_list args), (pwszDest, cbDest, pwszFormat, args), E_FAIL) \
    /* the product's self-protection component */ \
    X(BOOLEAN, __cdecl, TrustCallingProcess, (void), (), FALSE) \
    X(BOOLEAN, __cdecl, UntrustCallingProcess, (void), (), FALSE)

#define LOG_OS_SLOTS(X) \
    /* the log's drive: the Windows folder's, never the environment's */ \
    X(UINT, WINAPI, GetSystemWindowsDirectoryW, (LPWSTR pwszBuffer, UINT cchBuffer), (pwszBuffer, cchBuffer), 0) \
    /* the log file, opened by handle for every line, locked on the file itself */ \
    OS_SLOT_CreateFileW(X) \
    OS_SLOT_GetFileInformationByHandleEx(X) \
    X(BOOL, WINAPI, GetFileInformationByHandle, (HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION pInfo), (hFile, pInfo), FALSE) \
    X(HANDLE, WINAPI, ReOpenFile, (HANDLE hOriginal, DWORD dwAccess, DWORD dwShare, DWORD dwFlags), (hOriginal, dwAccess, dwShare, dwFlags), INVALID_HANDLE_VALUE) \
    X(BOOL, WINAPI, LockFileEx, (HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow, DWORD cbHigh, LPOVERLAPPED pOverlapped), (hFile, dwFlags, dwReserved, cbLow, cbHigh, pOverlapped), FALSE) \
    X(void, WINAPI, Sleep, (DWORD dwMilliseconds), (dwMilliseconds), (void)0) \
    X(DWORD, WINAPI, GetTickCount, (void), (), 0) \
    OS_SLOT_SetFileInformationByHandle(X) \
    X(BOOL, WINAPI, WriteFile, (HANDLE hFile, LPCVOID pvData, DWORD cbData, LPDWORD pcbWritten, LPOVERLAPPED pOverlapped), (hFile, pvData, cbData, pcbWritten, pOverlapped), FALSE) \
    OS_SLOT_CloseHandle(X) \
    /* whose an existing log is: its owner and DACL, and the user this process runs as */ \
    X(BOOL, WINAPI, GetKernelObjectSecurity, (HANDLE hObject, SECURITY_INFORMATION eWhat, PSECURITY_DESCRIPTOR pDescriptor, DWORD cbDescriptor, LPDWORD pcbNeeded), (hObject, eWhat, pDescriptor, cbDescriptor, pcbNeeded), FALSE) \
    X(BOOL, WINAPI, OpenProcessToken, (HANDLE hProcess, DWORD dwAccess, PHANDLE phToken), (hProcess, dwAccess, phToken), FALSE) \
    X(BOOL, WINAPI, GetTokenInformation, (HANDLE hToken, TOKEN_INFORMATION_CLASS eClass, LPVOID pvInfo, DWORD cbInfo, PDWORD pcbNeeded), (hToken, eClass, pvInfo, cbInfo, pcbNeeded), FALSE) \
    X(HANDLE, WINAPI, GetCurrentProcess, (void), (), NULL) \
    /* the line's time and thread */ \
    OS_SLOT_GetLocalTime(X) \
    X(DWORD, WINAPI, GetCurrentThreadId, (void), (), 0) \
    OS_SLOT_StringCchVPrintfW(X)

// clang-format on

#define OS_SLOT_FIELD(result, conv, name, params, args, failure) result(conv *pfn##name) params;

typedef struct REPORT_OS {
    REPORT_OS_SLOTS(OS_SLOT_FIELD)
} REPORT_OS;

typedef struct LOG_OS {
    LOG_OS_SLOTS(OS_SLOT_FIELD)
} LOG_OS;

extern REPORT_OS g_ReportOs;
extern LOG_OS g_LogOs;

// Every slot of both tables back to its real call.
void ResetOsSeam(void);
