// debuglog.h - the diagnostic log: one time-stamped line per event, appended
// to velmo.log at the root of the Windows drive and rolled over to velmo.bak
// at 2,560,000 bytes.
#pragma once

#include <windows.h>

#define LOG_LEVEL_ERROR 1
#define LOG_LEVEL_INFO  2

#define LOG_PATH_CCH 260

// The log's settings, one set per process. Only InitDebugLog changes them
// (and tests, through the test build).
typedef struct LOG_STATE {
    DWORD dwMaxLogFileSize;   // 0 would mean no roll-over
    DWORD dwLogLevelMask;
    LPCWSTR pwszModuleName;
    WCHAR wszLogFilePath[LOG_PATH_CCH];   // empty: nothing is logged
    WCHAR wszLogBackupPath[LOG_PATH_CCH];
    BYTE bDebugLogEnabled;
    BYTE bLogAdopted;    // this process checked whose the log is, or made it
    WCHAR wchLogDrive;   // the drive of both paths; 0: none
} LOG_STATE;

LOG_STATE *DebugLogState(void);

BOOLEAN InitDebugLog(DWORD dwEnable);
// One call of the export, on its thread: its lines share one wait for the
// log of at most 3 s, and after a line gave up, the call's later lines are
// skipped at once. Lines outside a call wait up to 3 s each.
void BeginDebugLogCall(void);
void EndDebugLogCall(void);
// A null path stands for the log's own.
BOOLEAN WriteDebugLog(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName, LPCWSTR pwszFunction,
                      LPCWSTR pwszMessage);

// The logging step of every function: level, its own name, the message.
void LogError(LPCWSTR pwszFunction, LPCWSTR pwszMessage);
void LogInfo(LPCWSTR pwszFunction, LPCWSTR pwszMessage);
