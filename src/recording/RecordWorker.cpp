/*
 * Wraps a CThread in two flags: StartWorker refuses while one runs, StopWorker sets the stop flag
 * and polls the exit code every kStopPollMs, and WaitForNextPass sleeps on the condition variable
 * so a stop ends the wait at once.
 */
#include "recording/RecordWorker.h"

#include "app/Log.h"
#include "platform/Clock.h"

#include <chrono>
#include <thread>

int CRecordWorker::StartWorker(const char* started)
{
    if (m_bRunning.load())
        return -1;
    // A thread that ended by itself is joined before a new one starts.
    Join();   // a thread that ended earlier
    m_bStop = false;
    m_bRunning = true;
    if (!Start()) {
        m_bRunning = false;
        return -1;
    }
    WriteLog(6, "%s", started);
    return 0;
}

void CRecordWorker::StopWorker(const char* hanging)
{
    if (!m_hThread.load())
        return;
    {
        // Setting the flag under the wake mutex means a thread between its predicate check and its
        // wait cannot miss the notify.
        std::lock_guard<std::mutex> lock(m_mtxWake);
        m_bStop = true;
    }
    m_cvWake.notify_all();
    const uint64_t start = Clock::NowMs();
    bool warned = false;
    for (;;) {
        uint32_t code = 0;
        if (!GetExitCode(&code) || code != STILL_ACTIVE)
            break;
        if (!warned && Clock::NowMs() - start >= uint64_t(m_nStopWarnMs)) {
            WriteLog(2, "%s", hanging);
            warned = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
    Join();
    m_bRunning = false;
}

void CRecordWorker::WaitForNextPass(int ms)
{
    std::unique_lock<std::mutex> lock(m_mtxWake);
    m_cvWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
}
