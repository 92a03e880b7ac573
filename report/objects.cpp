// objects.cpp - WriteArObjects: one block per hidden object, registry items
// first, then files, folders and streams, then processes.
#include <wchar.h>

#include "../log/debuglog.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszObjects[] = L"WriteArObjects";

static const AR_REPORT_TEXT g_StatusFormat   = { 134, L"Status: %s", L"StringCchCopyW failed for status" };
static const AR_REPORT_TEXT g_Hidden         = { 140, L"Hidden", L"StringCchCopyW failed for status hidden" };
static const AR_REPORT_TEXT g_NothingFound   = { 173, L"No hidden threats found.", L"StringCchCopyW failed for no threat" };

static const AR_REPORT_TEXT g_RegTypeFormat  = { 131, L"Object-Type:%s", L"StringCchCopyW failed in object type registry" };
static const AR_REPORT_TEXT g_Registry       = { 136, L"Registry", L"StringCchCopyW failed in object type registry" };
static const AR_REPORT_TEXT g_RegNameFormat  = { 132, L"Object-Name: %s", L"StringCchCopyW failed in object name registry" };
static const AR_REPORT_TEXT g_RegNoName      = { 130, L"N/A", L"StringCchCopyW failed in object name n/a" };
static const AR_REPORT_TEXT g_RegPathFormat  = { 133, L"Object-Path: %s", L"StringCchCopyW failed in object path registry" };

static const AR_REPORT_TEXT g_FileTypeFormat = { 131, L"Object-Type:%s", L"StringCchCopyW failed in object type file/ADS" };
static const AR_REPORT_TEXT g_FileNameFormat = { 132, L"Object-Name: %s", L"StringCchCopyW failed in object name file/ADS" };
static const AR_REPORT_TEXT g_Ads            = { 139, L"ADS", L"StringCchCopyW failed in object type ADS" };
static const AR_REPORT_TEXT g_FileFolder     = { 137, L"File/Folder", L"StringCchCopyW failed in object type file" };
static const AR_REPORT_TEXT g_FileNoName     = { 130, L"N/A", L"StringCchCopyW failed in string N/A" };
static const AR_REPORT_TEXT g_FilePathFormat = { 133, L"Object-Path: %s", L"StringCchCopyW failed in object path file" };

static const AR_REPORT_TEXT g_ProcTypeFormat = { 131, L"Object-Type:%s", L"StringCchCopyW failed in object type process" };
static const AR_REPORT_TEXT g_Process        = { 138, L"Process", L"StringCchCopyW failed in object type process" };
static const AR_REPORT_TEXT g_ProcNameFormat = { 132, L"Object-Name: %s", L"StringCchCopyW failed in object name" };
static const AR_REPORT_TEXT g_ProcPathFormat = { 133, L"Object-Path: %s", L"StringCchCopyW failed in object path process" };
static const AR_REPORT_TEXT g_PidFormat      = { 135, L"Pid:%u", L"StringCchCopyW failed in writing process pid" };

// The lines written per object: their three steps' messages.
static const AR_LINE_MESSAGES g_RegPathLine  = { L"StringCchPrintfW failed in object path registry",
                                                 L"StringCchLengthW failed in object path registry",
                                                 L"Error in writing registry keyname" };
static const AR_LINE_MESSAGES g_FileTypeLine = { L"StringCchPrintfW failed in object type file",
                                                 L"StringCchLengthW failed in object type file",
                                                 L"Error in writing file objects" };
static const AR_LINE_MESSAGES g_FileNameLine = { L"StringCchPrintfW failed for object name",
                                                 L"StringCchLengthW failed in object type file",
                                                 L"Error in writing file objects" };
static const AR_LINE_MESSAGES g_FilePathLine = { L"StringCchPrintfW failed in object type file path",
                                                 L"StringCchLengthW failed in object type file",
                                                 L"Error in writing file name" };
static const AR_LINE_MESSAGES g_ProcNameLine = { L"StringCchPrintfW failed in process name",
                                                 L"StringCchLengthW failed in process name",
                                                 L"Error in writing process name" };
static const AR_LINE_MESSAGES g_ProcPathLine = { L"StringCchPrintfW failed in process path",
                                                 L"StringCchLengthW failed in process path",
                                                 L"Error in writing process path" };
static const AR_LINE_MESSAGES g_PidLine      = { L"StringCchPrintfW failed in object type process",
                                                 L"StringCchLengthW failed in object type process",
                                                 L"Error in writing process id" };

// The section's working text: four of 260 and one line of 1024. The lines
// that are the same for every object of a list are built and measured once.
typedef struct OBJECTS_STORE {
    WCHAR wszStatusLine[AR_CCH_TEXT];
    size_t cchStatusLine;
    WCHAR wszTextA[AR_CCH_TEXT];    // registry or process type line; file type format
    WCHAR wszTextB[AR_CCH_TEXT];    // registry name line; file and process name formats
    WCHAR wszFormat[AR_CCH_TEXT];   // per-line format or value
    WCHAR wszLine[AR_CCH_LINE];
} OBJECTS_STORE;

// Measures a file or process path within its field and drops one trailing
// backslash in the caller's node, as the scanner expects to find it after the call.
static BOOLEAN TrimPath(const AR_OUTPUT *pOut, WCHAR (&wszPath)[AR_MAX_TEXT])
{
    size_t cchPath = 0;

    if (!MeasureText(pOut, wszPath, AR_MAX_TEXT, &cchPath, L"StringCchLengthW failed in filename length"))
        return FALSE;
    if (cchPath >= 1 && wszPath[cchPath - 1] == L'\\')
        wszPath[cchPath - 1] = L'\0';
    return TRUE;
}

static BOOLEAN WriteRegistryItems(const AR_OUTPUT *pOut, const AR_REGISTRY_OBJECT *pItem, OBJECTS_STORE *pStore)
{
    size_t cchTypeLine = 0, cchNameLine = 0, cchPath = 0;

    if (!LookupFormat(pOut, &g_RegTypeFormat, pStore->wszFormat, AR_CCH_TEXT) ||
        !LookupText(pOut, &g_Registry, pStore->wszLine, AR_CCH_LINE) ||
        !PrintText(pOut, pStore->wszTextA, AR_CCH_TEXT, L"StringCchPrintfW failed for object type registry",
                   pStore->wszFormat, pStore->wszLine) ||
        !MeasureText(pOut, pStore->wszTextA, AR_CCH_TEXT, &cchTypeLine, L"StringCchLengthW failed in object type registry") ||
        !LookupFormat(pOut, &g_RegNameFormat, pStore->wszFormat, AR_CCH_TEXT) ||
        !LookupText(pOut, &g_RegNoName, pStore->wszLine, AR_CCH_LINE) ||
        !PrintText(pOut, pStore->wszTextB, AR_CCH_TEXT, L"StringCchPrintfW failed for object name",
                   pStore->wszFormat, pStore->wszLine) ||
        !MeasureText(pOut, pStore->wszTextB, AR_CCH_TEXT, &cchNameLine, L"StringCchLengthW failed in object name"))
        return FALSE;

    LogInfo(g_wszObjects, L"Writing registry Objects..");
    for (; pItem != NULL; pItem = pItem->pNext) {
        if (!EndLines(pOut, 2) ||
            !WriteMeasured(pOut, pStore->wszTextA, cchTypeLine, L"Error in writing registry objects type") ||
            !EndLines(pOut, 1) ||
            !WriteMeasured(pOut, pStore->wszTextB, cchNameLine, L"Error in writing registry objects name") ||
            !EndLines(pOut, 1) ||
            !LookupFormat(pOut, &g_RegPathFormat, pStore->wszFormat, AR_CCH_TEXT) ||
            // the print would read an unterminated path past its field
            !MeasureText(pOut, pItem->wszPath, AR_MAX_TEXT, &cchPath, L"StringCchLengthW failed in registry path length") ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_RegPathLine, pStore->wszFormat, pItem->wszPath) ||
            !EndLines(pOut, 1) ||
            !WriteMeasured(pOut, pStore->wszStatusLine, pStore->cchStatusLine, L"Error in writing registry status"))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"Registry objects written successfully");
    return TRUE;
}

static BOOLEAN WriteFileObjects(const AR_OUTPUT *pOut, AR_FILE_OBJECT *pFile, OBJECTS_STORE *pStore)
{
    LogInfo(g_wszObjects, L"Writing file/folder Objects..");
    if (!LookupFormat(pOut, &g_FileTypeFormat, pStore->wszTextA, AR_CCH_TEXT) ||
        !LookupFormat(pOut, &g_FileNameFormat, pStore->wszTextB, AR_CCH_TEXT))
        return FALSE;

    for (; pFile != NULL; pFile = pFile->pNext) {
        BOOLEAN bAds = pFile->dwObjectType == AR_OBJECT_ADS || pFile->dwObjectType == AR_OBJECT_ADS_ALT;
        if (!EndLines(pOut, 2) ||
            !LookupText(pOut, bAds ? &g_Ads : &g_FileFolder, pStore->wszFormat, AR_CCH_TEXT) ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_FileTypeLine, pStore->wszTextA, pStore->wszFormat) ||
            !EndLines(pOut, 1) ||
            !TrimPath(pOut, pFile->wszPath))
            return FALSE;

        // Only kind 1 shows a name: what follows the last backslash.
        LPCWSTR pwszName = pStore->wszFormat;
        if (pFile->dwObjectType == AR_OBJECT_FILE) {
            LPCWSTR pwszLastSlash = wcsrchr(pFile->wszPath, L'\\');
            pwszName = pwszLastSlash != NULL ? pwszLastSlash + 1 : pFile->wszPath;
        } else if (!LookupText(pOut, &g_FileNoName, pStore->wszFormat, AR_CCH_TEXT)) {
            return FALSE;
        }

        if (!WriteFormattedLine(pOut, pStore->wszLine, &g_FileNameLine, pStore->wszTextB, pwszName) ||
            !EndLines(pOut, 1) ||
            !LookupFormat(pOut, &g_FilePathFormat, pStore->wszFormat, AR_CCH_TEXT) ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_FilePathLine, pStore->wszFormat, pFile->wszPath) ||
            !EndLines(pOut, 1) ||
            !WriteMeasured(pOut, pStore->wszStatusLine, pStore->cchStatusLine, L"Error in writing status"))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"File/Folder objects written successfully");
    return TRUE;
}

static BOOLEAN WriteProcesses(const AR_OUTPUT *pOut, AR_PROCESS_OBJECT *pProcess, OBJECTS_STORE *pStore)
{
    size_t cchTypeLine = 0, cchName = 0;

    if (!LookupFormat(pOut, &g_ProcTypeFormat, pStore->wszFormat, AR_CCH_TEXT) ||
        !LookupText(pOut, &g_Process, pStore->wszLine, AR_CCH_LINE) ||
        !PrintText(pOut, pStore->wszTextA, AR_CCH_TEXT, L"StringCchPrintfW failed for process",
                   pStore->wszFormat, pStore->wszLine) ||
        !MeasureText(pOut, pStore->wszTextA, AR_CCH_TEXT, &cchTypeLine, L"StringCchLengthW failed in object type process") ||
        !LookupFormat(pOut, &g_ProcNameFormat, pStore->wszTextB, AR_CCH_TEXT))
        return FALSE;

    LogInfo(g_wszObjects, L"Writing process Objects..");
    for (; pProcess != NULL; pProcess = pProcess->pNext) {
        if (!EndLines(pOut, 2) ||
            !WriteMeasured(pOut, pStore->wszTextA, cchTypeLine, L"Error in writing process object type") ||
            !EndLines(pOut, 1) ||
            // the print would read an unterminated name past its field
            !MeasureText(pOut, pProcess->wszName, AR_MAX_TEXT, &cchName, L"StringCchLengthW failed in process name length") ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_ProcNameLine, pStore->wszTextB, pProcess->wszName) ||
            !EndLines(pOut, 1) ||
            !LookupFormat(pOut, &g_ProcPathFormat, pStore->wszFormat, AR_CCH_TEXT) ||
            !TrimPath(pOut, pProcess->wszPath) ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_ProcPathLine, pStore->wszFormat, pProcess->wszPath) ||
            !EndLines(pOut, 1) ||
            !LookupFormat(pOut, &g_PidFormat, pStore->wszFormat, AR_CCH_TEXT) ||
            !WriteFormattedLine(pOut, pStore->wszLine, &g_PidLine, pStore->wszFormat, pProcess->dwProcessId) ||
            !EndLines(pOut, 1) ||
            !WriteMeasured(pOut, pStore->wszStatusLine, pStore->cchStatusLine, L"Error in writing hidden status"))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"Process Objects written successfully");
    return TRUE;
}

BOOLEAN WriteArObjects(AR_SCAN_RESULT *pScanResult, int fdReport, HMODULE hResLib)
{
    OBJECTS_STORE Store = {};
    const AR_OUTPUT Out = { fdReport, hResLib, g_wszObjects };

    LogInfo(g_wszObjects, L"Called");
    if (fdReport == -1 || pScanResult == NULL)
        return ReportFail(&Out, L"Invalid parameters");
    if (hResLib == NULL)
        LogError(g_wszObjects, L"Handle to resource is null");

    // Whether anything was found is told by the lists alone, not the counters.
    if (pScanResult->pRegistryList == NULL && pScanResult->pFileList == NULL && pScanResult->pProcessList == NULL) {
        LogError(g_wszObjects, L"No threat found");
        return EndLines(&Out, 2) &&
               LookupText(&Out, &g_NothingFound, Store.wszTextA, AR_CCH_TEXT) &&
               WriteText(&Out, Store.wszTextA, AR_CCH_TEXT, L"StringCchLengthW failed in hidden threats",
                         L"Error in writing no threat");
    }

    // The status line closes every block of all three lists.
    if (!LookupFormat(&Out, &g_StatusFormat, Store.wszFormat, AR_CCH_TEXT) ||
        !LookupText(&Out, &g_Hidden, Store.wszTextA, AR_CCH_TEXT) ||
        !PrintText(&Out, Store.wszStatusLine, AR_CCH_TEXT, L"StringCchPrintfW failed for status",
                   Store.wszFormat, Store.wszTextA) ||
        !MeasureText(&Out, Store.wszStatusLine, AR_CCH_TEXT, &Store.cchStatusLine, L"StringCchLengthW failed for status"))
        return FALSE;

    // An empty list skips only its loop: its texts and progress lines still come.
    if (!WriteRegistryItems(&Out, pScanResult->pRegistryList, &Store) ||
        !WriteFileObjects(&Out, pScanResult->pFileList, &Store) ||
        !WriteProcesses(&Out, pScanResult->pProcessList, &Store))
        return FALSE;
    LogInfo(g_wszObjects, L"Success");
    return TRUE;
}
