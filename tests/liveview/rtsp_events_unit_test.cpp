// The stream object's event handling and rendering moves, driven by direct calls: one message
// per event for all stream objects, the messages and their owned copies, media-parameter rules,
// renderer creation, moves between windows and the alarm pop-up's extra player, talk and sound.
#include "MediaTestSupport.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoSurfaceOwner.h"
#include "platform/Wnd.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <thread>
#include <cstring>

namespace {

// A video window as the stream object sees it: a window with its render surface.
class TestVideoWnd : public QWidget, public IVideoSurfaceOwner {
public:
    explicit TestVideoWnd(bool alarm = false, bool map = false) : alarm(alarm), map(map)
    {
        resize(320, 240);
        surface = new QWidget(this);
        surface->setGeometry(0, 0, 320, 240);
        show();
    }
    int ForgetWatch() override { return ++forgets, 0; }
    bool IsAlarmWnd() const override { return alarm; }
    bool IsMapWnd() const override { return map; }
    QWidget* surface;
    bool alarm, map;
    int forgets = 0;
};

struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
    std::string text;
    AlarmSourceRecord src{};
    AlarmInfoRecord info{};
    int ptzSource = -1;
};

// The main window and the PTZ panel: record what arrives.
class Targets {
public:
    Targets()
    {
        for (UINT m : {WM_RTSP_DEVICE_STATE, WM_DEVICE_ALARM, WM_NVR_CHANNEL_STATE, WM_TALK_PARAM_CHANGED})
            main.MapMessage(m, [this, m](WPARAM w, LPARAM l) { return Take(m, w, l); });
        ptz.MapMessage(WM_PTZ_RESPONSE, [this](WPARAM w, LPARAM l) { return Take(WM_PTZ_RESPONSE, w, l); });
        CRtspEvents::SetMainWindow(main.GetSafeHwnd());
        CRtspEvents::SetPtzPanelWindow(ptz.GetSafeHwnd());
    }
    ~Targets()
    {
        CRtspEvents::SetMainWindow(0);
        CRtspEvents::SetPtzPanelWindow(0);
    }
    LRESULT Take(UINT m, WPARAM w, LPARAM l)
    {
        Msg x;
        x.msg = m;
        x.w = w;
        x.l = l;
        if (m == WM_RTSP_DEVICE_STATE)
            x.text = reinterpret_cast<const char*>(w);
        if (m == WM_NVR_CHANNEL_STATE)
            x.text = reinterpret_cast<const char*>(l);
        if (m == WM_DEVICE_ALARM) {
            x.src = *reinterpret_cast<AlarmSourceRecord*>(w);
            x.info = *reinterpret_cast<AlarmInfoRecord*>(l);
        }
        if (m == WM_PTZ_RESPONSE) {
            auto* r = reinterpret_cast<PtzResponseRecord*>(l);
            x.ptzSource = r->nSource;
            x.text = std::string(r->szDevId) + "|" + (r->pszText ? r->pszText : "");
        }
        got.push_back(x);
        return 0;
    }
    std::vector<Msg> got;
    CWnd main, ptz;
};

MediaDescription Desc(int w, int h, int fps, bool audio, const char* name = "VelmarH264")
{
    MediaDescription d{};
    std::strcpy(d.szCodec, name);
    d.bHasVideo = 1;
    VideoParamRecord v{};
    std::strcpy(v.szCodec, "H264");
    v.nWidth = w;
    v.nHeight = h;
    v.nFrameRate = fps;
    std::memcpy(d.abVideo, &v, sizeof(v));
    if (audio) {
        d.bHasAudio = 1;
        AudioParamRecord a{};
        std::strcpy(a.szCodec, "G711");
        a.nSampleRate = 8000;
        a.nChannels = 1;
        std::memcpy(d.abAudio, &a, sizeof(a));
    }
    return d;
}

class RtspEventsUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lstDevInfo.clear();
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        std::strcpy(r.DevId, "CAM-1");
        std::strcpy(r.DevName, "Gate");
        r.lStreamId1 = 101;
        r.lLoginStreamId = 303;
        ev1 = std::make_unique<CRtspEvents>(nullptr, &sf);
        ev2 = std::make_unique<CRtspEvents>(nullptr, &sf);
        r.pRtspEvent1 = ev1.get();
        r.pRtspEvent2 = ev2.get();
        sf.Advise(ev1.get());
        sf.Advise(ev2.get());
    }
    void TearDown() override
    {
        sf.Unadvise(ev1.get());
        sf.Unadvise(ev2.get());
        ev1.reset();
        ev2.reset();
        g_lstDevInfo.clear();
    }
    // Every stream object receives every event, as the puller delivers it.
    void Event(int id, int code, const char* text = "", const unsigned char* data = nullptr, int len = 0)
    {
        sf.PostDevEvent(id, code, text, data, len);
        PumpEvents(5);
    }
    int Media(CRtspEvents& e, int id, const MediaDescription& d, int type = kMediaTypeStream)
    {
        return e.MediaRecv(id, type, reinterpret_cast<const unsigned char*>(&d));
    }
    CStreamFetchCtrl sf;
    Targets t;
    std::unique_ptr<CRtspEvents> ev1, ev2;
};

} // namespace

TEST_F(RtspEventsUnit, DeviceEventsBecomeOneMessageWithOwnCopies)
{
    Event(101, 5);
    Event(101, 6);
    Event(101, 6);                    // a repeat with nothing in between: dropped
    Event(999, 5);                    // no device record holds this stream
    Event(303, 77, "0110");
    AlarmInfoRecord alarm{};
    alarm.nYear = 2024;
    alarm.nAlarmType = 14;
    std::strcpy(alarm.szAlarmInfo, "motion");
    Event(101, 7, "", reinterpret_cast<unsigned char*>(&alarm), sizeof(alarm));
    Event(101, 7, "", reinterpret_cast<unsigned char*>(&alarm), 20);   // a short block is padded, never over-read
    Event(101, 10, "");               // an empty PTZ answer posts nothing
    Event(101, 10, "3^1^2^5^");
    Event(101, 10, "4^1^2^5^6^");     // answers in a row are each delivered
    Event(101, 42);                   // other codes: nothing
    PumpEvents(50);
    ASSERT_EQ(t.got.size(), 7u);
    EXPECT_EQ(t.got[0].msg, WM_RTSP_DEVICE_STATE);
    EXPECT_EQ(t.got[0].text, "CAM-1");
    EXPECT_EQ(t.got[0].l, 5);
    EXPECT_EQ(t.got[1].l, 6);
    EXPECT_EQ(t.got[2].msg, WM_NVR_CHANNEL_STATE);
    EXPECT_EQ(t.got[2].w, 303u);
    EXPECT_EQ(t.got[2].text, "0110");
    EXPECT_EQ(t.got[3].msg, WM_DEVICE_ALARM);
    EXPECT_EQ(t.got[3].src.nKind, 1);
    EXPECT_STREQ(t.got[3].src.szDevId, "CAM-1");
    EXPECT_EQ(t.got[3].info.nYear, 2024);
    EXPECT_EQ(t.got[3].info.nAlarmType, 14);
    EXPECT_STREQ(t.got[3].info.szAlarmInfo, "motion");
    EXPECT_EQ(t.got[4].msg, WM_DEVICE_ALARM);
    EXPECT_EQ(t.got[4].info.nYear, 2024);
    EXPECT_EQ(t.got[4].info.nAlarmType, 0);   // beyond the 20 bytes given: zero
    EXPECT_STREQ(t.got[4].info.szAlarmInfo, "");
    EXPECT_EQ(t.got[5].msg, WM_PTZ_RESPONSE);
    EXPECT_EQ(t.got[5].ptzSource, PTZ_SOURCE_STREAM);
    EXPECT_EQ(t.got[5].text, "CAM-1|3^1^2^5^");
    EXPECT_EQ(t.got[6].text, "CAM-1|4^1^2^5^6^");
    // Called directly, outside a delivery, the repeat rule still lets one object act.
    ev1->OnDevEvent(101, 66, "", nullptr);
    ev2->OnDevEvent(101, 66, "", nullptr);
    PumpEvents(20);
    ASSERT_EQ(t.got.size(), 8u);
    EXPECT_EQ(t.got[7].l, 66);
    // The device id travels as a copy: the object's buffer may change at once.
    std::strcpy(ev1->m_szDevId, "changed");
    EXPECT_EQ(t.got[0].text, "CAM-1");
}

TEST_F(RtspEventsUnit, WithoutTargetsNothingIsDeliveredAndNothingLeaks)
{
    CRtspEvents::SetMainWindow(0);
    CRtspEvents::SetPtzPanelWindow(0);
    AlarmInfoRecord alarm{};
    Event(101, 5);
    Event(101, 7, "", reinterpret_cast<unsigned char*>(&alarm), sizeof(alarm));
    Event(101, 10, "text");
    Event(303, 77, "01");
    PumpEvents(20);
    EXPECT_TRUE(t.got.empty());   // the records were freed by the platform (leak checker watches)
}

TEST_F(RtspEventsUnit, MediaParameterRules)
{
    // Another codec name or media type never starts a poll thread.
    ev1->SetStreamInfo(101, 1, 0, 0);
    Media(*ev1, 101, Desc(640, 360, 25, false, "Other"));
    Media(*ev1, 101, Desc(640, 360, 25, false), 16);
    EXPECT_EQ(ev1->m_hRtspPoll, nullptr);
    EXPECT_EQ(ev1->m_nVideoParamLen, 0);
    // Another stream's parameters are not taken.
    Media(*ev1, 102, Desc(640, 360, 25, true));
    EXPECT_EQ(ev1->m_nVideoParamLen, 0);

    // The first parameters without audio are no change: an open record file stays.
    ev1->m_bRecording = 1;
    ev1->m_lFileId = 77;
    Media(*ev1, 101, Desc(640, 360, 25, false));
    EXPECT_NE(ev1->m_hRtspPoll, nullptr);
    EXPECT_EQ(ev1->m_lFileId, 77);
    EXPECT_EQ(ev1->m_VideoParam.nWidth, 640);
    EXPECT_EQ(ev1->m_bHaveAudio, 0);
    // The first audio block posts nothing; a change of a filled one posts the stream id.
    ev1->m_bRecording = 0;
    Media(*ev1, 101, Desc(640, 360, 25, true));
    EXPECT_EQ(ev1->m_bHaveAudio, 1);
    EXPECT_EQ(ev1->m_nAudioParamLen, kAudioParamLen);
    PumpEvents(20);
    EXPECT_TRUE(t.got.empty());
    MediaDescription d = Desc(640, 360, 25, true);
    reinterpret_cast<AudioParamRecord*>(d.abAudio)->nSampleRate = 16000;
    Media(*ev1, 101, d);
    PumpEvents(20);
    ASSERT_EQ(t.got.size(), 1u);
    EXPECT_EQ(t.got[0].msg, WM_TALK_PARAM_CHANGED);
    EXPECT_EQ(t.got[0].w, 101u);
    // An ONVIF device's own picture size replaces the puller's.
    OnvifStreamEntry onvif{};
    onvif.nWidth = 1280;
    onvif.nHeight = 720;
    ev2->SetOnvifStreamInfo(&onvif);
    ev2->m_bOnvifDevice = 1;
    ev2->SetStreamInfo(101, 0, 0, 0);
    Media(*ev2, 101, Desc(640, 360, 25, false));
    EXPECT_EQ(ev2->m_VideoParam.nWidth, 1280);
    EXPECT_EQ(ev2->m_VideoParam.nHeight, 720);
    ev1->StopAllThread();
    EXPECT_EQ(ev1->m_hRtspPoll, nullptr);
    EXPECT_EQ(ev1->m_lStreamId, 0);
    EXPECT_EQ(ev1->m_nStreamType, -1);
    EXPECT_EQ(ev1->m_bPollDone, 1);
}

TEST_F(RtspEventsUnit, RendererFollowsTheWindows)
{
    TestVideoWnd a, b, pop(true);
    ev1->SetStreamInfo(101, 1, 0, 0);
    ev1->SetMediaRenderMod(a.surface, 1);
    EXPECT_EQ(ev1->m_pMediaRender, nullptr);   // made when the parameters arrive
    Media(*ev1, 101, Desc(0, 0, 0, true));
    ASSERT_NE(ev1->m_pMediaRender, nullptr);
    EXPECT_EQ(ev1->m_pMediaRender->parentWidget(), a.surface);
    // A block with no size or rate is set up as 1920 x 1080 at 25, and keeps those values.
    EXPECT_EQ(ev1->m_VideoParam.nWidth, 1920);
    EXPECT_EQ(ev1->m_VideoParam.nHeight, 1080);
    EXPECT_EQ(ev1->m_VideoParam.nFrameRate, 25);

    // Moving to another window re-parents the same renderer; the old window forgets its channel.
    CVideoRenderCtrl* r = ev1->m_pMediaRender;
    ev1->DisplayMediaStream(b.surface, 1);
    EXPECT_EQ(ev1->m_pMediaRender, r);
    EXPECT_EQ(r->parentWidget(), b.surface);
    EXPECT_EQ(a.forgets, 1);

    // The pop-up shows it too through an extra player; a second one changes nothing.
    ev1->CreateAlarmActPlayer(pop.surface);
    CVideoRenderCtrl* extra = ev1->m_pAlarmActPlayer1;
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->parentWidget(), pop.surface);
    EXPECT_EQ(ev1->CreateAlarmActPlayer(a.surface), 0);
    EXPECT_EQ(ev1->m_pAlarmActPlayer1, extra);

    // Talk goes to the extra player once when asked, then back to the main renderer.
    ev1->m_nTalkView = 1;
    ev1->SetSpeakState(1);
    EXPECT_TRUE(extra->SpeakMark());
    EXPECT_FALSE(ev1->m_pMediaRender->SpeakMark());
    EXPECT_EQ(ev1->m_nTalkView, 2);
    ev1->SetSpeakState(1);
    EXPECT_TRUE(ev1->m_pMediaRender->SpeakMark());
    ev1->CloseAlarmActPlayer();
    EXPECT_EQ(ev1->m_pAlarmActPlayer1, nullptr);

    // From the alarm pop-up to a manager window: a new main renderer there, an extra player left
    // in the pop-up.
    ev1->DisplayMediaStream(pop.surface, 0);
    EXPECT_EQ(ev1->m_pMediaRender->parentWidget(), pop.surface);
    ev1->DisplayMediaStream(a.surface, 1);
    ASSERT_NE(ev1->m_pMediaRender, nullptr);
    EXPECT_EQ(ev1->m_pMediaRender->parentWidget(), a.surface);
    ASSERT_NE(ev1->m_pAlarmActPlayer1, nullptr);
    EXPECT_EQ(ev1->m_pAlarmActPlayer1->parentWidget(), pop.surface);
    EXPECT_EQ(pop.forgets, 0);
    EXPECT_EQ(ev1->SoundOnAlarm(), 0);
    EXPECT_EQ(ev1->SoundOn(), 0);

    // Letting go of the picture closes the renderer; the window that had it forgets the channel.
    ev1->SetMediaRenderMod(b.surface, 0);
    EXPECT_EQ(ev1->m_pMediaRender, nullptr);
    EXPECT_EQ(ev1->m_bRenderMedia, 0);
    EXPECT_EQ(a.forgets, 2);
    EXPECT_EQ(ev1->SoundOn(), -1);
    EXPECT_EQ(ev1->SnapShot("/tmp"), -1);
    EXPECT_EQ(ev1->SetupMpeg4Decoder(), -1);
}

TEST_F(RtspEventsUnit, BroadcastStateAndSurfaceGoingAway)
{
    auto w = std::make_unique<TestVideoWnd>();
    ev1->SetStreamInfo(101, 1, 0, 0);
    // A renderer made while broadcasting shows the speaking state; talk alone does not.
    ev1->SetSpeakState(1);
    ev1->SetBroadcastState(1);
    ev1->DisplayMediaStream(w->surface, 0);
    ASSERT_NE(ev1->m_pMediaRender, nullptr);
    EXPECT_TRUE(ev1->m_pMediaRender->SpeakMark());
    ev1->CloseAllDecoder();
    ev1->SetBroadcastState(0);
    ev1->DisplayMediaStream(w->surface, 0);
    EXPECT_FALSE(ev1->m_pMediaRender->SpeakMark());
    // The record thread sets the record mark and closes the renderer: the widget itself goes on
    // its own thread.
    QPointer<QWidget> ctrl = ev1->m_pMediaRender;
    std::thread rec([&] {
        ev1->m_bRecording = 1;
        ev1->StopRecord();
        ev1->CloseAllDecoder();
    });
    rec.join();
    EXPECT_EQ(ev1->m_pMediaRender, nullptr);
    EXPECT_FALSE(ctrl.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);   // what the main loop does
    EXPECT_TRUE(ctrl.isNull());
    ev1->DisplayMediaStream(w->surface, 0);
    ASSERT_NE(ev1->m_pMediaRender, nullptr);
    // The window dies with its surface: the stream object lets go of the renderer first.
    w.reset();
    EXPECT_EQ(ev1->m_pMediaRender, nullptr);
    EXPECT_EQ(ev1->m_nRenderId, 0);
    ev1->StopAllThread();
}
