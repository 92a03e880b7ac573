// bench - times dorsk.dll's report writer against its I/O floor.
//
// For scans of 1,000, 10,000 and 100,000 mixed objects it times
// WriteArScanResult through the shipped DLL's export, with the log off and
// on, and, run for run beside it, the floor: the very sequence of file calls
// that the call makes (each write with its byte count, each seek, the log's
// existence tests, opens, seeks, writes and closes and its mutex), issued
// straight after each other on files in the same folders. The sequence is
// recorded once per scan through the test build's OS seam, which also gives
// the count of every OS call per object.
//
//   bench [--runs N] [--sizes 1000,10000,100000] [--csv file] [--dir C:\folder]
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <sys/stat.h>
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dorsk.h"
#include "test_api.h"

// ---------------------------------------------------------------------------
// The scan

struct BenchScan {
    std::vector<AR_REGISTRY_OBJECT> Registry;
    std::vector<AR_FILE_OBJECT> Files;
    std::vector<AR_PROCESS_OBJECT> Processes;
    AR_SCAN_RESULT Result;
    AR_MODULE_INFO ModuleInfo;
    AR_SCAN_SETTINGS Settings;
    SYSTEMTIME StartTime;
    SYSTEMTIME FinishTime;
    AR_SCAN_STATUS bStatus;
};

// Every tenth object is a process; of the others three are registry items
// and six are files of each kind the scanner reports (0, 1, 2, 5) and both
// kinds of alternate data stream (3, 4). No path ends in a backslash, so
// every run writes the same bytes.
static void BuildScan(BenchScan &scan, unsigned cObjects, const std::wstring &textsFolder, const wchar_t *pwszTexts)
{
    static const DWORD aFileKinds[] = { 0, 1, 2, 5, 3, 4 };
    unsigned cRegistry = 0, cFiles = 0, cProcesses = 0;
    for (unsigned i = 0; i < cObjects; i++) {
        unsigned k = i % 10;
        if (k < 3) cRegistry++; else if (k < 9) cFiles++; else cProcesses++;
    }
    scan.Registry.assign(cRegistry, AR_REGISTRY_OBJECT{});
    scan.Files.assign(cFiles, AR_FILE_OBJECT{});
    scan.Processes.assign(cProcesses, AR_PROCESS_OBJECT{});

    for (unsigned i = 0; i < cRegistry; i++) {
        swprintf(scan.Registry[i].wszPath, AR_MAX_TEXT,
                 L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hx%06u\\Parameters", i);
        scan.Registry[i].pNext = i + 1 < cRegistry ? &scan.Registry[i + 1] : NULL;
    }
    for (unsigned i = 0; i < cFiles; i++) {
        AR_FILE_OBJECT &file = scan.Files[i];
        file.dwObjectType = aFileKinds[i % 6];
        switch (file.dwObjectType) {
        case 1:  swprintf(file.wszPath, AR_MAX_TEXT, L"C:\\Windows\\System32\\drivers\\hx%06u.sys", i); break;
        case 2:  swprintf(file.wszPath, AR_MAX_TEXT, L"C:\\ProgramData\\Hx\\cache%06u", i); break;
        case 3:
        case 4:  swprintf(file.wszPath, AR_MAX_TEXT, L"C:\\Users\\Public\\Documents\\notes%06u.txt:hx.stream", i); break;
        default: swprintf(file.wszPath, AR_MAX_TEXT, L"C:\\Windows\\Temp\\~hx%06u.tmp", i); break;
        }
        file.pNext = i + 1 < cFiles ? &scan.Files[i + 1] : NULL;
    }
    for (unsigned i = 0; i < cProcesses; i++) {
        AR_PROCESS_OBJECT &process = scan.Processes[i];
        process.dwProcessId = 1000 + 4 * i;
        swprintf(process.wszName, AR_MAX_TEXT, L"hx%06u.exe", i);
        swprintf(process.wszPath, AR_MAX_TEXT, L"C:\\Windows\\SysWOW64\\hx%06u.exe", i);
        process.pNext = i + 1 < cProcesses ? &scan.Processes[i + 1] : NULL;
    }

    memset(&scan.Result, 0, sizeof(scan.Result));
    scan.Result.pRegistryList = cRegistry ? &scan.Registry[0] : NULL;
    scan.Result.pFileList = cFiles ? &scan.Files[0] : NULL;
    scan.Result.pProcessList = cProcesses ? &scan.Processes[0] : NULL;
    scan.Result.dwHiddenRegistryItems = cRegistry;
    scan.Result.dwHiddenFiles = cFiles;
    scan.Result.dwHiddenProcesses = cProcesses;
    scan.Result.dwTotalFilesScanned = 250000;

    memset(&scan.ModuleInfo, 0, sizeof(scan.ModuleInfo));
    wcscpy(scan.ModuleInfo.aModuleNames[0].wszOldModuleName, L"pintra.dll");
    wcscpy(scan.ModuleInfo.aModuleNames[0].wszNewModuleName, pwszTexts);
    wcsncpy(scan.ModuleInfo.wszModulePath, textsFolder.c_str(), AR_MAX_MODULE_PATH - 1);
    scan.Settings.bScanType = AR_SCAN_TYPE_AUTO;
    scan.Settings.dwScanFlags = AR_SCAN_PROCESSES | AR_SCAN_FILES | AR_SCAN_REGISTRY | AR_SCAN_ADS;
    memset(&scan.StartTime, 0, sizeof(SYSTEMTIME));
    memset(&scan.FinishTime, 0, sizeof(SYSTEMTIME));
    scan.StartTime.wHour = 9;  scan.StartTime.wMinute = 5;  scan.StartTime.wSecond = 3;
    scan.FinishTime.wHour = 9; scan.FinishTime.wMinute = 47; scan.FinishTime.wSecond = 41;
    scan.bStatus = AR_STATUS_COMPLETE;
}

static BOOLEAN WriteReport(PFN_WRITE_AR_SCAN_RESULT pfnWrite, BenchScan &scan, const std::wstring &reportPath, BOOLEAN bLog)
{
    static int iReserved = 1;
    return pfnWrite(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime,
                    &scan.bStatus, reportPath.c_str(), &iReserved, bLog);
}

// ---------------------------------------------------------------------------
// Recording the calls of one report through the test build's seam

enum CallKind {
    // file calls, replayed by the floor
    K_REPORT_OPEN, K_REPORT_WRITE, K_REPORT_SEEK, K_REPORT_CLOSE, K_REPORT_DELETE,
    K_LOG_ACCESS, K_LOG_OPEN, K_LOG_SEEK, K_LOG_WRITE, K_LOG_CLOSE, K_LOG_REMOVE, K_LOG_RENAME,
    K_LOG_WAIT, K_LOG_RELEASE,
    K_FILE_CALLS,
    // the other calls, only counted
    K_LOADLIBRARY = K_FILE_CALLS, K_LOADSTRING, K_FREELIBRARY, K_GETLOCALTIME, K_WCSFTIME,
    K_STRCOPY, K_STRCAT, K_STRLENGTH, K_STRPRINTF, K_STRCBPRINTF, K_TRUST, K_UNTRUST,
    K_EXPAND, K_TIME64, K_LOCALTIME64, K_CREATEMUTEX,
    K_COUNT
};

static const char *const g_apszKindNames[K_COUNT] = {
    "report _wopen", "report _write", "report _lseek", "report _close", "report DeleteFileW",
    "log _waccess", "log _wopen", "log _lseek", "log _write", "log _close", "log _wremove", "log _wrename",
    "log WaitForSingleObject", "log ReleaseMutex",
    "LoadLibraryExW", "LoadStringW", "FreeLibrary", "GetLocalTime", "wcsftime",
    "StringCchCopyW", "StringCchCatW", "StringCchLengthW", "StringCchPrintfW", "StringCbPrintfW",
    "self-protection on", "self-protection off",
    "ExpandEnvironmentStringsW", "_time64", "_localtime64", "CreateMutexW",
};

struct Recording {
    std::vector<uint32_t> Steps;   // kind in the low byte, argument (byte count, origin, flags) above
    uint64_t aCount[K_COUNT];
    long lOddSeeks;                // seeks that are not "0 from the end": the floor would differ
};

static Recording *g_pRecording;
static REPORT_OS g_RealReportOs;
static LOG_OS g_RealLogOs;
static REPORT_OS *g_pReportOs;
static LOG_OS *g_pLogOs;

static void Record(CallKind kind, uint32_t uArg = 0)
{
    g_pRecording->aCount[kind]++;
    if (kind < K_FILE_CALLS)
        g_pRecording->Steps.push_back((uint32_t)kind | (uArg << 8));
}

static int __cdecl RecReportOpen(const wchar_t *p, int f, int m) { Record(K_REPORT_OPEN, (uint32_t)f); return g_RealReportOs.pfnWOpen(p, f, m); }
static int __cdecl RecReportWrite(int fd, const void *pv, unsigned cb) { Record(K_REPORT_WRITE, cb); return g_RealReportOs.pfnWrite(fd, pv, cb); }
static long __cdecl RecReportSeek(int fd, long off, int o)
{
    if (off != 0 || o != SEEK_END) g_pRecording->lOddSeeks++;
    Record(K_REPORT_SEEK, (uint32_t)o);
    return g_RealReportOs.pfnLseek(fd, off, o);
}
static int __cdecl RecReportClose(int fd) { Record(K_REPORT_CLOSE); return g_RealReportOs.pfnClose(fd); }
static BOOL WINAPI RecDeleteFile(LPCWSTR p) { Record(K_REPORT_DELETE); return g_RealReportOs.pfnDeleteFileW(p); }
static HMODULE WINAPI RecLoadLibrary(LPCWSTR p, HANDLE h, DWORD f) { Record(K_LOADLIBRARY); return g_RealReportOs.pfnLoadLibraryExW(p, h, f); }
static int WINAPI RecLoadString(HINSTANCE h, UINT id, LPWSTR p, int cch) { Record(K_LOADSTRING); return g_RealReportOs.pfnLoadStringW(h, id, p, cch); }
static BOOL WINAPI RecFreeLibrary(HMODULE h) { Record(K_FREELIBRARY); return g_RealReportOs.pfnFreeLibrary(h); }
static void WINAPI RecGetLocalTime(LPSYSTEMTIME p) { Record(K_GETLOCALTIME); g_RealReportOs.pfnGetLocalTime(p); }
static size_t __cdecl RecWcsftime(wchar_t *p, size_t cch, const wchar_t *f, const struct tm *t) { Record(K_WCSFTIME); return g_RealReportOs.pfnWcsftime(p, cch, f, t); }
static HRESULT RecCopy(LPWSTR d, size_t cch, LPCWSTR s) { Record(K_STRCOPY); return g_RealReportOs.pfnStringCchCopyW(d, cch, s); }
static HRESULT RecCat(LPWSTR d, size_t cch, LPCWSTR s) { Record(K_STRCAT); return g_RealReportOs.pfnStringCchCatW(d, cch, s); }
static HRESULT RecLength(LPCWSTR p, size_t cch, size_t *pcch) { Record(K_STRLENGTH); return g_RealReportOs.pfnStringCchLengthW(p, cch, pcch); }
static HRESULT RecPrintf(LPWSTR d, size_t cch, LPCWSTR f, va_list a) { Record(K_STRPRINTF); return g_RealReportOs.pfnStringCchVPrintfW(d, cch, f, a); }
static HRESULT RecCbPrintf(LPWSTR d, size_t cb, LPCWSTR f, va_list a) { Record(K_STRCBPRINTF); return g_RealReportOs.pfnStringCbVPrintfW(d, cb, f, a); }
static BOOLEAN RecTrust(void) { Record(K_TRUST); return g_RealReportOs.pfnTrustCallingProcess(); }
static BOOLEAN RecUntrust(void) { Record(K_UNTRUST); return g_RealReportOs.pfnUntrustCallingProcess(); }

static DWORD WINAPI RecExpand(LPCWSTR s, LPWSTR d, DWORD cch) { Record(K_EXPAND); return g_RealLogOs.pfnExpandEnvironmentStringsW(s, d, cch); }
static int __cdecl RecLogAccess(const wchar_t *p, int m)
{
    // argument: 1 for the backup file, 0 for the log itself
    Record(K_LOG_ACCESS, wcsstr(p, L".bak") != NULL ? 1 : 0);
    return g_RealLogOs.pfnWAccess(p, m);
}
static int __cdecl RecLogOpen(const wchar_t *p, int f, int m) { Record(K_LOG_OPEN, (uint32_t)f); return g_RealLogOs.pfnWOpen(p, f, m); }
static long __cdecl RecLogSeek(int fd, long off, int o)
{
    if (off != 0 || o != SEEK_END) g_pRecording->lOddSeeks++;
    Record(K_LOG_SEEK, (uint32_t)o);
    return g_RealLogOs.pfnLseek(fd, off, o);
}
static int __cdecl RecLogWrite(int fd, const void *pv, unsigned cb) { Record(K_LOG_WRITE, cb); return g_RealLogOs.pfnWrite(fd, pv, cb); }
static int __cdecl RecLogClose(int fd) { Record(K_LOG_CLOSE); return g_RealLogOs.pfnClose(fd); }
static int __cdecl RecLogRemove(const wchar_t *p) { Record(K_LOG_REMOVE); return g_RealLogOs.pfnWRemove(p); }
static int __cdecl RecLogRename(const wchar_t *a, const wchar_t *b) { Record(K_LOG_RENAME); return g_RealLogOs.pfnWRename(a, b); }
static __time64_t __cdecl RecTime64(__time64_t *p) { Record(K_TIME64); return g_RealLogOs.pfnTime64(p); }
static struct tm *__cdecl RecLocaltime64(const __time64_t *p) { Record(K_LOCALTIME64); return g_RealLogOs.pfnLocaltime64(p); }
static HANDLE WINAPI RecCreateMutex(LPSECURITY_ATTRIBUTES a, BOOL b, LPCWSTR n) { Record(K_CREATEMUTEX); return g_RealLogOs.pfnCreateMutexW(a, b, n); }
static DWORD WINAPI RecWait(HANDLE h, DWORD ms) { Record(K_LOG_WAIT); return g_RealLogOs.pfnWaitForSingleObject(h, ms); }
static BOOL WINAPI RecRelease(HANDLE h) { Record(K_LOG_RELEASE); return g_RealLogOs.pfnReleaseMutex(h); }

static const DORSK_TEST_API *LoadTestApi()
{
    HMODULE hTest = LoadLibraryW(L"dorsk_test.dll");
    PFN_DORSK_TEST_API pfnApi = hTest ? (PFN_DORSK_TEST_API)(void *)GetProcAddress(hTest, "DorskTestApi") : NULL;
    return pfnApi ? pfnApi() : NULL;
}

static bool RecordReport(const DORSK_TEST_API *pApi, BenchScan &scan, const std::wstring &reportPath, BOOLEAN bLog,
                         Recording &recording)
{
    g_pReportOs = pApi->pReportOs;
    g_pLogOs = pApi->pLogOs;
    g_RealReportOs = *g_pReportOs;
    g_RealLogOs = *g_pLogOs;
    REPORT_OS rec = { RecReportOpen, RecReportWrite, RecReportSeek, RecReportClose, RecDeleteFile,
                      RecLoadLibrary, RecLoadString, RecFreeLibrary, RecGetLocalTime, RecWcsftime,
                      RecCopy, RecCat, RecLength, RecPrintf, RecCbPrintf, RecTrust, RecUntrust };
    LOG_OS logRec = { RecExpand, RecLogAccess, RecLogOpen, RecLogSeek, RecLogWrite, RecLogClose, RecLogRemove,
                      RecLogRename, RecTime64, RecLocaltime64, RecCreateMutex, RecWait, RecRelease };
    recording.Steps.clear();
    memset(recording.aCount, 0, sizeof(recording.aCount));
    recording.lOddSeeks = 0;
    g_pRecording = &recording;
    *g_pReportOs = rec;
    *g_pLogOs = logRec;
    BOOLEAN bOk = WriteReport(pApi->pfnWriteArScanResult, scan, reportPath, bLog);
    *g_pReportOs = g_RealReportOs;
    *g_pLogOs = g_RealLogOs;
    g_pRecording = NULL;
    return bOk != FALSE;
}

// ---------------------------------------------------------------------------
// The floor: the recorded calls replayed, nothing between them

struct FloorFiles {
    std::wstring Report, Log, Backup;
    HANDLE hMutex;
};

static char g_abData[2 * AR_MAX_TEXT * sizeof(WCHAR)];

static double Now()
{
    static LARGE_INTEGER freq;
    LARGE_INTEGER t;
    if (freq.QuadPart == 0)
        QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

static double TimeFloor(const std::vector<uint32_t> &steps, const FloorFiles &files)
{
    const uint32_t *pStep = steps.data(), *pEnd = pStep + steps.size();
    const wchar_t *pwszReport = files.Report.c_str(), *pwszLog = files.Log.c_str(), *pwszBackup = files.Backup.c_str();
    int fdReport = -1, fdLog = -1;

    double t0 = Now();
    for (; pStep != pEnd; pStep++) {
        uint32_t uArg = *pStep >> 8;
        switch ((CallKind)(*pStep & 0xFF)) {
        case K_REPORT_OPEN:   fdReport = _wopen(pwszReport, (int)uArg, _S_IREAD | _S_IWRITE); break;
        case K_REPORT_WRITE:  _write(fdReport, g_abData, uArg); break;
        case K_REPORT_SEEK:   _lseek(fdReport, 0, (int)uArg); break;
        case K_REPORT_CLOSE:  _close(fdReport); break;
        case K_REPORT_DELETE: DeleteFileW(pwszReport); break;
        case K_LOG_ACCESS:    _waccess(uArg ? pwszBackup : pwszLog, 0); break;
        case K_LOG_OPEN:      fdLog = _wopen(pwszLog, (int)uArg, (uArg & _O_CREAT) ? _S_IREAD | _S_IWRITE : 0); break;
        case K_LOG_SEEK:      _lseek(fdLog, 0, (int)uArg); break;
        case K_LOG_WRITE:     _write(fdLog, g_abData, uArg); break;
        case K_LOG_CLOSE:     _close(fdLog); break;
        case K_LOG_REMOVE:    _wremove(pwszBackup); break;
        case K_LOG_RENAME:    _wrename(pwszLog, pwszBackup); break;
        case K_LOG_WAIT:      WaitForSingleObject(files.hMutex, 5000); break;
        case K_LOG_RELEASE:   ReleaseMutex(files.hMutex); break;
        default: break;
        }
    }
    return Now() - t0;
}

// ---------------------------------------------------------------------------
// What single calls cost here, to tell where the time of a call goes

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

static void PrintCallCosts(const Recording &small, unsigned cSmall, const Recording &large, unsigned cLarge,
                           HMODULE hTexts, const std::wstring &scratch)
{
    double aCost[K_COUNT] = {};
    static WCHAR wszBuffer[1024];
    const WCHAR *pwszPath = L"C:\\Users\\Public\\Documents\\notes000123.txt:hx.stream";

    int fd = _wopen(scratch.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    aCost[K_REPORT_WRITE] = PerCall(200000, [&](unsigned) { _write(fd, g_abData, 80); });
    aCost[K_REPORT_SEEK] = PerCall(200000, [&](unsigned) { _lseek(fd, 0, SEEK_END); });
    _close(fd);
    DeleteFileW(scratch.c_str());
    aCost[K_LOADSTRING] = PerCall(200000, [&](unsigned i) { LoadStringW(hTexts, 130 + i % 10, wszBuffer, 260); });
    aCost[K_STRPRINTF] = PerCall(200000, [&](unsigned) { PrintLine(wszBuffer, 1024, L"Object-Path: %s", pwszPath); });
    aCost[K_STRLENGTH] = PerCall(200000, [&](unsigned) { size_t cch; StringCchLengthW(pwszPath, 1024, &cch); });
    aCost[K_STRCOPY] = PerCall(200000, [&](unsigned) { StringCchCopyW(wszBuffer, 260, L"File/Folder"); });

    // The log's calls of one line, on a file in the log's folder.
    const wchar_t *pwszUnitLog = L"C:\\velmo-unit.log";
    HANDLE hMutex = CreateMutexW(NULL, FALSE, L"Local\\dorsk.bench.unit");
    DeleteFileW(pwszUnitLog);
    _close(_wopen(pwszUnitLog, _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE));
    aCost[K_LOG_ACCESS] = PerCall(2000, [&](unsigned) { _waccess(pwszUnitLog, 0); });
    aCost[K_LOG_OPEN] = PerCall(2000, [&](unsigned) { _close(_wopen(pwszUnitLog, _O_RDWR | _O_BINARY, 0)); });
    fd = _wopen(pwszUnitLog, _O_RDWR | _O_BINARY, 0);
    aCost[K_LOG_CLOSE] = 0;   // counted with the open
    aCost[K_LOG_SEEK] = PerCall(2000, [&](unsigned) { _lseek(fd, 0, SEEK_END); });
    aCost[K_LOG_WRITE] = PerCall(2000, [&](unsigned) { _write(fd, g_abData, 40); });
    _close(fd);
    aCost[K_LOG_WAIT] = PerCall(2000, [&](unsigned) { WaitForSingleObject(hMutex, 5000); ReleaseMutex(hMutex); });
    aCost[K_TIME64] = PerCall(2000, [&](unsigned) { __time64_t t; _time64(&t); _localtime64(&t); });
    CloseHandle(hMutex);
    DeleteFileW(pwszUnitLog);
    wchar_t wszTexts[MAX_PATH];
    GetModuleFileNameW(hTexts, wszTexts, MAX_PATH);
    double dLibrary = PerCall(200, [&](unsigned) {
        FreeLibrary(LoadLibraryExW(wszTexts, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    });

    printf("\nFixed calls of one report (whatever the size; cost of one call measured here):\n");
    printf("  %-26s %12s %12s %14s\n", "call", "per report", "us per call", "us per report");
    for (int k = K_LOG_ACCESS; k < K_COUNT; k++) {
        bool bTimed = k <= K_LOG_WAIT || k == K_TIME64;
        if (k >= K_FILE_CALLS && k != K_TIME64) continue;
        if (small.aCount[k] == 0) continue;
        const char *pszName = k == K_LOG_OPEN ? "log _wopen + _close" : k == K_LOG_WAIT ? "log mutex wait + release"
                            : k == K_TIME64 ? "_time64 + _localtime64" : g_apszKindNames[k];
        if (k == K_LOG_CLOSE || k == K_LOG_RELEASE || !bTimed) continue;
        printf("  %-26s %12llu %12.1f %14.1f\n", pszName, (unsigned long long)small.aCount[k], aCost[k] * 1e6,
               (double)small.aCount[k] * aCost[k] * 1e6);
    }

    printf("  %-26s %12d %12.1f %14.1f   (report only; not in the floor)\n", "LoadLibraryExW + FreeLibrary", 1,
           dLibrary * 1e6, dLibrary * 1e6);

    printf("\nWhere the time of one object goes (calls per object from the recording, the difference\n"
           "between %u and %u objects; cost of one call measured here in a loop):\n", cLarge, cSmall);
    printf("  %-26s %12s %12s %14s\n", "call", "per object", "ns per call", "ns per object");
    for (int k = 0; k < K_COUNT; k++) {
        double dPerObject = ((double)large.aCount[k] - (double)small.aCount[k]) / (double)(cLarge - cSmall);
        if (dPerObject < 0.0005 || (k >= K_LOG_ACCESS && k < K_FILE_CALLS) || k == K_TIME64)
            continue;
        if (aCost[k] > 0)
            printf("  %-26s %12.3f %12.0f %14.0f\n", g_apszKindNames[k], dPerObject, aCost[k] * 1e9,
                   dPerObject * aCost[k] * 1e9);
        else
            printf("  %-26s %12.3f %12s %14s\n", g_apszKindNames[k], dPerObject, "-", "-");
    }
}

// ---------------------------------------------------------------------------

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static std::wstring ExeDir()
{
    wchar_t wsz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(NULL, wsz, MAX_PATH);
    std::wstring path(wsz, cch);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

struct Result {
    unsigned cObjects;
    int iLog;
    int cRuns;
    double dProduct, dFloor, dPaired, dProductMin, dFloorMin;
};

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
    if (cRuns < 1 || sizes.empty())
        return 2;
    std::sort(sizes.begin(), sizes.end());

    HMODULE hDll = LoadLibraryW(L"dorsk.dll");
    PFN_WRITE_AR_SCAN_RESULT pfnWrite =
        hDll ? (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(hDll, "WriteArScanResult") : NULL;
    const DORSK_TEST_API *pApi = LoadTestApi();
    HMODULE hTexts = LoadLibraryExW((ExeDir() + L"bnchtext.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (pfnWrite == NULL || pApi == NULL || hTexts == NULL) {
        fprintf(stderr, "bench: cannot load dorsk.dll, dorsk_test.dll or bnchtext.dll next to the program\n");
        return 2;
    }

    CreateDirectoryW(dir.c_str(), NULL);
    const std::wstring reportPath = dir + L"\\report.txt";
    const std::wstring logPath = L"C:\\velmo.log", backupPath = L"C:\\velmo.bak";
    FloorFiles floor = { dir + L"\\floor.txt", L"C:\\velmo-floor.log", L"C:\\velmo-floor.bak",
                         CreateMutexW(NULL, FALSE, L"Local\\dorsk.bench.floor") };
    memset(g_abData, 'a', sizeof(g_abData));

    printf("dorsk.dll report writer against its I/O floor: median of %d runs, product and floor run\n"
           "by turns; the floor is the same file calls with nothing between them.\n\n", cRuns);
    printf("ratio: of the medians; paired: median of each run's product against the floor run beside it.\n\n");
    printf("%9s %4s %12s %12s %7s %7s %14s %14s\n", "objects", "log", "product ms", "floor ms", "ratio", "paired",
           "product us/obj", "floor us/obj");
    fflush(stdout);

    std::vector<Result> results;
    std::vector<Recording> counts;   // per size, log on; the steps dropped
    BenchScan *pScan = new BenchScan;
    for (unsigned cObjects : sizes) {
        BuildScan(*pScan, cObjects, ExeDir(), L"bnchtext.dll");
        Recording recording[2];
        for (int iLog = 0; iLog < 2; iLog++) {
            DeleteFileW(logPath.c_str());
            DeleteFileW(backupPath.c_str());
            if (!RecordReport(pApi, *pScan, reportPath, (BOOLEAN)iLog, recording[iLog]) ||
                recording[iLog].lOddSeeks != 0) {
                fprintf(stderr, "bench: the recorded report failed or seeks elsewhere than the end\n");
                return 1;
            }
        }

        for (int iLog = 0; iLog < 2; iLog++) {
            std::vector<double> product, floorTimes, paired;
            // One untimed round each: files exist, pages are mapped.
            for (int r = -1; r < cRuns; r++) {
                for (int iTurn = 0; iTurn < 2; iTurn++) {
                    bool bProduct = (iTurn == 0) == (r % 2 == 0);   // alternate who goes first
                    if (bProduct) {
                        DeleteFileW(logPath.c_str());
                        double t0 = Now();
                        BOOLEAN bOk = WriteReport(pfnWrite, *pScan, reportPath, (BOOLEAN)iLog);
                        double t = Now() - t0;
                        if (!bOk) {
                            fprintf(stderr, "bench: WriteArScanResult failed\n");
                            return 1;
                        }
                        if (r >= 0) product.push_back(t);
                    } else {
                        DeleteFileW(floor.Log.c_str());
                        double t = TimeFloor(recording[iLog].Steps, floor);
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
            printf("%9u %4s %12.2f %12.2f %7.3f %7.3f %14.3f %14.3f\n", cObjects, iLog ? "on" : "off", res.dProduct * 1e3,
                   res.dFloor * 1e3, res.dProduct / res.dFloor, res.dPaired, res.dProduct * 1e6 / cObjects,
                   res.dFloor * 1e6 / cObjects);
            fflush(stdout);
        }
        counts.push_back(recording[1]);
        counts.back().Steps.clear();
        counts.back().Steps.shrink_to_fit();
    }
    delete pScan;
    DeleteFileW(reportPath.c_str());
    DeleteFileW(floor.Report.c_str());
    DeleteFileW(floor.Log.c_str());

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

    // The OS calls of one call of the export.
    printf("\nOS calls of one report with the log on (through the test build's seam):\n");
    printf("  %-26s", "call");
    for (unsigned cObjects : sizes) printf(" %10u", cObjects);
    printf("\n");
    for (int k = 0; k < K_COUNT; k++) {
        if (counts.back().aCount[k] == 0) continue;
        printf("  %-26s", g_apszKindNames[k]);
        for (const Recording &rec : counts) printf(" %10llu", (unsigned long long)rec.aCount[k]);
        printf("\n");
    }
    if (sizes.size() > 1)
        PrintCallCosts(counts.front(), sizes.front(), counts.back(), sizes.back(), hTexts, dir + L"\\unit.txt");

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
