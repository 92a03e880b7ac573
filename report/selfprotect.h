// selfprotect.h - asking the product's self-protection component to trust the
// scanner process while a report is written.
#pragma once

#include <windows.h>

// The component's two requests (reached through the seam). This library has
// no channel of its own to the component: these stand-ins only succeed.
BOOLEAN TrustCallingProcess(void);
BOOLEAN UntrustCallingProcess(void);

// Around one report. Calls overlap on several threads: the first call in
// flight asks for trust and the last one withdraws it, so no thread's end
// withdraws the trust that another's report still needs.
void BeginTrustedSection(void);
void EndTrustedSection(void);
