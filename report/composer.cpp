// composer.cpp - CreateArReport: one report from start to end, the header
// and the scan settings written here, the rest by the section writers.
#include <fcntl.h>
#include <io.h>

#include "../log/debuglog.h"
#include "../os/os_files.h"
#include "../os/os_seam.h"
#include "output.h"
#include "report.h"
#include "settings_lines.h"

static const WCHAR g_wszComposer[] = L"CreateArReport";
#define SITE(message) \
    AR_SITE \
    { \
        g_wszComposer, message \
    }

// Lines 8 to 12 (settings_lines.h): a format, and a value chosen by the scan
// type (line 8) or by one flag of dwScanFlags.
typedef struct SETTINGS_LINE {
    AR_TEXT_USE Format;
    DWORD dwFlag;           // 0: the scan type line
    AR_TEXT_USE Value[2];   // [0]: flag set, or scan type Auto; [1]: clear, or Custom
    AR_LINE_SITES Sites;
} SETTINGS_LINE;

#define AR_SETTINGS_ROW(name, format, flag, set, clear, formatMsg, setMsg, clearMsg, printMsg, lengthMsg, writeMsg) \
    { { AR_TEXT_##format, SITE(formatMsg) }, \
      flag, \
      { { AR_TEXT_##set, SITE(setMsg) }, { AR_TEXT_##clear, SITE(clearMsg) } }, \
      { SITE(printMsg), SITE(lengthMsg), SITE(writeMsg) } },
static const SETTINGS_LINE g_aSettingsLines[] = { AR_SETTINGS_LINES(AR_SETTINGS_ROW) };
#undef AR_SETTINGS_ROW

// The date line is English whatever the library's language and whatever
// locale another module of the process set: fixed names, not the runtime's.
static const LPCWSTR g_apwszDays[] = { L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                       L"Thursday", L"Friday", L"Saturday" };
static const LPCWSTR g_apwszMonths[] = { L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                         L"July",    L"August",   L"September", L"October", L"November", L"December" };

// The working storage of one call.
typedef struct COMPOSER_STORE {
    WCHAR wszLibraryPath[AR_CCH_TEXT];
    WCHAR wszLibraryName[AR_MAX_MODULE_NAME];   // the resource library's on-disk name
    union {
        struct {
            WCHAR wszProduct[AR_CCH_TEXT];   // the product name, lines 1 and 3
            WCHAR wszFormat[AR_CCH_TEXT];    // a looked-up format
            WCHAR wszValue[AR_CCH_TEXT];     // a looked-up text
            WCHAR wszLine[AR_CCH_LINE];
        };
        // The report's folder as asked for and as opened, before any line
        // is made: the two share the lines' room, not the stack's.
        struct {
            WCHAR wszAsked[AR_CCH_LINE];
            WCHAR wszFinal[AR_CCH_LINE];
        } Paths;
    };
} COMPOSER_STORE;

// A name that stays in that folder.
static BOOLEAN IsPlainFileName(LPCWSTR pwszName)
{
    if (pwszName[0] == L'\0' || wcsstr(pwszName, L"..") != NULL)
        return FALSE;
    return wcspbrk(pwszName, L"\\/:") == NULL;
}

// Finds the resource library through the module name table and loads it.
// FALSE only when the name cannot be resolved; a library that does not load
// leaves pOut->hResLib null and every text built-in.
static BOOLEAN LoadResourceLibrary(AR_OUTPUT *pOut, const AR_MODULE_INFO *pModuleInfo, COMPOSER_STORE *pStore)
{
    if (FAILED(g_ReportOs.pfnStringCchCopyW(pStore->wszLibraryPath, AR_CCH_TEXT, pModuleInfo->wszModulePath)))
        return Fail(pOut, SITE(L"StringCchCopyW failed module path"), ERROR_INVALID_DATA);
    if (!GetRandomNameFromModuleInfo(pModuleInfo, L"pintra.dll", pStore->wszLibraryName))
        return Fail(pOut, SITE(L"GetRandomNameFromModuleInfo failed"), ERROR_INVALID_DATA);
    LogInfo(L"CreateArReport:", pStore->wszLibraryName);
    // wszModulePath ends in a backslash: no separator goes between.
    if (FAILED(g_ReportOs.pfnStringCchCatW(pStore->wszLibraryPath, AR_CCH_TEXT, pStore->wszLibraryName)))
        return Fail(pOut, SITE(L"StringCchCatW failed for modulepath"), ERROR_INVALID_DATA);
    // The library is data: mapped for its resources, none of its code runs.
    // Without a row for it, or from anywhere but a plain file of a drive
    // folder, there is nothing to load.
    if (IsDrivePath(pModuleInfo->wszModulePath) && IsPlainFileName(pStore->wszLibraryName))
        pOut->hResLib = g_ReportOs.pfnLoadLibraryExW(pStore->wszLibraryPath, NULL,
                                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (pOut->hResLib == NULL)
        LogError(g_wszComposer, L"Loadlibrary failed for resource dll");
    return TRUE;
}

// Lines 8 to 12, each after the line break that ends the line before.
static BOOLEAN WriteSettingsLine(AR_OUTPUT *pOut, const SETTINGS_LINE *pLine, const AR_SCAN_SETTINGS *pScanSettings,
                                 COMPOSER_STORE *pStore)
{
    BOOLEAN bFirstValue;

    if (!EndLines(pOut, 1, g_wszComposer) || !LookupFormat(pOut, &pLine->Format, pStore->wszFormat))
        return FALSE;
    if (pLine->dwFlag == 0) {
        if (pScanSettings->bScanType != AR_SCAN_TYPE_AUTO && pScanSettings->bScanType != AR_SCAN_TYPE_CUSTOM)
            return Fail(pOut, SITE(L"Scan type invalid"), ERROR_INVALID_DATA);
        bFirstValue = pScanSettings->bScanType == AR_SCAN_TYPE_AUTO;
    } else {
        DWORD dwScanFlags = pScanSettings->dwScanFlags;   // unaligned in the packed record
        bFirstValue = (dwScanFlags & pLine->dwFlag) != 0;
    }
    return LookupText(pOut, &pLine->Value[bFirstValue ? 0 : 1], pStore->wszValue) &&
           PrintLine(pOut, pStore->wszLine, &pLine->Sites, pStore->wszFormat, pStore->wszValue);
}

// One row of lines 1 to 13 (report_lines.h), its line breaks written.
static BOOLEAN WriteHeaderRow(AR_OUTPUT *pOut, AR_ROW eRow, const AR_SCAN_SETTINGS *pScanSettings,
                              const SYSTEMTIME *pstNow, COMPOSER_STORE *pStore)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];

    switch (pRow->eKind) {
    case AR_LINE_CHOICE:   // the product name, for lines 1 and 3
        return LookupFormat(pOut, &pRow->Format, pStore->wszFormat) &&
               LookupText(pOut, &pRow->aValues[0], pStore->wszLine) &&
               PrintText(pOut, pStore->wszProduct, pRow->cchLine, pRow->Sites.Print, pStore->wszFormat,
                         pStore->wszLine);
    case AR_LINE_PRODUCT:
        return LookupFormat(pOut, &pRow->Format, pStore->wszFormat) &&
               PrintText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Print, pStore->wszFormat,
                         pStore->wszProduct) &&
               WriteText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Length, pRow->Sites.Write);
    case AR_LINE_DATE:   // "Monday, 05 January, 2015, Time 14:03:09"
        return PrintText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Print, pRow->pwszFixed,
                         g_apwszDays[pstNow->wDayOfWeek % 7], (unsigned)pstNow->wDay,
                         g_apwszMonths[(pstNow->wMonth + 11) % 12], (unsigned)pstNow->wYear, (unsigned)pstNow->wHour,
                         (unsigned)pstNow->wMinute, (unsigned)pstNow->wSecond) &&
               WriteText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Length, pRow->Sites.Write);
    case AR_LINE_VERSION:   // its first piece; the version number goes on with the line
        return LookupText(pOut, &pRow->aValues[0], pStore->wszValue) &&
               PrintText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Print, pRow->pwszFixed, pStore->wszProduct,
                         pStore->wszValue) &&
               WriteText(pOut, pStore->wszLine, AR_CCH_LINE, pRow->Sites.Length, pRow->Sites.Write);
    case AR_LINE_TEXT:
        return WriteTextRow(pOut, eRow,
                            g_aReportTexts[pRow->aValues[0].eText].cchLookup > AR_CCH_TEXT ? pStore->wszLine
                                                                                           : pStore->wszValue);
    case AR_LINE_FIXED:
        return WriteFixedRow(pOut, eRow, pStore->wszLine);
    case AR_LINE_SETTINGS:
        for (size_t i = 0; i < sizeof(g_aSettingsLines) / sizeof(g_aSettingsLines[0]); i++) {
            if (!WriteSettingsLine(pOut, &g_aSettingsLines[i], pScanSettings, pStore))
                return FALSE;
        }
        return TRUE;
    default:   // an empty line: the next row's line breaks make it
        return TRUE;
    }
}

// Lines 1 to 13; line 13 stays open for the objects section to end.
static BOOLEAN WriteHeader(AR_OUTPUT *pOut, const AR_SCAN_SETTINGS *pScanSettings, COMPOSER_STORE *pStore)
{
    SYSTEMTIME stNow = {};

    for (int iRow = AR_ROW_PRODUCT_NAME; iRow <= AR_ROW_SETTINGS_END; iRow++) {
        AR_ROW eRow = (AR_ROW)iRow;
        // The time of writing is read before line 1's line break.
        if (eRow == AR_ROW_DATE)
            g_ReportOs.pfnGetLocalTime(&stNow);
        // The settings lines write their own line breaks.
        if ((g_aReportLines[eRow].eKind != AR_LINE_SETTINGS && !BeginRow(pOut, eRow)) ||
            !WriteHeaderRow(pOut, eRow, pScanSettings, &stNow, pStore))
            return FALSE;
    }
    return TRUE;
}

// Deletes the file the handle is open on, wherever its path leads by now;
// logged when the system refuses.
static void DeleteReportFile(HANDLE hReport)
{
    FILE_DISPOSITION_INFO Disposition = { TRUE };
    if (!g_ReportOs.pfnSetFileInformationByHandle(hReport, FileDispositionInfo, &Disposition, sizeof(Disposition)))
        LogError(g_wszComposer, L"DeleteFileW failed for report file");
}

// A path into the device namespace: "\\.\", "\??\", and "\\?\" unless a
// drive path ("\\?\X:\") or a share ("\\?\UNC\server\share\") follows, with
// either separator. Such a name reaches pipes, consoles, volumes and
// devices, never only a file of a folder.
static BOOLEAN IsUncWord(LPCWSTR pwsz)
{
    return (pwsz[0] == L'U' || pwsz[0] == L'u') && (pwsz[1] == L'N' || pwsz[1] == L'n') &&
           (pwsz[2] == L'C' || pwsz[2] == L'c') && IsPathSeparator(pwsz[3]);
}

static BOOLEAN IsDevicePath(LPCWSTR pwszPath)
{
    if (pwszPath[0] == L'\\' && pwszPath[1] == L'?' && pwszPath[2] == L'?' && pwszPath[3] == L'\\')
        return TRUE;
    if (!IsPathSeparator(pwszPath[0]) || !IsPathSeparator(pwszPath[1]) ||
        (pwszPath[2] != L'.' && pwszPath[2] != L'?') || !IsPathSeparator(pwszPath[3]))
        return FALSE;
    LPCWSTR pwszRest = pwszPath + 4;
    if (pwszPath[2] == L'.')
        return TRUE;
    if (IsDriveSpec(pwszRest) && IsPathSeparator(pwszRest[2]))
        return FALSE;
    if (IsUncWord(pwszRest)) {
        // a server and a share, each of at least one unit, then a separator
        LPCWSTR p = pwszRest + 4;
        size_t cchServer = 0, cchShare = 0;
        for (; *p != L'\0' && !IsPathSeparator(*p); p++)
            cchServer++;
        if (cchServer == 0 || *p == L'\0')
            return TRUE;
        for (p++; *p != L'\0' && !IsPathSeparator(*p); p++)
            cchShare++;
        return cchShare == 0 || *p == L'\0';
    }
    return TRUE;
}

// The start of a full or final path as a plain one: "\\?\X:\..." as
// "X:\...", "\\?\UNC\server\..." as "\\server\...". pwszPath is changed in
// place for the latter.
static LPWSTR PlainPath(LPWSTR pwszPath)
{
    if (!IsPathSeparator(pwszPath[0]) || !IsPathSeparator(pwszPath[1]) || pwszPath[2] != L'?' ||
        !IsPathSeparator(pwszPath[3]))
        return pwszPath;
    if (IsUncWord(pwszPath + 4)) {
        pwszPath[6] = L'\\';
        return pwszPath + 6;
    }
    return pwszPath + 4;
}

// The units of a path's folder, its last separator included.
static int FolderUnits(LPCWSTR pwszPath)
{
    int cchFolder = 0;
    for (int i = 0; pwszPath[i] != L'\0'; i++) {
        if (pwszPath[i] == L'\\')
            cchFolder = i + 1;
    }
    return cchFolder;
}

static BOOLEAN SameText(LPCWSTR pwchOne, int cchOne, LPCWSTR pwchTwo, int cchTwo)
{
    return g_ReportOs.pfnCompareStringOrdinal(pwchOne, cchOne, pwchTwo, cchTwo, TRUE) == CSTR_EQUAL;
}

// Whether the report was opened in the folder asked for: a junction, a
// mount point or a symbolic link in a folder of the path would put it
// somewhere else. The folder of the opened file's final path against the
// folder of the full path asked for; only when they differ are the asked
// folder's short names made long, which costs a look at every folder.
static BOOLEAN IsInFolderAsked(HANDLE hReport, LPCWSTR pwszReportPath, COMPOSER_STORE *pStore)
{
    DWORD cchFinal = g_ReportOs.pfnGetFinalPathNameByHandleW(hReport, pStore->Paths.wszFinal, AR_CCH_LINE,
                                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD cchAsked = g_ReportOs.pfnGetFullPathNameW(pwszReportPath, AR_CCH_LINE, pStore->Paths.wszAsked, NULL);
    if (cchFinal == 0 || cchFinal >= AR_CCH_LINE || cchAsked == 0 || cchAsked >= AR_CCH_LINE)
        return FALSE;
    LPCWSTR pwszFinal = PlainPath(pStore->Paths.wszFinal);
    LPWSTR pwszAsked = PlainPath(pStore->Paths.wszAsked);
    int cchFinalFolder = FolderUnits(pwszFinal), cchAskedFolder = FolderUnits(pwszAsked);
    if (cchFinalFolder == 0 || cchAskedFolder == 0)
        return FALSE;
    if (SameText(pwszFinal, cchFinalFolder, pwszAsked, cchAskedFolder))
        return TRUE;
    pwszAsked[cchAskedFolder] = L'\0';
    DWORD cchRoom = (DWORD)(AR_CCH_LINE - (pwszAsked - pStore->Paths.wszAsked));
    DWORD cchLong = g_ReportOs.pfnGetLongPathNameW(pwszAsked, pwszAsked, cchRoom);   // in place, as documented
    if (cchLong == 0 || cchLong >= cchRoom)
        return FALSE;
    return SameText(pwszFinal, cchFinalFolder, pwszAsked, FolderUnits(pwszAsked));
}

// Creates or opens the report without following a final link, refuses
// anything but a plain disk file in the folder asked for, and truncates it
// only then: a file that is refused is left as it was, one this call made
// is deleted again. The handle stays for the delete.
static BOOLEAN OpenReportFile(AR_OUTPUT *pOut, LPCWSTR pwszReportPath, HANDLE *phReport, COMPOSER_STORE *pStore)
{
    SECURITY_ATTRIBUTES sa = { sizeof(sa), NULL, FALSE };   // a child of the scanner gets no handle
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    DWORD dwError = ERROR_ACCESS_DENIED;   // the refusals' code
    DWORD dwType;
    BOOLEAN bMade = FALSE;   // created or emptied here: no such file stays behind a FALSE

    // A pipe's server may identify the scanner by the open, never act as it.
    if (!IsDevicePath(pwszReportPath))
        *phReport = g_ReportOs.pfnCreateFileW(
            pwszReportPath, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, &sa, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
            NULL);
    if (*phReport != INVALID_HANDLE_VALUE)
        bMade = g_ReportOs.pfnGetLastError() != ERROR_ALREADY_EXISTS;
    if (IsDevicePath(pwszReportPath)) {
        // refused before any open
    } else if (*phReport == INVALID_HANDLE_VALUE) {
        dwError = g_ReportOs.pfnGetLastError();
    } else if ((dwType = g_ReportOs.pfnGetFileType(*phReport)) != FILE_TYPE_DISK) {
        // A pipe, a console or a device: nothing of it is ours to delete. A
        // file whose type cannot be told is deleted when this call made it.
        if (dwType != FILE_TYPE_UNKNOWN)
            bMade = FALSE;
    } else if (!g_ReportOs.pfnGetFileInformationByHandleEx(*phReport, FileBasicInfo, &basic, sizeof(basic)) ||
               !g_ReportOs.pfnGetFileInformationByHandleEx(*phReport, FileStandardInfo, &standard, sizeof(standard))) {
        // not a file whose kind can be told
    } else if (!IsPlainFileInfo(&basic, &standard)) {
        bMade = FALSE;   // whatever the open's last-error code said: a refused file is never touched
    } else if (!IsInFolderAsked(*phReport, pwszReportPath, pStore)) {
        // elsewhere than asked: a file that was there stays as it was
    } else if (standard.EndOfFile.QuadPart != 0 && !g_ReportOs.pfnSetEndOfFile(*phReport)) {
        dwError = g_ReportOs.pfnGetLastError();
    } else {
        bMade = TRUE;
        ZeroMemory(&pStore->Paths, sizeof(pStore->Paths));   // the lines' texts start empty
        pOut->fdReport = g_ReportOs.pfnOpenOsfHandle((intptr_t)*phReport, _O_RDWR | _O_BINARY);
        if (pOut->fdReport != -1)
            return TRUE;   // the descriptor owns the handle now
        dwError = ERROR_TOO_MANY_OPEN_FILES;
    }
    if (*phReport != INVALID_HANDLE_VALUE) {
        if (bMade)
            DeleteReportFile(*phReport);
        g_ReportOs.pfnCloseHandle(*phReport);
    }
    *phReport = INVALID_HANDLE_VALUE;
    // A longer path is cut to the line and logged all the same.
    PrintCut(pStore->wszLine, sizeof(pStore->wszLine), L"Unable to open file: %s", pwszReportPath);
    return Fail(pOut, AR_SITE{ g_wszComposer, pStore->wszLine },
                dwError != ERROR_SUCCESS ? dwError : ERROR_OPEN_FAILED);
}

// The one end of every call past the argument check: a report is whole or
// absent. The delete goes through the report's own handle, so it can never
// reach another file; the last-error code is set last.
static BOOLEAN EndReport(AR_OUTPUT *pOut, HANDLE hReport, BOOLEAN bWhole)
{
    if (pOut->fdReport != -1) {
        if (!bWhole)
            DeleteReportFile(hReport);
        g_ReportOs.pfnClose(pOut->fdReport);
        pOut->fdReport = -1;
    }
    if (pOut->hResLib != NULL)
        g_ReportOs.pfnFreeLibrary(pOut->hResLib);
    pOut->hResLib = NULL;
    if (bWhole) {
        LogInfo(g_wszComposer, L"Success");
        return TRUE;
    }
    g_ReportOs.pfnSetLastError(pOut->dwError != ERROR_SUCCESS ? pOut->dwError : ERROR_INVALID_DATA);
    return FALSE;
}

static BOOLEAN ComposeReport(AR_OUTPUT *pOut, AR_SCAN_RESULT *pScanResult, AR_SCAN_SETTINGS *pScanSettings,
                             SYSTEMTIME *pScanStartTime, SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                             COMPOSER_STORE *pStore)
{
    if (!WriteHeader(pOut, pScanSettings, pStore))
        return FALSE;
    if (!WriteArObjects(pScanResult, pOut))
        return Fail(pOut, SITE(L"WriteArObjects failed"), ERROR_INVALID_DATA);
    if (!WriteArStatistics(pScanResult, pScanStartTime, pScanFinishTime, pScanStatus, pOut))
        return Fail(pOut, SITE(L"WriteArStatistics failed"), ERROR_INVALID_DATA);
    return TRUE;
}

BOOLEAN HasAllArguments(LPCWSTR pwszFunction, const AR_SCAN_RESULT *pScanResult, const AR_MODULE_INFO *pModuleInfo,
                        const AR_SCAN_SETTINGS *pScanSettings, const SYSTEMTIME *pScanStartTime,
                        const SYSTEMTIME *pScanFinishTime, const AR_SCAN_STATUS *pScanStatus, LPCWSTR pwszReportPath,
                        LPCVOID pReserved)
{
    if (pScanResult != NULL && pModuleInfo != NULL && pScanSettings != NULL && pScanStartTime != NULL &&
        pScanFinishTime != NULL && pScanStatus != NULL && pwszReportPath != NULL && pReserved != NULL)
        return TRUE;
    LogError(pwszFunction, L"Invalid Parameter");
    g_ReportOs.pfnSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOLEAN CreateArReport(AR_SCAN_RESULT *pScanResult, AR_MODULE_INFO *pModuleInfo, AR_SCAN_SETTINGS *pScanSettings,
                       SYSTEMTIME *pScanStartTime, SYSTEMTIME *pScanFinishTime, AR_SCAN_STATUS *pScanStatus,
                       LPCWSTR pwszReportPath, LPVOID pReserved, BOOLEAN bEnableLog)
{
    COMPOSER_STORE Store = {};   // a text nobody wrote reads as empty
    AR_OUTPUT Out = { -1, NULL, ERROR_SUCCESS };
    HANDLE hReport = INVALID_HANDLE_VALUE;

    InitDebugLog(bEnableLog);
    LogInfo(g_wszComposer, L"Called");
    // Kept on purpose though the export checks first: the composer is a
    // function of its own with its own log line for a missing argument.
    if (!HasAllArguments(g_wszComposer, pScanResult, pModuleInfo, pScanSettings, pScanStartTime, pScanFinishTime,
                         pScanStatus, pwszReportPath, pReserved))
        return FALSE;

    BOOLEAN bWhole =
        LoadResourceLibrary(&Out, pModuleInfo, &Store) && OpenReportFile(&Out, pwszReportPath, &hReport, &Store) &&
        ComposeReport(&Out, pScanResult, pScanSettings, pScanStartTime, pScanFinishTime, pScanStatus, &Store);
    return EndReport(&Out, hReport, bWhole);
}
