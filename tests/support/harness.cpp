// harness.cpp
#include "harness.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace dorsk_test {

static HMODULE LoadFromBin(const wchar_t *pwszName)
{
    HMODULE hModule = LoadLibraryW(BinPath(pwszName).c_str());
    if (hModule == NULL) {
        fprintf(stderr, "cannot load %ls (error %lu)\n", pwszName, GetLastError());
        abort();
    }
    return hModule;
}

HMODULE ShippedDll()
{
    static HMODULE hDll = LoadFromBin(L"dorsk.dll");
    return hDll;
}

PFN_WRITE_RAW ShippedExport()
{
    return (PFN_WRITE_RAW)(void *)GetProcAddress(ShippedDll(), "WriteArScanResult");
}

static LOG_STATE s_LoadedLogState;   // the test build's log settings as loaded

const DORSK_TEST_API *TestApi()
{
    static const DORSK_TEST_API *pApi = [] {
        const DORSK_TEST_API *p =
            ((PFN_DORSK_TEST_API)(void *)GetProcAddress(LoadFromBin(L"dorsk_test.dll"), "DorskTestApi"))();
        s_LoadedLogState = *p->pLogState;
        return p;
    }();
    return pApi;
}

void ResetTestBuild()
{
    const DORSK_TEST_API *pApi = TestApi();
    pApi->pfnResetOsSeam();
    pApi->pLogState->dwMaxLogFileSize = s_LoadedLogState.dwMaxLogFileSize;
    pApi->pLogState->dwLogLevelMask = s_LoadedLogState.dwLogLevelMask;
    pApi->pLogState->pwszModuleName = s_LoadedLogState.pwszModuleName;
    pApi->pLogState->bLogSecured = s_LoadedLogState.bLogSecured;
}

PFN_WRITE_RAW TestExport()
{
    return (PFN_WRITE_RAW)(void *)TestApi()->pfnWriteArScanResult;
}

std::wstring ExeDir()
{
    wchar_t wszPath[MAX_PATH];
    DWORD cch = GetModuleFileNameW(NULL, wszPath, MAX_PATH);
    std::wstring path(wszPath, cch);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring BinPath(const std::wstring &file)
{
    return ExeDir() + file;
}

std::wstring WinePath(const std::string &unixPath)
{
    std::wstring path = L"Z:" + FromUtf8(unixPath);
    for (auto &wch : path)
        if (wch == L'/')
            wch = L'\\';
    return path;
}

std::wstring SourcePath(const std::wstring &relative)
{
    std::wstring path = WinePath(DORSK_SOURCE_DIR) + L"\\" + relative;
    for (auto &wch : path)
        if (wch == L'/')
            wch = L'\\';
    return path;
}

static void EmptyFolder(const std::wstring &folder)
{
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = folder + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            EmptyFolder(path + L"\\");
            RemoveDirectoryW(path.c_str());
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
}

std::wstring WorkDir()
{
    static std::wstring dir = [] {
        wchar_t wszExe[MAX_PATH];
        GetModuleFileNameW(NULL, wszExe, MAX_PATH);
        std::wstring name = wszExe;
        name = name.substr(name.find_last_of(L'\\') + 1);
        name = name.substr(0, name.find_last_of(L'.'));
        CreateDirectoryW(L"C:\\dorsk-tests", NULL);
        std::wstring folder = L"C:\\dorsk-tests\\" + name + L"\\";
        CreateDirectoryW(folder.c_str(), NULL);
        EmptyFolder(folder);
        return folder;
    }();
    return dir;
}

std::wstring WorkPath(const std::wstring &name)
{
    return WorkDir() + name;
}

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadBytes(const std::wstring &path)
{
    std::string bytes;
    FILE *pFile = _wfopen(path.c_str(), L"rb");
    if (pFile == NULL)
        return bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        bytes.append(buf, n);
    fclose(pFile);
    return bytes;
}

bool WriteBytes(const std::wstring &path, const std::string &bytes)
{
    FILE *pFile = _wfopen(path.c_str(), L"wb");
    if (pFile == NULL)
        return false;
    bool bOk = fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    return fclose(pFile) == 0 && bOk;
}

bool CopyToWork(const std::wstring &from, const std::wstring &name)
{
    return CopyFileW(from.c_str(), WorkPath(name).c_str(), FALSE) != 0;
}

void RemoveFile(const std::wstring &path)
{
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], cb, NULL, NULL);
    return out;
}

std::wstring FromUtf8(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
    std::wstring out(cch, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], cch);
    return out;
}

std::string Utf16leToUtf8(const std::string &bytes)
{
    std::wstring wide(bytes.size() / 2, L'\0');
    memcpy(&wide[0], bytes.data(), wide.size() * 2);
    std::string out = ToUtf8(wide);
    if (bytes.size() % 2)
        out += "<odd byte>";
    return out;
}

std::string Utf8ToUtf16le(const std::string &text)
{
    std::wstring wide = FromUtf8(text);
    return std::string((const char *)wide.data(), wide.size() * 2);
}

std::vector<std::string> SplitLines(const std::string &text, const std::string &separator)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(separator, pos);
        if (next == std::string::npos) {
            lines.push_back(text.substr(pos));
            return lines;
        }
        lines.push_back(text.substr(pos, next - pos));
        pos = next + separator.size();
    }
}

std::string DiffLines(const std::string &expected, const std::string &got, const std::string &separator)
{
    if (expected == got)
        return std::string();
    std::vector<std::string> e = SplitLines(expected, separator), g = SplitLines(got, separator);
    size_t n = e.size() > g.size() ? e.size() : g.size();
    for (size_t i = 0; i < n; i++) {
        std::string el = i < e.size() ? "\"" + e[i] + "\"" : "(no line)";
        std::string gl = i < g.size() ? "\"" + g[i] + "\"" : "(no line)";
        if (el != gl) {
            std::ostringstream os;
            os << "line " << (i + 1) << ": expected " << el << ", got " << gl << " (" << e.size()
               << " lines expected, " << g.size() << " got)";
            return os.str();
        }
    }
    return "texts differ in their line separators";
}

std::string ReportText(const std::wstring &path)
{
    return Utf16leToUtf8(ReadBytes(path));
}

bool IsDateLine(const std::string &line)
{
    static const std::regex date(
        "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [0-3][0-9] "
        "(January|February|March|April|May|June|July|August|September|October|November|December), "
        "[0-9]{4}, Time [0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    return std::regex_match(line, date);
}

std::string MaskDate(const std::string &report)
{
    size_t first = report.find("\r\n");
    if (first == std::string::npos)
        return report;
    size_t second = report.find("\r\n", first + 2);
    if (second == std::string::npos)
        second = report.size();
    return report.substr(0, first + 2) + "<DATE>" + report.substr(second);
}

std::string ExpectedReport(const std::string &name)
{
    std::ifstream in(ToUtf8(SourcePath(L"tests\\expected\\" + FromUtf8(name))), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string out;
    for (char ch : text) {
        if (ch == '\n')
            out += "\r\n";
        else if (ch != '\r')
            out += ch;
    }
    return out;
}

Scan::Scan()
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

static void CopyField(WCHAR *pwszField, const std::wstring &text)
{
    size_t cch = text.size() < AR_MAX_TEXT ? text.size() : AR_MAX_TEXT;
    memcpy(pwszField, text.data(), cch * sizeof(WCHAR));   // a text of 1024 is left unterminated on purpose
    if (cch < AR_MAX_TEXT)
        pwszField[cch] = L'\0';
}

AR_REGISTRY_OBJECT &Scan::AddRegistry(const std::wstring &path)
{
    Registry.emplace_back();
    AR_REGISTRY_OBJECT &node = Registry.back();
    memset(&node, 0, sizeof(node));
    CopyField(node.wszPath, path);
    if (Registry.size() > 1)
        Registry[Registry.size() - 2].pNext = &node;
    Result.pRegistryList = &Registry.front();
    return node;
}

AR_FILE_OBJECT &Scan::AddFile(const std::wstring &path, DWORD dwObjectType)
{
    Files.emplace_back();
    AR_FILE_OBJECT &node = Files.back();
    memset(&node, 0, sizeof(node));
    CopyField(node.wszPath, path);
    node.dwObjectType = dwObjectType;
    if (Files.size() > 1)
        Files[Files.size() - 2].pNext = &node;
    Result.pFileList = &Files.front();
    return node;
}

AR_PROCESS_OBJECT &Scan::AddProcess(DWORD dwPid, const std::wstring &name, const std::wstring &path)
{
    Processes.emplace_back();
    AR_PROCESS_OBJECT &node = Processes.back();
    memset(&node, 0, sizeof(node));
    node.dwProcessId = dwPid;
    CopyField(node.wszName, name);
    CopyField(node.wszPath, path);
    if (Processes.size() > 1)
        Processes[Processes.size() - 2].pNext = &node;
    Result.pProcessList = &Processes.front();
    return node;
}

Scan &Scan::Type(BYTE bScanType) { Settings.bScanType = bScanType; return *this; }
Scan &Scan::Flags(DWORD dwScanFlags) { Settings.dwScanFlags = dwScanFlags; return *this; }
Scan &Scan::Status(BYTE b) { bStatus = b; return *this; }

Scan &Scan::Times(WORD h1, WORD m1, WORD s1, WORD h2, WORD m2, WORD s2)
{
    StartTime.wHour = h1; StartTime.wMinute = m1; StartTime.wSecond = s1;
    FinishTime.wHour = h2; FinishTime.wMinute = m2; FinishTime.wSecond = s2;
    return *this;
}

Scan &Scan::Counters(DWORD dwTotal, DWORD dwFiles, DWORD dwProcesses, DWORD dwRegistry)
{
    Result.dwTotalFilesScanned = dwTotal;
    Result.dwHiddenFiles = dwFiles;
    Result.dwHiddenProcesses = dwProcesses;
    Result.dwHiddenRegistryItems = dwRegistry;
    return *this;
}

Scan &Scan::Library(const std::wstring &folder, const std::wstring &newName)
{
    memset(ModuleInfo.wszModulePath, 0, sizeof(ModuleInfo.wszModulePath));
    wcsncpy(ModuleInfo.wszModulePath, folder.c_str(), AR_MAX_MODULE_PATH);
    return Row(0, L"pintra.dll", newName);
}

Scan &Scan::Row(int iRow, const std::wstring &oldName, const std::wstring &newName)
{
    AR_MODULE_NAME_ENTRY &row = ModuleInfo.aModuleNames[iRow];
    memset(&row, 0, sizeof(row));
    memcpy(row.wszOldModuleName, oldName.data(), (oldName.size() < 13 ? oldName.size() : 13) * sizeof(WCHAR));
    memcpy(row.wszNewModuleName, newName.data(), (newName.size() < 13 ? newName.size() : 13) * sizeof(WCHAR));
    return *this;
}

BOOLEAN Scan::Write(const std::wstring &reportPath, DWORD dwEnableLog, PFN_WRITE_RAW pfn)
{
    if (pfn == nullptr)
        pfn = ShippedExport();
    return pfn(&Result, &ModuleInfo, &Settings, &StartTime, &FinishTime, &bStatus, reportPath.c_str(), &iReserved,
               dwEnableLog);
}

void ExampleScan(Scan &scan)
{
    scan.AddRegistry(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hxdrv");
    scan.AddProcess(1337, L"hxsvc.exe", L"C:\\Windows\\System32\\hxsvc.exe");
    scan.Flags(AR_SCAN_REGISTRY | AR_SCAN_FILES | AR_SCAN_PROCESSES).Type(AR_SCAN_TYPE_AUTO)
        .Status(AR_STATUS_COMPLETE).Times(9, 5, 3, 9, 17, 41).Counters(48213, 0, 1, 1);
}

std::wstring LogPath() { return L"C:\\velmo.log"; }
std::wstring BackupPath() { return L"C:\\velmo.bak"; }

void ResetLog()
{
    RemoveFile(LogPath());
    RemoveFile(BackupPath());
}

std::vector<LogLine> ParseLog(const std::string &bytes)
{
    static const std::regex layout("([0-2][0-9]:[0-5][0-9]:[0-6][0-9]):([0-9A-F]{8}) ( *[^ ]+) ([^ ]+) (.*)");
    std::vector<LogLine> lines;
    std::string text = Utf16leToUtf8(bytes);
    std::vector<std::string> raw = SplitLines(text);
    if (!raw.empty() && raw.back().empty())
        raw.pop_back();
    for (const auto &r : raw) {
        LogLine line;
        line.raw = r;
        std::smatch m;
        if (std::regex_match(r, m, layout)) {
            line.time = m[1];
            line.thread = m[2];
            std::string module = m[3];
            line.wellFormed = module.size() >= 12 && (module.size() == 12 || module[0] != ' ');
            line.module = module.substr(module.find_first_not_of(' '));
            line.function = m[4];
            line.message = m[5];
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<LogLine> ReadLog()
{
    return ParseLog(ReadBytes(LogPath()));
}

std::vector<std::string> LogEntries()
{
    std::vector<std::string> entries;
    for (const auto &line : ReadLog())
        entries.push_back(line.wellFormed ? line.function + " " + line.message : "<malformed> " + line.raw);
    return entries;
}

std::string Join(const std::vector<std::string> &lines, const std::string &separator)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        out += (i ? separator : "") + lines[i];
    return out;
}

static int g_cDiscarded;
static std::string g_discardedText;
static BOOL (WINAPI *g_pfnRealSetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

static std::string ReadByHandle(HANDLE hFile)
{
    std::string bytes;
    char buffer[4096];
    OVERLAPPED ov = {};
    DWORD cbRead = 0;
    // Positional reads: the report's own file position is not ours to move.
    while (ReadFile(hFile, buffer, sizeof(buffer), &cbRead, &ov) && cbRead > 0) {
        bytes.append(buffer, cbRead);
        ov.Offset += cbRead;
    }
    return bytes;
}

static BOOL WINAPI CapturingSetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS eClass, LPVOID pvInfo,
                                                       DWORD cbInfo)
{
    if (eClass == FileDispositionInfo && ((FILE_DISPOSITION_INFO *)pvInfo)->DeleteFile) {
        g_cDiscarded++;
        g_discardedText = Utf16leToUtf8(ReadByHandle(hFile));
    }
    return g_pfnRealSetFileInformationByHandle(hFile, eClass, pvInfo, cbInfo);
}

DiscardCapture::DiscardCapture()
    : m_patch(TestApi()->pReportOs->pfnSetFileInformationByHandle, CapturingSetFileInformationByHandle)
{
    g_pfnRealSetFileInformationByHandle = m_patch.Saved();
    g_cDiscarded = 0;
    g_discardedText.clear();
}

DiscardCapture::~DiscardCapture() {}

int DiscardCapture::Count() const { return g_cDiscarded; }
std::string DiscardCapture::Text() const { return g_discardedText; }

SeamGuard::SeamGuard()
    : SavedReportOs(*TestApi()->pReportOs), SavedLogOs(*TestApi()->pLogOs),
      dwSavedMask(TestApi()->pLogState->dwLogLevelMask), dwSavedMax(TestApi()->pLogState->dwMaxLogFileSize)
{
}

SeamGuard::~SeamGuard()
{
    *TestApi()->pReportOs = SavedReportOs;
    *TestApi()->pLogOs = SavedLogOs;
    TestApi()->pLogState->dwLogLevelMask = dwSavedMask;
    TestApi()->pLogState->dwMaxLogFileSize = dwSavedMax;
}

void UseLibrary(Scan &scan, const wchar_t *pwszDll, const wchar_t *pwszName)
{
    ASSERT_TRUE(CopyToWork(BinPath(pwszDll), pwszName)) << ToUtf8(pwszDll);
    scan.Library(WorkDir(), pwszName);
}

Outcome WriteReport(Scan &scan, const std::wstring &path, PFN_WRITE_RAW pfn)
{
    Outcome out;
    ResetLog();
    out.bResult = scan.Write(path, 1, pfn);
    out.bExists = FileExists(path);
    if (out.bExists) {
        out.bytes = ReadBytes(path);
        out.text = Utf16leToUtf8(out.bytes);
    }
    out.log = LogEntries();
    return out;
}

std::vector<std::string> LogFrom(const std::vector<std::string> &log, const std::string &first)
{
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] == first)
            return std::vector<std::string>(log.begin() + i, log.end());
    return {};
}

bool IsTrap(const EXCEPTION_RECORD *pRecord)
{
    const BYTE *pbCode = (const BYTE *)pRecord->ExceptionAddress;
    return pRecord->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION && pbCode != NULL && pbCode[0] == 0x0F &&
           pbCode[1] == 0x0B;
}

void DescribeCodeAddress(const void *pvAddress, char *pszOut, size_t cbOut)
{
    HMODULE hModule = NULL;
    char szModule[MAX_PATH] = "?";
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)pvAddress, &hModule)) {
        snprintf(pszOut, cbOut, "%p", pvAddress);
        return;
    }
    GetModuleFileNameA(hModule, szModule, MAX_PATH);
    const char *pszName = strrchr(szModule, '\\');
    pszName = pszName != NULL ? pszName + 1 : szModule;
    DWORD dwOffset = (DWORD)((const BYTE *)pvAddress - (const BYTE *)hModule);
    const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)hModule;
    const IMAGE_NT_HEADERS *pNt = (const IMAGE_NT_HEADERS *)((const BYTE *)hModule + pDos->e_lfanew);
    snprintf(pszOut, cbOut, "%s+0x%lx (i686-w64-mingw32-addr2line -e bin/%s 0x%lx)", pszName, (unsigned long)dwOffset,
             pszName, (unsigned long)(pNt->OptionalHeader.ImageBase + dwOffset));
}

bool StartChildTest(const char *pszTest, PROCESS_INFORMATION *pInfo)
{
    wchar_t wszExe[MAX_PATH];
    GetModuleFileNameW(NULL, wszExe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(wszExe) + L"\" --gtest_filter=" + FromUtf8(pszTest) +
                       L" --gtest_also_run_disabled_tests";
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    STARTUPINFOW si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    memset(pInfo, 0, sizeof(*pInfo));
    return CreateProcessW(wszExe, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, pInfo) != 0;
}

} // namespace dorsk_test
