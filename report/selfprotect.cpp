// selfprotect.cpp - the self-protection layer.
#include "selfprotect.h"

#include "../log/debuglog.h"
#include "../os/os_seam.h"
#include "../os/srw_guard.h"

// A lock of the layer's own: it stands for the outside component and is not
// the report writer's.
static SRWLOCK s_TrustLock = SRWLOCK_INIT;
static DWORD s_dwCallsInFlight;
static BOOLEAN s_bTrusted;   // a request succeeded and is not yet withdrawn

// The failures are logged after the lock is left: a line may wait for the
// log, and no other call may wait behind that.
void BeginTrustedSection(void)
{
    BOOLEAN bFailed = FALSE;
    {
        CSrwGuard guard(&s_TrustLock, TRUE);
        // Only the first call in flight asks; after a failed request the next
        // first call asks again.
        if (s_dwCallsInFlight++ == 0) {
            s_bTrusted = g_ReportOs.pfnTrustCallingProcess();
            bFailed = !s_bTrusted;
        }
    }
    if (bFailed)
        LogError(L"WriteArScanResult", L"Trust request failed for calling process");
}

void EndTrustedSection(void)
{
    BOOLEAN bFailed = FALSE;
    {
        CSrwGuard guard(&s_TrustLock, TRUE);
        // Only a request that succeeded is withdrawn.
        if (--s_dwCallsInFlight == 0 && s_bTrusted) {
            s_bTrusted = FALSE;
            bFailed = !g_ReportOs.pfnUntrustCallingProcess();
        }
    }
    if (bFailed)
        LogError(L"WriteArScanResult", L"Trust withdrawal failed for calling process");
}
