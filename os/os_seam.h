// os_seam.h - the one seam between dorsk.dll and the operating system.
//
// Every Windows, runtime and bounded-string call that the report writer and
// the log make goes through these tables, filled with the real functions.
// The shipped DLL never changes them; the test build hands them to tests,
// which point single entries at wrappers that count calls or fail the k-th.
// The report and the log have tables of their own so that a test counting
// the report's writes does not count the log's.
#pragma once

#include <windows.h>
#include <stdarg.h>
#include <time.h>

typedef struct REPORT_OS {
    // report file
    int (__cdecl *pfnWOpen)(const wchar_t *pwszPath, int iFlags, int iMode);
    int (__cdecl *pfnWrite)(int fd, const void *pvData, unsigned int cbData);
    long (__cdecl *pfnLseek)(int fd, long lOffset, int iOrigin);
    int (__cdecl *pfnClose)(int fd);
    BOOL (WINAPI *pfnDeleteFileW)(LPCWSTR pwszPath);
    // resource library and the clock
    HMODULE (WINAPI *pfnLoadLibraryExW)(LPCWSTR pwszPath, HANDLE hFile, DWORD dwFlags);
    int (WINAPI *pfnLoadStringW)(HINSTANCE hInstance, UINT uId, LPWSTR pwszBuffer, int cchBuffer);
    BOOL (WINAPI *pfnFreeLibrary)(HMODULE hModule);
    void (WINAPI *pfnGetLocalTime)(LPSYSTEMTIME pTime);
    size_t (__cdecl *pfnWcsftime)(wchar_t *pwszBuffer, size_t cchBuffer, const wchar_t *pwszFormat, const struct tm *pTm);
    // bounded strings: negative status on failure, as strsafe.h
    HRESULT (*pfnStringCchCopyW)(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc);
    HRESULT (*pfnStringCchCatW)(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc);
    HRESULT (*pfnStringCchLengthW)(LPCWSTR pwsz, size_t cchMax, size_t *pcchLength);
    HRESULT (*pfnStringCchVPrintfW)(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args);
    HRESULT (*pfnStringCbVPrintfW)(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, va_list args);
    // the product's self-protection component
    BOOLEAN (*pfnTrustCallingProcess)(void);
    BOOLEAN (*pfnUntrustCallingProcess)(void);
} REPORT_OS;

typedef struct LOG_OS {
    DWORD (WINAPI *pfnExpandEnvironmentStringsW)(LPCWSTR pwszSrc, LPWSTR pwszDest, DWORD cchDest);
    int (__cdecl *pfnWAccess)(const wchar_t *pwszPath, int iMode);
    int (__cdecl *pfnWOpen)(const wchar_t *pwszPath, int iFlags, int iMode);
    long (__cdecl *pfnLseek)(int fd, long lOffset, int iOrigin);
    int (__cdecl *pfnWrite)(int fd, const void *pvData, unsigned int cbData);
    int (__cdecl *pfnClose)(int fd);
    int (__cdecl *pfnWRemove)(const wchar_t *pwszPath);
    int (__cdecl *pfnWRename)(const wchar_t *pwszOld, const wchar_t *pwszNew);
    __time64_t (__cdecl *pfnTime64)(__time64_t *pTime);
    struct tm *(__cdecl *pfnLocaltime64)(const __time64_t *pTime);
    // the lock shared with other processes writing the same log
    HANDLE (WINAPI *pfnCreateMutexW)(LPSECURITY_ATTRIBUTES pAttributes, BOOL bInitialOwner, LPCWSTR pwszName);
    DWORD (WINAPI *pfnWaitForSingleObject)(HANDLE hObject, DWORD dwMilliseconds);
    BOOL (WINAPI *pfnReleaseMutex)(HANDLE hMutex);
} LOG_OS;

extern REPORT_OS g_ReportOs;
extern LOG_OS g_LogOs;
