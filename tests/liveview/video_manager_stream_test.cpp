// Video manager against simulated cameras (devsim RTSP on loopback): the main/sub stream rule of
// the layouts, one window per channel, idle-window search, exchange and move by drag and drop
// while a recording runs, the restore file reopening the same channels in the same windows and
// layout on two screens, and a device record leaving the list while it is on view.
#include "app/Globals.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <cstring>

// GStreamer's RTSP server (devsim) keeps one glib buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

constexpr int kCams = 5;
constexpr int kMainWidth = 640;
constexpr int kSubWidth = 320;

class VideoManagerStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        savedAuto = AutoSwitchStream;
        savedDef = DefDisplayMode;
        AutoSwitchStream = 1;
        DefDisplayMode = 4;
        CopyText(g_szLoginUser, "admin");
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        QDir().mkpath(QString::fromStdString(tmp.File("Config")));
        LoadRecoverInfo();
        sf.SetTimeouts(3000, 200);
        for (int i = 0; i < kCams; ++i) {
            DevSimDeviceConfig cfg;
            cfg.kind = DevSimKind::Ipc;
            cfg.address = "127.0.0." + std::to_string(2 + i);
            cfg.cmdPort = 0;
            cfg.videoPort = 0;
            cfg.password = "pw";
            cfg.rtsp = true;
            ASSERT_EQ(sim.AddDevice(cfg), i);
            DevInfoRecord& r = g_lstDevInfo.emplace_back();
            CopyText(r.DevId, "CAM-" + std::to_string(i));
            CopyText(r.DevName, "Cam " + std::to_string(i));
            CopyText(r.IPAddr, cfg.address);
            r.VideoPort = sim.GetDevice(i).config.videoPort;
            CopyText(r.LoginName, "admin");
            CopyText(r.LoginPsw, "pw");
            r.RtpOverRtsp = 1;
            r.VisitMod = 0;
            r.DevType = 1;
            r.Online = 1;
            CopyText(r.Resolution, "cif");
            CopyText(r.DefRes, "cif");
            for (CRtspEvents** slot : {&r.pRtspEvent1, &r.pRtspEvent2}) {
                auto& ev = events.emplace_back(std::make_unique<CRtspEvents>(nullptr, &sf));
                sf.Advise(ev.get());
                *slot = ev.get();
            }
            recs.push_back(&r);
        }
        page.setGeometry(0, 0, 1100, 800);
        page.show();
    }
    void TearDown() override
    {
        managers.clear();
        for (auto& ev : events) {
            ev->StopRecord();
            ev->StopAllThread();
            sf.Unadvise(ev.get());
        }
        events.clear();
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        GetLiveViewHooks() = LiveViewHooks();
        AutoSwitchStream = savedAuto;
        DefDisplayMode = savedDef;
    }

    CVideoManagerDlg* Make(int monitor = 0)
    {
        auto m = monitor ? std::make_unique<CVideoManagerDlg>(40, 40, 840, 640, nullptr, 1)
                         : std::make_unique<CVideoManagerDlg>(0, 0, 1000, 720, &page, 0);
        m->m_nMonitorNum = monitor;
        m->Create();
        m->show();
        managers.push_back(std::move(m));
        return managers.back().get();
    }
    // The stream object whose picture is drawn in the window, null when none.
    CRtspEvents* Drawing(const CVideoWnd* w) const
    {
        for (auto& ev : events)
            if (ev->m_bRenderMedia && ev->m_pWnd == w->Surface() && ev->m_lStreamId != 0)
                return ev.get();
        return nullptr;
    }
    int64_t Pictures(CRtspEvents* ev) const
    {
        return ev && ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown : 0;
    }
    // Waits until the window draws pictures of the given width; the width it has then.
    int WaitPicture(const CVideoWnd* w, int width)
    {
        WaitUntil([&] {
            CRtspEvents* ev = Drawing(w);
            return ev && ev->m_VideoParam.nWidth == width && Pictures(ev) > 2;
        }, 15000);
        CRtspEvents* ev = Drawing(w);
        return ev ? int(ev->m_VideoParam.nWidth) : 0;
    }
    int Pulls(const DevInfoRecord* r) const
    {
        return (r->pRtspEvent1->m_lStreamId != 0) + (r->pRtspEvent2->m_lStreamId != 0);
    }
    static bool Shows(const CVideoWnd* w, const DevInfoRecord* r)
    {
        return w->m_bWatching && std::strcmp(w->m_DevInfo.DevId, r->DevId) == 0;
    }
    std::vector<std::pair<std::string, int>> Saved(int monitor) const
    {
        std::vector<std::pair<std::string, int>> out;
        for (const RecoverEntry& e : g_lstRecoverInfo)
            if (e.MonitorNum == monitor)
                out.emplace_back(e.DevId, e.WndNo);
        return out;
    }

    int savedAuto = 0, savedDef = 0;
    TempAppFolder tmp;
    CDevSim sim;
    CStreamFetchCtrl sf;
    std::vector<std::unique_ptr<CRtspEvents>> events;
    std::vector<DevInfoRecord*> recs;
    QWidget page;
    std::vector<std::unique_ptr<CVideoManagerDlg>> managers;
};

} // namespace

TEST_F(VideoManagerStream, LayoutDecidesMainOrSubStreamOfAnOpenedChannel)
{
    struct Case {
        int mode;
        int autoSwitch;
        int width;
    };
    const Case cases[] = {{1, 1, kMainWidth},  {4, 1, kMainWidth}, {6, 1, kMainWidth}, {8, 1, kMainWidth},
                          {9, 1, kSubWidth},   {16, 1, kSubWidth}, {64, 1, kSubWidth}, {4, 0, kSubWidth}};
    DevInfoRecord* cam = recs[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.mode << " auto-switch " << c.autoSwitch);
        AutoSwitchStream = c.autoSwitch;
        DefDisplayMode = c.mode;
        CVideoManagerDlg* m = Make();
        // The double click on a tree channel: selected window, replace flag, stream rule.
        ASSERT_EQ(m->AddWatch(m->m_nSelWnd, cam, 1, 1, 0, 1, 0, 1), 0);
        CVideoWnd* w = m->SelWnd();
        EXPECT_TRUE(Shows(w, cam));
        EXPECT_EQ(cam->nWatchStreamType, c.width == kMainWidth ? 1 : 0);
        EXPECT_EQ(WaitPicture(w, c.width), c.width);
        EXPECT_EQ(Pulls(cam), 1);
        EXPECT_EQ(Saved(0), (std::vector<std::pair<std::string, int>>{{"CAM-0", m->m_nSelWnd}}));
        managers.clear();
        EXPECT_EQ(Pulls(cam), 0) << "a manager that goes stops its windows' streams";
        EXPECT_EQ(cam->bWatching, 0);
        CopyText(cam->Resolution, "cif");
    }
}

TEST_F(VideoManagerStream, LayoutChangesAndTheSingleViewSwitchStreams)
{
    DefDisplayMode = 16;
    CVideoManagerDlg* m = Make();
    const int wnds[kCams] = {0, 1, 2, 5};
    for (int i = 0; i < kCams; ++i)
        ASSERT_EQ(m->AddWatch(wnds[i], recs[i], 1, 0, 0, 1, 0, 1), 0);
    for (int i = 0; i < kCams; ++i)
        EXPECT_EQ(WaitPicture(m->m_pVideoWnd[wnds[i]], kSubWidth), kSubWidth) << wnds[i];

    // 16 -> 4: windows 0-2 go up to the main stream; window 5 is hidden and keeps its sub stream.
    m->SetDisplayMode(4, 0, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitPicture(m->m_pVideoWnd[i], kMainWidth), kMainWidth) << i;
    CVideoWnd* hidden = m->m_pVideoWnd[5];
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(Shows(hidden, recs[3]));
    EXPECT_EQ(Drawing(hidden) ? int(Drawing(hidden)->m_VideoParam.nWidth) : 0, kSubWidth);

    // 4 -> 16 (the previous count is below 9): back to the sub stream.
    m->SetDisplayMode(16, 0, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitPicture(m->m_pVideoWnd[i], kSubWidth), kSubWidth) << i;
    // 16 -> 25 does not run the rule; a window switched by hand is never switched by a layout.
    m->SetSelWnd(1);
    ASSERT_EQ(m->SwitchCifD1(), 0);
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[1], kMainWidth), kMainWidth);
    m->SetDisplayMode(4, 0, 0);
    m->SetDisplayMode(16, 0, 0);
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[1], kMainWidth), kMainWidth) << "manual choice kept";

    // Double click on a sub-stream window: single view on the main stream, then back.
    CVideoWnd* w = m->m_pVideoWnd[2];
    const QRect place = w->geometry();
    m->OnWndMouse(kWmLButtonDblClk, 2);
    ASSERT_TRUE(m->m_bSingleView);
    EXPECT_EQ(WaitPicture(w, kMainWidth), kMainWidth);
    EXPECT_TRUE(w->m_bRecoverSub);
    m->OnWndMouse(kWmLButtonDblClk, 2);
    EXPECT_FALSE(m->m_bSingleView);
    EXPECT_EQ(WaitPicture(w, kSubWidth), kSubWidth);
    EXPECT_EQ(w->geometry(), place);
    EXPECT_FALSE(w->m_bRecoverSub);
}

TEST_F(VideoManagerStream, OneWindowPerChannelAndTheFirstIdleWindow)
{
    CVideoManagerDlg* m = Make();   // layout 4
    ASSERT_EQ(m->AddWatch(0, recs[0], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(m->AddWatch(1, recs[1], 1, 0, 0, 1, 0, 1), 0);
    m->SetSelWnd(0);
    // The selected window is busy: the channel goes to the first idle one after it.
    ASSERT_EQ(m->AddWatch(0, recs[2], 1, 1, 0, 1, 0, 1), 0);
    EXPECT_TRUE(Shows(m->m_pVideoWnd[2], recs[2]));
    EXPECT_EQ(m->m_nSelWnd, 2);
    EXPECT_TRUE(Shows(m->m_pVideoWnd[0], recs[0]));
    ASSERT_EQ(m->AddWatch(3, recs[3], 1, 0, 0, 1, 0, 1), 0);
    EXPECT_EQ(m->HasIdleWnd(), 0);
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[1], kMainWidth), kMainWidth);

    // A channel already shown stays in one window: its old window lets it go and takes it again.
    m->SetSelWnd(1);
    ASSERT_EQ(m->AddWatch(1, recs[0], 1, 1, 0, 1, 0, 1), 0);
    EXPECT_TRUE(Shows(m->m_pVideoWnd[0], recs[0]));
    EXPECT_TRUE(Shows(m->m_pVideoWnd[1], recs[1]));
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[0], kMainWidth), kMainWidth);
    EXPECT_EQ(Pulls(recs[0]), 1);

    // All busy: the selected window takes the new channel and its old one ends.
    m->SetSelWnd(1);
    ASSERT_EQ(m->AddWatch(1, recs[4], 1, 1, 0, 1, 0, 1), 0);
    EXPECT_TRUE(Shows(m->m_pVideoWnd[1], recs[4]));
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[1], kMainWidth), kMainWidth);
    EXPECT_TRUE(WaitUntil([&] { return Pulls(recs[1]) == 0; }, 3000)) << "the replaced channel's stream ends";
    EXPECT_EQ(recs[1]->bWatching, 0);
    EXPECT_EQ(Saved(0), (std::vector<std::pair<std::string, int>>{{"CAM-0", 0}, {"CAM-4", 1}, {"CAM-2", 2}, {"CAM-3", 3}}));

    // Layout 9 has no stream rule: the replace flag alone stops the window that showed the channel.
    m->SetDisplayMode(9, 0, 0);
    m->SetSelWnd(6);
    ASSERT_EQ(m->AddWatch(6, recs[2], 1, 1, 0, 1, 0, 1), 0);
    EXPECT_TRUE(Shows(m->m_pVideoWnd[6], recs[2]));
    EXPECT_FALSE(m->m_pVideoWnd[2]->m_bWatching);
    int shown = 0;
    for (CVideoWnd* w : m->m_pVideoWnd)
        shown += Shows(w, recs[2]);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(WaitPicture(m->m_pVideoWnd[6], kSubWidth), kSubWidth);
    EXPECT_EQ(Pulls(recs[2]), 1);

    // The refuse flag (group auto-play) stops at the end of the layout.
    EXPECT_EQ(m->AddWatch(9, recs[1], 1, 0, 0, 1, 1, 1), kAddWatchOutsideLayout);
    EXPECT_FALSE(m->m_pVideoWnd[9]->m_bWatching);
    EXPECT_EQ(Pulls(recs[1]), 0);
}

TEST_F(VideoManagerStream, DragAndDropExchangesAndMovesWithoutTakingTheRecordedStream)
{
    CVideoManagerDlg* m = Make();   // layout 4
    CVideoWnd* w0 = m->m_pVideoWnd[0];
    CVideoWnd* w1 = m->m_pVideoWnd[1];
    CVideoWnd* w3 = m->m_pVideoWnd[3];
    ASSERT_EQ(m->AddWatch(0, recs[0], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(m->AddWatch(1, recs[1], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(WaitPicture(w0, kMainWidth), kMainWidth);
    ASSERT_EQ(WaitPicture(w1, kMainWidth), kMainWidth);

    // A schedule recording runs on camera 0's stream, as the record engine starts it.
    CRtspEvents* rec0 = Drawing(w0);
    CRtspEvents* ev1 = Drawing(w1);
    const int id0 = rec0->m_lStreamId;
    recs[0]->bRecording = 1;
    recs[0]->nRecStreamType = rec0->m_nStreamType;
    const std::string folder = tmp.Path() + "Record/CAM-0";
    QElapsedTimer recording;
    recording.start();
    rec0->SetRecordFlag(0);
    ASSERT_GT(rec0->StartRecord(id0, 3600, 600, folder.c_str(), 0), 0);
    auto files = [&] {
        std::vector<std::string> out;
        QDirIterator it(QString::fromStdString(folder), {"*.avi"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.push_back(it.next().toStdString());
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return files().size() == 1; }, 10000)) << RunChild("/usr/bin/find", {tmp.Path()}).output;

    // Exchange.
    ASSERT_EQ(m->ChangeDispWnd(w0, w1), 0);
    EXPECT_TRUE(Shows(w0, recs[1]));
    EXPECT_TRUE(Shows(w1, recs[0]));
    EXPECT_EQ(rec0->m_pWnd, w1->Surface()) << "the recorded stream's picture moved, the stream did not";
    EXPECT_EQ(ev1->m_pWnd, w0->Surface());
    EXPECT_EQ(rec0->m_lStreamId, id0);
    EXPECT_TRUE(rec0->m_bRecording);
    EXPECT_EQ(Pulls(recs[0]), 1);
    EXPECT_EQ(Pulls(recs[1]), 1);
    EXPECT_EQ(Saved(0), (std::vector<std::pair<std::string, int>>{{"CAM-1", 0}, {"CAM-0", 1}}));
    const int64_t before = Pictures(rec0);
    EXPECT_TRUE(WaitUntil([&] { return Pictures(rec0) > before + 5; }, 5000)) << "window 1 draws camera 0";

    // Move onto an empty window.
    ASSERT_EQ(m->ChangeDispWnd(w1, w3), 0);
    EXPECT_FALSE(w1->m_bWatching);
    EXPECT_TRUE(Shows(w3, recs[0]));
    EXPECT_EQ(rec0->m_lStreamId, id0);
    EXPECT_TRUE(rec0->m_bRecording);
    EXPECT_EQ(Drawing(w3), rec0);
    EXPECT_EQ(Saved(0), (std::vector<std::pair<std::string, int>>{{"CAM-1", 0}, {"CAM-0", 3}}));

    // Dropped on itself: nothing changes.
    ASSERT_EQ(m->ChangeDispWnd(w3, w3), 0);
    EXPECT_TRUE(Shows(w3, recs[0]));
    EXPECT_EQ(Drawing(w3), rec0);

    // Stopping the window leaves the recording running.
    m->SetSelWnd(3);
    EXPECT_EQ(m->StopSelWnd(), 0);
    EXPECT_EQ(rec0->m_lStreamId, id0);
    EXPECT_TRUE(rec0->m_bRecording);
    EXPECT_EQ(Saved(0), (std::vector<std::pair<std::string, int>>{{"CAM-1", 0}}));
    PumpEvents(1000);
    rec0->StopRecord();
    const double seconds = recording.elapsed() / 1000.0;
    recs[0]->bRecording = 0;
    // One file, written all along: no move ended or restarted it.
    const std::vector<std::string> written = files();
    ASSERT_EQ(written.size(), 1u);
    ChildResult probe = RunChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                                      "stream=nb_read_frames", "-of", "csv=p=0", written[0]});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    // 25 pictures a second; half of them for the whole time is the least a busy machine writes.
    EXPECT_GE(std::atoi(probe.output.c_str()), int(12 * (seconds - 2.0))) << seconds << " s recorded";
}

TEST_F(VideoManagerStream, RestoreFileReopensTheSameWindowsAndLayoutOnEachScreen)
{
    CVideoManagerDlg* m = Make();
    CVideoManagerDlg* ext = Make(1);
    m->SetDisplayMode(9, 0, 0);
    ASSERT_EQ(m->AddWatch(2, recs[0], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(m->AddWatch(5, recs[1], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(ext->AddWatch(3, recs[2], 1, 0, 0, 1, 0, 1), 0);
    // Entries the file may hold that name no window or no device are passed over.
    RecoverEntry bad{};
    CopyText(bad.DevId, "CAM-3");
    CopyText(bad.DevName, "Cam 3");
    bad.WndNo = 99;
    bad.DispMode = 16;
    g_lstRecoverInfo.push_back(bad);
    RecoverEntry gone{};
    CopyText(gone.DevId, "CAM-9");
    CopyText(gone.DevName, "Cam 9");
    gone.WndNo = 1;
    gone.DispMode = 25;
    g_lstRecoverInfo.push_back(gone);
    SaveRecoverInfo();
    const std::string file = ReadAll(tmp.File("Config/Recover.xml"));
    EXPECT_NE(file.find("CAM-0"), std::string::npos);
    EXPECT_NE(file.find("CAM-2"), std::string::npos);

    managers.clear();
    ASSERT_EQ(Pulls(recs[0]) + Pulls(recs[1]) + Pulls(recs[2]), 0);
    g_lstRecoverInfo.clear();
    LoadRecoverInfo();
    ASSERT_EQ(g_lstRecoverInfo.size(), 5u);
    for (DevInfoRecord* r : recs)
        CopyText(r->Resolution, "");

    CVideoManagerDlg* m2 = Make();
    CVideoManagerDlg* ext2 = Make(1);
    ASSERT_EQ(m2->m_nDispMode, 4);
    m2->Recover();
    ext2->Recover();
    EXPECT_EQ(m2->m_nDispMode, 9);
    EXPECT_EQ(m2->m_nShownCount, 9);
    EXPECT_TRUE(Shows(m2->m_pVideoWnd[2], recs[0]));
    EXPECT_TRUE(Shows(m2->m_pVideoWnd[5], recs[1]));
    EXPECT_EQ(ext2->m_nDispMode, 4);
    EXPECT_TRUE(Shows(ext2->m_pVideoWnd[3], recs[2]));
    EXPECT_EQ(WaitPicture(m2->m_pVideoWnd[2], kSubWidth), kSubWidth) << "an IPC reopens on its default stream";
    EXPECT_EQ(WaitPicture(m2->m_pVideoWnd[5], kSubWidth), kSubWidth);
    EXPECT_EQ(WaitPicture(ext2->m_pVideoWnd[3], kMainWidth), kMainWidth);
    int watching = 0;
    for (auto* mgr : {m2, ext2})
        for (CVideoWnd* w : mgr->m_pVideoWnd)
            watching += w->m_bWatching;
    EXPECT_EQ(watching, 3);
}

TEST_F(VideoManagerStream, RemovingARecordStopsEveryWindowThatShowsIt)
{
    CVideoManagerDlg* m = Make();
    m->SetDisplayMode(9, 0, 0);
    ASSERT_EQ(m->AddWatch(7, recs[0], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(m->AddWatch(3, recs[1], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_EQ(WaitPicture(m->m_pVideoWnd[7], kSubWidth), kSubWidth);
    // Window 7 leaves the layout and keeps its stream; window 3's channel moves to window 0 and
    // window 3 keeps only a copy of the record.
    m->SetDisplayMode(4, 0, 0);
    ASSERT_TRUE(Shows(m->m_pVideoWnd[7], recs[0]));
    ASSERT_FALSE(m->m_pVideoWnd[7]->isVisible());
    ASSERT_EQ(m->AddWatch(0, recs[1], 1, 0, 0, 1, 0, 1), 0);
    ASSERT_FALSE(m->m_pVideoWnd[3]->m_bWatching);
    ASSERT_STREQ(m->m_pVideoWnd[3]->m_DevInfo.DevId, "CAM-1");
    m->CollectRecoverInfo();

    EXPECT_EQ(m->StopWatchOfDevice("Cam 0", "CAM-0"), 1);
    EXPECT_EQ(m->StopWatchOfDevice("Cam 1", "CAM-1"), 1);
    EXPECT_EQ(m->StopWatchOfDevice("Cam 1", "CAM-1"), 0);
    for (int i : {0, 1}) {
        EXPECT_EQ(Pulls(recs[i]), 0);
        EXPECT_EQ(recs[i]->bWatching, 0);
    }
    for (CVideoWnd* w : m->m_pVideoWnd) {
        EXPECT_FALSE(w->m_bWatching);
        for (int i : {0, 1}) {
            EXPECT_STRNE(w->m_DevInfo.DevId, recs[i]->DevId) << w->m_nWndNo;
            EXPECT_NE(w->m_DevInfo.pRtspEvent1, recs[i]->pRtspEvent1) << w->m_nWndNo;
            EXPECT_NE(w->m_DevInfo.pRtspEvent2, recs[i]->pRtspEvent2) << w->m_nWndNo;
        }
    }
    EXPECT_TRUE(Saved(0).empty());
    EXPECT_EQ(ReadAll(tmp.File("Config/Recover.xml")).find("CAM-0"), std::string::npos);

    // The record leaves the list with its stream objects; the manager goes on without it.
    DevInfoRecord copy = *recs[0];
    for (CRtspEvents* ev : {recs[0]->pRtspEvent1, recs[0]->pRtspEvent2})
        for (auto it = events.begin(); it != events.end(); ++it)
            if (it->get() == ev) {
                sf.Unadvise(ev);
                events.erase(it);
                break;
            }
    g_lstDevInfo.remove_if([](const DevInfoRecord& r) { return std::strcmp(r.DevId, "CAM-0") == 0; });
    EXPECT_EQ(m->AddWatch(1, &copy, 1, 1, 0, 1, 0, 1), -1);
    m->SetDisplayMode(9, 0, 0);
    m->OnWndMouse(kWmLButtonDblClk, 7);
    m->OnWndMouse(kWmLButtonDblClk, 7);
    m->RemoveAllWatch();
    for (CVideoWnd* w : m->m_pVideoWnd)
        EXPECT_FALSE(w->m_bWatching);
}
