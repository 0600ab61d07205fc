// Base class of the program's own worker threads. A subclass supplies Run and its own stop flag;
// its stop operation clears the flag and then calls Join. The owner joins the thread before
// destroying the object.
#pragma once

#include "platform/ThreadMessageQueue.h"

#include <atomic>
#include <cstdint>

// GetExitCode's answer while the thread still runs.
constexpr uint32_t STILL_ACTIVE = 259;

class CThread {
public:
    struct Handle;
    // The running or finished thread; null when none was started or after Join.
    std::atomic<Handle*> m_hThread{nullptr};

    CThread();
    virtual ~CThread();

    // Starts the thread unless one was started and not joined yet; 1 when a thread exists
    // afterwards, 0 when it could not be created.
    virtual int Start();
    // A running std::thread can be neither suspended nor resumed on Linux: both fail with
    // (uint32_t)-1, as the system reports a failure.
    virtual uint32_t Suspend();
    virtual uint32_t Resume();
    // Scheduling priorities of single threads are not changed on Linux: 0 (failure).
    virtual int SetPriority(int priority);
    // 1 with the exit code (STILL_ACTIVE while running, else Run's result); 0 without a thread.
    virtual int GetExitCode(uint32_t* exitCode);
    // Takes the thread out atomically and waits for it; does not ask it to stop.
    virtual CThread& Join();
    // The thread body; its result is the thread's exit code.
    virtual uint32_t Run() = 0;

    // Queues a message for this thread (see ThreadMessageQueue for owned records).
    bool PostThreadMessage(unsigned int message, uintptr_t wParam, intptr_t lParam, void* record = nullptr,
                           ThreadRecordDeleter deleter = nullptr);

protected:
    // Takes the next message for this thread, waiting at most timeoutMs (negative: no limit).
    bool GetThreadMessage(ThreadMessage& out, int timeoutMs);
    ThreadMessageQueue m_queue;
};
