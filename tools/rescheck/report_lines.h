// report_lines.h - every line of the report that library texts go into: its
// format, the buffer it is printed in, and what fills its conversions. The
// texts themselves (IDs, English texts, lookup capacities) are the report's
// own table, report/report_texts.h; the settings lines are the composer's
// list, report/settings_lines.h.
#pragma once

#include <stddef.h>

#include "report_texts.h"
#include "settings_lines.h"

namespace rescheck {

// What fills a conversion: the longest of some texts, a value from the
// records (a path or a name) at the longest length a line shows whole, the
// largest number, or the product name (line 1).
enum ArgKind { ARG_NONE, ARG_TEXTS, ARG_VALUE, ARG_NUMBER, ARG_PRODUCT };   // ARG_NONE: no more arguments
struct LineArg {
    ArgKind kind;
    AR_TEXT aTexts[3];        // ARG_TEXTS
    int cTexts;
    unsigned long maximum;    // ARG_NUMBER
    const char *what;         // ARG_VALUE, ARG_NUMBER: "registry path", "count", ...
};

struct ReportLine {
    const char *name;
    AR_TEXT format;               // AR_TEXT_COUNT: the fixed format below
    const wchar_t *fixedFormat;
    AR_TEXT owner;                // the text a problem is reported for
    size_t cchLine;               // of the print's buffer, the 0 included
    LineArg args[3];
};

#define RC_TEXTS1(a) { ARG_TEXTS, { AR_TEXT_##a }, 1, 0, nullptr }
#define RC_TEXTS2(a, b) { ARG_TEXTS, { AR_TEXT_##a, AR_TEXT_##b }, 2, 0, nullptr }
#define RC_TEXTS3(a, b, c) { ARG_TEXTS, { AR_TEXT_##a, AR_TEXT_##b, AR_TEXT_##c }, 3, 0, nullptr }
#define RC_VALUE(what) { ARG_VALUE, {}, 0, 0, what }
#define RC_NUMBER(max, what) { ARG_NUMBER, {}, 0, max, what }
#define RC_PRODUCT { ARG_PRODUCT, {}, 0, 0, nullptr }
#define RC_LINE(name, format, cch, ...) { name, AR_TEXT_##format, nullptr, AR_TEXT_##format, cch, { __VA_ARGS__ } }
// lines 8 to 12: one of two texts in a whole line
#define RC_SETTINGS_LINE(name, format, flag, set, clear, ...) \
    RC_LINE(name, format, AR_CCH_LINE, RC_TEXTS2(set, clear)),

// The product name and the status, type and registry name lines are built
// in 260 units; every other line in 1024.
const ReportLine kLines[] = {
    RC_LINE("product name", PRODUCT_FORMAT, AR_CCH_TEXT, RC_TEXTS1(COMPANY_SHORT)),
    RC_LINE("report title", TITLE_FORMAT, AR_CCH_LINE, RC_PRODUCT),
    // "Torvane Anti-Rootkit Version - ", then text 122 on its own
    { "version line", AR_TEXT_COUNT, L"%s %s - ", AR_TEXT_VERSION_WORD, AR_CCH_LINE,
      { RC_PRODUCT, RC_TEXTS1(VERSION_WORD) } },
    AR_SETTINGS_LINES(RC_SETTINGS_LINE)
    RC_LINE("status line", STATUS_FORMAT, AR_CCH_TEXT, RC_TEXTS1(HIDDEN)),
    RC_LINE("registry type line", TYPE_FORMAT, AR_CCH_TEXT, RC_TEXTS1(TYPE_REGISTRY)),
    RC_LINE("registry name line", NAME_FORMAT, AR_CCH_TEXT, RC_TEXTS1(NO_NAME)),
    RC_LINE("registry path line", PATH_FORMAT, AR_CCH_LINE, RC_VALUE("registry path")),
    RC_LINE("file type line", TYPE_FORMAT, AR_CCH_LINE, RC_TEXTS2(TYPE_FILE, TYPE_ADS)),
    RC_LINE("file name line", NAME_FORMAT, AR_CCH_LINE, RC_VALUE("file name")),
    RC_LINE("file path line", PATH_FORMAT, AR_CCH_LINE, RC_VALUE("file path")),
    RC_LINE("process type line", TYPE_FORMAT, AR_CCH_TEXT, RC_TEXTS1(TYPE_PROCESS)),
    RC_LINE("process name line", NAME_FORMAT, AR_CCH_LINE, RC_VALUE("process name")),
    RC_LINE("process path line", PATH_FORMAT, AR_CCH_LINE, RC_VALUE("process path")),
    RC_LINE("process id line", PID_FORMAT, AR_CCH_LINE, RC_NUMBER(4294967295ul, "process id")),
    RC_LINE("start time line", STARTED_FORMAT, AR_CCH_LINE, RC_NUMBER(65535, "time"), RC_NUMBER(65535, "time"),
            RC_NUMBER(65535, "time")),
    RC_LINE("finish time line", FINISHED_FORMAT, AR_CCH_LINE, RC_NUMBER(65535, "time"), RC_NUMBER(65535, "time"),
            RC_NUMBER(65535, "time")),
    RC_LINE("scan status line", STATUS_LINE_FORMAT, AR_CCH_LINE,
            RC_TEXTS3(STATUS_COMPLETE, STATUS_INCOMPLETE, STATUS_INTERRUPTED)),
    RC_LINE("files scanned line", FILES_SCANNED_FORMAT, AR_CCH_LINE, RC_NUMBER(4294967295ul, "count")),
    RC_LINE("hidden files line", HIDDEN_FILES_FORMAT, AR_CCH_LINE, RC_NUMBER(4294967295ul, "count")),
    RC_LINE("hidden processes line", HIDDEN_PROCESSES_FORMAT, AR_CCH_LINE, RC_NUMBER(4294967295ul, "count")),
    RC_LINE("hidden registry items line", HIDDEN_REGISTRY_FORMAT, AR_CCH_LINE, RC_NUMBER(4294967295ul, "count")),
};
const size_t kLineCount = sizeof(kLines) / sizeof(kLines[0]);

#undef RC_TEXTS1
#undef RC_TEXTS2
#undef RC_TEXTS3
#undef RC_VALUE
#undef RC_NUMBER
#undef RC_PRODUCT
#undef RC_LINE
#undef RC_SETTINGS_LINE

} // namespace rescheck
