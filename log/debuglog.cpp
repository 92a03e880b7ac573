// debuglog.cpp - the diagnostic log.
//
// A line opens the log, locks it, writes its text and closes it: nothing is
// buffered and no file stays open, so a line that returned TRUE is on disk
// even if the scanner dies right after it.
//
// The scanner runs with administrator rights on a machine whose users may be
// hostile, so the log never follows a name it did not make: it is opened
// without following a link, refused when it is a folder, a reparse point or
// a file with a second name, adopted from an earlier process only when no
// user but SYSTEM, Administrators and this process's own can use it (else
// moved aside and made anew with a DACL for SYSTEM and Administrators only),
// locked on the file itself (no named object a user could squat on), and
// rolled over by its handle. No lock of this process is held while a line
// waits for the file's, and one call waits for the log at most 3 s in all.
#include "debuglog.h"

#include "../os/os_files.h"
#include "../os/os_seam.h"
#include "../os/srw_guard.h"
#include "log_owner.h"
#include "../text/text_escape.h"

static LOG_STATE s_LogState = {
    2500 * 1024, LOG_LEVEL_ERROR | LOG_LEVEL_INFO, L"dorsk.dll", L"", L"", 0, 0, 0,
};

// Guards the state's paths and the calls' table below; held for a few
// instructions at a time, never across a call that can wait.
static SRWLOCK s_StateLock = SRWLOCK_INIT;

// Other processes write the same log: the lock is one byte of the log file
// itself, held from the open to the close; it also keeps this process's
// threads apart, since each line locks through a handle of its own. A few
// seconds is far above what one line needs; past it the line is skipped,
// not forced in. LockFileEx has no time-out of its own on a handle opened
// for plain writes, so the lock is polled.
static const DWORD LOG_LOCK_TIMEOUT_MS = 3000;
static const DWORD LOG_LOCK_POLL_MS = 2;
// Windows byte-range locks are mandatory: the locked byte lies far past any
// log's end, so that readers of the text are never blocked.
static const DWORD LOG_LOCK_OFFSET_HIGH = 0x40000000;
// A roll-over or a move aside begins the log anew; the open is tried again
// this often.
static const int LOG_OPEN_TRIES = 4;

// Every open shares read, write and delete: other writers keep their
// handles across a roll-over, and the rename by handle needs it.
static const DWORD LOG_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A name could lead to a pipe server's end: it may identify the scanner,
// never act as it.
static const DWORD LOG_FLAGS =
    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// The calls of the export in progress, one row per thread: what their lines
// have waited for the log so far. More calls at once than rows is no
// scanner's use; such a call's lines wait up to 3 s each.
typedef struct LOG_CALL {
    DWORD dwThreadId;   // 0: a free row
    DWORD dwWaitedMs;
    BOOLEAN bGaveUp;   // a line gave up waiting: the call's later lines are skipped
} LOG_CALL;
static LOG_CALL s_aCalls[128];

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
    if (cch < 3 || cch >= LOG_PATH_CCH || !IsDrivePath(wszWindows))
        return FALSE;
    *pwchDrive = wszWindows[0];
    return TRUE;
}

// "X:\name" into wszPath (of at least 4 units more than the name), or the
// empty text for no drive.
template <size_t N> static void MakeLogPath(WCHAR (&wszPath)[N], WCHAR wchDrive, LPCWSTR pwszName)
{
    size_t i = 0;
    if (wchDrive != 0) {
        wszPath[i++] = wchDrive;
        wszPath[i++] = L':';
        wszPath[i++] = L'\\';
        for (; *pwszName != L'\0' && i < N - 1; pwszName++)
            wszPath[i++] = *pwszName;
    }
    wszPath[i] = L'\0';
}

BOOLEAN InitDebugLog(DWORD dwEnable)
{
    WCHAR wchDrive = 0;
    if (!GetLogDrive(&wchDrive))
        wchDrive = 0;

    CSrwGuard guard(&s_StateLock, TRUE);
    s_LogState.bDebugLogEnabled = (BYTE)dwEnable;
    s_LogState.wchLogDrive = wchDrive;
    MakeLogPath(s_LogState.wszLogFilePath, wchDrive, L"velmo.log");
    MakeLogPath(s_LogState.wszLogBackupPath, wchDrive, L"velmo.bak");
    return TRUE;
}

// The row of this thread's call, or null.
static LOG_CALL *FindCall(DWORD dwThreadId)
{
    for (size_t i = 0; i < sizeof(s_aCalls) / sizeof(s_aCalls[0]); i++) {
        if (s_aCalls[i].dwThreadId == dwThreadId)
            return &s_aCalls[i];
    }
    return NULL;
}

void BeginDebugLogCall(void)
{
    DWORD dwThreadId = g_LogOs.pfnGetCurrentThreadId();
    if (dwThreadId == 0)
        return;
    CSrwGuard guard(&s_StateLock, TRUE);
    LOG_CALL *pCall = FindCall(dwThreadId);   // a row a lost thread left behind
    if (pCall == NULL)
        pCall = FindCall(0);
    if (pCall == NULL)
        return;
    pCall->dwThreadId = dwThreadId;
    pCall->dwWaitedMs = 0;
    pCall->bGaveUp = FALSE;
}

void EndDebugLogCall(void)
{
    DWORD dwThreadId = g_LogOs.pfnGetCurrentThreadId();
    if (dwThreadId == 0)
        return;
    CSrwGuard guard(&s_StateLock, TRUE);
    LOG_CALL *pCall = FindCall(dwThreadId);
    if (pCall != NULL)
        pCall->dwThreadId = 0;
}

// What a line may still wait: the rest of its call's budget, or a budget of
// its own outside a call. Only the call's own thread touches its row's
// budget, so it is read and written without the lock once found.
typedef struct LOG_WAIT {
    LOG_CALL *pCall;   // null: a line outside a call
    DWORD dwLineWaitedMs;
} LOG_WAIT;

static DWORD WaitLeft(const LOG_WAIT *pWait)
{
    DWORD dwWaited = pWait->pCall != NULL ? pWait->pCall->dwWaitedMs : pWait->dwLineWaitedMs;
    return dwWaited < LOG_LOCK_TIMEOUT_MS ? LOG_LOCK_TIMEOUT_MS - dwWaited : 0;
}

static void AddWait(LOG_WAIT *pWait, DWORD dwMs, BOOLEAN bGaveUp)
{
    DWORD *pdwWaited = pWait->pCall != NULL ? &pWait->pCall->dwWaitedMs : &pWait->dwLineWaitedMs;
    *pdwWaited = dwMs < LOG_LOCK_TIMEOUT_MS - *pdwWaited ? *pdwWaited + dwMs : LOG_LOCK_TIMEOUT_MS;
    if (bGaveUp && pWait->pCall != NULL)
        pWait->pCall->bGaveUp = TRUE;
}

// The open log of one line.
typedef struct LOG_FILE {
    HANDLE hFile;
    ULONGLONG cbSize;   // where the line goes, read under the lock
} LOG_FILE;

static void CloseLogFile(LOG_FILE *pLog)
{
    // Closing the handle releases its lock on the byte.
    if (pLog->hFile != INVALID_HANDLE_VALUE)
        g_LogOs.pfnCloseHandle(pLog->hFile);
    pLog->hFile = INVALID_HANDLE_VALUE;
}

static BOOLEAN LockLogFile(const LOG_FILE *pLog, LOG_WAIT *pWait)
{
    OVERLAPPED ov = {};
    ov.OffsetHigh = LOG_LOCK_OFFSET_HIGH;
    DWORD dwLeft = WaitLeft(pWait);
    DWORD dwStart = g_LogOs.pfnGetTickCount();
    for (;;) {
        if (g_LogOs.pfnLockFileEx(pLog->hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
            AddWait(pWait, g_LogOs.pfnGetTickCount() - dwStart, FALSE);
            return TRUE;
        }
        DWORD dwWaited = g_LogOs.pfnGetTickCount() - dwStart;
        if (dwWaited >= dwLeft) {
            AddWait(pWait, dwLeft, TRUE);
            return FALSE;
        }
        g_LogOs.pfnSleep(LOG_LOCK_POLL_MS);
    }
}

// The user this process runs as: the third the log may belong to.
static BOOLEAN GetProcessUser(BYTE (&abUser)[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE], const BYTE **ppbSid,
                              DWORD *pcbSid)
{
    HANDLE hToken = NULL;
    DWORD cbNeeded = 0;
    // GetCurrentProcess is a constant pseudo-handle, not a call that can fail.
    if (!g_LogOs.pfnOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
        return FALSE;
    BOOLEAN bRead = g_LogOs.pfnGetTokenInformation(hToken, TokenUser, abUser, sizeof(abUser), &cbNeeded) != 0;
    g_LogOs.pfnCloseHandle(hToken);
    if (!bRead)
        return FALSE;
    const BYTE *pbSid = (const BYTE *)((const TOKEN_USER *)abUser)->User.Sid;
    if (pbSid < abUser || pbSid >= abUser + sizeof(abUser))
        return FALSE;
    *ppbSid = pbSid;
    *pcbSid = (DWORD)(abUser + sizeof(abUser) - pbSid);
    return TRUE;
}

// Whose the log that the handle holds is: the library's (SYSTEM's,
// Administrators' or this process's user's only) or anybody's. When that
// cannot be read, neither: the line is skipped and nothing is moved. A
// descriptor too large for the buffer has more entries than any log this
// library made.
typedef enum LOG_OWNER { LOG_OWN, LOG_FOREIGN, LOG_OWNER_UNKNOWN } LOG_OWNER;

static LOG_OWNER LogOwner(HANDLE hFile)
{
    // Zeroed: the call does not say how much of the buffer it filled.
    alignas(4) BYTE abDescriptor[512] = {};
    alignas(4) BYTE abUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    const BYTE *pbUserSid = NULL;
    DWORD cbUserSid = 0, cbNeeded = 0;

    if (!GetProcessUser(abUser, &pbUserSid, &cbUserSid))
        return LOG_OWNER_UNKNOWN;
    if (!g_LogOs.pfnGetKernelObjectSecurity(hFile, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, abDescriptor,
                                            sizeof(abDescriptor), &cbNeeded))
        return cbNeeded > sizeof(abDescriptor) ? LOG_FOREIGN : LOG_OWNER_UNKNOWN;
    return IsOwnLogDescriptor(abDescriptor, sizeof(abDescriptor), pbUserSid, cbUserSid) ? LOG_OWN : LOG_FOREIGN;
}

// Renames the file the handle holds to pwszTarget, replacing a file there,
// through a second handle to the same open file (with the DELETE access the
// line's handle lacks), so that no link at the log's name can redirect the
// move. Only for a file known to be at the log's name (IsAtLogName): Wine
// renames by the name the handle was opened with, whatever moved it since.
static BOOLEAN MoveLogFile(const LOG_FILE *pLog, const WCHAR (&wszTarget)[16])
{
    union {
        FILE_RENAME_INFO Info;
        BYTE abSpace[sizeof(FILE_RENAME_INFO) + sizeof(wszTarget)];
    } rename = {};
    size_t cchTarget = wcslen(wszTarget);

    if (cchTarget == 0)
        return FALSE;
    rename.Info.ReplaceIfExists = TRUE;
    rename.Info.RootDirectory = NULL;
    rename.Info.FileNameLength = (DWORD)(cchTarget * sizeof(WCHAR));
    wmemcpy(rename.Info.FileName, wszTarget, cchTarget + 1);
    HANDLE hMove = g_LogOs.pfnReOpenFile(pLog->hFile, DELETE, LOG_SHARE, 0);
    if (hMove == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOLEAN bMoved = g_LogOs.pfnSetFileInformationByHandle(hMove, FileRenameInfo, &rename.Info, sizeof(rename)) != 0;
    g_LogOs.pfnCloseHandle(hMove);
    return bMoved;
}

// The line's two names: the log and its backup.
typedef struct LOG_PATHS {
    LPCWSTR pwszLog;
    WCHAR wszBackup[16];
} LOG_PATHS;

// AGAIN: the file is no longer the log; MOVED_ASIDE: this line moved it, and
// only a log it makes itself will do.
typedef enum LOG_OPEN { LOG_OPENED, LOG_SKIPPED, LOG_AGAIN, LOG_MOVED_ASIDE } LOG_OPEN;

// Whether the file the line holds is still the one at the log's name: after
// a roll-over by another process it is the backup, and a new log stands at
// the name. This costs a second open and two identity queries, so it is
// asked only where a file may have been moved: when it is full (only a
// roll-over moves a log, and only a full one) and before a move aside.
static BOOLEAN IsAtLogName(const LOG_PATHS *pPaths, const LOG_FILE *pLog)
{
    BY_HANDLE_FILE_INFORMATION held, named;
    if (!g_LogOs.pfnGetFileInformationByHandle(pLog->hFile, &held))
        return FALSE;
    HANDLE hNamed =
        g_LogOs.pfnCreateFileW(pPaths->pwszLog, FILE_READ_ATTRIBUTES, LOG_SHARE, NULL, OPEN_EXISTING, LOG_FLAGS, NULL);
    if (hNamed == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOLEAN bSame = g_LogOs.pfnGetFileInformationByHandle(hNamed, &named) &&
                    named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                    named.nFileIndexHigh == held.nFileIndexHigh && named.nFileIndexLow == held.nFileIndexLow;
    g_LogOs.pfnCloseHandle(hNamed);
    return bSame;
}

// One try: opens the log at the path (creating it, or with CREATE_NEW only
// making it), locks it and reads its size. The first line of a process
// adopts an existing log only when it is this library's; any other is moved
// aside to the backup's name and the log begun anew (LOG_AGAIN).
static LOG_OPEN TryOpenLogFile(const LOG_PATHS *pPaths, DWORD dwDisposition, LOG_FILE *pLog, LOG_WAIT *pWait)
{
    SECURITY_ATTRIBUTES sa = { sizeof(sa), (LPVOID)g_abLogSecurity, FALSE };   // never inherited
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;

    // No DELETE access here: a viewer that shares read and write but not
    // delete still lets lines through; only the moves ask for it.
    pLog->hFile = g_LogOs.pfnCreateFileW(pPaths->pwszLog, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, LOG_SHARE, &sa,
                                         dwDisposition, LOG_FLAGS, NULL);
    if (pLog->hFile == INVALID_HANDLE_VALUE)
        return LOG_SKIPPED;
    // The attributes first: a folder or a link is never locked or written.
    // The rest is read under the lock, when no writer moves or grows it.
    if (!g_LogOs.pfnGetFileInformationByHandleEx(pLog->hFile, FileBasicInfo, &basic, sizeof(basic)) ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !LockLogFile(pLog, pWait) ||
        !g_LogOs.pfnGetFileInformationByHandleEx(pLog->hFile, FileStandardInfo, &standard, sizeof(standard)))
        return LOG_SKIPPED;
    if (standard.DeletePending)
        return LOG_AGAIN;   // going away: the next open finds its successor
    if (!IsPlainFileInfo(&basic, &standard))
        return LOG_SKIPPED;
    pLog->cbSize = (ULONGLONG)standard.EndOfFile.QuadPart;
    LOG_OWNER eOwner = s_LogState.bLogAdopted || dwDisposition == CREATE_NEW ? LOG_OWN : LogOwner(pLog->hFile);
    if (eOwner == LOG_OWNER_UNKNOWN)
        return LOG_SKIPPED;
    if (eOwner == LOG_OWN) {
        s_LogState.bLogAdopted = TRUE;
        // A full log may be the backup by now: then the log is opened anew.
        BOOLEAN bFull = s_LogState.dwMaxLogFileSize != 0 && pLog->cbSize >= s_LogState.dwMaxLogFileSize;
        return !bFull || IsAtLogName(pPaths, pLog) ? LOG_OPENED : LOG_AGAIN;
    }
    // Not ours: whoever can open it could hold it, lock it or rewrite it.
    // Moved aside by this handle, it keeps its text, and no handle opened on
    // it before reaches the log any more. Another process may have moved it
    // first: then the log at the name is opened anew.
    if (!IsAtLogName(pPaths, pLog))
        return LOG_AGAIN;
    return MoveLogFile(pLog, pPaths->wszBackup) ? LOG_MOVED_ASIDE : LOG_SKIPPED;
}

// Opens and locks the log; after a move aside, only a new file will do.
static BOOLEAN OpenLogFile(const LOG_PATHS *pPaths, LOG_FILE *pLog, LOG_WAIT *pWait)
{
    DWORD dwDisposition = OPEN_ALWAYS;
    for (int iTry = 0; iTry < LOG_OPEN_TRIES; iTry++) {
        LOG_OPEN eOpen = TryOpenLogFile(pPaths, dwDisposition, pLog, pWait);
        if (eOpen == LOG_OPENED)
            return TRUE;
        CloseLogFile(pLog);
        if (eOpen == LOG_SKIPPED)
            return FALSE;
        dwDisposition = eOpen == LOG_MOVED_ASIDE ? CREATE_NEW : OPEN_ALWAYS;
    }
    return FALSE;
}

// The roll-over: the full log, still at the log's name, moves to the
// backup's name by its handle and the line goes into the log at the name,
// begun anew by this or another writer. When the move fails (the backup name is a folder or a
// link, or another process holds the backup), the log is emptied and begun
// again, so that the size limit always holds.
static BOOLEAN RollOver(const LOG_PATHS *pPaths, LOG_FILE *pLog, LOG_WAIT *pWait)
{
    if (MoveLogFile(pLog, pPaths->wszBackup)) {
        CloseLogFile(pLog);
        return OpenLogFile(pPaths, pLog, pWait) &&
               (s_LogState.dwMaxLogFileSize == 0 || pLog->cbSize < s_LogState.dwMaxLogFileSize);
    }
    FILE_END_OF_FILE_INFO end = {};
    pLog->cbSize = 0;
    return g_LogOs.pfnSetFileInformationByHandle(pLog->hFile, FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

// The line's text, gathered in one buffer and written at the log's end in
// as few writes as it takes (one for a short line).
typedef struct LOG_LINE {
    HANDLE hFile;
    ULONGLONG cbAt;   // where the next write goes
    size_t cchText;
    WCHAR wszText[LOG_PATH_CCH];
} LOG_LINE;

static BOOLEAN PrintLinePiece(WCHAR (&wszText)[LOG_PATH_CCH], LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    HRESULT hr = g_LogOs.pfnStringCchVPrintfW(wszText, LOG_PATH_CCH, pwszFormat, args);
    va_end(args);
    return SUCCEEDED(hr);
}

static BOOLEAN FlushLine(LOG_LINE *pLine)
{
    OVERLAPPED ov = {};
    DWORD cbText = (DWORD)(pLine->cchText * sizeof(WCHAR)), cbWritten = 0;

    if (cbText == 0)
        return TRUE;
    ov.Offset = (DWORD)pLine->cbAt;
    ov.OffsetHigh = (DWORD)(pLine->cbAt >> 32);
    if (!g_LogOs.pfnWriteFile(pLine->hFile, pLine->wszText, cbText, &cbWritten, &ov) || cbWritten != cbText)
        return FALSE;
    pLine->cbAt += cbText;
    pLine->cchText = 0;
    return TRUE;
}

static BOOLEAN AppendUnits(LOG_LINE *pLine, LPCWSTR pwch, size_t cch)
{
    while (cch > 0) {
        if (pLine->cchText == LOG_PATH_CCH && !FlushLine(pLine))
            return FALSE;
        size_t cchCopy = LOG_PATH_CCH - pLine->cchText < cch ? LOG_PATH_CCH - pLine->cchText : cch;
        wmemcpy(pLine->wszText + pLine->cchText, pwch, cchCopy);
        pLine->cchText += cchCopy;
        pwch += cchCopy;
        cch -= cchCopy;
    }
    return TRUE;
}

// The message, escaped as the report escapes names.
static BOOLEAN AppendMessage(LOG_LINE *pLine, LPCWSTR pwszMessage)
{
    while (*pwszMessage != L'\0') {
        size_t cchPiece = 0;
        // Room for the largest item and the escape's 0.
        if (LOG_PATH_CCH - pLine->cchText < AR_CCH_ESCAPE + 2 && !FlushLine(pLine))
            return FALSE;
        pwszMessage +=
            ArEscapeText(pwszMessage, pLine->wszText + pLine->cchText, LOG_PATH_CCH - pLine->cchText, &cchPiece);
        pLine->cchText += cchPiece;
    }
    return TRUE;
}

// A line is written whole or not at all: its first piece is made before
// anything is written, and a write that fails takes the line's beginning
// back off the log, so that no torn line runs into the next one.
static BOOLEAN WriteLogLine(const LOG_PATHS *pPaths, LPCWSTR pwszModuleName, LPCWSTR pwszFunction, LPCWSTR pwszMessage,
                            LOG_WAIT *pWait)
{
    LOG_FILE Log = { INVALID_HANDLE_VALUE, 0 };
    LOG_LINE Line;
    SYSTEMTIME stNow;
    BOOLEAN bWritten = FALSE;

    if (pPaths->pwszLog[0] == L'\0' || !OpenLogFile(pPaths, &Log, pWait))
        return FALSE;
    if (s_LogState.dwMaxLogFileSize != 0 && Log.cbSize >= s_LogState.dwMaxLogFileSize &&
        !RollOver(pPaths, &Log, pWait)) {
        CloseLogFile(&Log);
        return FALSE;
    }

    g_LogOs.pfnGetLocalTime(&stNow);
    Line.hFile = Log.hFile;
    Line.cbAt = Log.cbSize;
    // %s is the wide module name: the bounded print follows the Windows convention.
    if (PrintLinePiece(Line.wszText, L"%02u:%02u:%02u:%08X %12s ", (unsigned)stNow.wHour, (unsigned)stNow.wMinute,
                       (unsigned)stNow.wSecond, (unsigned)g_LogOs.pfnGetCurrentThreadId(), pwszModuleName)) {
        Line.cchText = wcslen(Line.wszText);
        if (AppendUnits(&Line, pwszFunction, wcslen(pwszFunction)) && AppendUnits(&Line, L" ", 1) &&
            AppendMessage(&Line, pwszMessage) && AppendUnits(&Line, L"\r\n", 2) && FlushLine(&Line)) {
            bWritten = TRUE;
        } else {
            // A write may have come up short: back to where the line began.
            FILE_END_OF_FILE_INFO end = {};
            end.EndOfFile.QuadPart = (LONGLONG)Log.cbSize;
            g_LogOs.pfnSetFileInformationByHandle(Log.hFile, FileEndOfFileInfo, &end, sizeof(end));
        }
    }
    CloseLogFile(&Log);
    return bWritten;
}

BOOLEAN WriteDebugLog(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName, LPCWSTR pwszFunction,
                      LPCWSTR pwszMessage)
{
    LOG_WAIT Wait = { NULL, 0 };
    LOG_PATHS Paths;
    WCHAR wszLog[16];
    WCHAR wchDrive;

    if (pwszModuleName == NULL || pwszFunction == NULL || pwszMessage == NULL)
        return FALSE;
    if (!s_LogState.bDebugLogEnabled)
        return FALSE;
    if ((dwLevel & s_LogState.dwLogLevelMask) == 0)
        return TRUE;

    DWORD dwThreadId = g_LogOs.pfnGetCurrentThreadId();
    {
        CSrwGuard guard(&s_StateLock, FALSE);
        wchDrive = s_LogState.wchLogDrive;
        Wait.pCall = dwThreadId != 0 ? FindCall(dwThreadId) : NULL;
    }
    if (Wait.pCall != NULL && Wait.pCall->bGaveUp)
        return FALSE;
    // The log's own path is made from the drive here, so that no line reads
    // the state's text while a set-up rewrites it.
    MakeLogPath(wszLog, wchDrive, L"velmo.log");
    MakeLogPath(Paths.wszBackup, wchDrive, L"velmo.bak");
    Paths.pwszLog = pwszLogFilePath == NULL || pwszLogFilePath == s_LogState.wszLogFilePath ? wszLog : pwszLogFilePath;
    return WriteLogLine(&Paths, pwszModuleName, pwszFunction, pwszMessage, &Wait);
}

void LogError(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(NULL, LOG_LEVEL_ERROR, s_LogState.pwszModuleName, pwszFunction, pwszMessage);
}

void LogInfo(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(NULL, LOG_LEVEL_INFO, s_LogState.pwszModuleName, pwszFunction, pwszMessage);
}
