// The relay server against peers that misbehave: readers that reset their connection while the
// server sends to them (mid-stream, during the login answer), connections that never log in
// (deadline, nothing but the login taken, their number capped in all and for each address),
// repeated failed logins from one address, and preset-list requests nobody answers.
#include "xr_fixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const char* const kKey = "02-00-00-00-00-01:192.168.1.10";
// A key whose GetUserId lookup holds the server's network thread until released.
const char* const kHoldKey = "02-00-00-00-00-01:10.9.9.9";

// Holds the server's network thread inside the GetUserId callback, so a test can make something
// happen (a reset, a reply) before the server takes its next step.
struct LoopHold {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false;
    bool released = false;

    static long Callback(const char* key, int, int, void* ctx)
    {
        auto* h = static_cast<LoopHold*>(ctx);
        if (std::strcmp(key, kHoldKey) != 0)
            return 0;
        std::unique_lock<std::mutex> lock(h->mu);
        h->holding = true;
        h->cv.notify_all();
        h->cv.wait_for(lock, std::chrono::seconds(20), [h] { return h->released; });
        return 0;
    }
    bool WaitHolding()
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [this] { return holding; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mu);
        released = true;
        cv.notify_all();
    }
};

std::string VideoOpen(const char* key, int stream = 1, int channel = 0)
{
    xrw::Writer w(xrw::VIDEO_OPEN);
    w.Str(key).I32(stream).I32(channel).I32(0);
    return w.Finish();
}

class XrPeers : public XrPair {
protected:
    void SetUp() override
    {
        XrPair::SetUp();
        srv->SetGetUserIdCallback(&LoopHold::Callback, &hold);
        std::strcpy(video.szCodec, "H264");
        video.nWidth = 640;
        video.nHeight = 360;
        video.nFrameRate = 25;
    }
    void TearDown() override
    {
        hold.Release();
        XrPair::TearDown();
    }

    std::unique_ptr<XrRawPeer> LoggedIn() { return LoggedInAt(port, srvWin); }
    // A raw client that sent its login.
    std::unique_ptr<XrRawPeer> SendLogin(const char* digest, const char* from = nullptr)
    {
        auto p = std::make_unique<XrRawPeer>();
        if (!p->Connect(port, from) || !p->LoginAsClient("admin", digest))
            return nullptr;
        return p;
    }
    // The login answer of a raw client, moving the manual clock on while it waits (refusals go
    // out after a pause); `advanced` tells how far.
    static int Answer(XrRawPeer& p, uint64_t* advanced = nullptr)
    {
        std::string payload;
        uint64_t moved = 0;
        for (;;) {
            if (WaitFor([&] { return p.ReadType(xrw::LOGIN_ANSWER, payload, 5); }, 25)) {
                if (advanced)
                    *advanced = moved;
                return xrw::Reader(payload.data(), payload.size()).I32();
            }
            if (p.closed() || moved >= 60000)
                return -1;
            Clock::Advance(100);
            moved += 100;
        }
    }
    // True once the server closed this raw connection (read to its end).
    static bool ClosedByServer(XrRawPeer& p, int ms = 5000)
    {
        qvdp::FrameHeader h;
        std::string payload;
        while (p.Read(h, payload, ms)) {
        }
        return p.closed();
    }
    void Frame(int handle, uint32_t seq, bool key, size_t size = 4000)
    {
        std::string data(size, static_cast<char>(seq & 0xFF));
        RelayFrameInfo info{};
        info.nFlags = key ? 1 : 0;
        info.nSequence = seq;
        srv->ReportAVData(handle, 0, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(size), &info);
    }
    // The sequence numbers of the video frames a raw reader gets, up to `last`.
    static std::vector<uint32_t> ReadFrames(XrRawPeer& p, uint32_t last, int ms = 5000)
    {
        std::vector<uint32_t> seqs;
        std::string payload;
        while (p.ReadType(xrw::VIDEO_FRAME, payload, ms)) {
            xrw::Reader r(payload.data(), payload.size());
            r.U32();
            r.U32();
            r.U32();
            r.F64();
            seqs.push_back(r.U32());
            if (seqs.back() >= last)
                break;
        }
        return seqs;
    }

    LoopHold hold;
    VideoParamRecord video{};
};

TEST_F(XrPeers, AReaderThatResetsMidStreamLeavesTheOthersServed)
{
    std::unique_ptr<XrRawPeer> readers[3];
    for (auto& r : readers) {
        r = LoggedIn();
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->Send(VideoOpen(kKey)));
    }
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 3; }, 5000));
    const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(req, nullptr);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, nullptr);
    ASSERT_GT(handle, 0);
    Frame(handle, 1, true);
    for (auto& r : readers)
        ASSERT_EQ(ReadFrames(*r, 1), (std::vector<uint32_t>{1}));

    // The server's thread is held; meanwhile the first reader resets and live frames are pending
    // for every reader, so the server's next step is a send into the reset connection.
    auto holder = LoggedIn();
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->Send(VideoOpen(kHoldKey)));
    ASSERT_TRUE(hold.WaitHolding());
    readers[0]->Abort();
    usleep(50000);   // the reset reaches the server's socket (loopback)
    for (uint32_t s = 2; s <= 5; ++s)
        Frame(handle, s, false);
    hold.Release();

    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(ReadFrames(*readers[i], 5), (std::vector<uint32_t>{2, 3, 4, 5}));
    // The two readers left and the holder's own reading.
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 3; }, 5000));
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_CLOSE), 0);
    Frame(handle, 6, false);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(ReadFrames(*readers[i], 6), (std::vector<uint32_t>{6}));
    EXPECT_NE(LoggedIn(), nullptr);   // and it takes new clients
}

TEST_F(XrPeers, AClientThatVanishesDuringItsLoginAnswerLeavesTheServerServing)
{
    auto reader = LoggedIn();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Send(VideoOpen(kKey)));
    const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(req, nullptr);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, nullptr);
    ASSERT_GT(handle, 0);
    auto holder = LoggedIn();
    ASSERT_NE(holder, nullptr);

    // The main window keeps the check of the next login for a moment.
    std::unique_ptr<XrLoginCheck> kept;
    srvWin.MapMessage(WM_XR_CHECK_LOGIN, [&](WPARAM, LPARAM) {
        kept.reset(static_cast<XrLoginCheck*>(srvWin.DetachWParamRecord()));
        return static_cast<LRESULT>(0);
    });
    XrRawPeer gone;
    ASSERT_TRUE(gone.Connect(port));
    ASSERT_TRUE(gone.LoginAsClient("admin", kDigest));
    ASSERT_TRUE(WaitFor([&] { return kept != nullptr; }, 5000));
    // The server's thread is held while the client resets and the check accepts it: the
    // server's next step is the login answer into the reset connection.
    ASSERT_TRUE(holder->Send(VideoOpen(kHoldKey)));
    ASSERT_TRUE(hold.WaitHolding());
    gone.Abort();
    usleep(50000);
    ASSERT_TRUE(kept->Verify(kDigest));
    kept->Reply(0);
    Frame(handle, 1, true);
    hold.Release();

    EXPECT_EQ(ReadFrames(*reader, 1), (std::vector<uint32_t>{1}));
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().clients == 2; }, 5000));
    Frame(handle, 2, false);
    EXPECT_EQ(ReadFrames(*reader, 2), (std::vector<uint32_t>{2}));
}

TEST_F(XrPeers, NotLoggedInConnectionsSendTheLoginFirstAndWithinFiveSeconds)
{
    Clock::SetManual(true);
    auto client = LoggedIn();
    ASSERT_NE(client, nullptr);
    // Anything but the login before it closes the connection at once.
    xrw::Writer unknown(0x7F03);
    unknown.Str("newer");
    const std::string firsts[] = {xrw::Writer(xrw::HEARTBEAT).Finish(), unknown.Finish(),
                                  xrw::Writer(xrw::DEVLIST_REQ).Finish()};
    for (const std::string& first : firsts) {
        XrRawPeer p;
        std::string hello;
        ASSERT_TRUE(p.Connect(port));
        ASSERT_TRUE(p.ReadType(xrw::HELLO, hello));
        ASSERT_TRUE(p.Send(first));
        EXPECT_TRUE(ClosedByServer(p));
    }
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 1);   // the client's own
    EXPECT_EQ(srvWin.Count(WM_XR_DEVICE_LIST_REQ), 0);

    // One that stays silent is closed five seconds after its greeting.
    XrRawPeer silent;
    std::string hello;
    ASSERT_TRUE(silent.Connect(port));
    ASSERT_TRUE(silent.ReadType(xrw::HELLO, hello));
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 1; }, 5000));
    Clock::Advance(4000);
    EXPECT_FALSE(ClosedByServer(silent, 300));
    Clock::Advance(1000);
    EXPECT_TRUE(ClosedByServer(silent));
    EXPECT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000));
    EXPECT_EQ(srv->GetServerStats().droppedUnauthenticated, 4u);
    // The logged-in client was served all along.
    ASSERT_TRUE(client->Send(xrw::Writer(xrw::DEVLIST_REQ, 3).Finish()));
    const XrGot* req = srvWin.Wait(WM_XR_DEVICE_LIST_REQ);
    ASSERT_NE(req, nullptr);
    srv->RspDeviceList(0, static_cast<int>(req->l), nullptr, 0);
    std::string list;
    EXPECT_TRUE(client->ReadType(xrw::DEVLIST_ANSWER, list));
}

TEST_F(XrPeers, ConnectionsThatHaveNotLoggedInAreCapped)
{
    Clock::SetManual(true);
    auto from = [](int i) { return "127.0.0." + std::to_string(i); };
    // Forty connections that never log in, four from each of ten addresses. Once all places are
    // taken, a newcomer takes the oldest place of an address that holds the most: the first
    // connection of each of the first eight addresses goes.
    std::vector<std::unique_ptr<XrRawPeer>> idle;
    for (int i = 0; i < 40; ++i) {
        auto p = std::make_unique<XrRawPeer>();
        std::string hello;
        ASSERT_TRUE(p->Connect(port, from(10 + i / 4).c_str()));
        ASSERT_TRUE(p->ReadType(xrw::HELLO, hello)) << i;
        idle.push_back(std::move(p));
    }
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 32; }, 5000));
    EXPECT_EQ(srv->GetServerStats().droppedUnauthenticated, 8u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ClosedByServer(*idle[i], i < 32 && i % 4 == 0 ? 5000 : 0), i < 32 && i % 4 == 0) << i;
    // A fifth from an address that has its four is turned away unheard, and takes no place.
    XrRawPeer fifth;
    std::string hello;
    ASSERT_TRUE(fifth.Connect(port, from(19).c_str()));
    EXPECT_FALSE(fifth.ReadType(xrw::HELLO, hello, 3000));
    EXPECT_TRUE(fifth.closed());
    EXPECT_TRUE(WaitFor([&] { return srv->GetServerStats().droppedUnauthenticated == 9; }, 5000));
    EXPECT_FALSE(ClosedByServer(*idle[39], 100));
    // A client logs in meanwhile.
    auto client = LoggedIn();
    ASSERT_NE(client, nullptr);
    idle.clear();
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000));

    // When every place is taken by a login being checked (two from each of sixteen addresses), a
    // newcomer is turned away unheard.
    std::vector<std::unique_ptr<XrLoginCheck>> kept;
    srvWin.MapMessage(WM_XR_CHECK_LOGIN, [&](WPARAM, LPARAM) {
        kept.emplace_back(static_cast<XrLoginCheck*>(srvWin.DetachWParamRecord()));
        return static_cast<LRESULT>(0);
    });
    std::vector<std::unique_ptr<XrRawPeer>> checking;
    for (int i = 0; i < 32; ++i) {
        checking.push_back(std::make_unique<XrRawPeer>());
        ASSERT_TRUE(checking.back()->Connect(port, from(10 + i / 2).c_str()));
        ASSERT_TRUE(checking.back()->LoginAsClient(("user" + std::to_string(i)).c_str(), kDigest));
    }
    ASSERT_TRUE(WaitFor([&] { return kept.size() == 32; }, 5000));
    XrRawPeer late;
    ASSERT_TRUE(late.Connect(port, from(30).c_str()));
    EXPECT_FALSE(late.ReadType(xrw::HELLO, hello, 3000));
    EXPECT_TRUE(late.closed());
    // A refused login waits for its refusal without a place: the next newcomer takes it, and the
    // refusal is not sent.
    auto first = std::find_if(kept.begin(), kept.end(), [](auto& k) { return k->User() == std::string("user0"); });
    ASSERT_NE(first, kept.end());
    (*first)->Reply(1);
    first->reset();
    // The server has taken the refusal once the notice posted after it reaches the client.
    srv->NotifyUpdateDeviceList();
    std::string notice;
    ASSERT_TRUE(client->ReadType(xrw::DEVLIST_CHANGED, notice));
    XrRawPeer next;
    ASSERT_TRUE(next.Connect(port, from(30).c_str()));
    EXPECT_TRUE(next.ReadType(xrw::HELLO, hello));
    qvdp::FrameHeader h;
    std::string payload;
    bool answered = false;
    while (checking[0]->Read(h, payload))
        answered |= h.type == xrw::LOGIN_ANSWER;
    EXPECT_TRUE(checking[0]->closed());
    EXPECT_FALSE(answered);
    // The other checks are answered: refused, and the places are free again.
    next.Abort();
    kept.clear();
    for (size_t i = 1; i < checking.size(); ++i)
        EXPECT_EQ(Answer(*checking[i]), xrw::kLoginRefused) << i;
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000));
}

TEST_F(XrPeers, RepeatedFailedLoginsFromOneAddressAreSlowed)
{
    Clock::SetManual(true);
    const char* wrong = "5F4DCC3B5AA765D61D8327DEB882CF98";
    // The first failures are checked at once (none is held back); the refusal comes a second
    // later.
    uint64_t thirdSent = 0;
    for (int i = 0; i < 3; ++i) {
        thirdSent = Clock::NowMs();
        auto p = SendLogin(wrong);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Answer(*p), xrw::kLoginRefused);
        EXPECT_EQ(srv->GetServerStats().throttledLogins, 0u);
    }
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 3);
    // After the third, checks of that address are two seconds apart (one of them the refusal's):
    // the fourth is checked two seconds after the third and refused a second later. The program
    // clock moves on while an answer is on its way, so an answer seen is never seen too early.
    auto fourth = SendLogin(wrong);
    ASSERT_NE(fourth, nullptr);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().throttledLogins == 1; }, 30000));
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 3);
    EXPECT_EQ(Answer(*fourth), xrw::kLoginRefused);
    EXPECT_GE(Clock::NowMs() - thirdSent, 3000u);   // its turn, then the refusal's pause
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 4);

    // Another address is not slowed.
    auto other = SendLogin(wrong, "127.0.0.2");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(srvWin.Wait(WM_XR_CHECK_LOGIN, 4), nullptr);
    EXPECT_EQ(Answer(*other), xrw::kLoginRefused);

    // A burst from the slowed address (now 4 s apart): what fits in the wait a login may have is
    // checked in turn, the rest is refused without a check.
    std::vector<std::unique_ptr<XrRawPeer>> burst;
    for (int i = 0; i < 4; ++i) {
        burst.push_back(SendLogin(wrong));
        ASSERT_NE(burst.back(), nullptr);
    }
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().throttledLogins == 5; }, 5000));
    for (auto& p : burst)
        EXPECT_EQ(Answer(*p), xrw::kLoginRefused);
    int checked = srvWin.Count(WM_XR_CHECK_LOGIN) - 5;
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, 2);

    // After a quiet while the right digest logs in, and the address starts afresh.
    Clock::Advance(40000);
    auto right = SendLogin(kDigest);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(Answer(*right), xrw::kLoginOk);
    int checks = srvWin.Count(WM_XR_CHECK_LOGIN);
    auto again = SendLogin(wrong);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(srvWin.Wait(WM_XR_CHECK_LOGIN, checks), nullptr);
    EXPECT_EQ(Answer(*again), xrw::kLoginRefused);
}

TEST_F(XrPeers, PresetListRequestsNobodyAnswersAreForgotten)
{
    Clock::SetManual(true);
    auto client = LoggedIn();
    ASSERT_NE(client, nullptr);
    auto ask = [&](uint32_t seq) {
        XrRequest q{};
        std::strcpy(q.szDevKey, kKey);
        q.nChannel = 2;
        xrw::Writer w(xrw::PRESET_LIST_REQ, seq);
        xrw::PutRequest(w, q);
        return client->Send(w.Finish());
    };
    ASSERT_TRUE(ask(5));
    ASSERT_NE(srvWin.Wait(WM_XR_PRESET_LIST_REQ), nullptr);
    EXPECT_EQ(srv->GetServerStats().presetWaits, 1);
    // The client keeps its link; no device answers for 30 s.
    for (int s = 5; s <= 30; s += 5) {
        ASSERT_TRUE(client->Send(xrw::Writer(xrw::HEARTBEAT).Finish()));
        ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().heartbeats == static_cast<uint64_t>(s / 5); }, 5000));
        Clock::Advance(5000);
        if (s < 30) {
            WaitFor([] { return false; }, 50);
            EXPECT_EQ(srv->GetServerStats().presetWaits, 1) << s;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().presetWaits == 0; }, 5000));
    // A late list reaches nobody; a request answered in time gets it.
    srv->RspInvitePreset(kKey, 2, "<PresetList late/>");
    ASSERT_TRUE(ask(6));
    ASSERT_NE(srvWin.Wait(WM_XR_PRESET_LIST_REQ, 1), nullptr);
    srv->RspInvitePreset(kKey, 2, "<PresetList/>");
    std::string list;
    qvdp::FrameHeader h;
    ASSERT_TRUE(client->Read(h, list));
    while (h.type == xrw::HEARTBEAT)
        ASSERT_TRUE(client->Read(h, list));
    EXPECT_EQ(h.type, xrw::PRESET_LIST);
    EXPECT_EQ(h.seq, 6u);
    EXPECT_NE(list.find("<PresetList/>"), std::string::npos);
}

} // namespace
