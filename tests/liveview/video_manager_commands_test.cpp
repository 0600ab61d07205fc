// Video manager commands against simulated cameras with their command channels: talk and sound
// never together and only one talking window per screen, the sound follows the selection, talk
// answers by device key, PTZ texts to the selected window or to every window, snapshots and
// manual recordings into their folders with the tool bar in step, and relay answers for a
// channel already shown.
#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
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
#include "ui/ResMsgDlg.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <thread>

// GStreamer's RTSP server (devsim) keeps one glib buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// The three simulated cameras fill windows 0 to 2, so window 3 stays empty and the tests use it as
// the window that shows nothing.
constexpr int kCams = 3;

// Each test starts with three logged-in cameras, each drawing pictures in its own window, and with
// the live view hooks redirected into the fixture so tool bar images, tips and the save path can
// be checked or set.
class VideoManagerCommands : public ::testing::Test {
protected:
    // The order matters: globals are saved, the restore list is loaded from a fresh Config folder,
    // devices are added and logged in, sessions are awaited, and only then are hooks set, the
    // dialog built and the watches added.
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        // Both modes are global; SetUp changes DefDisplayMode, some tests change KbConfigMode, and
        // TearDown puts both back.
        savedDef = DefDisplayMode;
        savedKb = KbConfigMode;
        DefDisplayMode = 4;
        CopyText(g_szLoginUser, "admin");
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        QDir().mkpath(QString::fromStdString(tmp.File("Config")));
        LoadRecoverInfo();
        for (int i = 0; i < kCams; ++i) {
            DevSimDeviceConfig cfg;
            cfg.kind = DevSimKind::Ipc;
            cfg.address = "127.0.0." + std::to_string(2 + i);
            // Port 0 in the request; the ports actually used are read back from the device state
            // after AddDevice.
            cfg.cmdPort = 0;
            cfg.videoPort = 0;
            cfg.password = "pw";
            cfg.rtsp = true;
            // The simulator's index must equal i so that sim.GetDevice(i) and recs[i] describe the
            // same camera.
            ASSERT_EQ(sim.AddDevice(cfg), i);
            DevSimDeviceState st = sim.GetDevice(i);
            DevInfoRecord& r = g_lstDevInfo.emplace_back();
            CopyText(r.DevId, "CAM-" + std::to_string(i));
            CopyText(r.DevName, "Cam " + std::to_string(i));
            CopyText(r.IPAddr, cfg.address);
            r.VideoPort = st.config.videoPort;
            CopyText(r.LoginName, "admin");
            CopyText(r.LoginPsw, "pw");
            r.RtpOverRtsp = 1;
            r.DevType = 1;
            r.Online = 1;
            // Window i reports PTZ address 10 + i, so selecting window 1 gives 11.
            r.PtzAddr = 10 + i;
            CopyText(r.Resolution, "cif");
            // Two event objects per record, both advised to the shared fetch control; the fixture
            // owns them, and TearDown stops and unadvises them.
            for (CRtspEvents** slot : {&r.pRtspEvent1, &r.pRtspEvent2}) {
                auto& ev = events.emplace_back(std::make_unique<CRtspEvents>(nullptr, &sf));
                sf.Advise(ev.get());
                *slot = ev.get();
            }
            r.DevLinkCtrl = &link;
            // A positive id is required; the session counts as ready only once its state reads 1,
            // which SetUp waits for below.
            r.lDevLinkId = link.DevLinkLogin(cfg.address.c_str(), st.config.cmdPort, "admin", "pw");
            ASSERT_GT(r.lDevLinkId, 0);
            recs.push_back(&r);
        }
        for (int i = 0; i < kCams; ++i)
            ASSERT_TRUE(WaitUntil([&] { return link.GetSessionState(recs[i]->lDevLinkId) == 1; }, 10000));
        LiveViewHooks& h = GetLiveViewHooks();
        // Every (button, picture) pair is kept in order so LastImage can find the newest; tips
        // keeps only the last text id per button.
        h.SetToolbarImage = [this](int button, int pic) { images.emplace_back(button, pic); };
        h.SetToolbarTip = [this](int button, int id) { tips[button] = id; };
        // Returns savePath, which stays empty until a test sets it.
        h.GetSavePath = [this] { return savePath; };
        page.setGeometry(0, 0, 1000, 760);
        page.show();
        m = std::make_unique<CVideoManagerDlg>(0, 0, 1000, 720, &page, 0);
        m->Create();
        m->show();
        for (int i = 0; i < kCams; ++i)
            ASSERT_EQ(m->AddWatch(i, recs[i], 1, 0, 0, 1, 0, 1), 0);
        // A window counts as live only when an event object draws into it and has shown more than
        // two pictures, within 15 seconds.
        for (int i = 0; i < kCams; ++i)
            ASSERT_TRUE(WaitUntil([&] { return Drawing(m->m_pVideoWnd[i]) && Pictures(Drawing(m->m_pVideoWnd[i])) > 2; }, 15000))
                << i;
    }
    void TearDown() override
    {
        // The dialog goes first, then the event threads are stopped and unadvised, then the
        // sessions are logged out.
        m.reset();
        for (auto& ev : events) {
            ev->StopAllThread();
            sf.Unadvise(ev.get());
        }
        events.clear();
        for (DevInfoRecord* r : recs)
            link.DevLinkLogout(r->lDevLinkId);
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        // Resetting the hooks drops the lambdas that capture this fixture.
        GetLiveViewHooks() = LiveViewHooks();
        DefDisplayMode = savedDef;
        KbConfigMode = savedKb;
    }
    // Finds the event object that renders into the window's surface with an open stream; null when
    // the window shows nothing.
    CRtspEvents* Drawing(const CVideoWnd* w) const
    {
        for (auto& ev : events)
            if (ev->m_bRenderMedia && ev->m_pWnd == w->Surface() && ev->m_lStreamId != 0)
                return ev.get();
        return nullptr;
    }
    int64_t Pictures(CRtspEvents* ev) const
    {
        // Zero when there is no event object or renderer, so a wait on it keeps polling.
        return ev && ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).picturesShown : 0;
    }
    // Scans from the newest entry; -1 when the button's image was never set.
    int LastImage(int button) const
    {
        for (auto it = images.rbegin(); it != images.rend(); ++it)
            if (it->first == button)
                return it->second;
        return -1;
    }
    // Total PTZ texts received by all simulated devices, so a test can tell how many were sent in
    // all.
    size_t PtzCount() const
    {
        size_t n = 0;
        for (int i = 0; i < kCams; ++i)
            n += sim.GetDevice(i).ptzReceived.size();
        return n;
    }
    // Text of the message dialog's first label, empty when it has none.
    QString MsgText() const
    {
        QLabel* label = m->m_pResMsgDlg->findChild<QLabel*>();
        return label ? label->text() : QString();
    }

    int savedDef = 0, savedKb = 0;
    TempAppFolder tmp;
    CDevSim sim;
    CDevLinkCtrl link;
    CStreamFetchCtrl sf;
    std::vector<std::unique_ptr<CRtspEvents>> events;
    std::vector<DevInfoRecord*> recs;
    std::vector<std::pair<int, int>> images;
    std::map<int, int> tips;
    std::string savePath;
    QWidget page;
    std::unique_ptr<CVideoManagerDlg> m;
};

} // namespace

// Sound on window 0, then talk on it, then talk refused on window 1, sound on window 1, sound
// following the selection, and finally an offline device.
TEST_F(VideoManagerCommands, TalkAndSoundNeverRunTogetherAndTalkRunsInOneWindow)
{
    CVideoWnd* w0 = m->m_pVideoWnd[0];
    CVideoWnd* w1 = m->m_pVideoWnd[1];
    m->SetSelWnd(0);
    ASSERT_EQ(m->OnOpenSound(), 0);
    EXPECT_TRUE(w0->m_bSoundOn);
    EXPECT_EQ(m->m_bSoundOn, 1);
    EXPECT_EQ(LastImage(kToolbarBtnSound), kPicSoundOn);

    // Talk on the same window: the sound closes first, then the request goes out.
    images.clear();
    ASSERT_EQ(m->OnSpeak(), 0);
    EXPECT_FALSE(w0->m_bSoundOn);
    EXPECT_EQ(m->m_bSoundOn, 0);
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.front(), std::make_pair(kToolbarBtnSound, kPicSoundOff));
    EXPECT_TRUE(w0->m_bSpeakRequested);
    // The device's answer reaches the window by its key.
    EXPECT_EQ(m->SetSpeakStatus("Cam 9", 1), -1);
    ASSERT_EQ(m->SetSpeakStatus("Cam 0", 1), 0);
    EXPECT_TRUE(w0->m_bSpeakOn);
    EXPECT_EQ(m->m_bSpeakOn, 1);
    EXPECT_EQ(LastImage(kToolbarBtnSpeak), kPicSpeakOn);

    // Talk on another window while window 0 talks is refused; window 0 keeps talking.
    m->SetSelWnd(1);
    EXPECT_EQ(m->OnSpeak(), -1);
    EXPECT_TRUE(w0->m_bSpeakOn);
    EXPECT_FALSE(w1->m_bSpeakRequested);
    // Sound on window 1 ends the talk of window 0.
    ASSERT_EQ(m->OnOpenSound(), 0);
    EXPECT_TRUE(w1->m_bSoundOn);
    EXPECT_EQ(m->m_bSpeakOn, 0);
    EXPECT_EQ(LastImage(kToolbarBtnSpeak), kPicSpeakOff);

    // The sound follows the selection.
    CVideoWnd* w2 = m->m_pVideoWnd[2];
    // Only the selection changes, yet the sound moves from window 1 to window 2.
    m->SetSelWnd(2);
    EXPECT_FALSE(w1->m_bSoundOn);
    EXPECT_TRUE(w2->m_bSoundOn);
    EXPECT_EQ(m->m_bSoundOn, 1);

    // An offline device: an open sound can always be closed, but sound and talk do not start.
    recs[2]->Online = 0;
    // The first press closes the open sound even though the device is offline; the second returns
    // 0 but opens nothing.
    m->OnOpenSound();
    EXPECT_FALSE(w2->m_bSoundOn);
    EXPECT_EQ(m->m_bSoundOn, 0);
    EXPECT_EQ(m->OnOpenSound(), 0);
    EXPECT_FALSE(w2->m_bSoundOn);
    EXPECT_EQ(m->OnSpeak(), -1);
    EXPECT_FALSE(w2->m_bSpeakRequested);
}

TEST_F(VideoManagerCommands, PtzTextsGoToTheSelectedWindowOrToEveryWindow)
{
    m->SetSelWnd(1);
    // 11 is window 1's PTZ address, 10 + 1.
    EXPECT_EQ(m->GetSelPtzAddr(), 11);
    DevInfoRecord* sel = nullptr;
    ASSERT_EQ(m->GetSelDevInfo(&sel), 0);
    EXPECT_EQ(sel, recs[1]);
    ASSERT_EQ(m->SendPtzCmd("<xml><cmd>up</cmd></xml>"), 0);
    ASSERT_TRUE(WaitUntil([&] { return PtzCount() == 1; }, 5000));
    EXPECT_EQ(sim.GetDevice(1).ptzReceived.back(), "<xml><cmd>up</cmd></xml>");

    // With keyboard mode 1 the text goes to every window: one earlier text plus three gives 4.
    KbConfigMode = 1;
    EXPECT_EQ(m->SendKbPtzCmd("<xml><cmd>left</cmd></xml>"), 0);
    ASSERT_TRUE(WaitUntil([&] { return PtzCount() == 4; }, 5000)) << PtzCount();
    for (int i = 0; i < kCams; ++i)
        EXPECT_EQ(sim.GetDevice(i).ptzReceived.back(), "<xml><cmd>left</cmd></xml>") << i;
    KbConfigMode = 0;
    // From the keyboard's own thread the text still reaches the selected window once.
    std::thread kb([&] { m->SendKbPtzCmd("<xml><cmd>down</cmd></xml>"); });
    kb.join();
    ASSERT_TRUE(WaitUntil([&] { return PtzCount() == 5; }, 5000)) << PtzCount();
    EXPECT_EQ(sim.GetDevice(1).ptzReceived.back(), "<xml><cmd>down</cmd></xml>");
    PumpEvents(300);
    EXPECT_EQ(PtzCount(), 5u);

    // A window that shows nothing: nothing is sent and nothing is found.
    m->SetSelWnd(3);
    EXPECT_EQ(m->SendPtzCmd("<xml><cmd>up</cmd></xml>"), -1);
    EXPECT_EQ(m->GetSelPtzAddr(), 0);
    EXPECT_EQ(m->GetSelDevInfo(&sel), -1);
    m->SendKbPtzCmd("<xml><cmd>up</cmd></xml>");
    PumpEvents(300);
    EXPECT_EQ(PtzCount(), 5u);
}

TEST_F(VideoManagerCommands, SnapshotsAndManualRecordingsGoToTheirFolders)
{
    m->SetSelWnd(1);
    ASSERT_EQ(m->OnSnapShot(), 0);
    // Snapshots land under the app folder in Picture/ and then the device name.
    const std::string pictures = tmp.Path() + "Picture/Cam 1";
    EXPECT_TRUE(m->m_pResMsgDlg->isVisible());
    EXPECT_TRUE(MsgText().endsWith(QString::fromStdString(pictures))) << MsgText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !QDir(QString::fromStdString(pictures)).isEmpty(); }, 5000));

    savePath = tmp.Path() + "Saved";
    ASSERT_EQ(m->OnManualRecord(), -1);
    EXPECT_TRUE(m->m_pVideoWnd[1]->m_bManualRec);
    EXPECT_EQ(LastImage(kToolbarBtnLocalRec), kPicLocalRecOn);
    EXPECT_EQ(tips[kToolbarBtnLocalRec], kStrLocalRecStop);
    const std::string day = QDate::currentDate().toString("yyyyMMdd").toStdString();
    // The recording folder is the save path, the device name and today's date as yyyyMMdd.
    EXPECT_EQ(std::string(m->m_pVideoWnd[1]->m_szManualRecPath), savePath + "/Cam 1/" + day + "/");
    // Counts the .avi files anywhere under the save path.
    const auto recorded = [&] {
        int n = 0;
        QDirIterator it(QString::fromStdString(savePath), {"*.avi"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    };
    // The recording's file is there (it begins at a key frame, however late the pictures come).
    EXPECT_TRUE(WaitUntil([&] { return recorded() == 1; }, 60000));
    // The second press stops it and shows the file's folder.
    m->OnManualRecord();
    EXPECT_FALSE(m->m_pVideoWnd[1]->m_bManualRec);
    EXPECT_EQ(LastImage(kToolbarBtnLocalRec), kPicLocalRecOff);
    EXPECT_EQ(tips[kToolbarBtnLocalRec], kStrLocalRecStart);
    EXPECT_TRUE(MsgText().contains(QString::fromStdString(savePath + "/Cam 1/" + day))) << MsgText().toStdString();
    EXPECT_EQ(recorded(), 1);

    // A window that shows nothing: the snapshot fails with its message, no recording starts.
    m->SetSelWnd(3);
    // With an empty window the snapshot fails, and the message names no recording folder.
    EXPECT_NE(m->OnSnapShot(), 0);
    EXPECT_FALSE(MsgText().contains(QString::fromStdString(savePath)));
    m->OnManualRecord();
    EXPECT_FALSE(m->m_pVideoWnd[3]->m_bManualRec);
    EXPECT_EQ(LastImage(kToolbarBtnLocalRec), kPicLocalRecOff);
}

TEST_F(VideoManagerCommands, StopSelectedWindowAndStopAll)
{
    m->SetSelWnd(0);
    m->OnOpenSound();
    ASSERT_EQ(m->m_bSoundOn, 1);
    ASSERT_EQ(m->StopSelWnd(), 0);
    EXPECT_FALSE(m->m_pVideoWnd[0]->m_bWatching);
    EXPECT_EQ(m->m_bSoundOn, 0);
    EXPECT_EQ(LastImage(kToolbarBtnSound), kPicSoundOff);
    EXPECT_EQ(recs[0]->pRtspEvent1->m_lStreamId + recs[0]->pRtspEvent2->m_lStreamId, 0);
    // After the stop the restore list holds two entries, the first for CAM-1, so window 0's camera
    // no longer leads it.
    ASSERT_EQ(g_lstRecoverInfo.size(), 2u);
    EXPECT_STREQ(g_lstRecoverInfo.front().DevId, "CAM-1");

    m->SetSelWnd(2);
    m->OnOpenSound();
    // Stopping everything also closes the sound opened on window 2 and clears every record's
    // watching flag.
    m->RemoveAllWatch();
    EXPECT_EQ(m->m_bSoundOn, 0);
    for (CVideoWnd* w : m->m_pVideoWnd)
        EXPECT_FALSE(w->m_bWatching || w->m_bSoundOn);
    for (DevInfoRecord* r : recs) {
        EXPECT_EQ(r->pRtspEvent1->m_lStreamId + r->pRtspEvent2->m_lStreamId, 0) << r->DevName;
        EXPECT_EQ(r->bWatching, 0);
    }
    EXPECT_EQ(g_lstRecoverInfo.size(), 2u) << "stop all leaves the restore list to its caller";
    // Only an explicit collect rewrites the restore list, here to empty because nothing is
    // watched.
    m->CollectRecoverInfo();
    EXPECT_TRUE(g_lstRecoverInfo.empty());
}

TEST_F(VideoManagerCommands, RelayAnswerForAChannelAlreadyShownChangesNothing)
{
    XrDeviceItem item{};
    CopyText(item.szOwnerMac, "00-11-22-33-44-55");
    CopyText(item.szIPAddr, "10.0.0.7");
    CopyText(item.szDevName, "Gate");
    item.nDevType = 1;
    item.nState = 1;
    unsigned char video[536] = {};
    unsigned char audio[276] = {};
    // The selected window is busy: the answer goes to the first idle window.
    m->SetSelWnd(1);
    // Windows 0 to 2 are busy, so the relay lands in window 3 and the selection moves there.
    m->AddRelayWatch(1, &item, 0, 0, video, audio);
    CVideoWnd* w3 = m->m_pVideoWnd[3];
    ASSERT_TRUE(w3->m_bRelayWatching);
    EXPECT_EQ(m->m_nSelWnd, 3);
    EXPECT_TRUE(m->m_pVideoWnd[1]->m_bWatching);
    // The same channel again: 0 and nothing changes.
    m->SetSelWnd(0);
    // The same channel again returns 0, leaves the selection on window 0 and still leaves one
    // relay window.
    EXPECT_EQ(m->AddRelayWatch(0, &item, 0, 0, video, audio), 0);
    EXPECT_EQ(m->m_nSelWnd, 0);
    EXPECT_TRUE(m->m_pVideoWnd[0]->m_bWatching);
    int relays = 0;
    for (CVideoWnd* w : m->m_pVideoWnd)
        relays += w->m_bRelayWatching;
    EXPECT_EQ(relays, 1);
    // Relay channels are never saved in the restore list.
    m->CollectRecoverInfo();
    for (const RecoverEntry& e : g_lstRecoverInfo)
        EXPECT_NE(e.WndNo, 3);
    // All four windows are now busy, so none is idle.
    EXPECT_EQ(m->HasIdleWnd(), 0);
}
