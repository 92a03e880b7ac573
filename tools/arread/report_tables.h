// report_tables.h - the report's own tables as the reader sees them: the
// texts (report/report_texts.h), the settings lines (report/settings_lines.h),
// the layout of the lines (report/report_lines.h) and the conversion rule
// (report/conversions.h). Nothing here restates them; the rows below are
// their X-macro lists expanded.
#pragma once

#include <string>
#include <vector>

// The records' header pins the scanner's 32-bit layout, which a 64-bit host
// cannot compile and the reader does not need: only the lists are read, and
// the settings rows' flags are never expanded.
#ifndef DORSK_H
#define DORSK_H
#define ARREAD_SKIPPED_DORSK_H
#endif
#include "../../report/report_texts.h"
#include "../../report/settings_lines.h"
#include "../../report/report_lines.h"
#include "../../report/conversions.h"
#ifdef ARREAD_SKIPPED_DORSK_H
#undef DORSK_H
#undef ARREAD_SKIPPED_DORSK_H
#endif

namespace arread {

// Report text as the file holds it: UTF-16 code units.
typedef std::u16string Units;

// A wide literal of the tables as code units (wchar_t is 32-bit off Windows).
Units FromWide(const wchar_t *pwsz);

// The rows by name: LINE_TITLE, LINE_REGISTRY_PATH ...
#define ARREAD_LINE_ENUM(line, ...) LINE_##line,
enum LineId { AR_REPORT_LINES(ARREAD_LINE_ENUM) LINE_COUNT };
#undef ARREAD_LINE_ENUM

struct LineRow {
    const char *name;          // "REGISTRY_PATH"
    AR_SECTION section;
    AR_LINE_KIND kind;
    const wchar_t *fixed;      // null: none
    AR_TEXT format;            // AR_TEXT_NONE: none
    AR_TEXT texts[3];
};

struct SettingsRow {
    const char *name;          // "registry setting line"
    AR_TEXT format, set, clear;
};

extern const std::vector<LineRow> g_lines;
extern const std::vector<SettingsRow> g_settings;

// The description's name of a settings row: "type", "registry", "files" ...
const char *SettingsKey(const SettingsRow &row);

} // namespace arread
