// selfprotect.cpp - the self-protection layer.
#include "selfprotect.h"

#include "../log/debuglog.h"
#include "../os/os_seam.h"
#include "../os/srw_guard.h"

// A lock of the layer's own: it stands for the outside component and is not
// the report writer's.
static SRWLOCK s_TrustLock = SRWLOCK_INIT;
static DWORD s_dwCallsInFlight;
static BOOLEAN s_bTrusted;    // a request succeeded and is not yet withdrawn

void BeginTrustedSection(void)
{
    CSrwGuard guard(&s_TrustLock);
    // Only the first call in flight asks; after a failed request the next
    // first call asks again.
    if (s_dwCallsInFlight++ == 0) {
        s_bTrusted = g_ReportOs.pfnTrustCallingProcess();
        if (!s_bTrusted)
            LogError(L"WriteArScanResult", L"Trust request failed for calling process");
    }
}

void EndTrustedSection(void)
{
    CSrwGuard guard(&s_TrustLock);
    // Only a request that succeeded is withdrawn.
    if (--s_dwCallsInFlight == 0 && s_bTrusted) {
        s_bTrusted = FALSE;
        if (!g_ReportOs.pfnUntrustCallingProcess())
            LogError(L"WriteArScanResult", L"Trust withdrawal failed for calling process");
    }
}
