// The alarm pop-up on its own (offscreen): twenty rows at most, newest first; a row turns black
// once its channel is shown; a double click shows another row's channel; the full-screen toggle
// and back; the talk button under a cloud login; the close road ends the blink and the sounds.
#include "AlarmTestEnv.h"

#include "alarms/AlarmHooks.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoWnd.h"
#include "platform/StringTable.h"

#include <QTest>
#include <memory>

namespace {

constexpr COLORREF kRed = 0x0000FF;

class AlarmPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Channels pulled from an address where nothing answers: the windows open them all the same.
        sf.SetTimeouts(3000, 60000);
        for (const char* name : {"Gate", "Yard"})
            AddChannel(name, 1, "127.0.0.1");
        popup = std::make_unique<CAlmActDlg>();
        popup->Create();
    }
    DevInfoRecord& AddChannel(const std::string& name, int type, const char* address)
    {
        DevInfoRecord r = Record(name.c_str(), type, nullptr, address);
        r.VideoPort = 1;
        r.pRtspEvent1 = events.emplace_back(std::make_unique<CRtspEvents>(nullptr, &sf)).get();
        r.pRtspEvent2 = events.emplace_back(std::make_unique<CRtspEvents>(nullptr, &sf)).get();
        sf.Advise(r.pRtspEvent1);
        sf.Advise(r.pRtspEvent2);
        g_lstDevInfo.push_back(r);
        return g_lstDevInfo.back();
    }
    void TearDown() override
    {
        popup.reset();
        for (auto& e : events) {
            e->StopAllThread();
            sf.Unadvise(e.get());
        }
        g_lstDevInfo.clear();
        GetAlarmHooks() = AlarmHooks{};
        LoginType = 0;
    }
    DevInfoRecord& Rec(const char* name)
    {
        for (DevInfoRecord& r : g_lstDevInfo)
            if (std::string(r.DevName) == name)
                return r;
        return g_lstDevInfo.front();
    }
    COLORREF RowColour(int row)
    {
        COLORREF text = 0, bk = 0;
        popup->m_ctrlAlarmList.LookupCellColors(row, 0, text, bk);
        return text;
    }

    MainWndTestEnv env;
    CStreamFetchCtrl sf;
    std::vector<std::unique_ptr<CRtspEvents>> events;
    std::unique_ptr<CAlmActDlg> popup;
};

} // namespace

TEST_F(AlarmPopupTest, TwentyRowsAndTheirColours)
{
    EXPECT_EQ(popup->windowTitle(), LoadStringW(238));
    EXPECT_EQ(popup->m_btnTalk.text(), LoadStringW(239));
    EXPECT_EQ(popup->m_btnSound.text(), LoadStringW(241));
    // The first alarm opens its channel at once: its row is black.
    popup->AddAlarm(&Rec("Gate"), "Motion Detect", "10:00:00");
    ASSERT_EQ(popup->m_pVideoWnd->m_bWatching, 1);
    EXPECT_STREQ(popup->m_pVideoWnd->m_DevInfo.DevName, "Gate");
    EXPECT_EQ(RowColour(0), 0u);
    // While the video shows a channel, new alarms add red rows and leave the view.
    for (int i = 1; i <= 20; ++i)
        popup->AddAlarm(&Rec(i % 2 ? "Yard" : "Gate"), "Video lost", QStringLiteral("10:00:%1").arg(i, 2, 10, QChar('0')));
    ASSERT_EQ(popup->m_ctrlAlarmList.GetItemCount(), 20) << "the 21st alarm pushed the oldest row out";
    EXPECT_EQ(popup->m_ctrlAlarmList.GetItemText(0, 2), QStringLiteral("10:00:20"));
    EXPECT_EQ(popup->m_ctrlAlarmList.GetItemText(19, 2), QStringLiteral("10:00:01"));
    EXPECT_EQ(RowColour(0), kRed);
    EXPECT_STREQ(popup->m_pVideoWnd->m_DevInfo.DevName, "Gate");
    EXPECT_STREQ(popup->m_DevInfo.DevName, "Gate") << "the latest alarm's channel";
    // A double click on a Yard row shows Yard; the row turns black.
    popup->m_ctrlAlarmList.selectRow(1);
    ASSERT_EQ(popup->m_ctrlAlarmList.GetItemText(1, 0), QStringLiteral("Yard"));
    popup->OnDblClkAlarmList();
    EXPECT_STREQ(popup->m_pVideoWnd->m_DevInfo.DevName, "Yard");
    EXPECT_EQ(RowColour(1), 0u);
    EXPECT_EQ(RowColour(0), kRed);
    // Again on the channel already shown: only the colour changes.
    popup->m_ctrlAlarmList.selectRow(3);
    popup->OnDblClkAlarmList();
    EXPECT_STREQ(popup->m_pVideoWnd->m_DevInfo.DevName, "Yard");
    EXPECT_EQ(RowColour(3), 0u);
    // A row whose channel is no longer in the device list does nothing.
    CopyText(g_lstDevInfo.front().DevName, "Renamed");
    popup->m_ctrlAlarmList.selectRow(0); // a Gate row
    popup->OnDblClkAlarmList();
    EXPECT_STREQ(popup->m_pVideoWnd->m_DevInfo.DevName, "Yard");
    EXPECT_EQ(RowColour(0), kRed);
    CopyText(g_lstDevInfo.front().DevName, "Gate");
}

TEST_F(AlarmPopupTest, FullScreenAndBack)
{
    popup->AddAlarm(&Rec("Gate"), "Motion Detect", "10:00:00");
    const QRect before = popup->geometry();
    QRect video;
    popup->m_pVideoWnd->GetWndRect(&video);
    popup->ToggleFullScreen();
    EXPECT_EQ(popup->m_bFullScreen, 1);
    EXPECT_TRUE(popup->m_ctrlAlarmList.isHidden());
    QRect full;
    popup->m_pVideoWnd->GetWndRect(&full);
    EXPECT_EQ(full.topLeft(), QPoint(0, 0));
    EXPECT_GT(full.width(), video.width());
    popup->ToggleFullScreen();
    EXPECT_EQ(popup->geometry(), before);
    QRect again;
    popup->m_pVideoWnd->GetWndRect(&again);
    EXPECT_EQ(again, video);
    EXPECT_FALSE(popup->m_ctrlAlarmList.isHidden());
}

TEST_F(AlarmPopupTest, TheCloseEndsTheBlinkAndTheSoundsAndTheVideo)
{
    CAlarmListDlg list;
    list.Create();
    popup->m_pAlarmListDlg = &list;
    popup->AddAlarm(&Rec("Gate"), "Motion Detect", "10:00:00");
    Rec("Gate").bAlarmFlash = 1;
    Rec("Gate").nFlashCount = 3;
    Rec("Yard").nFlashCount = 3;
    for (int& t : list.m_nSoundTicks)
        t = 4;
    popup->OnClose();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->m_pVideoWnd->m_bWatching, 0);
    EXPECT_EQ(Rec("Gate").nFlashCount, 1000);
    EXPECT_EQ(Rec("Yard").nFlashCount, 3) << "only the latest alarm's channel";
    for (int t : list.m_nSoundTicks)
        EXPECT_EQ(t, 1000);
    popup->m_pAlarmListDlg = nullptr;
}

TEST_F(AlarmPopupTest, UnderACloudLoginTheTalkButtonIsHidden)
{
    LoginType = 1;
    CAlmActDlg cloud;
    cloud.Create();
    cloud.show();
    EXPECT_FALSE(cloud.m_btnTalk.isVisible());
    EXPECT_TRUE(cloud.m_btnSound.isVisible());
}

TEST_F(AlarmPopupTest, ATalkAnswerReachesOnlyTheChannelItIsAbout)
{
    // An NVR's channel "Cam" and one whose name is so long that address and name joined outgrow
    // any fixed-size key.
    const std::string longName(600, 'n');
    DevInfoRecord& cam = AddChannel("Cam", 4, "127.0.0.1");
    DevInfoRecord& lengthy = AddChannel(longName, 4, "127.0.0.1");
    struct Case {
        const char* what;
        DevInfoRecord* shown;
        DevInfoRecord talker;
        bool reached;
    };
    const Case cases[] = {
        {"the NVR channel itself", &cam, cam, true},
        {"a device named as the NVR channel's address and name joined", &cam, Record("127.0.0.1-Cam", 1, nullptr, "127.0.0.1"), false},
        {"a device of the NVR channel's name", &cam, Record("Cam", 1, nullptr, "127.0.0.1"), false},
        {"the same channel name on another NVR", &cam, Record("Cam", 4, nullptr, "127.0.0.2"), false},
        {"a long-named NVR channel itself", &lengthy, lengthy, true},
        {"a long name differing in its last byte", &lengthy, Record((longName.substr(1) + "m").c_str(), 4, nullptr, "127.0.0.1"), false},
        {"a device of the shown device's name", &Rec("Gate"), Record("Gate", 1, nullptr, "10.9.9.9"), true},
        {"an NVR channel of the shown device's name", &Rec("Gate"), Record("Gate", 4, nullptr, "127.0.0.1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        popup->AddAlarm(c.shown, "Motion Detect", "10:00:00");
        CVideoWnd* v = popup->m_pVideoWnd;
        ASSERT_STREQ(v->m_DevInfo.DevName, c.shown->DevName);
        ASSERT_EQ(v->m_bWatching, 1);
        v->m_bSpeakRequested = 1;
        popup->SetSpeakStatus(c.talker, 1);
        EXPECT_EQ(v->m_bSpeakOn, c.reached ? 1 : 0);
        // Switched off again by the channel itself, ready for the next case.
        popup->SetSpeakStatus(*c.shown, 0);
        EXPECT_EQ(v->m_bSpeakOn, 0);
        v->m_bSpeakRequested = 0;
        popup->OnClose();
    }
}
