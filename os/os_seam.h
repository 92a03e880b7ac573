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
#include <time.h>

#define REPORT_OS_SLOTS(X) \
    /* the report file: opened by handle, written through a runtime descriptor */ \
    X(HANDLE, WINAPI, CreateFileW, (LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate), (pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate), INVALID_HANDLE_VALUE) \
    X(BOOL, WINAPI, GetFileInformationByHandle, (HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION pInfo), (hFile, pInfo), FALSE) \
    X(BOOL, WINAPI, SetEndOfFile, (HANDLE hFile), (hFile), FALSE) \
    X(BOOL, WINAPI, SetFileInformationByHandle, (HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo, DWORD cbInfo), (hFile, eClass, pvInfo, cbInfo), FALSE) \
    X(BOOL, WINAPI, CloseHandle, (HANDLE hObject), (hObject), FALSE) \
    X(int, __cdecl, OpenOsfHandle, (intptr_t hOs, int iFlags), (hOs, iFlags), -1) \
    X(int, __cdecl, Write, (int fd, const void *pvData, unsigned int cbData), (fd, pvData, cbData), -1) \
    X(long, __cdecl, Lseek, (int fd, long lOffset, int iOrigin), (fd, lOffset, iOrigin), -1L) \
    X(int, __cdecl, Close, (int fd), (fd), -1) \
    X(int, __cdecl, TakeErrno, (void), (), 0) \
    /* the resource library, the clock, the caller's last-error code */ \
    X(HMODULE, WINAPI, LoadLibraryExW, (LPCWSTR pwszPath, HANDLE hFile, DWORD dwFlags), (pwszPath, hFile, dwFlags), NULL) \
    X(int, WINAPI, LoadStringW, (HINSTANCE hInstance, UINT uId, LPWSTR pwszBuffer, int cchBuffer), (hInstance, uId, pwszBuffer, cchBuffer), 0) \
    X(BOOL, WINAPI, FreeLibrary, (HMODULE hModule), (hModule), FALSE) \
    X(void, WINAPI, GetLocalTime, (LPSYSTEMTIME pTime), (pTime), (void)0) \
    X(DWORD, WINAPI, GetLastError, (void), (), 0) \
    X(void, WINAPI, SetLastError, (DWORD dwError), (dwError), (void)0) \
    /* bounded strings: negative status on failure, as strsafe.h */ \
    X(HRESULT, __cdecl, StringCchCopyW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc), (pwszDest, cchDest, pwszSrc), E_FAIL) \
    X(HRESULT, __cdecl, StringCchCatW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc), (pwszDest, cchDest, pwszSrc), E_FAIL) \
    X(HRESULT, __cdecl, StringCchLengthW, (LPCWSTR pwsz, size_t cchMax, size_t *pcchLength), (pwsz, cchMax, pcchLength), E_FAIL) \
    X(HRESULT, __cdecl, StringCchVPrintfW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args), (pwszDest, cchDest, pwszFormat, args), E_FAIL) \
    X(HRESULT, __cdecl, StringCbVPrintfW, (LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, va_list args), (pwszDest, cbDest, pwszFormat, args), E_FAIL) \
    /* the product's self-protection component */ \
    X(BOOLEAN, __cdecl, TrustCallingProcess, (void), (), FALSE) \
    X(BOOLEAN, __cdecl, UntrustCallingProcess, (void), (), FALSE)

#define LOG_OS_SLOTS(X) \
    /* the log's drive: the Windows folder's, never the environment's */ \
    X(UINT, WINAPI, GetSystemWindowsDirectoryW, (LPWSTR pwszBuffer, UINT cchBuffer), (pwszBuffer, cchBuffer), 0) \
    /* the log file, opened by handle for every line, locked on the file itself */ \
    X(HANDLE, WINAPI, CreateFileW, (LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare, LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition, DWORD dwFlags, HANDLE hTemplate), (pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate), INVALID_HANDLE_VALUE) \
    X(BOOL, WINAPI, GetFileInformationByHandle, (HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION pInfo), (hFile, pInfo), FALSE) \
    X(BOOL, WINAPI, LockFileEx, (HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD cbLow, DWORD cbHigh, LPOVERLAPPED pOverlapped), (hFile, dwFlags, dwReserved, cbLow, cbHigh, pOverlapped), FALSE) \
    X(BOOL, WINAPI, UnlockFileEx, (HANDLE hFile, DWORD dwReserved, DWORD cbLow, DWORD cbHigh, LPOVERLAPPED pOverlapped), (hFile, dwReserved, cbLow, cbHigh, pOverlapped), FALSE) \
    X(void, WINAPI, Sleep, (DWORD dwMilliseconds), (dwMilliseconds), (void)0) \
    X(DWORD, WINAPI, GetTickCount, (void), (), 0) \
    X(BOOL, WINAPI, SetFileInformationByHandle, (HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo, DWORD cbInfo), (hFile, eClass, pvInfo, cbInfo), FALSE) \
    X(BOOL, WINAPI, SetKernelObjectSecurity, (HANDLE hObject, SECURITY_INFORMATION eWhat, PSECURITY_DESCRIPTOR pDescriptor), (hObject, eWhat, pDescriptor), FALSE) \
    X(BOOL, WINAPI, SetEndOfFile, (HANDLE hFile), (hFile), FALSE) \
    X(BOOL, WINAPI, CloseHandle, (HANDLE hObject), (hObject), FALSE) \
    X(int, __cdecl, OpenOsfHandle, (intptr_t hOs, int iFlags), (hOs, iFlags), -1) \
    X(long, __cdecl, Lseek, (int fd, long lOffset, int iOrigin), (fd, lOffset, iOrigin), -1L) \
    X(int, __cdecl, Write, (int fd, const void *pvData, unsigned int cbData), (fd, pvData, cbData), -1) \
    X(int, __cdecl, Close, (int fd), (fd), -1) \
    /* the line's time and thread */ \
    X(__time64_t, __cdecl, Time64, (__time64_t *pTime), (pTime), (__time64_t)-1) \
    X(struct tm *, __cdecl, Localtime64, (const __time64_t *pTime), (pTime), NULL) \
    X(DWORD, WINAPI, GetCurrentThreadId, (void), (), 0) \
    X(HRESULT, __cdecl, StringCchVPrintfW, (LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args), (pwszDest, cchDest, pwszFormat, args), E_FAIL)

#define OS_SLOT_FIELD(result, conv, name, params, args, failure) result (conv *pfn##name) params;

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
