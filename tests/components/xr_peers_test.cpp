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

    // A raw client logged in to the server (the login check answered here).
    std::unique_ptr<XrRawPeer> LoggedIn()
    {
        auto p = std::make_unique<XrRawPeer>();
        int checks = srvWin.Count(WM_XR_CHECK_LOGIN);
        if (!p->Connect(port) || !p->LoginAsClient("admin", kDigest) || !srvWin.Wait(WM_XR_CHECK_LOGIN, checks) ||
            p->LoginResult() != 0)
            return nullptr;
        return p;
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

} // namespace
