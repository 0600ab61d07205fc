// The main window under a cloud login against the fake cloud (offscreen, manual clock): the alarm
// session's login datagram and keep-alives, the end after 22 s of silence and the next session,
// a refused login, the back-off while the alarm server's port refuses datagrams, datagrams that do
// not count, every device notification, and the connection reports of cloud views.
#include "MainWndTestEnv.h"
#include "cloud/CloudTestEnv.h"

#include "cloud/ConnectStatus.h"
#include "cloud/UdpLogin.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimRtsp.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "ui/ResMsgDlg.h"

#include <QLabel>
#include <cstring>
#include <memory>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

constexpr const char* kAddr = "127.0.0.154";

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}
uint64_t U64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

DevInfoRecord CloudRecord(const char* id, const char* name, int online)
{
    DevInfoRecord r;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.DevSN, std::string("SN-") + id);
    CopyText(r.IPAddr, "10.0.0.1");
    CopyText(r.GroupName, "Default");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "admin");
    r.DevType = 1;
    r.nPltDev = 1;
    r.UseP2P = 1;
    r.VisitMod = 3;
    r.Online = online;
    return r;
}

DevInfoRecord* Find(const char* id)
{
    for (DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, id) == 0)
            return &r;
    return nullptr;
}

DevInfoRecord* Find(const char* id, const char* name)
{
    for (DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, id) == 0 && std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

class CloudSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CLOUD_NAMESPACE();
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
        LoginType = 1;
        CopyText(g_szLoginUser, "acct");
        CopyText(g_szLoginPsw, Digest("pw"));
        CopyText(g_szCloudServer, kAddr);
        ASSERT_TRUE(fake.Start()) << fake.Error();
        UseFakeCloud(fake);
        fake.AddAccount("acct", Digest("pw"), FakeCloudAnswer({}));
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        fake.Stop();
        Clock::SetManual(false);
        LoginType = 0;
        g_lstDevInfo.clear();
        g_lstRcvStatus.clear();
    }
    COrvaneDlg& Open()
    {
        dlg = std::make_unique<COrvaneDlg>();
        dlg->m_fnRunCountDown = [](int) { return IDCANCEL; };
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        return *dlg;
    }
    // Timer 1004 starts the session 5 s after the window; true once the server accepted it.
    bool SessionAccepted()
    {
        return PumpUntil([&] { return dlg->m_pUdpLogin && dlg->m_pUdpLogin->WasAccepted(); });
    }
    size_t Logins() const { return fake.DatagramsOfType(CHSMSG_LOGIN).size(); }
    size_t LogCount(const std::string& text) const
    {
        const std::string log = env.Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    QString MainMessage() const
    {
        if (!dlg->m_pResMsgDlg->isVisible())
            return {};
        return dlg->m_pResMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
    }

    MainWndTestEnv env;
    CFakeCloud fake{kAddr};
    std::unique_ptr<COrvaneDlg> dlg;
};

} // namespace

TEST_F(CloudSession, LoginKeepAlivesAndANewSessionAfterSilence)
{
    Open();
    Clock::Advance(4999);
    EXPECT_EQ(dlg->m_pUdpLogin, nullptr);
    Clock::Advance(1);
    ASSERT_TRUE(SessionAccepted());
    // The login: header, the user and the password digest, each in 32 zero-padded bytes.
    const std::vector<uint8_t> login = fake.DatagramsOfType(CHSMSG_LOGIN).at(0).bytes;
    ASSERT_EQ(login.size(), 80u);
    EXPECT_EQ(std::string(login.begin(), login.begin() + 4), "zwkq");
    EXPECT_EQ(U32(login, 4), 64u);
    EXPECT_EQ(U16(login, 8), 16u);
    EXPECT_EQ(U32(login, 12), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.data() + 16)), "acct");
    EXPECT_TRUE(std::all_of(login.begin() + 20, login.begin() + 48, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(login.begin() + 48, login.begin() + 80), Digest("pw"));
    EXPECT_EQ(dlg->m_pUdpLogin->GetSessionId(), fake.sessionId.load());

    // A keep-alive every 7 s with the session id; each answer counts as heard.
    for (size_t n = 1; n <= 2; ++n) {
        Clock::Advance(6999);
        Clock::Advance(1);
        ASSERT_TRUE(fake.WaitForDatagrams(CHSMSG_KEEPALIVE, n, 5000));
        ASSERT_TRUE(PumpUntil([&] { return dlg->m_pUdpLogin->LastHeardMs() == Clock::NowMs(); }));
    }
    const std::vector<uint8_t> ka = fake.DatagramsOfType(CHSMSG_KEEPALIVE).at(0).bytes;
    ASSERT_EQ(ka.size(), 24u);
    EXPECT_EQ(U32(ka, 4), 8u);
    EXPECT_EQ(U64(ka, 16), fake.sessionId.load());

    // Answers stop: the session ends 22 s after the last one and the next logs in at once.
    fake.answerKeepAlives = false;
    for (size_t n = 3; n <= 5; ++n) {
        Clock::Advance(7000);
        ASSERT_TRUE(fake.WaitForDatagrams(CHSMSG_KEEPALIVE, n, 5000));
    }
    // 21 s after the last answer (the fifth keep-alive went out then): still the first session.
    EXPECT_EQ(Logins(), 1u);
    EXPECT_NE(dlg->m_pUdpLogin, nullptr);
    Clock::Advance(1000);
    EXPECT_TRUE(PumpUntil([&] { return Logins() == 2; })) << "a new session without waiting";
    EXPECT_TRUE(SessionAccepted());
}

TEST_F(CloudSession, RefusedLoginShowsItsMessageOnceAndNeverTriesAgain)
{
    fake.loginResult = 5;
    Open();
    Clock::Advance(5000);
    ASSERT_TRUE(fake.WaitForDatagrams(CHSMSG_LOGIN, 1, 5000));
    ASSERT_TRUE(PumpUntil([&] { return !MainMessage().isEmpty(); }));
    EXPECT_EQ(MainMessage(), LoadStringW(1433));
    EXPECT_EQ(dlg->m_pUdpLogin, nullptr);
    // Ten minutes later: no second login, no second message.
    Clock::Advance(600000);
    EXPECT_EQ(dlg->m_pUdpLogin, nullptr);
    EXPECT_EQ(Logins(), 1u);
    EXPECT_EQ(LogCount("the alarm server refused the login"), 1u);
}

TEST_F(CloudSession, RefusedDatagramsBackOffUntilALoginIsAccepted)
{
    fake.CloseUdp();
    Open();
    Clock::Advance(5000);
    for (int wait : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(PumpUntil([&] { return dlg->m_pUdpLogin == nullptr; })) << "the session ends with status 4";
        Clock::Advance(static_cast<uint64_t>(wait - 1));
        EXPECT_EQ(dlg->m_pUdpLogin, nullptr);
        Clock::Advance(1);
        EXPECT_NE(dlg->m_pUdpLogin, nullptr);
    }
    // The server is back: the next session is accepted, and after that the wait starts at 1 s.
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_pUdpLogin == nullptr; }));
    ASSERT_TRUE(fake.OpenUdp());
    Clock::Advance(60000);
    ASSERT_TRUE(SessionAccepted());
    fake.CloseUdp();
    Clock::Advance(7000);
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_pUdpLogin == nullptr; }));
    Clock::Advance(999);
    EXPECT_EQ(dlg->m_pUdpLogin, nullptr);
    Clock::Advance(1);
    EXPECT_NE(dlg->m_pUdpLogin, nullptr);
}

TEST_F(CloudSession, NotificationsChangeTheDeviceList)
{
    g_lstDevInfo = {CloudRecord("3000002", "Door", 0), CloudRecord("3000003", "Yard", 1),
                    CloudRecord("3000004", "Gone", 1), CloudRecord("3000005", "Moves", 1)};
    FakeCloudDevice added;
    added.id = "3000009";
    added.sn = "SN-NEW";
    added.name = "Porch";
    added.ptz = 0;
    fake.AddDevice(added);
    Open();
    Clock::Advance(5000);
    ASSERT_TRUE(SessionAccepted());

    // Datagrams of another port (dropped by the system) or with another magic change nothing;
    // the third one shows that the first two were behind it.
    ASSERT_TRUE(fake.Notify(3000002, 100001002, "", true));
    ASSERT_TRUE(fake.Notify(3000002, 100001002, "", false, "zwkx"));
    ASSERT_TRUE(fake.Notify(3000003, 100001003, ""));
    ASSERT_TRUE(PumpUntil([] { return Find("3000003")->Online == 0; }));
    EXPECT_EQ(Find("3000002")->Online, 0);

    // Online and offline.
    fake.Notify(3000002, 100001002, "");
    EXPECT_TRUE(PumpUntil([] { return Find("3000002")->Online == 1; }));
    fake.Notify(3000002, 100001003, "");
    EXPECT_TRUE(PumpUntil([] { return Find("3000002")->Online == 0; }));

    // A device added to the account is fetched with the account's login and added.
    fake.Notify(3000009, 100001001, "");
    ASSERT_TRUE(PumpUntil([] { return Find("3000009") != nullptr; }));
    const DevInfoRecord& porch = *Find("3000009");
    EXPECT_STREQ(porch.DevName, "Porch");
    EXPECT_EQ(porch.nPltDev, 1);
    EXPECT_EQ(porch.UseP2P, 1) << "no command port: P2P";
    EXPECT_EQ(porch.VisitMod, 3);
    EXPECT_STREQ(porch.p2pSvr, "p2p.fake");
    EXPECT_STREQ(porch.p2pSvrList, "relay.fake");
    EXPECT_STREQ(porch.GroupName, "Default");
    EXPECT_NE(porch.pRtspEvent1, nullptr);
    EXPECT_NE(porch.pRtspEvent2, nullptr);
    const auto logins = fake.RequestsTo("/client/login.php");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins.back().form.at("devid"), "3000009");
    EXPECT_EQ(logins.back().user, "acct");
    EXPECT_EQ(logins.back().pass, Digest("pw"));
    // An answer that lists more of the account than the device notified about adds that one only.
    FakeCloudDevice shed = added, stray = added;
    shed.id = "3000010";
    shed.sn = "SN-SHED";
    stray.id = "3000011";
    stray.sn = "SN-STRAY";
    fake.SetHandler("/client/login.php", [=](const CFakeCloud::Request&) {
        CFakeCloud::Answer a;
        a.body = FakeCloudAnswer({stray, shed, added});
        return a;
    });
    fake.Notify(3000010, 100001001, "");
    ASSERT_TRUE(PumpUntil([] { return Find("3000010") != nullptr; }));
    EXPECT_EQ(Find("3000011"), nullptr);
    fake.ClearHandler("/client/login.php");
    dlg->RemoveDevice("3000010");

    // A re-address of four lines does not parse: the device stays as it was.
    fake.Notify(3000005, 100001004, "ip:10.9.9.9\r\nptz:7001\r\nweb:80\r\nvideo:556");
    ASSERT_TRUE(PumpUntil([&] { return LogCount("device 3000005 not re-addressed, 4 lines instead of 5") == 1; }));
    EXPECT_STREQ(Find("3000005")->IPAddr, "10.0.0.1");
    // Five lines move it, with new stream objects.
    const CRtspEvents* oldStream = Find("3000005")->pRtspEvent1;
    fake.Notify(3000005, 100001004, "ip:10.9.9.9\r\nptz:7001\r\nweb:80\r\nvideo:556\r\nend:0");
    ASSERT_TRUE(PumpUntil([] { return Find("3000005") && std::strcmp(Find("3000005")->IPAddr, "10.9.9.9") == 0; }));
    const DevInfoRecord& moved = *Find("3000005");
    EXPECT_EQ(moved.PtzPort, 7001);
    EXPECT_EQ(moved.VideoPort, 556);
    EXPECT_STREQ(moved.DevName, "Moves");
    EXPECT_NE(moved.pRtspEvent1, nullptr);
    EXPECT_NE(moved.pRtspEvent1, oldStream);

    // A device that left the account goes.
    fake.Notify(3000004, 200000003, "");
    EXPECT_TRUE(PumpUntil([] { return Find("3000004") == nullptr; }));
    EXPECT_EQ(g_lstDevInfo.size(), 4u);
}

TEST_F(CloudSession, CloudViewsAreReportedOnce)
{
    if (!CDevSimRtsp::Available())
        GTEST_SKIP() << "built without GStreamer's RTSP server";
    CDevSim sim;
    DevSimDeviceConfig cam;
    cam.address = "127.0.0.155";
    cam.cmdPort = 0;
    cam.videoPort = 0;
    cam.password = "cam-pw";
    cam.rtsp = true;
    ASSERT_EQ(sim.AddDevice(cam), 0);
    const int rtspPort = sim.GetDevice(0).config.videoPort;
    auto rtsp = [&](const char* id, const char* name, int plt) {
        DevInfoRecord r = CloudRecord(id, name, 1);
        CopyText(r.IPAddr, "127.0.0.155");
        CopyText(r.LoginPsw, "cam-pw");
        r.VideoPort = rtspPort;
        r.RtpOverRtsp = 1;
        r.UseP2P = 0;
        r.VisitMod = 0;
        r.nPltDev = plt;
        return r;
    };
    DevInfoRecord nvr = CloudRecord("4000002", "NVR", 1);
    nvr.DevType = 4;
    DevInfoRecord ch1 = nvr, ch2 = nvr;
    CopyText(ch1.DevName, "Channel-1");
    ch1.CurNVRChannel = 1;
    CopyText(ch2.DevName, "Channel-2");
    ch2.CurNVRChannel = 2;
    g_lstDevInfo = {rtsp("4000001", "CloudCam", 1), nvr, ch1, ch2, rtsp("127.0.0.155", "LocalCam", 0),
                    CloudRecord("4000009", "Marker", 1)};
    Open();
    Clock::Advance(600);  // the device tree makes the stream objects
    CVideoWnd* const* w = dlg->m_pVideoManagerDlg->m_pVideoWnd;

    // A cloud camera reached over RTSP (UseP2P 0: P2P type 1) gets its first picture.
    DevInfoRecord* cloudCam = Find("4000001");
    ASSERT_EQ(w[0]->AddWatch(cloudCam, 0), 0);
    ASSERT_EQ(g_lstRcvStatus.size(), 1u);
    EXPECT_EQ(g_lstRcvStatus.front().nP2pType, 1);
    // A device that is not the cloud's is never noted.
    ASSERT_EQ(w[1]->AddWatch(Find("127.0.0.155"), 0), 0);
    EXPECT_EQ(g_lstRcvStatus.size(), 1u);
    ASSERT_TRUE(PumpUntil(
        [&] { return cloudCam->pRtspEvent1->m_nConStat.load() == 1 || cloudCam->pRtspEvent2->m_nConStat.load() == 1; },
        20000));

    // 7 s on, two channels of a cloud recorder open (P2P: type 0; they get no picture).
    Clock::Advance(7000);
    EXPECT_EQ(g_lstRcvStatus.size(), 1u) << "not yet 8 s";
    ASSERT_EQ(w[2]->AddWatch(Find("4000002", "Channel-1"), 0), 0);
    ASSERT_EQ(w[3]->AddWatch(Find("4000002", "Channel-2"), 0), 0);
    EXPECT_EQ(g_lstRcvStatus.size(), 3u);
    // The first tick 8 s or more after the camera opened (the ticks run 400 ms after its opening:
    // at 8.4 s) reports it, connected.
    Clock::Advance(1399);
    EXPECT_EQ(g_lstRcvStatus.size(), 3u);
    Clock::Advance(1);
    EXPECT_EQ(g_lstRcvStatus.size(), 2u);
    ASSERT_TRUE(fake.WaitForRequests("/report/postreport.php", 1, 10000));
    // Closed 3 s after they opened, without a picture: both views of the recorder are reported
    // at once when one of them stops.
    Clock::Advance(1600);
    w[2]->StopWatch(1);
    EXPECT_TRUE(g_lstRcvStatus.empty());
    ASSERT_TRUE(fake.WaitForRequests("/report/postreport.php", 3, 10000));
    // Nothing is left to report: later ticks and closes add nothing before the marker's report.
    Clock::Advance(10000);
    w[0]->StopWatch(1);
    w[3]->StopWatch(1);
    ASSERT_EQ(w[4]->AddWatch(Find("4000009"), 0), 0);
    w[4]->StopWatch(1);
    ASSERT_TRUE(fake.WaitForRequests("/report/postreport.php", 4, 10000));
    const auto reports = fake.RequestsTo("/report/postreport.php");
    std::vector<std::string> bodies;
    for (const auto& r : reports)
        bodies.push_back(r.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"devid=4000001&constat=1&p2ptype=1", "devid=4000002&constat=0&p2ptype=0",
                                                 "devid=4000002&constat=0&p2ptype=0", "devid=4000009&constat=0&p2ptype=0"}));
    w[1]->StopWatch(1);
}
