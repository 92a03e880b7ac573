// srw_guard.h - the one lock idiom: a slim reader/writer lock, held by a
// scoped guard. SRW locks need no construction, so they work from the first
// call and need nothing at unload. Locks are not seam slots: they cannot fail,
// and a test has nothing to inject there.
#pragma once

#include <windows.h>

class CSrwGuard {
public:
    explicit CSrwGuard(SRWLOCK *pLock) : m_pLock(pLock) { AcquireSRWLockExclusive(m_pLock); }
    ~CSrwGuard() { ReleaseSRWLockExclusive(m_pLock); }

private:
    CSrwGuard(const CSrwGuard &);
    CSrwGuard &operator=(const CSrwGuard &);
    SRWLOCK *m_pLock;
};
