// windows.h for the native build of arread: the two Windows types of the
// report's text table (report/report_texts.h), which the reader takes as
// data. Only on this folder's include path, only when not building for Windows.
#pragma once

#include <stddef.h>

typedef unsigned int UINT;
typedef const wchar_t *LPCWSTR;
