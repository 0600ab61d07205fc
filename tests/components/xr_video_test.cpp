// Live video through the relay library: one forward per channel read by several nodes (joining
// late, leaving, lost), a stalled reader dropping to the next key frame while the others go on,
// the forward count, refusals and the server's own end, and PTZ and preset texts byte for byte.
#include "xr_fixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const char* const kKey = "02-00-00-00-00-01:192.168.1.10";

// What one reader's RealData callback saw.
struct Sink {
    std::mutex mu;
    std::vector<uint32_t> seqs;   // video and audio, in order of arrival
    std::vector<int> media;
    std::vector<uint32_t> flags;
    bool dataOk = true;
    std::atomic<int> count{0};
    // A stalled reader: the first call waits until released.
    bool stall = false;
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool released = false;

    void Release()
    {
        std::lock_guard<std::mutex> lock(gateMu);
        released = true;
        gateCv.notify_all();
    }
    bool DataOk()
    {
        std::lock_guard<std::mutex> lock(mu);
        return dataOk;
    }
    int Media(size_t i)
    {
        std::lock_guard<std::mutex> lock(mu);
        return i < media.size() ? media[i] : -1;
    }
    std::vector<uint32_t> Seqs()
    {
        std::lock_guard<std::mutex> lock(mu);
        return seqs;
    }
    static int Callback(const char* key, int stream, int channel, int media, const unsigned char* data, int len,
                        const void* info, void* ctx)
    {
        auto* s = static_cast<Sink*>(ctx);
        if (s->stall) {
            std::unique_lock<std::mutex> lock(s->gateMu);
            s->gateCv.wait(lock, [s] { return s->released; });
        }
        auto* fi = static_cast<const RelayFrameInfo*>(info);
        std::lock_guard<std::mutex> lock(s->mu);
        // Each frame's bytes are its sequence number repeated.
        bool ok = std::strcmp(key, kKey) == 0 && stream == 1 && channel == 0 && len > 0 &&
                  data[0] == static_cast<unsigned char>(fi->nSequence) && data[len - 1] == data[0];
        s->dataOk = s->dataOk && ok;
        s->seqs.push_back(fi->nSequence);
        s->media.push_back(media);
        s->flags.push_back(fi->nFlags);
        ++s->count;
        return 1;
    }
};

class XrVideo : public XrPair {
protected:
    void SetUp() override
    {
        XrPair::SetUp();
        for (int i = 0; i < 3; ++i) {
            nodes[i].lib = i == 0 ? cli : CXrLibrary::Create();
            nodes[i].lib->SetMsgWnd(nodes[i].win->GetSafeHwnd());
        }
        nodes[0].win = &cliWin;
        nodes[0].lib->SetMsgWnd(cliWin.GetSafeHwnd());
        video = {};
        std::strcpy(video.szCodec, "H264");
        video.nWidth = 1280;
        video.nHeight = 720;
        video.nFrameRate = 200;   // out of range: read as 25
        video.nHeaderLen = 8;
        audio = {};
        std::strcpy(audio.szCodec, "G711");
        audio.nSampleRate = 8000;
    }
    void TearDown() override
    {
        for (auto& n : nodes)
            n.lib->Shutdown();
        XrPair::TearDown();
    }

    struct Node {
        std::shared_ptr<CXrLibrary> lib;
        std::unique_ptr<XrMsgWindow> own = std::make_unique<XrMsgWindow>();
        XrMsgWindow* win = own.get();
        Sink sink;
        long node = 0;
    };
    void Open(Node& n, int stream = 1, int channel = 0)
    {
        if (!n.node)
            n.node = Login(*n.lib, port);
        ASSERT_GT(n.node, 0);
        n.lib->SetRealDataCallback(&Sink::Callback, kKey, stream, channel, &n.sink);
        n.lib->InviteDeviceVideo(n.node, kKey, stream, channel);
    }
    void Frame(int handle, uint32_t seq, bool key, int media = 0, size_t size = 1000)
    {
        std::string data(size, static_cast<char>(seq & 0xFF));
        RelayFrameInfo info{};
        info.nFlags = key || media == 1 ? 1 : 0;
        info.dTimeMs = seq * 40.0;
        info.nSequence = seq;
        srv->ReportAVData(handle, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(size), &info);
    }
    static std::vector<uint32_t> Range(uint32_t a, uint32_t b)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = a; i <= b; ++i)
            v.push_back(i);
        return v;
    }

    Node nodes[3];
    VideoParamRecord video;
    AudioParamRecord audio;
};

TEST_F(XrVideo, ThreeReadersShareOneForwardUntilTheLastLeaves)
{
    Open(nodes[0]);
    Open(nodes[1]);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 2; }, 5000));
    const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->As<XrRequest>().szDevKey, kKey);
    EXPECT_EQ(req->As<XrRequest>().nStream, 1);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, &audio);
    ASSERT_GT(handle, 0);
    for (int i = 0; i < 2; ++i) {
        const XrGot* rsp = nodes[i].win->Wait(WM_XR_VIDEO_RSP);
        ASSERT_NE(rsp, nullptr);
        auto a = rsp->As<XrVideoAnswer>();
        EXPECT_STREQ(a.video.szCodec, "H264");
        EXPECT_EQ(a.video.nWidth, 1280);
        EXPECT_EQ(a.video.nFrameRate, 25);
        EXPECT_STREQ(a.audio.szCodec, "G711");
    }
    Frame(handle, 1, true);
    for (uint32_t s = 2; s <= 4; ++s)
        Frame(handle, s, false);
    Frame(handle, 5, false, 1);   // audio
    ASSERT_TRUE(WaitFor([&] { return nodes[0].sink.count == 5 && nodes[1].sink.count == 5; }, 5000));

    // A third reader joins without a new request, gets the first answer and starts at a key frame.
    Open(nodes[2]);
    const XrGot* rsp = nodes[2].win->Wait(WM_XR_VIDEO_RSP);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->As<XrVideoAnswer>().video.nWidth, 1280);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 3; }, 5000));
    Frame(handle, 6, false);
    Frame(handle, 7, false, 1);
    Frame(handle, 8, true);
    Frame(handle, 9, false);
    ASSERT_TRUE(WaitFor([&] { return nodes[2].sink.count == 2 && nodes[0].sink.count == 9; }, 5000));
    EXPECT_EQ(nodes[2].sink.Seqs(), (std::vector<uint32_t>{8, 9}));
    // A key frame too large for the protocol: everyone goes on from the next key frame.
    Frame(handle, 100, true, 0, 5u << 20);
    Frame(handle, 101, false);
    Frame(handle, 102, true);
    ASSERT_TRUE(WaitFor([&] { return nodes[2].sink.count == 3 && nodes[0].sink.count == 10 && nodes[1].sink.count == 10; }, 5000));
    EXPECT_EQ(nodes[0].sink.Seqs().back(), 102u);
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_REQ), 1);

    // One leaves: no callback after its close returned; the others go on.
    nodes[1].lib->InviteCloseDeviceVideo(nodes[1].node, kKey, 1, 0);
    int seenByLeaver = nodes[1].sink.count;
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 2; }, 5000));
    Frame(handle, 10, false);
    Frame(handle, 11, false);
    ASSERT_TRUE(WaitFor([&] { return nodes[0].sink.count == 12 && nodes[2].sink.count == 5; }, 5000));
    EXPECT_EQ(nodes[1].sink.count, seenByLeaver);
    auto upTo9 = Range(1, 9);
    auto first = upTo9;
    first.insert(first.end(), {102, 10, 11});
    EXPECT_EQ(nodes[0].sink.Seqs(), first);
    upTo9.push_back(102);
    EXPECT_EQ(nodes[1].sink.Seqs(), upTo9);
    EXPECT_EQ(nodes[2].sink.Seqs(), (std::vector<uint32_t>{8, 9, 102, 10, 11}));
    for (auto& n : nodes)
        EXPECT_TRUE(n.sink.DataOk());
    EXPECT_EQ(nodes[0].sink.Media(4), 1);
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_CLOSE), 0);

    // The next closes; the last one's link is lost: that posts the close, once.
    nodes[0].lib->InviteCloseDeviceVideo(nodes[0].node, kKey, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 1; }, 5000));
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_CLOSE), 0);
    nodes[2].lib->Shutdown();
    const XrGot* closed = srvWin.Wait(WM_XR_VIDEO_CLOSE);
    ASSERT_NE(closed, nullptr);
    EXPECT_STREQ(closed->As<XrRequest>().szDevKey, kKey);
    EXPECT_EQ(closed->As<XrRequest>().nStream, 1);
    EXPECT_EQ(srv->GetServerStats().forwards, 0);
    Frame(handle, 12, true);   // the old handle reaches no one

    // A new reader asks anew.
    Open(nodes[1]);
    ASSERT_NE(srvWin.Wait(WM_XR_VIDEO_REQ, 1), nullptr);
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_CLOSE), 1);
}

TEST_F(XrVideo, AStalledReaderDropsToTheNextKeyFrameWithoutSlowingTheOthers)
{
    nodes[1].sink.stall = true;
    Open(nodes[0]);
    Open(nodes[1]);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 2; }, 5000));
    const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(req, nullptr);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, nullptr);
    ASSERT_GT(handle, 0);
    // 64 KiB frames, a key frame every 10, sent as fast as the keeping-up reader takes them.
    const uint32_t kFrames = 600;
    std::atomic<bool> sent{false};
    std::thread poll([&] {
        for (uint32_t s = 1; s <= kFrames; ++s) {
            Frame(handle, s, s % 10 == 1, 0, 65536);
            for (int i = 0; i < 5000 && nodes[0].sink.count + 20 < static_cast<int>(s); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sent = true;
    });
    ASSERT_TRUE(WaitFor([&] { return sent.load(); }, 60000));
    poll.join();
    ASSERT_TRUE(WaitFor([&] { return nodes[0].sink.count == static_cast<int>(kFrames); }, 10000));
    EXPECT_EQ(nodes[0].sink.Seqs(), Range(1, kFrames));   // nothing lost by the reader that kept up
    EXPECT_GT(srv->GetServerStats().framesDropped, 0u);

    // Released, the stalled reader goes on from key frames only, in order.
    nodes[1].sink.Release();
    Frame(handle, kFrames + 1, true, 0, 65536);
    ASSERT_TRUE(WaitFor([&] {
        auto s = nodes[1].sink.Seqs();
        return !s.empty() && s.back() == kFrames + 1;
    }, 20000));
    auto s = nodes[1].sink.Seqs();
    EXPECT_LT(s.size(), static_cast<size_t>(kFrames));
    for (size_t i = 1; i < s.size(); ++i) {
        ASSERT_GT(s[i], s[i - 1]);
        if (s[i] != s[i - 1] + 1) {
            EXPECT_EQ(s[i] % 10, 1u) << "after a gap at " << s[i - 1] << " came " << s[i];
        }
    }
    EXPECT_TRUE(nodes[0].sink.DataOk());
    EXPECT_TRUE(nodes[1].sink.DataOk());
}

TEST_F(XrVideo, ForwardCountRefusalsAndTheServersOwnEnd)
{
    ASSERT_EQ(srv->ModifyChannelCount(1, 8), 1);
    Open(nodes[0], 1, 0);
    const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
    ASSERT_NE(req, nullptr);
    // A second channel is beyond the forward count: refused at once, no request posted.
    Open(nodes[0], 0, 0);
    const XrGot* refused = cliWin.Wait(WM_XR_VIDEO_RSP);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->As<XrVideoAnswer>().nStream, 0);
    EXPECT_EQ(refused->As<XrVideoAnswer>().video.szCodec[0], '\0');
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_REQ), 1);

    // The main window refuses the first: its readers hear it, the forward is gone.
    Open(nodes[1], 1, 0);
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().readers == 2; }, 5000));
    EXPECT_EQ(srv->RspDeviceVideo(1, kKey, 1, 0, 0, static_cast<int>(req->l), nullptr, nullptr), 0);
    ASSERT_NE(nodes[1].win->Wait(WM_XR_VIDEO_RSP), nullptr);
    ASSERT_NE(cliWin.Wait(WM_XR_VIDEO_RSP, 1), nullptr);
    EXPECT_EQ(nodes[1].win->got.back().As<XrVideoAnswer>().video.szCodec[0], '\0');
    EXPECT_EQ(srv->GetServerStats().forwards, 0);

    // Asked again, then answered and ended by the server: frames stop, a new request is posted.
    Open(nodes[0], 1, 0);
    req = srvWin.Wait(WM_XR_VIDEO_REQ, 1);
    ASSERT_NE(req, nullptr);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, nullptr);
    ASSERT_GT(handle, 0);
    Frame(handle, 1, true);
    ASSERT_TRUE(WaitFor([&] { return nodes[0].sink.count == 1; }, 5000));
    srv->CloseDeviceVideo(handle);
    EXPECT_EQ(srv->GetServerStats().forwards, 0);
    Frame(handle, 2, false);
    Open(nodes[0], 1, 0);
    ASSERT_NE(srvWin.Wait(WM_XR_VIDEO_REQ, 2), nullptr);
    EXPECT_EQ(nodes[0].sink.count, 1);
    EXPECT_EQ(srvWin.Count(WM_XR_VIDEO_CLOSE), 0);   // the server's own end posts nothing
}

TEST_F(XrVideo, PtzAndPresetTextsTravelByteForByte)
{
    long a = Login();
    ASSERT_GT(a, 0);
    nodes[1].node = Login(*nodes[1].lib, port);
    ASSERT_GT(nodes[1].node, 0);
    cli->SetPtzDirection(a, kKey, 1, 2, 5, 30, -40);
    const XrGot* dir = srvWin.Wait(WM_XR_PTZ_DIRECTION);
    ASSERT_NE(dir, nullptr);
    XrPtzValues v = XrRequestPtz(dir->As<XrRequest>());
    EXPECT_EQ(v.nPan, 30);
    EXPECT_EQ(v.nTilt, -40);
    EXPECT_EQ(v.nCode, 5);
    EXPECT_EQ(dir->As<XrRequest>().nChannel, 2);
    EXPECT_EQ(dir->As<XrRequest>().nStream, 1);
    cli->SetPtzAdvance(a, kKey, 0, 2, 37);
    const XrGot* adv = srvWin.Wait(WM_XR_PTZ_ADVANCE);
    ASSERT_NE(adv, nullptr);
    EXPECT_EQ(XrRequestPtz(adv->As<XrRequest>()).nCode, 37);

    const char* preset = "<Preset Name=\"Gate \xC3\xA9\xE5\x8C\x97\" No=\"3\"/>\t&amp;";
    cli->SetPtzPreset(a, kKey, 2, 3, preset);
    const XrGot* pr = srvWin.Wait(WM_XR_PTZ_PRESET);
    ASSERT_NE(pr, nullptr);
    EXPECT_STREQ(pr->As<XrRequest>().szData, preset);
    EXPECT_EQ(pr->As<XrRequest>().nPresetOp, 3);
    // A preset text too long for its field is refused, not cut; the next one arrives.
    std::string tooLong(300, 'p');
    cli->SetPtzPreset(a, kKey, 2, 1, tooLong.c_str());
    cli->SetPtzPreset(a, kKey, 2, 2, "7");
    const XrGot* pr2 = srvWin.Wait(WM_XR_PTZ_PRESET, 1);
    ASSERT_NE(pr2, nullptr);
    EXPECT_STREQ(pr2->As<XrRequest>().szData, "7");

    // Two clients wait for one channel's list; a long list reaches both whole.
    cli->InvitePreset(a, kKey, 2);
    nodes[1].lib->InvitePreset(nodes[1].node, kKey, 2);
    ASSERT_NE(srvWin.Wait(WM_XR_PRESET_LIST_REQ, 1), nullptr);
    std::string list = "<PresetList>";
    for (int i = 1; i <= 60; ++i)
        list += "<P No=\"" + std::to_string(i) + "\" Name=\"\xC3\xA9t\xC3\xA9\"/>";
    list += "</PresetList>";
    ASSERT_GT(list.size(), 1000u);
    srv->RspInvitePreset(kKey, 1, "<PresetList/>");   // another channel: nobody waits for it
    srv->RspInvitePreset(kKey, 2, list.c_str());
    for (XrMsgWindow* w : {&cliWin, nodes[1].win}) {
        const XrGot* rsp = w->Wait(WM_XR_PRESET_LIST_RSP);
        ASSERT_NE(rsp, nullptr);
        EXPECT_EQ(rsp->text, list);
        EXPECT_EQ(rsp->As<XrRequest>().nChannel, 2);
        EXPECT_EQ(std::string(rsp->As<XrRequest>().szData), list.substr(0, 259));
    }
    EXPECT_EQ(cliWin.Count(WM_XR_PRESET_LIST_RSP), 1);
}

} // namespace
