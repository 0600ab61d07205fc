/*
 * Tests the worker-thread base class: Start on a thread not yet joined starts no second one, Join
 * clears the handle so a later Start runs Run again, two concurrent joiners both return, Suspend
 * and Resume report -1 and SetPriority 0, and posted messages reach a worker in order. GatedThread
 * blocks inside Run until Release so a test can watch it running. QueueWorker polls its message
 * queue and ends on a quit message or when its flag is cleared.
 */
#include "app/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A worker whose body waits until released, so tests can see it running.
class GatedThread : public CThread {
public:
    // Each start counts one run; clearing m_release after the wait makes a second start block
    // again until its own Release.
    uint32_t Run() override
    {
        ++m_runs;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_release; });
        m_release = false;
        return m_result;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_cv.notify_all();
    }
    std::atomic<int> m_runs{0};
    uint32_t m_result = 7;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_release = false;
};

bool WaitFinished(CThread& t, int timeoutMs = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Starting at STILL_ACTIVE keeps the loop polling while GetExitCode fails; only an exit code
    // other than STILL_ACTIVE ends it early, otherwise false after timeoutMs.
    uint32_t code = STILL_ACTIVE;
    while (std::chrono::steady_clock::now() < end) {
        if (t.GetExitCode(&code) && code != STILL_ACTIVE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(CThread, StartTwiceRunsOneThreadAndJoinAllowsANewStart)
{
    GatedThread t;
    uint32_t code = 0;
    EXPECT_EQ(t.GetExitCode(&code), 0); // no thread yet
    EXPECT_EQ(&t.Join(), &t);            // returns at once

    EXPECT_EQ(t.Start(), 1);
    EXPECT_EQ(t.Start(), 1);
    ASSERT_EQ(t.GetExitCode(&code), 1);
    EXPECT_EQ(code, STILL_ACTIVE);
    t.Release();
    ASSERT_TRUE(WaitFinished(t));
    ASSERT_EQ(t.GetExitCode(&code), 1);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(t.Start(), 1); // finished but not joined: still no second thread
    t.Join();
    EXPECT_EQ(t.m_runs, 1);
    // After Join the handle is null and GetExitCode returns 0 again, the same as before the first
    // Start.
    EXPECT_EQ(t.m_hThread.load(), nullptr);
    EXPECT_EQ(t.GetExitCode(&code), 0);

    // A new result shows the exit code belongs to this second run: 9, not the 7 of the first.
    t.m_result = 9;
    EXPECT_EQ(t.Start(), 1);
    t.Release();
    ASSERT_TRUE(WaitFinished(t));
    t.GetExitCode(&code);
    EXPECT_EQ(code, 9u);
    t.Join();
    EXPECT_EQ(t.m_runs, 2);
}

TEST(CThread, UnsupportedControlsFailAsTheSystemDoes)
{
    GatedThread t;
    EXPECT_EQ(t.Suspend(), static_cast<uint32_t>(-1));
    EXPECT_EQ(t.Resume(), static_cast<uint32_t>(-1));
    EXPECT_EQ(t.SetPriority(0), 0);
    ASSERT_EQ(t.Start(), 1);
    EXPECT_EQ(t.Suspend(), static_cast<uint32_t>(-1));
    EXPECT_EQ(t.Resume(), static_cast<uint32_t>(-1));
    EXPECT_EQ(t.SetPriority(2), 0);
    t.Release();
    t.Join();
}

TEST(CThread, TwoStoppersJoinOnce)
{
    for (int round = 0; round < 20; ++round) {
        GatedThread t;
        ASSERT_EQ(t.Start(), 1);
        std::atomic<int> returned{0};
        std::thread a([&] { t.Join(); ++returned; });
        std::thread b([&] { t.Join(); ++returned; });
        // The short sleep lets both threads reach Join before the worker is released, and the 20
        // rounds repeat that race.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t.Release();
        a.join();
        b.join();
        EXPECT_EQ(returned, 2);
        EXPECT_EQ(t.m_hThread.load(), nullptr);
    }
}

// A worker that serves its message queue until told to stop, as the program's workers do.
class QueueWorker : public CThread {
public:
    static constexpr unsigned kQuit = 0x0401;
    static constexpr unsigned kText = 0x0402;
    uint32_t Run() override
    {
        ThreadMessage m;
        while (m_run) {
            // The 50 ms wait lets the loop recheck m_run, so a cleared flag ends the worker even
            // when no message arrives.
            if (!GetThreadMessage(m, 50))
                continue;
            if (m.message == kQuit)
                break;
            // A text message without a record is ignored; the record is read as a NUL-terminated
            // string.
            if (m.message == kText && m.record) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_texts.emplace_back(static_cast<const char*>(m.record.get()));
            }
        }
        return 0;
    }
    void Stop()
    {
        // The flag is cleared before Join; without it Join would wait for a quit message that
        // never comes.
        m_run = false;
        Join();
    }
    std::atomic<bool> m_run{true};
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Matches the new[] of NewText and is posted with each record, so a record the worker never takes
// can still be freed.
void FreeText(void* p) { delete[] static_cast<char*>(p); }

char* NewText(const char* s)
{
    char* p = new char[strlen(s) + 1];
    strcpy(p, s);
    return p;
}

TEST(CThread, ThreadMessagesReachTheWorkerAndLeftoversAreFreed)
{
    QueueWorker w;
    ASSERT_EQ(w.Start(), 1);
    EXPECT_TRUE(w.PostThreadMessage(QueueWorker::kText, 0, 0, NewText("one"), FreeText));
    EXPECT_TRUE(w.PostThreadMessage(QueueWorker::kText, 0, 0, NewText("two"), FreeText));
    EXPECT_TRUE(w.PostThreadMessage(QueueWorker::kQuit, 0, 0));
    // Posted after the worker quits: never taken, freed with the object (ASan checks for leaks).
    EXPECT_TRUE(w.PostThreadMessage(QueueWorker::kText, 0, 0, NewText("late"), FreeText));
    w.Join(); // the worker ends by itself at kQuit
    // The texts are read without the mutex because the worker has ended once Join returns.
    ASSERT_EQ(w.m_texts.size(), 2u);
    EXPECT_EQ(w.m_texts[0], "one");
    EXPECT_EQ(w.m_texts[1], "two");
}

TEST(CThread, StopByFlagIsPromptAndJoined)
{
    QueueWorker w;
    ASSERT_EQ(w.Start(), 1);
    auto start = std::chrono::steady_clock::now();
    w.Stop();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 10000);   // within a poll of the worker (50 ms), also on a busy machine; never a hang
    EXPECT_EQ(w.m_hThread.load(), nullptr);
}

} // namespace
