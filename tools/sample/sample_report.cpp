// sample_report - writes the sample scan's report through dorsk.dll's export
// and prints its path and its text as UTF-8.
//   sample_report [report-path]
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <windows.h>

#include "sample_scan.h"

// Loads the report writer at run time, has it write the sample scan to a file, then reads that
// file back and echoes it. ToUtf8 converts both path and text in two passes, first measuring the
// bytes, then filling a string of that size. The exit code is 2 without the export and 1 when the
// write fails.
static std::string ToUtf8(const wchar_t *pwsz, int cch)
{
    int cb = WideCharToMultiByte(CP_UTF8, 0, pwsz, cch, NULL, 0, NULL, NULL);
    std::string s(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, pwsz, cch, &s[0], cb, NULL, NULL);
    return s;
}

int wmain(int argc, wchar_t **argv)
{
    const wchar_t *pwszReport = argc > 1 ? argv[1] : L"C:\\sample-report.txt";
    HMODULE hDll = LoadLibraryW(L"dorsk.dll");
    PFN_WRITE_AR_SCAN_RESULT pfnWrite =
        hDll ? (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(hDll, "WriteArScanResult") : NULL;
    if (pfnWrite == NULL) {
        fprintf(stderr, "sample_report: cannot load dorsk.dll\n");
        return 2;
    }

    static SAMPLE_SCAN Scan;
    FillSampleScan(&Scan, L"C:\\", L"pintra.dll");
    static int iReserved = 1;
    if (!pfnWrite(&Scan.Result, &Scan.ModuleInfo, &Scan.Settings, &Scan.StartTime, &Scan.FinishTime,
                  &Scan.Status, pwszReport, &iReserved, TRUE)) {
        fprintf(stderr, "sample_report: WriteArScanResult failed; see C:\\velmo.log\n");
        return 1;
    }

    FILE *pFile = _wfopen(pwszReport, L"rb");
    std::vector<char> data;
    char buf[4096];
    size_t n;
    while (pFile && (n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        data.insert(data.end(), buf, buf + n);
    if (pFile)
        fclose(pFile);
    // In text mode the C runtime would write each LF as CR LF, so a CR LF in the report would
    // become CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    // With -1 the converted length includes the terminating NUL, where %s stops.
    std::string path = ToUtf8(pwszReport, -1);
    printf("%s\n", path.c_str());
    // Windows wchar_t is two bytes, so 10 bytes read give 5 units.
    std::string text = ToUtf8((const wchar_t *)data.data(), (int)(data.size() / 2));
    fwrite(text.data(), 1, text.size(), stdout);
    printf("\n");
    return 0;
}
