/* msvc_client.c - a scanner built the MSVC way writes the example scan's
 * report through dorsk.lib: compiled for i686-pc-windows-msvc, linked by
 * lld-link with /SAFESEH and no C runtime (/NODEFAULTLIB, its own entry
 * point), so every call goes to kernel32 or dorsk.dll. The English
 * report-string library lies beside the program; the report is printed as
 * UTF-8.   msvc_client REPORT-PATH
 * Exit code: 0 written and printed, 1 WriteArScanResult returned FALSE,
 * 2 no report path, 3 the report could not be read back or printed. */
#include <windows.h>

#include "dorsk.h"

static AR_SCAN_RESULT Result;
static AR_REGISTRY_OBJECT Registry;
static AR_PROCESS_OBJECT Process;
static AR_MODULE_INFO ModuleInfo;
static AR_SCAN_SETTINGS Settings;
static SYSTEMTIME Start, Finish;
static AR_SCAN_STATUS Status;
static WCHAR wszReportPath[MAX_PATH];
static BYTE abReport[65536];
static char szText[65536];

/* No C runtime: the one string routine the client needs. */
static void CopyText(WCHAR *pwszTo, DWORD cchTo, const WCHAR *pwszFrom)
{
    DWORD i = 0;

    while (i + 1 < cchTo && pwszFrom[i] != L'\0') {
        pwszTo[i] = pwszFrom[i];
        i++;
    }
    pwszTo[i] = L'\0';
}

/* The command line's last argument, unquoted: the report path. */
static BOOL ReportPathFromCommandLine(void)
{
    const WCHAR *p = GetCommandLineW();
    DWORD cch = 0;

    if (*p == L'"') {
        for (p++; *p != L'\0' && *p != L'"'; p++)
            ;
        if (*p == L'"')
            p++;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t')
            p++;
    }
    while (*p == L' ' || *p == L'\t')
        p++;
    if (*p == L'"')
        p++;
    while (p[cch] != L'\0' && p[cch] != L'"' && cch + 1 < MAX_PATH) {
        wszReportPath[cch] = p[cch];
        cch++;
    }
    wszReportPath[cch] = L'\0';
    return cch > 0;
}

static DWORD PrintReport(void)
{
    DWORD cbRead = 0, cbWritten = 0;
    int cbText;
    HANDLE hFile = CreateFileW(wszReportPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);

    if (hFile == INVALID_HANDLE_VALUE)
        return 3;
    if (!ReadFile(hFile, abReport, sizeof(abReport), &cbRead, NULL)) {
        CloseHandle(hFile);
        return 3;
    }
    CloseHandle(hFile);
    cbText = WideCharToMultiByte(CP_UTF8, 0, (const WCHAR *)abReport, (int)(cbRead / 2), szText,
                                 sizeof(szText), NULL, NULL);
    if (cbRead > 0 && cbText <= 0)
        return 3;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), szText, (DWORD)cbText, &cbWritten, NULL) ||
        cbWritten != (DWORD)cbText)
        return 3;
    return 0;
}

void __cdecl ClientMain(void)
{
    static int iReserved = 1;
    DWORD cch;

    if (!ReportPathFromCommandLine())
        ExitProcess(2);

    CopyText(Registry.wszPath, AR_MAX_TEXT, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv");
    Process.dwProcessId = 1337;
    CopyText(Process.wszName, AR_MAX_TEXT, L"hxsvc.exe");
    CopyText(Process.wszPath, AR_MAX_TEXT, L"C:\\Windows\\System32\\hxsvc.exe");
    Result.pRegistryList = &Registry;
    Result.pProcessList = &Process;
    Result.dwHiddenProcesses = 1;
    Result.dwHiddenRegistryItems = 1;
    Result.dwTotalFilesScanned = 48213;
    Settings.bScanType = AR_SCAN_TYPE_AUTO;
    Settings.dwScanFlags = AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES;
    Status = AR_STATUS_COMPLETE;
    Start.wHour = 9; Start.wMinute = 5; Start.wSecond = 3;
    Finish.wHour = 9; Finish.wMinute = 17; Finish.wSecond = 41;

    /* the module folder: the program's own, with its backslash */
    cch = GetModuleFileNameW(NULL, ModuleInfo.wszModulePath, AR_MAX_MODULE_PATH);
    if (cch == 0 || cch >= AR_MAX_MODULE_PATH)
        ExitProcess(3);
    while (cch > 0 && ModuleInfo.wszModulePath[cch - 1] != L'\\')
        cch--;
    ModuleInfo.wszModulePath[cch] = L'\0';
    CopyText(ModuleInfo.aModuleNames[0].wszOldModuleName, AR_MAX_MODULE_NAME, L"pintra.dll");
    CopyText(ModuleInfo.aModuleNames[0].wszNewModuleName, AR_MAX_MODULE_NAME, L"pintraen.dll");

    if (!WriteArScanResult(&Result, &ModuleInfo, &Settings, &Start, &Finish, &Status, wszReportPath,
                           &iReserved, FALSE))
        ExitProcess(1);
    ExitProcess(PrintReport());
}
