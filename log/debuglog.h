// debuglog.h - the diagnostic log: one time-stamped line per event, appended
// to %systemdrive%\velmo.log and rolled over to velmo.bak at 2,560,000 bytes.
#pragma once

#include <windows.h>

#define LOG_LEVEL_ERROR 1
#define LOG_LEVEL_INFO  2

#define LOG_PATH_CCH 260

class CCriticalSectionLock {
public:
    CCriticalSectionLock() { InitializeCriticalSection(&m_cs); }
    ~CCriticalSectionLock() { DeleteCriticalSection(&m_cs); }
    BOOLEAN Lock() { EnterCriticalSection(&m_cs); return TRUE; }
    BOOLEAN Unlock() { LeaveCriticalSection(&m_cs); return TRUE; }

private:
    CCriticalSectionLock(const CCriticalSectionLock &);
    CCriticalSectionLock &operator=(const CCriticalSectionLock &);
    CRITICAL_SECTION m_cs;
};

extern DWORD g_dwMaxLogFileSize;
extern DWORD g_dwLogLevelMask;
extern LPCWSTR g_pwszLogFilePath;
extern LPCWSTR g_pwszModuleName;
extern WCHAR g_wszLogFilePath[LOG_PATH_CCH];
extern WCHAR g_wszLogBackupPath[LOG_PATH_CCH];
extern BYTE g_bDebugLogEnabled;
extern CCriticalSectionLock g_LogLock;

BOOLEAN InitDebugLog(DWORD dwEnable);
BOOLEAN WriteDebugLog(LPCWSTR pwszLogFilePath, DWORD dwLevel, LPCWSTR pwszModuleName,
                      LPCWSTR pwszFunction, LPCWSTR pwszMessage);

// The logging step of every function: level, its own name, the message.
inline void LogError(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(g_pwszLogFilePath, LOG_LEVEL_ERROR, g_pwszModuleName, pwszFunction, pwszMessage);
}

inline void LogInfo(LPCWSTR pwszFunction, LPCWSTR pwszMessage)
{
    WriteDebugLog(g_pwszLogFilePath, LOG_LEVEL_INFO, g_pwszModuleName, pwszFunction, pwszMessage);
}
