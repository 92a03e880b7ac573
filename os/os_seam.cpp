// os_seam.cpp - the seam's tables, filled with the real calls.
#include "os_seam.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <strsafe.h>
#include <wchar.h>

#include "../report/selfprotect.h"

// _wopen takes its mode as a variadic argument; the table wants a fixed shape.
static int __cdecl OsWOpen(const wchar_t *pwszPath, int iFlags, int iMode)
{
    return _wopen(pwszPath, iFlags, iMode);
}

// strsafe.h's functions are inline: these give them addresses.
static HRESULT OsStringCchCopyW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    return StringCchCopyW(pwszDest, cchDest, pwszSrc);
}

static HRESULT OsStringCchCatW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    return StringCchCatW(pwszDest, cchDest, pwszSrc);
}

static HRESULT OsStringCchLengthW(LPCWSTR pwsz, size_t cchMax, size_t *pcchLength)
{
    return StringCchLengthW(pwsz, cchMax, pcchLength);
}

static HRESULT OsStringCchVPrintfW(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args)
{
    return StringCchVPrintfW(pwszDest, cchDest, pwszFormat, args);
}

static HRESULT OsStringCbVPrintfW(LPWSTR pwszDest, size_t cbDest, LPCWSTR pwszFormat, va_list args)
{
    return StringCbVPrintfW(pwszDest, cbDest, pwszFormat, args);
}

REPORT_OS g_ReportOs = {
    OsWOpen,
    _write,
    _lseek,
    _close,
    DeleteFileW,
    LoadLibraryExW,
    LoadStringW,
    FreeLibrary,
    GetLocalTime,
    wcsftime,
    OsStringCchCopyW,
    OsStringCchCatW,
    OsStringCchLengthW,
    OsStringCchVPrintfW,
    OsStringCbVPrintfW,
    TrustCallingProcess,
    UntrustCallingProcess,
};

LOG_OS g_LogOs = {
    ExpandEnvironmentStringsW,
    _waccess,
    OsWOpen,
    _lseek,
    _write,
    _close,
    _wremove,
    _wrename,
    _time64,
    _localtime64,
    CreateMutexW,
    WaitForSingleObject,
    ReleaseMutex,
};
