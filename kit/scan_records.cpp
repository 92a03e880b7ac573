// scan_records.cpp
#include "scan_records.h"

#include <string.h>
#include <wchar.h>

// Fills the arguments of one scan-report call and hands them over. The constructor zeroes the
// records and sets defaults, the Add methods append nodes to deques and chain them through pNext,
// and most setters return the object so that calls can be strung together. Write passes pointers
// into the object itself, so it must stay alive and unchanged until that call returns.
ScanRecords::ScanRecords()
{
    memset(&Result, 0, sizeof(Result));
    memset(&ModuleInfo, 0, sizeof(ModuleInfo));
    memset(&Settings, 0, sizeof(Settings));
    memset(&StartTime, 0, sizeof(StartTime));
    memset(&FinishTime, 0, sizeof(FinishTime));
    Settings.bScanType = AR_SCAN_TYPE_AUTO;
    Settings.dwScanFlags = AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES;
    bStatus = AR_STATUS_COMPLETE;
    wcscpy(ModuleInfo.wszModulePath, L"C:\\");
}

// Adds a 0 only when there is room, so a text that fills the field has no end mark. A text of 3
// units gets its 0 at index 3; the rest stays as the caller's memset left it.
static void CopyField(WCHAR *pwszField, const std::wstring &text)
{
    size_t cch = text.size() < AR_MAX_TEXT ? text.size() : AR_MAX_TEXT;
    memcpy(pwszField, text.data(), cch * sizeof(WCHAR));
    if (cch < AR_MAX_TEXT)
        pwszField[cch] = L'\0';
}

// The memset leaves pNext null, so the new node ends the list until another is added. With 3
// nodes, Registry[1] is then pointed at Registry[2].
AR_REGISTRY_OBJECT &ScanRecords::AddRegistry(const std::wstring &path)
{
    AR_REGISTRY_OBJECT &node = Registry.emplace_back();
    memset(&node, 0, sizeof(node));
    CopyField(node.wszPath, path);
    if (Registry.size() > 1)
        Registry[Registry.size() - 2].pNext = &node;
    Result.pRegistryList = &Registry.front();
    return node;
}

AR_FILE_OBJECT &ScanRecords::AddFile(const std::wstring &path, DWORD dwObjectType)
{
    AR_FILE_OBJECT &node = Files.emplace_back();
    memset(&node, 0, sizeof(node));
    CopyField(node.wszPath, path);
    node.dwObjectType = dwObjectType;
    if (Files.size() > 1)
        Files[Files.size() - 2].pNext = &node;
    Result.pFileList = &Files.front();
    return node;
}

AR_PROCESS_OBJECT &ScanRecords::AddProcess(DWORD dwPid, const std::wstring &name, const std::wstring &path)
{
    AR_PROCESS_OBJECT &node = Processes.emplace_back();
    memset(&node, 0, sizeof(node));
    node.dwProcessId = dwPid;
    CopyField(node.wszName, name);
    CopyField(node.wszPath, path);
    if (Processes.size() > 1)
        Processes[Processes.size() - 2].pNext = &node;
    Result.pProcessList = &Processes.front();
    return node;
}

ScanRecords &ScanRecords::Type(BYTE bScanType) { Settings.bScanType = bScanType; return *this; }
ScanRecords &ScanRecords::Flags(DWORD dwScanFlags) { Settings.dwScanFlags = dwScanFlags; return *this; }
ScanRecords &ScanRecords::Status(BYTE b) { bStatus = b; return *this; }

ScanRecords &ScanRecords::Times(WORD h1, WORD m1, WORD s1, WORD h2, WORD m2, WORD s2)
{
    StartTime.wHour = h1; StartTime.wMinute = m1; StartTime.wSecond = s1;
    FinishTime.wHour = h2; FinishTime.wMinute = m2; FinishTime.wSecond = s2;
    return *this;
}

// The numbers are stored as given and not compared with the lists, so they may differ from the
// nodes added.
ScanRecords &ScanRecords::Counters(DWORD dwTotal, DWORD dwFiles, DWORD dwProcesses, DWORD dwRegistry)
{
    Result.dwTotalFilesScanned = dwTotal;
    Result.dwHiddenFiles = dwFiles;
    Result.dwHiddenProcesses = dwProcesses;
    Result.dwHiddenRegistryItems = dwRegistry;
    return *this;
}

ScanRecords &ScanRecords::Library(const std::wstring &folder, const std::wstring &newName)
{
    memset(ModuleInfo.wszModulePath, 0, sizeof(ModuleInfo.wszModulePath));
    wcsncpy(ModuleInfo.wszModulePath, folder.c_str(), AR_MAX_MODULE_PATH);
    return Row(0, L"pintra.dll", newName);
}

// iRow indexes the table directly, so the caller must keep it in range. The row is zeroed first: a
// name of 12 units keeps a 0 in the 13th place, one of 13 has none.
ScanRecords &ScanRecords::Row(int iRow, const std::wstring &oldName, const std::wstring &newName)
{
    AR_MODULE_NAME_ENTRY &row = ModuleInfo.aModuleNames[iRow];
    memset(&row, 0, sizeof(row));
    memcpy(row.wszOldModuleName, oldName.data(), (oldName.size() < 13 ? oldName.size() : 13) * sizeof(WCHAR));
    memcpy(row.wszNewModuleName, newName.data(), (newName.size() < 13 ? newName.size() : 13) * sizeof(WCHAR));
    return *this;
}

BOOLEAN ScanRecords::Write(PFN_WRITE_AR_SCAN_RESULT pfnWrite, const std::wstring &reportPath, BOOLEAN bEnableLog)
{
    return pfnWrite(&Result, &ModuleInfo, &Settings, &StartTime, &FinishTime, &bStatus, reportPath.c_str(),
                    &iReserved, bEnableLog);
}
