// selfprotect.h - asking the product's self-protection component to trust the
// scanner process while a report is written (the requests are seam slots).
#pragma once

#include <windows.h>

// Around one report. Calls overlap on several threads: the first call in
// flight asks for trust and the last one withdraws it, so no thread's end
// withdraws the trust that another's report still needs.
void BeginTrustedSection(void);
void EndTrustedSection(void);
