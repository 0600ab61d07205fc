// The reaper joins stopped workers off the caller's thread: handing a worker over never waits for
// it, the owner's group waits for every worker it handed over, jobs run in the order handed over,
// and a reaper that ends runs what is left.
#include "app/ThreadReaper.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(ThreadReaper, HandOverNeverWaitsAndTheGroupWaitsForAll)
{
    CThreadReaper reaper;
    auto group = std::make_shared<CThreadReaper::Group>();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        std::thread t([released, &ended] {
            released.wait();   // a worker that cannot end yet
            ++ended;
        });
        reaper.AddThread(group, std::move(t));   // returns while the worker still runs
    }
    std::atomic<bool> other{false};
    reaper.Add(nullptr, [&] { other = true; });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(group->Pending(), 3);

    // The owner waits for its workers only once they can end.
    auto waiter = std::async(std::launch::async, [&] { group->Wait(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    go.set_value();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(group->Pending(), 0);

    // The job handed over after the workers runs once they are joined.
    auto done = std::async(std::launch::async, [&] {
        while (!other)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(ThreadReaper, EndingRunsWhatIsLeft)
{
    std::atomic<int> ran{0};
    {
        CThreadReaper reaper;
        for (int i = 0; i < 20; ++i)
            reaper.Add(nullptr, [&] { ++ran; });
    }
    EXPECT_EQ(ran, 20);
}

// While a Hold is alive handed-over jobs wait (the user-interface thread stops many workers at
// once without the reaper running in between); they run once it ends. A group's Wait while a
// Hold is alive still gets its jobs run, rather than waiting forever.
TEST(ThreadReaper, HoldDefersJobsAndAGroupWaitStillEnds)
{
    CThreadReaper reaper;
    std::atomic<int> ran{0};
    reaper.Add(nullptr, [&] { ++ran; });   // starts the reaper's thread
    for (int i = 0; i < 200 && ran == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ran, 1);
    {
        CThreadReaper::Hold hold(reaper);
        for (int i = 0; i < 5; ++i)
            reaper.Add(nullptr, [&] { ++ran; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ran, 1) << "a job ran while held";

        auto group = std::make_shared<CThreadReaper::Group>();
        reaper.Add(group, [&] { ++ran; });
        auto waiter = std::async(std::launch::async, [&] { group->Wait(); });
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the group's wait never ended";
        EXPECT_EQ(ran, 7);   // in order: the held jobs before the group's
    }
    for (int i = 0; i < 200 && ran < 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran, 7);

    // After the hold, a job handed over runs without further ado.
    reaper.Add(nullptr, [&] { ++ran; });
    for (int i = 0; i < 200 && ran < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran, 8);
}
