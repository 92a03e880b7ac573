// debuglog.cpp - the diagnostic log.
//
// A line opens the log, locks it, writes its pieces and closes it: nothing is
// buffered and no file stays open, so a line that returned TRUE is on disk
// even if the scanner dies right after it.
//
// The scanner runs with administrator rights on a machine whose users may be
// hostile, so the log never follows a name it did not make: it is opened
// without following a link, refused when it is a folder, a reparse point or
// a file with a second name, created with a DACL that only SYSTEM and
// Administrators can use, locked on the file itself (no named object a user
// could squat on), and rolled over by its handle.
#include "debuglog.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "../os/os_seam.h"
#include "../os/srw_guard.h"
#include "text_escape.h"

static LOG_STATE s_LogState = {
    2500 * 1024,
    LOG_LEVEL_ERROR | LOG_LEVEL_INFO,
    L"dorsk.dll",
    L"",
    L"",
    0,
    0,
};

// Keeps the lines of this process's threads apart and guards the paths.
static SRWLOCK s_LogLock = SRWLOCK_INIT;

// Other processes write the same log: the lock is one byte of the log file
// itself, held from the open to the close. A few seconds is far above what
// one line needs; past it the line is skipped, not forced in. LockFileEx has
// no time-out of its own, and the runtime's _write cannot use an overlapped
// handle, so the lock is polled.
static const DWORD LOG_LOCK_TIMEOUT_MS = 3000;
static const DWORD LOG_LOCK_POLL_MS = 2;
// Windows byte-range locks are mandatory: the locked byte lies far past any
// log's end, so that readers of the text are never blocked.
static const DWORD LOG_LOCK_OFFSET_HIGH = 0x40000000;
// A roll-over by another process moves the file we locked away from the
// log's name; the open is tried again this often.
static const int LOG_OPEN_TRIES = 4;

// The DACL of a new log, self-relative, so that no call builds it: protected
// (nothing inherited), full control for SYSTEM and for Administrators only.
alignas(4) static const BYTE s_abLogSecurity[] = {
    0x01, 0x00, 0x04, 0x90,   // revision 1; SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_PRESENT
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,   // no owner, group or SACL: the creator's defaults
    20, 0, 0, 0,              // the DACL follows the header
    0x02, 0x00, 52, 0x00, 0x02, 0x00, 0x00, 0x00,   // ACL revision 2, 52 bytes, 2 ACEs
    0x00, 0x00, 20, 0x00, 0xFF, 0x01, 0x1F, 0x00,   // allow FILE_ALL_ACCESS to
    0x01, 0x01, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,      //   S-1-5-18 (SYSTEM)
    0x00, 0x00, 24, 0x00, 0xFF, 0x01, 0x1F, 0x00,   // allow FILE_ALL_ACCESS to
    0x01, 0x02, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0,   // S-1-5-32-544 (Administrators)
};

// Every open shares read, write and delete: other writers keep their
// handles across a roll-over, and the rename by handle needs it.
static const DWORD LOG_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

LOG_STATE *DebugLogState(void)
{
    return &s_LogState;
}

// "X:\" of the Windows folder, or FALSE: the environment's %SystemDrive% is
// the caller's to change and would move the log into a folder a user owns.
static BOOLEAN GetLogDrive(WCHAR *pwchDrive)
{
    WCHAR wszWindows[LOG_PATH_CCH];
    UINT cch = g_LogOs.pfnGetSystemWindowsDirectoryW(wszWindows, LOG_PATH_CCH);
    if (cch < 3 || cch >= LOG_PATH_CCH)
        return FALSE;
    WCHAR wch = wszWindows[0];
    if (!((wch >= L'A' && wch <= L'Z') || (wch >= L'a' && wch <= L'z')) || wszWindows[1] != L':' ||
        wszWindows[2] != L'\\')
        return FALSE;
    *pwchDrive = wch;
    return TRUE;
}

static void MakeLogPath(WCHAR (&wszPath)[LOG_PATH_CCH], WCHAR wchDrive, LPCWSTR pwszName)
{
    wszPath[0] = wchDrive;
    wszPath[1] = L':';
    wszPath[2] = L'\\';
    wcsncpy(wszPath + 3, pwszName, LOG_PATH_CCH - 4);
    wszPath[LOG_PATH_CCH - 1] = L'\0';
}

BOOLEAN InitDebugLog(DWORD dwEnable)
{
    WCHAR wchDrive = 0;
    BOOLEAN bDrive = GetLogDrive(&wchDrive);

    // Lines of other threads read the paths under the same lock.
    CSrwGuard guard(&s_LogLock);
    s_LogState.bDebugLogEnabled = (BYTE)dwEnable;
    if (!bDrive) {
        s_LogState.wszLogFilePath[0] = L'\0';
        s_LogState.wszLogBackupPath[0] = L'\0';
        return TRUE;
    }
    MakeLogPath(s_LogState.wszLogFilePath, wchDrive, L"velmo.log");
    MakeLogPath(s_LogState.wszLogBackupPath, wchDrive, L"velmo.bak");
    return TRUE;
}

// The open log of one line.
typedef struct LOG_FILE {
    HANDLE hFile;
    int fd;            // owns hFile once set
    BOOLEAN bLocked;
    BY_HANDLE_FILE_INFORMATION Info;   // of hFile, for its identity
} LOG_FILE;

static void CloseLogFile(LOG_FILE *pLog)
{
    OVERLAPPED ov = {};
    ov.OffsetHigh = LOG_LOCK_OFFSET_HIGH;
    if (pLog->bLocked)
        g_LogOs.pfnUnlockFileEx(pLog->hFile, 0, 1, 0, &ov);
    if (pLog->fd != -1)
        g_LogOs.pfnClose(pLog->fd);
    else if (pLog->hFile != INVALID_HANDLE_VALUE)
        g_LogOs.pfnCloseHandle(pLog->hFile);
    pLog->hFile = INVALID_HANDLE_VALUE;
    pLog->fd = -1;
    pLog->bLocked = FALSE;
}

// A plain file with one name: never a folder, a reparse point or a hard link
// into some other file.
static BOOLEAN IsPlainFile(const BY_HANDLE_FILE_INFORMATION *pInfo)
{
    return (pInfo->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           pInfo->nNumberOfLinks == 1;
}

// A second handle, with dwAccess, to the file at pwszPath when it is still
// the one we hold: another process may have rolled it over while we waited
// for its lock. INVALID_HANDLE_VALUE when it is not (or cannot be opened).
static HANDLE OpenHeldFile(LPCWSTR pwszPath, DWORD dwAccess, const BY_HANDLE_FILE_INFORMATION *pHeld)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE hFile = g_LogOs.pfnCreateFileW(pwszPath, dwAccess | FILE_READ_ATTRIBUTES, LOG_SHARE, NULL, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    if (g_LogOs.pfnGetFileInformationByHandle(hFile, &info) &&
        info.dwVolumeSerialNumber == pHeld->dwVolumeSerialNumber && info.nFileIndexHigh == pHeld->nFileIndexHigh &&
        info.nFileIndexLow == pHeld->nFileIndexLow)
        return hFile;
    g_LogOs.pfnCloseHandle(hFile);
    return INVALID_HANDLE_VALUE;
}

static BOOLEAN IsFileAtPath(LPCWSTR pwszPath, const BY_HANDLE_FILE_INFORMATION *pHeld)
{
    HANDLE hFile = OpenHeldFile(pwszPath, 0, pHeld);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    g_LogOs.pfnCloseHandle(hFile);
    return TRUE;
}

// A log made before this library protected its logs, or by someone else,
// keeps the DACL it was created with: the first line of a process gives it
// the protected one (the open asked for WRITE_DAC). A failure leaves the log
// usable; the next line tries again.
static void SecureLogFile(const LOG_FILE *pLog)
{
    if (s_LogState.bLogSecured)
        return;
    s_LogState.bLogSecured = g_LogOs.pfnSetKernelObjectSecurity(pLog->hFile,
                                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                       (PSECURITY_DESCRIPTOR)s_abLogSecurity) != 0;
}

static BOOLEAN LockLogFile(LOG_FILE *pLog)
{
    OVERLAPPED ov = {};
    ov.OffsetHigh = LOG_LOCK_OFFSET_HIGH;
    DWORD dwStart = g_LogOs.pfnGetTickCount();
    for (;;) {
        if (g_LogOs.pfnLockFileEx(pLog->hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
            pLog->bLocked = TRUE;
            return TRUE;
        }
        if (g_LogOs.pfnGetTickCount() - dwStart >= LOG_LOCK_TIMEOUT_MS)
            return FALSE;
        g_LogOs.pfnSleep(LOG_LOCK_POLL_MS);
    }
}

// Opens and locks the log at pwszPath, creating it when it is missing.
static BOOLEAN OpenLogFile(LPCWSTR pwszPath, LOG_FILE *pLog)
{
    SECURITY_ATTRIBUTES sa = { sizeof(sa), (LPVOID)s_abLogSecurity, FALSE };   // never inherited

    for (int iTry = 0; iTry < LOG_OPEN_TRIES; iTry++) {
        // No DELETE access here: a viewer that shares read and write but not
        // delete still lets lines through; only the roll-over asks for it.
        pLog->hFile = g_LogOs.pfnCreateFileW(pwszPath, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, LOG_SHARE, &sa,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (pLog->hFile == INVALID_HANDLE_VALUE)
            return FALSE;
        if (!g_LogOs.pfnGetFileInformationByHandle(pLog->hFile, &pLog->Info) || !IsPlainFile(&pLog->Info) ||
            !LockLogFile(pLog)) {
            CloseLogFile(pLog);
            return FALSE;
        }
        if (IsFileAtPath(pwszPath, &pLog->Info)) {
            SecureLogFile(pLog);
            pLog->fd = g_LogOs.pfnOpenOsfHandle((intptr_t)pLog->hFile, _O_RDWR | _O_BINARY);
            if (pLog->fd == -1) {
                CloseLogFile(pLog);
                return FALSE;
            }
            return TRUE;
        }
        CloseLogFile(pLog);
    }
    return FALSE;
}

// Moves the full log to the backup name through a handle of its own (with
// the DELETE access the line's handle lacks, and checked to be the file we
// hold), replacing an old backup; the backup's name is never opened, so no
// link can redirect the move. FALSE: the log stays where it is.
static BOOLEAN RenameToBackup(LPCWSTR pwszPath, const LOG_FILE *pLog)
{
    union {
        FILE_RENAME_INFO Info;
        BYTE abSpace[sizeof(FILE_RENAME_INFO) + LOG_PATH_CCH * sizeof(WCHAR)];
    } rename = {};
    size_t cchBackup = wcslen(s_LogState.wszLogBackupPath);

    if (cchBackup == 0)
        return FALSE;
    rename.Info.ReplaceIfExists = TRUE;
    rename.Info.RootDirectory = NULL;
    rename.Info.FileNameLength = (DWORD)(cchBackup * sizeof(WCHAR));
    wmemcpy(rename.Info.FileName, s_LogState.wszLogBackupPath, cchBackup + 1);
    HANDLE hMove = OpenHeldFile(pwszPath, DELETE, &pLog->Info);
    if (hMove == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOLEAN bMoved = g_LogOs.pfnSetFileInformationByHandle(hMove, FileRenameInfo, &rename.Info, sizeof(rename)) != 0;
    g_LogOs.pfnCloseHandle(hMove);
    return bMoved;
}

// The roll-over. When the move fails (the backup name is a folder or a link,
// or another process holds the backup), the log is truncated and begun
// again, so that the size limit always holds. *plStart: where the line goes.
static BOOLEAN RollOver(LPCWSTR pwszPath, LOG_FILE *pLog, long *plStart)
{
    if (RenameToBackup(pwszPath, pLog)) {
        CloseLogFile(pLog);
        // Another process may have begun the new log in between.
        if (!OpenLogFile(pwszPath, pLog))
            return FALSE;
        *plStart = g_LogOs.pfnLseek(pLog->fd, 0, SEEK_END);
        return *plStart != -1;
    }
    *plStart = 0;
    return g_LogOs.pfnLseek(pLog->fd, 0, SEEK_SET) == 0 && g_LogOs.pfnSetEndOfFile(pLog->hFile);
}

static BOOLEAN PrintPiece(WCHAR (&wszPiece)[LOG_PATH_CCH], LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    HRESULT hr = g_LogOs.pfnStringCchVPrintfW(wszPiece, LOG_PATH_CCH, pwszFormat, args);
    va_end(args);
    return SUCCEEDED(hr);
}

static BOOLEAN WriteUnits(int fd, LPCWSTR pwszText, size_t cchText)
{
    int cbText = (int)(cchText * sizeof(WCHAR));
    return g_LogOs.pfnWrite(fd, pwszText, (unsigned)cbText) == cbText;
}

// The message, escaped as the report escapes names, in pieces of the buffer.
static BOOLEAN WriteMessage(int fd, LPCWSTR pwszMessage, WCHAR (&wszPiece)[LOG_PATH_CCH])
{
    do {
        size_t cchPiece = 0;
        pwszMessage += ArEscapeText(pwszMessage, wszPiece, LOG_PATH_CCH, &cchPiece);
        if (!WriteUnits(fd, wszPiece, cchPiece))
            return FALSE;
    } while (*pwszMessage != L'\0');
    return TRUE;
}

// A line is written whole or not at all: the pieces are made before anything
// is written, and a write that fails takes the line's beginning back off the
// log, so that no torn line runs into the next one.
static BOOLEAN WriteLogLine(LPCWSTR pwszPath, LPCWSTR pwszModuleName, LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    LOG_FILE Log = { INVALID_HANDLE_VALUE, -1, FALSE, {} };
    WCHAR wszTime[16];
    WCHAR wszPiece[LOG_PATH_CCH];
    __time64_t tNow = 0;
    struct tm *pTm;
    BOOLEAN bWritten = FALSE;
    long lStart;

    if (pwszPath[0] == L'\0' || !OpenLogFile(pwszPath, &Log))
        return FALSE;

    lStart = g_LogOs.pfnLseek(Log.fd, 0, SEEK_END);
    if (lStart == -1)
        goto done;   // no size: neither a roll-over nor a line
    if (s_LogState.dwMaxLogFileSize != 0 && (DWORD)lStart >= s_LogState.dwMaxLogFileSize &&
        !RollOver(pwszPath, &Log, &lStart))
        goto done;

    if (g_LogOs.pfnTime64(&tNow) == -1)
        goto done;
    pTm = g_LogOs.pfnLocaltime64(&tNow);
    if (pTm == NULL || !PrintPiece(wszPiece, L"%02d:%02d:%02d", pTm->tm_hour, pTm->tm_min, pTm->tm_sec))
        goto done;
    wmemcpy(wszTime, wszPiece, 9);
    // %s is the wide module name: the bounded print follows the Windows convention.
    if (!PrintPiece(wszPiece, L":%08X %12s ", (unsigned)g_LogOs.pfnGetCurrentThreadId(), pwszModuleName))
        goto done;

    if (WriteUnits(Log.fd, wszTime, wcslen(wszTime)) && WriteUnits(Log.fd, wszPiece, wcslen(wszPiece)) &&
        WriteUnits(Log.fd, pwszFunction, wcslen(pwszFunction)) && WriteUnits(Log.fd, L" ", 1) &&
        WriteMessage(Log.fd, pwszMessage, wszPiece) && WriteUnits(Log.fd, L"\r\n", 2)) {
        bWritten = TRUE;
    } else if (g_LogOs.pfnLseek(Log.fd, lStart, SEEK_SET) == lStart) {
        g_LogOs.pfnSetEndOfFile(Log.hFile);
    }

done:
    CloseLogFile(&Log);
    return bWritten;
}

BOOLEAN WriteDebugLog(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName,
                      LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    if (pwszModuleName == NULL || pwszFunction == NULL || pwszMessage == NULL)
        return FALSE;
    if (!s_LogState.bDebugLogEnabled)
        return FALSE;
    if ((dwLevel & s_LogState.dwLogLevelMask) == 0)
        return TRUE;

    CSrwGuard guard(&s_LogLock);
    return WriteLogLine(pwszLogFilePath != NULL ? pwszLogFilePath : s_LogState.wszLogFilePath, pwszModuleName,
                        pwszFunction, pwszMessage);
}

void LogError(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(NULL, LOG_LEVEL_ERROR, s_LogState.pwszModuleName, pwszFunction, pwszMessage);
}

void LogInfo(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(NULL, LOG_LEVEL_INFO, s_LogState.pwszModuleName, pwszFunction, pwszMessage);
}
