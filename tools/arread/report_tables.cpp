// report_tables.cpp - the report's lists expanded into the reader's rows.
#include "report_tables.h"

namespace arread {

Units FromWide(const wchar_t *pwsz)
{
    Units units;
    for (; *pwsz != L'\0'; pwsz++) {
        unsigned long cp = (unsigned long)*pwsz;
        if (cp > 0xFFFF) {
            units += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            units += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += (char16_t)cp;
        }
    }
    return units;
}

#define ARREAD_LINE_ROW(line, section, kind, fixed, format, t1, t2, t3) \
    { #line, AR_SECTION_##section, AR_LINE_##kind, fixed, AR_TEXT_##format, \
      { AR_TEXT_##t1, AR_TEXT_##t2, AR_TEXT_##t3 } },
const std::vector<LineRow> g_lines = { AR_REPORT_LINES(ARREAD_LINE_ROW) };
#undef ARREAD_LINE_ROW

#define ARREAD_SETTINGS_ROW(name, format, flag, set, clear, ...) \
    { name, AR_TEXT_##format, AR_TEXT_##set, AR_TEXT_##clear },
const std::vector<SettingsRow> g_settings = { AR_SETTINGS_LINES(ARREAD_SETTINGS_ROW) };
#undef ARREAD_SETTINGS_ROW

// The description's fields for the settings lines, by their format text:
// arreport's names (docs/arreport.md).
const char *SettingsKey(const SettingsRow &row)
{
    switch (row.format) {
    case AR_TEXT_SCAN_TYPE_FORMAT: return "type";
    case AR_TEXT_SCAN_REGISTRY_FORMAT: return "registry";
    case AR_TEXT_SCAN_FILES_FORMAT: return "files";
    case AR_TEXT_SCAN_PROCESSES_FORMAT: return "processes";
    case AR_TEXT_SCAN_ADS_FORMAT: return "ads";
    default: return row.name;
    }
}

} // namespace arread
