/*
 * Runs a subclass's Run on a std::thread kept in a heap Handle that is reached through the atomic
 * m_hThread. Start publishes the Handle only once the thread exists. The thread stores Run's
 * result and then sets finished with release order; GetExitCode reads finished with acquire order
 * before it trusts exitCode. Join swaps the pointer to null, so only one caller joins and deletes
 * the Handle, and a later Start can make a new one.
 */
#include "app/Thread.h"

#include <system_error>
#include <thread>

struct CThread::Handle {
    std::thread thread;
    std::atomic<bool> finished{false};
    uint32_t exitCode = STILL_ACTIVE;
};

CThread::CThread() = default;

CThread::~CThread()
{
    // The owner joins first; a finished thread left unjoined is still waited for here, so its
    // handle is neither leaked nor destroyed while joinable.
    Join();
}

int CThread::Start()
{
    if (m_hThread.load())
        return 1;
    Handle* h = new Handle;
    try {
        // The body captures h rather than reading m_hThread, so it writes into the Handle it was
        // started with.
        h->thread = std::thread([this, h] {
            uint32_t code = Run();
            h->exitCode = code;
            h->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        delete h;
        return 0;
    }
    m_hThread.store(h);
    return 1;
}

uint32_t CThread::Suspend()
{
    return static_cast<uint32_t>(-1);
}

uint32_t CThread::Resume()
{
    return static_cast<uint32_t>(-1);
}

int CThread::SetPriority(int)
{
    return 0;
}

int CThread::GetExitCode(uint32_t* exitCode)
{
    Handle* h = m_hThread.load();
    if (!h || !exitCode)
        return 0;
    *exitCode = h->finished.load(std::memory_order_acquire) ? h->exitCode : STILL_ACTIVE;
    return 1;
}

CThread& CThread::Join()
{
    // Because of the exchange, a second or concurrent Join finds null and returns at once.
    if (Handle* h = m_hThread.exchange(nullptr)) {
        if (h->thread.joinable())
            h->thread.join();
        delete h;
    }
    return *this;
}

bool CThread::PostThreadMessage(unsigned int message, uintptr_t wParam, intptr_t lParam, void* record,
                                ThreadRecordDeleter deleter)
{
    return m_queue.Post(message, wParam, lParam, record, deleter);
}

bool CThread::GetThreadMessage(ThreadMessage& out, int timeoutMs)
{
    return m_queue.Get(out, timeoutMs);
}
