// arreport - a report preview: reads a scan description (JSON), fills the
// records of one call and writes the report through dorsk.dll's export.
// kHelp below is the manual: options, the description's fields, exit codes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "sample_scan.h"
#include "scan_json.h"
#include "text_io.h"

namespace {

const int EXIT_WRITTEN = 0;
const int EXIT_DLL_FALSE = 1;
const int EXIT_USAGE = 2;
const int EXIT_NO_DLL = 3;

// A console program's lines end in CR LF, also where the report's own
// lines meet arreport's.
std::string CrLf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

void Write(FILE *pStream, const std::string &bytes)
{
    fwrite(bytes.data(), 1, bytes.size(), pStream);
    fflush(pStream);
}

void Out(const std::string &text)
{
    Write(stdout, CrLf(text));
}

void Err(const std::string &line)
{
    Write(stderr, CrLf("arreport: " + line + "\n"));
}

int Usage(const std::string &problem)
{
    Err(problem);
    Write(stderr, CrLf("Try 'arreport --help' for the options.\n"));
    return EXIT_USAGE;
}

bool ReadStream(FILE *pFile, std::string &bytes)
{
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        bytes.append(buf, n);
    return ferror(pFile) == 0;
}

// dorsk.dll's log: velmo.log at the root of the drive that holds Windows.
std::wstring LogPath()
{
    wchar_t wszWindows[MAX_PATH] = L"C:\\";
    GetSystemWindowsDirectoryW(wszWindows, MAX_PATH);
    return std::wstring(wszWindows, 2) + L"\\velmo.log";
}

const char kUsageLine[] = "usage: arreport [OPTION]... [SCAN.json | -]\n";

// The manual; @LOG@ becomes the log's path on this machine.
const char kHelp[] =
    "Writes the report of a scan description through the real export of the\n"
    "dorsk.dll beside arreport.exe and prints the report's path. SCAN.json is\n"
    "the description; - reads it from standard input; without one arreport\n"
    "writes the built-in sample scan in English.\n"
    "\n"
    "Options (a value as --opt VALUE or --opt=VALUE):\n"
    "  --out REPORT     the report file (default: arreport.txt in the current\n"
    "                   folder). - writes the report to standard output: its\n"
    "                   UTF-16LE bytes as in the file, or as UTF-8 with --print\n"
    "                   or on a console.\n"
    "  --print          print the report as UTF-8 after its path, CR LF throughout\n"
    "  --language LANG  the report-string library pintra<LANG>.dll beside\n"
    "                   arreport.exe (a two-letter code such as de), or none for\n"
    "                   the built-in texts; overrides the description's language\n"
    "  --date DATE      line 2 of the report instead of the time of writing, as\n"
    "                   dorsk.dll writes it: \"Monday, 05 January, 2015, Time 14:03:09\";\n"
    "                   overrides the description's date\n"
    "  --log            switch dorsk.dll's diagnostic log on: @LOG@\n"
    "                   (velmo.log at the root of the system drive, moved to\n"
    "                   velmo.bak at 2,560,000 bytes)\n"
    "  --version        print dorsk.dll's version and exit\n"
    "  --help, -h       print this help and exit\n"
    "  --               the next argument is the description, even if it starts with -\n"
    "\n"
    "The description: a JSON object, UTF-8 (UTF-16 with a byte-order mark is read\n"
    "too); unknown fields and fields given twice are refused.\n"
    "  settings.type        \"auto\", \"custom\" or 0-255; required\n"
    "  settings.registry, settings.files, settings.processes, settings.ads\n"
    "                       true or false (default false): the areas scanned\n"
    "  settings.flags       0-4294967295 (default 0): the whole scan flags word,\n"
    "                       bits the report ignores included, added to the four above\n"
    "  status               \"complete\", \"incomplete\", \"interrupted\" or 0-255; required\n"
    "  times.start, times.finish\n"
    "                       \"HH:MM:SS\", each part 0-65535; required\n"
    "  counters.total_files_scanned, counters.hidden_files,\n"
    "  counters.hidden_processes, counters.hidden_registry_items\n"
    "                       0-4294967295 (default 0)\n"
    "  registry             a list of paths (texts of at most 1023 units)\n"
    "  files                a list of {\"path\": text, \"kind\": number (default 1)}\n"
    "  processes            a list of {\"pid\": number, \"name\": text, \"path\": text}\n"
    "  language             a two-letter code or \"none\" (default \"en\"); --language\n"
    "                       replaces it and modules, which are then not read\n"
    "  modules              {\"folder\": text ending in \\, \"names\": [{\"old\": text,\n"
    "                       \"new\": text}, ...]}: the module table as the scanner\n"
    "                       passes it (at most 30 rows, names of at most 12\n"
    "                       characters); instead of language\n"
    "  date                 line 2 of the report, as --date\n"
    "  report               what arread read from a report's header (texts, title,\n"
    "                       product, version, company): read, not used\n"
    "  A registry path, a file's path, a process's name or path may be given as\n"
    "  {\"shortened\": true, \"start\": text, \"end\": text}, as arread gives a value\n"
    "  the report shortened: the start, \"...\" and the end; a file's \"name\" goes\n"
    "  with a shortened path only: the name the report showed when the shortening\n"
    "  took it out of the path. With \"middle\" (\"U+\" or \"+\", which arread gives\n"
    "  after a start that ends in an escaped '<'), the record holds the start,\n"
    "  the middle, U+10FFFF and the end: a text the report shortens back to them.\n"
    "  Any text may be given as the list of its UTF-16 code units, each 0-65535,\n"
    "  up to the whole field (1024 units for a record text, 13 for a module name,\n"
    "  260 for the module folder), e.g. \"registry\": [[72, 75, 55296, 0, 65]]: the\n"
    "  units are taken as they are and the rest of the field is 0.\n"
    "\n"
    "Exit codes:\n"
    "  0  the report was written\n"
    "  1  WriteArScanResult returned FALSE and no report is left; arreport names\n"
    "     an output it cannot write with the system's reason, and prints the\n"
    "     log's last error line (with --log) and the last-error code (when set)\n"
    "  2  bad command line or description: nothing was written\n"
    "  3  dorsk.dll is missing beside arreport.exe or cannot be loaded\n";

std::string Help()
{
    std::string text = std::string(kUsageLine) + "\n" + kHelp;
    size_t at = text.find("@LOG@");
    return text.replace(at, 5, ToUtf8(LogPath()));
}

struct Options {
    bool bPrint = false, bLog = false, bHelp = false, bVersion = false;
    bool bOut = false, bLanguage = false, bDate = false;
    std::wstring out, language, scan, date;
    bool bScan = false;
};

// Reads the command line into o. Returns "" or the problem.
std::string ParseOptions(int argc, wchar_t **argv, Options &o)
{
    struct Option {
        const wchar_t *pwszName;
        bool *pbSet;
        std::wstring *pValue;   // null: a switch
        const char *missing;    // what the value is, for a missing one
    } options[] = {
        { L"--print", &o.bPrint, nullptr, nullptr },
        { L"--log", &o.bLog, nullptr, nullptr },
        { L"--help", &o.bHelp, nullptr, nullptr },
        { L"-h", &o.bHelp, nullptr, nullptr },
        { L"--version", &o.bVersion, nullptr, nullptr },
        { L"--out", &o.bOut, &o.out, "the report file, or - for standard output" },
        { L"--language", &o.bLanguage, &o.language, "a two-letter language code such as de, or none" },
        { L"--date", &o.bDate, &o.date, "a date line such as \"Monday, 05 January, 2015, Time 14:03:09\"" },
    };
    bool bOptionsEnd = false;
    for (int i = 1; i < argc; i++) {
        std::wstring arg = argv[i];
        if (!bOptionsEnd && arg == L"--") {
            bOptionsEnd = true;
            continue;
        }
        if (bOptionsEnd || arg == L"-" || arg.empty() || arg[0] != L'-') {
            if (o.bScan)
                return "one scan description only (got " + ToUtf8(o.scan) + " and " + ToUtf8(arg) + ")";
            o.scan = arg;
            o.bScan = true;
            continue;
        }
        size_t eq = arg.find(L'=');
        std::wstring name = arg.substr(0, eq);
        const Option *pOption = nullptr;
        for (const auto &option : options)
            if (name == option.pwszName)
                pOption = &option;
        if (pOption == nullptr)
            return "unknown option " + ToUtf8(name);
        *pOption->pbSet = true;
        if (pOption->pValue == nullptr) {
            if (eq != std::wstring::npos)
                return ToUtf8(name) + " takes no value (got " + ToUtf8(arg) + ")";
            continue;
        }
        std::wstring value;
        if (eq != std::wstring::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < argc && !(argv[i + 1][0] == L'-' && argv[i + 1][1] == L'-'))
            value = argv[++i];
        else
            return ToUtf8(name) + ": missing value (" + pOption->missing + ")";
        if (value.empty())
            return ToUtf8(name) + ": empty value (" + pOption->missing + ")";
        *pOption->pValue = value;
    }
    return "";
}

// dorsk.dll's version resource: "dorsk.dll 1.0.0 (description, company)".
int PrintVersion(const std::wstring &dll)
{
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(dll.c_str(), &dwHandle);
    std::vector<BYTE> data(cb ? cb : 1);
    struct Translation { WORD wLanguage, wCodePage; } *pTranslation = nullptr;
    UINT cbTranslation = 0;
    if (cb == 0 || !GetFileVersionInfoW(dll.c_str(), 0, cb, data.data()) ||
        !VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", (void **)&pTranslation, &cbTranslation) ||
        cbTranslation < sizeof(*pTranslation)) {
        Err(ToUtf8(dll) + ": no version resource (" + SystemReason(GetLastError()) + ")");
        return EXIT_NO_DLL;
    }
    auto value = [&](const wchar_t *pwszKey) {
        wchar_t wszQuery[96];
        swprintf(wszQuery, 96, L"\\StringFileInfo\\%04x%04x\\%ls", pTranslation->wLanguage, pTranslation->wCodePage,
                 pwszKey);
        wchar_t *pwszValue = nullptr;
        UINT cch = 0;
        if (!VerQueryValueW(data.data(), wszQuery, (void **)&pwszValue, &cch) || pwszValue == nullptr)
            return std::string("?");
        return ToUtf8(pwszValue);
    };
    Out("dorsk.dll " + value(L"FileVersion") + " (" + value(L"FileDescription") + ", " + value(L"CompanyName") +
        ")\n");
    return EXIT_WRITTEN;
}

// Why a report path cannot be written: "" when it can. The probe leaves
// the file system as it was: an existing file is opened without
// truncation, a new one is deleted on close.
std::string CannotWrite(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return SystemReason(GetLastError());
    CloseHandle(h);
    return "";
}

// The lines the log gained from cbBefore on, as UTF-8 without CR LF;
// false when the log cannot be read (a protected log needs an administrator).
bool LogLinesSince(const std::wstring &logPath, long long cbBefore, std::vector<std::string> &lines)
{
    std::string bytes;
    if (!ReadBytes(logPath, bytes))
        return false;
    // A roll-over during the call started a new log.
    size_t from = (long long)bytes.size() >= cbBefore ? (size_t)cbBefore : 0;
    from -= from % 2;
    std::wstring text((const wchar_t *)(bytes.data() + from), (bytes.size() - from) / 2);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        lines.push_back(ToUtf8(text.substr(start, end - start)));
        start = end + 2;
    }
    return true;
}

long long FileSize(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return ((long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// The reason a failed call left in its log lines: the last line that is
// more than a caller passing the failure up ("CreateArReport failed"),
// as "function message".
std::string LastErrorLine(const std::vector<std::string> &lines)
{
    for (size_t i = lines.size(); i-- > 0;) {
        // "HH:MM:SS:XXXXXXXX" then the module right-aligned in 12, a space
        const std::string &line = lines[i];
        if (line.size() < 31)
            continue;
        std::string entry = line.substr(31);
        size_t space = entry.find(' ');
        std::string message = space == std::string::npos ? "" : entry.substr(space + 1);
        bool bPassedUp = message.size() > 7 && message.compare(message.size() - 7, 7, " failed") == 0 &&
                         message.find(' ') == message.size() - 7;
        if (!bPassedUp)
            return entry;
    }
    return "";
}

// Line 2, the time of writing, replaced by date; the file's other bytes
// stay as dorsk.dll wrote them. Returns "" or the problem.
std::string SetDateLine(const std::wstring &reportPath, const std::wstring &date)
{
    std::string bytes;
    if (!ReadBytes(reportPath, bytes))
        return "cannot be read back: " + SystemReason(GetLastError());
    if (bytes.size() % 2 != 0)
        return "has an odd number of bytes";
    std::wstring text((const wchar_t *)bytes.data(), bytes.size() / 2);
    size_t first = text.find(L"\r\n");
    size_t second = first == std::wstring::npos ? first : text.find(L"\r\n", first + 2);
    if (second == std::wstring::npos)
        return "has no line 2";
    if (!IsReportDate(text.substr(first + 2, second - first - 2)))
        return "has no date on line 2: " + ToUtf8(text.substr(first + 2, second - first - 2));
    text.replace(first + 2, second - first - 2, date);
    bytes.assign((const char *)text.data(), text.size() * 2);
    if (!WriteBytes(reportPath, bytes))
        return "cannot be rewritten: " + SystemReason(GetLastError());
    return "";
}

// A file of its own for a report that goes to standard output.
std::wstring TemporaryReportPath()
{
    wchar_t wszFolder[MAX_PATH], wszPath[MAX_PATH];
    DWORD cch = GetTempPathW(MAX_PATH, wszFolder);
    if (cch == 0 || cch >= MAX_PATH || GetTempFileNameW(wszFolder, L"arr", 0, wszPath) == 0)
        return L"";
    return wszPath;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    Options o;
    std::string problem = ParseOptions(argc, argv, o);
    if (!problem.empty())
        return Usage(problem);
    if (o.bHelp) {
        Out(Help());
        return EXIT_WRITTEN;
    }

    LibraryPlace place{ ExeDir() };
    std::wstring dllPath = place.folder + L"dorsk.dll";
    if (o.bVersion)
        return PrintVersion(dllPath);

    ScanRecords scan;
    std::wstring language = o.language;
    if (!o.bScan) {
        problem = ReadSampleScan(place, o.bLanguage, scan);
        if (!problem.empty()) {
            Err("the built-in sample scan: " + problem);
            return EXIT_USAGE;
        }
    } else {
        std::string bytes;
        bool bStdin = o.scan == L"-";
        std::string name = bStdin ? "(standard input)" : ToUtf8(o.scan);
        if (bStdin ? !ReadStream(stdin, bytes) : !ReadBytes(o.scan, bytes)) {
            Err(name + ": cannot be read: " + SystemReason(GetLastError()));
            return EXIT_USAGE;
        }
        ScanExtras extras;
        problem = ReadScan(bytes, place, o.bLanguage, scan, extras);
        if (!problem.empty()) {
            Err(name + ": " + problem);
            return EXIT_USAGE;
        }
        if (!o.bDate)
            o.date = extras.date;
    }
    if (o.bDate && !IsReportDate(o.date))
        return Usage("--date: expected a date line such as \"Monday, 05 January, 2015, Time 14:03:09\", got \"" +
                     ToUtf8(o.date) + "\"");
    if (!language.empty()) {
        problem = UseLanguage(ToUtf8(language), place, scan);
        if (!problem.empty())
            return Usage("--language: " + problem);
    }

    // The report's path: the file named, a file of arreport's own for
    // standard output, or arreport.txt in the current folder.
    bool bToStdout = o.bOut && o.out == L"-";
    std::wstring reportPath = bToStdout ? TemporaryReportPath() : o.bOut ? o.out : L"arreport.txt";
    if (reportPath.empty()) {
        Err("no temporary file for the report: " + SystemReason(GetLastError()));
        return EXIT_DLL_FALSE;
    }
    if (!bToStdout) {
        wchar_t wszFull[4096];
        DWORD cch = GetFullPathNameW(reportPath.c_str(), 4096, wszFull, NULL);
        if (cch > 0 && cch < 4096)
            reportPath = wszFull;
    }

    HMODULE hDll = LoadLibraryW(dllPath.c_str());
    PFN_WRITE_AR_SCAN_RESULT pfnWrite =
        hDll ? (PFN_WRITE_AR_SCAN_RESULT)(void *)GetProcAddress(hDll, "WriteArScanResult") : NULL;
    if (pfnWrite == NULL) {
        Err("cannot load " + ToUtf8(dllPath) + ": " + SystemReason(GetLastError()));
        if (bToStdout)
            DeleteFileW(reportPath.c_str());
        return EXIT_NO_DLL;
    }

    std::wstring logPath = LogPath();
    long long cbLogBefore = FileSize(logPath);
    static int iReserved = 1;
    SetLastError(0);
    BOOLEAN bWritten = pfnWrite(&scan.Result, &scan.ModuleInfo, &scan.Settings, &scan.StartTime, &scan.FinishTime,
                                &scan.bStatus, reportPath.c_str(), &iReserved, o.bLog ? TRUE : FALSE);
    DWORD dwError = GetLastError();
    if (!bWritten) {
        if (bToStdout)
            DeleteFileW(reportPath.c_str());
        std::string why = bToStdout ? "" : CannotWrite(reportPath);
        if (!why.empty()) {
            Err("cannot write the report " + ToUtf8(reportPath) + ": " + why);
            return EXIT_DLL_FALSE;
        }
        Err("WriteArScanResult returned FALSE: no report was written");
        if (o.bLog) {
            std::vector<std::string> lines;
            if (!LogLinesSince(logPath, cbLogBefore, lines))
                Err("the log " + ToUtf8(logPath) + " tells why, but arreport cannot read it: " +
                    SystemReason(GetLastError()));
            else if (!LastErrorLine(lines).empty())
                Err("the log's last error line (" + ToUtf8(logPath) + "): " + LastErrorLine(lines));
        }
        if (dwError != 0)
            Err("last error: " + SystemReason(dwError));
        if (!o.bLog)
            Err("run with --log to see why in " + ToUtf8(logPath));
        return EXIT_DLL_FALSE;
    }

    if (!o.date.empty()) {
        std::string why = SetDateLine(reportPath, o.date);
        if (!why.empty()) {
            DeleteFileW(reportPath.c_str());
            Err("the report " + ToUtf8(reportPath) + " " + why + "; it is deleted, as a report is whole or absent");
            return EXIT_DLL_FALSE;
        }
    }

    std::string bytes;
    bool bRead = ReadBytes(reportPath, bytes);
    if (bToStdout)
        DeleteFileW(reportPath.c_str());
    if (!bRead) {
        Err("the report " + ToUtf8(reportPath) + " was written but cannot be read back: " +
            SystemReason(GetLastError()));
        return EXIT_DLL_FALSE;
    }
    std::string utf8 = ToUtf8(std::wstring((const wchar_t *)bytes.data(), bytes.size() / 2));
    if (bToStdout) {
        // A console shows text, not UTF-16 bytes.
        bool bConsole = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
        if (o.bPrint || bConsole)
            Out(utf8 + "\n");
        else
            Write(stdout, bytes);
        return EXIT_WRITTEN;
    }
    Out(ToUtf8(reportPath) + "\n");
    if (o.bPrint)
        Out(utf8 + "\n");
    return EXIT_WRITTEN;
}
