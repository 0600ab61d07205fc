// The pace of replays and downloads over the relay: a client holds one of its transfers (FLOW)
// while its other transfers and its live video go on, and a stop ends a report that waits; a
// node that relays an upstream node's download to a client that does not read holds that one
// request at the upstream, so the live video other clients watch through the node keeps coming;
// an upstream that ignores FLOW (an older one) meets the node's hard bound instead; XR_StopXR tells
// the main window to end what its serving threads do and leaves no report waiting.
#include "xr_fixture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const kKey = "02-00-00-00-00-01:192.168.1.10";
const char* const kPathA = "D:/Record/192.168.1.10/20261215/0800.avi";
const char* const kPathB = "D:/Record/192.168.1.10/20261215/0900.avi";

using Clk = std::chrono::steady_clock;
long long MsSince(Clk::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clk::now() - t).count();
}

// True while thread `tid` of this process sleeps: a serving thread's paced wait sleeps in steps.
bool Sleeping(pid_t tid)
{
    std::string line;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/syscall"), line);
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        return false;
    const long nr = std::atol(line.c_str());
    return nr == SYS_nanosleep || nr == SYS_clock_nanosleep;
}

std::string Start(uint16_t type, uint32_t seq, const char* path)
{
    XrRequest q{};
    std::strcpy(q.szDevKey, kKey);
    q.nStream = 1;
    std::strcpy(q.szData, path);
    xrw::Writer w(type, seq);
    xrw::PutRequest(w, q);
    return w.Finish();
}
std::string DayStart(uint32_t seq)
{
    XrByDateRequest q{};
    std::strcpy(q.szDevKey, kKey);
    q.nChannel = 2;
    q.nYear = 2026;
    q.nMonth = 12;
    q.nDay = 15;
    xrw::Writer w(xrw::BYDATE_START, seq);
    xrw::PutByDate(w, q);
    return w.Finish();
}
std::string DloadStop(const char* path)
{
    XrControlRequest q{};
    std::strcpy(q.szDevKey, kKey);
    q.nStream = 1;
    q.nValue = kXrCtrlStop;
    std::strcpy(q.szPath, path);
    xrw::Writer w(xrw::DLOAD_STOP);
    xrw::PutControl(w, q);
    return w.Finish();
}
std::string Flow(uint32_t seq, uint32_t state)
{
    xrw::Writer w(xrw::FLOW, seq);
    w.U32(state);
    return w.Finish();
}
std::string VideoOpen(uint32_t seq)
{
    xrw::Writer w(xrw::VIDEO_OPEN, seq);
    w.Str(kKey).I32(1).I32(0).I32(0);
    return w.Finish();
}
// The data of a DLOAD_DATA payload.
std::string DloadText(const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i)
        r.U32();
    r.Str();
    return r.Str();
}

class XrFlow : public XrPair {
protected:
    void SetUp() override
    {
        XrPair::SetUp();
        std::strcpy(video.szCodec, "H264");
        video.nWidth = 640;
        video.nHeight = 360;
        video.nFrameRate = 25;
    }

    // Reads frames until `done` says so; false when the time ran out or the peer closed.
    static bool ReadUntil(XrRawPeer& p, const std::function<bool(const qvdp::FrameHeader&, const std::string&)>& done,
                          int ms = 30000)
    {
        auto t0 = Clk::now();
        qvdp::FrameHeader h;
        std::string payload;
        while (MsSince(t0) < ms)
            if (p.Read(h, payload, ms) && done(h, payload))
                return true;
            else if (p.closed())
                return false;
        return false;
    }
    void Report(int session, const std::string& text, uint32_t offset = 0)
    {
        srv->ReportDloadData(session, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                             offset, 0, 1u << 20, 0, kPathA);
    }
    // The session of the n-th request of that kind, answered as a serving thread would.
    int Session(UINT msg, int n = 0)
    {
        const XrGot* g = srvWin.Wait(msg, n);
        return g ? static_cast<int>(g->l) : 0;
    }
    // Sends a device-list request behind what was sent and waits for it: the server has taken
    // everything before it.
    bool Taken(XrRawPeer& p)
    {
        int n = srvWin.Count(WM_XR_DEVICE_LIST_REQ);
        return p.Send(xrw::Writer(xrw::DEVLIST_REQ).Finish()) && srvWin.Wait(WM_XR_DEVICE_LIST_REQ, n) != nullptr;
    }

    VideoParamRecord video{};
};

TEST_F(XrFlow, AClientHoldsOneTransferWhileItsOthersAndItsLiveVideoGoOn)
{
    auto client = LoggedInAt(port, srvWin);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(Start(xrw::DLOAD_START, 1, kPathA)));
    ASSERT_TRUE(client->Send(Start(xrw::DLOAD_START, 2, kPathB)));
    ASSERT_TRUE(client->Send(VideoOpen(3)));
    int a = Session(WM_XR_DLOAD_START_REQ, 0);
    int b = Session(WM_XR_DLOAD_START_REQ, 1);
    int v = Session(WM_XR_VIDEO_REQ);
    ASSERT_TRUE(a && b && v);
    EXPECT_STREQ(srvWin.Wait(WM_XR_DLOAD_START_REQ, 0)->As<XrRequest>().szData, kPathA);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, v, &video, nullptr);
    ASSERT_GT(handle, 0);

    // The client holds request 1: its serving thread's report waits; request 2 and the live
    // video on the same connection go on.
    ASSERT_TRUE(client->Send(Flow(1, xrw::kFlowHold)));
    ASSERT_TRUE(Taken(*client));
    EXPECT_EQ(srv->GetServerStats().heldSessions, 1);
    std::atomic<bool> heldReturned{false};
    std::thread held([&] {
        Report(a, "A-1");
        heldReturned = true;
    });
    Report(b, "B-1");
    std::string data(3000, 'v');
    RelayFrameInfo info{1, 0, 40.0, 1};
    srv->ReportAVData(handle, 0, reinterpret_cast<const unsigned char*>(data.data()), 3000, &info);
    bool gotB = false, gotFrame = false, gotA = false;
    EXPECT_TRUE(ReadUntil(*client, [&](const qvdp::FrameHeader& h, const std::string& p) {
        gotA = gotA || (h.type == xrw::DLOAD_DATA && h.seq == 1);
        gotB = gotB || (h.type == xrw::DLOAD_DATA && h.seq == 2 && DloadText(p) == "B-1");
        gotFrame = gotFrame || h.type == xrw::VIDEO_FRAME;
        return gotB && gotFrame;
    }));
    EXPECT_FALSE(gotA);
    EXPECT_FALSE(heldReturned);

    // Released: the waiting report goes out.
    ASSERT_TRUE(client->Send(Flow(1, xrw::kFlowRelease)));
    EXPECT_TRUE(ReadUntil(*client, [](const qvdp::FrameHeader& h, const std::string& p) {
        return h.type == xrw::DLOAD_DATA && h.seq == 1 && DloadText(p) == "A-1";
    }));
    held.join();
    EXPECT_EQ(srv->GetServerStats().heldSessions, 0);

    // Held again: the client's stop ends a waiting report, and nothing more goes out on that
    // request but its end. A report whose wait ran out its bound (10 s) would go out: the end
    // read below would come after it.
    ASSERT_TRUE(client->Send(Flow(1, xrw::kFlowHold)));
    ASSERT_TRUE(Taken(*client));
    std::atomic<pid_t> lateTid{0};
    std::atomic<bool> lateReturned{false};
    std::thread late([&] {
        lateTid = static_cast<pid_t>(syscall(SYS_gettid));
        Report(a, "A-2", 3);
        lateReturned = true;
    });
    EXPECT_TRUE(WaitFor([&] { return lateTid != 0 && Sleeping(lateTid); }, 30000)) << "the report never waited";
    EXPECT_FALSE(lateReturned) << "a held request's report went on";
    const bool stopSent = client->Send(DloadStop(kPathA));
    const XrGot* stop = stopSent ? srvWin.Wait(WM_XR_DLOAD_STOP_REQ) : nullptr;
    late.join();
    ASSERT_TRUE(stopSent);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->l, a);
    XrRequest q{};
    srv->NotifyDloadStop(a, &q, 1, 0, kPathA);
    gotA = false;
    EXPECT_TRUE(ReadUntil(*client, [&](const qvdp::FrameHeader& h, const std::string&) {
        gotA = gotA || (h.type == xrw::DLOAD_DATA && h.seq == 1);
        return h.type == xrw::DLOAD_END && h.seq == 1;
    }));
    EXPECT_FALSE(gotA);
}

TEST_F(XrFlow, StopXRTellsTheMainWindowAndLeavesNoReportWaiting)
{
    auto client = LoggedInAt(port, srvWin);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(Start(xrw::DLOAD_START, 1, kPathA)));
    ASSERT_TRUE(client->Send(Start(xrw::REPLAY_START, 2, kPathB)));
    ASSERT_TRUE(client->Send(DayStart(3)));
    ASSERT_TRUE(client->Send(VideoOpen(4)));
    int dload = Session(WM_XR_DLOAD_START_REQ);
    int replay = Session(WM_XR_REPLAY_START_REQ);
    int day = Session(WM_XR_REPLAY_BYDATE_START_REQ);
    int v = Session(WM_XR_VIDEO_REQ);
    ASSERT_TRUE(dload && replay && day && v);
    int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, v, &video, nullptr);
    ASSERT_GT(handle, 0);
    // A serving thread waits in its report (the client holds the download).
    ASSERT_TRUE(client->Send(Flow(1, xrw::kFlowHold)));
    ASSERT_TRUE(Taken(*client));
    std::atomic<pid_t> servingTid{0};
    std::atomic<long long> servingTook{-1};
    std::thread serving([&] {
        servingTid = static_cast<pid_t>(syscall(SYS_gettid));
        const auto t0 = Clk::now();
        Report(dload, "waiting");
        servingTook = MsSince(t0);
    });
    EXPECT_TRUE(WaitFor([&] { return servingTid != 0 && Sleeping(servingTid); }, 30000)) << "the report never waited";

    // The stop ends the wait, which would otherwise run out its bound (10 s).
    srv->StopXR();
    serving.join();
    EXPECT_LT(servingTook.load(), 10000) << "the report waited out its bound";
    // The main window is told to end what the client had running, as for a lost client.
    const XrGot* dstop = srvWin.Wait(WM_XR_DLOAD_STOP_REQ);
    const XrGot* ctrl = srvWin.Wait(WM_XR_REPLAY_CTRL);
    const XrGot* dayCtrl = srvWin.Wait(WM_XR_REPLAY_BYDATE_CTRL);
    const XrGot* close = srvWin.Wait(WM_XR_VIDEO_CLOSE);
    ASSERT_TRUE(dstop && ctrl && dayCtrl && close);
    EXPECT_EQ(dstop->l, dload);
    EXPECT_STREQ(dstop->As<XrControlRequest>().szPath, kPathA);
    EXPECT_EQ(ctrl->l, replay);
    EXPECT_EQ(ctrl->As<XrControlRequest>().nValue, kXrCtrlStop);
    EXPECT_STREQ(ctrl->As<XrControlRequest>().szPath, kPathB);
    EXPECT_EQ(dayCtrl->l, day);
    EXPECT_EQ(dayCtrl->As<XrByDateRequest>().nValue, kXrCtrlStop);
    EXPECT_EQ(dayCtrl->As<XrByDateRequest>().nChannel, 2);
    EXPECT_STREQ(close->As<XrRequest>().szDevKey, kKey);

    // Serving threads that go on reporting find nothing to wait for or send into: no report
    // waits out the bound of a wait (10 s), as one would for a session still held.
    long long longest = 0;
    std::string big(256u << 10, 'x');
    ReplayFrameInfo ri{1, 0.0, 1};
    XrByDateRequest dq{};
    for (int i = 0; i < 40; ++i) {
        const auto t0 = Clk::now();
        Report(dload, big, static_cast<uint32_t>(i) << 18);
        longest = std::max(longest, MsSince(t0));
        srv->ReportReplayData(replay, 0, reinterpret_cast<const unsigned char*>(big.data()), 4096, &ri, kPathB);
        srv->ReportReplayDataByDate(day, &dq, 2, 0, reinterpret_cast<const unsigned char*>(big.data()), 4096, &ri,
                                    nullptr, nullptr, 0, 60, 0);
        RelayFrameInfo info{1, 0, 40.0 * i, static_cast<uint32_t>(i)};
        srv->ReportAVData(handle, 0, reinterpret_cast<const unsigned char*>(big.data()), 4096, &info);
    }
    XrRequest q{};
    srv->NotifyDloadStop(dload, &q, 1, 0, kPathA);
    srv->NotifyReplayStop(replay, &q, 1, 0, kPathB);
    srv->NotifyReplayStopByDate(day, &dq, 2);
    srv->CloseDeviceVideo(handle);
    EXPECT_LT(longest, 10000) << "a report waited for a client that had gone";
    qvdp::FrameHeader h;
    std::string p;
    while (client->Read(h, p, 2000)) {
    }
    EXPECT_TRUE(client->closed());
    EXPECT_EQ(srv->GetServerStats().clients, 0);
}

// A middle node between the server (the top node, which owns the camera) and raw downstream
// clients: its library relays their requests for the top node's channels.
class XrRelayPace : public XrFlow {
protected:
    static inline std::atomic<long> s_up{0};

    void SetUp() override
    {
        // The file first: made slowly in a race detector's build on a busy machine, it would
        // otherwise keep the raw client below silent past the link's bound (15 s), and the node
        // would let it go.
        file.resize(64u << 20);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = Byte(i);
        XrFlow::SetUp();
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
    }
    void TearDown() override
    {
        stopServing = true;
        if (serving.joinable())
            serving.join();
        stopFeeding = true;
        if (feeding.joinable())
            feeding.join();
        stopWriting = true;
        if (oldUp)
            ::shutdown(oldUp->fd(), SHUT_RDWR);   // a writer blocked in a send ends
        if (oldWriter.joinable())
            oldWriter.join();
        down.reset();
        watcher.reset();
        middle->Shutdown();
        XrFlow::TearDown();
    }

    static char Byte(size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }
    static int CountOwnDownload(const unsigned char*, int, uint32_t, uint32_t, uint32_t, uint32_t, const char*, void* ctx)
    {
        ++*static_cast<std::atomic<int>*>(ctx);
        return 1;
    }

    void SendDownloadRequest() { ASSERT_TRUE(down->Send(Start(xrw::DLOAD_START, 7, kPathB))); }
    // The downstream client asks for a download of the top node's channel; the top node's
    // serving thread sends the file at a disk's pace (25 MiB a second) as far as its client's link
    // lets it. Unpaced, a busy machine that delays the hold by a second would let the file reach
    // the middle node's hard bound before the hold came, as from an upstream that ignores it.
    void StartDownload()
    {
        SendDownloadRequest();
        const XrGot* req = srvWin.Wait(WM_XR_DLOAD_START_REQ);
        ASSERT_NE(req, nullptr);
        session = static_cast<int>(req->l);
        request = req->As<XrRequest>();
        EXPECT_STREQ(request.szData, kPathB);
        srv->RspDloadStart(0, session, &request, 1, 0, static_cast<uint32_t>(file.size()), 0, kPathB);
        serving = std::thread([this] {
            const size_t chunk = 256u << 10;
            for (size_t off = 0; off < file.size() && !stopServing; off += chunk) {
                srv->ReportDloadData(session, reinterpret_cast<const unsigned char*>(file.data() + off),
                                     static_cast<int>(chunk), static_cast<uint32_t>(off), 0,
                                     static_cast<uint32_t>(file.size()), 0, kPathB);
                sent = off + chunk;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!stopServing)
                srv->NotifyDloadStop(session, &request, 1, 0, kPathB);
        });
    }
    // A second downstream client watches the top node's channel through the middle node; the
    // top node's stream sends 25 frames a second, a key frame every fifth.
    void StartWatching()
    {
        watcher = LoggedInAt(middle->ListenPort(), middleWin);
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(watcher->Send(VideoOpen(5)));
        const XrGot* req = srvWin.Wait(WM_XR_VIDEO_REQ);
        ASSERT_NE(req, nullptr);
        int handle = srv->RspDeviceVideo(0, kKey, 1, 0, 0, static_cast<int>(req->l), &video, nullptr);
        ASSERT_GT(handle, 0);
        feeding = std::thread([this, handle] {
            std::string data(4000, 'v');
            for (uint32_t seq = 0; !stopFeeding; ++seq) {
                RelayFrameInfo info{seq % 5 == 0 ? 1u : 0u, 0, seq * 40.0, seq};
                srv->ReportAVData(handle, 0, reinterpret_cast<const unsigned char*>(data.data()), 4000, &info);
                fed = seq;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        std::string p;
        ASSERT_TRUE(watcher->ReadType(xrw::VIDEO_FRAME, p));
    }
    // Reads the watcher's frames until one the top node's stream made at sequence `seq` or later
    // comes; false when none came within `ms` (or the watcher was closed).
    bool WatchUntil(uint32_t seq, int ms)
    {
        auto t0 = Clk::now();
        qvdp::FrameHeader h;
        std::string p;
        while (MsSince(t0) < ms && !watcher->closed()) {
            if (!watcher->Read(h, p, 50) || h.type != xrw::VIDEO_FRAME)
                continue;
            xrw::Reader r(p.data(), p.size());
            r.U32();
            r.U32();
            r.U32();
            r.F64();
            if (r.U32() >= seq)
                return true;
        }
        return false;
    }
    // Waits until a sender has made no progress for a while (or has sent everything).
    static size_t WaitForStall(const std::atomic<size_t>& progress, size_t total)
    {
        size_t last = progress;
        auto since = Clk::now();
        WaitFor([&] {
            if (progress != last) {
                last = progress;
                since = Clk::now();
            }
            return progress >= total || MsSince(since) > 1500;
        }, 60000);
        return progress;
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

    std::shared_ptr<CXrLibrary> middle;
    XrMsgWindow middleWin;
    long up = 0;
    std::unique_ptr<XrRawPeer> down;
    std::unique_ptr<XrRawPeer> watcher;
    std::atomic<int> ownDownloads{0};
    std::string file;
    int session = 0;
    XrRequest request{};
    std::thread serving;
    std::atomic<size_t> sent{0};
    std::atomic<bool> stopServing{false};
    std::thread feeding;
    std::atomic<uint32_t> fed{0};   // the sequence of the last frame the top node's stream sent
    std::atomic<bool> stopFeeding{false};
    // An upstream node of the previous version (test of the hard bound).
    std::unique_ptr<XrRawPeer> oldUp;
    std::thread oldWriter;
    std::atomic<size_t> upSent{0};
    std::atomic<bool> stopWriting{false};
};

TEST_F(XrRelayPace, ARelayedDownloadFollowsItsClientsPaceWhileLiveVideoThroughTheNodeGoesOn)
{
    StartWatching();
    StartDownload();
    // The downstream client reads nothing: the middle node asks the top node to hold that
    // download, so the top node's serving thread waits instead of the middle node buffering the
    // file.
    ASSERT_TRUE(WaitFor([&] { return srv->GetServerStats().heldSessions == 1; }, 60000)) << "the download was never held";
    size_t stalled = WaitForStall(sent, file.size());
    EXPECT_LT(stalled, file.size() / 2);
    EXPECT_GE(middle->GetNodeStats(up).flowHolds, 1u);
    EXPECT_EQ(srv->GetServerStats().heldSessions, 1);
    // The other client's live video from the same top node keeps coming meanwhile: a second of
    // frames made after the download stalled reaches it while the download is still held.
    EXPECT_TRUE(WatchUntil(fed + 25, 60000)) << "the live video stopped with the download";
    EXPECT_EQ(srv->GetServerStats().heldSessions, 1);
    EXPECT_EQ(middle->GetNodeStats(up).holds, 0u);   // the link itself was never held
    // It reads: the whole file arrives in order, then its end.
    size_t got = 0;
    uint16_t last = 0;
    EXPECT_TRUE(ReadDownload(got, last)) << "got " << got << " of " << file.size() << ", last frame 0x" << std::hex << last;
    EXPECT_EQ(got, file.size());
    EXPECT_EQ(ownDownloads, 0);   // the middle node's own download callback saw none of it
    EXPECT_EQ(middleWin.Count(WM_XR_DLOAD_START_RSP), 0);
    EXPECT_EQ(middleWin.Count(WM_XR_NODE_DISCONNECTED), 0);
    EXPECT_TRUE(WatchUntil(fed + 1, 60000));
}

TEST_F(XrRelayPace, AnUpstreamThatIgnoresFlowMeetsTheHardBoundAndAClientThatTakesNothingHasItsDownloadEnded)
{
    Clock::SetManual(true);
    // An upstream node of the previous version: it skips FLOW and sends as fast as TCP lets it.
    XrRawListener l;
    auto login = std::async(std::launch::async, [&] { return middle->Login("127.0.0.1", l.port, "admin", kDigest); });
    oldUp = AcceptAndLogin(l, xrw::kMajor, 0);
    ASSERT_NE(oldUp, nullptr);
    long oldNode = login.get();
    ASSERT_GT(oldNode, 0);
    s_up = oldNode;
    SendDownloadRequest();
    uint32_t upSeq = 0;
    ASSERT_TRUE(ReadUntil(*oldUp, [&](const qvdp::FrameHeader& h, const std::string&) {
        upSeq = h.seq;
        return h.type == xrw::DLOAD_START;
    }));
    ASSERT_NE(upSeq, 0u);
    const size_t total = 256u << 20;
    xrw::Writer answer(xrw::DLOAD_ANSWER, upSeq);
    answer.I32(0).Str(kKey).I32(1).I32(0).U32(static_cast<uint32_t>(total)).U32(0).Str(kPathB);
    ASSERT_TRUE(oldUp->Send(answer.Finish()));
    oldWriter = std::thread([this, upSeq, total] {
        const size_t chunk = 256u << 10;
        std::string data(chunk, '\0');
        for (size_t off = 0; off < total && !stopWriting; off += chunk) {
            for (size_t i = 0; i < chunk; ++i)
                data[i] = Byte(off + i);
            xrw::Writer w(xrw::DLOAD_DATA, upSeq);
            w.U32(static_cast<uint32_t>(off)).U32(0).U32(static_cast<uint32_t>(total)).U32(0).Str(kPathB);
            w.Blob(data.data(), chunk);
            if (!oldUp->Send(w.Finish()))
                return;
            upSent = off + chunk;
        }
    });
    // The middle node asks it to hold the download first; it skips that.
    EXPECT_TRUE(ReadUntil(*oldUp, [&](const qvdp::FrameHeader& h, const std::string& p) {
        return h.type == xrw::FLOW && h.seq == upSeq && p.size() == 4 &&
               xrw::Reader(p.data(), p.size()).U32() == xrw::kFlowHold;
    }, 20000));
    // Past the hard bound the middle node stops reading the whole link, so what waits for the
    // client stays bounded (32 MiB at the middle node, the rest in the sockets).
    ASSERT_TRUE(WaitFor([&] { return middle->GetNodeStats(oldNode).holds >= 1; }, 20000));
    EXPECT_LT(WaitForStall(upSent, total), total / 2);
    // Ten seconds later the middle node gives up on that client: the stop goes up, the end frame
    // down, and the link is read again.
    bool stopped = false;
    const auto isStop = [&](const qvdp::FrameHeader& h, const std::string& p) {
        XrControlRequest q{};
        xrw::Reader r(p.data(), p.size());
        return h.type == xrw::DLOAD_STOP && xrw::GetControl(r, q) && r.AtEnd() && std::strcmp(q.szPath, kPathB) == 0;
    };
    for (int s = 0; s < 12 && !stopped; ++s) {
        Clock::Advance(1000);
        stopped = ReadUntil(*oldUp, isStop, 300);
    }
    // Past the bound on the program clock: a busy machine may only be late with it.
    if (!stopped)
        stopped = ReadUntil(*oldUp, isStop, 30000);
    ASSERT_TRUE(stopped);
    stopWriting = true;
    oldWriter.join();
    // What was under way arrives for a request that ended: dropped, not handed to the middle
    // node's own downloads.
    EXPECT_TRUE(WaitFor([&] { return middle->GetNodeStats(oldNode).staleFrames > 0; }, 5000));
    EXPECT_EQ(ownDownloads, 0);
    ASSERT_TRUE(oldUp->Send(xrw::Writer(xrw::DEVLIST_CHANGED).Finish()));
    EXPECT_NE(middleWin.Wait(WM_XR_DEVICE_LIST_CHANGED), nullptr);
    EXPECT_EQ(middleWin.Count(WM_XR_NODE_DISCONNECTED), 0);
    // The client, reading at last, gets the start of the data in order, and the end.
    size_t got = 0;
    uint16_t last = 0;
    EXPECT_TRUE(ReadDownload(got, last)) << "got " << got << ", last frame 0x" << std::hex << last;
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, total);
}

} // namespace
