// bench - times dorsk.dll's report writer against its I/O floor.
//
// For scans of 1,000, 10,000 and 100,000 mixed objects it times
// WriteArScanResult through the shipped DLL's export, with the log off and
// on, and, run for run beside it, the floor: the very sequence of file calls
// that the call makes, issued straight after each other on files in the same
// folders. For the report: its open by handle, the checks of what was opened,
// the truncation, the runtime descriptor, every write with its byte count and
// the last-error and errno reset before it, every seek, the close (and the delete by
// handle of a discarded report). For every log line: the open by handle with
// the log's DACL, its checks, the lock, the identity check of the name, the
// descriptor, the seek, the writes, the unlock and the close (and the DACL
// set on an older log, a roll-over's rename by handle). The sequence is recorded once per scan through the test
// build's seam, by the wrappers generated from its slot lists, which also
// give the count of every OS call per object.
//
//   bench [--runs N] [--sizes 1000,10000,100000] [--csv file] [--dir C:\folder]
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dorsk.h"
#include "sample_scan.h"
#include "scan_records.h"
#include "seam_hooks.h"
#include "test_build.h"
#include "text_io.h"

using namespace dorsk_test;

// ---------------------------------------------------------------------------
// The scan: the sample scan's settings, times, status and English library,
// with cObjects objects instead of its two.

// Every tenth object is a process; of the others three are registry items
// and six are files of each kind the scanner reports (0, 1, 2, 5) and both
// kinds of alternate data stream (3, 4). No path ends in a backslash, so
// every run writes the same bytes.
static std::string BuildScan(ScanRecords &scan, unsigned cObjects)
{
    ScanRecords sample;
    std::string problem = ReadSampleScan(LibraryPlace{ ExeDir() }, sample);
    if (!problem.empty())
        return "the sample scan: " + problem;
    scan.Settings = sample.Settings;
    scan.Flags(sample.Settings.dwScanFlags | AR_SCAN_ADS);
    scan.ModuleInfo = sample.ModuleInfo;
    scan.StartTime = sample.StartTime;
    scan.FinishTime = sample.FinishTime;
    scan.bStatus = sample.bStatus;

    static const DWORD aFileKinds[] = { 0, 1, 2, 5, 3, 4 };
    unsigned cRegistry = 0, cFiles = 0, cProcesses = 0;
    wchar_t wszPath[AR_MAX_TEXT], wszName[AR_MAX_TEXT];
    for (unsigned i = 0; i < cObjects; i++) {
        unsigned k = i % 10;
        if (k < 3) {
            swprintf(wszPath, AR_MAX_TEXT, L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hx%06u\\Parameters",
                     cRegistry++);
            scan.AddRegistry(wszPath);
        } else if (k < 9) {
            DWORD dwKind = aFileKinds[cFiles % 6];
            switch (dwKind) {
            case 1:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\System32\\drivers\\hx%06u.sys", cFiles); break;
            case 2:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\ProgramData\\Hx\\cache%06u", cFiles); break;
            case 3:
            case 4:  swprintf(wszPath, AR_MAX_TEXT, L"C:\\Users\\Public\\Documents\\notes%06u.txt:hx.stream", cFiles); break;
            default: swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\Temp\\~hx%06u.tmp", cFiles); break;
            }
            scan.AddFile(wszPath, dwKind);
            cFiles++;
        } else {
            swprintf(wszName, AR_MAX_TEXT, L"hx%06u.exe", cProcesses);
            swprintf(wszPath, AR_MAX_TEXT, L"C:\\Windows\\SysWOW64\\hx%06u.exe", cProcesses);
            scan.AddProcess(1000 + 4 * cProcesses, wszName, wszPath);
            cProcesses++;
        }
    }
    scan.Counters(250000, cFiles, cProcesses, cRegistry);
    return "";
}

// ---------------------------------------------------------------------------
// Recording the file calls of one report through the test build's seam

// The files the floor works on, in the same folders as the product's.
enum FloorFile : uint8_t { FILE_REPORT, FILE_LOG, FILE_BACKUP, FILE_COUNT };

enum FloorOp : uint8_t {
    OP_OPEN,          // CreateFileW: id = the new handle, a = its parameters (g_aOpens)
    OP_INFO,          // GetFileInformationByHandle(id)
    OP_TRUNCATE,      // SetEndOfFile(id)
    OP_DESCRIPTOR,    // _open_osfhandle(id, b): a = the new descriptor
    OP_SET_ERROR,     // SetLastError(a)
    OP_WRITE,         // _write(descriptor id, a bytes)
    OP_SEEK,          // _lseek(descriptor id, a, b)
    OP_CLOSE,         // _close(descriptor id)
    OP_CLOSE_HANDLE,  // CloseHandle(id)
    OP_LOCK,          // LockFileEx(id): a = its parameters (g_aLocks)
    OP_UNLOCK,        // UnlockFileEx(id): a = its parameters (g_aLocks)
    OP_RENAME,        // SetFileInformationByHandle(id, FileRenameInfo) onto file b, a = ReplaceIfExists
    OP_DISPOSE,       // SetFileInformationByHandle(id, FileDispositionInfo), a = DeleteFile
    OP_SECURE,        // SetKernelObjectSecurity(id): a = its parameters (g_aSecurities)
    OP_TAKE_ERRNO,    // the runtime's errno read and cleared
};

struct FloorStep {
    FloorOp op;
    FloorFile file;
    uint32_t id;
    uint32_t a;
    uint32_t b;
};

struct OpenArgs {
    DWORD dwAccess, dwShare, dwDisposition, dwFlags;
    bool bAttributes;            // a SECURITY_ATTRIBUTES was given
    BOOL bInherit;
    std::vector<BYTE> security;  // its descriptor, self-relative; empty: none
};

struct LockArgs {
    DWORD dwFlags, cbLow, cbHigh, dwOffset, dwOffsetHigh;
};

struct SecurityArgs {
    SECURITY_INFORMATION eWhat;
    std::vector<BYTE> descriptor;   // self-relative
};

struct Recording {
    std::vector<FloorStep> Steps;
    std::vector<OpenArgs> Opens;
    std::vector<LockArgs> Locks;
    std::vector<SecurityArgs> Securities;
    uint32_t cHandles = 0, cDescriptors = 0;
    std::map<uintptr_t, uint32_t> HandleIds, DescriptorIds;   // live value -> id
    std::wstring aPaths[FILE_COUNT];                          // the product's files
    std::string problem;                                      // a call the floor cannot replay
    long alReportCalls[REPORT_SLOT_COUNT] = {};
    long alLogCalls[LOG_SLOT_COUNT] = {};
};

static const size_t CB_MAX_WRITE = 8192;
static char g_abData[CB_MAX_WRITE];

// The id of a live handle or descriptor the seam gave out.
static uint32_t IdOf(Recording &rec, const std::map<uintptr_t, uint32_t> &ids, uintptr_t uValue, const char *pszWhat)
{
    auto it = ids.find(uValue);
    if (it == ids.end()) {
        rec.problem = std::string("a call on a ") + pszWhat + " that was not opened through the seam";
        return 0;
    }
    return it->second;
}

static uint32_t HandleId(Recording &rec, uintptr_t uHandle)
{
    return IdOf(rec, rec.HandleIds, uHandle, "handle");
}

static uint32_t DescriptorId(Recording &rec, uintptr_t uFd)
{
    return IdOf(rec, rec.DescriptorIds, uFd, "descriptor");
}

static FloorFile FileOf(Recording &rec, const wchar_t *pwszPath)
{
    for (int f = 0; f < FILE_COUNT; f++)
        if (_wcsicmp(pwszPath, rec.aPaths[f].c_str()) == 0)
            return (FloorFile)f;
    rec.problem = "an open of " + ToUtf8(pwszPath) + ", which is neither the report nor the log";
    return FILE_REPORT;
}

static uint32_t AddLock(Recording &rec, DWORD dwFlags, DWORD cbLow, DWORD cbHigh, const OVERLAPPED *pOv)
{
    rec.Locks.push_back(LockArgs{ dwFlags, cbLow, cbHigh, pOv ? pOv->Offset : 0, pOv ? pOv->OffsetHigh : 0 });
    return (uint32_t)rec.Locks.size() - 1;
}

static uint32_t AddOpen(Recording &rec, const SeamCall &call)
{
    OpenArgs args = { (DWORD)call.auArgs[1], (DWORD)call.auArgs[2], (DWORD)call.auArgs[4], (DWORD)call.auArgs[5],
                      false, FALSE, {} };
    const SECURITY_ATTRIBUTES *pSa = (const SECURITY_ATTRIBUTES *)call.auArgs[3];
    if (pSa != NULL) {
        args.bAttributes = true;
        args.bInherit = pSa->bInheritHandle;
        if (pSa->lpSecurityDescriptor != NULL) {
            const BYTE *pb = (const BYTE *)pSa->lpSecurityDescriptor;
            args.security.assign(pb, pb + GetSecurityDescriptorLength(pSa->lpSecurityDescriptor));
        }
    }
    for (size_t i = 0; i < rec.Opens.size(); i++) {
        const OpenArgs &o = rec.Opens[i];
        if (o.dwAccess == args.dwAccess && o.dwShare == args.dwShare && o.dwDisposition == args.dwDisposition &&
            o.dwFlags == args.dwFlags && o.bAttributes == args.bAttributes && o.bInherit == args.bInherit &&
            o.security == args.security)
            return (uint32_t)i;
    }
    rec.Opens.push_back(args);
    return (uint32_t)rec.Opens.size() - 1;
}

static void Add(Recording &rec, FloorOp op, uint32_t id, uint32_t a = 0, uint32_t b = 0, FloorFile file = FILE_REPORT)
{
    rec.Steps.push_back(FloorStep{ op, file, id, a, b });
}

// Slots shared by both tables, by name: the floor does not care which table
// made the call.
enum FileCall { CALL_NONE, CALL_CREATE, CALL_INFO, CALL_TRUNCATE, CALL_SET_INFO, CALL_CLOSE_HANDLE,
                CALL_DESCRIPTOR, CALL_WRITE, CALL_SEEK, CALL_CLOSE, CALL_LOCK, CALL_UNLOCK, CALL_SET_ERROR,
                CALL_SECURE, CALL_TAKE_ERRNO };

static FileCall FileCallOf(SeamTable table, int slot)
{
#define BENCH_FILE_CALLS(T) \
    case T##_SLOT_CreateFileW: return CALL_CREATE; \
    case T##_SLOT_GetFileInformationByHandle: return CALL_INFO; \
    case T##_SLOT_SetEndOfFile: return CALL_TRUNCATE; \
    case T##_SLOT_SetFileInformationByHandle: return CALL_SET_INFO; \
    case T##_SLOT_CloseHandle: return CALL_CLOSE_HANDLE; \
    case T##_SLOT_OpenOsfHandle: return CALL_DESCRIPTOR; \
    case T##_SLOT_Write: return CALL_WRITE; \
    case T##_SLOT_Lseek: return CALL_SEEK; \
    case T##_SLOT_Close: return CALL_CLOSE;
    if (table == SEAM_REPORT) {
        switch (slot) {
        BENCH_FILE_CALLS(REPORT)
        case REPORT_SLOT_SetLastError: return CALL_SET_ERROR;
        case REPORT_SLOT_TakeErrno: return CALL_TAKE_ERRNO;
        default: return CALL_NONE;
        }
    }
    switch (slot) {
    BENCH_FILE_CALLS(LOG)
    case LOG_SLOT_LockFileEx: return CALL_LOCK;
    case LOG_SLOT_UnlockFileEx: return CALL_UNLOCK;
    case LOG_SLOT_SetKernelObjectSecurity: return CALL_SECURE;
    default: return CALL_NONE;
    }
#undef BENCH_FILE_CALLS
}

// The watcher: every call of the recorded report, just after it returned.
static void RecordCall(const SeamCall &call, void *pvRecording)
{
    Recording &rec = *(Recording *)pvRecording;
    const uintptr_t *pu = call.auArgs;
    (call.table == SEAM_REPORT ? rec.alReportCalls : rec.alLogCalls)[call.slot]++;
    if (call.bFailed || !rec.problem.empty())
        return;
    switch (FileCallOf(call.table, call.slot)) {
    case CALL_NONE:
        break;
    case CALL_CREATE: {
        FloorFile file = FileOf(rec, (const wchar_t *)pu[0]);
        uint32_t uOpen = AddOpen(rec, call);
        uint32_t id = rec.cHandles++;
        if ((HANDLE)call.uResult != INVALID_HANDLE_VALUE)
            rec.HandleIds[call.uResult] = id;
        Add(rec, OP_OPEN, id, uOpen, 0, file);
        break;
    }
    case CALL_INFO:
        Add(rec, OP_INFO, HandleId(rec, pu[0]));
        break;
    case CALL_TRUNCATE:
        Add(rec, OP_TRUNCATE, HandleId(rec, pu[0]));
        break;
    case CALL_SET_INFO: {
        uint32_t id = HandleId(rec, pu[0]);
        if ((FILE_INFO_BY_HANDLE_CLASS)pu[1] == FileRenameInfo) {
            const FILE_RENAME_INFO *pInfo = (const FILE_RENAME_INFO *)pu[2];
            std::wstring target(pInfo->FileName, pInfo->FileNameLength / sizeof(WCHAR));
            Add(rec, OP_RENAME, id, pInfo->ReplaceIfExists, FileOf(rec, target.c_str()));
        } else if ((FILE_INFO_BY_HANDLE_CLASS)pu[1] == FileDispositionInfo) {
            Add(rec, OP_DISPOSE, id, ((const FILE_DISPOSITION_INFO *)pu[2])->DeleteFile);
        } else {
            rec.problem = "SetFileInformationByHandle of class " + std::to_string(pu[1]);
        }
        break;
    }
    case CALL_CLOSE_HANDLE:
        Add(rec, OP_CLOSE_HANDLE, HandleId(rec, pu[0]));
        rec.HandleIds.erase(pu[0]);
        break;
    case CALL_DESCRIPTOR: {
        uint32_t id = HandleId(rec, pu[0]);
        uint32_t fd = rec.cDescriptors++;
        if ((int)call.uResult != -1)
            rec.DescriptorIds[call.uResult] = fd;
        Add(rec, OP_DESCRIPTOR, id, fd, (uint32_t)pu[1]);
        break;
    }
    case CALL_WRITE:
        if (pu[2] > CB_MAX_WRITE)
            rec.problem = "a write of " + std::to_string(pu[2]) + " bytes";
        Add(rec, OP_WRITE, DescriptorId(rec, pu[0]), (uint32_t)pu[2]);
        break;
    case CALL_SEEK:
        Add(rec, OP_SEEK, DescriptorId(rec, pu[0]), (uint32_t)pu[1], (uint32_t)pu[2]);
        break;
    case CALL_CLOSE: {
        uint32_t fd = DescriptorId(rec, pu[0]);
        Add(rec, OP_CLOSE, fd);
        rec.DescriptorIds.erase(pu[0]);
        break;
    }
    case CALL_LOCK:
        Add(rec, OP_LOCK, HandleId(rec, pu[0]), AddLock(rec, (DWORD)pu[1], (DWORD)pu[3], (DWORD)pu[4],
                                                        (const OVERLAPPED *)pu[5]));
        break;
    case CALL_UNLOCK:
        Add(rec, OP_UNLOCK, HandleId(rec, pu[0]), AddLock(rec, 0, (DWORD)pu[2], (DWORD)pu[3],
                                                          (const OVERLAPPED *)pu[4]));
        break;
    case CALL_SET_ERROR:
        Add(rec, OP_SET_ERROR, 0, (uint32_t)pu[0]);
        break;
    case CALL_TAKE_ERRNO:
        Add(rec, OP_TAKE_ERRNO, 0);
        break;
    case CALL_SECURE: {
        const BYTE *pb = (const BYTE *)pu[2];
        SecurityArgs args = { (SECURITY_INFORMATION)pu[1], {} };
        if (pb != NULL)
            args.descriptor.assign(pb, pb + GetSecurityDescriptorLength((PSECURITY_DESCRIPTOR)pb));
        rec.Securities.push_back(args);
        Add(rec, OP_SECURE, HandleId(rec, pu[0]), (uint32_t)rec.Securities.size() - 1);
        break;
    }
    }
}

static bool RecordReport(ScanRecords &scan, const std::wstring &reportPath, BOOLEAN bLog, Recording &rec)
{
    rec.aPaths[FILE_REPORT] = reportPath;
    rec.aPaths[FILE_LOG] = TestApi()->pLogState->wszLogFilePath;
    rec.aPaths[FILE_BACKUP] = TestApi()->pLogState->wszLogBackupPath;
    SeamCounter counter;
    counter.Watch(RecordCall, &rec);
    BOOLEAN bOk = scan.Write(TestApi()->pfnWriteArScanResult, reportPath, bLog);
    counter.Watch(nullptr, nullptr);
    return bOk && rec.problem.empty();
}

// ---------------------------------------------------------------------------
// The floor: the recorded calls replayed, nothing between them

struct Floor {
    std::wstring aPaths[FILE_COUNT];
    std::vector<SECURITY_ATTRIBUTES> Attributes;   // per entry of Opens
    std::vector<OVERLAPPED> Overlapped;            // per entry of Locks
    std::vector<HANDLE> Handles;
    std::vector<int> Descriptors;
    std::vector<BYTE> abRename;                    // FILE_RENAME_INFO onto the floor's backup
};

static double Now()
{
    static LARGE_INTEGER freq;
    LARGE_INTEGER t;
    if (freq.QuadPart == 0)
        QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

static void PrepareFloor(Floor &floor, Recording &rec)
{
    floor.Attributes.clear();
    for (OpenArgs &o : rec.Opens)
        floor.Attributes.push_back(SECURITY_ATTRIBUTES{ sizeof(SECURITY_ATTRIBUTES),
                                                        o.security.empty() ? NULL : o.security.data(), o.bInherit });
    floor.Overlapped.clear();
    for (const LockArgs &l : rec.Locks) {
        OVERLAPPED ov = {};
        ov.Offset = l.dwOffset;
        ov.OffsetHigh = l.dwOffsetHigh;
        floor.Overlapped.push_back(ov);
    }
    floor.Handles.assign(rec.cHandles, INVALID_HANDLE_VALUE);
    floor.Descriptors.assign(rec.cDescriptors, -1);
    const std::wstring &backup = floor.aPaths[FILE_BACKUP];
    floor.abRename.assign(sizeof(FILE_RENAME_INFO) + (backup.size() + 1) * sizeof(WCHAR), 0);
    FILE_RENAME_INFO *pRename = (FILE_RENAME_INFO *)floor.abRename.data();
    pRename->FileNameLength = (DWORD)(backup.size() * sizeof(WCHAR));
    memcpy(pRename->FileName, backup.c_str(), (backup.size() + 1) * sizeof(WCHAR));
}

static inline void Replay(const FloorStep &step, const Recording &rec, Floor &floor)
{
    HANDLE *ph = floor.Handles.data();
    int *pfd = floor.Descriptors.data();
    switch (step.op) {
    case OP_OPEN: {
        const OpenArgs &o = rec.Opens[step.a];
        ph[step.id] = CreateFileW(floor.aPaths[step.file].c_str(), o.dwAccess, o.dwShare,
                                  o.bAttributes ? &floor.Attributes[step.a] : NULL, o.dwDisposition, o.dwFlags, NULL);
        break;
    }
    case OP_INFO: {
        BY_HANDLE_FILE_INFORMATION info;
        GetFileInformationByHandle(ph[step.id], &info);
        break;
    }
    case OP_TRUNCATE:     SetEndOfFile(ph[step.id]); break;
    case OP_DESCRIPTOR:   pfd[step.a] = _open_osfhandle((intptr_t)ph[step.id], (int)step.b); break;
    case OP_SET_ERROR:    SetLastError(step.a); break;
    case OP_WRITE:        _write(pfd[step.id], g_abData, step.a); break;
    case OP_SEEK:         _lseek(pfd[step.id], (long)step.a, (int)step.b); break;
    case OP_CLOSE:        _close(pfd[step.id]); break;
    case OP_CLOSE_HANDLE: CloseHandle(ph[step.id]); break;
    case OP_LOCK: {
        const LockArgs &l = rec.Locks[step.a];
        LockFileEx(ph[step.id], l.dwFlags, 0, l.cbLow, l.cbHigh, &floor.Overlapped[step.a]);
        break;
    }
    case OP_UNLOCK: {
        const LockArgs &l = rec.Locks[step.a];
        UnlockFileEx(ph[step.id], 0, l.cbLow, l.cbHigh, &floor.Overlapped[step.a]);
        break;
    }
    case OP_RENAME: {
        FILE_RENAME_INFO *pRename = (FILE_RENAME_INFO *)floor.abRename.data();
        pRename->ReplaceIfExists = step.a != 0;
        SetFileInformationByHandle(ph[step.id], FileRenameInfo, pRename, (DWORD)floor.abRename.size());
        break;
    }
    case OP_DISPOSE: {
        FILE_DISPOSITION_INFO disposition = { step.a != 0 };
        SetFileInformationByHandle(ph[step.id], FileDispositionInfo, &disposition, sizeof(disposition));
        break;
    }
    case OP_TAKE_ERRNO: {
        volatile int iErrno = errno;
        errno = 0;
        (void)iErrno;
        break;
    }
    case OP_SECURE: {
        const SecurityArgs &sec = rec.Securities[step.a];
        SetKernelObjectSecurity(ph[step.id], sec.eWhat,
                                sec.descriptor.empty() ? NULL : (PSECURITY_DESCRIPTOR)sec.descriptor.data());
        break;
    }
    }
}

static double TimeFloor(const Recording &rec, Floor &floor)
{
    double t0 = Now();
    for (const FloorStep &step : rec.Steps)
        Replay(step, rec, floor);
    return Now() - t0;
}

// The floor once more with every step timed on its own: where its time goes.
static const char *const g_apszOpNames[] = {
    "CreateFileW", "GetFileInformationByHandle", "SetEndOfFile", "_open_osfhandle", "SetLastError", "_write",
    "_lseek", "_close", "CloseHandle", "LockFileEx", "UnlockFileEx", "SetFileInformationByHandle (rename)",
    "SetFileInformationByHandle (delete)", "SetKernelObjectSecurity", "errno read and cleared",
};
static const int OP_COUNT = sizeof(g_apszOpNames) / sizeof(g_apszOpNames[0]);
static_assert(OP_COUNT == OP_TAKE_ERRNO + 1, "a name for every floor call");

struct OpTimes {
    double adTime[FILE_COUNT][OP_COUNT] = {};
    uint64_t acCalls[FILE_COUNT][OP_COUNT] = {};
};

// Opens of the log path and the calls on their handles count as the log's.
static void TimeFloorByCall(const Recording &rec, Floor &floor, OpTimes &times)
{
    std::vector<FloorFile> handleFile(rec.cHandles, FILE_REPORT), descriptorFile(rec.cDescriptors, FILE_REPORT);
    for (const FloorStep &step : rec.Steps) {
        FloorFile file;
        switch (step.op) {
        case OP_OPEN: file = handleFile[step.id] = step.file == FILE_REPORT ? FILE_REPORT : FILE_LOG; break;
        case OP_DESCRIPTOR: file = descriptorFile[step.a] = handleFile[step.id]; break;
        case OP_WRITE: case OP_SEEK: case OP_CLOSE: file = descriptorFile[step.id]; break;
        case OP_SET_ERROR: case OP_TAKE_ERRNO: file = FILE_REPORT; break;
        default: file = handleFile[step.id]; break;
        }
        double t0 = Now();
        Replay(step, rec, floor);
        times.adTime[file][step.op] += Now() - t0;
        times.acCalls[file][step.op]++;
    }
}

// ---------------------------------------------------------------------------
// What the library's own calls cost here, to tell where the rest goes

template <typename F> static double PerCall(unsigned cCalls, F f)
{
    double t0 = Now();
    for (unsigned i = 0; i < cCalls; i++)
        f(i);
    return (Now() - t0) / cCalls;
}

static HRESULT PrintLine(LPWSTR pwsz, size_t cch, LPCWSTR pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    HRESULT hr = StringCchVPrintfW(pwsz, cch, pwszFormat, args);
    va_end(args);
    return hr;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    unsigned cObjects;
    int iLog;
    int cRuns;
    double dProduct, dFloor, dPaired, dProductMin, dFloorMin;
};

struct SizeRecord {
    unsigned cObjects;
    long alReportCalls[REPORT_SLOT_COUNT];
    long alLogCalls[LOG_SLOT_COUNT];
};

static long CallsOf(const SizeRecord &size, const SeamSlot &slot)
{
    return slot.table == SEAM_REPORT ? size.alReportCalls[slot.slot] : size.alLogCalls[slot.slot];
}

static void PrintFloorByCall(const OpTimes &times, unsigned cObjects)
{
    static const char *const apszFiles[] = { "report", "log", "backup" };
    // What timing a step costs by itself, taken off each step.
    double dClock = PerCall(200000, [](unsigned) { Now(); });
    double dTotal = 0;
    for (int f = 0; f < FILE_COUNT; f++)
        for (int op = 0; op < OP_COUNT; op++)
            dTotal += std::max(0.0, times.adTime[f][op] - dClock * (double)times.acCalls[f][op]);
    printf("\nWhere the floor's time goes (%u objects, log on; each step timed on its own, the clock's\n"
           "own %.0f ns a step taken off):\n", cObjects, dClock * 1e9);
    printf("  %-44s %10s %12s %12s %7s\n", "call", "calls", "us per call", "ms per report", "share");
    for (int f = 0; f < FILE_COUNT; f++)
        for (int op = 0; op < OP_COUNT; op++) {
            if (times.acCalls[f][op] == 0)
                continue;
            std::string name = std::string(apszFiles[f]) + " " + g_apszOpNames[op];
            double dTime = std::max(0.0, times.adTime[f][op] - dClock * (double)times.acCalls[f][op]);
            printf("  %-44s %10llu %12.2f %12.3f %6.1f%%\n", name.c_str(), (unsigned long long)times.acCalls[f][op],
                   dTime * 1e6 / (double)times.acCalls[f][op], dTime * 1e3, 100.0 * dTime / dTotal);
        }
}

static void PrintOwnCalls(const SizeRecord &small, const SizeRecord &large, HMODULE hTexts)
{
    static WCHAR wszBuffer[1024];
    // Read through a volatile pointer: the inline string calls are not folded away.
    const WCHAR *volatile pwszPath = L"C:\\Users\\Public\\Documents\\notes000123.txt:hx.stream";
    struct Cost {
        SeamTable table;
        int slot;
        double dCost;
    } aCosts[] = {
        { SEAM_REPORT, REPORT_SLOT_LoadStringW,
          PerCall(200000, [&](unsigned i) { LoadStringW(hTexts, 130 + i % 10, wszBuffer, 260); }) },
        { SEAM_REPORT, REPORT_SLOT_StringCchVPrintfW,
          PerCall(200000, [&](unsigned) { PrintLine(wszBuffer, 1024, L"Object-Path: %s", pwszPath); }) },
        { SEAM_REPORT, REPORT_SLOT_StringCchLengthW,
          PerCall(200000, [&](unsigned) { volatile size_t cch; StringCchLengthW(pwszPath, 1024, (size_t *)&cch); }) },
        { SEAM_REPORT, REPORT_SLOT_StringCchCopyW,
          PerCall(200000, [&](unsigned) { StringCchCopyW(wszBuffer, 260, L"File/Folder"); }) },
    };
    printf("\nThe library's own calls per object (the difference between %u and %u objects; cost of one\n"
           "call measured here in a loop):\n", large.cObjects, small.cObjects);
    printf("  %-36s %12s %12s %14s\n", "call", "per object", "ns per call", "ns per object");
    for (const SeamSlot &slot : AllSeamSlots()) {
        double dPerObject = ((double)CallsOf(large, slot) - (double)CallsOf(small, slot)) /
                            (double)(large.cObjects - small.cObjects);
        if (dPerObject < 0.0005 || FileCallOf(slot.table, slot.slot) != CALL_NONE)
            continue;
        double dCost = 0;
        for (const Cost &c : aCosts)
            if (c.table == slot.table && c.slot == slot.slot)
                dCost = c.dCost;
        std::string name = SlotName(slot.table, slot.slot);
        if (dCost > 0)
            printf("  %-36s %12.3f %12.0f %14.0f\n", name.c_str(), dPerObject, dCost * 1e9, dPerObject * dCost * 1e9);
        else
            printf("  %-36s %12.3f %12s %14s\n", name.c_str(), dPerObject, "-", "-");
    }

    wchar_t wszTexts[MAX_PATH];
    GetModuleFileNameW(hTexts, wszTexts, MAX_PATH);
    double dLibrary = PerCall(200, [&](unsigned) {
        FreeLibrary(LoadLibraryExW(wszTexts, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    });
    printf("  %-36s %12s %12.1f us once per report (not in the floor)\n", "LoadLibraryExW + FreeLibrary", "",
           dLibrary * 1e6);
}

// ---------------------------------------------------------------------------

int wmain(int argc, wchar_t **argv)
{
    int cRuns = 9;
    std::vector<unsigned> sizes = { 1000, 10000, 100000 };
    std::wstring csvPath = L"bench.csv";
    std::wstring dir = L"C:\\dorsk-bench";
    for (int i = 1; i < argc; i++) {
        if (!wcscmp(argv[i], L"--runs") && i + 1 < argc) {
            cRuns = _wtoi(argv[++i]);
        } else if (!wcscmp(argv[i], L"--sizes") && i + 1 < argc) {
            sizes.clear();
            for (wchar_t *p = argv[++i]; *p;) {
                sizes.push_back((unsigned)wcstoul(p, &p, 10));
                if (*p == L',') p++;
            }
        } else if (!wcscmp(argv[i], L"--csv") && i + 1 < argc) {
            csvPath = argv[++i];
        } else if (!wcscmp(argv[i], L"--dir") && i + 1 < argc) {
            dir = argv[++i];
        } else {
            fprintf(stderr, "usage: bench [--runs N] [--sizes 1000,10000,100000] [--csv file] [--dir C:\\folder]\n");
            return 2;
        }
    }
    if (cRuns < 1 || sizes.empty() || std::find(sizes.begin(), sizes.end(), 0u) != sizes.end())
        return 2;
    std::sort(sizes.begin(), sizes.end());

    PFN_WRITE_AR_SCAN_RESULT pfnWrite = (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(ShippedDll(),
                                                                                          "WriteArScanResult");
    TestApi();
    HMODULE hTexts = LoadLibraryExW(BinPath(L"pintraen.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (pfnWrite == NULL || hTexts == NULL) {
        fprintf(stderr, "bench: no WriteArScanResult in dorsk.dll, or no pintraen.dll next to the program\n");
        return 2;
    }

    CreateDirectoryW(dir.c_str(), NULL);
    const std::wstring reportPath = dir + L"\\report.txt";
    Floor floor;
    floor.aPaths[FILE_REPORT] = dir + L"\\floor.txt";
    memset(g_abData, 'a', sizeof(g_abData));

    printf("dorsk.dll report writer against its I/O floor: median of %d runs, product and floor run\n"
           "by turns; the floor is the same file calls with nothing between them.\n\n", cRuns);
    printf("ratio: of the medians; paired: median of each run's product against the floor run beside it.\n\n");
    printf("%9s %4s %12s %12s %7s %7s %14s %14s\n", "objects", "log", "product ms", "floor ms", "ratio", "paired",
           "product us/obj", "floor us/obj");
    fflush(stdout);

    std::vector<Result> results;
    std::vector<SizeRecord> counts;   // per size, log on
    OpTimes largest;
    for (unsigned cObjects : sizes) {
        std::unique_ptr<ScanRecords> pScan(new ScanRecords);
        std::string problem = BuildScan(*pScan, cObjects);
        if (!problem.empty()) {
            fprintf(stderr, "bench: %s\n", problem.c_str());
            return 2;
        }
        Recording recording[2];
        std::wstring logPath, backupPath;
        for (int iLog = 0; iLog < 2; iLog++) {
            TestApi()->pfnInitDebugLog(TRUE);   // the log's paths, for the recording to know them
            logPath = TestApi()->pLogState->wszLogFilePath;
            backupPath = TestApi()->pLogState->wszLogBackupPath;
            DeleteFileW(logPath.c_str());
            DeleteFileW(backupPath.c_str());
            if (!RecordReport(*pScan, reportPath, (BOOLEAN)iLog, recording[iLog])) {
                fprintf(stderr, "bench: the recorded report failed%s%s\n", recording[iLog].problem.empty() ? "" : ": ",
                        recording[iLog].problem.c_str());
                return 1;
            }
        }
        // The floor's log lies beside the product's, under a name of its own.
        floor.aPaths[FILE_LOG] = logPath.substr(0, logPath.size() - 4) + L"-floor.log";
        floor.aPaths[FILE_BACKUP] = backupPath.substr(0, backupPath.size() - 4) + L"-floor.bak";

        for (int iLog = 0; iLog < 2; iLog++) {
            PrepareFloor(floor, recording[iLog]);
            std::vector<double> product, floorTimes, paired;
            // One untimed round each: files exist, pages are mapped.
            for (int r = -1; r < cRuns; r++) {
                for (int iTurn = 0; iTurn < 2; iTurn++) {
                    bool bProduct = (iTurn == 0) == (r % 2 == 0);   // alternate who goes first
                    if (bProduct) {
                        DeleteFileW(logPath.c_str());
                        double t0 = Now();
                        BOOLEAN bOk = pScan->Write(pfnWrite, reportPath, (BOOLEAN)iLog);
                        double t = Now() - t0;
                        if (!bOk) {
                            fprintf(stderr, "bench: WriteArScanResult failed\n");
                            return 1;
                        }
                        if (r >= 0) product.push_back(t);
                    } else {
                        DeleteFileW(floor.aPaths[FILE_LOG].c_str());
                        double t = TimeFloor(recording[iLog], floor);
                        if (r >= 0) floorTimes.push_back(t);
                    }
                }
            }
            for (size_t r = 0; r < product.size(); r++)
                paired.push_back(product[r] / floorTimes[r]);
            Result res = { cObjects, iLog, cRuns, Median(product), Median(floorTimes), Median(paired),
                           *std::min_element(product.begin(), product.end()),
                           *std::min_element(floorTimes.begin(), floorTimes.end()) };
            results.push_back(res);
            printf("%9u %4s %12.2f %12.2f %7.3f %7.3f %14.3f %14.3f\n", cObjects, iLog ? "on" : "off",
                   res.dProduct * 1e3, res.dFloor * 1e3, res.dProduct / res.dFloor, res.dPaired,
                   res.dProduct * 1e6 / cObjects, res.dFloor * 1e6 / cObjects);
            fflush(stdout);
        }
        if (cObjects == sizes.back()) {
            DeleteFileW(floor.aPaths[FILE_LOG].c_str());
            PrepareFloor(floor, recording[1]);
            TimeFloorByCall(recording[1], floor, largest);
        }
        SizeRecord size = { cObjects, {}, {} };
        memcpy(size.alReportCalls, recording[1].alReportCalls, sizeof(size.alReportCalls));
        memcpy(size.alLogCalls, recording[1].alLogCalls, sizeof(size.alLogCalls));
        counts.push_back(size);
    }
    DeleteFileW(reportPath.c_str());
    for (const std::wstring &path : floor.aPaths)
        DeleteFileW(path.c_str());

    // Flatness: cost per object at the largest size against the smallest.
    if (sizes.size() > 1) {
        printf("\nCost per object, %u against %u objects:\n", sizes.back(), sizes.front());
        for (int iLog = 0; iLog < 2; iLog++) {
            const Result *pFirst = NULL, *pLast = NULL;
            for (const Result &res : results) {
                if (res.iLog != iLog) continue;
                if (!pFirst) pFirst = &res;
                pLast = &res;
            }
            double dProduct = (pLast->dProduct / pLast->cObjects) / (pFirst->dProduct / pFirst->cObjects);
            double dFloor = (pLast->dFloor / pLast->cObjects) / (pFirst->dFloor / pFirst->cObjects);
            printf("  log %-3s product %.3f   floor %.3f\n", iLog ? "on" : "off", dProduct, dFloor);
        }
    }

    // The OS calls of one call of the export, every slot of the seam.
    printf("\nOS calls of one report with the log on (through the test build's seam; * in the floor):\n");
    printf("  %-36s", "call");
    for (unsigned cObjects : sizes) printf(" %10u", cObjects);
    printf("\n");
    for (const SeamSlot &slot : AllSeamSlots()) {
        if (CallsOf(counts.back(), slot) == 0) continue;
        std::string name = (FileCallOf(slot.table, slot.slot) != CALL_NONE ? "* " : "  ") +
                           SlotName(slot.table, slot.slot);
        printf("  %-36s", name.c_str());
        for (const SizeRecord &size : counts) printf(" %10ld", CallsOf(size, slot));
        printf("\n");
    }
    PrintFloorByCall(largest, sizes.back());
    if (sizes.size() > 1)
        PrintOwnCalls(counts.front(), counts.back(), hTexts);

    FILE *pCsv = _wfopen(csvPath.c_str(), L"w");
    if (pCsv == NULL) {
        fprintf(stderr, "bench: cannot write %ls\n", csvPath.c_str());
        return 1;
    }
    fprintf(pCsv, "objects,log,runs,product_ms,floor_ms,ratio,product_us_per_object,floor_us_per_object,"
                  "product_min_ms,floor_min_ms,paired_ratio\n");
    for (const Result &res : results)
        fprintf(pCsv, "%u,%s,%d,%.3f,%.3f,%.4f,%.4f,%.4f,%.3f,%.3f,%.4f\n", res.cObjects, res.iLog ? "on" : "off",
                res.cRuns, res.dProduct * 1e3, res.dFloor * 1e3, res.dProduct / res.dFloor,
                res.dProduct * 1e6 / res.cObjects, res.dFloor * 1e6 / res.cObjects, res.dProductMin * 1e3,
                res.dFloorMin * 1e3, res.dPaired);
    fclose(pCsv);
    printf("\nFigures written to %ls\n", csvPath.c_str());
    return 0;
}
