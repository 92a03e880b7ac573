// test_build.h - the two builds of the library as a test or the benchmark
// loads them from the build's bin folder: the shipped dorsk.dll and the test
// build dorsk_test.dll with its seam.
#pragma once

#include <windows.h>

#include <string>

#include "dorsk.h"
#include "test_api.h"

namespace dorsk_test {

// The export with its last slot as the full 32-bit value the caller pushes.
typedef BOOLEAN (WINAPI *PFN_WRITE_RAW)(AR_SCAN_RESULT *, AR_MODULE_INFO *, AR_SCAN_SETTINGS *, SYSTEMTIME *,
                                        SYSTEMTIME *, AR_SCAN_STATUS *, LPCWSTR, LPVOID, DWORD);

std::wstring BinPath(const std::wstring &file);     // a file next to the program

// Loaded once; a library that does not load ends the program with its name.
HMODULE ShippedDll();
PFN_WRITE_RAW ShippedExport();
const DORSK_TEST_API *TestApi();
PFN_WRITE_RAW TestExport();
// The test build's seam tables as loaded: the real calls, which a test's
// wrapper passes a call on to.
const REPORT_OS &RealReportOs();
const LOG_OS &RealLogOs();

// Every slot of the test build's seam back to its real call, and the log's
// size limit, level mask, module name and DACL flag as loaded. Runs after
// every test.
void ResetTestBuild();

} // namespace dorsk_test
