// srw_guard.h - the one lock idiom: a slim reader/writer lock, held by a
// scoped guard, exclusive for a writer, shared for readers. SRW locks need no construction, so they work from the first
// call and need nothing at unload. Locks are not seam slots: they cannot fail,
// and a test has nothing to inject there.
#pragma once

#include <windows.h>

class CSrwGuard {
public:
    CSrwGuard(SRWLOCK *pLock, BOOLEAN bExclusive) : m_pLock(pLock), m_bExclusive(bExclusive)
    {
        if (m_bExclusive)
            AcquireSRWLockExclusive(m_pLock);
        else
            AcquireSRWLockShared(m_pLock);
    }
    ~CSrwGuard()
    {
        if (m_bExclusive)
            ReleaseSRWLockExclusive(m_pLock);
        else
            ReleaseSRWLockShared(m_pLock);
    }

private:
    CSrwGuard(const CSrwGuard &);
    CSrwGuard &operator=(const CSrwGuard &);
    SRWLOCK *m_pLock;
    BOOLEAN m_bExclusive;
};
