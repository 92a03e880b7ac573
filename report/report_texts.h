// report_texts.h - every text of the report that the resource library can
// replace: its string ID, its built-in English text, and the capacity of the
// buffer it is looked up into (a longer library text is cut there). The
// writers, the translators' checker and the tests all read this one list.
//
// X(name, string ID, built-in text, lookup capacity in units with the 0)
#pragma once

#include <windows.h>

#define AR_CCH_TEXT 260    // single texts and paths
#define AR_CCH_LINE 1024   // a composed report line

#define AR_REPORT_TEXTS(X) \
    /* header and scan settings */ \
    X(COMPANY_SHORT, 101, L"Torvane", AR_CCH_LINE) \
    X(PRODUCT_FORMAT, 102, L"%s Anti-Rootkit", AR_CCH_TEXT) \
    X(TITLE_FORMAT, 150, L"Report For - %s", AR_CCH_TEXT) \
    X(VERSION_WORD, 154, L"Version", AR_CCH_TEXT) \
    X(VERSION_NUMBER, 122, L"1.0", AR_CCH_TEXT) \
    X(COMPANY_NAME, 195, L"Torvane Corporation", AR_CCH_TEXT) \
    X(SETTINGS_HEADING, 141, L"Scan Settings", AR_CCH_LINE) \
    X(SCAN_TYPE_FORMAT, 142, L"Scan Type: %s", AR_CCH_TEXT) \
    X(SCAN_REGISTRY_FORMAT, 143, L"Scan Registry: %s", AR_CCH_TEXT) \
    X(SCAN_FILES_FORMAT, 144, L"Scan Files: %s", AR_CCH_TEXT) \
    X(SCAN_PROCESSES_FORMAT, 145, L"Scan Processes: %s", AR_CCH_TEXT) \
    X(SCAN_ADS_FORMAT, 156, L"Scan ADS: %s", AR_CCH_TEXT) \
    X(SCAN_TYPE_AUTO, 146, L"Auto.", AR_CCH_TEXT) \
    X(SCAN_TYPE_CUSTOM, 147, L"Custom.", AR_CCH_TEXT) \
    X(YES, 148, L"Yes.", AR_CCH_TEXT) \
    X(NO, 149, L"No.", AR_CCH_TEXT) \
    /* detected objects */ \
    X(NO_NAME, 130, L"N/A", AR_CCH_TEXT) \
    X(TYPE_FORMAT, 131, L"Object-Type:%s", AR_CCH_TEXT) \
    X(NAME_FORMAT, 132, L"Object-Name: %s", AR_CCH_TEXT) \
    X(PATH_FORMAT, 133, L"Object-Path: %s", AR_CCH_TEXT) \
    X(STATUS_FORMAT, 134, L"Status: %s", AR_CCH_TEXT) \
    X(PID_FORMAT, 135, L"Pid:%u", AR_CCH_TEXT) \
    X(TYPE_REGISTRY, 136, L"Registry", AR_CCH_LINE) \
    X(TYPE_FILE, 137, L"File/Folder", AR_CCH_TEXT) \
    X(TYPE_PROCESS, 138, L"Process", AR_CCH_LINE) \
    X(TYPE_ADS, 139, L"ADS", AR_CCH_TEXT) \
    X(HIDDEN, 140, L"Hidden", AR_CCH_TEXT) \
    X(NOTHING_FOUND, 173, L"No hidden threats found.", AR_CCH_TEXT) \
    /* statistics */ \
    X(STARTED_FORMAT, 151, L"Scan started at: %02u:%02u:%02u", AR_CCH_TEXT) \
    X(FINISHED_FORMAT, 124, L"Scan finished at: %02u:%02u:%02u", AR_CCH_TEXT) \
    X(STATUS_LINE_FORMAT, 153, L"Scan Status: %s", AR_CCH_TEXT) \
    X(FILES_SCANNED_FORMAT, 125, L"Total Files Scanned: %u", AR_CCH_TEXT) \
    X(HIDDEN_FILES_FORMAT, 126, L"Found hidden files: %u", AR_CCH_TEXT) \
    X(HIDDEN_PROCESSES_FORMAT, 127, L"Found hidden processes: %u.", AR_CCH_TEXT) \
    X(HIDDEN_REGISTRY_FORMAT, 128, L"Found hidden registry items: %u", AR_CCH_TEXT) \
    X(SCAN_COMPLETE, 123, L"Scan complete.", AR_CCH_TEXT) \
    X(SCAN_INCOMPLETE, 172, L"Scanning incomplete.", AR_CCH_TEXT) \
    X(SCAN_INTERRUPTED, 152, L"Scanning interrupted by user.", AR_CCH_TEXT)

#define AR_TEXT_ENUM(name, id, fallback, cch) AR_TEXT_##name,
typedef enum AR_TEXT { AR_REPORT_TEXTS(AR_TEXT_ENUM) AR_TEXT_COUNT } AR_TEXT;
#undef AR_TEXT_ENUM

typedef struct AR_TEXT_ROW {
    UINT uId;
    LPCWSTR pwszFallback;
    size_t cchLookup;
} AR_TEXT_ROW;

#define AR_TEXT_ROW_INIT(name, id, fallback, cch) { id, fallback, cch },
inline constexpr AR_TEXT_ROW g_aReportTexts[AR_TEXT_COUNT] = { AR_REPORT_TEXTS(AR_TEXT_ROW_INIT) };
#undef AR_TEXT_ROW_INIT

// The longest value a line prints whole: a full line of 1023 units less the
// built-in "Object-Path: ". Longer values are shortened with "...".
#define AR_CCH_VALUE_SHOWN_WHOLE 1010
