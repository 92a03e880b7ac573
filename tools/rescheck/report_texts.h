// report_texts.h - the report's texts as dorsk.dll uses them: every string ID
// with its built-in English text and the capacity of its lookup, and every
// printed line with the texts and arguments it is made of.
#pragma once

#include <stddef.h>

namespace rescheck {

// The longest path or name the built-in texts print: "Object-Path: " (13
// units) and a 1010-unit path fill the 1023 units of a line. A translation
// must print the same paths and names, so they are checked at this length.
const size_t kLongestPathOrName = 1010;

struct ReportText {
    unsigned id;
    const wchar_t *fallback;
    size_t capacity;   // of its lookup buffer, the terminating 0 included (the smallest where it is used twice)
    const char *use;
};

const ReportText kTexts[] = {
    { 101, L"Torvane", 1024, "company short name, the argument of text 102" },
    { 102, L"%s Anti-Rootkit", 260, "product name, made with text 101" },
    { 122, L"1.0", 260, "version number, end of header line 3" },
    { 123, L"Scan complete.", 260, "status word, scan complete" },
    { 124, L"Scan finished at: %02u:%02u:%02u", 260, "finish time line" },
    { 125, L"Total Files Scanned: %u", 260, "files scanned line" },
    { 126, L"Found hidden files: %u", 260, "hidden files line" },
    { 127, L"Found hidden processes: %u.", 260, "hidden processes line" },
    { 128, L"Found hidden registry items: %u", 260, "hidden registry items line" },
    { 130, L"N/A", 260, "name of registry items and of file objects without a name" },
    { 131, L"Object-Type:%s", 260, "object type line" },
    { 132, L"Object-Name: %s", 260, "object name line" },
    { 133, L"Object-Path: %s", 260, "object path line" },
    { 134, L"Status: %s", 260, "status line of every object" },
    { 135, L"Pid:%u", 260, "process id line" },
    { 136, L"Registry", 1024, "type of registry items" },
    { 137, L"File/Folder", 260, "type of files and folders" },
    { 138, L"Process", 1024, "type of processes" },
    { 139, L"ADS", 260, "type of alternate data streams" },
    { 140, L"Hidden", 260, "status of every object" },
    { 141, L"Scan Settings", 1024, "settings heading, header line 6" },
    { 142, L"Scan Type: %s", 260, "scan type line" },
    { 143, L"Scan Registry: %s", 260, "registry setting line" },
    { 144, L"Scan Files: %s", 260, "files setting line" },
    { 145, L"Scan Processes: %s", 260, "processes setting line" },
    { 146, L"Auto.", 260, "scan type 1" },
    { 147, L"Custom.", 260, "scan type 2" },
    { 148, L"Yes.", 260, "area scanned" },
    { 149, L"No.", 260, "area not scanned" },
    { 150, L"Report For - %s", 260, "report title, header line 1" },
    { 151, L"Scan started at: %02u:%02u:%02u", 260, "start time line" },
    { 152, L"Scanning interrupted by user.", 260, "status word, interrupted by the user" },
    { 153, L"Scan Status: %s", 260, "scan status line" },
    { 154, L"Version", 260, "header line 3, after the product name" },
    { 156, L"Scan ADS: %s", 260, "alternate data streams setting line" },
    { 172, L"Scanning incomplete.", 260, "status word, scan incomplete" },
    { 173, L"No hidden threats found.", 260, "the objects section when nothing was found" },
    { 195, L"Torvane Corporation", 260, "company name, header line 4" },
};
const size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

// One argument of a printed line: the longest of some texts (each as cut by
// the given lookup capacity), a path or name, the largest number, or the
// product name.
enum ArgKind { ARG_TEXTS, ARG_PATH, ARG_NUMBER, ARG_PRODUCT };
struct LineArg {
    ArgKind kind;
    unsigned ids[3];          // ARG_TEXTS; 0 ends
    size_t capacity;          // ARG_TEXTS: of the lookup the texts are read into
    unsigned long maximum;    // ARG_NUMBER
    const char *what;         // ARG_PATH: "path", "name", ...
};

struct ReportLine {
    const char *name;
    unsigned formatId;            // 0: the fixed format below
    const wchar_t *fixedFormat;
    unsigned ownerId;             // the text a problem is reported for
    size_t capacity;              // of the print's buffer
    LineArg args[3];
    int argCount;
};

#define AR_TEXTS(cap, ...) { ARG_TEXTS, { __VA_ARGS__ }, cap, 0, nullptr }
#define AR_PATH(what) { ARG_PATH, { 0 }, 0, 0, what }
#define AR_NUMBER(max) { ARG_NUMBER, { 0 }, 0, max, nullptr }
#define AR_PRODUCT { ARG_PRODUCT, { 0 }, 0, 0, nullptr }

const ReportLine kLines[] = {
    { "product name", 102, nullptr, 102, 260, { AR_TEXTS(1024, 101) }, 1 },
    { "report title", 150, nullptr, 150, 1024, { AR_PRODUCT }, 1 },
    { "version line", 0, L"%s %s - ", 154, 1024, { AR_PRODUCT, AR_TEXTS(260, 154) }, 2 },
    { "scan type line", 142, nullptr, 142, 1024, { AR_TEXTS(260, 146, 147) }, 1 },
    { "registry setting line", 143, nullptr, 143, 1024, { AR_TEXTS(260, 148, 149) }, 1 },
    { "files setting line", 144, nullptr, 144, 1024, { AR_TEXTS(260, 148, 149) }, 1 },
    { "processes setting line", 145, nullptr, 145, 1024, { AR_TEXTS(260, 148, 149) }, 1 },
    { "alternate data streams setting line", 156, nullptr, 156, 1024, { AR_TEXTS(260, 148, 149) }, 1 },
    { "status line", 134, nullptr, 134, 260, { AR_TEXTS(260, 140) }, 1 },
    { "registry type line", 131, nullptr, 131, 260, { AR_TEXTS(1024, 136) }, 1 },
    { "registry name line", 132, nullptr, 132, 260, { AR_TEXTS(1024, 130) }, 1 },
    { "registry path line", 133, nullptr, 133, 1024, { AR_PATH("registry path") }, 1 },
    { "file type line", 131, nullptr, 131, 1024, { AR_TEXTS(260, 137, 139) }, 1 },
    { "file name line", 132, nullptr, 132, 1024, { AR_PATH("file name") }, 1 },
    { "file path line", 133, nullptr, 133, 1024, { AR_PATH("file path") }, 1 },
    { "process type line", 131, nullptr, 131, 260, { AR_TEXTS(1024, 138) }, 1 },
    { "process name line", 132, nullptr, 132, 1024, { AR_PATH("process name") }, 1 },
    { "process path line", 133, nullptr, 133, 1024, { AR_PATH("process path") }, 1 },
    { "process id line", 135, nullptr, 135, 1024, { AR_NUMBER(4294967295ul) }, 1 },
    { "start time line", 151, nullptr, 151, 1024, { AR_NUMBER(65535), AR_NUMBER(65535), AR_NUMBER(65535) }, 3 },
    { "finish time line", 124, nullptr, 124, 1024, { AR_NUMBER(65535), AR_NUMBER(65535), AR_NUMBER(65535) }, 3 },
    { "scan status line", 153, nullptr, 153, 1024, { AR_TEXTS(260, 123, 172, 152) }, 1 },
    { "files scanned line", 125, nullptr, 125, 1024, { AR_NUMBER(4294967295ul) }, 1 },
    { "hidden files line", 126, nullptr, 126, 1024, { AR_NUMBER(4294967295ul) }, 1 },
    { "hidden processes line", 127, nullptr, 127, 1024, { AR_NUMBER(4294967295ul) }, 1 },
    { "hidden registry items line", 128, nullptr, 128, 1024, { AR_NUMBER(4294967295ul) }, 1 },
};
const size_t kLineCount = sizeof(kLines) / sizeof(kLines[0]);

#undef AR_TEXTS
#undef AR_PATH
#undef AR_NUMBER
#undef AR_PRODUCT

} // namespace rescheck
