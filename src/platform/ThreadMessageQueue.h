// A per-thread message queue: any thread posts, the owning thread takes messages with a time-out.
// A message may own a record (a heap block with its deleter); a record whose message is never
// taken is freed with the queue, and a taken message frees it unless the receiver releases it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

using ThreadRecordDeleter = void (*)(void*);

struct ThreadMessage {
    unsigned int message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // The owned record, if any; call record.release() to keep it.
    std::unique_ptr<void, ThreadRecordDeleter> record{nullptr, nullptr};
};

class ThreadMessageQueue {
public:
    ThreadMessageQueue() = default;
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    // Queues a message. A record needs its deleter: without one nothing is queued and the
    // result is false (the caller keeps the record).
    bool Post(unsigned int message, uintptr_t wParam, intptr_t lParam, void* record = nullptr,
              ThreadRecordDeleter deleter = nullptr);

    // Takes the oldest message, waiting at most timeoutMs (negative: without limit).
    // False when none arrived in time.
    bool Get(ThreadMessage& out, int timeoutMs);

    // Looks at the oldest message without waiting. With remove it is taken as by Get; without,
    // out receives its numbers only (the record stays with the queued message).
    bool Peek(ThreadMessage& out, bool remove);

    size_t Count() const;
    // Drops every queued message, freeing their records.
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<ThreadMessage> m_messages;
};
