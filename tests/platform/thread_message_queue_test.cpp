/*
 * These tests cover ThreadMessageQueue, which carries messages (number, wParam, lParam, and an
 * optional record with its deleter) between threads. Post appends at the back. Get waits up to a
 * time in milliseconds and takes the front message. Peek looks at the front, and with true also
 * takes it. A record is freed by whoever holds it last: the queue on Clear or destruction, a
 * ThreadMessage when dropped or overwritten, or the caller after release(). g_freed counts Record
 * destructions across all these paths, so each test resets it first.
 */
#include "platform/ThreadMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Atomic because the first test posts from another thread.
std::atomic<int> g_freed{0};

struct Record {
    std::string text;
    explicit Record(const char* t) : text(t) {}
    ~Record() { ++g_freed; }
};

// The deleter must match the allocation, so records made with new are posted with this function.
void DeleteRecord(void* p) { delete static_cast<Record*>(p); }

TEST(ThreadMessageQueue, MessagesArriveInOrderFromAnotherThread)
{
    ThreadMessageQueue q;
    std::thread poster([&] {
        // The delay makes Get actually wait before the first message arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (unsigned i = 0; i < 100; ++i)
            q.Post(0x400 + i, i, -static_cast<intptr_t>(i));
    });
    for (unsigned i = 0; i < 100; ++i) {
        ThreadMessage m;
        ASSERT_TRUE(q.Get(m, 5000)) << i;
        EXPECT_EQ(m.message, 0x400 + i);
        EXPECT_EQ(m.wParam, i);
        EXPECT_EQ(m.lParam, -static_cast<intptr_t>(i));
    }
    poster.join();
    EXPECT_EQ(q.Count(), 0u);
}

TEST(ThreadMessageQueue, GetTimesOutWhenNothingArrives)
{
    ThreadMessageQueue q;
    ThreadMessage m;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.Get(m, 80));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Allows a few milliseconds of timer slack below the requested 80.
    EXPECT_GE(ms, 75);
    EXPECT_LT(ms, 10000);   // the time out, late on a busy machine, never a wait for ever
    // A zero wait returns at once on an empty queue.
    EXPECT_FALSE(q.Get(m, 0));
    EXPECT_FALSE(q.Peek(m, true));
}

TEST(ThreadMessageQueue, RecordsAreFreedWhetherTakenOrNot)
{
    g_freed = 0;
    {
        ThreadMessageQueue q;
        ASSERT_TRUE(q.Post(1, 0, 0, new Record("never taken"), DeleteRecord));
        ASSERT_TRUE(q.Post(2, 0, 0, new Record("cleared"), DeleteRecord));
        ASSERT_TRUE(q.Post(3, 0, 0, new Record("taken and dropped"), DeleteRecord));
        ASSERT_TRUE(q.Post(4, 0, 0, new Record("taken and kept"), DeleteRecord));

        ThreadMessage peeked;
        ASSERT_TRUE(q.Peek(peeked, false)); // a look leaves the record queued
        EXPECT_EQ(peeked.message, 1u);
        // The peeked copy carries no record, so the record stays with the queued message.
        EXPECT_EQ(peeked.record.get(), nullptr);
        EXPECT_EQ(q.Count(), 4u);

        ThreadMessage first;
        ASSERT_TRUE(q.Peek(first, true));
        EXPECT_EQ(static_cast<Record*>(first.record.get())->text, "never taken");
        first.record.reset(); // stands for the receiver that is done with it
        EXPECT_EQ(g_freed, 1);
        // Put it back untaken to show the queue frees it at its end.
        ASSERT_TRUE(q.Post(1, 0, 0, new Record("never taken"), DeleteRecord));

        ThreadMessage m;
        ASSERT_TRUE(q.Get(m, 0));
        EXPECT_EQ(m.message, 2u);
        { ThreadMessage scratch = std::move(m); } // dropped without release: freed
        EXPECT_EQ(g_freed, 2);
        ASSERT_TRUE(q.Get(m, 0));
        EXPECT_EQ(m.message, 3u);
        ASSERT_TRUE(q.Get(m, 0)); // overwriting frees the previous record
        EXPECT_EQ(g_freed, 3);
        // release() hands ownership to the caller, so deleting by hand counts exactly once.
        Record* kept = static_cast<Record*>(m.record.release());
        EXPECT_EQ(kept->text, "taken and kept");
        delete kept;
        EXPECT_EQ(g_freed, 4);
        EXPECT_EQ(q.Count(), 1u);
    }
    EXPECT_EQ(g_freed, 5); // the message never taken went with the queue
}

TEST(ThreadMessageQueue, ClearFreesAndRecordWithoutDeleterIsRefused)
{
    g_freed = 0;
    ThreadMessageQueue q;
    Record own("mine");
    // A record without a deleter is refused and nothing is queued.
    EXPECT_FALSE(q.Post(1, 0, 0, &own, nullptr));
    EXPECT_EQ(q.Count(), 0u);
    q.Post(2, 0, 0, new Record("a"), DeleteRecord);
    q.Post(3, 0, 0);
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    // Only message 2 carried a record, so Clear frees one.
    EXPECT_EQ(g_freed, 1);
}

} // namespace
