// The stream object tying a real RTSP pull to its renderer and recorder, as the video windows and
// the record scheme use it: a picture in the window, online and offline states to the main
// window, manual and schedule recordings that do not end each other, pre-recording, snapshots,
// and a camera that goes away and comes back.
#include "MediaTestSupport.h"
#include "RtspPeerProcess.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoSurfaceOwner.h"
#include "platform/Wnd.h"
#include "relay/AviFileReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImageReader>
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>

namespace {

class Window : public QWidget, public IVideoSurfaceOwner {
public:
    Window()
    {
        resize(320, 180);
        surface = new QWidget(this);
        surface->setGeometry(0, 0, 320, 180);
        show();
    }
    int ForgetWatch() override { return 0; }
    bool IsAlarmWnd() const override { return false; }
    bool IsMapWnd() const override { return false; }
    QWidget* surface;
};

std::vector<std::string> Avi(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& s : QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Name))
        out.push_back(folder + "/" + s.toStdString());
    return out;
}

int ProbeFrames(const std::string& path)
{
    ChildResult r = RunChild("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                                  "stream=nb_read_frames", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}

bool Lit(QWidget* w)
{
    QImage img = w->grab().toImage();
    int lit = 0, n = 0;
    for (int y = 0; y < img.height(); y += 6)
        for (int x = 0; x < img.width(); x += 6, ++n)
            lit += qGray(img.pixel(x, y)) > 24;
    return lit > n / 2;
}

class RtspEventsStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.Start());
        sf.SetTimeouts(1500, 200);
        g_lstDevInfo.clear();
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        std::strcpy(r.DevId, "CAM-9");
        ev = std::make_unique<CRtspEvents>(nullptr, &sf);
        r.pRtspEvent1 = ev.get();
        rec = &r;
        sf.Advise(ev.get());
        main.MapMessage(WM_RTSP_DEVICE_STATE, [this](WPARAM w, LPARAM l) {
            states.emplace_back(reinterpret_cast<const char*>(w), int(l));
            return 0;
        });
        CRtspEvents::SetMainWindow(main.GetSafeHwnd());
    }
    void TearDown() override
    {
        CRtspEvents::SetMainWindow(0);
        sf.Unadvise(ev.get());
        ev.reset();
        g_lstDevInfo.clear();
    }
    // What a video window does to open a new stream in its surface.
    int Open(const char* path, int type, int rtpOverRtsp = 1)
    {
        int id = sf.StreamFetchAddStream(peer.Url(path).c_str(), "", "", rtpOverRtsp);
        rec->lStreamId1 = id;
        ev->SetMediaRenderMod(wnd.surface, 1);
        ev->m_nConStat = 0;
        ev->SetStreamInfo(id, type, 0, 0);
        return id;
    }
    int64_t Shown() { return ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown : 0; }
    // Lets `n` more video frames of the stream come, counted by a reader of the test's own beside
    // the stream object's (seconds at 25 a second; a minute is a stream that stopped): recordings
    // last a number of pictures, not a time, however slowly a busy machine brings them.
    bool Frames(int n)
    {
        const int id = ev->m_lStreamId;
        const int reader = id + 100000;
        if (sf.StreamFetchRegisterReader(id, reader) != SF_OK)
            return false;
        std::vector<unsigned char> buf(kStreamFrameBufferLen);
        int got = 0;
        const bool came = WaitUntil([&] {
            for (;;) {
                int len = kStreamFrameBufferLen, infoLen = 16;
                unsigned char info[16];
                if (sf.StreamFetchReadVideoFrame(id, reader, buf.data(), &len, info, &infoLen) != SF_OK || len <= 0)
                    break;
                ++got;
            }
            return got >= n;
        }, 60000);
        sf.StreamFetchUnregisterReader(id, reader);
        return came;
    }
    int States(int code)
    {
        int n = 0;
        for (auto& s : states)
            n += s.first == "CAM-9" && s.second == code;
        return n;
    }

    RtspPeerProcess peer;
    CStreamFetchCtrl sf;
    std::unique_ptr<CRtspEvents> ev;
    DevInfoRecord* rec = nullptr;
    CWnd main;
    std::vector<std::pair<std::string, int>> states;
    Window wnd;
    TempAppFolder tmp;
};

} // namespace

TEST_F(RtspEventsStream, PullDrawRecordAndSnapshot)
{
    Open("/mpeg4cif", 0);
    bool ok = WaitUntil([&] { return Shown() > 10 && Lit(wnd.surface); }, 60000);
    if (!ok && ev->m_pMediaRender) {
        RenderStats st = ev->m_pMediaRender->GetStats(ev->m_nRenderId);
        ADD_FAILURE() << "in " << st.videoIn << " dec " << st.videoDecoded << " shown " << st.picturesShown << " drop "
                      << st.videoDropped << " poll " << (ev->m_hRtspPoll != nullptr) << " render " << ev->m_bRenderMedia
                      << " size " << ev->m_pMediaRender->width() << "x" << ev->m_pMediaRender->height();
    }
    ASSERT_TRUE(ok) << "render " << (ev->m_pMediaRender != nullptr);
    EXPECT_NE(ev->m_hRtspPoll, nullptr);
    EXPECT_EQ(ev->m_nConStat, 1);
    EXPECT_EQ(ev->m_VideoParam.nWidth, 320);
    EXPECT_EQ(ev->m_bHaveAudio, 1);
    EXPECT_TRUE(WaitUntil([&] { return ev->m_pMediaRender->GetStats(ev->m_nRenderId).audioSamples > 8000; }, 60000))
        << "the stream's G.711 audio is decoded";
    ASSERT_TRUE(WaitUntil([&] { return States(5) == 1; }, 60000));

    // Manual recording and a schedule recording on the same stream; stopping the manual one
    // leaves the schedule file running.
    std::string manual = tmp.Path() + "Video", sched = tmp.Path() + "Record/CAM-9/Local/Schedule/2024/5/3";
    int m = ev->StartManualRecord(manual.c_str());
    ASSERT_GT(m, 0);
    EXPECT_TRUE(ev->m_pMediaRender->RecordMark());
    ev->SetRecordFlag(0);
    int s = ev->StartRecord(ev->m_lStreamId, 3600, 600, sched.c_str(), 0);
    ASSERT_GT(s, 0);
    // Four seconds of pictures each (a recording begins at a key frame, one a second).
    ASSERT_TRUE(Frames(100));
    ev->StopManualRecord();
    EXPECT_EQ(ev->m_bRecordFlag, 1);
    EXPECT_TRUE(ev->m_pMediaRender->RecordMark());
    ASSERT_TRUE(Frames(100));
    ev->StopRecord();
    EXPECT_FALSE(ev->m_pMediaRender->RecordMark());
    EXPECT_EQ(ev->m_bRecordFlag, 0);
    auto mf = Avi(manual), sfiles = Avi(sched);
    ASSERT_EQ(mf.size(), 1u);
    ASSERT_EQ(sfiles.size(), 1u);
    EXPECT_NE(mf[0].find("-av2.avi"), std::string::npos) << mf[0];    // audio and video, sub stream
    EXPECT_NE(sfiles[0].find("-vv2.avi"), std::string::npos) << sfiles[0];
    int mFrames = ProbeFrames(mf[0]), sFrames = ProbeFrames(sfiles[0]);
    EXPECT_GT(mFrames, 25);
    EXPECT_GT(sFrames, mFrames + 25);
    CAviFileReader r;
    ASSERT_EQ(r.Open(sfiles[0].c_str()), 1);
    VideoParamRecord v{};
    unsigned char kind = 0;
    r.GetMediaInfo(&kind, &v, nullptr);
    EXPECT_EQ(kind, 16);
    EXPECT_EQ(v.nWidth, 320);
    EXPECT_EQ(v.nHeight, 180);

    // Snapshot in the configured format at the picture's size.
    CapturePicFmt = 1;
    ASSERT_EQ(ev->SnapShot((tmp.Path() + "Picture").c_str()), 0);
    QImageReader img(QString::fromStdString(ev->m_pMediaRender->LastSnapshotPath()));
    EXPECT_EQ(img.format(), "jpeg");
    EXPECT_EQ(img.size(), QSize(320, 180));

    ev->StopAllThread();
    EXPECT_EQ(ev->m_hRtspPoll, nullptr);
    ev->CloseAllDecoder();
    EXPECT_EQ(ev->m_pMediaRender, nullptr);
}

TEST_F(RtspEventsStream, PreRecordingReachesBackBeforeTheStart)
{
    // The record scheme's road: a stream pulled for recording only, pre-recording 2 s. Over TCP, so
    // that a receiver slowed by a busy machine loses no pictures the counts below expect.
    int id = sf.StreamFetchAddStream(peer.Url("/mpeg4").c_str(), "", "", 1);
    rec->lStreamId1 = id;
    ev->SetStreamInfo(id, 1, 2, 1);
    ASSERT_TRUE(WaitUntil([&] { return ev->m_hRtspPoll != nullptr; }, 60000));
    EXPECT_EQ(ev->m_pMediaRender, nullptr);   // no window: no renderer
    ASSERT_TRUE(Frames(100));
    ev->SetRecordFlag(1);
    std::string folder = tmp.Path() + "alarm";
    int fid = ev->StartRecord(id, 60, 600, folder.c_str(), 2);
    ASSERT_GT(fid, 0);
    ASSERT_TRUE(Frames(25));
    ev->StopRecord();
    EXPECT_EQ(ev->m_nRecBufTime, 2);
    auto files = Avi(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("-av1.avi"), std::string::npos);
    // At least the 2 s before the start (from a key frame) and the second after it.
    EXPECT_GE(ProbeFrames(files[0]), 70);
    // Pre-recording keeps the recorder stream: a new file can start from buffered frames at once.
    ASSERT_TRUE(Frames(75));
    std::string again = tmp.Path() + "again";
    ev->SetRecordFlag(1);
    ASSERT_GT(ev->StartRecord(id, 60, 600, again.c_str(), 2), 0);
    ev->StopRecord();
    ASSERT_EQ(Avi(again).size(), 1u);
    EXPECT_GE(ProbeFrames(Avi(again)[0]), 45);
    ev->StopAllThread();
}

// Over TCP and over UDP: a camera that goes away is reported offline once, and when it comes
// back it is live again within a few seconds, with pictures in the window.
class RtspEventsReconnect : public RtspEventsStream, public ::testing::WithParamInterface<int> {};

TEST_P(RtspEventsReconnect, CameraGoesAwayAndComesBack)
{
    Open("/mpeg4cif", 0, GetParam());
    ASSERT_TRUE(WaitUntil([&] { return Shown() > 5 && States(5) == 1; }, 60000));
    // A first attempt that a loaded server answered too late may have reported offline already.
    int offline = States(6);
    int port = peer.Port();
    peer.Stop();
    ASSERT_TRUE(WaitUntil([&] { return States(6) == offline + 1; }, 60000));
    int64_t before = Shown();
    ASSERT_TRUE(peer.Start(port));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return States(5) == 2 && Shown() > before + 10; }, 60000));
    RecordProperty("reconnect_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0).count()));
    EXPECT_EQ(States(6), offline + 1);
    EXPECT_TRUE(Lit(wnd.surface));
    ev->StopAllThread();
}

INSTANTIATE_TEST_SUITE_P(Transport, RtspEventsReconnect, ::testing::Values(1, 0),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "Udp"); });
