// test_build.cpp
#include "test_build.h"

#include <stdio.h>
#include <stdlib.h>

#include "text_io.h"

namespace dorsk_test {

std::wstring BinPath(const std::wstring &file)
{
    return ExeDir() + file;
}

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
static REPORT_OS s_RealReportOs;     // and its seam tables
static LOG_OS s_RealLogOs;

const DORSK_TEST_API *TestApi()
{
    static const DORSK_TEST_API *pApi = [] {
        const DORSK_TEST_API *p =
            ((PFN_DORSK_TEST_API)(void *)GetProcAddress(LoadFromBin(L"dorsk_test.dll"), "DorskTestApi"))();
        s_LoadedLogState = *p->pLogState;
        s_RealReportOs = *p->pReportOs;
        s_RealLogOs = *p->pLogOs;
        return p;
    }();
    return pApi;
}

PFN_WRITE_RAW TestExport()
{
    return (PFN_WRITE_RAW)(void *)TestApi()->pfnWriteArScanResult;
}

const REPORT_OS &RealReportOs()
{
    TestApi();
    return s_RealReportOs;
}

const LOG_OS &RealLogOs()
{
    TestApi();
    return s_RealLogOs;
}

void ResetTestBuild()
{
    const DORSK_TEST_API *pApi = TestApi();
    pApi->pfnResetOsSeam();
    pApi->pLogState->dwMaxLogFileSize = s_LoadedLogState.dwMaxLogFileSize;
    pApi->pLogState->dwLogLevelMask = s_LoadedLogState.dwLogLevelMask;
    pApi->pLogState->pwszModuleName = s_LoadedLogState.pwszModuleName;
    pApi->pLogState->bLogAdopted = s_LoadedLogState.bLogAdopted;
}

} // namespace dorsk_test
