// The report's open on a hostile machine, second round: a report path that
// leads to a pipe, a console, a device, the device namespace or, through a
// linked folder, somewhere else than asked is refused like a path that
// cannot be opened, before anything is written; and no open of the library
// lets a pipe's server act as the scanner.
//
// The pipe's server is this program started again (ChildPart). A folder
// link is a Unix symbolic link in the Wine prefix (report_links.sh makes
// C:\dorsk-links\lnk, leading to C:\windows), the stand-in for a junction.
// What Wine cannot show (a share that leads to a pipe, a console, the
// impersonation level an open grants) goes through the test build's seam.
// Last, the end of a detected stack overrun where no fast fail exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "pe_image.h"
#include "seam_hooks.h"

using namespace dorsk_test;

namespace {

// The only quality of service an open may ask for: the server of a pipe may
// identify the scanner, never impersonate it.
const DWORD SQOS_IDENTIFICATION = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// One call, and the thread's last-error code right after it. The code is set
// to another value first, so that a call that sets none shows.
struct CallResult {
    BOOLEAN bResult;
    DWORD dwError;
};

CallResult WriteWithError(Scan &scan, const std::wstring &path, PFN_WRITE_RAW pfn)
{
    SetLastError(0x1234ABCD);
    BOOLEAN b = scan.Write(path, 1, pfn);
    DWORD dwError = GetLastError();
    return { b, dwError };
}

const char *BuildName(PFN_WRITE_RAW pfn)
{
    return pfn == TestExport() ? "test build" : "dorsk.dll";
}

// The log's last two lines after a report path was refused.
std::string RefusedTail(const std::wstring &path)
{
    return "CreateArReport " + ToUtf8(L"Unable to open file: " + path) + " | WriteArScanResult CreateArReport failed";
}

std::string LastLines(size_t n)
{
    std::vector<std::string> log = LogEntries();
    return Join(std::vector<std::string>(log.end() - std::min(n, log.size()), log.end()), " | ");
}

std::wstring Slashed(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t &wch : text)
        wch = (wchar_t)towupper(wch);
    return text;
}

// The report a scan gives at an ordinary path, date masked: what an accepted
// path must have written.
std::string PlainReport(Scan &scan)
{
    std::wstring path = WorkPath(L"plain.txt");
    if (!scan.Write(path, 0))
        return "(no report at an ordinary path)";
    std::string text = MaskDate(ReportText(path));
    RemoveFile(path);
    return text;
}

// ---- the test build's report open --------------------------------------

// The test build's report calls, recorded, and a path that leads elsewhere
// than its name says (what a share or a console would open on Windows): an
// open of `from` opens `to`.
class ReportOpens {
public:
    explicit ReportOpens(const std::wstring &from = L"", const std::wstring &to = L"") : m_from(from), m_to(to)
    {
        const REPORT_OS &next = SeamCounter::NextReport();
        if (!m_from.empty())
            m_counter.Report().CreateFileW = [this, &next](LPCWSTR pwszPath, DWORD dwAccess, DWORD dwShare,
                                                           LPSECURITY_ATTRIBUTES pAttributes, DWORD dwDisposition,
                                                           DWORD dwFlags, HANDLE hTemplate) {
                if (m_from == pwszPath)
                    pwszPath = m_to.c_str();
                return next.pfnCreateFileW(pwszPath, dwAccess, dwShare, pAttributes, dwDisposition, dwFlags, hTemplate);
            };
        m_counter.Record();
    }
    ReportOpens(const ReportOpens &) = delete;
    ReportOpens &operator=(const ReportOpens &) = delete;

    SeamCounter &Counter() { return m_counter; }
    // The flags of every open the report asked for, in order.
    std::vector<DWORD> Flags() const
    {
        std::vector<DWORD> flags;
        for (const RecordedCall &c : m_counter.Recorded(SEAM_REPORT, REPORT_SLOT_CreateFileW))
            flags.push_back((DWORD)c.Arg(5));
        return flags;
    }

private:
    std::wstring m_from, m_to;
    SeamCounter m_counter;
};

// ---- the pipe's server ----------------------------------------------------

// DORSK_PIPE names a pipe \\.\pipe\<name>, which the child makes and serves
// until the test's go, reading whatever a client writes. Exit code 0: no
// client came; 1: a client came and wrote nothing; 2: a client wrote; 100
// and more: the pipe could not be made.
DWORD ServePipe(const std::wstring &name)
{
    HANDLE hPipe = CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, NULL);
    HANDLE hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (hPipe == INVALID_HANDLE_VALUE || hEvent == NULL)
        return 100 + GetLastError();
    OVERLAPPED ov = {};
    ov.hEvent = hEvent;
    bool bConnected = false, bPending = false;
    if (ConnectNamedPipe(hPipe, &ov))
        bConnected = true;
    else if (GetLastError() == ERROR_PIPE_CONNECTED)
        bConnected = true;
    else if (GetLastError() == ERROR_IO_PENDING)
        bPending = true;
    else
        return 100 + GetLastError();
    TellParentReady();
    DWORD cbRead = 0;
    BYTE abBuffer[4096];
    bool bReading = false, bOpen = true;
    while (!WaitForParentGo(20)) {
        if (bPending && WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0) {
            DWORD cb;
            bPending = false;
            bConnected = GetOverlappedResult(hPipe, &ov, &cb, FALSE) != 0;
        }
        if (!bConnected || !bOpen)
            continue;
        if (!bReading) {
            ResetEvent(hEvent);
            DWORD cb = 0;
            if (ReadFile(hPipe, abBuffer, sizeof(abBuffer), &cb, &ov))
                cbRead += cb;
            else if (GetLastError() == ERROR_IO_PENDING)
                bReading = true;
            else
                bOpen = false;   // the client went away
        } else if (WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0) {
            DWORD cb = 0;
            bReading = false;
            if (GetOverlappedResult(hPipe, &ov, &cb, FALSE))
                cbRead += cb;
            else
                bOpen = false;
        }
    }
    CancelIo(hPipe);
    return !bConnected ? 0 : cbRead == 0 ? 1 : 2;
}

const char *PipeOutcome(DWORD dwExit)
{
    switch (dwExit) {
    case 0:
        return "no client came";
    case 1:
        return "a client came and wrote nothing";
    case 2:
        return "a client wrote to the pipe";
    case STILL_ACTIVE:
        return "the server did not end";
    default:
        return "the server could not make the pipe";
    }
}

} // namespace

// Run only as a child.
TEST(PipeServer, DISABLED_Serve)
{
    ExitProcess(ServePipe(Env(L"DORSK_PIPE")));
}

// ==== what the path names ===============================================

// A report path that names a pipe, another process's \\.\pipe\<name>, is
// refused before any open in every spelling of the device namespace, so no
// client comes to the pipe. Through a share (test build: the open reaches
// the pipe, as Windows' redirector would; Wine has no such share) the pipe
// is opened asking for identification only, found to be no disk file and
// refused before anything is written. FALSE, ERROR_ACCESS_DENIED and the
// log's "Unable to open file: <path>" each time.
TEST(ReportOpen, APipeAtTheReportPathGetsNothing)
{
    struct Row {
        const char *pszName;
        std::wstring prefix;   // the path is the prefix and the pipe's name
        PFN_WRITE_RAW pfn;
        bool bThroughShare;    // the test build's open of the path opens \\.\pipe\<name>
    };
    const Row rows[] = {
        { "\\\\.\\pipe\\", L"\\\\.\\pipe\\", ShippedExport(), false },
        { "//./pipe/", L"//./pipe/", ShippedExport(), false },
        { "\\\\?\\pipe\\", L"\\\\?\\pipe\\", ShippedExport(), false },
        { "\\\\localhost\\pipe\\ (test build)", L"\\\\localhost\\pipe\\", TestExport(), true },
        { "\\\\127.0.0.1\\pipe\\ (test build)", L"\\\\127.0.0.1\\pipe\\", TestExport(), true },
    };
    Scan scan;
    ExampleScan(scan);
    int iRow = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pszName);
        std::wstring name = L"dorsk-report-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(iRow++);
        std::wstring path = row.prefix + name;
        ChildPart server("PipeServer.DISABLED_Serve", { { L"DORSK_PIPE", name } });
        ASSERT_TRUE(server.WaitReady()) << "the pipe's server is not serving";
        std::unique_ptr<ReportOpens> opens;
        if (row.bThroughShare)
            opens.reset(new ReportOpens(path, L"\\\\.\\pipe\\" + name));
        ResetLog();
        CallResult r = WriteWithError(scan, path, row.pfn);
        DWORD dwServer = server.Finish();
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(SystemReason(r.dwError), SystemReason(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastLines(2), RefusedTail(path));
        if (row.bThroughShare) {
            EXPECT_LE(dwServer, 1u) << "got: " << PipeOutcome(dwServer) << ", expected nothing written";
            std::vector<DWORD> flags = opens->Flags();
            ASSERT_EQ(flags.size(), 1u) << "opens of the report";
            EXPECT_EQ(flags[0] & SECURITY_VALID_SQOS_FLAGS, SQOS_IDENTIFICATION)
                << "the open's flags 0x" << std::hex << flags[0];
            opens.reset();   // its slots back before the reset
            ResetTestBuild();
        } else {
            EXPECT_EQ(dwServer, 0u) << "got: " << PipeOutcome(dwServer) << ", expected no client";
        }
    }
}

// Paths into the device namespace are refused before any open, written
// with backslashes, slashes or both: \\.\ and \??\ always, \\?\ unless a
// drive path or a share follows. A drive path after \\?\ writes the report
// there; \\?\UNC\server\share\ is the share \\server\share\ (Wine has no
// such share: both fail alike, after their open). Through dorsk.dll and the
// test build, which counts the opens.
TEST(ReportOpen, DeviceNamespacePathsAreRefusedBeforeAnyOpen)
{
    const std::wstring dir = WorkDir();   // C:\dorsk-tests\test_report_open\ .
    const std::wstring rel = dir.substr(3);
    enum Expected { REFUSED, WRITTEN, AS_SHARE };
    struct Row {
        std::wstring path;
        Expected eExpected;
        std::wstring other;   // WRITTEN: where the report lands; AS_SHARE: the share's own path
    };
    const std::vector<Row> rows = {
        { L"\\\\.\\C:\\" + rel + L"dev.txt", REFUSED, dir + L"dev.txt" },
        { L"//./C:/" + Slashed(rel) + L"dev.txt", REFUSED, dir + L"dev.txt" },
        { L"\\\\./C:\\" + rel + L"dev.txt", REFUSED, dir + L"dev.txt" },
        { L"/\\.\\C:\\" + rel + L"dev.txt", REFUSED, dir + L"dev.txt" },
        { L"\\??\\C:\\" + rel + L"dev.txt", REFUSED, dir + L"dev.txt" },
        { L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\" + rel + L"dev.txt", REFUSED, L"" },
        { L"//?/GLOBALROOT/Device/HarddiskVolume1/" + Slashed(rel) + L"dev.txt", REFUSED, L"" },
        { L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\dev.txt", REFUSED, L"" },
        { L"\\\\?\\pipe\\dorsk-nobody", REFUSED, L"" },
        { L"\\\\.\\NUL", REFUSED, L"" },
        { L"\\\\.\\PhysicalDrive0", REFUSED, L"" },
        { L"\\\\?\\C:dev.txt", REFUSED, dir.substr(0, 3) + L"dev.txt" },
        { L"\\\\?\\UNC\\localhost\\", REFUSED, L"" },
        { L"\\\\?\\C:\\" + rel + L"long.txt", WRITTEN, dir + L"long.txt" },
        { L"\\\\?\\c:\\" + rel + L"long.txt", WRITTEN, dir + L"long.txt" },
        { L"//?/C:/" + Slashed(rel) + L"long.txt", WRITTEN, dir + L"long.txt" },
        { L"\\\\?/C:\\" + rel + L"long.txt", WRITTEN, dir + L"long.txt" },
        { L"\\\\?\\UNC\\localhost\\C$\\" + rel + L"unc.txt", AS_SHARE, L"\\\\localhost\\C$\\" + rel + L"unc.txt" },
        { L"//?/UNC/localhost/C$/" + Slashed(rel) + L"unc.txt", AS_SHARE,
          L"//localhost/C$/" + Slashed(rel) + L"unc.txt" },
    };
    Scan scan;
    ExampleScan(scan);
    const std::string expected = PlainReport(scan);
    for (const Row &row : rows) {
        for (PFN_WRITE_RAW pfn : { ShippedExport(), TestExport() }) {
            SCOPED_TRACE(ToUtf8(row.path) + " (" + BuildName(pfn) + ")");
            if (!row.other.empty() && row.eExpected != AS_SHARE)
                RemoveFile(row.other);
            long cOpens = 0;
            CallResult r;
            {
                SeamCounter counter;
                ResetLog();
                r = WriteWithError(scan, row.path, pfn);
                cOpens = counter.Calls(SEAM_REPORT, REPORT_SLOT_CreateFileW);
            }
            std::string tail = LastLines(2);
            switch (row.eExpected) {
            case REFUSED:
                EXPECT_FALSE(r.bResult);
                EXPECT_EQ(SystemReason(r.dwError), SystemReason(ERROR_ACCESS_DENIED));
                EXPECT_EQ(tail, RefusedTail(row.path));
                if (pfn == TestExport()) {
                    EXPECT_EQ(cOpens, 0) << "opens of the report";
                }
                if (!row.other.empty()) {
                    EXPECT_FALSE(FileExists(row.other)) << ToUtf8(row.other) << " was written";
                }
                break;
            case WRITTEN:
                EXPECT_TRUE(r.bResult) << "got " << SystemReason(r.dwError) << ", log: " << tail;
                EXPECT_EQ(MaskDate(ReportText(row.other)), expected) << "the report at " << ToUtf8(row.other);
                break;
            case AS_SHARE: {
                CallResult share = WriteWithError(scan, row.other, pfn);
                EXPECT_EQ(r.bResult, share.bResult);
                EXPECT_EQ(SystemReason(r.dwError), SystemReason(share.dwError)) << "got, and as the share";
                if (pfn == TestExport()) {
                    EXPECT_EQ(cOpens, 1) << "opens of the report";
                }
                break;
            }
            }
            if (!row.other.empty() && row.eExpected != AS_SHARE)
                RemoveFile(row.other);
        }
    }
}

// A console or a device at the report path is refused like a path that
// cannot be opened, before anything is written: NUL, also as a name in a
// folder, which the system makes the device; CON through the test build,
// whose open of CON reaches the null device (Wine gives a test no console;
// a console is a character device too).
TEST(ReportOpen, AConsoleOrADeviceIsRefused)
{
    struct Row {
        std::wstring path;
        PFN_WRITE_RAW pfn;
        std::wstring reached;   // the test build's open of the path opens this
    };
    const Row rows[] = {
        { L"NUL", ShippedExport(), L"" },
        { L"nul", ShippedExport(), L"" },
        { WorkPath(L"NUL"), ShippedExport(), L"" },
        { L"NUL", TestExport(), L"" },
        { L"CON", TestExport(), L"NUL" },
        { L"CONOUT$", TestExport(), L"NUL" },
    };
    Scan scan;
    ExampleScan(scan);
    for (const Row &row : rows) {
        SCOPED_TRACE(ToUtf8(row.path) + " (" + BuildName(row.pfn) + ")");
        long cWrites = 0;
        std::vector<DWORD> flags;
        CallResult r;
        {
            ReportOpens opens(row.reached.empty() ? L"" : row.path, row.reached);
            ResetLog();
            r = WriteWithError(scan, row.path, row.pfn);
            cWrites = opens.Counter().Calls(SEAM_REPORT, REPORT_SLOT_Write);
            flags = opens.Flags();
        }
        EXPECT_FALSE(r.bResult);
        EXPECT_EQ(SystemReason(r.dwError), SystemReason(ERROR_ACCESS_DENIED));
        EXPECT_EQ(LastLines(2), RefusedTail(row.path));
        if (row.pfn == TestExport()) {
            EXPECT_EQ(cWrites, 0) << "writes to the device";
            ASSERT_EQ(flags.size(), 1u) << "opens of the report";
            EXPECT_EQ(flags[0] & SECURITY_VALID_SQOS_FLAGS, SQOS_IDENTIFICATION)
                << "the open's flags 0x" << std::hex << flags[0];
        }
        ResetTestBuild();
    }
}

// ==== where the path leads ================================================

// C:\dorsk-links\lnk is a link to C:\windows (a Unix symbolic link, the
// stand-in for a junction or a mount point): a report asked for through it
// would land in C:\windows. An existing file there is left exactly as it
// was, a new one is not left behind; FALSE and ERROR_ACCESS_DENIED like any
// refused path. Folders that only look different (another case, a short
// 8.3 name, "..", slashes) are the folder asked for, and the report is
// written there.
TEST(ReportOpen, AReportThroughALinkedFolderIsRefused)
{
    const std::wstring link = L"C:\\dorsk-links\\lnk\\";
    const std::wstring victim = L"C:\\windows\\dorsk-open-victim.ini";
    const std::wstring fresh = L"C:\\windows\\dorsk-open-new.ini";
    const std::string victimBytes = "[dorsk]\r\nvictim=the system's own settings\r\n";
    ASSERT_TRUE(WriteBytes(victim, victimBytes));
    ASSERT_TRUE(ReadBytes(link + L"dorsk-open-victim.ini") == victimBytes)
        << ToUtf8(link) << " leads nowhere: report_links.sh (the test test_report_open_link) makes it";
    RemoveFile(fresh);

    const std::wstring dir = WorkDir();
    const std::wstring longFolder = dir + L"A Folder With A Long Name";
    ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    wchar_t wszShort[MAX_PATH];
    DWORD cchShort = GetShortPathNameW(longFolder.c_str(), wszShort, MAX_PATH);
    ASSERT_TRUE(cchShort > 0 && cchShort < MAX_PATH);
    const std::wstring shortFolder = wszShort;
    ASSERT_NE(ToUtf8(shortFolder), ToUtf8(longFolder)) << "the system gives the folder no short name";
    CreateDirectoryW((dir + L"sub").c_str(), NULL);

    struct Row {
        const char *pszName;
        std::wstring path;
        bool bWritten;
        std::wstring lands;   // written: where the report lands
    };
    const Row rows[] = {
        { "an existing file through the linked folder", link + L"dorsk-open-victim.ini", false, L"" },
        { "a new file through the linked folder", link + L"dorsk-open-new.ini", false, L"" },
        { "the folder in other case", Upper(dir) + L"case.txt", true, dir + L"case.txt" },
        { "a short 8.3 name of the folder", shortFolder + L"\\short.txt", true, longFolder + L"\\short.txt" },
        { "a folder, then ..", dir + L"sub\\..\\dots.txt", true, dir + L"dots.txt" },
        { "slashes", Slashed(dir) + L"slashes.txt", true, dir + L"slashes.txt" },
    };
    Scan scan;
    ExampleScan(scan);
    const std::string expected = PlainReport(scan);
    for (const Row &row : rows) {
        for (PFN_WRITE_RAW pfn : { ShippedExport(), TestExport() }) {
            SCOPED_TRACE(std::string(row.pszName) + ": " + ToUtf8(row.path) + " (" + BuildName(pfn) + ")");
            ResetLog();
            CallResult r = WriteWithError(scan, row.path, pfn);
            if (row.bWritten) {
                EXPECT_TRUE(r.bResult) << "got " << SystemReason(r.dwError) << ", log: " << LastLines(2);
                EXPECT_EQ(MaskDate(ReportText(row.lands)), expected) << "the report at " << ToUtf8(row.lands);
                RemoveFile(row.lands);
                continue;
            }
            EXPECT_FALSE(r.bResult);
            EXPECT_EQ(SystemReason(r.dwError), SystemReason(ERROR_ACCESS_DENIED));
            EXPECT_EQ(LastLines(2), RefusedTail(row.path));
            std::string now = ReadBytes(victim);
            EXPECT_TRUE(now == victimBytes) << "the link's target has " << now.size() << " bytes, expected "
                                            << victimBytes.size() << " unchanged: "
                                            << Utf16leToUtf8(now.substr(0, 80));
            EXPECT_FALSE(FileExists(fresh)) << ToUtf8(fresh) << " was left behind";
            ASSERT_TRUE(WriteBytes(victim, victimBytes));
            RemoveFile(fresh);
        }
    }
    RemoveFile(victim);
}

// ==== what every open asks for =============================================

// Every CreateFileW of a whole call with the log on (test build) passes
// SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, so that a name that
// leads to a pipe lets its server identify the scanner, never act as it:
// the report's open, the log's opens of every line, the new log made when
// the old one was another's (moved aside), and the opens around a roll-over
// (the limit set low).
TEST(ReportOpen, EveryOpenOfACallAsksForIdentificationOnly)
{
    ResetLog();
    ASSERT_TRUE(WriteBytes(LogPath(), Utf8ToUtf16le("a log another process made\r\n")));   // not this library's
    TestApi()->pLogState->dwMaxLogFileSize = 2000;
    Scan scan;
    EveryKindScan(scan);
    std::wstring report = WorkPath(L"sqos.txt");
    std::vector<RecordedCall> calls;
    {
        SeamCounter counter;
        counter.Record();
        EXPECT_TRUE(scan.Write(report, 1, TestExport()));
        calls = counter.Recorded();
    }
    long cReport = 0, cLog = 0, cMade = 0;
    long cMoves = 0;   // renames by handle
    for (const RecordedCall &call : calls) {
        if (call.Is(SEAM_LOG, LOG_SLOT_SetFileInformationByHandle) &&
            (FILE_INFO_BY_HANDLE_CLASS)call.Arg(1) == FileRenameInfo && call.uResult != 0)
            cMoves++;
        bool bReport = call.Is(SEAM_REPORT, REPORT_SLOT_CreateFileW);
        if (!bReport && !call.Is(SEAM_LOG, LOG_SLOT_CreateFileW))
            continue;
        DWORD dwDisposition = (DWORD)call.Arg(4), dwFlags = (DWORD)call.Arg(5);
        (bReport ? cReport : cLog)++;
        cMade += !bReport && dwDisposition == CREATE_NEW ? 1 : 0;
        char szFlags[32];
        snprintf(szFlags, sizeof(szFlags), "0x%08lX", (unsigned long)dwFlags);
        EXPECT_EQ(dwFlags & SECURITY_VALID_SQOS_FLAGS, SQOS_IDENTIFICATION)
            << (bReport ? "report" : "log") << " open of " << ToUtf8(call.text) << ", disposition " << dwDisposition
            << ": flags " << szFlags;
    }
    EXPECT_EQ(cReport, 1) << "opens of the report";
    EXPECT_GE(cMade, 1) << "no new log was made for the one another process made";
    EXPECT_GE(cMoves, 2) << "the old log moved aside and at least one roll-over";
    EXPECT_GT(ReadLog().size(), 0u);
    printf("[ figures  ] %ld opens in one call (%ld of the report, %ld of the log), %ld moves by handle\n",
           cReport + cLog, cReport, cLog, cMoves);
    RemoveFile(report);
    ResetLog();
}

// ==== the overrun's end ===================================================

namespace {

// In the child: the loaded dorsk.dll's import of pszName pointed at pvNew.
bool PointImportAt(HMODULE hModule, const char *pszName, void *pvNew)
{
    BYTE *pb = (BYTE *)hModule;
    const IMAGE_NT_HEADERS32 *pNt = (const IMAGE_NT_HEADERS32 *)(pb + ((const IMAGE_DOS_HEADER *)pb)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const IMAGE_IMPORT_DESCRIPTOR *pDesc = (const IMAGE_IMPORT_DESCRIPTOR *)(pb + dir.VirtualAddress);
         dir.VirtualAddress != 0 && pDesc->Name != 0; pDesc++) {
        DWORD dwNames = pDesc->OriginalFirstThunk != 0 ? pDesc->OriginalFirstThunk : pDesc->FirstThunk;
        const IMAGE_THUNK_DATA32 *pName = (const IMAGE_THUNK_DATA32 *)(pb + dwNames);
        IMAGE_THUNK_DATA32 *pSlot = (IMAGE_THUNK_DATA32 *)(pb + pDesc->FirstThunk);
        for (; pName->u1.AddressOfData != 0; pName++, pSlot++) {
            if (IMAGE_SNAP_BY_ORDINAL32(pName->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *pByName = (const IMAGE_IMPORT_BY_NAME *)(pb + pName->u1.AddressOfData);
            if (strcmp((const char *)pByName->Name, pszName) != 0)
                continue;
            DWORD dwOld;
            if (!VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), PAGE_READWRITE, &dwOld))
                return false;
            pSlot->u1.Function = (DWORD)(uintptr_t)pvNew;
            VirtualProtect(&pSlot->u1.Function, sizeof(pSlot->u1.Function), dwOld, &dwOld);
            return true;
        }
    }
    return false;
}

std::wstring g_overrunMarks;   // the child's marks: the feature asked for, an exception seen

void Mark(const char *pszWhat)
{
    std::string text = ReadBytes(g_overrunMarks);
    WriteBytes(g_overrunMarks, text + pszWhat + "\n");
}

// Windows before 8: no fast fail.
BOOL WINAPI NoFastFail(DWORD dwFeature)
{
    if (dwFeature == PF_FASTFAIL_AVAILABLE) {
        Mark("asked for PF_FASTFAIL_AVAILABLE");
        return FALSE;
    }
    return IsProcessorFeaturePresent(dwFeature);
}

LONG CALLBACK SeeException(EXCEPTION_POINTERS *pInfo)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "exception 0x%08lX", (unsigned long)pInfo->ExceptionRecord->ExceptionCode);
    Mark(sz);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A host's last chance: seen, then the process ends with the exception's code.
LONG WINAPI SeeUnhandled(EXCEPTION_POINTERS *pInfo)
{
    SeeException(pInfo);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// The child: dorsk.dll's stack protector's failure routine called, as a
// detected overrun calls it, with a host's handlers in place; DORSK_OVERRUN
// "no fast fail" makes the DLL's IsProcessorFeaturePresent say that the
// fast fail interrupt is missing. Marks go to DORSK_OVERRUN_MARKS. Exit
// code 0x0BAD when the routine returned, 2 and 3 when the child could not
// set up.
TEST(OverrunChild, DISABLED_Fail)
{
    g_overrunMarks = Env(L"DORSK_OVERRUN_MARKS");
    HMODULE hDll = ShippedDll();
    PeImage symbols;
    DWORD dwRva = symbols.Load(BinPath(L"dorsk.dll.debug")) ? symbols.SymbolRva("___stack_chk_fail") : 0;
    if (dwRva == 0)
        ExitProcess(2);
    if (Env(L"DORSK_OVERRUN") == L"no fast fail" &&
        !PointImportAt(hDll, "IsProcessorFeaturePresent", (void *)NoFastFail))
        ExitProcess(3);
    AddVectoredExceptionHandler(1, SeeException);
    SetUnhandledExceptionFilter(SeeUnhandled);
    void (*pfnFail)(void) = (void (*)(void))(void *)((BYTE *)hDll + dwRva);
    pfnFail();
    ExitProcess(0x0BAD);
}

// Where the fast fail interrupt is missing (before Windows 8, where int 0x29
// is an access violation a host's handler may catch and continue past),
// the process is ended at once with STATUS_STACK_BUFFER_OVERRUN: no handler
// of the host sees an exception. Where it is there (Wine says so), the
// process ends with the same code. The shipped dorsk.dll in a child, its
// import of IsProcessorFeaturePresent pointed at a stand-in.
TEST(Overrun, EndsTheProcessWithoutAnExceptionWhereNoFastFailExists)
{
    struct Row {
        const wchar_t *pwszMode;
        std::string marks;   // the child's marks; "*": not checked (how Wine raises int 0x29 is its own)
    };
    const Row rows[] = {
        { L"no fast fail", "asked for PF_FASTFAIL_AVAILABLE\n" },
        { L"fast fail", "*" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(ToUtf8(row.pwszMode));
        std::wstring marks = WorkPath(L"overrun-marks.txt");
        RemoveFile(marks);
        DWORD dwExit;
        {
            ChildPart child("OverrunChild.DISABLED_Fail",
                            { { L"DORSK_OVERRUN", row.pwszMode }, { L"DORSK_OVERRUN_MARKS", marks } });
            ASSERT_TRUE(child.Started());
            dwExit = child.Finish();
        }
        char szExit[16];
        snprintf(szExit, sizeof(szExit), "0x%08lX", (unsigned long)dwExit);
        const char *pszWhy = dwExit == 2   ? ": no ___stack_chk_fail among dorsk.dll's symbols"
                             : dwExit == 3 ? ": dorsk.dll imports no IsProcessorFeaturePresent"
                                           : "";
        EXPECT_EQ(dwExit, (DWORD)STATUS_STACK_BUFFER_OVERRUN)
            << "the child's exit code " << szExit << pszWhy << ", expected 0xC0000409";
        std::string got = ReadBytes(marks);
        if (row.marks != "*") {
            EXPECT_EQ(got, row.marks) << "what the child saw";
        }
        std::vector<std::string> seen = SplitLines(got, "\n");
        seen.erase(std::remove(seen.begin(), seen.end(), std::string()), seen.end());
        printf("[ figures  ] %s: exit code %s; the child saw: %s\n", ToUtf8(row.pwszMode).c_str(), szExit,
               seen.empty() ? "nothing" : Join(seen, ", ").c_str());
        RemoveFile(marks);
    }
}
