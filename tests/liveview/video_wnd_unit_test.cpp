// The video window without a device: the stream address of every connection and device type,
// the refusals of opening a channel (nothing set, nothing pulled), and the relay render host fed
// frame by frame with real H.264.
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoRenderHost.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "peers/TestMedia.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <QImageReader>
#include <QDir>
#include <gtest/gtest.h>
#include <cstring>

namespace {

double LitShare(QWidget* w)
{
    QImage img = w->grab().toImage();
    int lit = 0, n = 0;
    for (int y = 0; y < img.height(); y += 8)
        for (int x = 0; x < img.width(); x += 8, ++n)
            lit += qGray(img.pixel(x, y)) > 24;
    return n ? double(lit) / n : 0;
}

DevInfoRecord Dev(int visitMod, int devType, const char* resolution)
{
    DevInfoRecord d;
    CopyText(d.DevId, "ID-1");
    CopyText(d.DevName, "Cam");
    CopyText(d.IPAddr, "10.1.2.3");
    d.VideoPort = 554;
    d.CurNVRChannel = 3;
    CopyText(d.p2pSvr, "p2p.example");
    CopyText(d.p2pSvrList, "s1,s2");
    d.VisitMod = visitMod;
    d.DevType = devType;
    CopyText(d.Resolution, resolution);
    return d;
}

TEST(VideoWndAddress, EveryRowOfTheTable)
{
    struct Case {
        int visit, type;
        const char* res;
        const char* want;
    } cases[] = {
        {0, 1, "", "rtsp://10.1.2.3:554/mpeg4"},
        {0, 1, "cif", "rtsp://10.1.2.3:554/mpeg4cif"},
        {0, 0, "cif", "rtsp://10.1.2.3:554/h264cif"},
        {0, 4, "cif", "rtsp://10.1.2.3:554/h264cif"},
        {0, 0, "20", "rtsp://10.1.2.3:554/h264-20"},
        {0, 4, "", "rtsp://10.1.2.3:554/h264-"},
        {1, 4, "", "kmd://10.1.2.3:554/mpeg4-3"},
        {1, 4, "cif", "kmd://10.1.2.3:554/mpeg4cif-3"},
        {1, 1, "", "kmd://10.1.2.3:554/mpeg4"},
        {1, 1, "cif", "kmd://10.1.2.3:554/mpeg4cif"},
        {1, 0, "cif", "kmd://10.1.2.3:554/h264cif"},
        {1, 0, "10", "kmd://10.1.2.3:554/h264-10"},
        {2, 1, "", "mpeg4"},
        {2, 1, "cif", "mpeg4cif"},
        {2, 0, "cif", "mpeg4cif"},
        {2, 4, "", "mpeg4"},
        {2, 0, "40", "mpeg4"},
        // P2P always pulls the sub stream, whatever is asked.
        {3, 4, "", "p2p://ID-1@p2p.example/mpeg4cif#s1,s2-3"},
        {3, 1, "", "p2p://ID-1@p2p.example/mpeg4cif#s1,s2"},
        {3, 1, "cif", "p2p://ID-1@p2p.example/mpeg4cif#s1,s2"},
        {7, 1, "", ""},
    };
    for (const Case& c : cases) {
        DevInfoRecord d = Dev(c.visit, c.type, c.res);
        EXPECT_EQ(BuildStreamAddress(d, d), c.want) << "VisitMod " << c.visit << " DevType " << c.type << " '" << c.res << "'";
    }
    // The row follows the listed record's kind; the fields come from the record asked for.
    DevInfoRecord asked = Dev(0, 0, "cif"), listed = Dev(0, 1, "");
    CopyText(asked.IPAddr, "10.9.9.9");
    EXPECT_EQ(BuildStreamAddress(asked, listed), "rtsp://10.9.9.9:554/mpeg4cif");
    // The NAT stream name is a 10-byte field: a long stream name is cut, never overrun.
    DevInfoRecord nat = Dev(2, 1, "abcdefghijklmnop");
    EXPECT_EQ(BuildStreamAddress(nat, nat), "mpeg4abcd");
}

class VideoWndRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lstDevInfo.clear();
        g_bSelectLoginServer = 0;
        ev1 = std::make_unique<CRtspEvents>(nullptr, &sf);
        ev2 = std::make_unique<CRtspEvents>(nullptr, &sf);
        DevInfoRecord& r = g_lstDevInfo.emplace_back(Dev(0, 1, ""));
        CopyText(r.IPAddr, "127.0.0.1");
        r.VideoPort = 1;   // nothing listens there
        r.pRtspEvent1 = ev1.get();
        r.pRtspEvent2 = ev2.get();
        rec = &r;
        wnd.resize(160, 120);
    }
    void TearDown() override
    {
        g_bSelectLoginServer = 0;
        wnd.StopWatch(0);
        g_lstDevInfo.clear();
    }
    void ExpectUntouched()
    {
        EXPECT_EQ(wnd.m_bWatching, 0);
        EXPECT_EQ(wnd.m_DevInfo.DevName[0], 0);
        EXPECT_EQ(rec->bWatching, 0);
        EXPECT_EQ(rec->lStreamId1, 0);
        EXPECT_EQ(ev1->m_lStreamId, 0);
        EXPECT_EQ(ev2->m_lStreamId, 0);
    }

    CStreamFetchCtrl sf;
    std::unique_ptr<CRtspEvents> ev1, ev2;
    DevInfoRecord* rec = nullptr;
    CVideoWnd wnd{nullptr, 0, 0};
    TempAppFolder tmp;
};

TEST_F(VideoWndRefusals, NullRecordOrMissingStreamObjects)
{
    EXPECT_EQ(wnd.AddWatch(nullptr, 0), -1);
    DevInfoRecord copy = *rec;
    copy.pRtspEvent2 = nullptr;
    EXPECT_EQ(wnd.AddWatch(&copy, 0), -1);
    ExpectUntouched();
}

TEST_F(VideoWndRefusals, NatWithoutAddressUnderTheLoginServer)
{
    rec->VisitMod = 2;
    g_bSelectLoginServer = 1;
    EXPECT_EQ(wnd.AddWatch(rec, 0), -1);
    ExpectUntouched();
}

TEST_F(VideoWndRefusals, RecordMissingFromTheDeviceList)
{
    DevInfoRecord copy = *rec;
    CopyText(copy.DevId, "ID-gone");   // same name, other id: not the listed record
    EXPECT_EQ(wnd.AddWatch(&copy, 0), -1);
    ExpectUntouched();
    // A window that shows a channel keeps it when a missing record is asked for.
    ASSERT_EQ(wnd.AddWatch(rec, 0), 0);
    const int id = rec->lStreamId1;
    EXPECT_NE(id, 0);
    EXPECT_EQ(wnd.AddWatch(&copy, 0), -1);
    EXPECT_EQ(wnd.m_bWatching, 1);
    EXPECT_STREQ(wnd.m_DevInfo.DevId, "ID-1");
    EXPECT_EQ(ev1->m_lStreamId, id);
}

TEST_F(VideoWndRefusals, OperationsWithoutAChannel)
{
    EXPECT_EQ(wnd.StopWatch(1), -1);
    EXPECT_EQ(wnd.ReleaseStreamsNoWait(), -1);
    EXPECT_EQ(wnd.SwitchStream(), -1);
    EXPECT_EQ(wnd.AutoSwitchCIF(), -1);
    EXPECT_EQ(wnd.RestoreMainStream(), -1);
    EXPECT_EQ(wnd.AutoSwitchMainStream(), -1);
    EXPECT_EQ(wnd.OnRecoverSubStream(), -1);
    EXPECT_EQ(wnd.SnapShot(tmp.Path().c_str()), -1);
    EXPECT_EQ(wnd.StartManualRec(tmp.Path().c_str()), -1);
    EXPECT_EQ(wnd.OpenSound(), -1);
    EXPECT_EQ(wnd.SwitchSpeak(), -1);
    EXPECT_EQ(wnd.SendPtzCmd("<xml></xml>"), -1);
    EXPECT_EQ(wnd.SetFullDisplay(), -1);
    EXPECT_EQ(wnd.ApplyShowLastFrame(), -1);
    EXPECT_TRUE(QDir(QString::fromStdString(tmp.Path())).entryList(QDir::Files).isEmpty());
}

TEST_F(VideoWndRefusals, RelayRoutinesWithoutTheRelayLibraryChangeNothingFalsely)
{
    // Relay switches of a window that shows no relay channel do nothing.
    EXPECT_EQ(wnd.SwitchRelayToMain(), 1);
    EXPECT_EQ(wnd.StopRelayWatch(), 0);
    EXPECT_EQ(wnd.m_bRelayWatching, 0);
    EXPECT_EQ(wnd.m_nRelayStream, -1);
    // With no upstream node there is no node handle.
    EXPECT_EQ(wnd.FindUpstreamNode("00-11-22-33-44-55"), 0);
}

// ---- the relay render host ----

class RenderHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frames = EncodeH264(320, 240, 25, 50, 25); }
    void SetUp() override
    {
        ASSERT_FALSE(frames.empty()) << "libx264 missing";
        parent.resize(320, 240);
        parent.show();
        host = std::make_unique<CVideoRenderHost>(&parent);
        ASSERT_NE(host->m_pRender, nullptr);
    }
    int Feed(size_t from, size_t to)
    {
        int ok = 0;
        for (size_t i = from; i < to && i < frames.size(); ++i) {
            FrameInfo fi = frames[i].Info();
            ok += host->InputData(0, frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&fi)) == 0;
        }
        return ok;
    }
    RenderStats Stats() { return host->m_pRender->GetStats(host->m_nRenderId); }

    static std::vector<TestFrame> frames;
    QWidget parent;
    std::unique_ptr<CVideoRenderHost> host;
    TempAppFolder tmp;
};
std::vector<TestFrame> RenderHostTest::frames;

TEST_F(RenderHostTest, FramesFedByHandAreDecodedAndDrawn)
{
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    host->SetVideoParam(reinterpret_cast<unsigned char*>(&v));
    EXPECT_EQ(std::memcmp(host->m_VideoParam, &v, sizeof v), 0);
    EXPECT_EQ(Feed(0, 25), 25);
    ASSERT_TRUE(WaitUntil([&] { return Stats().videoDecoded >= 20 && Stats().picturesShown > 0; }, 10000))
        << Stats().videoDecoded << " " << Stats().picturesShown;
    EXPECT_EQ(Stats().width, 320);
    // The frame information keeps its value and time; the padding bytes are never copied.
    unsigned char info[16];
    std::memset(info, 0xAB, sizeof info);
    host->InputData(0, frames[25].data.data(), int(frames[25].data.size()), info);
    EXPECT_EQ(host->m_VideoInfo[4], 0);
    EXPECT_EQ(host->m_VideoInfo[0], 0xAB);
    EXPECT_EQ(host->m_VideoInfo[15], 0xAB);
    // A picture is on the parent window.
    EXPECT_TRUE(WaitUntil([&] { return LitShare(&parent) > 0.5; }, 5000));
    // A relay snapshot is a JPEG whatever the configured format.
    CapturePicFmt = 2;
    ASSERT_EQ(host->SnapShot((tmp.Path() + "Picture").c_str()), 0);
    QImageReader r(QString::fromStdString(host->m_pRender->LastSnapshotPath()));
    EXPECT_EQ(r.format(), "jpeg");
    EXPECT_EQ(r.size(), QSize(320, 240));
}

TEST_F(RenderHostTest, KindsAudioBlockAndDestroy)
{
    // Kind 2 passes nothing.
    EXPECT_EQ(host->InputData(2, frames[0].data.data(), int(frames[0].data.size()), nullptr), -1);
    EXPECT_EQ(Stats().videoIn, 0);
    // An audio block whose codec text is empty sets up no audio decoder.
    AudioParamRecord empty{};
    empty.nSampleRate = 8000;
    host->SetAudioParam(reinterpret_cast<unsigned char*>(&empty));
    EXPECT_EQ(host->m_AudioParam[0], 0);
    EXPECT_EQ(reinterpret_cast<const AudioParamRecord*>(host->m_AudioParam)->nSampleRate, 0);
    AudioParamRecord g711 = TestG711Block();
    host->SetAudioParam(reinterpret_cast<unsigned char*>(&g711));
    EXPECT_STREQ(reinterpret_cast<const char*>(host->m_AudioParam), "G711");
    auto tone = TestG711Frame(0);
    FrameInfo ai{1, 0, 0};
    EXPECT_EQ(host->InputData(1, tone.data(), int(tone.size()), reinterpret_cast<unsigned char*>(&ai)), 0);
    EXPECT_TRUE(WaitUntil([&] { return Stats().audioSamples > 0; }, 5000));

    // Moving into another window keeps the control and fits it there.
    QWidget other;
    other.resize(200, 100);
    other.show();
    EXPECT_EQ(host->Reparent(&other), 1);
    EXPECT_EQ(host->m_pRender->parentWidget(), &other);
    EXPECT_EQ(host->m_pRender->size(), QSize(200, 100));
    EXPECT_EQ(host->m_rcClient, QRect(0, 0, 200, 100));
    other.resize(300, 150);
    EXPECT_EQ(host->Resize(), 0);
    EXPECT_EQ(host->m_pRender->size(), QSize(300, 150));

    EXPECT_EQ(host->Destroy(), 0);
    EXPECT_EQ(host->m_pRender, nullptr);
    EXPECT_EQ(host->InputData(0, frames[0].data.data(), int(frames[0].data.size()), nullptr), -1);
    EXPECT_EQ(host->SnapShot(tmp.Path().c_str()), -1);
    EXPECT_EQ(host->SoundOn(), -1);
    EXPECT_EQ(host->SetFullDisp(1), -1);
    EXPECT_EQ(host->ApplyShowLastFrame(), -1);
    EXPECT_EQ(other.findChildren<CVideoRenderCtrl*>().size(), 0);
}

TEST_F(RenderHostTest, ParentClosedUnderTheHostWhileARelayThreadFeedsIt)
{
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    host->SetVideoParam(reinterpret_cast<unsigned char*>(&v));
    auto* owner = new QWidget;
    owner->resize(100, 100);
    host->Reparent(owner);
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread relay([&] {
        for (size_t i = 0; !stop; i = (i + 1) % frames.size()) {
            host->InputData(0, frames[i].data.data(), int(frames[i].data.size()), nullptr);
            ++fed;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return fed > 50; }, 5000));
    delete owner;   // takes the control along; the host lets go of it first
    EXPECT_EQ(host->m_pRender, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return fed > 200; }, 5000));
    stop = true;
    relay.join();
    EXPECT_EQ(host->InputData(0, frames[0].data.data(), int(frames[0].data.size()), nullptr), -1);
}

TEST_F(RenderHostTest, RelayChannelInAWindowMovesAndStops)
{
    // An upstream node with one camera item, as the relay chapter will list it.
    std::list<UpstreamItem> items(1);
    UpstreamItem& item = items.front();
    CopyText(item.szOwnerMac, "00-11-22-33-44-55");
    CopyText(item.szIPAddr, "10.0.0.8");
    CopyText(item.szDevName, "Lobby");
    item.nDevType = 1;
    item.nState = 1;
    g_lstUpstreamNode.clear();
    UpstreamNode& node = g_lstUpstreamNode.emplace_back();
    node.hNode = 77;
    node.pItems = &items;
    int refreshed = 0;
    GetLiveViewHooks().RefreshRelayItemStates = [&] { ++refreshed; };

    CVideoWnd a(nullptr, 0, 0), b(nullptr, 0, 0);
    for (CVideoWnd* w : {&a, &b}) {
        w->MoveWnd(0, 0, 324, 244);
        w->show();
    }
    EXPECT_EQ(a.FindUpstreamNode("00-11-22-33-44-55"), 77);
    EXPECT_EQ(RelayDevKey(item), "00-11-22-33-44-55:10.0.0.8");
    VideoParamRecord v = TestVideoBlock(320, 240, 25);
    AudioParamRecord noAudio{};
    EXPECT_EQ(a.AddRelayWatch(&item, 1, 0, reinterpret_cast<unsigned char*>(&v), reinterpret_cast<unsigned char*>(&noAudio)), 1);
    ASSERT_NE(item.pRenderHost, nullptr);
    EXPECT_EQ(a.m_pRelayRender, item.pRenderHost);
    EXPECT_EQ(item.nState, 2);
    EXPECT_EQ(a.m_bRelayWatching, 1);
    EXPECT_EQ(a.m_nRelayStream, 1);
    EXPECT_STREQ(a.m_RelayItem.szDevName, "Lobby");
    EXPECT_EQ(refreshed, 1);
    CVideoRenderHost* h = item.pRenderHost;
    EXPECT_EQ(h->m_AudioParam[0], 0) << "no audio decoder for an empty audio block";
    // The relay library's thread feeds the host; the picture is in the window.
    for (size_t i = 0; i < 25; ++i) {
        FrameInfo fi = frames[i].Info();
        h->InputData(0, frames[i].data.data(), int(frames[i].data.size()), reinterpret_cast<unsigned char*>(&fi));
    }
    ASSERT_TRUE(WaitUntil([&] { return h->m_pRender->GetStats(h->m_nRenderId).picturesShown > 0 && LitShare(b.Surface()) == 0 && LitShare(a.Surface()) > 0.5; }, 10000));
    EXPECT_EQ(a.SetFullDisplay(), 0);
    EXPECT_EQ(a.OpenSound(), 0);
    EXPECT_EQ(a.m_bRelaySoundOn, 1);

    // Dragged onto another window: the same host moves there.
    EXPECT_EQ(b.TakeRelayWatch(&item, 1, 0), 1);
    a.ClearRelayWatchInfo();
    EXPECT_EQ(b.m_pRelayRender, h);
    EXPECT_EQ(h->m_pRender->parentWidget(), b.Surface());
    EXPECT_EQ(a.m_bRelayWatching, 0);
    EXPECT_EQ(a.m_pRelayRender, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return LitShare(b.Surface()) > 0.5 && LitShare(a.Surface()) == 0; }, 5000));

    // Switching the stream asks the node for the other stream (not available here) after closing
    // this one: the window is left idle, the item idle, the host gone.
    EXPECT_EQ(b.SwitchStream(), 1);
    EXPECT_EQ(b.m_bRelayWatching, 0);
    EXPECT_EQ(b.m_pRelayRender, nullptr);
    EXPECT_EQ(item.pRenderHost, nullptr);
    EXPECT_EQ(item.nState, 1);
    EXPECT_EQ(b.m_RelayItem.szDevName[0], 0);
    EXPECT_EQ(b.m_bAutoSwitchAllowed, 1);
    EXPECT_EQ(b.Surface()->findChildren<CVideoRenderCtrl*>().size(), 0);

    // A channel of a video server item has no switch.
    item.nDevType = 0;
    a.AddRelayWatch(&item, 0, 2, reinterpret_cast<unsigned char*>(&v), nullptr);
    EXPECT_EQ(a.SwitchStream(), 1);
    EXPECT_EQ(a.m_bRelayWatching, 1);
    EXPECT_EQ(a.StopRelayWatch(), 0);
    EXPECT_EQ(item.pRenderHost, nullptr);
    g_lstUpstreamNode.clear();
    GetLiveViewHooks() = LiveViewHooks();
}

} // namespace
