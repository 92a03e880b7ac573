// debuglog.cpp - the diagnostic log.
//
// A line costs an existence test, an open, a seek, six writes and a close:
// nothing is buffered and no file stays open, so a line that returned TRUE
// is on disk even if the scanner dies right after it.
#include "debuglog.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <wchar.h>

#include "../os/os_seam.h"

DWORD g_dwMaxLogFileSize = 2500 * 1024;   // 0 would mean no roll-over
DWORD g_dwLogLevelMask = LOG_LEVEL_ERROR | LOG_LEVEL_INFO;
LPCWSTR g_pwszLogFilePath = L"c:\\velmo.log";
LPCWSTR g_pwszModuleName = L"dorsk.dll";
WCHAR g_wszLogFilePath[LOG_PATH_CCH];
WCHAR g_wszLogBackupPath[LOG_PATH_CCH];
BYTE g_bDebugLogEnabled;
CCriticalSectionLock g_LogLock;

// Capacity of the expansion: the unexpanded text with its 0. It holds the
// path wherever the system drive is a drive letter.
static const DWORD LOG_EXPAND_CCH = 24;

// Other processes append to the same file: their lines are kept apart by a
// named mutex held from the existence test to the close. A few seconds is
// far above what one line needs; past it the line is skipped, not forced in.
static const DWORD LOG_MUTEX_TIMEOUT_MS = 5000;

// The mutex of the path last written to, opened once and kept until unload.
// Touched only under g_LogLock.
static struct LOG_MUTEX {
    WCHAR wszPath[LOG_PATH_CCH];
    HANDLE hMutex;
    ~LOG_MUTEX() { if (hMutex != NULL) CloseHandle(hMutex); }
} s_LogMutex;

static BOOLEAN IsAbsoluteDrivePath(LPCWSTR pwszPath)
{
    WCHAR wchDrive = pwszPath[0];
    return ((wchDrive >= L'A' && wchDrive <= L'Z') || (wchDrive >= L'a' && wchDrive <= L'z')) &&
           pwszPath[1] == L':' && pwszPath[2] == L'\\';
}

// An expansion that failed, did not fit or is not a drive-rooted path leaves
// the path empty: a cut or relative path would put the log somewhere else.
static void ExpandLogPath(LPCWSTR pwszUnexpanded, WCHAR (&wszPath)[LOG_PATH_CCH])
{
    DWORD cchNeeded = g_LogOs.pfnExpandEnvironmentStringsW(pwszUnexpanded, wszPath, LOG_EXPAND_CCH);
    if (cchNeeded == 0 || cchNeeded > LOG_EXPAND_CCH || !IsAbsoluteDrivePath(wszPath))
        wszPath[0] = L'\0';
}

BOOLEAN InitDebugLog(DWORD dwEnable)
{
    WCHAR wszLogPath[LOG_PATH_CCH] = L"";
    WCHAR wszBackupPath[LOG_PATH_CCH] = L"";

    g_bDebugLogEnabled = (BYTE)dwEnable;
    ExpandLogPath(L"%systemdrive%\\velmo.log", wszLogPath);
    ExpandLogPath(L"%systemdrive%\\velmo.bak", wszBackupPath);

    // Lines of other threads read the paths under the same lock.
    g_LogLock.Lock();
    memcpy(g_wszLogFilePath, wszLogPath, sizeof(g_wszLogFilePath));
    memcpy(g_wszLogBackupPath, wszBackupPath, sizeof(g_wszLogBackupPath));
    g_pwszLogFilePath = g_wszLogFilePath;
    g_LogLock.Unlock();
    return TRUE;
}

// Takes the cross-process mutex of pwszPath. FALSE: the wait timed out and
// the line is skipped. *phMutex is NULL when no mutex could be had; the
// process-wide lock still keeps this process's lines apart then.
static BOOLEAN AcquireLogMutex(LPCWSTR pwszPath, HANDLE *phMutex)
{
    *phMutex = NULL;
    if (wcsncmp(s_LogMutex.wszPath, pwszPath, LOG_PATH_CCH) != 0 || s_LogMutex.hMutex == NULL) {
        WCHAR wszName[LOG_PATH_CCH] = L"Local\\dorsk.log.";
        size_t cchPrefix = wcslen(wszName);
        // Kernel object names take no backslash beyond the namespace; case
        // is folded so that C:\ and c:\ share one mutex.
        for (size_t i = 0; pwszPath[i] != L'\0' && cchPrefix + i < LOG_PATH_CCH - 1; i++) {
            WCHAR wch = pwszPath[i];
            wszName[cchPrefix + i] = (wch == L'\\') ? L'/' : (wch >= L'a' && wch <= L'z') ? (WCHAR)(wch - 32) : wch;
            wszName[cchPrefix + i + 1] = L'\0';
        }
        if (s_LogMutex.hMutex != NULL)
            CloseHandle(s_LogMutex.hMutex);
        s_LogMutex.hMutex = g_LogOs.pfnCreateMutexW(NULL, FALSE, wszName);
        wcsncpy(s_LogMutex.wszPath, pwszPath, LOG_PATH_CCH - 1);
        s_LogMutex.wszPath[LOG_PATH_CCH - 1] = L'\0';
    }
    if (s_LogMutex.hMutex == NULL)
        return TRUE;
    DWORD dwWait = g_LogOs.pfnWaitForSingleObject(s_LogMutex.hMutex, LOG_MUTEX_TIMEOUT_MS);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)   // abandoned: its owner died, the file is ours
        return FALSE;
    *phMutex = s_LogMutex.hMutex;
    return TRUE;
}

static int OpenLogFile(LPCWSTR pwszPath, BOOLEAN bCreate)
{
    if (bCreate)
        return g_LogOs.pfnWOpen(pwszPath, _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    return g_LogOs.pfnWOpen(pwszPath, _O_RDWR | _O_BINARY, 0);
}

static void WritePiece(int fd, LPCWSTR pwszText)
{
    // The pieces before the message decide nothing: a short write goes unnoticed.
    g_LogOs.pfnWrite(fd, pwszText, (unsigned)(wcslen(pwszText) * sizeof(WCHAR)));
}

BOOLEAN WriteDebugLog(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName,
                      LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    if (pwszModuleName == NULL || pwszFunction == NULL || pwszMessage == NULL)
        return FALSE;
    if (!g_bDebugLogEnabled)
        return FALSE;
    if (pwszLogFilePath == NULL)
        pwszLogFilePath = g_wszLogFilePath;
    if ((dwLevel & g_dwLogLevelMask) == 0)
        return TRUE;

    BOOLEAN bResult = FALSE;
    HANDLE hMutex = NULL;
    int fd = -1;
    WCHAR wszPiece[LOG_PATH_CCH];
    __time64_t tNow;
    struct tm *pTm;
    size_t cchMessage;

    g_LogLock.Lock();
    if (pwszLogFilePath[0] == L'\0' || !AcquireLogMutex(pwszLogFilePath, &hMutex))
        goto done;

    fd = OpenLogFile(pwszLogFilePath, g_LogOs.pfnWAccess(pwszLogFilePath, 0) != 0);
    if (fd == -1)
        goto done;

    if (g_dwMaxLogFileSize != 0 && (DWORD)g_LogOs.pfnLseek(fd, 0, SEEK_END) >= g_dwMaxLogFileSize) {
        g_LogOs.pfnClose(fd);
        if (g_LogOs.pfnWAccess(g_wszLogBackupPath, 0) == 0)
            g_LogOs.pfnWRemove(g_wszLogBackupPath);   // _wrename does not replace a file
        g_LogOs.pfnWRename(pwszLogFilePath, g_wszLogBackupPath);
        fd = OpenLogFile(pwszLogFilePath, TRUE);
        if (fd == -1)
            goto done;
        // The rename fails while another process holds the log open: then the
        // old file is still here, and the line goes after its text, not over it.
        g_LogOs.pfnLseek(fd, 0, SEEK_END);
    }

    g_LogOs.pfnTime64(&tNow);
    pTm = g_LogOs.pfnLocaltime64(&tNow);
    if (pTm == NULL)
        goto done;

    wszPiece[0] = L'\0';
    wcsftime(wszPiece, 80, L"%H:%M:%S", pTm);
    WritePiece(fd, wszPiece);
    // %s is the wide module name here: msvcrt's _snwprintf follows the Windows convention.
    _snwprintf(wszPiece, LOG_PATH_CCH - 1, L":%08X %12s ", (unsigned)GetCurrentThreadId(), pwszModuleName);
    wszPiece[LOG_PATH_CCH - 1] = L'\0';
    WritePiece(fd, wszPiece);
    WritePiece(fd, pwszFunction);
    WritePiece(fd, L" ");

    cchMessage = wcslen(pwszMessage);
    if (g_LogOs.pfnWrite(fd, pwszMessage, (unsigned)(cchMessage * sizeof(WCHAR))) != (int)(cchMessage * sizeof(WCHAR)))
        goto done;
    if (g_LogOs.pfnWrite(fd, L"\r\n", 4) != 4)
        goto done;
    bResult = TRUE;

done:
    if (fd != -1)
        g_LogOs.pfnClose(fd);
    if (hMutex != NULL)
        g_LogOs.pfnReleaseMutex(hMutex);
    g_LogLock.Unlock();
    return bResult;
}
