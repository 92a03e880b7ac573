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

// The lists in the report's order: where each block's rows begin
// (report_lines.h), and the progress lines logged around the list. The
// file list has always logged its first line before its texts are looked up.
typedef struct OBJECT_LIST {
    AR_ROW eFirstRow;
    LPCWSTR pwszBegin;
    LPCWSTR pwszEnd;
    BOOLEAN bBeginFirst;
} OBJECT_LIST;

static const OBJECT_LIST g_aLists[] = {
    { AR_ROW_REGISTRY_TYPE, L"Writing registry Objects..", L"Registry objects written successfully", FALSE },
    { AR_ROW_FILE_TYPE, L"Writing file/folder Objects..", L"File/Folder objects written successfully", TRUE },
    { AR_ROW_PROCESS_TYPE, L"Writing process Objects..", L"Process Objects written successfully", FALSE },
};

// One object of any list as its block's rows read it.
typedef struct OBJECT_VIEW {
    WCHAR (*pwszPath)[AR_MAX_TEXT];   // a file or process path loses one trailing backslash in the node
    const WCHAR *pwszName;            // a process's name; null for the others
    DWORD dwKind;                     // a file object's kind
    DWORD dwProcessId;
} OBJECT_VIEW;

// A line of a list that is the same for every object (one value text), or
// its format: made once per list, the first two rows of a block.
typedef struct OBJECT_SLOT {
    WCHAR wszText[AR_CCH_TEXT];
    size_t cchText;
} OBJECT_SLOT;

// The section's working text.
typedef struct OBJECTS_STORE {
    OBJECT_SLOT Status;             // the status line that ends every block
    OBJECT_SLOT aSlots[2];          // type and name lines, or their formats
    WCHAR wszFormat[AR_CCH_TEXT];   // per-line format or text
    WCHAR wszValue[AR_CCH_LINE];    // a record's value as shown
    WCHAR wszLine[AR_CCH_LINE];
    ULONGLONG ullShortenedRows;   // value rows already logged as shortened, one bit a row
} OBJECTS_STORE;

static_assert(AR_ROW_COUNT <= 64, "a bit for every row");

// Prints a line of one format and one value of the records, the value
// escaped, and cut in the middle with "..." when the line could not hold it.
// The first value of each row that is shortened is logged, so that the log
// of a scan full of long names does not grow with them.
static BOOLEAN PrintValueLine(AR_OUTPUT *pOut, OBJECTS_STORE *pStore, LPCWSTR pwszFormat, LPCWSTR pwszValue,
                              AR_ROW eRow)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];
    size_t cchFixed = ArFixedUnits(pwszFormat);
    size_t cchRoom = cchFixed < AR_CCH_LINE - 4 ? AR_CCH_LINE - cchFixed : 4;   // the value's units with the 0
    size_t cchShown = 0;

    if (ArShowText(pwszValue, pStore->wszValue, cchRoom, &cchShown) &&
        (pStore->ullShortenedRows & (1ull << eRow)) == 0) {
        pStore->ullShortenedRows |= 1ull << eRow;
        LogError(pRow->Shortened.pwszFunction, pRow->Shortened.pwszMessage);
    }
    return PrintLine(pOut, pStore->wszLine, &pRow->Sites, pwszFormat, pStore->wszValue);
}

// Measures a file or process path within its field and drops one trailing
// backslash in the caller's node, as the scanner expects to find it after the call.
static BOOLEAN TrimPath(AR_OUTPUT *pOut, WCHAR (&wszPath)[AR_MAX_TEXT], AR_SITE site)
{
    size_t cchPath = 0;

    if (!MeasureField(pOut, wszPath, AR_MAX_TEXT, &cchPath, site))
        return FALSE;
    if (cchPath >= 1 && wszPath[cchPath - 1] == L'\\')
        wszPath[cchPath - 1] = L'\0';
    return TRUE;
}

// A line of one format and one value text: "Object-Type:Registry" and the like.
static BOOLEAN IsFixedLine(const AR_LINE_ROW *pRow)
{
    return pRow->eKind == AR_LINE_CHOICE && pRow->aValues[1].eText == AR_TEXT_NONE;
}

// A line that is the same for every object, built and measured once.
static BOOLEAN BuildFixedLine(AR_OUTPUT *pOut, AR_ROW eRow, OBJECTS_STORE *pStore, OBJECT_SLOT *pSlot)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];

    return LookupFormat(pOut, &pRow->Format, pStore->wszFormat) &&
           LookupText(pOut, &pRow->aValues[0], pStore->wszLine) &&
           PrintText(pOut, pSlot->wszText, AR_CCH_TEXT, pRow->Sites.Print, pStore->wszFormat, pStore->wszLine) &&
           MeasureField(pOut, pSlot->wszText, AR_CCH_TEXT, &pSlot->cchText, pRow->Sites.Length);
}

// One row of an object's block (iSlot: its place in the block), after its
// line breaks.
static BOOLEAN WriteObjectRow(AR_OUTPUT *pOut, AR_ROW eRow, size_t iSlot, const OBJECT_VIEW *pObject,
                              OBJECTS_STORE *pStore)
{
    const AR_LINE_ROW *pRow = &g_aReportLines[eRow];

    // The status line ends every block.
    if (g_aReportLines[eRow + 1].eKind == AR_LINE_EMPTY)
        return WriteUnits(pOut, pStore->Status.wszText, pStore->Status.cchText, pRow->Sites.Write);
    if (iSlot < 2 && IsFixedLine(pRow))
        return WriteUnits(pOut, pStore->aSlots[iSlot].wszText, pStore->aSlots[iSlot].cchText, pRow->Sites.Write);

    // The paths' and the process id's formats are looked up for every object.
    LPCWSTR pwszFormat = pStore->wszFormat;
    if (iSlot < 2)
        pwszFormat = pStore->aSlots[iSlot].wszText;
    else if (!LookupFormat(pOut, &pRow->Format, pStore->wszFormat))
        return FALSE;

    switch (pRow->eKind) {
    case AR_LINE_CHOICE: {   // a file object's type: a stream's or a file's and folder's
        BOOLEAN bAds = pObject->dwKind == AR_OBJECT_ADS || pObject->dwKind == AR_OBJECT_ADS_ALT;
        return LookupText(pOut, &pRow->aValues[bAds ? 1 : 0], pStore->wszFormat) &&
               PrintLine(pOut, pStore->wszLine, &pRow->Sites, pwszFormat, pStore->wszFormat);
    }
    case AR_LINE_NAME: {   // only kind 1 shows a name: what follows the path's last backslash
        if (!TrimPath(pOut, *pObject->pwszPath, pRow->Field))
            return FALSE;
        if (pObject->dwKind != AR_OBJECT_FILE)
            return LookupText(pOut, &pRow->aValues[0], pStore->wszFormat) &&
                   PrintLine(pOut, pStore->wszLine, &pRow->Sites, pwszFormat, pStore->wszFormat);
        LPCWSTR pwszLastSlash = wcsrchr(*pObject->pwszPath, L'\\');
        return PrintValueLine(pOut, pStore, pwszFormat, pwszLastSlash != NULL ? pwszLastSlash + 1 : *pObject->pwszPath,
                              eRow);
    }
    case AR_LINE_NUMBER:
        return PrintLine(pOut, pStore->wszLine, &pRow->Sites, pwszFormat, pObject->dwProcessId);
    case AR_LINE_VALUE:
    default: {
        size_t cchValue = 0;
        BOOLEAN bPath = pRow->Format.eText == AR_TEXT_PATH_FORMAT;
        LPCWSTR pwszValue = bPath ? *pObject->pwszPath : pObject->pwszName;
        // The escape would read an unterminated value past its field; a
        // registry path is shown as it is, a file's or process's without
        // one trailing backslash. (A file's path was measured for its name.)
        if (pRow->Field.pwszMessage != NULL &&
            !(bPath && pRow->eSection != AR_SECTION_REGISTRY
                  ? TrimPath(pOut, *pObject->pwszPath, pRow->Field)
                  : MeasureField(pOut, pwszValue, AR_MAX_TEXT, &cchValue, pRow->Field)))
            return FALSE;
        return PrintValueLine(pOut, pStore, pwszFormat, pwszValue, eRow);
    }
    }
}

// Before a list's objects: its first two rows made once, a line or a format.
static BOOLEAN PrepareList(AR_OUTPUT *pOut, const OBJECT_LIST *pList, OBJECTS_STORE *pStore)
{
    if (pList->bBeginFirst)
        LogInfo(g_wszObjects, pList->pwszBegin);
    for (size_t iSlot = 0; iSlot < 2; iSlot++) {
        AR_ROW eRow = (AR_ROW)(pList->eFirstRow + iSlot);
        const AR_LINE_ROW *pRow = &g_aReportLines[eRow];
        if (IsFixedLine(pRow) ? !BuildFixedLine(pOut, eRow, pStore, &pStore->aSlots[iSlot])
                              : !LookupFormat(pOut, &pRow->Format, pStore->aSlots[iSlot].wszText))
            return FALSE;
    }
    if (!pList->bBeginFirst)
        LogInfo(g_wszObjects, pList->pwszBegin);
    return TRUE;
}

// One object's block: its rows up to the empty line that follows it.
static BOOLEAN WriteObject(AR_OUTPUT *pOut, const OBJECT_LIST *pList, const OBJECT_VIEW *pObject, OBJECTS_STORE *pStore)
{
    for (int iRow = pList->eFirstRow; g_aReportLines[iRow].eKind != AR_LINE_EMPTY; iRow++) {
        if (!BeginRow(pOut, (AR_ROW)iRow) ||
            !WriteObjectRow(pOut, (AR_ROW)iRow, (size_t)(iRow - pList->eFirstRow), pObject, pStore))
            return FALSE;
    }
    return TRUE;
}

// An object of each list as its block's rows read it.
static OBJECT_VIEW ViewOf(AR_REGISTRY_OBJECT *pItem)
{
    return { &pItem->wszPath, NULL, 0, 0 };
}
static OBJECT_VIEW ViewOf(AR_FILE_OBJECT *pFile)
{
    return { &pFile->wszPath, NULL, pFile->dwObjectType, 0 };
}
static OBJECT_VIEW ViewOf(AR_PROCESS_OBJECT *pProcess)
{
    return { &pProcess->wszPath, pProcess->wszName, 0, pProcess->dwProcessId };
}

// One list, walked once along its links. An empty list skips only its
// loop: its texts and progress lines still come.
template <typename NODE>
static BOOLEAN WriteList(AR_OUTPUT *pOut, const OBJECT_LIST *pList, NODE *pNode, OBJECTS_STORE *pStore)
{
    if (!PrepareList(pOut, pList, pStore))
        return FALSE;
    for (; pNode != NULL; pNode = pNode->pNext) {
        OBJECT_VIEW view = ViewOf(pNode);
        if (!WriteObject(pOut, pList, &view, pStore))
            return FALSE;
    }
    LogInfo(g_wszObjects, pList->pwszEnd);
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
        return BeginRow(pOut, AR_ROW_NOTHING_FOUND) && WriteTextRow(pOut, AR_ROW_NOTHING_FOUND, Store.wszFormat);
    }

    // The status line closes every block of all three lists.
    if (!BuildFixedLine(pOut, AR_ROW_STATUS_LINE, &Store, &Store.Status) ||
        !WriteList(pOut, &g_aLists[0], pScanResult->pRegistryList, &Store) ||
        !WriteList(pOut, &g_aLists[1], pScanResult->pFileList, &Store) ||
        !WriteList(pOut, &g_aLists[2], pScanResult->pProcessList, &Store))
        return FALSE;
    LogInfo(g_wszObjects, L"Success");
    return TRUE;
}
