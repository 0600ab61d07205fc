// The reader-writer lock of the PTZ keyboard's run state: many readers or one writer.
#pragma once

#include <shared_mutex>

class CRWLock {
public:
    CRWLock() = default;
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;
    void ReadLock() { m_mtx.lock_shared(); }
    void ReadUnlock() { m_mtx.unlock_shared(); }
    void WriteLock() { m_mtx.lock(); }
    void WriteUnlock() { m_mtx.unlock(); }

private:
    std::shared_mutex m_mtx;
};
