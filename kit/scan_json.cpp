// scan_json.cpp - reads a scan description (docs/arreport.md gives its
// fields). Every problem is reported with the field it concerns.
#include "scan_json.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>
#include <nlohmann/json.hpp>

#include "date_line.h"
#include "text_io.h"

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

// Object and Array check a value and return it; callers bind the document's
// value first and check it on a line of its own: GCC 14 takes a reference
// returned by a call that was given a temporary (the path) for a dangling one.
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

// A field given as its UTF-16 code units: taken as they are, so that a
// scan can hold what no UTF-8 text can (a lone surrogate, a 0 inside, a
// field without its terminating 0). The rest of the field is 0.
std::wstring Units(const json &value, const std::string &path, size_t cchField)
{
    if (value.size() > cchField)
        Fail(path, std::to_string(value.size()) + " units; the field holds " + std::to_string(cchField));
    std::wstring units;
    for (size_t i = 0; i < value.size(); i++)
        units += (wchar_t)Number(value[i], Index(path, i), 65535);
    return units;
}

// A text for a field of cchField units, the terminating 0 included.
std::wstring Text(const json &value, const std::string &path, size_t cchField, const char *unit = "units")
{
    if (value.is_array())
        return Units(value, path, cchField);
    if (!value.is_string())
        Fail(path, "expected a text \"...\" or a list of UTF-16 code units, got " + Shown(value));
    std::wstring text = FromUtf8(value.get<std::string>());
    if (text.find(L'\0') != std::wstring::npos)
        Fail(path, "holds a 0 character, which would end the text there");
    if (text.size() > cchField - 1)
        Fail(path, std::to_string(text.size()) + " " + unit + " long; the record holds at most " +
                       std::to_string(cchField - 1));
    return text;
}

// A value of the records that arread read from a report where it was
// shortened: {"shortened": true, "start": text, "end": text} is the start,
// "..." and the end, as the report shows it; otherwise a text as above.
// With "middle" (how the middle began, when the report tells: "U+" after a
// start that ends in an escaped '<'), the start, the middle, U+10FFFF and
// the end: a text that the report shortens back to the same start and end
// (its '<' still before "U+"; neither the middle's next unit nor the
// ten-unit escape of U+10FFFF fits where the cut left less room).
std::wstring Value(const json &value, const std::string &path, size_t cchField)
{
    if (!value.is_object())
        return Text(value, path, cchField);
    Object(value, path, { "shortened", "start", "end", "middle" });
    if (!Flag(*Field(value, path, "shortened", true), Join(path, "shortened")))
        Fail(Join(path, "shortened"), "a value given as parts is a shortened one: write true, or give the text itself");
    const json *pMiddle = Field(value, path, "middle", false);
    std::wstring text = Text(*Field(value, path, "start", true), Join(path, "start"), cchField) +
                        (pMiddle ? Text(*pMiddle, Join(path, "middle"), cchField) + L"\xDBFF\xDFFF" : L"...") +
                        Text(*Field(value, path, "end", true), Join(path, "end"), cchField);
    if (text.size() > cchField - 1)
        Fail(path, std::to_string(text.size()) + " units long with its \"...\"; the record holds at most " +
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
    Object(value, path, { "type", "registry", "files", "processes", "ads", "flags" });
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
    // The whole dwScanFlags, bits the report ignores included.
    if (const json *pFlags = Field(value, path, "flags", false))
        dwFlags |= (DWORD)Number(*pFlags, Join(path, "flags"), 4294967295ul);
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
        const json &list = *pRegistry;
        Array(list, "registry");
        for (size_t i = 0; i < list.size(); i++) {
            AR_REGISTRY_OBJECT &node = scan.Registry.emplace_back();
            memset(&node, 0, sizeof(node));
            Copy(node.wszPath, Value(list[i], Index("registry", i), AR_MAX_TEXT));
        }
    }
    if (const json *pFiles = Field(root, "", "files", false)) {
        const json &list = *pFiles;
        Array(list, "files");
        for (size_t i = 0; i < list.size(); i++) {
            std::string path = Index("files", i);
            Object(list[i], path, { "path", "kind", "name" });
            AR_FILE_OBJECT &node = scan.Files.emplace_back();
            memset(&node, 0, sizeof(node));
            const json &pathValue = *Field(list[i], path, "path", true);
            std::wstring text = Value(pathValue, Join(path, "path"), AR_MAX_TEXT);
            // A name the shortened path lost (arread gives it): the path is
            // made of the start and the name, which the report shows alike.
            if (const json *pName = Field(list[i], path, "name", false)) {
                if (!pathValue.is_object())
                    Fail(Join(path, "name"), "only with a shortened path: a file's name is its path's last part");
                std::wstring name = Text(*pName, Join(path, "name"), AR_MAX_TEXT);
                std::wstring start = Text(pathValue["start"], Join(path, "path.start"), AR_MAX_TEXT);
                size_t slash = text.rfind(L'\\');
                if ((slash == std::wstring::npos ? text : text.substr(slash + 1)) != name)
                    text = start + L"\\" + name;
                if (text.size() > AR_MAX_TEXT - 1)
                    Fail(Join(path, "name"), "the path's start and the name are " + std::to_string(text.size()) +
                                                 " units; the record holds at most 1023");
            }
            Copy(node.wszPath, text);
            const json *pKind = Field(list[i], path, "kind", false);
            node.dwObjectType = pKind ? (DWORD)Number(*pKind, Join(path, "kind"), 4294967295ul) : AR_OBJECT_FILE;
        }
    }
    if (const json *pProcesses = Field(root, "", "processes", false)) {
        const json &list = *pProcesses;
        Array(list, "processes");
        for (size_t i = 0; i < list.size(); i++) {
            std::string path = Index("processes", i);
            Object(list[i], path, { "pid", "name", "path" });
            AR_PROCESS_OBJECT &node = scan.Processes.emplace_back();
            memset(&node, 0, sizeof(node));
            node.dwProcessId = (DWORD)Number(*Field(list[i], path, "pid", true), Join(path, "pid"), 4294967295ul);
            Copy(node.wszName, Value(*Field(list[i], path, "name", true), Join(path, "name"), AR_MAX_TEXT));
            Copy(node.wszPath, Value(*Field(list[i], path, "path", true), Join(path, "path"), AR_MAX_TEXT));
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
    const json &folderValue = *Field(value, path, "folder", true);
    std::wstring folder = Text(folderValue, Join(path, "folder"), AR_MAX_MODULE_PATH);
    if (folderValue.is_string() && (folder.empty() || folder.back() != L'\\'))
        Fail(Join(path, "folder"), "must end in a backslash, as the library name is appended to it");
    Copy(scan.ModuleInfo.wszModulePath, folder);
    const json &rows = *Field(value, path, "names", true);
    Array(rows, Join(path, "names"));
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

// Where a text stops being UTF-8 (npos: nowhere): a byte that starts no
// sequence, a sequence cut short, an overlong form, a surrogate or a value
// above U+10FFFF.
size_t InvalidUtf8At(const std::string &bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = (unsigned char)bytes[i];
        size_t n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3
                                                                                                                : 9;
        if (n == 9 || i + n >= bytes.size() + (n == 0 ? 1 : 0))
            return i;
        unsigned long value = n == 0 ? b : b & (0x3F >> n);
        for (size_t k = 1; k <= n; k++) {
            unsigned char c = (unsigned char)bytes[i + k];
            if ((c & 0xC0) != 0x80)
                return i;
            value = (value << 6) | (c & 0x3F);
        }
        if ((n == 2 && value < 0x800) || (n == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return i;
        i += n + 1;
    }
    return std::string::npos;
}

// The bytes of a description as UTF-8. JSON is UTF-8, but Notepad's
// "Unicode" is UTF-16LE with a byte-order mark: recognised and read, or
// refused by name when it is broken. encoding is " (read as UTF-16LE)" and
// the like, for the parser's messages, whose columns count UTF-8 bytes.
std::string DecodeText(const std::string &bytes, std::string &text, std::string &encoding)
{
    auto starts = [&bytes](const char *prefix, size_t cb) { return bytes.compare(0, cb, prefix, cb) == 0; };
    if (starts("\xFF\xFE\0\0", 4) || starts("\0\0\xFE\xFF", 4))
        return "is UTF-32; save it as UTF-8 (or UTF-16)";
    bool bLittle = false, bBig = false;
    size_t skip = 0;
    if (starts("\xEF\xBB\xBF", 3)) {
        text = bytes.substr(3);
        return "";
    }
    if (starts("\xFF\xFE", 2))
        bLittle = true, skip = 2;
    else if (starts("\xFE\xFF", 2))
        bBig = true, skip = 2;
    // A description starts with an ASCII character: its other byte is 0 in UTF-16.
    else if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)
        bLittle = true;
    else if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0)
        bBig = true;
    if (!bLittle && !bBig) {
        size_t at = InvalidUtf8At(bytes);
        if (at != std::string::npos) {
            size_t line = 1 + std::count(bytes.begin(), bytes.begin() + at, '\n');
            size_t column = at - (bytes.rfind('\n', at) == std::string::npos ? 0 : bytes.rfind('\n', at) + 1) + 1;
            char hex[8];
            snprintf(hex, sizeof(hex), "0x%02X", (unsigned char)bytes[at]);
            return "is not UTF-8: line " + std::to_string(line) + ", column " + std::to_string(column) +
                   " has the byte " + hex + " (a Latin-1 or Windows-1252 file?); save it as UTF-8";
        }
        text = bytes;
        return "";
    }
    const char *name = bLittle ? "UTF-16LE" : "UTF-16BE";
    if ((bytes.size() - skip) % 2 != 0)
        return std::string("is ") + name + " but has an odd number of bytes (" + std::to_string(bytes.size()) +
               "); save it as UTF-8";
    std::wstring wide;
    for (size_t i = skip; i < bytes.size(); i += 2) {
        unsigned char b0 = (unsigned char)bytes[i], b1 = (unsigned char)bytes[i + 1];
        wide += (wchar_t)(bLittle ? b0 | (b1 << 8) : (b0 << 8) | b1);
    }
    for (size_t i = 0; i < wide.size(); i++) {
        bool bHigh = wide[i] >= 0xD800 && wide[i] <= 0xDBFF, bLow = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
        if (bHigh && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            i++;
            continue;
        }
        if (bHigh || bLow)
            return std::string("is ") + name + " with an unpaired surrogate at byte " + std::to_string(skip + 2 * i) +
                   "; save it as UTF-8";
    }
    text = ToUtf8(wide);
    encoding = std::string(" (read as ") + name + ")";
    return "";
}

// Follows the parser through the document and keeps the first field given
// twice in one object: nlohmann/json would keep the last one silently.
struct FieldPath {
    struct Level {
        bool bArray;
        size_t index;                  // elements of an array done
        std::string path;
        std::set<std::string> keys;    // of an object
        std::string key;               // the current one
    };
    std::vector<Level> levels;
    std::string repeated;

    std::string Child() const
    {
        if (levels.empty())
            return "";
        const Level &top = levels.back();
        return top.bArray ? Index(top.path, top.index) : Join(top.path, top.key);
    }

    void ElementDone()
    {
        if (!levels.empty() && levels.back().bArray)
            levels.back().index++;
    }

    void Step(json::parse_event_t event, const json &parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            levels.push_back(Level{ event == json::parse_event_t::array_start, 0, Child(), {}, "" });
            break;
        case json::parse_event_t::key: {
            Level &top = levels.back();
            top.key = parsed.get<std::string>();
            if (!top.keys.insert(top.key).second && repeated.empty())
                repeated = Child();
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            levels.pop_back();
            ElementDone();
            break;
        case json::parse_event_t::value:
            ElementDone();
            break;
        }
    }
};

} // namespace

std::wstring LibraryName(const std::string &language)
{
    return L"pintra" + FromUtf8(language) + L".dll";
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

// The module table from "modules", or from "language" (default "en").
static void ModuleTable(const json &root, const LibraryPlace &place, ScanRecords &scan)
{
    const json *pLanguage = Field(root, "", "language", false);
    const json *pModules = Field(root, "", "modules", false);
    if (pLanguage != nullptr && pModules != nullptr)
        Fail("language", "give either a language or a module table (modules), not both");
    if (pModules != nullptr) {
        Modules(*pModules, scan);
        return;
    }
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

bool IsReportDate(const std::wstring &text)
{
    return IsDateLine(text);
}

std::string ReadScan(const std::string &bytes, const LibraryPlace &place, ScanRecords &scan)
{
    ScanExtras extras;
    return ReadScan(bytes, place, false, scan, extras);
}

std::string ReadScan(const std::string &bytes, const LibraryPlace &place, bool bLanguageGiven, ScanRecords &scan,
                     ScanExtras &extras)
{
    std::string text, encoding;
    std::string problem = DecodeText(bytes, text, encoding);
    if (!problem.empty())
        return problem;
    json root;
    FieldPath fields;
    try {
        root = json::parse(text, [&fields](int, json::parse_event_t event, json &parsed) {
            fields.Step(event, parsed);
            return true;
        });
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        size_t at = what.find("] ");
        return "not valid JSON" + encoding + ": " + (at == std::string::npos ? what : what.substr(at + 2));
    }
    try {
        if (!fields.repeated.empty())
            Fail(fields.repeated, "given twice; each field may appear only once");
        Object(root, "", { "language", "settings", "status", "times", "counters", "registry", "files", "processes",
                           "modules", "date", "report" });
        if (const json *pDate = Field(root, "", "date", false)) {
            if (!pDate->is_string() || !IsReportDate(FromUtf8(pDate->get<std::string>())))
                Fail("date", "expected a date line such as \"Monday, 05 January, 2015, Time 14:03:09\", got " +
                                 Shown(*pDate));
            extras.date = FromUtf8(pDate->get<std::string>());
        }
        // What arread read from a report's header: the library decides those
        // lines, so they are only checked for their shape.
        if (const json *pReport = Field(root, "", "report", false)) {
            const json &report = *pReport;
            Object(report, "report", { "texts", "title", "product", "version", "company" });
            for (auto it = report.begin(); it != report.end(); ++it)
                Text(it.value(), Join("report", it.key()), AR_MAX_TEXT);
        }
        Settings(*Field(root, "", "settings", true), scan);
        scan.bStatus = Choice(*Field(root, "", "status", true), "status",
                             { { "complete", AR_STATUS_COMPLETE }, { "incomplete", AR_STATUS_INCOMPLETE },
                               { "interrupted", AR_STATUS_INTERRUPTED } });
        const json &times = *Field(root, "", "times", true);
        Object(times, "times", { "start", "finish" });
        Time(*Field(times, "times", "start", true), "times.start", scan.StartTime);
        Time(*Field(times, "times", "finish", true), "times.finish", scan.FinishTime);
        if (const json *pCounters = Field(root, "", "counters", false))
            Counters(*pCounters, scan);
        Lists(root, scan);

        // The command line's language replaces both fields, whatever they
        // say: they are not read, and UseLanguage fills the table.
        if (!bLanguageGiven)
            ModuleTable(root, place, scan);
    } catch (const FieldError &e) {
        return e.field + ": " + e.problem;
    } catch (const json::exception &e) {
        return std::string("unreadable description: ") + e.what();
    }
    return "";
}
