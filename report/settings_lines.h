// settings_lines.h - lines 8 to 12 of the report, the scan settings: the scan
// type, then one line per flag of dwScanFlags, each a format with one value.
// The composer writes them from this list; the translators' checker and the
// fuzzer's reference rendering read it too. A new setting is one row here
// (with its texts in report_texts.h).
//
// X(checker's name, format text, flag (0: the scan type), text when set
//   (or Auto), text when clear (or Custom), then the messages logged when
//   the format's, the set text's or the clear text's fallback cannot be
//   copied, and when the line cannot be printed, measured or written)
//
// Some messages were always worded unevenly; log readers match them as
// they are.
#pragma once

#include "../include/dorsk.h"
#include "report_texts.h"

#define AR_SETTINGS_LINES(X) \
    X("scan type line", SCAN_TYPE_FORMAT, 0, SCAN_TYPE_AUTO, SCAN_TYPE_CUSTOM, L"StringCchCopyW failed for scan type", \
      L"StringCchCopyW failed for scan type smart", L"StringCchCopyW failed for scan type thorough", \
      L"StringCchPrintfW failed in scan type", L"StringCchLengthW failed in scan type", L"Error in writing scan type") \
    X("registry setting line", SCAN_REGISTRY_FORMAT, AR_SCAN_REGISTRY, YES, NO, \
      L"StringCchCopyW failed in scan registry", L"StringCchCopyW failed in scan registry Yes", \
      L"StringCchCopyW failed in scan registry No", L"StringCchPrintfW failed in scan registry", \
      L"StringCchLengthW failed in scan registry", L"Error in writing scan settings") \
    X("files setting line", SCAN_FILES_FORMAT, AR_SCAN_FILES, YES, NO, L"StringCchCopyW failed in scan files", \
      L"StringCchCopyW failed in scan file: <Yes> string ", L"StringCchCopyW failed in scan file <No> string", \
      L"StringCchPrintfW failed in scan type file", L"StringCchLengthW failed in scan files", \
      L"Error in writing scan files") \
    X("processes setting line", SCAN_PROCESSES_FORMAT, AR_SCAN_PROCESSES, YES, NO, \
      L"StringCchCopyW failed in scan process", L"StringCchCopyW failed in scan process<Yes>", \
      L"StringCchCopyW failed in scan process<No>", L"StringCchPrintfW failed in scan process", \
      L"StringCchLengthW failed in scan processes", L"Error in writing scan processes") \
    X("alternate data streams setting line", SCAN_ADS_FORMAT, AR_SCAN_ADS, YES, NO, \
      L"StringCchCopyW failed in scan ADS", L"StringCchCopyW failed in scan ADS Yes", \
      L"StringCchCopyW failed in scan ADS No", L"StringCchPrintfW failed in scan ADS", \
      L"StringCchLengthW failed in scan ADS", L"Error in writing scan ADS")
