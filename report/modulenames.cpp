// modulenames.cpp - the module name table: the product's name of a module to
// the randomised name under which it lies on disk.
#include <wchar.h>

#include "../log/debuglog.h"
#include "../os/os_seam.h"
#include "output.h"
#include "report.h"

// Case-insensitive for ASCII letters only, whatever locale the host set.
static BOOLEAN SameModuleName(LPCWSTR pwszA, LPCWSTR pwszB)
{
    for (;; pwszA++, pwszB++) {
        WCHAR wchA = (*pwszA >= L'A' && *pwszA <= L'Z') ? (WCHAR)(*pwszA + 32) : *pwszA;
        WCHAR wchB = (*pwszB >= L'A' && *pwszB <= L'Z') ? (WCHAR)(*pwszB + 32) : *pwszB;
        if (wchA != wchB)
            return FALSE;
        if (wchA == L'\0')
            return TRUE;
    }
}

BOOLEAN GetRandomNameFromModuleInfo(const AR_MODULE_INFO *pModuleInfo, LPCWSTR pwszOldModuleName,
                                    LPWSTR pwszNewModuleName)
{
    static const WCHAR wszFunction[] = L"GetRandomNameFromModuleInfo";
    WCHAR wszOldName[AR_CCH_LINE];
    WCHAR wszNewName[AR_CCH_LINE];
    size_t cchNewName = 0;

    LogInfo(wszFunction, L"start.");
    if (pModuleInfo == NULL || pwszOldModuleName == NULL || pwszNewModuleName == NULL) {
        LogInfo(wszFunction, L"Invalid Buffers.");
        return FALSE;
    }
    if (FAILED(g_ReportOs.pfnStringCchCopyW(wszOldName, AR_MAX_MODULE_NAME, pwszOldModuleName))) {
        LogError(wszFunction, L"StringCchCopyW failed while copying wszOldModuleName");
        return FALSE;
    }

    for (int iRow = 0; iRow < AR_MODULE_TABLE_ROWS; iRow++) {
        const AR_MODULE_NAME_ENTRY *pRow = &pModuleInfo->aModuleNames[iRow];
        // An empty row is unused. A name without its 0 inside the row never
        // matches: the comparison would read past the field.
        if (pRow->wszOldModuleName[0] == L'\0' || wmemchr(pRow->wszOldModuleName, L'\0', AR_MAX_MODULE_NAME) == NULL ||
            !SameModuleName(pRow->wszOldModuleName, wszOldName))
            continue;

        if (FAILED(g_ReportOs.pfnStringCchCopyW(wszNewName, AR_MAX_MODULE_NAME, pRow->wszNewModuleName))) {
            LogError(wszFunction, L"StringCchCopyW failed while copying szNewModuleName");
            return FALSE;
        }
        if (FAILED(g_ReportOs.pfnStringCchLengthW(wszNewName, AR_CCH_LINE, &cchNewName))) {
            LogError(wszFunction, L"StringCchLength failed while getting length");
            return FALSE;
        }
        if (FAILED(g_ReportOs.pfnStringCchCopyW(pwszNewModuleName, cchNewName + 1, wszNewName))) {
            LogError(wszFunction, L"StringCchCopyW failed while copying szNewModuleName");
            return FALSE;
        }
        break;   // the lowest row wins
    }

    LogInfo(wszFunction, L"end.");
    return TRUE;
}
