// The record engine's and the disk-space guard's common thread life: started once, woken early
// for a stop, and never killed at stop (a thread killed inside its pass would leave the global
// list lock taken for good): after kStopWarnSecs the stop logs and waits on.
#pragma once

#include "app/Thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CRecordWorker : public CThread {
public:
    static constexpr int kStopPollMs = 100;
    static constexpr int kStopWarnSecs = 5;

    // How long a stop waits before it logs that the thread hangs (tests shorten it).
    void SetStopWarnMs(int ms) { m_nStopWarnMs = ms; }

protected:
    // -1 when the thread runs already or cannot start; `started` is logged once it runs.
    int StartWorker(const char* started);
    // Wakes the thread, waits for it to end (logging `hanging` once if it takes long) and joins it.
    void StopWorker(const char* hanging);
    // Between passes: sleeps `ms` or until a stop is asked for.
    void WaitForNextPass(int ms);
    // The thread's last step.
    void WorkerEnded() { m_bRunning = false; }
    bool StopRequested() const { return m_bStop.load(); }

private:
    int m_nStopWarnMs = kStopWarnSecs * 1000;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::mutex m_mtxWake;
    std::condition_variable m_cvWake;
};
