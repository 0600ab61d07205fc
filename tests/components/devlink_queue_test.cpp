// The command channel's event queue while the user-interface thread is slow: media packets (talk
// audio here) beyond the limit are dropped oldest first and counted; other events are kept, in
// order, and the queue never grows without end.
#include "devlink_fixture.h"

namespace {

int TalkSeq(const RecordedEvent& e)
{
    return static_cast<unsigned char>(e.data[8]) | (static_cast<unsigned char>(e.data[9]) << 8);
}

} // namespace

TEST(DevLinkQueue, SlowUserInterfaceLosesTheOldestMediaPacketsOnly)
{
    CDevSim sim;
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    const int limit = 40;
    ctrl.SetMediaQueueLimit(limit);

    int dev = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.12"));
    ASSERT_GE(dev, 0);
    auto st = sim.GetDevice(dev);
    int id = ctrl.DevLinkLogin(st.config.address.c_str(), st.config.cmdPort, "admin", "s3cret-pw");
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
    ASSERT_EQ(ctrl.DevLinkSpeak(id, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Count(5, id) >= 3; }));
    const int before = sink.Count(5, id);
    const int lastSeqBefore = TalkSeq(*sink.Last(5, id));

    // The user-interface thread stalls while the device sends 50 packets a second, until more
    // than 50 beyond the limit came (a second or two; a minute is a device that stopped).
    int most = 0;
    auto stallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ctrl.DroppedMediaPackets() <= 60 && std::chrono::steady_clock::now() < stallEnd) {
        most = std::max(most, ctrl.PendingEventCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A status that comes while the queue is full of media is kept.
    ctrl.DevLinkSpeak(id, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    most = std::max(most, ctrl.PendingEventCount());
    EXPECT_LE(most, limit + 2) << "events waiting while the user-interface thread stalled";
    const int64_t dropped = ctrl.DroppedMediaPackets();
    EXPECT_GT(dropped, 50) << "packets came during the stall";

    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_TALK_STOPPED); }));
    // What arrives after the stall is the newest packets, in order, then the stop.
    std::vector<int> seqs;
    bool afterStop = false;
    for (size_t i = 0; i < sink.events.size(); ++i) {
        const RecordedEvent& e = sink.events[i];
        if (e.n == 1 && e.a == DEVLINK_STATUS_TALK_STOPPED)
            afterStop = true;
        else if (e.n == 5 && !afterStop)
            seqs.push_back(TalkSeq(e));
    }
    ASSERT_GT(static_cast<int>(seqs.size()), before);
    std::vector<int> late(seqs.begin() + before, seqs.end());
    EXPECT_LE(static_cast<int>(late.size()), limit);
    EXPECT_GT(late.front(), lastSeqBefore + 1) << "the oldest packets of the stall are the ones dropped";
    for (size_t i = 1; i < late.size(); ++i)
        EXPECT_EQ(late[i], late[i - 1] + 1) << "the packets kept are consecutive";
    EXPECT_EQ(static_cast<int64_t>(late.front() - lastSeqBefore - 1), dropped)
        << "every packet is either delivered or counted as dropped";
    ctrl.DevLinkReleaseAll();
}
