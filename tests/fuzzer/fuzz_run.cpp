// fuzz_run.cpp - a case's call and its invariants.
//
// What must hold after every call, whatever the case:
//   - the call returned within its time limit;
//   - TRUE: the report file holds a whole report that the reference rendering
//     allows (exactly, or with one text built in when the failed seam call was
//     a text lookup, or every text built in when it was the library's load);
//     FALSE: no report file (an older file at the path may stay untouched when
//     the call failed before opening it); without a failed seam call, or with
//     one that only the log makes, the outcome is the rendering's;
//   - the records are unchanged but for one trailing backslash of each file
//     and process path that the call reached;
//   - nothing outside the report and the log was created or changed;
//   - as many files closed as opened and libraries freed as loaded, and no
//     handle left on the report or the log;
//   - every log line the call added is well-formed (no control character
//     written as it is), the first says "Called" and the last tells the
//     result; the roll-over happened exactly when the log had reached its size.
// And after the call, for a TRUE report of a call in which no report call
// failed: arread's reader (tools/arread) makes it the scan description,
// arreport's reader of descriptions (tools/arreport) makes that records,
// and the export writes them with the same module table: the same bytes
// once line 2 is the report's own.
#include "fuzz_run.h"

#include <io.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "seam_hooks.h"
#include "harness.h"
#include "outputs.h"     // arread's
#include "reader.h"
#include "scan_json.h"   // arreport's

namespace fuzz {

namespace {

using dorsk_test::SeamCounter;
using dorsk_test::SeamSlot;

const wchar_t *const kVictimPath = L"C:\\fuzz\\victim.txt";
const wchar_t *const kLinkedLogPath = L"C:\\fuzz\\linked.log";

// The bytes of a file from cbFrom, at most cbMax of them.
std::string ReadAll(const std::wstring &path, ULONGLONG cbFrom = 0, size_t cbMax = (size_t)-1)
{
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER li;
    li.QuadPart = (LONGLONG)cbFrom;
    SetFilePointerEx(h, li, NULL, FILE_BEGIN);
    char buf[65536];
    DWORD cb = 0;
    while (bytes.size() < cbMax && ReadFile(h, buf, (DWORD)std::min(sizeof(buf), cbMax - bytes.size()), &cb, NULL) &&
           cb > 0)
        bytes.append(buf, cb);
    CloseHandle(h);
    return bytes;
}

// bAsLog: made as the library makes its log (SYSTEM and Administrators
// only), so that a process adopts it; otherwise everyone may use the file.
bool WriteAll(const std::wstring &path, const char *pb, size_t cb, bool bAsLog = false)
{
    // The DACL of the library's own logs, self-relative.
    alignas(4) static const BYTE abLogSecurity[] = {
        0x01, 0x00, 0x04, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
        0x02, 0x00, 52, 0x00, 0x02, 0x00, 0x00, 0x00,
        0x00, 0x00, 20, 0x00, 0xFF, 0x01, 0x1F, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
        0x00, 0x00, 24, 0x00, 0xFF, 0x01, 0x1F, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0,
    };
    SECURITY_ATTRIBUTES sa = { sizeof(sa), (LPVOID)abLogSecurity, FALSE };
    if (bAsLog)
        DeleteFileW(path.c_str());   // a file that is there keeps its own descriptor
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, bAsLog ? &sa : NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD cbWritten = 0;
    bool bOk = cb == 0 || (WriteFile(h, pb, (DWORD)cb, &cbWritten, NULL) && cbWritten == cb);
    CloseHandle(h);
    return bOk;
}

// Removes a file or a folder tree at path, whatever it is.
void Remove(const std::wstring &path)
{
    DWORD dwAttr = GetFileAttributesW(path.c_str());
    if (dwAttr == INVALID_FILE_ATTRIBUTES)
        return;
    if (dwAttr & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW fd;
        HANDLE hFind = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (hFind != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..")
                    Remove(path + L"\\" + name);
            } while (FindNextFileW(hFind, &fd));
            FindClose(hFind);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

bool IsDirectory(const std::wstring &path)
{
    DWORD dwAttr = GetFileAttributesW(path.c_str());
    return dwAttr != INVALID_FILE_ATTRIBUTES && (dwAttr & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Nobody holds the file open: it can be had without sharing.
bool NotHeld(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return true;
}

// The records of one call, made from the case; nodes in vectors, linked in order.
struct Records {
    AR_SCAN_RESULT Result = {};
    AR_MODULE_INFO ModuleInfo = {};
    AR_SCAN_SETTINGS Settings = {};
    SYSTEMTIME StartTime = {}, FinishTime = {};
    AR_SCAN_STATUS bStatus = 0;
    std::vector<AR_REGISTRY_OBJECT> Registry;
    std::vector<AR_FILE_OBJECT> Files;
    std::vector<AR_PROCESS_OBJECT> Processes;

    explicit Records(const Case &c)
        : Registry(c.registry.size()), Files(c.files.size()), Processes(c.processes.size())
    {
        for (size_t i = 0; i < c.registry.size(); i++) {
            memcpy(Registry[i].wszPath, c.registry[i].data(), AR_MAX_TEXT * sizeof(WCHAR));
            Registry[i].pNext = i + 1 < Registry.size() ? &Registry[i + 1] : nullptr;
        }
        for (size_t i = 0; i < c.files.size(); i++) {
            memcpy(Files[i].wszPath, c.files[i].path.data(), AR_MAX_TEXT * sizeof(WCHAR));
            Files[i].dwObjectType = c.files[i].dwKind;
            Files[i].pNext = i + 1 < Files.size() ? &Files[i + 1] : nullptr;
        }
        for (size_t i = 0; i < c.processes.size(); i++) {
            Processes[i].dwProcessId = c.processes[i].dwPid;
            memcpy(Processes[i].wszName, c.processes[i].name.data(), AR_MAX_TEXT * sizeof(WCHAR));
            memcpy(Processes[i].wszPath, c.processes[i].path.data(), AR_MAX_TEXT * sizeof(WCHAR));
            Processes[i].pNext = i + 1 < Processes.size() ? &Processes[i + 1] : nullptr;
        }
        Result.pRegistryList = Registry.empty() ? nullptr : &Registry[0];
        Result.pFileList = Files.empty() ? nullptr : &Files[0];
        Result.pProcessList = Processes.empty() ? nullptr : &Processes[0];
        Result.dwTotalFilesScanned = c.adwCounters[0];
        Result.dwHiddenFiles = c.adwCounters[1];
        Result.dwHiddenProcesses = c.adwCounters[2];
        Result.dwHiddenRegistryItems = c.adwCounters[3];
        Result.dwReserved = 0x5EED;
        ModuleInfo = c.moduleInfo;
        Settings = c.settings;
        bStatus = c.bStatus;
        StartTime.wHour = c.awTimes[0]; StartTime.wMinute = c.awTimes[1]; StartTime.wSecond = c.awTimes[2];
        FinishTime.wHour = c.awTimes[3]; FinishTime.wMinute = c.awTimes[4]; FinishTime.wSecond = c.awTimes[5];
        StartTime.wYear = FinishTime.wYear = 0xBEEF;   // never read
    }
};

// The export of the test build with its last slot as the full 32-bit value.
typedef BOOLEAN(WINAPI *PFN_WRITE_RAW)(AR_SCAN_RESULT *, AR_MODULE_INFO *, AR_SCAN_SETTINGS *, SYSTEMTIME *,
                                       SYSTEMTIME *, AR_SCAN_STATUS *, LPCWSTR, LPVOID, DWORD);

struct CallArgs {
    PFN_WRITE_RAW pfn;
    Records *pRecords;
    const wchar_t *pwszReportPath;
    DWORD dwEnableLog;
    BOOLEAN bResult;
};

DWORD WINAPI CallThread(LPVOID pv)
{
    CallArgs *pArgs = (CallArgs *)pv;
    static int iReserved = 1;
    Records &r = *pArgs->pRecords;
    pArgs->bResult = pArgs->pfn(&r.Result, &r.ModuleInfo, &r.Settings, &r.StartTime, &r.FinishTime, &r.bStatus,
                                pArgs->pwszReportPath, &iReserved, pArgs->dwEnableLog);
    return 0;
}

// The date lines of every second from one local time to another.
std::vector<Units> DateLines(const SYSTEMTIME &from, const SYSTEMTIME &to)
{
    std::vector<Units> lines;
    FILETIME ftFrom, ftTo;
    SystemTimeToFileTime(&from, &ftFrom);
    SystemTimeToFileTime(&to, &ftTo);
    ULARGE_INTEGER t, end;
    t.LowPart = ftFrom.dwLowDateTime; t.HighPart = ftFrom.dwHighDateTime;
    end.LowPart = ftTo.dwLowDateTime; end.HighPart = ftTo.dwHighDateTime;
    t.QuadPart -= t.QuadPart % 10000000ull;
    for (int i = 0; t.QuadPart <= end.QuadPart && i < 600; t.QuadPart += 10000000ull, i++) {
        FILETIME ft = { t.LowPart, t.HighPart };
        SYSTEMTIME st;
        FileTimeToSystemTime(&ft, &st);
        lines.push_back(DateLine(st));
    }
    return lines;
}

// Roles that a few slots play for the balance of the call.
// Every handle a call makes: files, second handles of the log, the token.
bool IsOpen(const char *pszName)
{
    return !strcmp(pszName, "CreateFileW") || !strcmp(pszName, "WOpen") || !strcmp(pszName, "ReOpenFile") ||
           !strcmp(pszName, "OpenProcessToken");
}
bool IsClose(const char *pszName) { return !strcmp(pszName, "CloseHandle") || !strcmp(pszName, "Close"); }
bool IsLoad(const char *pszName) { return !strncmp(pszName, "LoadLibrary", 11); }
bool IsFree(const char *pszName) { return !strcmp(pszName, "FreeLibrary"); }

// The round trip of a report: arread --json, then arreport with the
// report's own date line and module table. "" or what differs; json gets
// arread's description.
std::string RoundTrip(const Case &c, const std::string &report, const Library *pLibrary, std::string &json)
{
    // arread as --library names the pool's DLL (its string table read from
    // the file), or the built-in texts when the call loaded no library.
    std::vector<arread::Language> languages;
    if (pLibrary != nullptr) {
        arread::StringTable table;
        std::string problem = arread::ReadDllTable(ReadAll(kPoolDir + pLibrary->name), table);
        if (!problem.empty())
            return "arread cannot read the library " + ToUtf8(pLibrary->name) + ": " + problem;
        languages.push_back(arread::Resolve(table, "", ToUtf8(pLibrary->name)));
    } else {
        languages.push_back(arread::Resolve(arread::StringTable(), "none", "the built-in texts"));
    }
    arread::JsonSink sink(json, false);
    arread::Problem problem;
    std::vector<std::string> notes;
    const arread::Language *pMatched = nullptr;
    if (!arread::ReadReport(report, languages, sink, problem, notes, &pMatched))
        return "arread --json cannot read the report: line " + std::to_string(problem.line) + ", column " +
               std::to_string(problem.column) + ": " + problem.message;

    ScanRecords scan;
    ScanExtras extras;
    std::string why = ReadScan(json, LibraryPlace{ kPoolDir }, true, scan, extras);
    if (!why.empty())
        return "arreport cannot read arread's description: " + why;
    if (extras.date.empty())
        return "arread's description has no date";
    scan.ModuleInfo = c.moduleInfo;
    const std::wstring path = std::wstring(kOutDir) + L"round-trip.txt";
    DeleteFileW(path.c_str());
    static int iReserved = 1;
    PFN_WRITE_RAW pfn = (PFN_WRITE_RAW)(void *)dorsk_test::TestApi()->pfnWriteArScanResult;
    BOOLEAN bWritten = pfn(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime,
                           &scan.bStatus, path.c_str(), &iReserved, 0);
    std::string again = ReadAll(path);
    DeleteFileW(path.c_str());
    if (!bWritten)
        return "the export returned FALSE for arread's description";

    // Line 2 as arreport --date sets it.
    Units text((const wchar_t *)again.data(), again.size() / 2);
    size_t first = text.find(L"\r\n");
    size_t second = first == Units::npos ? first : text.find(L"\r\n", first + 2);
    if (second == Units::npos)
        return "the report written again has no line 2";
    text.replace(first + 2, second - first - 2, extras.date);
    const Units want((const wchar_t *)report.data(), report.size() / 2);
    if (text == want)
        return "";
    size_t at = 0, line = 1;
    while (at < want.size() && at < text.size() && want[at] == text[at])
        if (want[at++] == L'\n')
            line++;
    auto lineAt = [&](const Units &t) {
        size_t start = t.rfind(L'\n', at == 0 ? 0 : at - 1);
        start = start == Units::npos || at == 0 ? 0 : start + 1;
        size_t end = t.find(L"\r\n", start);
        return t.substr(start, end == Units::npos ? Units::npos : end - start);
    };
    return "line " + std::to_string(line) + " (unit " + std::to_string(at) + "): the report has \"" +
           Shown(lineAt(want)) + "\", written again \"" + Shown(lineAt(text)) + "\"" +
           (text.size() != want.size() ? " (" + std::to_string(want.size()) + " units against " +
                                             std::to_string(text.size()) + ")"
                                       : "");
}

} // namespace

Runner::Runner(const std::vector<Library> &pool) : m_pool(pool)
{
    // Whole lines of 100 bytes, each a line the log could hold.
    std::wstring line = L"00:00:00:00000000    dorsk.dll FuzzFiller ";
    while (line.size() < 48)
        line += L'x';
    line += L"\r\n";
    std::string bytes((const char *)line.data(), line.size() * 2);
    m_filler.reserve(kRollOverSize + 20000);
    while (m_filler.size() < kRollOverSize + 20000)
        m_filler += bytes;
}

Runner::~Runner() {}

bool Runner::MakeFolders()
{
    for (const wchar_t *pwsz : { kRoot, kPoolDir, kOutDir, kCwdDir })
        CreateDirectoryW(pwsz, NULL);
    static const char szVictim[] = "a file that a link at the report path must not reach";
    return WriteAll(kVictimPath, szVictim, sizeof(szVictim) - 1) && SetCurrentDirectoryW(kCwdDir) &&
           IsDirectory(kPoolDir) && IsDirectory(kOutDir);
}

void Runner::PrepareReportPlace(const Case &c)
{
    Remove(std::wstring(kOutDir).substr(0, wcslen(kOutDir) - 1));
    CreateDirectoryW(kOutDir, NULL);
    std::wstring path = ReportPath(c.place);
    switch (c.place) {
    case PLACE_EXISTING: {
        std::string old = "an older report of another scan, longer than nothing";
        WriteAll(path, old.data(), old.size());
        break;
    }
    case PLACE_DIRECTORY: CreateDirectoryW(path.c_str(), NULL); break;
    case PLACE_HARD_LINK: CreateHardLinkW(path.c_str(), kVictimPath, NULL); break;
    default: break;
    }
}

void Runner::PrepareLog(const Case &c)
{
    // What a previous case left that this one does not ask for goes.
    if (IsDirectory(kLogPath) || c.logState == LOG_ABSENT || c.logState == LOG_HARD_LINK ||
        c.logState == LOG_DIRECTORY)
        Remove(kLogPath);
    if (IsDirectory(kBackupPath) || c.logState == LOG_ABSENT || c.logState == LOG_BACKUP_DIRECTORY)
        Remove(kBackupPath);
    if (c.logState == LOG_KEEP) {
        // a log that is a link of another file is no state to keep
        Snapshot s;
        TakeSnapshot(L"C:\\", false, s);
        auto it = s.find(Upper(kLogPath));
        if (it != s.end() && it->second.nLinks > 1)
            Remove(kLogPath);
        return;
    }
    switch (c.logState) {
    case LOG_SIZE:
    case LOG_BACKUP_DIRECTORY: {
        // whole lines, the last one as long as the size needs; an odd size ends in a stray byte
        DWORD cb = c.cbLog, cbLines = cb & ~1u;
        std::string bytes = m_filler.substr(0, cbLines);
        if (cbLines >= 200 && cbLines % 100 != 0) {
            // the last two lines make up the rest: drop one 'x' pair at a time from a longer last line
            size_t cbRest = cbLines % 100;
            std::wstring last = L"00:00:00:00000000    dorsk.dll FuzzFiller ";
            size_t cchLast = (100 + cbRest) / 2 - 2;
            while (last.size() < cchLast)
                last += L'x';
            last += L"\r\n";
            bytes = m_filler.substr(0, cbLines - cbRest - 100) +
                    std::string((const char *)last.data(), last.size() * 2);
        }
        if (cb & 1)
            bytes += '!';
        WriteAll(kLogPath, bytes.data(), bytes.size(), true);
        if (c.logState == LOG_BACKUP_DIRECTORY)
            CreateDirectoryW(kBackupPath, NULL);
        else if (c.bBackup)
            WriteAll(kBackupPath, m_filler.data(), 1000);
        else
            Remove(kBackupPath);
        break;
    }
    case LOG_DIRECTORY: CreateDirectoryW(kLogPath, NULL); break;
    case LOG_HARD_LINK:
        WriteAll(kLinkedLogPath, m_filler.data(), 1000);
        CreateHardLinkW(kLogPath, kLinkedLogPath, NULL);
        break;
    default: break;
    }
}

CallOutcome Runner::Run(const Case &c, DWORD dwTimeoutMs)
{
    m_bRoundTrip = false;
    CallOutcome out = Call(c, dwTimeoutMs);
    if (!m_bRoundTrip)
        return out;
    // After every other check: the export's second call leaves nothing behind.
    LARGE_INTEGER liFreq, liStart, liEnd;
    QueryPerformanceFrequency(&liFreq);
    QueryPerformanceCounter(&liStart);
    std::string why = RoundTrip(c, m_report, m_pReportLibrary, out.roundTripJson);
    QueryPerformanceCounter(&liEnd);
    msRoundTrip += (double)(liEnd.QuadPart - liStart.QuadPart) * 1000.0 / (double)liFreq.QuadPart;
    m_report.clear();
    if (why.empty()) {
        out.bRoundTripped = true;
        out.roundTripJson.clear();
    } else {
        out.violations.push_back("round trip (arread --json, then arreport): " + why);
    }
    return out;
}

CallOutcome Runner::Call(const Case &c, DWORD dwTimeoutMs)
{
    CallOutcome out;
    std::vector<std::string> &v = out.violations;
    const std::wstring reportPath = ReportPath(c.place);

    LARGE_INTEGER liFreq, liStart, liCall, liChecked;
    QueryPerformanceFrequency(&liFreq);
    QueryPerformanceCounter(&liStart);
    auto ms = [&](const LARGE_INTEGER &a, const LARGE_INTEGER &b) {
        return (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)liFreq.QuadPart;
    };
    struct Timer {
        std::function<void()> fn;
        ~Timer() { fn(); }
    } timer{ [&] {
        QueryPerformanceCounter(&liChecked);
        msCheck += ms(liCall, liChecked);
    } };
    PrepareReportPlace(c);
    PrepareLog(c);
    std::string oldReport = ReadAll(reportPath);
    bool bLogOn = (c.dwEnableLog & 0xFF) != 0;
    bool bLogFile = Exists(kLogPath) && !IsDirectory(kLogPath);
    std::string logBefore = bLogFile ? ReadAll(kLogPath, 0, 64) : std::string();
    ULONGLONG cbLogBefore = 0;
    Snapshot before, after;
    TakeSnapshot(L"C:\\", false, before);
    TakeSnapshot(kRoot, true, before);
    auto itLog = before.find(Upper(kLogPath));
    if (bLogFile && itLog != before.end())
        cbLogBefore = itLog->second.cbSize;
    bool bLogLinked = itLog != before.end() && itLog->second.nLinks > 1;
    bool bBackupDir = IsDirectory(kBackupPath);
    out.bLogFound = bLogFile;
    out.cbLogFound = (DWORD)cbLogBefore;
    out.bBackupFound = Exists(kBackupPath) && !bBackupDir;

    // The fault, by slot name.
    SeamCounter seam;   // every slot of the test build counted for this call
    const SeamSlot *pFault = nullptr;
    for (const SeamSlot &s : dorsk_test::AllSeamSlots())
        if (dorsk_test::SlotName(s.table, s.slot) == c.faultSlot)
            pFault = &s;
    if (!c.faultSlot.empty()) {
        if (pFault == nullptr) {
            v.push_back("no seam slot \"" + c.faultSlot + "\" in this build");
            return out;
        }
        seam.FailAt(pFault->table, pFault->slot, c.lFaultAt);
    }

    // The call, on a thread of its own so that a hang is seen.
    std::unique_ptr<Records> pRecords(new Records(c));
    CallArgs args = { (PFN_WRITE_RAW)(void *)dorsk_test::TestApi()->pfnWriteArScanResult, pRecords.get(),
                      reportPath.c_str(), c.dwEnableLog, FALSE };
    SYSTEMTIME stFrom, stTo;
    GetLocalTime(&stFrom);
    QueryPerformanceCounter(&liCall);
    msPrepare += ms(liStart, liCall);
    DWORD dwThreadId = 0;
    HANDLE hThread = CreateThread(NULL, 0, CallThread, &args, 0, &dwThreadId);
    if (hThread == NULL) {
        v.push_back("the fuzzer could not start the call's thread");
        return out;
    }
    if (WaitForSingleObject(hThread, dwTimeoutMs) != WAIT_OBJECT_0) {
        out.bHung = true;
        v.push_back("the call did not return within " + std::to_string(dwTimeoutMs / 1000) + " s");
        (void)pRecords.release();   // the call may still use them
        return out;
    }
    CloseHandle(hThread);
    GetLocalTime(&stTo);
    LARGE_INTEGER liReturned;
    QueryPerformanceCounter(&liReturned);
    msCall += ms(liCall, liReturned);
    liCall = liReturned;
    out.bResult = args.bResult;
    out.bFaultFired = seam.Failed();
    // A close or a free that reports failure has let go of what it held, as
    // the system's do; the seam's failed call did not: let go of it here,
    // before anything is checked.
    if (out.bFaultFired && !strcmp(pFault->name, "Close"))
        _close((int)seam.FailedArgument(0));
    else if (out.bFaultFired && !strcmp(pFault->name, "CloseHandle"))
        CloseHandle((HANDLE)seam.FailedArgument(0));
    else if (out.bFaultFired && IsFree(pFault->name))
        FreeLibrary((HMODULE)seam.FailedArgument(0));

    m_lastCalls.clear();
    long cOpens = 0, cCloses = 0, cLoads = 0, cFrees = 0;
    bool bReportOpened = false;
    for (const SeamSlot &s : dorsk_test::AllSeamSlots()) {
        long lCalls = seam.Calls(s.table, s.slot), lDone = seam.Successes(s.table, s.slot);
        m_lastCalls.push_back({ dorsk_test::SlotName(s.table, s.slot), s.failable, lCalls });
        if (IsOpen(s.name)) {
            cOpens += lDone;
            bReportOpened = bReportOpened || (s.table == dorsk_test::SEAM_REPORT && lDone > 0);
        }
        if (IsClose(s.name))
            cCloses += lCalls;
        if (IsLoad(s.name))
            cLoads += lDone;
        if (IsFree(s.name))
            cFrees += lCalls;
    }
    if (cOpens != cCloses)
        v.push_back(std::to_string(cOpens) + " files opened, " + std::to_string(cCloses) + " closed");
    if (cLoads != cFrees)
        v.push_back(std::to_string(cLoads) + " libraries loaded, " + std::to_string(cFrees) + " freed");

    // What the report may be.
    bool bReportFault = out.bFaultFired && pFault->table == dorsk_test::SEAM_REPORT;
    bool bLogFault = out.bFaultFired && pFault->table == dorsk_test::SEAM_LOG;
    std::string faultName = pFault != nullptr ? pFault->name : "";
    Resolution res = Resolve(c.moduleInfo, m_pool);
    out.libraryName = res.name;
    out.bLibraryLoaded = res.pLibrary != nullptr;
    Rendering normal = Render(c, res, TextChoice{ res.pLibrary, 0, "" });
    bool bUnopenable = c.place == PLACE_MISSING_FOLDER || c.place == PLACE_DIRECTORY || c.place == PLACE_HARD_LINK;
    bool bOutcomeKnown = !bReportFault && c.place != PLACE_CONTROL;
    BOOLEAN bExpected = normal.why.empty() && !bUnopenable;
    out.why = bUnopenable ? std::string("report path ") + ReportPlaceName(c.place) : normal.why;
    if (bOutcomeKnown && out.bResult != bExpected)
        v.push_back(std::string("returned ") + (out.bResult ? "TRUE" : "FALSE") + ", expected " +
                    (bExpected ? "TRUE" : "FALSE") + (normal.why.empty() ? "" : " (" + normal.why + ")"));

    // The report file.
    if (!NotHeld(reportPath))
        v.push_back("the report file is still held open after the call");
    std::string report = ReadAll(reportPath);
    if (out.bResult) {
        std::vector<Rendering> renderings;
        std::vector<const Rendering *> allowed;
        if (bReportFault && faultName == "LoadStringW") {
            renderings.reserve(normal.sites.size());
            for (const auto &site : normal.sites)
                renderings.push_back(Render(c, res, TextChoice{ res.pLibrary, site.first, site.second }));
            for (const auto &r : renderings)
                allowed.push_back(&r);
        } else if (bReportFault && IsLoad(faultName.c_str())) {
            renderings.push_back(Render(c, res, TextChoice{ nullptr, 0, "" }));
            allowed.push_back(&renderings.back());
        }
        allowed.push_back(&normal);
        std::vector<const Rendering *> valid;
        for (const Rendering *pr : allowed)
            if (pr->why.empty())
                valid.push_back(pr);
        if (IsDirectory(reportPath) || !Exists(reportPath)) {
            v.push_back("TRUE but no report file");
        } else if (report.size() % 2 != 0) {
            v.push_back("TRUE but the report has an odd number of bytes");
        } else if (valid.empty()) {
            v.push_back("TRUE but no report can be made: " + normal.why);
        } else {
            std::string why = MatchReport(Units((const wchar_t *)report.data(), report.size() / 2), Union(valid),
                                          DateLines(stFrom, stTo));
            if (!why.empty())
                v.push_back("TRUE but " + why);
            // A failed report call may change the report (a text built in)
            // in a way no description gives again.
            if (!bReportFault) {
                m_bRoundTrip = true;
                m_report = report;
                m_pReportLibrary = res.pLibrary;
            }
        }
        out.cShortened = normal.shortened.size();
    } else {
        bool bDeleteFault = bReportFault && (faultName == "SetFileInformationByHandle" || faultName == "DeleteFileW");
        if (c.place == PLACE_DIRECTORY) {
            if (!IsDirectory(reportPath))
                v.push_back("FALSE, and the folder at the report path is gone");
        } else if (c.place == PLACE_HARD_LINK) {
            if (ReadAll(reportPath) != ReadAll(kVictimPath) || !Exists(reportPath))
                v.push_back("FALSE, and the linked file at the report path was changed");
        } else if (Exists(reportPath) && !bDeleteFault) {
            bool bUntouched = c.place == PLACE_EXISTING && report == oldReport;
            if (!bUntouched)
                v.push_back("FALSE but a report file remains (" + std::to_string(report.size()) + " bytes)" +
                            (c.place == PLACE_EXISTING ? ", not the older file" : ""));
        }
        if (c.place == PLACE_EXISTING && !bReportOpened && report != oldReport && !bDeleteFault)
            v.push_back("FALSE before the report was opened, yet the older file there changed");
    }

    // The records.
    std::vector<Units> filesAfter, processPathsAfter;
    ExpectedPaths(c, filesAfter, processPathsAfter);
    Records &r = *pRecords;
    for (size_t i = 0; i < c.registry.size(); i++)
        if (memcmp(r.Registry[i].wszPath, c.registry[i].data(), AR_MAX_TEXT * sizeof(WCHAR)) != 0) {
            v.push_back("registry path " + std::to_string(i) + " changed");
            break;
        }
    for (size_t i = 0; i < c.files.size(); i++) {
        bool bTrimmed = memcmp(r.Files[i].wszPath, filesAfter[i].data(), AR_MAX_TEXT * sizeof(WCHAR)) == 0;
        bool bAsGiven = memcmp(r.Files[i].wszPath, c.files[i].path.data(), AR_MAX_TEXT * sizeof(WCHAR)) == 0;
        if (!(bTrimmed || (!out.bResult && bAsGiven)) || r.Files[i].dwObjectType != c.files[i].dwKind) {
            v.push_back("file object " + std::to_string(i) + " changed otherwise than by its trailing backslash");
            break;
        }
    }
    for (size_t i = 0; i < c.processes.size(); i++) {
        bool bTrimmed = memcmp(r.Processes[i].wszPath, processPathsAfter[i].data(), AR_MAX_TEXT * sizeof(WCHAR)) == 0;
        bool bAsGiven = memcmp(r.Processes[i].wszPath, c.processes[i].path.data(), AR_MAX_TEXT * sizeof(WCHAR)) == 0;
        if (!(bTrimmed || (!out.bResult && bAsGiven)) || r.Processes[i].dwProcessId != c.processes[i].dwPid ||
            memcmp(r.Processes[i].wszName, c.processes[i].name.data(), AR_MAX_TEXT * sizeof(WCHAR)) != 0) {
            v.push_back("process " + std::to_string(i) + " changed otherwise than by its trailing backslash");
            break;
        }
    }
    if (memcmp(&r.ModuleInfo, &c.moduleInfo, sizeof(r.ModuleInfo)) != 0 ||
        memcmp(&r.Settings, &c.settings, sizeof(r.Settings)) != 0 || r.bStatus != c.bStatus ||
        r.StartTime.wHour != c.awTimes[0] || r.FinishTime.wSecond != c.awTimes[5])
        v.push_back("the module table, the settings, the status or the times changed");

    // Nothing else on the drive.
    TakeSnapshot(L"C:\\", false, after);
    TakeSnapshot(kRoot, true, after);
    for (const std::string &d : CompareSnapshots(before, after, { reportPath, kLogPath, kBackupPath }))
        v.push_back("outside the report and the log: " + d);

    // The log.
    bool bLogFileAfter = Exists(kLogPath) && !IsDirectory(kLogPath);
    if (bLogFileAfter && !NotHeld(kLogPath))
        v.push_back("the log is still held open after the call");
    if (!bLogOn || c.logState == LOG_DIRECTORY || bLogLinked) {
        // Neither the log nor its backup is touched: same sizes, times and kinds.
        for (const std::string &d : CompareSnapshots(before, after, { reportPath }))
            if (d.find(ToUtf8(Upper(kLogPath))) != std::string::npos ||
                d.find(ToUtf8(Upper(kBackupPath))) != std::string::npos)
                v.push_back((!bLogOn ? "the log was off, yet " : "the log is a folder or a link, yet ") + d);
        return out;
    }
    // The lines of this call: appended to the log, or, when the log was rolled
    // over during the call, the ones appended before the roll-over (now at the
    // end of the backup) and the new log.
    ULONGLONG cbNow = 0, cbBackup = 0;
    auto itNow = after.find(Upper(kLogPath)), itBackupNow = after.find(Upper(kBackupPath));
    if (bLogFileAfter && itNow != after.end())
        cbNow = itNow->second.cbSize;
    bool bBackupFile = itBackupNow != after.end() && !(itBackupNow->second.dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (bBackupFile)
        cbBackup = itBackupNow->second.cbSize;
    bool bAppended = bLogFile && cbNow >= cbLogBefore && ReadAll(kLogPath, 0, logBefore.size()) == logBefore;
    out.bRolledOver = bLogFile && !bAppended;
    std::string added, beforeRoll;
    if (bAppended) {
        added = ReadAll(kLogPath, cbLogBefore);
    } else {
        added = bLogFileAfter ? ReadAll(kLogPath) : std::string();
        if (out.bRolledOver && bBackupFile && cbBackup >= cbLogBefore &&
            ReadAll(kBackupPath, 0, logBefore.size()) == logBefore) {
            beforeRoll = ReadAll(kBackupPath, cbLogBefore);
        } else if (out.bRolledOver && !bBackupDir && !bLogFault) {
            v.push_back("rolled over, but the backup does not hold the old log");
        }
    }
    // No line begins at or past the roll-over size: the roll-over comes first.
    auto lastLineStart = [](const std::string &bytes, ULONGLONG cbFile) {
        size_t end = bytes.size() >= 4 ? bytes.size() - 4 : 0;
        size_t i = end;
        while (i >= 2 && !(bytes[i - 2] == '\n' && bytes[i - 1] == '\0'))
            i -= 2;
        return cbFile - (bytes.size() - (i >= 2 ? i : 0));
    };
    if (!bLogFault) {
        if (bAppended && !added.empty() && lastLineStart(added, cbNow) >= kRollOverSize)
            v.push_back("a line was appended to a log of " + std::to_string(lastLineStart(added, cbNow)) +
                        " bytes: no roll-over at " + std::to_string(kRollOverSize));
        if (out.bRolledOver && !beforeRoll.empty() && lastLineStart(beforeRoll, cbBackup) >= kRollOverSize)
            v.push_back("the log went on past the roll-over size before it was rolled over");
        if (out.bRolledOver && bBackupFile && cbBackup < kRollOverSize)
            v.push_back("the log was rolled over at " + std::to_string(cbBackup) + " bytes");
    }
    // Lines written before a roll-over that truncated the log (its backup a folder) are gone.
    bool bFirstLost = out.bRolledOver && bBackupDir && cbLogBefore < kRollOverSize;
    added = beforeRoll + added;
    std::string problem;
    std::vector<LogLine> lines = ParseLog(added, problem);
    size_t cMalformed = 0;
    std::string firstProblem;
    for (const LogLine &l : lines)
        if (!l.problem.empty() && cMalformed++ == 0)
            firstProblem = l.problem + ": \"" + Shown(l.raw) + "\"";
    if (!problem.empty() && !bLogFault)
        v.push_back("log: " + problem);
    if (cMalformed > (bLogFault ? 1u : 0u))
        v.push_back("log: " + std::to_string(cMalformed) + " malformed lines, the first " + firstProblem);
    if (bLogFault)
        return out;
    auto entry = [](const LogLine &l) { return ToUtf8(l.function) + " " + ToUtf8(l.message); };
    if (lines.empty()) {
        v.push_back("log: no line written");
        return out;
    }
    if (!bFirstLost && entry(lines.front()) != "WriteArScanResult Called")
        v.push_back("log: the first line is \"" + entry(lines.front()) + "\"");
    std::string last = out.bResult ? "WriteArScanResult Success" : "WriteArScanResult CreateArReport failed";
    if (entry(lines.back()) != last)
        v.push_back("log: the last line is \"" + entry(lines.back()) + "\", expected \"" + last + "\"");
    size_t cShortened = 0;
    std::vector<UINT> refused = RefusedFormats(res.pLibrary);
    for (const LogLine &l : lines) {
        if (l.dwThread != dwThreadId) {
            v.push_back("log: a line of another thread: \"" + Shown(l.raw) + "\"");
            break;
        }
        std::string e = entry(l);
        if (e.rfind("WriteArObjects Value shortened in ", 0) == 0)
            cShortened++;
        const std::string checkFailed = "Format check failed for text ";
        size_t at = e.find(checkFailed);
        if (at != std::string::npos) {
            UINT uId = (UINT)atoi(e.c_str() + at + checkFailed.size());
            if (std::find(refused.begin(), refused.end(), uId) == refused.end())
                v.push_back("log: \"" + e + "\" for a text that carries its fallback's conversions");
        }
    }
    if (out.bResult && !bReportFault && cShortened != normal.shortened.size())
        v.push_back("log: " + std::to_string(cShortened) + " values shortened, the rendering cuts " +
                    std::to_string(normal.shortened.size()));
    return out;
}

} // namespace fuzz
