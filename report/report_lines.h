// report_lines.h - the report's lines in the order they are written: the
// section each belongs to, what makes it, the texts it uses (names of
// report_texts.h), the buffer it is printed in, what fills its conversion,
// and the messages logged when one of its steps fails. Pure data, no
// Windows types. The writers walk these rows (output.h expands them), the
// translators' checker (tools/rescheck) reads their texts, buffers and
// arguments, and the reader of reports (tools/arread) their layout through
// AR_REPORT_LINES, so the report's lines are written once.
//
// AR_REPORT_ROWS(R, X) calls R(X, place, ...) for each row:
//   place    LINE: a line of the report; PART: a piece the line before it
//            needs (the product name) or goes on with (the version number),
//            or the status line that every object block writes
//   line, section, kind, fixed text or 0, format text, value texts 1 to 3
//            (NONE: no text)
//   name     as the checker names the line
//   buffer   TEXT (260) or LINE (1024): the print's capacity
//   argument what fills the conversions, for the checker: NONE, TEXTS (the
//            value texts), PRODUCT, PRODUCT_TEXT (the product name, then
//            value text 1), VALUE (a name or path of the records), TIME
//            (hours, minutes, seconds), COUNT (one 32-bit number); its
//            "what" for the checker's messages; the counter of
//            AR_SCAN_RESULT a statistics line prints (0: none)
//   COPY     the messages when the built-in copy of the format (or of the
//            fixed text) and of value texts 1 to 3 fails (0: no such step)
//   STEPS    the messages when the print, the measure and the write fail
//   FIELD    for a value of the records: when its field cannot be measured,
//            and when a value of it is shortened
//   AS       a step logged under another function name than its writer's
//            (NONE, or AS(step, name))
// Every line but the last ends with CR LF: a writer writes the line break
// that ends the line before, and a second one where an empty line stands
// between (output.h, ArBreaksBefore). Some messages were always worded
// unevenly; log readers match them as they are.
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

#define AR_NO_COPY  (0, 0, 0, 0)
#define AR_NO_FIELD (0, 0)

#define AR_REPORT_ROWS(R, X) \
    R(X, PART, PRODUCT_NAME, HEADER, CHOICE, 0, PRODUCT_FORMAT, COMPANY_SHORT, NONE, NONE, "product name", TEXT, \
      (TEXTS, 0, 0), (L"StringCchCopyW failed in report for", L"StringCchCopyW failed in company name", 0, 0), \
      (L"StringCchPrintfW failed in company name", 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, TITLE, HEADER, PRODUCT, 0, TITLE_FORMAT, NONE, NONE, NONE, "report title", LINE, (PRODUCT, 0, 0), \
      (L"StringCchCopyW failed in report for", 0, 0, 0), \
      (L"StringCchPrintfW failed in report for", L"StringCchLengthW failed in report for", \
       L"Error in writing report for"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, DATE, HEADER, DATE, L"%s, %02u %s, %u, Time %02u:%02u:%02u", NONE, NONE, NONE, NONE, "date line", LINE, \
      (NONE, 0, 0), AR_NO_COPY, \
      (L"StringCchPrintfW failed for systemtime", L"StringCchLengthW failed for systemtime", \
       L"Error in writing file for time"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, VERSION, HEADER, VERSION, L"%s %s - ", NONE, VERSION_WORD, VERSION_NUMBER, NONE, "version line", LINE, \
      (PRODUCT_TEXT, 0, 0), (0, L"StringCchCopyW failed in version", 0, 0), \
      (L"StringCchPrintfW failed in version", L"StringCchLengthW failed for version", L"Error in writing version"), \
      AR_NO_FIELD, NONE) \
    R(X, PART, VERSION_NUMBER, HEADER, TEXT, 0, NONE, VERSION_NUMBER, NONE, NONE, "version number", TEXT, \
      (NONE, 0, 0), (0, L"StringCchCopyW failed in version no", 0, 0), \
      (0, L"StringCchLengthW failed for version", L"Error in writing version no"), AR_NO_FIELD, NONE) \
    R(X, LINE, COMPANY, HEADER, TEXT, 0, NONE, COMPANY_NAME, NONE, NONE, "company line", TEXT, (NONE, 0, 0), \
      (0, L"StringCchCopyW failed in full company name", 0, 0), \
      (0, L"StringCchLengthW failed for full company name", L"Error in writing full company name"), AR_NO_FIELD, NONE) \
    R(X, LINE, HEADER_END, HEADER, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), AR_NO_COPY, \
      (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, HEADING, SETTINGS, TEXT, 0, NONE, SETTINGS_HEADING, NONE, NONE, "settings heading", LINE, (NONE, 0, 0), \
      (0, L"StringCchCopyW failed in scan settings", 0, 0), \
      (0, L"StringCchLengthW failed in scan settings", L"Error in writing scan settings"), AR_NO_FIELD, NONE) \
    R(X, LINE, UNDERLINE, SETTINGS, FIXED, AR_RULE_SHORT_TEXT, NONE, NONE, NONE, NONE, "underline", LINE, \
      (NONE, 0, 0), (L"StringCchCopyW failed in writing line", 0, 0, 0), \
      (0, L"StringCchLengthW failed in line", L"Error in writing scan settings"), AR_NO_FIELD, NONE) \
    R(X, LINE, SETTINGS, SETTINGS, SETTINGS, 0, NONE, NONE, NONE, NONE, "settings lines", LINE, (NONE, 0, 0), \
      AR_NO_COPY, (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, SETTINGS_END, SETTINGS, FIXED, AR_RULE_LONG_TEXT, NONE, NONE, NONE, NONE, "settings rule", LINE, \
      (NONE, 0, 0), (L"StringCchCopyW failed in line", 0, 0, 0), \
      (0, L"StringCchLengthW failed in line", L"Error in writing scan settings"), AR_NO_FIELD, NONE) \
    R(X, LINE, OBJECTS_BEGIN, OBJECTS, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), AR_NO_COPY, \
      (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, PART, STATUS_LINE, OBJECTS, CHOICE, 0, STATUS_FORMAT, HIDDEN, NONE, NONE, "status line", TEXT, (TEXTS, 0, 0), \
      (L"StringCchCopyW failed for status", L"StringCchCopyW failed for status hidden", 0, 0), \
      (L"StringCchPrintfW failed for status", L"StringCchLengthW failed for status", 0), AR_NO_FIELD, NONE) \
    R(X, LINE, REGISTRY_TYPE, REGISTRY, CHOICE, 0, TYPE_FORMAT, TYPE_REGISTRY, NONE, NONE, "registry type line", TEXT, \
      (TEXTS, 0, 0), \
      (L"StringCchCopyW failed in object type registry", L"StringCchCopyW failed in object type registry", 0, 0), \
      (L"StringCchPrintfW failed for object type registry", L"StringCchLengthW failed in object type registry", \
       L"Error in writing registry objects type"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, REGISTRY_NAME, REGISTRY, CHOICE, 0, NAME_FORMAT, NO_NAME, NONE, NONE, "registry name line", TEXT, \
      (TEXTS, 0, 0), \
      (L"StringCchCopyW failed in object name registry", L"StringCchCopyW failed in object name n/a", 0, 0), \
      (L"StringCchPrintfW failed for object name", L"StringCchLengthW failed in object name", \
       L"Error in writing registry objects name"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, REGISTRY_PATH, REGISTRY, VALUE, 0, PATH_FORMAT, NONE, NONE, NONE, "registry path line", LINE, \
      (VALUE, "registry path", 0), (L"StringCchCopyW failed in object path registry", 0, 0, 0), \
      (L"StringCchPrintfW failed in object path registry", L"StringCchLengthW failed in object path registry", \
       L"Error in writing registry keyname"), \
      (L"StringCchLengthW failed in registry path length", L"Value shortened in registry path"), NONE) \
    R(X, LINE, REGISTRY_STATUS, REGISTRY, CHOICE, 0, STATUS_FORMAT, HIDDEN, NONE, NONE, "status line", TEXT, \
      (NONE, 0, 0), AR_NO_COPY, (0, 0, L"Error in writing registry status"), AR_NO_FIELD, NONE) \
    R(X, LINE, REGISTRY_BLOCK_END, REGISTRY, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), AR_NO_COPY, \
      (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, FILE_TYPE, FILE, CHOICE, 0, TYPE_FORMAT, TYPE_FILE, TYPE_ADS, NONE, "file type line", LINE, \
      (TEXTS, 0, 0), \
      (L"StringCchCopyW failed in object type file/ADS", L"StringCchCopyW failed in object type file", \
       L"StringCchCopyW failed in object type ADS", 0), \
      (L"StringCchPrintfW failed in object type file", L"StringCchLengthW failed in object type file", \
       L"Error in writing file objects"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, FILE_NAME, FILE, NAME, 0, NAME_FORMAT, NO_NAME, NONE, NONE, "file name line", LINE, \
      (VALUE, "file name", 0), \
      (L"StringCchCopyW failed in object name file/ADS", L"StringCchCopyW failed in string N/A", 0, 0), \
      (L"StringCchPrintfW failed for object name", L"StringCchLengthW failed in object type file", \
       L"Error in writing file objects"), \
      (L"StringCchLengthW failed in filename length", L"Value shortened in file name"), NONE) \
    R(X, LINE, FILE_PATH, FILE, VALUE, 0, PATH_FORMAT, NONE, NONE, NONE, "file path line", LINE, \
      (VALUE, "file path", 0), (L"StringCchCopyW failed in object path file", 0, 0, 0), \
      (L"StringCchPrintfW failed in object type file path", L"StringCchLengthW failed in object type file", \
       L"Error in writing file name"), \
      (0, L"Value shortened in file path"), NONE) \
    R(X, LINE, FILE_STATUS, FILE, CHOICE, 0, STATUS_FORMAT, HIDDEN, NONE, NONE, "status line", TEXT, (NONE, 0, 0), \
      AR_NO_COPY, (0, 0, L"Error in writing status"), AR_NO_FIELD, NONE) \
    R(X, LINE, FILE_BLOCK_END, FILE, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), AR_NO_COPY, \
      (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, PROCESS_TYPE, PROCESS, CHOICE, 0, TYPE_FORMAT, TYPE_PROCESS, NONE, NONE, "process type line", TEXT, \
      (TEXTS, 0, 0), \
      (L"StringCchCopyW failed in object type process", L"StringCchCopyW failed in object type process", 0, 0), \
      (L"StringCchPrintfW failed for process", L"StringCchLengthW failed in object type process", \
       L"Error in writing process object type"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, PROCESS_NAME, PROCESS, VALUE, 0, NAME_FORMAT, NONE, NONE, NONE, "process name line", LINE, \
      (VALUE, "process name", 0), (L"StringCchCopyW failed in object name", 0, 0, 0), \
      (L"StringCchPrintfW failed in process name", L"StringCchLengthW failed in process name", \
       L"Error in writing process name"), \
      (L"StringCchLengthW failed in process name length", L"Value shortened in process name"), NONE) \
    R(X, LINE, PROCESS_PATH, PROCESS, VALUE, 0, PATH_FORMAT, NONE, NONE, NONE, "process path line", LINE, \
      (VALUE, "process path", 0), (L"StringCchCopyW failed in object path process", 0, 0, 0), \
      (L"StringCchPrintfW failed in process path", L"StringCchLengthW failed in process path", \
       L"Error in writing process path"), \
      (L"StringCchLengthW failed in filename length", L"Value shortened in process path"), NONE) \
    R(X, LINE, PROCESS_ID, PROCESS, NUMBER, 0, PID_FORMAT, NONE, NONE, NONE, "process id line", LINE, \
      (COUNT, "process id", 0), (L"StringCchCopyW failed in writing process pid", 0, 0, 0), \
      (L"StringCchPrintfW failed in object type process", L"StringCchLengthW failed in object type process", \
       L"Error in writing process id"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, PROCESS_STATUS, PROCESS, CHOICE, 0, STATUS_FORMAT, HIDDEN, NONE, NONE, "status line", TEXT, \
      (NONE, 0, 0), AR_NO_COPY, (0, 0, L"Error in writing hidden status"), AR_NO_FIELD, NONE) \
    R(X, LINE, PROCESS_BLOCK_END, PROCESS, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), AR_NO_COPY, \
      (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, NOTHING_FOUND, NOTHING_FOUND, TEXT, 0, NONE, NOTHING_FOUND, NONE, NONE, "nothing-found line", TEXT, \
      (NONE, 0, 0), (0, L"StringCchCopyW failed for no threat", 0, 0), \
      (0, L"StringCchLengthW failed in hidden threats", L"Error in writing no threat"), AR_NO_FIELD, NONE) \
    R(X, LINE, NOTHING_FOUND_END, NOTHING_FOUND, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), \
      AR_NO_COPY, (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, STATISTICS_RULE, STATISTICS, FIXED, AR_RULE_LONG_TEXT, NONE, NONE, NONE, NONE, "statistics rule", LINE, \
      (NONE, 0, 0), (L"StringCchCopyW Failed for line", 0, 0, 0), \
      (0, L"StringCchLengthW Failed for line", L"Error in writing line"), AR_NO_FIELD, NONE) \
    R(X, LINE, STATISTICS_BEGIN, STATISTICS, EMPTY, 0, NONE, NONE, NONE, NONE, "empty line", LINE, (NONE, 0, 0), \
      AR_NO_COPY, (0, 0, 0), AR_NO_FIELD, NONE) \
    R(X, LINE, STARTED, STATISTICS, NUMBER, 0, STARTED_FORMAT, NONE, NONE, NONE, "start time line", LINE, \
      (TIME, "time", 0), (L"StringCchCopyW Failed for scan started string", 0, 0, 0), \
      (L"StringCchPrintfW Failed for scan started", L"StringCchLengthW Failed for scan start", \
       L"Error in writing scan start time"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, FINISHED, STATISTICS, NUMBER, 0, FINISHED_FORMAT, NONE, NONE, NONE, "finish time line", LINE, \
      (TIME, "time", 0), (L"StringCchCopyW Failed for scan finish", 0, 0, 0), \
      (L"StringCchPrintfW Failed for scan finish", L"StringCchLengthW Failed for scan finish", \
       L"Error in writing scan finish time"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, SCAN_STATUS, STATISTICS, CHOICE, 0, STATUS_LINE_FORMAT, SCAN_COMPLETE, SCAN_INCOMPLETE, \
      SCAN_INTERRUPTED, "scan status line", LINE, (TEXTS, 0, 0), \
      (L"StringCchCopyW Failed for scan status", L"StringCchCopyW Failed for scan complete status", \
       L"StringCchCopyW Failed for scan incomplete", L"StringCchCopyW Failed for scan inerrupt status"), \
      (L"StringCchPrintfW Failed for scan status", L"StringCchLengthW Failed for scan status", \
       L"Error in writing scan status"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, FILES_SCANNED, STATISTICS, NUMBER, 0, FILES_SCANNED_FORMAT, NONE, NONE, NONE, "files scanned line", \
      LINE, (COUNTER, "count", dwTotalFilesScanned), (L"StringCchCopyW Failed for total files scanned", 0, 0, 0), \
      (L"StringCchPrintfW Failed for total files scanned", L"StringCchLengthW Failed for total files", \
       L"Error in writing total file scanned"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, HIDDEN_FILES, STATISTICS, NUMBER, 0, HIDDEN_FILES_FORMAT, NONE, NONE, NONE, "hidden files line", LINE, \
      (COUNTER, "count", dwHiddenFiles), (L"StringCchCopyW Failed for line", 0, 0, 0), \
      (L"StringCchprintfW Failed for hidden files", L"StringCchLengthW Failed for hidden files", \
       L"Error in writing total file hidden"), \
      AR_NO_FIELD, AS(LENGTH, L"WriteStatistics")) \
    R(X, LINE, HIDDEN_PROCESSES, STATISTICS, NUMBER, 0, HIDDEN_PROCESSES_FORMAT, NONE, NONE, NONE, \
      "hidden processes line", LINE, (COUNTER, "count", dwHiddenProcesses), \
      (L"StringCchCopyW Failed for hidden processes string", 0, 0, 0), \
      (L"StringCchPrintfW Failed for hidden processes", L"StringCchlengthW Failed for hidden processes", \
       L"Error in writing total hidden process"), \
      AR_NO_FIELD, NONE) \
    R(X, LINE, HIDDEN_REGISTRY, STATISTICS, NUMBER, 0, HIDDEN_REGISTRY_FORMAT, NONE, NONE, NONE, \
      "hidden registry items line", LINE, (COUNTER, "count", dwHiddenRegistryItems), \
      (L"StringCchCopyW Failed for hidden registry items", 0, 0, 0), \
      (L"StringCchprintfW Failed for hidden registry", L"StringCchlengthW Failed for hidden registry", \
       L"Error in writing total hidden key count"), \
      AR_NO_FIELD, AS(PRINT, L"WriteArstatistics"))

// The layout alone, the lines without their parts:
// X(line, section, kind, fixed text or 0, format text, value texts 1 to 3).
#define AR_LAYOUT_LINE(X, line, section, kind, fixed, format, t1, t2, t3, ...) \
    X(line, section, kind, fixed, format, t1, t2, t3)
#define AR_LAYOUT_PART(X, ...)
#define AR_LAYOUT_ROW(X, place, ...) AR_LAYOUT_##place(X, __VA_ARGS__)
#define AR_REPORT_LINES(X)           AR_REPORT_ROWS(AR_LAYOUT_ROW, X)
