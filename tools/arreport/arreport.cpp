// arreport - a report preview: reads a scan description (JSON), fills the
// records of one call and writes the report through dorsk.dll's export.
//
//   arreport [--print] [--log] [--language LANG] [--out REPORT] [SCAN.json]
//
// Without SCAN.json it writes the built-in sample scan. --print prints the
// report as UTF-8 after its path; --log switches dorsk.dll's diagnostic log
// on (C:\velmo.log); --language picks the report-string library beside
// arreport.exe (pintra<LANG>.dll, or "none" for the built-in texts) and
// overrides the description's "language".
//
// Exit code: 0 the report was written; 1 WriteArScanResult returned FALSE
// (no report); 2 bad command line or description (nothing written); 3
// dorsk.dll could not be loaded.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "sample_scan.h"
#include "scan_json.h"

namespace {

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], cb, NULL, NULL);
    return out;
}

void Out(const std::string &text)
{
    fwrite(text.data(), 1, text.size(), stdout);
}

int Problem(const std::string &message)
{
    fflush(stdout);
    std::string line = "arreport: " + message + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    return 2;
}

bool ReadFile(const std::wstring &path, std::string &bytes)
{
    FILE *pFile = _wfopen(path.c_str(), L"rb");
    if (pFile == NULL)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        bytes.append(buf, n);
    fclose(pFile);
    return true;
}

std::wstring ExeFolder()
{
    wchar_t wszPath[MAX_PATH];
    DWORD cch = GetModuleFileNameW(NULL, wszPath, MAX_PATH);
    std::wstring path(wszPath, cch);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The built-in sample scan, copied into the records.
void SampleScan(const LibraryPlace &place, ScanRecords &scan)
{
    static SAMPLE_SCAN Sample;
    FillSampleScan(&Sample, place.folder.c_str(), L"");
    scan.Result = Sample.Result;
    scan.Registry.push_back(Sample.Registry);
    scan.Processes.push_back(Sample.Process);
    scan.Result.pRegistryList = &scan.Registry.front();
    scan.Result.pProcessList = &scan.Processes.front();
    scan.Settings = Sample.Settings;
    scan.StartTime = Sample.StartTime;
    scan.FinishTime = Sample.FinishTime;
    scan.Status = Sample.Status;
}

const char kUsage[] =
    "usage: arreport [--print] [--log] [--language LANG] [--out REPORT] [SCAN.json]\n"
    "  writes the report of SCAN.json (or of the built-in sample scan) to REPORT\n"
    "  (default C:\\arreport.txt) through dorsk.dll and prints its path\n";

} // namespace

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    bool bPrint = false, bLog = false;
    std::wstring reportPath = L"C:\\arreport.txt", scanPath, language;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        if (arg == L"--print")
            bPrint = true;
        else if (arg == L"--log")
            bLog = true;
        else if ((arg == L"--out" || arg == L"--language") && i + 1 < argc)
            (arg == L"--out" ? reportPath : language) = argv[++i];
        else if (arg == L"--help" || arg == L"-h") {
            Out(kUsage);
            return 0;
        } else if (arg.size() > 1 && arg[0] == L'-')
            return Problem("unknown option " + ToUtf8(arg) + "\n" + kUsage);
        else if (scanPath.empty())
            scanPath = arg;
        else
            return Problem("one scan description only\n" + std::string(kUsage));
    }

    LibraryPlace place{ ExeFolder() };
    ScanRecords scan;
    if (scanPath.empty()) {
        SampleScan(place, scan);
        if (language.empty())
            language = L"en";
    } else {
        std::string text;
        if (!ReadFile(scanPath, text))
            return Problem(ToUtf8(scanPath) + ": cannot be read");
        std::string problem = ReadScan(text, place, scan);
        if (!problem.empty())
            return Problem(ToUtf8(scanPath) + ": " + problem);
    }
    if (!language.empty()) {
        std::string problem = UseLanguage(ToUtf8(language), place, scan);
        if (!problem.empty())
            return Problem("--language: " + problem);
    }

    HMODULE hDll = LoadLibraryW((place.folder + L"dorsk.dll").c_str());
    PFN_WRITE_AR_SCAN_RESULT pfnWrite =
        hDll ? (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(hDll, "WriteArScanResult") : NULL;
    if (pfnWrite == NULL) {
        Problem("cannot load dorsk.dll beside arreport.exe (error " + std::to_string(GetLastError()) + ")");
        return 3;
    }

    static int iReserved = 1;
    if (!pfnWrite(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime, &scan.Status,
                  reportPath.c_str(), &iReserved, bLog ? TRUE : FALSE)) {
        Problem("WriteArScanResult returned FALSE: no report was written" +
                std::string(bLog ? " (C:\\velmo.log tells why)" : " (run with --log to see why in C:\\velmo.log)"));
        return 1;
    }

    Out(ToUtf8(reportPath) + "\n");
    if (bPrint) {
        std::string bytes;
        ReadFile(reportPath, bytes);
        Out(ToUtf8(std::wstring((const wchar_t *)bytes.data(), bytes.size() / 2)) + "\n");
    }
    return 0;
}
