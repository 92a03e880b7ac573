// scan_json.cpp - reads a scan description; see the README's "arreport" section
// for the schema. Every problem is reported with the field it concerns.
#include "scan_json.h"

#include <windows.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

struct FieldError {
    std::string field;
    std::string problem;
};

[[noreturn]] void Fail(const std::string &field, const std::string &problem)
{
    throw FieldError{ field.empty() ? "(top level)" : field, problem };
}

std::string Join(const std::string &path, const std::string &key)
{
    return path.empty() ? key : path + "." + key;
}

std::string Index(const std::string &path, size_t i)
{
    return path + "[" + std::to_string(i) + "]";
}

// A value as the messages show it, shortened.
std::string Shown(const json &value)
{
    std::string text = value.dump();
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

const json &Object(const json &value, const std::string &path, std::initializer_list<const char *> known)
{
    if (!value.is_object())
        Fail(path, "expected an object {...}, got " + Shown(value));
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool found = false;
        std::string list;
        for (const char *key : known) {
            found = found || it.key() == key;
            list += (list.empty() ? "" : ", ") + std::string(key);
        }
        if (!found)
            Fail(Join(path, it.key()), "unknown field (known here: " + list + ")");
    }
    return value;
}

const json *Field(const json &object, const std::string &path, const char *key, bool required)
{
    auto it = object.find(key);
    if (it == object.end()) {
        if (required)
            Fail(Join(path, key), "missing; this field is required");
        return nullptr;
    }
    return &*it;
}

const json &Array(const json &value, const std::string &path)
{
    if (!value.is_array())
        Fail(path, "expected a list [...], got " + Shown(value));
    return value;
}

unsigned long Number(const json &value, const std::string &path, unsigned long maximum)
{
    std::string range = "a whole number from 0 to " + std::to_string(maximum);
    if (value.is_number_unsigned() && value.get<unsigned long long>() <= maximum)
        return (unsigned long)value.get<unsigned long long>();
    if (value.is_number_integer() || value.is_number_unsigned())
        Fail(path, "expected " + range + ", got " + Shown(value) + ", which is out of range");
    Fail(path, "expected " + range + ", got " + Shown(value));
}

bool Flag(const json &value, const std::string &path)
{
    if (!value.is_boolean())
        Fail(path, "expected true or false, got " + Shown(value));
    return value.get<bool>();
}

std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out(cch, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], cch);
    return out;
}

// A text for a field of cchField units, the terminating 0 included.
std::wstring Text(const json &value, const std::string &path, size_t cchField, const char *unit = "units")
{
    if (!value.is_string())
        Fail(path, "expected a text \"...\", got " + Shown(value));
    std::wstring text = Wide(value.get<std::string>());
    if (text.find(L'\0') != std::wstring::npos)
        Fail(path, "holds a 0 character, which would end the text there");
    if (text.size() > cchField - 1)
        Fail(path, std::to_string(text.size()) + " " + unit + " long; the record holds at most " +
                       std::to_string(cchField - 1));
    return text;
}

template <size_t N> void Copy(WCHAR (&field)[N], const std::wstring &text)
{
    memset(field, 0, sizeof(field));
    memcpy(field, text.data(), text.size() * sizeof(WCHAR));
}

// A byte given by name or as its raw value (which the report may refuse).
BYTE Choice(const json &value, const std::string &path, std::initializer_list<std::pair<const char *, BYTE>> names)
{
    std::string list;
    for (const auto &name : names)
        list += "\"" + std::string(name.first) + "\", ";
    if (value.is_string()) {
        for (const auto &name : names)
            if (value.get<std::string>() == name.first)
                return name.second;
    } else if (value.is_number_unsigned() && value.get<unsigned long long>() <= 255) {
        return (BYTE)value.get<unsigned long long>();
    }
    Fail(path, "expected " + list + "or a number from 0 to 255, got " + Shown(value));
}

void Time(const json &value, const std::string &path, SYSTEMTIME &time)
{
    const std::string expected = "expected a time \"HH:MM:SS\" (each part a number from 0 to 65535), got ";
    if (!value.is_string())
        Fail(path, expected + Shown(value));
    std::string text = value.get<std::string>();
    unsigned long parts[3] = {};
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        size_t start = pos;
        while (pos < text.size() && isdigit((unsigned char)text[pos]) && pos - start < 6)
            pos++;
        if (pos == start || pos - start > 5 || (i < 2 && (pos >= text.size() || text[pos] != ':')))
            Fail(path, expected + Shown(value));
        parts[i] = strtoul(text.substr(start, pos - start).c_str(), NULL, 10);
        if (parts[i] > 65535)
            Fail(path, expected + Shown(value));
        if (i < 2)
            pos++;
    }
    if (pos != text.size())
        Fail(path, expected + Shown(value));
    time.wHour = (WORD)parts[0];
    time.wMinute = (WORD)parts[1];
    time.wSecond = (WORD)parts[2];
}

void Settings(const json &value, ScanRecords &scan)
{
    const std::string path = "settings";
    Object(value, path, { "type", "registry", "files", "processes", "ads" });
    scan.Settings.bScanType =
        Choice(*Field(value, path, "type", true), Join(path, "type"), { { "auto", 1 }, { "custom", 2 } });
    static const std::pair<const char *, DWORD> areas[] = {
        { "registry", AR_SCAN_REGISTRY }, { "files", AR_SCAN_FILES },
        { "processes", AR_SCAN_PROCESSES }, { "ads", AR_SCAN_ADS } };
    DWORD dwFlags = 0;
    for (const auto &area : areas) {
        const json *pValue = Field(value, path, area.first, false);
        if (pValue != nullptr && Flag(*pValue, Join(path, area.first)))
            dwFlags |= area.second;
    }
    scan.Settings.dwScanFlags = dwFlags;
}

void Counters(const json &value, ScanRecords &scan)
{
    const std::string path = "counters";
    Object(value, path, { "total_files_scanned", "hidden_files", "hidden_processes", "hidden_registry_items" });
    struct { const char *key; DWORD *pdw; } counters[] = {
        { "total_files_scanned", &scan.Result.dwTotalFilesScanned }, { "hidden_files", &scan.Result.dwHiddenFiles },
        { "hidden_processes", &scan.Result.dwHiddenProcesses },
        { "hidden_registry_items", &scan.Result.dwHiddenRegistryItems } };
    for (const auto &counter : counters) {
        const json *pValue = Field(value, path, counter.key, false);
        if (pValue != nullptr)
            *counter.pdw = (DWORD)Number(*pValue, Join(path, counter.key), 4294967295ul);
    }
}

void Lists(const json &root, ScanRecords &scan)
{
    if (const json *pRegistry = Field(root, "", "registry", false)) {
        const json &list = Array(*pRegistry, "registry");
        for (size_t i = 0; i < list.size(); i++) {
            AR_REGISTRY_OBJECT &node = scan.Registry.emplace_back();
            memset(&node, 0, sizeof(node));
            Copy(node.wszPath, Text(list[i], Index("registry", i), AR_MAX_TEXT));
        }
    }
    if (const json *pFiles = Field(root, "", "files", false)) {
        const json &list = Array(*pFiles, "files");
        for (size_t i = 0; i < list.size(); i++) {
            std::string path = Index("files", i);
            Object(list[i], path, { "path", "kind" });
            AR_FILE_OBJECT &node = scan.Files.emplace_back();
            memset(&node, 0, sizeof(node));
            Copy(node.wszPath, Text(*Field(list[i], path, "path", true), Join(path, "path"), AR_MAX_TEXT));
            const json *pKind = Field(list[i], path, "kind", false);
            node.dwObjectType = pKind ? (DWORD)Number(*pKind, Join(path, "kind"), 4294967295ul) : AR_OBJECT_FILE;
        }
    }
    if (const json *pProcesses = Field(root, "", "processes", false)) {
        const json &list = Array(*pProcesses, "processes");
        for (size_t i = 0; i < list.size(); i++) {
            std::string path = Index("processes", i);
            Object(list[i], path, { "pid", "name", "path" });
            AR_PROCESS_OBJECT &node = scan.Processes.emplace_back();
            memset(&node, 0, sizeof(node));
            node.dwProcessId = (DWORD)Number(*Field(list[i], path, "pid", true), Join(path, "pid"), 4294967295ul);
            Copy(node.wszName, Text(*Field(list[i], path, "name", true), Join(path, "name"), AR_MAX_TEXT));
            Copy(node.wszPath, Text(*Field(list[i], path, "path", true), Join(path, "path"), AR_MAX_TEXT));
        }
    }
    // Link the lists in the order given.
    for (size_t i = 0; i + 1 < scan.Registry.size(); i++)
        scan.Registry[i].pNext = &scan.Registry[i + 1];
    for (size_t i = 0; i + 1 < scan.Files.size(); i++)
        scan.Files[i].pNext = &scan.Files[i + 1];
    for (size_t i = 0; i + 1 < scan.Processes.size(); i++)
        scan.Processes[i].pNext = &scan.Processes[i + 1];
    scan.Result.pRegistryList = scan.Registry.empty() ? nullptr : &scan.Registry.front();
    scan.Result.pFileList = scan.Files.empty() ? nullptr : &scan.Files.front();
    scan.Result.pProcessList = scan.Processes.empty() ? nullptr : &scan.Processes.front();
}

void Modules(const json &value, ScanRecords &scan)
{
    const std::string path = "modules";
    Object(value, path, { "folder", "names" });
    std::wstring folder = Text(*Field(value, path, "folder", true), Join(path, "folder"), AR_MAX_MODULE_PATH);
    if (folder.empty() || folder.back() != L'\\')
        Fail(Join(path, "folder"), "must end in a backslash, as the library name is appended to it");
    Copy(scan.ModuleInfo.wszModulePath, folder);
    const json &rows = Array(*Field(value, path, "names", true), Join(path, "names"));
    if (rows.size() > AR_MODULE_TABLE_ROWS)
        Fail(Join(path, "names"), "the table has at most 30 rows, got " + std::to_string(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        std::string row = Index(Join(path, "names"), i);
        Object(rows[i], row, { "old", "new" });
        Copy(scan.ModuleInfo.aModuleNames[i].wszOldModuleName,
             Text(*Field(rows[i], row, "old", true), Join(row, "old"), AR_MAX_MODULE_NAME, "characters"));
        Copy(scan.ModuleInfo.aModuleNames[i].wszNewModuleName,
             Text(*Field(rows[i], row, "new", true), Join(row, "new"), AR_MAX_MODULE_NAME, "characters"));
    }
}

} // namespace

std::wstring LibraryName(const std::string &language)
{
    return L"pintra" + Wide(language) + L".dll";
}

std::string UseLanguage(const std::string &language, const LibraryPlace &place, ScanRecords &scan)
{
    memset(&scan.ModuleInfo, 0, sizeof(scan.ModuleInfo));
    if (place.folder.size() > AR_MAX_MODULE_PATH - 1)
        return "the folder of arreport.exe is longer than the 259 units of the module folder";
    Copy(scan.ModuleInfo.wszModulePath, place.folder);
    if (language == "none")
        return "";
    bool code = language.size() == 2 && islower((unsigned char)language[0]) && islower((unsigned char)language[1]);
    if (!code)
        return "expected a two-letter language code such as \"en\" or \"de\", or \"none\" for the built-in "
               "texts, got \"" + language + "\"";
    std::wstring name = LibraryName(language);
    if (GetFileAttributesW((place.folder + name).c_str()) == INVALID_FILE_ATTRIBUTES)
        return "no report-string library " + language + " here: pintra" + language + ".dll is not beside arreport.exe";
    wcscpy(scan.ModuleInfo.aModuleNames[0].wszOldModuleName, L"pintra.dll");
    Copy(scan.ModuleInfo.aModuleNames[0].wszNewModuleName, name);
    return "";
}

std::string ReadScan(const std::string &text, const LibraryPlace &place, ScanRecords &scan)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        size_t at = what.find("] ");
        return "not valid JSON: " + (at == std::string::npos ? what : what.substr(at + 2));
    }
    try {
        Object(root, "", { "language", "settings", "status", "times", "counters", "registry", "files", "processes",
                           "modules" });
        Settings(*Field(root, "", "settings", true), scan);
        scan.Status = Choice(*Field(root, "", "status", true), "status",
                             { { "complete", AR_STATUS_COMPLETE }, { "incomplete", AR_STATUS_INCOMPLETE },
                               { "interrupted", AR_STATUS_INTERRUPTED } });
        const json &times = Object(*Field(root, "", "times", true), "times", { "start", "finish" });
        Time(*Field(times, "times", "start", true), "times.start", scan.StartTime);
        Time(*Field(times, "times", "finish", true), "times.finish", scan.FinishTime);
        if (const json *pCounters = Field(root, "", "counters", false))
            Counters(*pCounters, scan);
        Lists(root, scan);

        const json *pLanguage = Field(root, "", "language", false);
        const json *pModules = Field(root, "", "modules", false);
        if (pLanguage != nullptr && pModules != nullptr)
            Fail("language", "give either a language or a module table (modules), not both");
        if (pModules != nullptr) {
            Modules(*pModules, scan);
        } else {
            std::string language = "en";
            if (pLanguage != nullptr) {
                if (!pLanguage->is_string())
                    Fail("language", "expected a text such as \"en\", got " + Shown(*pLanguage));
                language = pLanguage->get<std::string>();
            }
            std::string problem = UseLanguage(language, place, scan);
            if (!problem.empty())
                Fail("language", problem);
        }
    } catch (const FieldError &e) {
        return e.field + ": " + e.problem;
    } catch (const json::exception &e) {
        return std::string("unreadable description: ") + e.what();
    }
    return "";
}
