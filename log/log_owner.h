// log_owner.h - whose a log file is. The log is adopted only from SYSTEM,
// Administrators or the user this process runs as; a log that anybody else
// owns or may open could be held, locked or rewritten by them.
#pragma once

#include <windows.h>

// The descriptor a new log is made with, self-relative: protected (nothing
// inherited), full control for SYSTEM and for Administrators only.
extern const BYTE g_abLogSecurity[];

// Whether a self-relative descriptor (owner and DACL, as read from the
// file) leaves the log to SYSTEM, Administrators and pvUserSid: its owner is
// one of them and every allowing entry of its DACL names one of them. No
// DACL or a null DACL allows everyone. Anything this cannot read (a cut
// descriptor, an allowing entry of an unknown shape) is not the log's.
// pbUserSid: a SID within cbUserSid bytes.
BOOLEAN IsOwnLogDescriptor(const BYTE *pbDescriptor, DWORD cbDescriptor, const BYTE *pbUserSid, DWORD cbUserSid);
