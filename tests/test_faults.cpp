// Fault injection: every counted call of a full report is made to fail, one
// at a time, through the test build's seam.
//
// The expected calls are a model of the report, step by step: each line's
// lookups, print, measure, write and line breaks in the order the report is
// made, each with the message that its failure logs and the function that
// logs it. A clean run first shows that the report makes exactly the modelled
// number of calls of each kind; then the k-th call of a kind fails and the
// test checks the result, the file, the log's tail (the failing step's line
// followed by exactly the failure chain), the file closed and the resource
// library unloaded.
#include <gtest/gtest.h>

#include <strsafe.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"

using namespace dorsk_test;

namespace {

enum Kind { K_WRITE, K_COPY, K_CAT, K_LENGTH, K_PRINTF, K_LOADSTRING, K_KINDS };
const char *const g_apszKind[K_KINDS] = { "pfnWrite", "pfnStringCchCopyW", "pfnStringCchCatW",
                                          "pfnStringCchLengthW", "pfnStringCchVPrintfW", "pfnLoadStringW" };

// Where a step lies: what follows its own line in the log.
enum Section { S_PREPARE, S_NAME_LOOKUP, S_COMPOSER, S_OBJECTS, S_STATISTICS };

struct Step {
    Kind kind;
    std::string function;   // the function whose line names the failed step
    std::string message;
    Section section;
    bool bLineBreak;        // a WriteLine inside a writer
    UINT uId;               // K_LOADSTRING: the text looked up
    std::string fallback;   // K_LOADSTRING: its built-in text
};

// ---- the injector -------------------------------------------------------

struct Injector {
    REPORT_OS real;
    int aCalls[K_KINDS];
    int iFailKind = -1;
    int iFailAt = 0;
    int cOpens = 0, cCloses = 0, cLoads = 0, cFrees = 0, cUntrust = 0;
    // single calls made to fail (the other table)
    bool bFailOpen = false, bFailDelete = false, bFailLoad = false, bFailTrust = false, bFailUntrust = false;
} g_Inj;

bool Hit(Kind kind)
{
    int n = ++g_Inj.aCalls[kind];
    return g_Inj.iFailKind == kind && n == g_Inj.iFailAt;
}

int __cdecl FaultWrite(int fd, const void *pv, unsigned cb)
{
    if (Hit(K_WRITE))
        return (g_Inj.iFailAt & 1) ? -1 : (int)(cb / 2);   // an error, or a short write
    return g_Inj.real.pfnWrite(fd, pv, cb);
}

HRESULT FaultCopy(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    if (Hit(K_COPY)) {
        if (cchDest > 0)
            pwszDest[0] = L'\0';
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return g_Inj.real.pfnStringCchCopyW(pwszDest, cchDest, pwszSrc);
}

HRESULT FaultCat(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszSrc)
{
    if (Hit(K_CAT))
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return g_Inj.real.pfnStringCchCatW(pwszDest, cchDest, pwszSrc);
}

HRESULT FaultLength(LPCWSTR pwsz, size_t cchMax, size_t *pcch)
{
    if (Hit(K_LENGTH)) {
        if (pcch != NULL)
            *pcch = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return g_Inj.real.pfnStringCchLengthW(pwsz, cchMax, pcch);
}

HRESULT FaultPrintf(LPWSTR pwszDest, size_t cchDest, LPCWSTR pwszFormat, va_list args)
{
    if (Hit(K_PRINTF)) {
        if (cchDest > 0)
            pwszDest[0] = L'\0';
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return g_Inj.real.pfnStringCchVPrintfW(pwszDest, cchDest, pwszFormat, args);
}

int WINAPI FaultLoadString(HINSTANCE h, UINT uId, LPWSTR pwsz, int cch)
{
    if (Hit(K_LOADSTRING))
        return 0;   // as for a text the library lacks
    return g_Inj.real.pfnLoadStringW(h, uId, pwsz, cch);
}

int __cdecl FaultOpen(const wchar_t *pwszPath, int iFlags, int iMode)
{
    if (g_Inj.bFailOpen)
        return -1;
    int fd = g_Inj.real.pfnWOpen(pwszPath, iFlags, iMode);
    if (fd != -1)
        g_Inj.cOpens++;
    return fd;
}

int __cdecl FaultClose(int fd)
{
    g_Inj.cCloses++;
    return g_Inj.real.pfnClose(fd);
}

BOOL WINAPI FaultDelete(LPCWSTR pwszPath)
{
    if (g_Inj.bFailDelete)
        return FALSE;
    return g_Inj.real.pfnDeleteFileW(pwszPath);
}

HMODULE WINAPI FaultLoadLibrary(LPCWSTR pwszPath, HANDLE hFile, DWORD dwFlags)
{
    if (g_Inj.bFailLoad)
        return NULL;
    HMODULE h = g_Inj.real.pfnLoadLibraryExW(pwszPath, hFile, dwFlags);
    if (h != NULL)
        g_Inj.cLoads++;
    return h;
}

BOOL WINAPI FaultFree(HMODULE h)
{
    g_Inj.cFrees++;
    return g_Inj.real.pfnFreeLibrary(h);
}

BOOLEAN FaultTrust(void)
{
    return g_Inj.bFailTrust ? FALSE : g_Inj.real.pfnTrustCallingProcess();
}

BOOLEAN FaultUntrust(void)
{
    g_Inj.cUntrust++;
    return g_Inj.bFailUntrust ? FALSE : g_Inj.real.pfnUntrustCallingProcess();
}

// Puts the wrappers into the seam for one test and takes them out again.
class FaultSeam {
public:
    FaultSeam()
    {
        REPORT_OS *pOs = TestApi()->pReportOs;
        g_Inj.real = *pOs;
        pOs->pfnWrite = FaultWrite;
        pOs->pfnStringCchCopyW = FaultCopy;
        pOs->pfnStringCchCatW = FaultCat;
        pOs->pfnStringCchLengthW = FaultLength;
        pOs->pfnStringCchVPrintfW = FaultPrintf;
        pOs->pfnLoadStringW = FaultLoadString;
        pOs->pfnWOpen = FaultOpen;
        pOs->pfnClose = FaultClose;
        pOs->pfnDeleteFileW = FaultDelete;
        pOs->pfnLoadLibraryExW = FaultLoadLibrary;
        pOs->pfnFreeLibrary = FaultFree;
        pOs->pfnTrustCallingProcess = FaultTrust;
        pOs->pfnUntrustCallingProcess = FaultUntrust;
    }
    ~FaultSeam() { *TestApi()->pReportOs = g_Inj.real; }
};

void Arm(int iKind, int iAt)
{
    REPORT_OS real = g_Inj.real;
    g_Inj = Injector();
    g_Inj.real = real;
    g_Inj.iFailKind = iKind;
    g_Inj.iFailAt = iAt;
}

// ---- the scans ----------------------------------------------------------

struct Scenario {
    const char *pszName;
    bool bLibrary;           // res_ids.dll loaded through the module table
    BYTE bScanType;
    DWORD dwFlags;
    BYTE bStatus;
    bool bObjects;           // every object kind, or none
    std::vector<Kind> kinds; // the kinds walked
};

// Every object kind: a registry item, a file (kind 1, its name shown), a
// stream (3), an unknown kind (0, a folder with a trailing backslash), a process.
const DWORD g_adwFileKinds[] = { AR_OBJECT_FILE, AR_OBJECT_ADS, 0 };

void FillScan(Scan &scan, const Scenario &sc)
{
    if (sc.bObjects) {
        scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx\\Run");
        scan.AddFile(L"C:\\hx\\drv.sys", g_adwFileKinds[0]);
        scan.AddFile(L"C:\\hx\\notes.txt:payload", g_adwFileKinds[1]);
        scan.AddFile(L"C:\\hx\\cache\\", g_adwFileKinds[2]);
        scan.AddProcess(4242, L"hxsvc.exe", L"C:\\hx\\hxsvc.exe");
    }
    scan.Type(sc.bScanType).Flags(sc.dwFlags).Status(sc.bStatus).Times(9, 5, 3, 10, 0, 59).Counters(48213, 3, 1, 1);
    if (sc.bLibrary)
        scan.Library(WorkDir(), L"res_ids.dll");
}

// ---- the model ----------------------------------------------------------

class Model {
public:
    Model(const Scenario &sc) : m_sc(sc) { Build(); }
    const std::vector<Step> &Steps() const { return m_steps; }

private:
    void Add(Kind kind, const std::string &message, UINT uId = 0, const std::string &fallback = "")
    {
        m_steps.push_back(Step{ kind, m_fn, message, m_section, false, uId, fallback });
    }
    // A text by ID: the library's, or the built-in text copied in.
    void Lookup(UINT uId, const char *pszFallback, const char *pszCopyFailed)
    {
        if (m_sc.bLibrary)
            Add(K_LOADSTRING, "", uId, pszFallback);
        else
            Add(K_COPY, pszCopyFailed);
    }
    void Copy(const char *psz) { Add(K_COPY, psz); }
    void Print(const char *psz) { Add(K_PRINTF, psz); }
    void Measure(const char *psz) { Add(K_LENGTH, psz); }
    void Write(const char *psz) { Add(K_WRITE, psz); }
    void Text(const char *pszLength, const char *pszWrite) { Measure(pszLength); Write(pszWrite); }
    void Breaks(int n)
    {
        for (int i = 0; i < n; i++) {
            // the measure of CR LF fails silently, its short write logs under WriteLine
            m_steps.push_back(Step{ K_LENGTH, m_fn, "", m_section, true, 0, "" });
            m_steps.push_back(Step{ K_WRITE, m_fn, "", m_section, true, 0, "" });
        }
    }
    void Section(Section section, const char *pszFunction) { m_section = section; m_fn = pszFunction; }

    void Build()
    {
        Section(S_PREPARE, "CreateArReport");
        Copy("StringCchCopyW failed module path");
        Section(S_NAME_LOOKUP, "GetRandomNameFromModuleInfo");
        Copy("StringCchCopyW failed while copying wszOldModuleName");
        if (m_sc.bLibrary) {
            Copy("StringCchCopyW failed while copying szNewModuleName");
            Measure("StringCchLength failed while getting length");
            Copy("StringCchCopyW failed while copying szNewModuleName");
        }
        Section(S_PREPARE, "CreateArReport");
        Add(K_CAT, "StringCchCatW failed for modulepath");

        Section(S_COMPOSER, "CreateArReport");
        Lookup(102, "%s Anti-Rootkit", "StringCchCopyW failed in report for");
        Lookup(101, "Torvane", "StringCchCopyW failed in company name");
        Print("StringCchPrintfW failed in company name");
        Lookup(150, "Report For - %s", "StringCchCopyW failed in report for");
        Print("StringCchPrintfW failed in report for");
        Text("StringCchLengthW failed in report for", "Error in writing report for");
        Breaks(1);
        Text("StringCchLengthW failed for systemtime", "Error in writing file for time");
        Breaks(1);
        Lookup(154, "Version", "StringCchCopyW failed in version");
        Print("StringCchPrintfW failed in version");
        Text("StringCchLengthW failed for version", "Error in writing version");
        Lookup(122, "1.0", "StringCchCopyW failed in version no");
        Text("StringCchLengthW failed for version", "Error in writing version no");
        Breaks(1);
        Lookup(195, "Torvane Corporation", "StringCchCopyW failed in full company name");
        Text("StringCchLengthW failed for full company name", "Error in writing full company name");
        Breaks(2);
        Lookup(141, "Scan Settings", "StringCchCopyW failed in scan settings");
        Text("StringCchLengthW failed in scan settings", "Error in writing scan settings");
        Breaks(1);
        Copy("StringCchCopyW failed in writing line");
        Text("StringCchLengthW failed in line", "Error in writing scan settings");
        Breaks(1);

        bool bAuto = m_sc.bScanType == AR_SCAN_TYPE_AUTO;
        Lookup(142, "Scan Type: %s", "StringCchCopyW failed for scan type");
        if (bAuto)
            Lookup(146, "Auto.", "StringCchCopyW failed for scan type smart");
        else
            Lookup(147, "Custom.", "StringCchCopyW failed for scan type thorough");
        Print("StringCchPrintfW failed in scan type");
        Text("StringCchLengthW failed in scan type", "Error in writing scan type");
        Breaks(1);
        struct FlagLine {
            DWORD dwFlag; UINT uId; const char *pszFormat, *pszFormatCopy, *pszYes, *pszNo, *pszPrint, *pszLength, *pszWrite;
        };
        static const FlagLine aFlagLines[] = {
            { AR_SCAN_REGISTRY, 143, "Scan Registry: %s", "StringCchCopyW failed in scan registry",
              "StringCchCopyW failed in scan registry Yes", "StringCchCopyW failed in scan registry No",
              "StringCchPrintfW failed in scan registry", "StringCchLengthW failed in scan registry",
              "Error in writing scan settings" },
            { AR_SCAN_FILES, 144, "Scan Files: %s", "StringCchCopyW failed in scan files",
              "StringCchCopyW failed in scan file: <Yes> string ", "StringCchCopyW failed in scan file <No> string",
              "StringCchPrintfW failed in scan type file", "StringCchLengthW failed in scan files",
              "Error in writing scan files" },
            { AR_SCAN_PROCESSES, 145, "Scan Processes: %s", "StringCchCopyW failed in scan process",
              "StringCchCopyW failed in scan process<Yes>", "StringCchCopyW failed in scan process<No>",
              "StringCchPrintfW failed in scan process", "StringCchLengthW failed in scan processes",
              "Error in writing scan processes" },
            { AR_SCAN_ADS, 156, "Scan ADS: %s", "StringCchCopyW failed in scan ADS",
              "StringCchCopyW failed in scan ADS Yes", "StringCchCopyW failed in scan ADS No",
              "StringCchPrintfW failed in scan ADS", "StringCchLengthW failed in scan ADS",
              "Error in writing scan ADS" },
        };
        for (const FlagLine &f : aFlagLines) {
            Lookup(f.uId, f.pszFormat, f.pszFormatCopy);
            if (m_sc.dwFlags & f.dwFlag)
                Lookup(148, "Yes.", f.pszYes);
            else
                Lookup(149, "No.", f.pszNo);
            Print(f.pszPrint);
            Text(f.pszLength, f.pszWrite);
            Breaks(1);
        }
        Copy("StringCchCopyW failed in line");
        Text("StringCchLengthW failed in line", "Error in writing scan settings");

        BuildObjects();
        BuildStatistics();
    }

    void BuildObjects()
    {
        Section(S_OBJECTS, "WriteArObjects");
        if (!m_sc.bObjects) {
            Breaks(2);
            Lookup(173, "No hidden threats found.", "StringCchCopyW failed for no threat");
            Text("StringCchLengthW failed in hidden threats", "Error in writing no threat");
            return;
        }
        Lookup(134, "Status: %s", "StringCchCopyW failed for status");
        Lookup(140, "Hidden", "StringCchCopyW failed for status hidden");
        Print("StringCchPrintfW failed for status");
        Measure("StringCchLengthW failed for status");

        // registry: one item
        Lookup(131, "Object-Type:%s", "StringCchCopyW failed in object type registry");
        Lookup(136, "Registry", "StringCchCopyW failed in object type registry");
        Print("StringCchPrintfW failed for object type registry");
        Measure("StringCchLengthW failed in object type registry");
        Lookup(132, "Object-Name: %s", "StringCchCopyW failed in object name registry");
        Lookup(130, "N/A", "StringCchCopyW failed in object name n/a");
        Print("StringCchPrintfW failed for object name");
        Measure("StringCchLengthW failed in object name");
        Breaks(2);
        Write("Error in writing registry objects type");
        Breaks(1);
        Write("Error in writing registry objects name");
        Breaks(1);
        Lookup(133, "Object-Path: %s", "StringCchCopyW failed in object path registry");
        Measure("StringCchLengthW failed in registry path length");
        Print("StringCchPrintfW failed in object path registry");
        Text("StringCchLengthW failed in object path registry", "Error in writing registry keyname");
        Breaks(1);
        Write("Error in writing registry status");

        // files, folders and streams
        Lookup(131, "Object-Type:%s", "StringCchCopyW failed in object type file/ADS");
        Lookup(132, "Object-Name: %s", "StringCchCopyW failed in object name file/ADS");
        for (DWORD dwKind : g_adwFileKinds) {
            bool bAds = dwKind == AR_OBJECT_ADS || dwKind == AR_OBJECT_ADS_ALT;
            Breaks(2);
            if (bAds)
                Lookup(139, "ADS", "StringCchCopyW failed in object type ADS");
            else
                Lookup(137, "File/Folder", "StringCchCopyW failed in object type file");
            Print("StringCchPrintfW failed in object type file");
            Text("StringCchLengthW failed in object type file", "Error in writing file objects");
            Breaks(1);
            Measure("StringCchLengthW failed in filename length");
            if (dwKind != AR_OBJECT_FILE)
                Lookup(130, "N/A", "StringCchCopyW failed in string N/A");
            Print("StringCchPrintfW failed for object name");
            Text("StringCchLengthW failed in object type file", "Error in writing file objects");
            Breaks(1);
            Lookup(133, "Object-Path: %s", "StringCchCopyW failed in object path file");
            Print("StringCchPrintfW failed in object type file path");
            Text("StringCchLengthW failed in object type file", "Error in writing file name");
            Breaks(1);
            Write("Error in writing status");
        }

        // processes: one
        Lookup(131, "Object-Type:%s", "StringCchCopyW failed in object type process");
        Lookup(138, "Process", "StringCchCopyW failed in object type process");
        Print("StringCchPrintfW failed for process");
        Measure("StringCchLengthW failed in object type process");
        Lookup(132, "Object-Name: %s", "StringCchCopyW failed in object name");
        Breaks(2);
        Write("Error in writing process object type");
        Breaks(1);
        Measure("StringCchLengthW failed in process name length");
        Print("StringCchPrintfW failed in process name");
        Text("StringCchLengthW failed in process name", "Error in writing process name");
        Breaks(1);
        Lookup(133, "Object-Path: %s", "StringCchCopyW failed in object path process");
        Measure("StringCchLengthW failed in filename length");
        Print("StringCchPrintfW failed in process path");
        Text("StringCchLengthW failed in process path", "Error in writing process path");
        Breaks(1);
        Lookup(135, "Pid:%u", "StringCchCopyW failed in writing process pid");
        Print("StringCchPrintfW failed in object type process");
        Text("StringCchLengthW failed in object type process", "Error in writing process id");
        Breaks(1);
        Write("Error in writing hidden status");
    }

    void BuildStatistics()
    {
        Section(S_STATISTICS, "WriteArStatistics");
        Breaks(2);
        Copy("StringCchCopyW Failed for line");
        Text("StringCchLengthW Failed for line", "Error in writing line");
        Breaks(2);
        struct StatLine {
            UINT uId; const char *pszFormat, *pszCopy, *pszPrint, *pszPrintFn, *pszLength, *pszLengthFn, *pszWrite;
        };
        static const StatLine aLines[] = {
            { 151, "Scan started at: %02u:%02u:%02u", "StringCchCopyW Failed for scan started string",
              "StringCchPrintfW Failed for scan started", nullptr, "StringCchLengthW Failed for scan start", nullptr,
              "Error in writing scan start time" },
            { 124, "Scan finished at: %02u:%02u:%02u", "StringCchCopyW Failed for scan finish",
              "StringCchPrintfW Failed for scan finish", nullptr, "StringCchLengthW Failed for scan finish", nullptr,
              "Error in writing scan finish time" },
            { 153, "Scan Status: %s", "StringCchCopyW Failed for scan status", "StringCchPrintfW Failed for scan status",
              nullptr, "StringCchLengthW Failed for scan status", nullptr, "Error in writing scan status" },
            { 125, "Total Files Scanned: %u", "StringCchCopyW Failed for total files scanned",
              "StringCchPrintfW Failed for total files scanned", nullptr, "StringCchLengthW Failed for total files",
              nullptr, "Error in writing total file scanned" },
            { 126, "Found hidden files: %u", "StringCchCopyW Failed for line", "StringCchprintfW Failed for hidden files",
              nullptr, "StringCchLengthW Failed for hidden files", "WriteStatistics",
              "Error in writing total file hidden" },
            { 127, "Found hidden processes: %u.", "StringCchCopyW Failed for hidden processes string",
              "StringCchPrintfW Failed for hidden processes", nullptr, "StringCchlengthW Failed for hidden processes",
              nullptr, "Error in writing total hidden process" },
            { 128, "Found hidden registry items: %u", "StringCchCopyW Failed for hidden registry items",
              "StringCchprintfW Failed for hidden registry", "WriteArstatistics",
              "StringCchlengthW Failed for hidden registry", nullptr, "Error in writing total hidden key count" },
        };
        static const struct { UINT uId; const char *pszFallback, *pszCopy; } aWords[] = {
            { 123, "Scan complete.", "StringCchCopyW Failed for scan complete status" },
            { 172, "Scanning incomplete.", "StringCchCopyW Failed for scan incomplete" },
            { 152, "Scanning interrupted by user.", "StringCchCopyW Failed for scan inerrupt status" },
        };
        for (size_t i = 0; i < sizeof(aLines) / sizeof(aLines[0]); i++) {
            const StatLine &l = aLines[i];
            Lookup(l.uId, l.pszFormat, l.pszCopy);
            if (l.uId == 153) {
                const auto &w = aWords[m_sc.bStatus - 1];
                Lookup(w.uId, w.pszFallback, w.pszCopy);
            }
            m_fn = l.pszPrintFn ? l.pszPrintFn : "WriteArStatistics";
            Print(l.pszPrint);
            m_fn = l.pszLengthFn ? l.pszLengthFn : "WriteArStatistics";
            Measure(l.pszLength);
            m_fn = "WriteArStatistics";
            Write(l.pszWrite);
            if (i + 1 < sizeof(aLines) / sizeof(aLines[0]))
                Breaks(1);
        }
    }

    const Scenario &m_sc;
    std::vector<Step> m_steps;
    std::string m_fn = "CreateArReport";
    enum Section m_section = S_PREPARE;
};

// The log lines a failed step leaves at the end of the log.
std::vector<std::string> ExpectedTail(const Step &step)
{
    std::vector<std::string> tail;
    if (step.bLineBreak) {
        if (step.kind == K_WRITE)
            tail.push_back("WriteLine Error in line");
        tail.push_back(step.function + " Error in writing line break");
    } else {
        tail.push_back(step.function + " " + step.message);
    }
    if (step.section == S_NAME_LOOKUP)
        tail.push_back("CreateArReport GetRandomNameFromModuleInfo failed");
    if (step.section == S_OBJECTS)
        tail.push_back("CreateArReport WriteArObjects failed");
    if (step.section == S_STATISTICS)
        tail.push_back("CreateArReport WriteArStatistics failed");
    tail.push_back("WriteArScanResult CreateArReport failed");
    return tail;
}

std::vector<std::string> Tail(const std::vector<std::string> &entries, size_t n)
{
    if (entries.size() <= n)
        return entries;
    return std::vector<std::string>(entries.end() - n, entries.end());
}

// The file can be had exclusively (nobody holds it open) and deleted.
bool ClosedAndDeleted(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return DeleteFileW(path.c_str()) != 0;
}

// The longest piece of a text without conversions: what a line printed from
// it shows in every case.
std::string LiteralPiece(const std::string &text)
{
    std::string best, cur;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%') {
            best = cur.size() > best.size() ? cur : best;
            cur.clear();
            while (i + 1 < text.size() && !isalpha((unsigned char)text[i + 1]))
                i++;
            i++;
            continue;
        }
        cur += text[i];
    }
    return cur.size() > best.size() ? cur : best;
}

std::string Show(const std::vector<std::string> &lines) { return "[" + Join(lines, " | ") + "]"; }

// Messages the walks logged as a failing step's own line.
std::set<std::string> g_reached;
bool g_bWalked = false;

struct RunOutcome {
    BOOLEAN bResult;
    std::vector<std::string> log;
    std::string report;     // date masked; empty when there is none
    bool bFileLeft;
};

RunOutcome RunOnce(const Scenario &sc, const std::wstring &reportPath)
{
    Scan scan;
    FillScan(scan, sc);
    ResetLog();
    RunOutcome out;
    out.bResult = scan.Write(reportPath, 1, TestExport());
    out.log = LogEntries();
    out.bFileLeft = FileExists(reportPath);
    if (out.bFileLeft)
        out.report = MaskDate(ReportText(reportPath));
    return out;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyToWork(BinPath(L"res_ids.dll"), L"res_ids.dll"));
        g_Inj.real = *TestApi()->pReportOs;
    }
};

const std::vector<Scenario> &Scenarios()
{
    static const std::vector<Scenario> scenarios = {
        { "built-in texts, every object kind, Auto, all areas, complete", false, AR_SCAN_TYPE_AUTO, 0xF,
          AR_STATUS_COMPLETE, true, { K_WRITE, K_COPY, K_CAT, K_LENGTH, K_PRINTF } },
        { "built-in texts, nothing found, Custom, no area, incomplete", false, AR_SCAN_TYPE_CUSTOM, 0,
          AR_STATUS_INCOMPLETE, false, { K_WRITE, K_COPY, K_LENGTH, K_PRINTF } },
        { "built-in texts, nothing found, interrupted", false, AR_SCAN_TYPE_AUTO, 0xF, AR_STATUS_INTERRUPTED, false,
          { K_COPY } },
        { "res_ids.dll, every object kind, Auto, all areas, complete", true, AR_SCAN_TYPE_AUTO, 0xF,
          AR_STATUS_COMPLETE, true, { K_LOADSTRING, K_WRITE, K_COPY, K_CAT, K_LENGTH, K_PRINTF } },
    };
    return scenarios;
}

} // namespace

TEST_F(FaultInjection, EveryCountedCallOfAFullReportFailsInTurn)
{
    FaultSeam guard;
    std::wstring reportPath = WorkPath(L"fault.txt");
    int cInjected = 0;
    std::map<std::string, int> perKind;

    for (const Scenario &sc : Scenarios()) {
        SCOPED_TRACE(sc.pszName);
        Model model(sc);

        // The clean run: TRUE, and exactly the modelled calls.
        Arm(-1, 0);
        RunOutcome clean = RunOnce(sc, reportPath);
        ASSERT_TRUE(clean.bResult) << Show(clean.log);
        ASSERT_EQ(g_Inj.cLoads, sc.bLibrary ? 1 : 0);
        EXPECT_EQ(g_Inj.cFrees, g_Inj.cLoads);
        EXPECT_EQ(g_Inj.cCloses, g_Inj.cOpens);
        ASSERT_TRUE(ClosedAndDeleted(reportPath));
        int aClean[K_KINDS];
        memcpy(aClean, g_Inj.aCalls, sizeof(aClean));
        for (int kind = 0; kind < K_KINDS; kind++) {
            int cModel = (int)std::count_if(model.Steps().begin(), model.Steps().end(),
                                            [&](const Step &s) { return s.kind == kind; });
            ASSERT_EQ(aClean[kind], cModel) << g_apszKind[kind] << ": calls of a clean report against the model";
        }

        for (Kind kind : sc.kinds) {
            std::vector<const Step *> steps;
            for (const Step &s : model.Steps())
                if (s.kind == kind)
                    steps.push_back(&s);
            for (size_t k = 1; k <= steps.size(); k++) {
                const Step &step = *steps[k - 1];
                std::ostringstream row;
                row << g_apszKind[kind] << " call " << k << " of " << steps.size() << " (" << step.function << " "
                    << (step.bLineBreak ? "line break" : step.uId ? "text " + std::to_string(step.uId) : step.message)
                    << ")";
                Arm(kind, (int)k);
                RunOutcome got = RunOnce(sc, reportPath);
                cInjected++;
                perKind[g_apszKind[kind]]++;

                EXPECT_EQ(g_Inj.cFrees, g_Inj.cLoads) << row.str() << ": resource library not unloaded";
                EXPECT_EQ(g_Inj.cCloses, g_Inj.cOpens) << row.str() << ": report file not closed";

                if (kind == K_LOADSTRING) {
                    // A text the library did not yield: that line built-in, the report whole.
                    EXPECT_TRUE(got.bResult) << row.str() << " " << Show(Tail(got.log, 3));
                    EXPECT_EQ(got.log.empty() ? "" : got.log.back(), "WriteArScanResult Success") << row.str();
                    std::vector<std::string> e = SplitLines(clean.report), g = SplitLines(got.report);
                    ASSERT_EQ(e.size(), g.size()) << row.str() << ": " << DiffLines(clean.report, got.report);
                    std::string marker = "T" + std::to_string(step.uId), piece = LiteralPiece(step.fallback);
                    int cChanged = 0;
                    for (size_t i = 0; i < e.size(); i++) {
                        if (e[i] == g[i])
                            continue;
                        cChanged++;
                        EXPECT_NE(e[i].find(marker), std::string::npos)
                            << row.str() << ": line " << i + 1 << " changed, expected " << e[i] << " got " << g[i];
                        EXPECT_NE(g[i].find(piece), std::string::npos)
                            << row.str() << ": line " << i + 1 << " expected the built-in \"" << piece << "\", got "
                            << g[i];
                    }
                    EXPECT_GE(cChanged, 1) << row.str() << ": no line took the built-in text";
                    EXPECT_TRUE(ClosedAndDeleted(reportPath)) << row.str();
                    continue;
                }

                std::vector<std::string> expected = ExpectedTail(step);
                std::vector<std::string> tail = Tail(got.log, expected.size());
                EXPECT_FALSE(got.bResult) << row.str();
                EXPECT_FALSE(got.bFileLeft) << row.str() << ": a report file remains after FALSE";
                EXPECT_EQ(tail, expected) << row.str() << "\n  expected " << Show(expected) << "\n  got      "
                                          << Show(tail);
                if (got.bFileLeft)
                    ClosedAndDeleted(reportPath);
                if (tail == expected)
                    g_reached.insert(expected.begin(), expected.end());
                // a failure before the file is opened touches no file
                if (step.section == S_PREPARE || step.section == S_NAME_LOOKUP) {
                    EXPECT_EQ(g_Inj.cOpens, 0) << row.str();
                }
            }
        }
    }
    g_bWalked = true;
    std::ostringstream figures;
    for (const auto &kv : perKind)
        figures << " " << kv.first << "=" << kv.second;
    printf("[ figures  ] %d calls failed by injection:%s\n", cInjected, figures.str().c_str());
}

// The calls that happen once per report, and the report's own record faults.
TEST_F(FaultInjection, SingleCallsAndRecordFaults)
{
    FaultSeam guard;
    std::wstring reportPath = WorkPath(L"single.txt");
    const std::string openLine = "CreateArReport Unable to open file: " + ToUtf8(reportPath);

    struct Row {
        const char *pszName;
        bool bLibrary;
        bool bFailOpen, bFailDelete, bFailLoad, bFailTrust, bFailUntrust;
        int iFailKind, iFailAt;          // a counted call failed besides (-1: none)
        BYTE bScanType, bStatus;
        BOOLEAN bExpected;
        bool bFileLeft;                  // only when the delete itself was failed
        std::vector<std::string> tail;   // the log's last lines
        int cUntrust;
    };
    const std::vector<Row> rows = {
        { "open fails", true, true, false, false, false, false, -1, 0, 1, 1, FALSE, false,
          { openLine, "WriteArScanResult CreateArReport failed" }, 1 },
        { "delete of the discarded report fails", true, false, true, false, false, false, K_WRITE, 1, 1, 1, FALSE,
          true,
          { "CreateArReport Error in writing report for", "CreateArReport DeleteFileW failed for report file",
            "WriteArScanResult CreateArReport failed" }, 1 },
        { "library does not load", true, false, false, true, false, false, -1, 0, 1, 1, TRUE, true,
          { "WriteArStatistics Success", "CreateArReport Success", "WriteArScanResult Success" }, 1 },
        { "trust request fails: nothing withdrawn", false, false, false, false, true, false, -1, 0, 1, 1, TRUE, true,
          { "CreateArReport Success", "WriteArScanResult Success" }, 0 },
        { "trust withdrawal fails", false, false, false, false, false, true, -1, 0, 1, 1, TRUE, true,
          { "CreateArReport Success", "WriteArScanResult Trust withdrawal failed for calling process",
            "WriteArScanResult Success" }, 1 },
        { "scan type 0", true, false, false, false, false, false, -1, 0, 0, 1, FALSE, false,
          { "CreateArReport Scan type invalid", "WriteArScanResult CreateArReport failed" }, 1 },
        { "scan type 3", false, false, false, false, false, false, -1, 0, 3, 1, FALSE, false,
          { "CreateArReport Scan type invalid", "WriteArScanResult CreateArReport failed" }, 1 },
        { "status 0", true, false, false, false, false, false, -1, 0, 1, 0, FALSE, false,
          { "WriteArStatistics Invalid status", "CreateArReport WriteArStatistics failed",
            "WriteArScanResult CreateArReport failed" }, 1 },
        { "status 4", false, false, false, false, false, false, -1, 0, 2, 4, FALSE, false,
          { "WriteArStatistics Invalid status", "CreateArReport WriteArStatistics failed",
            "WriteArScanResult CreateArReport failed" }, 1 },
    };
    for (const Row &r : rows) {
        Arm(r.iFailKind, r.iFailAt);
        g_Inj.bFailOpen = r.bFailOpen;
        g_Inj.bFailDelete = r.bFailDelete;
        g_Inj.bFailLoad = r.bFailLoad;
        g_Inj.bFailTrust = r.bFailTrust;
        g_Inj.bFailUntrust = r.bFailUntrust;
        Scenario sc = { r.pszName, r.bLibrary, r.bScanType, 0xF, r.bStatus, true, {} };
        RunOutcome got = RunOnce(sc, reportPath);
        std::vector<std::string> tail = Tail(got.log, r.tail.size());
        EXPECT_EQ(got.bResult, r.bExpected) << r.pszName;
        EXPECT_EQ(got.bFileLeft, r.bFileLeft) << r.pszName;
        EXPECT_EQ(tail, r.tail) << r.pszName << "\n  expected " << Show(r.tail) << "\n  got      " << Show(tail);
        EXPECT_EQ(g_Inj.cFrees, g_Inj.cLoads) << r.pszName;
        EXPECT_EQ(g_Inj.cCloses, g_Inj.cOpens) << r.pszName;
        EXPECT_EQ(g_Inj.cUntrust, r.cUntrust) << r.pszName;
        if (got.bFileLeft) {
            EXPECT_TRUE(ClosedAndDeleted(reportPath)) << r.pszName;
        }
        std::string joined = Join(got.log, "\n");
        if (r.bFailLoad) {
            EXPECT_NE(joined.find("CreateArReport Loadlibrary failed for resource dll"), std::string::npos);
            g_reached.insert("CreateArReport Loadlibrary failed for resource dll");
        }
        if (r.bFailTrust) {
            EXPECT_NE(joined.find("WriteArScanResult Trust request failed for calling process"), std::string::npos);
            g_reached.insert("WriteArScanResult Trust request failed for calling process");
        }
        if (tail == r.tail) {
            for (const std::string &line : tail)
                g_reached.insert(line.rfind(openLine, 0) == 0 ? "CreateArReport Unable to open file: " : line);
        }
    }

    // The sections check what they are handed; the composer never hands them
    // a closed file, so only a direct call shows it.
    Scan scan;
    ResetLog();
    TestApi()->pfnInitDebugLog(1);
    EXPECT_FALSE(TestApi()->pfnWriteArObjects(&scan.Result, -1, NULL));
    EXPECT_FALSE(TestApi()->pfnWriteArStatistics(&scan.Result, &scan.StartTime, &scan.FinishTime, &scan.bStatus, -1,
                                                 NULL));
    // an open descriptor but no records: refused before anything is written
    EXPECT_FALSE(TestApi()->pfnWriteArObjects(NULL, 1, NULL));
    EXPECT_FALSE(TestApi()->pfnWriteArStatistics(NULL, &scan.StartTime, &scan.FinishTime, &scan.bStatus, 1, NULL));
    std::vector<std::string> expected = { "WriteArObjects Called", "WriteArObjects Invalid parameters",
                                          "WriteArStatistics Called", "WriteArStatistics Invalid parameters",
                                          "WriteArObjects Called", "WriteArObjects Invalid parameters",
                                          "WriteArStatistics Called", "WriteArStatistics Invalid parameters" };
    EXPECT_EQ(LogEntries(), expected) << Show(LogEntries());
    if (LogEntries() == expected) {
        g_reached.insert(expected[1]);
        g_reached.insert(expected[3]);
    }
}

// Every failure message of the tables, and of the safe behaviours, as the
// log shows it ("function message").
TEST_F(FaultInjection, EveryTableMessageIsReached)
{
    if (!g_bWalked)
        GTEST_SKIP() << "the walk did not run in this process (filtered)";
    static const char *const apszMessages[] = {
        "WriteArScanResult CreateArReport failed",
        "GetRandomNameFromModuleInfo StringCchCopyW failed while copying wszOldModuleName",
        "GetRandomNameFromModuleInfo StringCchCopyW failed while copying szNewModuleName",
        "GetRandomNameFromModuleInfo StringCchLength failed while getting length",
        "CreateArReport StringCchCopyW failed module path",
        "CreateArReport StringCchCatW failed for modulepath",
        "CreateArReport Loadlibrary failed for resource dll",
        "CreateArReport Unable to open file: ",
        "CreateArReport Scan type invalid",
        "CreateArReport WriteArObjects failed",
        "CreateArReport WriteArStatistics failed",
        "CreateArReport DeleteFileW failed for report file",
        "WriteArScanResult Trust request failed for calling process",
        "WriteArScanResult Trust withdrawal failed for calling process",
        "CreateArReport StringCchCopyW failed in report for",
        "CreateArReport StringCchCopyW failed in company name",
        "CreateArReport StringCchPrintfW failed in company name",
        "CreateArReport StringCchPrintfW failed in report for",
        "CreateArReport StringCchLengthW failed in report for",
        "CreateArReport Error in writing report for",
        "CreateArReport StringCchLengthW failed for systemtime",
        "CreateArReport Error in writing file for time",
        "CreateArReport StringCchCopyW failed in version",
        "CreateArReport StringCchPrintfW failed in version",
        "CreateArReport StringCchLengthW failed for version",
        "CreateArReport Error in writing version",
        "CreateArReport StringCchCopyW failed in version no",
        "CreateArReport Error in writing version no",
        "CreateArReport StringCchCopyW failed in full company name",
        "CreateArReport StringCchLengthW failed for full company name",
        "CreateArReport Error in writing full company name",
        "CreateArReport StringCchCopyW failed in scan settings",
        "CreateArReport StringCchLengthW failed in scan settings",
        "CreateArReport Error in writing scan settings",
        "CreateArReport StringCchCopyW failed in writing line",
        "CreateArReport StringCchLengthW failed in line",
        "CreateArReport StringCchCopyW failed for scan type",
        "CreateArReport StringCchCopyW failed for scan type smart",
        "CreateArReport StringCchCopyW failed for scan type thorough",
        "CreateArReport StringCchPrintfW failed in scan type",
        "CreateArReport StringCchLengthW failed in scan type",
        "CreateArReport Error in writing scan type",
        "CreateArReport StringCchCopyW failed in scan registry",
        "CreateArReport StringCchCopyW failed in scan registry Yes",
        "CreateArReport StringCchCopyW failed in scan registry No",
        "CreateArReport StringCchPrintfW failed in scan registry",
        "CreateArReport StringCchLengthW failed in scan registry",
        "CreateArReport StringCchCopyW failed in scan files",
        "CreateArReport StringCchCopyW failed in scan file: <Yes> string ",
        "CreateArReport StringCchCopyW failed in scan file <No> string",
        "CreateArReport StringCchPrintfW failed in scan type file",
        "CreateArReport StringCchLengthW failed in scan files",
        "CreateArReport Error in writing scan files",
        "CreateArReport StringCchCopyW failed in scan process",
        "CreateArReport StringCchCopyW failed in scan process<Yes>",
        "CreateArReport StringCchCopyW failed in scan process<No>",
        "CreateArReport StringCchPrintfW failed in scan process",
        "CreateArReport StringCchLengthW failed in scan processes",
        "CreateArReport Error in writing scan processes",
        "CreateArReport StringCchCopyW failed in scan ADS",
        "CreateArReport StringCchCopyW failed in scan ADS Yes",
        "CreateArReport StringCchCopyW failed in scan ADS No",
        "CreateArReport StringCchPrintfW failed in scan ADS",
        "CreateArReport StringCchLengthW failed in scan ADS",
        "CreateArReport Error in writing scan ADS",
        "CreateArReport StringCchCopyW failed in line",
        "CreateArReport Error in writing line break",
        "WriteLine Error in line",
        "WriteArObjects Invalid parameters",
        "WriteArObjects StringCchCopyW failed for no threat",
        "WriteArObjects StringCchLengthW failed in hidden threats",
        "WriteArObjects Error in writing no threat",
        "WriteArObjects StringCchCopyW failed for status",
        "WriteArObjects StringCchCopyW failed for status hidden",
        "WriteArObjects StringCchPrintfW failed for status",
        "WriteArObjects StringCchLengthW failed for status",
        "WriteArObjects Error in writing registry status",
        "WriteArObjects Error in writing status",
        "WriteArObjects Error in writing hidden status",
        "WriteArObjects StringCchCopyW failed in object type registry",
        "WriteArObjects StringCchPrintfW failed for object type registry",
        "WriteArObjects StringCchLengthW failed in object type registry",
        "WriteArObjects Error in writing registry objects type",
        "WriteArObjects StringCchCopyW failed in object name registry",
        "WriteArObjects StringCchCopyW failed in object name n/a",
        "WriteArObjects StringCchPrintfW failed for object name",
        "WriteArObjects StringCchLengthW failed in object name",
        "WriteArObjects Error in writing registry objects name",
        "WriteArObjects StringCchCopyW failed in object path registry",
        "WriteArObjects StringCchLengthW failed in registry path length",
        "WriteArObjects StringCchPrintfW failed in object path registry",
        "WriteArObjects StringCchLengthW failed in object path registry",
        "WriteArObjects Error in writing registry keyname",
        "WriteArObjects StringCchCopyW failed in object type file/ADS",
        "WriteArObjects StringCchCopyW failed in object name file/ADS",
        "WriteArObjects StringCchCopyW failed in object type ADS",
        "WriteArObjects StringCchCopyW failed in object type file",
        "WriteArObjects StringCchPrintfW failed in object type file",
        "WriteArObjects StringCchLengthW failed in object type file",
        "WriteArObjects Error in writing file objects",
        "WriteArObjects StringCchLengthW failed in filename length",
        "WriteArObjects StringCchCopyW failed in string N/A",
        "WriteArObjects StringCchCopyW failed in object path file",
        "WriteArObjects StringCchPrintfW failed in object type file path",
        "WriteArObjects Error in writing file name",
        "WriteArObjects StringCchCopyW failed in object type process",
        "WriteArObjects StringCchPrintfW failed for process",
        "WriteArObjects StringCchLengthW failed in object type process",
        "WriteArObjects Error in writing process object type",
        "WriteArObjects StringCchCopyW failed in object name",
        "WriteArObjects StringCchLengthW failed in process name length",
        "WriteArObjects StringCchPrintfW failed in process name",
        "WriteArObjects StringCchLengthW failed in process name",
        "WriteArObjects Error in writing process name",
        "WriteArObjects StringCchCopyW failed in object path process",
        "WriteArObjects StringCchPrintfW failed in process path",
        "WriteArObjects StringCchLengthW failed in process path",
        "WriteArObjects Error in writing process path",
        "WriteArObjects StringCchCopyW failed in writing process pid",
        "WriteArObjects StringCchPrintfW failed in object type process",
        "WriteArObjects Error in writing process id",
        "WriteArObjects Error in writing line break",
        "WriteArStatistics Invalid parameters",
        "WriteArStatistics StringCchCopyW Failed for line",
        "WriteArStatistics StringCchLengthW Failed for line",
        "WriteArStatistics Error in writing line",
        "WriteArStatistics StringCchCopyW Failed for scan started string",
        "WriteArStatistics StringCchPrintfW Failed for scan started",
        "WriteArStatistics StringCchLengthW Failed for scan start",
        "WriteArStatistics Error in writing scan start time",
        "WriteArStatistics StringCchCopyW Failed for scan finish",
        "WriteArStatistics StringCchPrintfW Failed for scan finish",
        "WriteArStatistics StringCchLengthW Failed for scan finish",
        "WriteArStatistics Error in writing scan finish time",
        "WriteArStatistics StringCchCopyW Failed for scan status",
        "WriteArStatistics StringCchPrintfW Failed for scan status",
        "WriteArStatistics StringCchLengthW Failed for scan status",
        "WriteArStatistics Error in writing scan status",
        "WriteArStatistics StringCchCopyW Failed for total files scanned",
        "WriteArStatistics StringCchPrintfW Failed for total files scanned",
        "WriteArStatistics StringCchLengthW Failed for total files",
        "WriteArStatistics Error in writing total file scanned",
        "WriteArStatistics StringCchprintfW Failed for hidden files",
        "WriteStatistics StringCchLengthW Failed for hidden files",
        "WriteArStatistics Error in writing total file hidden",
        "WriteArStatistics StringCchCopyW Failed for hidden processes string",
        "WriteArStatistics StringCchPrintfW Failed for hidden processes",
        "WriteArStatistics StringCchlengthW Failed for hidden processes",
        "WriteArStatistics Error in writing total hidden process",
        "WriteArStatistics StringCchCopyW Failed for hidden registry items",
        "WriteArstatistics StringCchprintfW Failed for hidden registry",
        "WriteArStatistics StringCchlengthW Failed for hidden registry",
        "WriteArStatistics Error in writing total hidden key count",
        "WriteArStatistics StringCchCopyW Failed for scan complete status",
        "WriteArStatistics StringCchCopyW Failed for scan incomplete",
        "WriteArStatistics StringCchCopyW Failed for scan inerrupt status",
        "WriteArStatistics Invalid status",
        "WriteArStatistics Error in writing line break",
    };
    // Not reachable with the seam and the records alone:
    // - "CreateArReport Invalid Parameter": the export refuses a call with a
    //   zero argument before the composer runs; the entry point's tests reach
    //   it by calling the composer of the test build directly.
    // - "<writer> Format check failed for text <ID>": a library text with
    //   other conversions, not a failing call; the hostile library tests reach it.
    int cReached = 0;
    for (const char *psz : apszMessages) {
        if (g_reached.count(psz))
            cReached++;
        else
            ADD_FAILURE() << "never logged as a failing step: \"" << psz << "\"";
    }
    printf("[ figures  ] %d of %d table messages reached (2 more not reachable by injection)\n", cReached,
           (int)(sizeof(apszMessages) / sizeof(apszMessages[0])));
}
