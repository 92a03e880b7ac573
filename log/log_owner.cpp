// log_owner.cpp - whose a log file is, read off its self-relative security
// descriptor byte by byte: no allocation, no call, and every offset checked
// against the bytes the system returned.
#include "log_owner.h"

#include <string.h>

alignas(4) const BYTE g_abLogSecurity[] = {
    0x01, 0x00, 0x04, 0x90,   // revision 1; SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_PRESENT
    0,    0,    0,    0,    0,    0,    0,    0,    0,  0, 0, 0,   // no owner, group or SACL: the creator's defaults
    20,   0,    0,    0,                                           // the DACL follows the header
    0x02, 0x00, 52,   0x00, 0x02, 0x00, 0x00, 0x00,                // ACL revision 2, 52 bytes, 2 ACEs
    0x00, 0x00, 20,   0x00, 0xFF, 0x01, 0x1F, 0x00,                // allow FILE_ALL_ACCESS to
    0x01, 0x01, 0,    0,    0,    0,    0,    5,    18, 0, 0, 0,   //   S-1-5-18 (SYSTEM)
    0x00, 0x00, 24,   0x00, 0xFF, 0x01, 0x1F, 0x00,                // allow FILE_ALL_ACCESS to
    0x01, 0x02, 0,    0,    0,    0,    0,    5,    32, 0, 0, 0, 0x20, 0x02, 0, 0,   // S-1-5-32-544 (Administrators)
};

static const BYTE s_abSystemSid[] = { 0x01, 0x01, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0 };
static const BYTE s_abAdministratorsSid[] = { 0x01, 0x02, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0 };

static DWORD ReadWord(const BYTE *pb)
{
    return (DWORD)pb[0] | ((DWORD)pb[1] << 8);
}

static DWORD ReadLong(const BYTE *pb)
{
    return ReadWord(pb) | (ReadWord(pb + 2) << 16);
}

// The length of the SID at pb within cb bytes, or 0 when none fits there.
static DWORD SidLength(const BYTE *pb, DWORD cb)
{
    if (cb < 8 || pb[0] != SID_REVISION || pb[1] > SID_MAX_SUB_AUTHORITIES)
        return 0;
    DWORD cbSid = 8 + 4 * (DWORD)pb[1];
    return cbSid <= cb ? cbSid : 0;
}

static BOOLEAN SameSid(const BYTE *pbSid, DWORD cbSid, const BYTE *pbOther, DWORD cbOther)
{
    return cbOther != 0 && cbSid == cbOther && memcmp(pbSid, pbOther, cbSid) == 0;
}

// One of the three the log may belong to.
static BOOLEAN IsTrustedSid(const BYTE *pb, DWORD cb, const BYTE *pbUserSid, DWORD cbUserSid)
{
    DWORD cbSid = SidLength(pb, cb);
    return cbSid != 0 && (SameSid(pb, cbSid, s_abSystemSid, sizeof(s_abSystemSid)) ||
                          SameSid(pb, cbSid, s_abAdministratorsSid, sizeof(s_abAdministratorsSid)) ||
                          SameSid(pb, cbSid, pbUserSid, SidLength(pbUserSid, cbUserSid)));
}

// Every allowing entry of the ACL at pbAcl (cbAcl bytes left in the
// descriptor) names one of the three. Denying entries take nothing away
// from them; an allowing entry whose SID this does not read (object and
// compound entries) counts against the log.
static BOOLEAN OnlyTrustedAllowed(const BYTE *pbAcl, DWORD cbAcl, const BYTE *pbUserSid, DWORD cbUserSid)
{
    if (cbAcl < 8)
        return FALSE;
    DWORD cbSize = ReadWord(pbAcl + 2);
    DWORD cAces = ReadWord(pbAcl + 4);
    if (cbSize < 8 || cbSize > cbAcl)
        return FALSE;
    DWORD dwAt = 8;
    for (DWORD i = 0; i < cAces; i++) {
        if (cbSize - dwAt < 4)
            return FALSE;
        const BYTE *pbAce = pbAcl + dwAt;
        DWORD cbAce = ReadWord(pbAce + 2);
        if (cbAce < 4 || cbAce > cbSize - dwAt)
            return FALSE;
        switch (pbAce[0]) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:   // header, mask, SID
            if (cbAce < 8 || !IsTrustedSid(pbAce + 8, cbAce - 8, pbUserSid, cbUserSid))
                return FALSE;
            break;
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return FALSE;
        default:   // denying, and the audit and label kinds, which allow nothing
            break;
        }
        dwAt += cbAce;
    }
    return TRUE;
}

BOOLEAN IsOwnLogDescriptor(const BYTE *pbDescriptor, DWORD cbDescriptor, const BYTE *pbUserSid, DWORD cbUserSid)
{
    if (cbDescriptor < 20 || pbDescriptor[0] != SECURITY_DESCRIPTOR_REVISION)
        return FALSE;
    DWORD dwControl = ReadWord(pbDescriptor + 2);
    DWORD dwOwner = ReadLong(pbDescriptor + 4);
    DWORD dwDacl = ReadLong(pbDescriptor + 16);
    if ((dwControl & SE_SELF_RELATIVE) == 0 || dwOwner < 20 || dwOwner >= cbDescriptor)
        return FALSE;
    if (!IsTrustedSid(pbDescriptor + dwOwner, cbDescriptor - dwOwner, pbUserSid, cbUserSid))
        return FALSE;
    if ((dwControl & SE_DACL_PRESENT) == 0 || dwDacl < 20 || dwDacl >= cbDescriptor)
        return FALSE;   // no DACL, or a null one: everyone may use the file
    return OnlyTrustedAllowed(pbDescriptor + dwDacl, cbDescriptor - dwDacl, pbUserSid, cbUserSid);
}
