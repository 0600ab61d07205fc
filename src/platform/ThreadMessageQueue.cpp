/*
 * Hands messages from any thread to one taker: Post appends under the mutex and wakes one waiter,
 * and Get and Peek take from the front, so messages leave in the order they were posted. A record
 * travels inside its message's unique_ptr and is freed by its deleter whenever that message is
 * destroyed without being released.
 */
#include "platform/ThreadMessageQueue.h"

#include <chrono>

bool ThreadMessageQueue::Post(unsigned int message, uintptr_t wParam, intptr_t lParam, void* record,
                              ThreadRecordDeleter deleter)
{
    // A record with no deleter could never be freed, so it is refused before anything is queued.
    if (record && !deleter)
        return false;
    ThreadMessage m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.record = std::unique_ptr<void, ThreadRecordDeleter>(record, deleter);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(m));
    }
    // The waiter is woken after the lock is released, so it does not block on the mutex at once.
    m_cv.notify_one();
    return true;
}

bool ThreadMessageQueue::Get(ThreadMessage& out, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return !m_messages.empty(); };
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    out = std::move(m_messages.front());
    m_messages.pop_front();
    return true;
}

bool ThreadMessageQueue::Peek(ThreadMessage& out, bool remove)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages.empty())
        return false;
    if (remove) {
        out = std::move(m_messages.front());
        m_messages.pop_front();
        return true;
    }
    const ThreadMessage& front = m_messages.front();
    out.message = front.message;
    out.wParam = front.wParam;
    out.lParam = front.lParam;
    // out may still hold a record from an earlier message; reset frees it here, and out ends up
    // owning nothing.
    out.record.reset();
    return true;
}

size_t ThreadMessageQueue::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

void ThreadMessageQueue::Clear()
{
    std::deque<ThreadMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_messages);
    }
    // Records are freed outside the lock: a deleter may post again.
}
