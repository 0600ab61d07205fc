// Video windows showing a simulated camera's RTSP streams: the first picture, moving a channel
// to another window, a second window with the other stream, recordings that outlive the window,
// the main/sub switch, snapshots and manual recordings on disk, and a record removed under a
// window.
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoWnd.h"
#include "peers/MediaTestSupport.h"
#include "platform/Text.h"
#include "relay/AviFileReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <gtest/gtest.h>
#include <cstring>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

bool Lit(QWidget* w)
{
    QImage img = w->grab().toImage();
    int lit = 0, n = 0;
    for (int y = 0; y < img.height(); y += 6)
        for (int x = 0; x < img.width(); x += 6, ++n)
            lit += qGray(img.pixel(x, y)) > 24;
    return n > 0 && lit > n / 2;
}

QStringList Files(const std::string& folder, const QStringList& filter)
{
    QStringList out;
    for (const QString& f : QDir(QString::fromStdString(folder)).entryList(filter, QDir::Files, QDir::Name))
        out << QString::fromStdString(folder) + "/" + f;
    return out;
}

class VideoWndStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        DevSimDeviceConfig cam;
        cam.kind = DevSimKind::Ipc;
        cam.address = "127.0.0.2";
        cam.cmdPort = 0;
        cam.videoPort = 0;
        cam.password = "cam-pw";
        cam.rtsp = true;
        cam.onvifPort = 0;
        ASSERT_EQ(sim.AddDevice(cam), 0);
        st = sim.GetDevice(0);
        sf.SetTimeouts(3000, 300);
        g_lstDevInfo.clear();
        ev1 = std::make_unique<CRtspEvents>(nullptr, &sf);
        ev2 = std::make_unique<CRtspEvents>(nullptr, &sf);
        sf.Advise(ev1.get());
        sf.Advise(ev2.get());
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevId, "127.0.0.2");
        CopyText(r.DevName, "Gate");
        CopyText(r.IPAddr, "127.0.0.2");
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "cam-pw");
        r.VideoPort = st.config.videoPort;
        r.RtpOverRtsp = 1;
        r.VisitMod = 0;
        r.DevType = 1;
        r.nRecStreamType = -1;
        r.pRtspEvent1 = ev1.get();
        r.pRtspEvent2 = ev2.get();
        rec = &r;
        for (auto* w : {&a, &b}) {
            w->MoveWnd(0, 0, 324, 184);
            w->show();
        }
        GetLiveViewHooks().UpdateDevTreeState = [this] { ++treeUpdates; };
    }
    void TearDown() override
    {
        GetLiveViewHooks() = LiveViewHooks();
        if (!ev1)
            return;
        a.StopWatch(0);
        b.StopWatch(0);
        for (auto* e : {ev1.get(), ev2.get()}) {
            if (e->m_bRecording)
                e->StopRecord();
            e->StopAllThread();
            e->CloseAllDecoder();
            sf.Unadvise(e);
        }
        g_lstDevInfo.clear();
    }
    DevInfoRecord Ask(const char* resolution)
    {
        DevInfoRecord d = *rec;
        CopyText(d.Resolution, resolution);
        return d;
    }
    bool Picture(CVideoWnd& w) { return WaitUntil([&] { return Lit(w.Surface()); }, 20000); }

    CDevSim sim;
    DevSimDeviceState st;
    CStreamFetchCtrl sf;
    std::unique_ptr<CRtspEvents> ev1, ev2;
    DevInfoRecord* rec = nullptr;
    CVideoWnd a{nullptr, 0, 0};
    CVideoWnd b{nullptr, 0, 0};
    int treeUpdates = 0;
    TempAppFolder tmp;
};

TEST_F(VideoWndStream, FirstPictureSnapshotsAndManualRecording)
{
    DevInfoRecord main = Ask("");
    EXPECT_FALSE(Lit(a.Surface()));
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    EXPECT_EQ(a.m_bWatching, 1);
    EXPECT_EQ(rec->bWatching, 1);
    EXPECT_EQ(rec->nWatchStreamType, 1);
    EXPECT_NE(rec->lStreamId1, 0);
    EXPECT_EQ(rec->lStreamId1, ev1->m_lStreamId);
    EXPECT_EQ(ev1->m_nStreamType, 1);
    EXPECT_STREQ(a.m_DevInfo.DevId, "127.0.0.2");
    EXPECT_GE(treeUpdates, 1);
    ASSERT_TRUE(Picture(a)) << "no picture from " << BuildStreamAddress(main, *rec);

    // Snapshots in both configured formats, at the picture's size.
    struct Case {
        int fmt;
        const char* ext;
        const char* format;
    } cases[] = {{1, "*.jpg", "jpeg"}, {2, "*.bmp", "bmp"}};
    for (const Case& c : cases) {
        CapturePicFmt = c.fmt;
        std::string folder = tmp.Path() + "Picture" + std::to_string(c.fmt);
        ASSERT_EQ(a.SnapShot(folder.c_str()), 0);
        QStringList files = Files(folder, {c.ext});
        ASSERT_EQ(files.size(), 1) << folder;
        QImageReader img(files[0]);
        EXPECT_EQ(img.format(), c.format);
        EXPECT_EQ(img.size(), QSize(640, 360));
        EXPECT_FALSE(img.read().isNull());
    }

    // A manual recording: a record file the relay's reader opens.
    std::string video = tmp.Path() + "Video";
    int fileId = a.StartManualRec(video.c_str());
    ASSERT_GT(fileId, 0);
    EXPECT_EQ(a.m_bManualRec, 1);
    EXPECT_STREQ(a.m_szManualRecPath, video.c_str());
    EXPECT_EQ(ev1->m_bManualRecord, 1);
    // Three seconds of pictures reach the stream (and its recorder), however slowly they come.
    const auto given = [&] { return ev1->m_pMediaRender ? ev1->m_pMediaRender->GetStats(ev1->m_nRenderId).videoIn : 0; };
    const int64_t before = given();
    EXPECT_TRUE(WaitUntil([&] { return given() >= before + 75; }, 60000));
    EXPECT_EQ(a.StopManualRec(), 0);
    EXPECT_EQ(a.m_bManualRec, 0);
    EXPECT_EQ(ev1->m_bManualRecord, 0);
    QStringList avi = Files(video, {"*.avi"});
    ASSERT_EQ(avi.size(), 1);
    CAviFileReader reader;
    ASSERT_EQ(reader.Open(avi[0].toUtf8().constData()), 1);
    VideoParamRecord v{};
    unsigned char kind = 0;
    reader.GetMediaInfo(&kind, &v, nullptr);
    EXPECT_EQ(v.nWidth, 640);
    EXPECT_EQ(v.nHeight, 360);
    std::vector<unsigned char> buf(CAviFileReader::kMaxFrameSize);
    int bVideo = 0, bKey = 0, frames = 0;
    for (int n; (n = reader.ReadFrame(buf.data(), &bVideo, &bKey)) >= 0 && n != -2;)
        frames += n > 0 && bVideo;
    EXPECT_GT(frames, 25);

    // Stopping removes the pull: nothing else used it.
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(a.m_bWatching, 0);
    EXPECT_EQ(a.m_DevInfo.DevName[0], 0);
    EXPECT_EQ(rec->bWatching, 0);
    EXPECT_EQ(rec->lStreamId1, 0);
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_pMediaRender, nullptr);
    EXPECT_EQ(a.StopWatch(1), -1);
}

TEST_F(VideoWndStream, MovingAChannelLeavesTheFirstWindowEmpty)
{
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    ASSERT_TRUE(Picture(a));
    const int id = ev1->m_lStreamId;
    // The first window talks: its talk stops and the tool bar's talk button goes off.
    a.m_bSpeakOn = 1;
    std::vector<std::pair<int, int>> images;
    GetLiveViewHooks().SetToolbarImage = [&](int button, int pic) { images.emplace_back(button, pic); };
    ASSERT_EQ(b.AddWatch(&main, 0), 0);
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{kToolbarBtnSpeak, kPicSpeakOff}}));
    EXPECT_EQ(a.m_bSpeakOn, 0);
    // The same pull, drawn in the second window now.
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_pWnd, b.Surface());
    EXPECT_EQ(a.m_bWatching, 0);
    EXPECT_EQ(a.m_DevInfo.DevName[0], 0);
    EXPECT_EQ(b.m_bWatching, 1);
    EXPECT_TRUE(Picture(b));
    EXPECT_TRUE(WaitUntil([&] { return !Lit(a.Surface()); }, 3000));

    // The first window takes the sub stream meanwhile; stopping it leaves the second alone.
    DevInfoRecord sub = Ask("cif");
    ASSERT_EQ(a.AddWatch(&sub, 0), 0);
    EXPECT_NE(ev2->m_lStreamId, 0);
    EXPECT_EQ(ev2->m_nStreamType, 0);
    ASSERT_TRUE(Picture(a));
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_EQ(rec->bWatching, 1) << "the second window still shows the channel";
    EXPECT_EQ(b.m_bWatching, 1);
    int64_t shown = ev1->m_pMediaRender->GetStats(ev1->m_nRenderId).picturesShown;
    EXPECT_TRUE(WaitUntil([&] { return ev1->m_pMediaRender->GetStats(ev1->m_nRenderId).picturesShown > shown + 10; }, 5000));
}

TEST_F(VideoWndStream, RecordingStreamIsSharedAndOutlivesTheWindow)
{
    // The record scheme's road: the main stream pulled and recorded without a window.
    std::string url = "rtsp://127.0.0.2:" + std::to_string(st.config.videoPort) + "/mpeg4";
    int id = sf.StreamFetchAddStream(url.c_str(), "admin", "cam-pw", 1);
    ASSERT_GT(id, 0);
    rec->lStreamId1 = id;
    ev1->SetStreamInfo(id, 1, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return ev1->m_hRtspPoll != nullptr && ev1->m_VideoParam.nWidth != 0; }, 15000));
    std::string folder = tmp.Path() + "Record";
    ev1->SetRecordFlag(0);
    ASSERT_GT(ev1->StartRecord(id, 3600, 600, folder.c_str(), 0), 0);
    rec->bRecording = 1;
    rec->nRecStreamType = 1;

    // Opened with the recorded stream: the recording object is shown, nothing more is pulled.
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(rec->lStreamId2, 0);
    ASSERT_TRUE(Picture(a));

    // Stopping the window keeps the recording, its stream and its id.
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(ev1->m_bRecording, 1);
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_EQ(rec->lStreamId1, id);
    EXPECT_EQ(ev1->m_bRenderMedia, 0);
    EXPECT_EQ(ev1->m_pWnd, nullptr) << "the stream object keeps no surface of a window that let go";
    // The file opens at the stream's next key frame, which may still be coming.
    ASSERT_TRUE(WaitUntil([&] { return Files(folder, {"*.avi"}).size() == 1; }, 5000));
    QStringList avi = Files(folder, {"*.avi"});
    ASSERT_EQ(avi.size(), 1);
    qint64 size = QFileInfo(avi[0]).size();
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo(avi[0]).size() > size + 20000; }, 5000)) << "the recording goes on";

    // Opened with the other stream: a second pull in the free object.
    DevInfoRecord sub = Ask("cif");
    ASSERT_EQ(b.AddWatch(&sub, 0), 0);
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_NE(ev2->m_lStreamId, 0);
    EXPECT_NE(ev2->m_lStreamId, id);
    EXPECT_EQ(rec->lStreamId2, ev2->m_lStreamId);
    EXPECT_EQ(ev2->m_nStreamType, 0);
    ASSERT_TRUE(Picture(b));
    EXPECT_EQ(ev2->m_VideoParam.nWidth, 320);
    // A window that shows the channel with the recorded stream again shares the recording's pull.
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    EXPECT_EQ(ev1->m_lStreamId, id);
    EXPECT_EQ(ev1->m_pWnd, a.Surface());
    EXPECT_EQ(b.m_bWatching, 1);
    ASSERT_TRUE(Picture(a));
}

TEST_F(VideoWndStream, MainSubSwitchAndTheRefusalOnAVideoServer)
{
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    ASSERT_TRUE(Picture(a));
    const int mainId = ev1->m_lStreamId;
    ASSERT_EQ(a.SwitchStream(), 0);
    EXPECT_STREQ(a.m_DevInfo.Resolution, "cif");
    EXPECT_EQ(rec->nWatchStreamType, 0);
    EXPECT_STREQ(rec->Resolution, "cif");
    EXPECT_EQ(a.m_bAutoSwitchAllowed, 0);
    // The main pull is gone, a sub pull draws.
    EXPECT_TRUE((ev1->m_lStreamId != 0 && ev1->m_nStreamType == 0) || (ev2->m_lStreamId != 0 && ev2->m_nStreamType == 0));
    EXPECT_NE(ev1->m_lStreamId, mainId);
    ASSERT_TRUE(WaitUntil([&] { return (ev1->m_VideoParam.nWidth == 320 || ev2->m_VideoParam.nWidth == 320) && Lit(a.Surface()); }, 20000));
    // Raised to the main stream and back.
    ASSERT_EQ(a.RaiseToMainStream(), 0);
    EXPECT_EQ(a.m_bRecoverSub, 1);
    EXPECT_EQ(a.m_DevInfo.Resolution[0], 0);
    ASSERT_EQ(a.OnRecoverSubStream(), 0);
    EXPECT_STREQ(a.m_DevInfo.Resolution, "cif");
    EXPECT_EQ(a.OnRecoverSubStream(), -1);
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(a.m_bAutoSwitchAllowed, 1);

    // A video server's channel (DevType 0) has no stream switch: nothing changes.
    rec->DevType = 0;
    DevInfoRecord dvs = Ask("cif");
    ASSERT_EQ(b.AddWatch(&dvs, 0), 0);
    ASSERT_TRUE(Picture(b));
    const int id = ev1->m_lStreamId ? ev1->m_lStreamId : ev2->m_lStreamId;
    EXPECT_EQ(b.SwitchStream(), -1);
    EXPECT_EQ(b.AutoSwitchCIF(), -1);
    EXPECT_STREQ(b.m_DevInfo.Resolution, "cif");
    EXPECT_EQ(b.m_bAutoSwitchAllowed, 1);
    EXPECT_EQ(ev1->m_lStreamId ? ev1->m_lStreamId : ev2->m_lStreamId, id);
    EXPECT_EQ(b.m_bWatching, 1);
}

TEST_F(VideoWndStream, AlarmPopupGetsAnExtraPlayerOfTheShownStream)
{
    DevInfoRecord sub = Ask("cif");
    ASSERT_EQ(a.AddWatch(&sub, 0), 0);
    ASSERT_TRUE(Picture(a));
    CRtspEvents* e = ev1->m_lStreamId ? ev1.get() : ev2.get();
    const int id = e->m_lStreamId;
    QWidget popup;
    CVideoWnd alarm(&popup, 1, 0);
    alarm.SetWndNo(kAlarmWndNo);
    alarm.MoveWnd(0, 0, 164, 124);
    popup.show();
    ASSERT_EQ(alarm.AddWatch(&sub, 0), 0);
    EXPECT_NE(e->m_pAlarmActPlayer1, nullptr);
    EXPECT_STREQ(rec->PopupResolution, "cif");
    EXPECT_EQ(e->m_lStreamId, id) << "no second pull";
    EXPECT_EQ(a.m_bWatching, 1) << "the manager window keeps its picture";
    EXPECT_TRUE(Picture(alarm));
    EXPECT_TRUE(Lit(a.Surface()));
    // Closing the pop-up's window leaves the stream to the manager window.
    EXPECT_EQ(alarm.StopWatch(1), 0);
    EXPECT_EQ(e->m_pAlarmActPlayer1, nullptr);
    EXPECT_EQ(e->m_pAlarmWnd, nullptr);
    EXPECT_EQ(e->m_lStreamId, id);
    EXPECT_EQ(rec->bWatching, 1);
    // The manager window's stop now ends the pull.
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(e->m_lStreamId, 0);
    EXPECT_EQ(rec->bWatching, 0);
    // A channel nobody shows: the pop-up pulls it itself, and its stop ends that pull.
    ASSERT_EQ(alarm.AddWatch(&sub, 0), 0);
    ASSERT_TRUE(Picture(alarm));
    EXPECT_EQ(alarm.StopWatch(1), 0);
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(rec->bWatching, 0);
}

TEST_F(VideoWndStream, OnvifStreamAddressReplacesTheTable)
{
    rec->OnvifDev = 1;
    // The cached main-stream entry points at the camera's small stream.
    rec->OnvifInfo.nStreamCount = 2;
    std::string uri = "rtsp://127.0.0.2:" + std::to_string(st.config.videoPort) + "/mpeg4cif";
    CopyText(rec->OnvifInfo.astStream[0].szUri, uri.c_str());
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return ev1->m_VideoParam.nWidth != 0; }, 20000));
    EXPECT_EQ(ev1->m_VideoParam.nWidth, 320);
    EXPECT_STREQ(ev1->m_OnvifStream.szUri, uri.c_str());
    EXPECT_TRUE(Picture(a));
    EXPECT_EQ(a.StopWatch(1), 0);
    // Without a cached sub-stream address and no service address to ask, nothing is pulled and
    // the window says it could not open the channel.
    rec->OnvifInfo.nStreamCount = 1;
    rec->OnvifInfo.astStream[0].szUri[0] = 0;
    DevInfoRecord sub = Ask("cif");
    EXPECT_EQ(b.AddWatch(&sub, 0), -1);
    EXPECT_EQ(b.m_bWatching, 0);
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_pWnd, nullptr);
    // With the camera's service address the window shows the channel at once, asks the camera
    // for its streams on the camera's worker, keeps what it learnt in the record and pulls then.
    CopyText(rec->OnvifSerAddr, "http://127.0.0.2:" + std::to_string(st.config.onvifPort) + "/onvif/device_service");
    sub = Ask("cif");
    ASSERT_EQ(b.AddWatch(&sub, 0), 0);
    EXPECT_EQ(b.m_bWatching, 1);
    EXPECT_EQ(ev1->m_lStreamId, 0) << "the answer comes later, on this thread";
    ASSERT_TRUE(WaitUntil([&] { return ev1->m_lStreamId != 0; }, 20000));
    EXPECT_EQ(rec->OnvifInfo.nStreamCount, 2);
    const std::string subUri = "rtsp://127.0.0.2:" + std::to_string(st.config.videoPort) + "/mpeg4cif";
    EXPECT_STREQ(ev1->m_OnvifStream.szUri, subUri.c_str());
    EXPECT_EQ(ev1->m_OnvifStream.nWidth, 320);
    EXPECT_TRUE(Picture(b));
    EXPECT_EQ(b.StopWatch(1), 0);
}

TEST_F(VideoWndStream, OnvifCameraThatDoesNotAnswerNeverHoldsTheWindow)
{
    OnvifAgentSettings saved = GetOnvifAgentSettings();
    OnvifAgentSettings quick = saved;
    quick.nWorkerCallMs = 300;
    quick.nUiCallMs = 60000;   // a call on the user-interface thread would wait a minute
    SetOnvifAgentSettings(quick);
    rec->OnvifDev = 1;
    rec->OnvifInfo.nStreamCount = 0;
    CopyText(rec->OnvifSerAddr, "http://127.0.0.2:" + std::to_string(st.config.onvifPort) + "/onvif/device_service");
    // A camera that loses every request: the open returns at once and the window clears once
    // the camera's worker gives up.
    ASSERT_TRUE(sim.SetOnvifDrop(0, true));
    DevInfoRecord sub = Ask("cif");
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(b.AddWatch(&sub, 0), 0);
    EXPECT_LT(took.elapsed(), 30000) << "the open waited for the camera";
    EXPECT_EQ(b.m_bWatching, 1);
    ASSERT_TRUE(WaitUntil([&] { return b.m_bWatching == 0; }, 10000)) << "the window clears";
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev2->m_lStreamId, 0);
    EXPECT_EQ(rec->OnvifInfo.nStreamCount, 0) << "a failed request leaves the record";
    // A window that moved on to another channel before the answer: the late answer pulls nothing.
    const int lost = sim.GetDevice(0).onvifDropped;
    ASSERT_EQ(b.AddWatch(&sub, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return sim.GetDevice(0).onvifDropped > lost; }, 10000));
    rec->OnvifDev = 0;
    DevInfoRecord plain = Ask("");
    ASSERT_EQ(b.AddWatch(&plain, 0), 0);
    ASSERT_TRUE(Picture(b));
    const int pulls = (ev1->m_lStreamId != 0) + (ev2->m_lStreamId != 0);
    sim.SetOnvifDrop(0, false);
    rec->OnvifDev = 1;
    // The worker's next call is answered after the lost one: once it is, the window is unchanged.
    int answered = -1;
    QObject receiver;
    COnvifCameraWorkers::Instance().Call(OnvifTargetOf(*rec), [](const OnvifTarget&) { return 7; }, &receiver,
                                         [&](int r) { answered = r; });
    ASSERT_TRUE(WaitUntil([&] { return answered == 7; }, 10000));
    EXPECT_EQ(b.m_bWatching, 1);
    EXPECT_EQ((ev1->m_lStreamId != 0) + (ev2->m_lStreamId != 0), pulls) << "a second pull for the late answer";
    rec->OnvifDev = 0;
    EXPECT_EQ(b.StopWatch(1), 0);
    SetOnvifAgentSettings(saved);
}

TEST_F(VideoWndStream, ExchangeKeepsBothWindowsState)
{
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    ASSERT_TRUE(Picture(a));
    DevInfoRecord sub = Ask("cif");
    ASSERT_EQ(b.AddWatch(&sub, 0), 0);
    ASSERT_TRUE(Picture(b));
    // The manager's exchange: the second window takes the first one's picture, keeping its own
    // state until the manager hands it the other channel.
    ASSERT_EQ(b.AddWatch(&main, 1), 0);
    EXPECT_EQ(a.m_bWatching, 1) << "the previous window is not told to forget";
    EXPECT_EQ(ev1->m_pWnd, b.Surface());
    EXPECT_NE(ev2->m_lStreamId, 0) << "the exchanged-out stream is not stopped";
    ASSERT_EQ(a.AddWatch(&sub, 1), 0);
    EXPECT_EQ(ev2->m_pWnd, a.Surface());
    EXPECT_TRUE(Picture(a));
    EXPECT_TRUE(Picture(b));
    EXPECT_EQ(b.m_DevInfo.nWatchStreamType, 1);
    EXPECT_EQ(a.m_DevInfo.nWatchStreamType, 0);
}

TEST_F(VideoWndStream, WindowDestroyedWhileShowingStopsWithoutCallingUpward)
{
    DevInfoRecord main = Ask("");
    auto w = std::make_unique<CVideoWnd>(nullptr, 0, 0);
    w->MoveWnd(0, 0, 324, 184);
    w->show();
    ASSERT_EQ(w->AddWatch(&main, 0), 0);
    ASSERT_TRUE(Picture(*w));
    int upward = 0;
    GetLiveViewHooks().UpdateDevTreeState = [&] { ++upward; };
    GetLiveViewHooks().ClearPresetInput = [&] { ++upward; };
    w.reset();
    EXPECT_EQ(upward, 0) << "at shutdown the panels above may be gone";
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_pWnd, nullptr);
    EXPECT_EQ(rec->bWatching, 0);
    // The channel opens again elsewhere.
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    EXPECT_TRUE(Picture(a));
}

TEST_F(VideoWndStream, RecordRemovedUnderTheWindow)
{
    DevInfoRecord main = Ask("");
    ASSERT_EQ(a.AddWatch(&main, 0), 0);
    ASSERT_TRUE(Picture(a));
    // The device is deleted: its streams end and the record and its stream objects are freed.
    for (auto* e : {ev1.get(), ev2.get()}) {
        e->StopAllThread();
        e->CloseAllDecoder();
        sf.Unadvise(e);
    }
    g_lstDevInfo.clear();
    ev1.reset();
    ev2.reset();
    // The window holds no reference into the list: every operation finds nothing and says so.
    CapturePicFmt = 1;
    EXPECT_EQ(a.SnapShot(tmp.Path().c_str()), -1);
    EXPECT_EQ(a.StartManualRec(tmp.Path().c_str()), 0);
    EXPECT_EQ(a.SendPtzCmd("<xml></xml>"), -1);
    EXPECT_EQ(a.OpenSound(), 0);
    EXPECT_EQ(a.SetEPtzTool(1), 0);
    a.MoveWnd(0, 0, 200, 100);
    EXPECT_EQ(a.SwitchStream(), -1);   // reopening a removed record is refused
    EXPECT_EQ(a.StopWatch(1), 0);
    EXPECT_EQ(a.m_bWatching, 0);
    EXPECT_TRUE(Files(tmp.Path(), {"*.jpg", "*.avi"}).isEmpty());
}

// Talk and PTZ through the device command channel of a simulated NVR.
TEST(VideoWndDevice, NvrChannelPtzAndTalk)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    CDevSim sim;
    DevSimDeviceConfig nvr;
    nvr.kind = DevSimKind::KmdNvr;
    nvr.address = "127.0.0.3";
    nvr.cmdPort = 0;
    nvr.videoPort = 0;
    nvr.password = "nvr-pw";
    nvr.rtsp = true;
    ASSERT_EQ(sim.AddDevice(nvr), 0);
    DevSimDeviceState st = sim.GetDevice(0);
    CDevLinkCtrl link;
    int linkId = link.DevLinkLogin("127.0.0.3", st.config.videoPort + 1, "admin", "nvr-pw");
    ASSERT_GT(linkId, 0);
    ASSERT_TRUE(WaitUntil([&] { return sim.GetDevice(0).sessions == 1 && link.GetSessionState(linkId) == 1; }, 10000))
        << link.GetSessionState(linkId);

    CStreamFetchCtrl sf;
    CRtspEvents ev1(nullptr, &sf), ev2(nullptr, &sf);
    g_lstDevInfo.clear();
    DevInfoRecord& r = g_lstDevInfo.emplace_back();
    CopyText(r.DevId, "127.0.0.3:3");
    CopyText(r.DevName, "Yard");
    CopyText(r.IPAddr, "127.0.0.3");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "nvr-pw");
    CopyText(r.Resolution, "cif");
    r.VideoPort = st.config.videoPort;
    r.DevType = 4;
    r.CurNVRChannel = 3;
    r.pRtspEvent1 = &ev1;
    r.pRtspEvent2 = &ev2;
    r.DevLinkCtrl = &link;
    r.lDevLinkId = linkId;
    CVideoWnd w(nullptr, 0, 0);
    w.MoveWnd(0, 0, 200, 120);
    ASSERT_EQ(w.AddWatch(&r, 0), 0);

    // Channel 3 of an NVR is channel 2 in the tag in front of the command.
    const char* cmd = "<xml>\t <cmd>up</cmd>\t </xml>";
    ASSERT_EQ(w.SendPtzCmd(cmd), 0);
    ASSERT_TRUE(WaitUntil([&] { return !sim.GetDevice(0).ptzReceived.empty(); }, 5000));
    EXPECT_EQ(sim.GetDevice(0).ptzReceived.back(), std::string("<channelid>2</channelid>\n") + cmd);

    // Talk: on when the device answers; a stop request leaves it on until the device confirms.
    EXPECT_EQ(w.SwitchSpeak(), 0);
    EXPECT_EQ(w.m_bSpeakRequested, 1);
    EXPECT_EQ(w.m_bSpeakOn, 0);
    ASSERT_TRUE(WaitUntil([&] { return ev1.m_bRenderMedia || ev2.m_bRenderMedia; }, 1000));
    w.SetSpeakStatus(1);
    EXPECT_EQ(w.m_bSpeakOn, 1);
    EXPECT_EQ(w.m_bSpeakRequested, 0);
    int nvrStops = 0;
    GetLiveViewHooks().OnNVRSpeakStop = [&](int) { ++nvrStops; };
    EXPECT_EQ(w.SwitchSpeak(), 0);
    EXPECT_EQ(w.m_bSpeakOn, 1);
    EXPECT_EQ(nvrStops, 1);
    w.SetSpeakStatus(0);
    EXPECT_EQ(w.m_bSpeakOn, 0);
    // An answer nobody asked for starts nothing.
    w.SetSpeakStatus(1);
    EXPECT_EQ(w.m_bSpeakOn, 0);
    GetLiveViewHooks() = LiveViewHooks();

    // A video server's channel records nothing by hand.
    g_lstDevInfo.front().DevType = 0;
    w.m_DevInfo.DevType = 0;
    EXPECT_EQ(w.StartManualRec("/nonexistent-folder"), 0);
    EXPECT_EQ(w.m_bManualRec, 0);

    w.StopWatch(0);
    for (auto* e : {&ev1, &ev2}) {
        e->StopAllThread();
        e->CloseAllDecoder();
    }
    g_lstDevInfo.clear();
    link.DevLinkLogout(linkId);
}

} // namespace
