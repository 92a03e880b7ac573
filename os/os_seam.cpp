// os_seam.cpp - the seam's tables, filled with the real calls.
#include "os_seam.h"

#include <errno.h>
#include <io.h>
#include <strsafe.h>

// strsafe.h's functions are inline: these give them addresses.
static HRESULT __cdecl OsStringCchCopyW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    return StringCchCopyW(pwszDest, cchDest, pwszSrc);
}

static HRESULT __cdecl OsStringCchCatW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    return StringCchCatW(pwszDest, cchDest, pwszSrc);
}

static HRESULT __cdecl OsStringCchLengthW(LPCWSTR pwsz, size_t cchMax, size_t *pcchLength)
{
    return StringCchLengthW(pwsz, cchMax, pcchLength);
}

static HRESULT __cdecl OsStringCchVPrintfW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args)
{
    return StringCchVPrintfW(pwszDest, cchDest, pwszFormat, args);
}

static HRESULT __cdecl OsStringCbVPrintfW(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, va_list args)
{
    return StringCbVPrintfW(pwszDest, cbDest, pwszFormat, args);
}

// The runtime's errno of this thread, which is then cleared: a short write
// may leave its reason there and nowhere else.
static int __cdecl OsTakeErrno(void)
{
    int iErrno = errno;
    errno = 0;
    return iErrno;
}

// The self-protection component's two requests. This library has no channel
// of its own to the component: the stand-ins only succeed.
static BOOLEAN __cdecl OsTrustCallingProcess(void)
{
    return TRUE;
}

static BOOLEAN __cdecl OsUntrustCallingProcess(void)
{
    return TRUE;
}

// Each slot's real call; the table's initialiser checks every type.
// One call a line, as the stack script reads them.
// clang-format off
#define OS_CALL_CreateFileW                CreateFileW
#define OS_CALL_GetFileInformationByHandleEx GetFileInformationByHandleEx
#define OS_CALL_GetFileInformationByHandle GetFileInformationByHandle
#define OS_CALL_GetFileType                GetFileType
#define OS_CALL_GetFinalPathNameByHandleW  GetFinalPathNameByHandleW
#define OS_CALL_GetFullPathNameW           GetFullPathNameW
#define OS_CALL_GetLongPathNameW           GetLongPathNameW
#define OS_CALL_CompareStringOrdinal       CompareStringOrdinal
#define OS_CALL_SetEndOfFile               SetEndOfFile
#define OS_CALL_SetFileInformationByHandle SetFileInformationByHandle
#define OS_CALL_CloseHandle                CloseHandle
#define OS_CALL_OpenOsfHandle              _open_osfhandle
#define OS_CALL_Write                      _write
#define OS_CALL_Close                      _close
#define OS_CALL_TakeErrno                  OsTakeErrno
#define OS_CALL_LoadLibraryExW             LoadLibraryExW
#define OS_CALL_LoadStringW                LoadStringW
#define OS_CALL_FreeLibrary                FreeLibrary
#define OS_CALL_GetLocalTime               GetLocalTime
#define OS_CALL_GetLastError               GetLastError
#define OS_CALL_SetLastError               SetLastError
#define OS_CALL_StringCchCopyW             OsStringCchCopyW
#define OS_CALL_StringCchCatW              OsStringCchCatW
#define OS_CALL_StringCchLengthW           OsStringCchLengthW
#define OS_CALL_StringCchVPrintfW          OsStringCchVPrintfW
#define OS_CALL_StringCbVPrintfW           OsStringCbVPrintfW
#define OS_CALL_TrustCallingProcess        OsTrustCallingProcess
#define OS_CALL_UntrustCallingProcess      OsUntrustCallingProcess
#define OS_CALL_GetSystemWindowsDirectoryW GetSystemWindowsDirectoryW
#define OS_CALL_LockFileEx                 LockFileEx
#define OS_CALL_ReOpenFile                 ReOpenFile
#define OS_CALL_WriteFile                  WriteFile
#define OS_CALL_GetKernelObjectSecurity    GetKernelObjectSecurity
#define OS_CALL_OpenProcessToken           OpenProcessToken
#define OS_CALL_GetTokenInformation        GetTokenInformation
#define OS_CALL_GetCurrentProcess          GetCurrentProcess
#define OS_CALL_Sleep                      Sleep
#define OS_CALL_GetTickCount               GetTickCount
#define OS_CALL_GetCurrentThreadId         GetCurrentThreadId

// clang-format on

#define OS_SLOT_REAL(result, conv, name, params, args, failure) OS_CALL_##name,

static const REPORT_OS s_RealReportOs = { REPORT_OS_SLOTS(OS_SLOT_REAL) };
static const LOG_OS s_RealLogOs = { LOG_OS_SLOTS(OS_SLOT_REAL) };

REPORT_OS g_ReportOs = s_RealReportOs;
LOG_OS g_LogOs = s_RealLogOs;

void ResetOsSeam(void)
{
    g_ReportOs = s_RealReportOs;
    g_LogOs = s_RealLogOs;
}
