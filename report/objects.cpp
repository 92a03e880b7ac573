// objects.cpp - WriteArObjects: one block per hidden object, registry items
// first, then files, folders and streams, then processes.
//
// Names and paths come from the very malware the report is about: they are
// printed by the escape rule of text/text_escape.h, and one too long for its
// line is cut in the middle with "..." rather than costing the report, so
// that the key or file name at its end still shows.
#include <wchar.h>

#include "../log/debuglog.h"
#include "../text/text_escape.h"
#include "conversions.h"
#include "output.h"
#include "report.h"

static const WCHAR g_wszObjects[] = L"WriteArObjects";
#define SITE(message) AR_SITE{ g_wszObjects, message }

static const AR_TEXT_USE g_StatusFormat   = { AR_TEXT_STATUS_FORMAT, SITE(L"StringCchCopyW failed for status") };
static const AR_TEXT_USE g_Hidden         = { AR_TEXT_HIDDEN, SITE(L"StringCchCopyW failed for status hidden") };
static const AR_TEXT_USE g_NothingFound   = { AR_TEXT_NOTHING_FOUND, SITE(L"StringCchCopyW failed for no threat") };

static const AR_TEXT_USE g_RegTypeFormat  = { AR_TEXT_TYPE_FORMAT, SITE(L"StringCchCopyW failed in object type registry") };
static const AR_TEXT_USE g_Registry       = { AR_TEXT_TYPE_REGISTRY, SITE(L"StringCchCopyW failed in object type registry") };
static const AR_TEXT_USE g_RegNameFormat  = { AR_TEXT_NAME_FORMAT, SITE(L"StringCchCopyW failed in object name registry") };
static const AR_TEXT_USE g_RegNoName      = { AR_TEXT_NO_NAME, SITE(L"StringCchCopyW failed in object name n/a") };
static const AR_TEXT_USE g_RegPathFormat  = { AR_TEXT_PATH_FORMAT, SITE(L"StringCchCopyW failed in object path registry") };

static const AR_TEXT_USE g_FileTypeFormat = { AR_TEXT_TYPE_FORMAT, SITE(L"StringCchCopyW failed in object type file/ADS") };
static const AR_TEXT_USE g_FileNameFormat = { AR_TEXT_NAME_FORMAT, SITE(L"StringCchCopyW failed in object name file/ADS") };
static const AR_TEXT_USE g_Ads            = { AR_TEXT_TYPE_ADS, SITE(L"StringCchCopyW failed in object type ADS") };
static const AR_TEXT_USE g_FileFolder     = { AR_TEXT_TYPE_FILE, SITE(L"StringCchCopyW failed in object type file") };
static const AR_TEXT_USE g_FileNoName     = { AR_TEXT_NO_NAME, SITE(L"StringCchCopyW failed in string N/A") };
static const AR_TEXT_USE g_FilePathFormat = { AR_TEXT_PATH_FORMAT, SITE(L"StringCchCopyW failed in object path file") };

static const AR_TEXT_USE g_ProcTypeFormat = { AR_TEXT_TYPE_FORMAT, SITE(L"StringCchCopyW failed in object type process") };
static const AR_TEXT_USE g_Process        = { AR_TEXT_TYPE_PROCESS, SITE(L"StringCchCopyW failed in object type process") };
static const AR_TEXT_USE g_ProcNameFormat = { AR_TEXT_NAME_FORMAT, SITE(L"StringCchCopyW failed in object name") };
static const AR_TEXT_USE g_ProcPathFormat = { AR_TEXT_PATH_FORMAT, SITE(L"StringCchCopyW failed in object path process") };
static const AR_TEXT_USE g_PidFormat      = { AR_TEXT_PID_FORMAT, SITE(L"StringCchCopyW failed in writing process pid") };

// The five fields whose values the report prints, one bit each: a call logs
// the first value of each that it shortens, so that the log of a scan full
// of long names does not grow with them.
#define AR_FIELD_REGISTRY_PATH 0x01
#define AR_FIELD_FILE_NAME     0x02
#define AR_FIELD_FILE_PATH     0x04
#define AR_FIELD_PROCESS_NAME  0x08
#define AR_FIELD_PROCESS_PATH  0x10

// The lines that print a value of the records: their three steps, their
// field, and the message logged when a value of it had to be shortened.
typedef struct VALUE_LINE {
    AR_LINE_SITES Sites;
    DWORD dwField;
    AR_SITE Shortened;
} VALUE_LINE;

static const VALUE_LINE g_RegPathLine  = { { SITE(L"StringCchPrintfW failed in object path registry"),
                                             SITE(L"StringCchLengthW failed in object path registry"),
                                             SITE(L"Error in writing registry keyname") },
                                           AR_FIELD_REGISTRY_PATH, SITE(L"Value shortened in registry path") };
static const VALUE_LINE g_FileNameLine = { { SITE(L"StringCchPrintfW failed for object name"),
                                             SITE(L"StringCchLengthW failed in object type file"),
                                             SITE(L"Error in writing file objects") },
                                           AR_FIELD_FILE_NAME, SITE(L"Value shortened in file name") };
static const VALUE_LINE g_FilePathLine = { { SITE(L"StringCchPrintfW failed in object type file path"),
                                             SITE(L"StringCchLengthW failed in object type file"),
                                             SITE(L"Error in writing file name") },
                                           AR_FIELD_FILE_PATH, SITE(L"Value shortened in file path") };
static const VALUE_LINE g_ProcNameLine = { { SITE(L"StringCchPrintfW failed in process name"),
                                             SITE(L"StringCchLengthW failed in process name"),
                                             SITE(L"Error in writing process name") },
                                           AR_FIELD_PROCESS_NAME, SITE(L"Value shortened in process name") };
static const VALUE_LINE g_ProcPathLine = { { SITE(L"StringCchPrintfW failed in process path"),
                                             SITE(L"StringCchLengthW failed in process path"),
                                             SITE(L"Error in writing process path") },
                                           AR_FIELD_PROCESS_PATH, SITE(L"Value shortened in process path") };
static const AR_LINE_SITES g_FileTypeLine = { SITE(L"StringCchPrintfW failed in object type file"),
                                              SITE(L"StringCchLengthW failed in object type file"),
                                              SITE(L"Error in writing file objects") };
static const AR_LINE_SITES g_PidLine      = { SITE(L"StringCchPrintfW failed in object type process"),
                                              SITE(L"StringCchLengthW failed in object type process"),
                                              SITE(L"Error in writing process id") };

// The section's working text. The lines that are the same for every object
// of a list are built and measured once.
typedef struct OBJECTS_STORE {
    WCHAR wszStatusLine[AR_CCH_TEXT];
    size_t cchStatusLine;
    WCHAR wszTypeLine[AR_CCH_TEXT];     // registry or process type line; file type format
    size_t cchTypeLine;
    WCHAR wszNameLine[AR_CCH_TEXT];     // registry name line; file and process name formats
    size_t cchNameLine;
    WCHAR wszFormat[AR_CCH_TEXT];       // per-line format or text
    WCHAR wszValue[AR_CCH_LINE];        // a record's value as shown
    WCHAR wszLine[AR_CCH_LINE];
    DWORD dwShortenedFields;            // AR_FIELD_* already logged as shortened
} OBJECTS_STORE;

// Prints a line of one format and one value of the records, the value
// escaped, and cut in the middle with "..." when the line could not hold it.
static BOOLEAN PrintValueLine(AR_OUTPUT *pOut, OBJECTS_STORE *pStore, LPCWSTR pwszFormat, LPCWSTR pwszValue,
                              const VALUE_LINE *pLine)
{
    size_t cchFixed = ArFixedUnits(pwszFormat);
    size_t cchRoom = cchFixed < AR_CCH_LINE - 4 ? AR_CCH_LINE - cchFixed : 4;   // the value's units with the 0
    size_t cchShown = 0;

    if (ArShowText(pwszValue, pStore->wszValue, cchRoom, &cchShown) &&
        (pStore->dwShortenedFields & pLine->dwField) == 0) {
        pStore->dwShortenedFields |= pLine->dwField;
        LogError(pLine->Shortened.pwszFunction, pLine->Shortened.pwszMessage);
    }
    return PrintLine(pOut, pStore->wszLine, &pLine->Sites, pwszFormat, pStore->wszValue);
}

// Measures a file or process path within its field and drops one trailing
// backslash in the caller's node, as the scanner expects to find it after the call.
static BOOLEAN TrimPath(AR_OUTPUT *pOut, WCHAR (&wszPath)[AR_MAX_TEXT])
{
    size_t cchPath = 0;

    if (!MeasureField(pOut, wszPath, AR_MAX_TEXT, &cchPath, SITE(L"StringCchLengthW failed in filename length")))
        return FALSE;
    if (cchPath >= 1 && wszPath[cchPath - 1] == L'\\')
        wszPath[cchPath - 1] = L'\0';
    return TRUE;
}

// One of the fixed lines of a list, "Object-Type:Registry" and the like.
static BOOLEAN BuildFixedLine(AR_OUTPUT *pOut, const AR_TEXT_USE *pFormat, const AR_TEXT_USE *pValue,
                              OBJECTS_STORE *pStore, LPWSTR pwszLine, size_t *pcchLine, AR_SITE printSite,
                              AR_SITE lengthSite)
{
    return LookupFormat(pOut, pFormat, pStore->wszFormat) && LookupText(pOut, pValue, pStore->wszLine) &&
           PrintText(pOut, pwszLine, AR_CCH_TEXT, printSite, pStore->wszFormat, pStore->wszLine) &&
           MeasureField(pOut, pwszLine, AR_CCH_TEXT, pcchLine, lengthSite);
}

static BOOLEAN WriteRegistryItems(AR_OUTPUT *pOut, const AR_REGISTRY_OBJECT *pItem, OBJECTS_STORE *pStore)
{
    size_t cchPath = 0;

    if (!BuildFixedLine(pOut, &g_RegTypeFormat, &g_Registry, pStore, pStore->wszTypeLine, &pStore->cchTypeLine,
                        SITE(L"StringCchPrintfW failed for object type registry"),
                        SITE(L"StringCchLengthW failed in object type registry")) ||
        !BuildFixedLine(pOut, &g_RegNameFormat, &g_RegNoName, pStore, pStore->wszNameLine, &pStore->cchNameLine,
                        SITE(L"StringCchPrintfW failed for object name"), SITE(L"StringCchLengthW failed in object name")))
        return FALSE;

    LogInfo(g_wszObjects, L"Writing registry Objects..");
    for (; pItem != NULL; pItem = pItem->pNext) {
        if (!EndLines(pOut, 2, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszTypeLine, pStore->cchTypeLine, SITE(L"Error in writing registry objects type")) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszNameLine, pStore->cchNameLine, SITE(L"Error in writing registry objects name")) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !LookupFormat(pOut, &g_RegPathFormat, pStore->wszFormat) ||
            // the escape would read an unterminated path past its field
            !MeasureField(pOut, pItem->wszPath, AR_MAX_TEXT, &cchPath, SITE(L"StringCchLengthW failed in registry path length")) ||
            !PrintValueLine(pOut, pStore, pStore->wszFormat, pItem->wszPath, &g_RegPathLine) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszStatusLine, pStore->cchStatusLine, SITE(L"Error in writing registry status")))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"Registry objects written successfully");
    return TRUE;
}

static BOOLEAN WriteFileObjects(AR_OUTPUT *pOut, AR_FILE_OBJECT *pFile, OBJECTS_STORE *pStore)
{
    LogInfo(g_wszObjects, L"Writing file/folder Objects..");
    if (!LookupFormat(pOut, &g_FileTypeFormat, pStore->wszTypeLine) ||
        !LookupFormat(pOut, &g_FileNameFormat, pStore->wszNameLine))
        return FALSE;

    for (; pFile != NULL; pFile = pFile->pNext) {
        BOOLEAN bAds = pFile->dwObjectType == AR_OBJECT_ADS || pFile->dwObjectType == AR_OBJECT_ADS_ALT;
        if (!EndLines(pOut, 2, g_wszObjects) ||
            !LookupText(pOut, bAds ? &g_Ads : &g_FileFolder, pStore->wszFormat) ||
            !PrintLine(pOut, pStore->wszLine, &g_FileTypeLine, pStore->wszTypeLine, pStore->wszFormat) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !TrimPath(pOut, pFile->wszPath))
            return FALSE;

        // Only kind 1 shows a name: what follows the last backslash.
        if (pFile->dwObjectType == AR_OBJECT_FILE) {
            LPCWSTR pwszLastSlash = wcsrchr(pFile->wszPath, L'\\');
            if (!PrintValueLine(pOut, pStore, pStore->wszNameLine, pwszLastSlash != NULL ? pwszLastSlash + 1 : pFile->wszPath,
                                &g_FileNameLine))
                return FALSE;
        } else if (!LookupText(pOut, &g_FileNoName, pStore->wszFormat) ||
                   !PrintLine(pOut, pStore->wszLine, &g_FileNameLine.Sites, pStore->wszNameLine, pStore->wszFormat)) {
            return FALSE;
        }

        if (!EndLines(pOut, 1, g_wszObjects) ||
            !LookupFormat(pOut, &g_FilePathFormat, pStore->wszFormat) ||
            !PrintValueLine(pOut, pStore, pStore->wszFormat, pFile->wszPath, &g_FilePathLine) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszStatusLine, pStore->cchStatusLine, SITE(L"Error in writing status")))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"File/Folder objects written successfully");
    return TRUE;
}

static BOOLEAN WriteProcesses(AR_OUTPUT *pOut, AR_PROCESS_OBJECT *pProcess, OBJECTS_STORE *pStore)
{
    size_t cchName = 0;

    if (!BuildFixedLine(pOut, &g_ProcTypeFormat, &g_Process, pStore, pStore->wszTypeLine, &pStore->cchTypeLine,
                        SITE(L"StringCchPrintfW failed for process"),
                        SITE(L"StringCchLengthW failed in object type process")) ||
        !LookupFormat(pOut, &g_ProcNameFormat, pStore->wszNameLine))
        return FALSE;

    LogInfo(g_wszObjects, L"Writing process Objects..");
    for (; pProcess != NULL; pProcess = pProcess->pNext) {
        if (!EndLines(pOut, 2, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszTypeLine, pStore->cchTypeLine, SITE(L"Error in writing process object type")) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            // the escape would read an unterminated name past its field
            !MeasureField(pOut, pProcess->wszName, AR_MAX_TEXT, &cchName, SITE(L"StringCchLengthW failed in process name length")) ||
            !PrintValueLine(pOut, pStore, pStore->wszNameLine, pProcess->wszName, &g_ProcNameLine) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !LookupFormat(pOut, &g_ProcPathFormat, pStore->wszFormat) ||
            !TrimPath(pOut, pProcess->wszPath) ||
            !PrintValueLine(pOut, pStore, pStore->wszFormat, pProcess->wszPath, &g_ProcPathLine) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !LookupFormat(pOut, &g_PidFormat, pStore->wszFormat) ||
            !PrintLine(pOut, pStore->wszLine, &g_PidLine, pStore->wszFormat, pProcess->dwProcessId) ||
            !EndLines(pOut, 1, g_wszObjects) ||
            !WriteUnits(pOut, pStore->wszStatusLine, pStore->cchStatusLine, SITE(L"Error in writing hidden status")))
            return FALSE;
    }
    LogInfo(g_wszObjects, L"Process Objects written successfully");
    return TRUE;
}

BOOLEAN WriteArObjects(AR_SCAN_RESULT *pScanResult, AR_OUTPUT *pOut)
{
    OBJECTS_STORE Store = {};

    LogInfo(g_wszObjects, L"Called");
    if (pOut == NULL || pOut->fdReport == -1 || pScanResult == NULL) {
        LogError(g_wszObjects, L"Invalid parameters");
        return FALSE;
    }
    if (pOut->hResLib == NULL)
        LogError(g_wszObjects, L"Handle to resource is null");

    // Whether anything was found is told by the lists alone, not the counters.
    if (pScanResult->pRegistryList == NULL && pScanResult->pFileList == NULL && pScanResult->pProcessList == NULL) {
        LogError(g_wszObjects, L"No threat found");
        return EndLines(pOut, 2, g_wszObjects) &&
               LookupText(pOut, &g_NothingFound, Store.wszFormat) &&
               WriteText(pOut, Store.wszFormat, AR_CCH_TEXT, SITE(L"StringCchLengthW failed in hidden threats"),
                         SITE(L"Error in writing no threat"));
    }

    // The status line closes every block of all three lists.
    if (!LookupFormat(pOut, &g_StatusFormat, Store.wszFormat) ||
        !LookupText(pOut, &g_Hidden, Store.wszValue) ||
        !PrintText(pOut, Store.wszStatusLine, AR_CCH_TEXT, SITE(L"StringCchPrintfW failed for status"), Store.wszFormat,
                   Store.wszValue) ||
        !MeasureField(pOut, Store.wszStatusLine, AR_CCH_TEXT, &Store.cchStatusLine, SITE(L"StringCchLengthW failed for status")))
        return FALSE;

    // An empty list skips only its loop: its texts and progress lines still come.
    if (!WriteRegistryItems(pOut, pScanResult->pRegistryList, &Store) ||
        !WriteFileObjects(pOut, pScanResult->pFileList, &Store) ||
        !WriteProcesses(pOut, pScanResult->pProcessList, &Store))
        return FALSE;
    LogInfo(g_wszObjects, L"Success");
    return TRUE;
}
