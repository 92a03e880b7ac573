// report_lines.h - the report's lines in the order they are written: the
// section each belongs to, what makes it, and the texts it uses (names of
// report_texts.h). Pure data, no Windows types: the reader of reports
// (tools/arread) walks these rows on any machine, and the writers and
// rescheck can walk the same rows, so the report's layout is written once.
//
// X(line, section, kind, fixed text or 0, format text, value texts 1 to 3)
// NONE stands for "no text". Every line but the last ends with CR LF.
#pragma once

// A row's text that is not there.
#define AR_TEXT_NONE AR_TEXT_COUNT

// The sections, in the report's order. The three object sections repeat,
// one block per object (registry items first, then files, folders and
// streams, then processes); NOTHING_FOUND stands in their place when all
// three lists are empty.
typedef enum AR_SECTION {
    AR_SECTION_HEADER,
    AR_SECTION_SETTINGS,
    AR_SECTION_OBJECTS,
    AR_SECTION_REGISTRY,
    AR_SECTION_FILE,
    AR_SECTION_PROCESS,
    AR_SECTION_NOTHING_FOUND,
    AR_SECTION_STATISTICS
} AR_SECTION;

// What fills a line.
typedef enum AR_LINE_KIND {
    AR_LINE_EMPTY,      // nothing
    AR_LINE_FIXED,      // the fixed text, never looked up (the rules)
    AR_LINE_TEXT,       // value text 1 as looked up
    AR_LINE_PRODUCT,    // the format with the product name (102 printed with 101)
    AR_LINE_DATE,       // the time of writing by the fixed format, always English
    AR_LINE_VERSION,    // the fixed format with the product name and text 1, then text 2 as is
    AR_LINE_SETTINGS,   // the rows of settings_lines.h, one line each: its format with its set or clear text
    AR_LINE_CHOICE,     // the format with one of the value texts
    AR_LINE_VALUE,      // the format with a value of the records, escaped, shortened with "..." when too long
    AR_LINE_NAME,       // kind 1: the format with the path's last component as a value; others: with text 1
    AR_LINE_NUMBER      // the format with the numbers of the records (a pid, times, counters)
} AR_LINE_KIND;

#define AR_RULE_SHORT_TEXT L"--------------------"
#define AR_RULE_LONG_TEXT  L"--------------------------------------------------------------------"

#define AR_REPORT_LINES(X) \
    X(TITLE,             HEADER,        PRODUCT,  0, TITLE_FORMAT, NONE, NONE, NONE) \
    X(DATE,              HEADER,        DATE,     L"%A, %d %B, %Y, Time %X", NONE, NONE, NONE, NONE) \
    X(VERSION,           HEADER,        VERSION,  L"%s %s - ", NONE, VERSION_WORD, VERSION_NUMBER, NONE) \
    X(COMPANY,           HEADER,        TEXT,     0, NONE, COMPANY_NAME, NONE, NONE) \
    X(HEADER_END,        HEADER,        EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(HEADING,           SETTINGS,      TEXT,     0, NONE, SETTINGS_HEADING, NONE, NONE) \
    X(UNDERLINE,         SETTINGS,      FIXED,    AR_RULE_SHORT_TEXT, NONE, NONE, NONE, NONE) \
    X(SETTINGS,          SETTINGS,      SETTINGS, 0, NONE, NONE, NONE, NONE) \
    X(SETTINGS_END,      SETTINGS,      FIXED,    AR_RULE_LONG_TEXT, NONE, NONE, NONE, NONE) \
    X(OBJECTS_BEGIN,     OBJECTS,       EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(REGISTRY_TYPE,     REGISTRY,      CHOICE,   0, TYPE_FORMAT, TYPE_REGISTRY, NONE, NONE) \
    X(REGISTRY_NAME,     REGISTRY,      CHOICE,   0, NAME_FORMAT, NO_NAME, NONE, NONE) \
    X(REGISTRY_PATH,     REGISTRY,      VALUE,    0, PATH_FORMAT, NONE, NONE, NONE) \
    X(REGISTRY_STATUS,   REGISTRY,      CHOICE,   0, STATUS_FORMAT, HIDDEN, NONE, NONE) \
    X(REGISTRY_END,      REGISTRY,      EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(FILE_TYPE,         FILE,          CHOICE,   0, TYPE_FORMAT, TYPE_FILE, TYPE_ADS, NONE) \
    X(FILE_NAME,         FILE,          NAME,     0, NAME_FORMAT, NO_NAME, NONE, NONE) \
    X(FILE_PATH,         FILE,          VALUE,    0, PATH_FORMAT, NONE, NONE, NONE) \
    X(FILE_STATUS,       FILE,          CHOICE,   0, STATUS_FORMAT, HIDDEN, NONE, NONE) \
    X(FILE_END,          FILE,          EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(PROCESS_TYPE,      PROCESS,       CHOICE,   0, TYPE_FORMAT, TYPE_PROCESS, NONE, NONE) \
    X(PROCESS_NAME,      PROCESS,       VALUE,    0, NAME_FORMAT, NONE, NONE, NONE) \
    X(PROCESS_PATH,      PROCESS,       VALUE,    0, PATH_FORMAT, NONE, NONE, NONE) \
    X(PROCESS_ID,        PROCESS,       NUMBER,   0, PID_FORMAT, NONE, NONE, NONE) \
    X(PROCESS_STATUS,    PROCESS,       CHOICE,   0, STATUS_FORMAT, HIDDEN, NONE, NONE) \
    X(PROCESS_END,       PROCESS,       EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(NOTHING_FOUND,     NOTHING_FOUND, TEXT,     0, NONE, NOTHING_FOUND, NONE, NONE) \
    X(NOTHING_FOUND_END, NOTHING_FOUND, EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(STATISTICS_RULE,   STATISTICS,    FIXED,    AR_RULE_LONG_TEXT, NONE, NONE, NONE, NONE) \
    X(STATISTICS_BEGIN,  STATISTICS,    EMPTY,    0, NONE, NONE, NONE, NONE) \
    X(STARTED,           STATISTICS,    NUMBER,   0, STARTED_FORMAT, NONE, NONE, NONE) \
    X(FINISHED,          STATISTICS,    NUMBER,   0, FINISHED_FORMAT, NONE, NONE, NONE) \
    X(SCAN_STATUS,       STATISTICS,    CHOICE,   0, STATUS_LINE_FORMAT, STATUS_COMPLETE, STATUS_INCOMPLETE, \
      STATUS_INTERRUPTED) \
    X(FILES_SCANNED,     STATISTICS,    NUMBER,   0, FILES_SCANNED_FORMAT, NONE, NONE, NONE) \
    X(HIDDEN_FILES,      STATISTICS,    NUMBER,   0, HIDDEN_FILES_FORMAT, NONE, NONE, NONE) \
    X(HIDDEN_PROCESSES,  STATISTICS,    NUMBER,   0, HIDDEN_PROCESSES_FORMAT, NONE, NONE, NONE) \
    X(HIDDEN_REGISTRY,   STATISTICS,    NUMBER,   0, HIDDEN_REGISTRY_FORMAT, NONE, NONE, NONE)
