// scan_records.h - the records of one call of WriteArScanResult, with the
// list nodes they link, as arreport, the benchmark and the tests fill them.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "dorsk.h"

class ScanRecords {
public:
    // Scan type auto, registry, files and processes scanned, status
    // complete, no objects, times 0, module folder "C:\" with no row: the
    // built-in texts.
    ScanRecords();
    ScanRecords(const ScanRecords &) = delete;
    ScanRecords &operator=(const ScanRecords &) = delete;

    // A node appended to its list. A text of 1,024 units or more fills the
    // field without its 0, on purpose.
    AR_REGISTRY_OBJECT &AddRegistry(const std::wstring &path);
    AR_FILE_OBJECT &AddFile(const std::wstring &path, DWORD dwObjectType);
    AR_PROCESS_OBJECT &AddProcess(DWORD dwPid, const std::wstring &name, const std::wstring &path);
    ScanRecords &Type(BYTE bScanType);
    ScanRecords &Flags(DWORD dwScanFlags);
    ScanRecords &Status(BYTE bStatus);
    ScanRecords &Times(WORD h1, WORD m1, WORD s1, WORD h2, WORD m2, WORD s2);
    ScanRecords &Counters(DWORD dwTotal, DWORD dwFiles, DWORD dwProcesses, DWORD dwRegistry);
    // Row 0 maps "pintra.dll" to newName in folder (which ends in a backslash).
    ScanRecords &Library(const std::wstring &folder, const std::wstring &newName);
    // A row of the module table; names longer than 13 units fill it without a 0.
    ScanRecords &Row(int iRow, const std::wstring &oldName, const std::wstring &newName);

    // The export's arguments, in its order.
    BOOLEAN Write(PFN_WRITE_AR_SCAN_RESULT pfnWrite, const std::wstring &reportPath, BOOLEAN bEnableLog);

    AR_SCAN_RESULT Result;
    AR_MODULE_INFO ModuleInfo;
    AR_SCAN_SETTINGS Settings;
    SYSTEMTIME StartTime;
    SYSTEMTIME FinishTime;
    AR_SCAN_STATUS bStatus;
    int iReserved = 1;

    // Deques: a node keeps its address while others are added.
    std::deque<AR_REGISTRY_OBJECT> Registry;
    std::deque<AR_FILE_OBJECT> Files;
    std::deque<AR_PROCESS_OBJECT> Processes;
};
