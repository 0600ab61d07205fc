// The relay server against peers that misbehave: readers that reset their connection while the
// server sends to them (mid-stream, during the login answer), connections that never log in
// (deadline, nothing but the login taken, their number capped), repeated failed logins from one
// address, preset-list requests nobody answers, and a downstream client that does not read the
// download relayed to it from an upstream node.
#include "xr_fixture.h"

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

    // A raw client logged in to a server (the login check answered by its window).
    static std::unique_ptr<XrRawPeer> LoggedInAt(int at, XrMsgWindow& win)
    {
        auto p = std::make_unique<XrRawPeer>();
        int checks = win.Count(WM_XR_CHECK_LOGIN);
        if (!p->Connect(at) || !p->LoginAsClient("admin", kDigest) || !win.Wait(WM_XR_CHECK_LOGIN, checks) ||
            p->LoginResult() != 0)
            return nullptr;
        return p;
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
    // Forty connections that never log in: the oldest make room for the newest.
    std::vector<std::unique_ptr<XrRawPeer>> idle;
    for (int i = 0; i < 40; ++i) {
        auto p = std::make_unique<XrRawPeer>();
        std::string hello;
        ASSERT_TRUE(p->Connect(port));
        ASSERT_TRUE(p->ReadType(xrw::HELLO, hello)) << i;
        idle.push_back(std::move(p));
    }
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 32; }, 5000));
    EXPECT_EQ(srv->GetServerStats().droppedUnauthenticated, 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(ClosedByServer(*idle[i])) << i;
    EXPECT_FALSE(ClosedByServer(*idle[8], 100));
    // A client logs in meanwhile.
    EXPECT_NE(LoggedIn(), nullptr);
    idle.clear();
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000));

    // When every place is taken by a login being checked, a newcomer is turned away unheard.
    std::vector<std::unique_ptr<XrLoginCheck>> kept;
    srvWin.MapMessage(WM_XR_CHECK_LOGIN, [&](WPARAM, LPARAM) {
        kept.emplace_back(static_cast<XrLoginCheck*>(srvWin.DetachWParamRecord()));
        return static_cast<LRESULT>(0);
    });
    std::vector<std::unique_ptr<XrRawPeer>> checking;
    for (int i = 0; i < 32; ++i) {
        checking.push_back(SendLogin(kDigest));
        ASSERT_NE(checking.back(), nullptr);
    }
    ASSERT_TRUE(WaitFor([&] { return kept.size() == 32; }, 5000));
    XrRawPeer late;
    ASSERT_TRUE(late.Connect(port));
    std::string hello;
    EXPECT_FALSE(late.ReadType(xrw::HELLO, hello, 3000));
    EXPECT_TRUE(late.closed());
    // Their checks are answered: refused, and the place is free again.
    kept.clear();
    for (auto& p : checking)
        EXPECT_EQ(p->LoginResult(), xrw::kLoginRefused);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().unauthenticated == 0; }, 5000));
}

TEST_F(XrPeers, RepeatedFailedLoginsFromOneAddressAreSlowed)
{
    Clock::SetManual(true);
    const char* wrong = "5F4DCC3B5AA765D61D8327DEB882CF98";
    // The first failures are checked at once; the refusal comes a second later.
    for (int i = 0; i < 3; ++i) {
        auto p = SendLogin(wrong);
        ASSERT_NE(p, nullptr);
        uint64_t took = 0;
        EXPECT_EQ(Answer(*p, &took), xrw::kLoginRefused);
        EXPECT_LT(took, 2000u);
    }
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 3);
    // After the third, checks of that address are two seconds apart (one of them the refusal's).
    auto fourth = SendLogin(wrong);
    ASSERT_NE(fourth, nullptr);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().throttledLogins == 1; }, 5000));
    EXPECT_EQ(srvWin.Count(WM_XR_CHECK_LOGIN), 3);
    uint64_t took = 0;
    EXPECT_EQ(Answer(*fourth, &took), xrw::kLoginRefused);
    EXPECT_GE(took, 2000u);   // its turn, then the refusal's pause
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

// A middle node between the server (the top node, which owns the camera) and raw downstream
// clients: its library relays their requests for the top node's channels.
class XrRelayPace : public XrPeers {
protected:
    static inline std::atomic<long> s_up{0};

    void SetUp() override
    {
        XrPeers::SetUp();
        middle = CXrLibrary::Create();
        middle->SetMsgWnd(middleWin.GetSafeHwnd());
        middle->SetDownloadRealDataCallback(&CountOwnDownload, &ownDownloads);
        up = Login(*middle, port);
        ASSERT_GT(up, 0);
        s_up = up;
        middle->SetGetUserIdCallback([](const char* key, int, int, void*) -> long {
            return std::strcmp(key, kKey) == 0 ? s_up.load() : 0;
        }, nullptr);
        ASSERT_EQ(middle->StartXR("127.0.0.1", 0, 8, 8), 1);
        down = LoggedInAt(middle->ListenPort(), middleWin);
        ASSERT_NE(down, nullptr);
        file.resize(64u << 20);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = Byte(i);
    }
    void TearDown() override
    {
        stopServing = true;
        if (serving.joinable())
            serving.join();
        down.reset();
        middle->Shutdown();
        XrPeers::TearDown();
    }

    static char Byte(size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }
    static int CountOwnDownload(const unsigned char*, int, uint32_t, uint32_t, uint32_t, uint32_t, const char*, void* ctx)
    {
        ++*static_cast<std::atomic<int>*>(ctx);
        return 1;
    }

    // The downstream client asks for a download of the top node's channel; the top node's
    // serving thread sends the file as fast as its client's link lets it.
    void StartDownload()
    {
        XrRequest q{};
        std::strcpy(q.szDevKey, kKey);
        q.nStream = 1;
        std::strcpy(q.szData, kPath);
        xrw::Writer w(xrw::DLOAD_START, 7);
        xrw::PutRequest(w, q);
        ASSERT_TRUE(down->Send(w.Finish()));
        const XrGot* req = srvWin.Wait(WM_XR_DLOAD_START_REQ);
        ASSERT_NE(req, nullptr);
        session = static_cast<int>(req->l);
        request = req->As<XrRequest>();
        EXPECT_STREQ(request.szData, kPath);
        srv->RspDloadStart(0, session, &request, 1, 0, static_cast<uint32_t>(file.size()), 0, kPath);
        serving = std::thread([this] {
            const size_t chunk = 256u << 10;
            for (size_t off = 0; off < file.size() && !stopServing; off += chunk) {
                srv->ReportDloadData(session, reinterpret_cast<const unsigned char*>(file.data() + off),
                                     static_cast<int>(chunk), static_cast<uint32_t>(off), 0,
                                     static_cast<uint32_t>(file.size()), 0, kPath);
                sent = off + chunk;
            }
            if (!stopServing)
                srv->NotifyDloadStop(session, &request, 1, 0, kPath);
        });
    }
    // Waits until the serving thread has made no progress for a while (or has sent everything).
    size_t WaitForStall()
    {
        size_t last = sent;
        auto since = std::chrono::steady_clock::now();
        WaitFor([&] {
            if (sent != last) {
                last = sent;
                since = std::chrono::steady_clock::now();
            }
            return sent == file.size() || std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500);
        }, 60000);
        return sent;
    }
    // Reads what the downstream client was sent, to the end frame; false when the data is not
    // the file's from offset 0 on, in order.
    bool ReadDownload(size_t& got, uint16_t& last)
    {
        got = 0;
        qvdp::FrameHeader h;
        std::string p;
        while (down->Read(h, p, 5000)) {
            if (h.type == xrw::HEARTBEAT)
                continue;
            last = h.type;
            if (h.seq != 7)
                return false;
            if (h.type == xrw::DLOAD_END)
                return true;
            if (h.type != xrw::DLOAD_DATA)
                continue;
            xrw::Reader r(p.data(), p.size());
            uint32_t off = r.U32();
            r.U32();
            r.U32();
            r.U32();
            r.Str();
            std::string_view data = r.StrView();
            if (!r.AtEnd() || off != got)
                return false;
            for (size_t i = 0; i < data.size(); i += 4093)
                if (data[i] != Byte(off + i))
                    return false;
            got += data.size();
        }
        return false;
    }

    static constexpr const char* kPath = "D:/Record/192.168.1.10/20261215/0900.avi";
    std::shared_ptr<CXrLibrary> middle;
    XrMsgWindow middleWin;
    long up = 0;
    std::unique_ptr<XrRawPeer> down;
    std::atomic<int> ownDownloads{0};
    std::string file;
    int session = 0;
    XrRequest request{};
    std::thread serving;
    std::atomic<size_t> sent{0};
    std::atomic<bool> stopServing{false};
};

TEST_F(XrRelayPace, ARelayedDownloadFollowsItsDownstreamClientsPace)
{
    StartDownload();
    // The downstream client reads nothing: the middle node stops reading the top node's link, so
    // the top node's serving thread waits instead of the middle node buffering the file.
    size_t stalled = WaitForStall();
    EXPECT_LT(stalled, file.size() / 2);
    EXPECT_GE(middle->GetNodeStats(up).holds, 1u);
    // It reads: the whole file arrives in order, then its end.
    size_t got = 0;
    uint16_t last = 0;
    EXPECT_TRUE(ReadDownload(got, last)) << "got " << got << " of " << file.size() << ", last frame 0x" << std::hex << last;
    EXPECT_EQ(got, file.size());
    EXPECT_EQ(ownDownloads, 0);   // the middle node's own download callback saw none of it
    EXPECT_EQ(middleWin.Count(WM_XR_DLOAD_START_RSP), 0);
    EXPECT_EQ(middleWin.Count(WM_XR_NODE_DISCONNECTED), 0);
}

TEST_F(XrRelayPace, AClientThatTakesNothingHasItsRelayedDownloadEndedAndTheLinkGoesOn)
{
    Clock::SetManual(true);
    StartDownload();
    WaitForStall();
    ASSERT_GE(middle->GetNodeStats(up).holds, 1u);
    // Ten seconds later the middle node gives up on that client: the download stops at the top
    // node, and the link is read again.
    const XrGot* stop = nullptr;
    for (int s = 0; s < 12 && !stop; ++s) {
        Clock::Advance(1000);
        stop = srvWin.Wait(WM_XR_DLOAD_STOP_REQ, 0, 200);
    }
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->l, session);
    EXPECT_STREQ(stop->As<XrControlRequest>().szPath, kPath);
    stopServing = true;
    srv->NotifyDloadStop(session, &request, 1, 0, kPath);
    serving.join();
    // What was under way arrives for a request that ended: dropped, not handed to the middle
    // node's own downloads.
    EXPECT_TRUE(WaitFor([&] { return middle->GetNodeStats(up).staleFrames > 0; }, 5000));
    EXPECT_EQ(ownDownloads, 0);
    srv->NotifyUpdateDeviceList();
    EXPECT_NE(middleWin.Wait(WM_XR_DEVICE_LIST_CHANGED), nullptr);
    EXPECT_EQ(middleWin.Count(WM_XR_NODE_DISCONNECTED), 0);
    // The client, reading at last, gets part of the file and the end.
    size_t got = 0;
    uint16_t last = 0;
    EXPECT_TRUE(ReadDownload(got, last));
    EXPECT_LT(got, file.size());
}

} // namespace
