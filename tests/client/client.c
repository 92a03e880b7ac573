/* client.c - writes the example scan's report through the import library:
 * the German report-string library beside the program, the report printed
 * as UTF-8.   client REPORT-PATH */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dorsk.h"

static AR_SCAN_RESULT Result;
static AR_REGISTRY_OBJECT Registry;
static AR_PROCESS_OBJECT Process;
static AR_MODULE_INFO ModuleInfo;

int wmain(int argc, wchar_t **argv)
{
    AR_SCAN_SETTINGS Settings = { AR_SCAN_TYPE_AUTO, AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES };
    SYSTEMTIME Start = { 0 }, Finish = { 0 };
    AR_SCAN_STATUS Status = AR_STATUS_COMPLETE;
    int iReserved = 1;
    wchar_t wszFolder[MAX_PATH];
    static char bytes[65536], text[65536];
    DWORD cch;
    FILE *pFile;
    size_t cb;
    int cbText;

    if (argc < 2)
        return 2;
    wcscpy(Registry.wszPath, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv");
    Process.dwProcessId = 1337;
    wcscpy(Process.wszName, L"hxsvc.exe");
    wcscpy(Process.wszPath, L"C:\\Windows\\System32\\hxsvc.exe");
    Result.pRegistryList = &Registry;
    Result.pProcessList = &Process;
    Result.dwHiddenProcesses = 1;
    Result.dwHiddenRegistryItems = 1;
    Result.dwTotalFilesScanned = 48213;
    Start.wHour = 9; Start.wMinute = 5; Start.wSecond = 3;
    Finish.wHour = 9; Finish.wMinute = 17; Finish.wSecond = 41;

    cch = GetModuleFileNameW(NULL, wszFolder, MAX_PATH);
    while (cch > 0 && wszFolder[cch - 1] != L'\\')
        cch--;
    wszFolder[cch] = L'\0';
    wcscpy(ModuleInfo.wszModulePath, wszFolder);
    wcscpy(ModuleInfo.aModuleNames[0].wszOldModuleName, L"pintra.dll");
    wcscpy(ModuleInfo.aModuleNames[0].wszNewModuleName, L"pintrade.dll");

    if (!WriteArScanResult(&Result, &ModuleInfo, &Settings, &Start, &Finish, &Status, argv[1], &iReserved, FALSE)) {
        fprintf(stderr, "client: WriteArScanResult returned FALSE\n");
        return 1;
    }
    pFile = _wfopen(argv[1], L"rb");
    if (pFile == NULL)
        return 1;
    cb = fread(bytes, 1, sizeof(bytes), pFile);
    fclose(pFile);
    cbText = WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)bytes, (int)(cb / 2), text, sizeof(text), NULL, NULL);
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(text, 1, (size_t)cbText, stdout);
    return 0;
}
