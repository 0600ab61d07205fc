// The device page and the device panel's auto-play in the running main window, on two offscreen
// screens, against simulated devices on loopback: adds of every kind (and their refusals) that the
// devices see log in; deletes that empty the windows on both screens, close the logins, release
// the stream objects and drop the record schemes' entries, and end an ONVIF subscription; modifies
// by name only, by address (the window reopens 4 s later) and after a click elsewhere; a group of
// 20 cameras opened into 16 windows and an extension screen of 4.
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/OnvifProbe.h"
#include "devices/SettingDevInfoDlg.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "platform/Clock.h"
#include "support/QtWait.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

// The simulator's RTSP server runs GStreamer in this process; GLib keeps a buffer of its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// Drives the running main window on two offscreen screens against simulated devices on loopback.
// The scenarios are the config page's add, delete and modify buttons and the device panel's
// right-click auto-play. SetUp fills the screen, rights and mode globals, then each test registers
// simulator devices with Device, builds records with Record, and calls Open. Open writes and
// reloads the device file, starts the window and waits for the given number of records to show
// online. Tests that use the page call ShowDevicePage before clicking; results are read from
// g_lstDevInfo, the video windows, the simulator's counters and the saved XML files. TearDown
// resets the clock, closes the window and empties the global lists so the next test starts from
// nothing.
const char kPassword[] = "page-pw";
using D = CSettingDevInfoDlg;

// Waits the full `ms`, because the predicate is never true; used to give a late login time to be
// counted before the count is checked.
void Pump(int ms)
{
    WaitFor([] { return false; }, ms);
}

int Watching(CVideoManagerDlg* m)
{
    // Counts watching windows among the first 64 slots; a null slot adds nothing.
    int n = 0;
    for (int i = 0; i < 64; ++i)
        n += m->m_pVideoWnd[i] && m->m_pVideoWnd[i]->m_bWatching;
    return n;
}

int Count(const std::vector<std::string>& lines, const std::string& part)
{
    // Counts lines, not occurrences: a line holding `part` twice adds one.
    int n = 0;
    for (const std::string& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}

class DevicePagesDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The delete and auto-play tests take the extension screen's video manager from the front
        // of m_lstExtScreen, so a one-screen run stops here.
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-screen offscreen configuration";
        const QRect main = QGuiApplication::primaryScreen()->geometry();
        g_nScreenWidth = main.width();
        g_nScreenHeight = main.height();
        g_nLayoutScreenHeight = main.height();
        // Every right is granted so no page action is refused for lack of rights.
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        MonitorMode = 1;
        DefDisplayMode = 4;
        // Cleared here and in TearDown; the add test sets it only for its last case, so no other
        // case or test sees it set.
        g_szQuenzNumber[0] = 0;
    }
    void TearDown() override
    {
        // A test that fails while the clock is manual would otherwise leave it frozen for the
        // tests after it.
        Clock::SetManual(false);
        // Stops the window's work first when it has not marked itself closable, before the
        // unique_ptr destroys it.
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        DeviceListRouteTable() = DeviceListRoutes{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        g_lstRecoverInfo.clear();
        // The scheme list holds raw pointers owned by the tests, so each is deleted before the
        // list is cleared.
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        g_szQuenzNumber[0] = 0;
        MonitorMode = 1;
    }

    int Device(DevSimKind kind, const char* addr, const std::string& password = kPassword)
    {
        DevSimDeviceConfig c;
        c.kind = kind;
        c.address = addr;
        // Port 0 leaves the choice to the simulator; tests read the chosen ports back through
        // GetDevice, as CmdPort does.
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = password;
        if (kind == DevSimKind::Onvif)
            c.onvifPort = 0;
        const int d = sim.AddDevice(c);
        // A failed add is reported but its negative index is still returned.
        EXPECT_GE(d, 0) << addr;
        return d;
    }
    int CmdPort(int d) { return sim.GetDevice(d).config.cmdPort; }

    // A record pulled over the device protocol (kmd://), which the simulator serves on its
    // command port.
    DevInfoRecord Record(int d, int type, const char* name, const char* id = nullptr)
    {
        const DevSimDeviceState s = sim.GetDevice(d);
        DevInfoRecord r;
        r.DevType = type;
        CopyText(r.DevId, id ? id : s.config.address.c_str());
        CopyText(r.DevName, name);
        CopyText(r.GroupName, "Default");
        CopyText(r.IPAddr, s.config.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, kPassword);
        r.PtzPort = s.config.cmdPort;
        r.VideoPort = s.config.cmdPort;
        r.CfgPort = s.config.cmdPort;
        r.VisitMod = 1;
        return r;
    }

    // The device file as a start-up finds it, then the main window's start; `online` records
    // logged in.
    void Open(const std::vector<DevInfoRecord>& recs, int online)
    {
        std::filesystem::create_directories(env.Home().File("Config"));
        // Both files are loaded before the lists are replaced; what they read is overwritten or
        // cleared below.
        LoadDevInfo();
        LoadRecInfo();
        g_lstDevInfo.assign(recs.begin(), recs.end());
        g_lstDevGroupInfo.clear();
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        // A single group named "Default", which every record from Record names and the auto-play
        // test finds in the tree.
        g.nType = 1;
        g_lstDevGroupInfo.push_back(g);
        SaveDevInfo();
        // The lists are emptied and the file read back, so the window starts only from what the
        // file holds; a non-zero load result stops the test.
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ASSERT_EQ(LoadDevInfo(), 0);
        // The command channel exists before the device tree starts, with a login answer and a
        // silence that a busy machine never runs out: every login the devices see is one the
        // program asked for, none a retry.
        if (!g_pDevLinkCtrl) {
            g_pDevLinkCtrl = new CDevLinkCtrl;
            DevLinkTimings t;
            t.nConnectTimeoutMs = 30000;
            t.nSilenceMs = 60000;
            g_pDevLinkCtrl->SetTimings(t);
        }
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        // Two of the window's timers are killed right after Create, so they never fire during the
        // test.
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH);
        dlg->show();
        ASSERT_TRUE(WaitFor([&] { return g_pStreamFetchCtrl != nullptr; }, 10000));
        // With `online` 0 this passes at once, as in the add test that starts from an empty file.
        ASSERT_TRUE(WaitFor(
            [&] {
                int n = 0;
                for (auto& r : g_lstDevInfo)
                    n += r.Online == 1;
                return n >= online;
            },
            20000))
            << "the devices log in";
        // `c` and `page` are set only after the window is up; every page helper below relies on
        // them.
        c = dlg->m_pCfgManagerDlg;
        ASSERT_NE(c, nullptr);
        page = c->m_pSettingDevInfoDlg;
        ASSERT_NE(page, nullptr);
    }
    void ShowDevicePage()
    {
        // The Config button comes first, then the device page; the asserts pin page PAGE_CONFIG,
        // sub-page 0 and a visible page.
        dlg->m_pPageDlg->OnBnClickedBtnConfig();
        dlg->ShowCfgDevicePage();
        ASSERT_EQ(g_nCurPage, PAGE_CONFIG);
        ASSERT_EQ(g_nCfgPage, 0);
        ASSERT_TRUE(page->isVisible());
    }

    DevInfoRecord* Find(const char* name)
    {
        // The pointer points into g_lstDevInfo; once that record is removed or rebuilt it must not
        // be used, so tests look it up again after each action.
        for (auto& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, name) == 0)
                return &r;
        return nullptr;
    }
    int Records(const char* id)
    {
        // Counts by DevId, not name: an NVR and four channel records sharing its id give 5.
        int n = 0;
        for (auto& r : g_lstDevInfo)
            n += std::strcmp(r.DevId, id) == 0;
        return n;
    }
    QString Msg() const { return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(); }
    // Emptying the label first means a click that writes no message reads as empty, not as the
    // previous case's text.
    void ClearMsg() { page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->clear(); }
    void Click(int id) { QTest::mouseClick(page->GetDlgItemAs<QPushButton>(id), Qt::LeftButton); }
    // Shows a record the way a click in the centre's device panel does.
    void Select(const char* name)
    {
        DevInfoRecord* r = Find(name);
        ASSERT_NE(r, nullptr) << name;
        // The global copy is set before the window's selection handler runs, matching what a panel
        // click leaves behind.
        g_stCurDevInfo = *r;
        dlg->OnDevTreeSelDevice(r);
        ASSERT_STREQ(page->m_stCurDevInfo.DevName, name);
    }
    void FillForm(int type, const std::string& name, const std::string& addr, const std::string& vport,
                  const std::string& pport, const std::string& login, const std::string& psw, int stream = 1)
    {
        // The form is cleared first, so nothing from an earlier case or selection carries over.
        page->DisplayDevInfo(nullptr);
        page->m_pCmbType->setCurrentIndex(type);
        // The type's change handler runs before the text fields are filled, so whatever it puts in
        // the form is overwritten by the case's values.
        page->OnCbnSelchangeDevType();
        page->m_pEditName->setText(QString::fromStdString(name));
        page->m_pEditAddress->setText(QString::fromStdString(addr));
        page->m_pEditVideoPort->setText(QString::fromStdString(vport));
        page->m_pEditPtzPort->setText(QString::fromStdString(pport));
        page->m_pEditLogin->setText(QString::fromStdString(login));
        page->m_pEditPassword->setText(QString::fromStdString(psw));
        // The stream index is set only when the combo has that many entries; otherwise its current
        // selection stays.
        if (page->m_pCmbStream->count() > stream)
            page->m_pCmbStream->setCurrentIndex(stream);
    }
    RecSchemeInfo* Scheme(const std::vector<const char*>& names)
    {
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, "Night");
        for (const char* n : names)
            s->lstDev.push_back(*Find(n));
        g_lstRecSchemeInfo.push_back(s);
        // Saved at once so Schemes reads this content from RecInfo.xml.
        EXPECT_TRUE(SaveRecInfo());
        return s;
    }
    // Tests search this text for ">Name<" so a name is not matched inside a longer one.
    std::string Schemes() { return ReadAll(env.Home().File("Config/RecInfo.xml")); }

    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
    CCfgManagerDlg* c = nullptr;
    CSettingDevInfoDlg* page = nullptr;
};

} // namespace

TEST_F(DevicePagesDevsim, AddEveryKindAndTheRefusals)
{
    const int enc = Device(DevSimKind::Dvs, "127.0.4.1");
    const int nvr = Device(DevSimKind::KmdNvr, "127.0.4.2");
    const int dec = Device(DevSimKind::Decoder, "127.0.4.3");
    char digest[33];
    // The simulator expects the upper-case hex digest of "md5-pw", while the form is filled with
    // the plain text; the login works only if the digest is what is stored and sent.
    Md5HexUpper("md5-pw", digest);
    const int md5 = Device(DevSimKind::Ipc, "127.0.4.4", digest);
    // An empty device file, so no login is waited for; every record comes from the adds below.
    ASSERT_NO_FATAL_FAILURE(Open({}, 0));
    ShowDevicePage();
    auto port = [&](int d) { return std::to_string(CmdPort(d)); };
    const std::string nvrVideo = std::to_string(sim.GetDevice(nvr).config.videoPort);
    struct Case {
        const char* what;
        int type;
        std::string name, addr, vport, pport, login, psw;
        UINT msg;
        // Counted as records with CurNVRChannel 0, so NVR channel records are left out. The
        // encoder adds five (Enc-Stream1..5) for 5, the NVR its own record for 6, the decoder 7,
        // each refusal keeps 7 and Md5cam makes 8.
        size_t records;   // in the list afterwards
    };
    const Case cases[] = {
        {"encoder", D::TYPE_DVS, "Enc", "127.0.4.1", port(enc), port(enc), "admin", kPassword, 609, 5},
        {"NVR speaking KMD", D::TYPE_NVR_KMD, "Rec", "127.0.4.2", nvrVideo, port(nvr), "admin", kPassword, 609, 6},
        {"decoder with empty ports", D::TYPE_DECODER, "Dec", "127.0.4.3", "", "", "admin", kPassword, 609, 7},
        {"no password", D::TYPE_IPC, "Cam", "127.0.4.9", "554", "8091", "admin", "", 607, 7},
        {"no command port", D::TYPE_IPC, "Cam", "127.0.4.9", "554", "", "admin", "pw", 607, 7},
        {"hash in the login", D::TYPE_IPC, "Cam", "127.0.4.9", "554", "8091", "ad#min", "pw", 630, 7},
        {"a name in use", D::TYPE_IPC, "Enc-Stream2", "127.0.4.9", "554", "8091", "admin", "pw", 608, 7},
        {"an address and ports in use", D::TYPE_IPC, "Other", "127.0.4.1", port(enc), port(enc), "admin", "pw", 608, 7},
        {"a login too long for its field", D::TYPE_IPC, "Cam", "127.0.4.9", "554", "8091", std::string(45, 'u'), "pw", 60013, 7},
        {"the MD5 switch", D::TYPE_IPC, "Md5cam", "127.0.4.4", port(md5), port(md5), "admin", "md5-pw", 609, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Set only before the last case, so the earlier adds run with it empty.
        if (std::string(k.name) == "Md5cam")
            CopyText(g_szQuenzNumber, "QZ");   // the deployment stores digests
        FillForm(k.type, k.name, k.addr, k.vport, k.pport, k.login, k.psw);
        ClearMsg();
        Click(D::IDC_BTN_DEV_ADD);
        if (k.msg == 60013)
            EXPECT_TRUE(Msg().contains("39")) << Msg().toStdString();
        else
            EXPECT_EQ(Msg(), LoadStringW(k.msg));
        size_t n = 0;
        for (auto& r : g_lstDevInfo)
            n += r.CurNVRChannel == 0;
        EXPECT_EQ(n, k.records);
    }
    // The encoder: five stream channels with their selectors, each logged in (one session).
    const char* res[5] = {"10", "20", "30", "40", "cif"};
    int linkId = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "Enc-Stream" + std::to_string(i + 1);
        const DevInfoRecord* r = Find(name.c_str());
        ASSERT_NE(r, nullptr) << name;
        EXPECT_STREQ(r->DevId, "Enc");
        EXPECT_STREQ(r->Resolution, res[i]);
        EXPECT_GT(r->lDevLinkId, 0);
        EXPECT_NE(r->pRtspEvent1, nullptr);
        // The first link id seen becomes the reference, and each of the five must equal it.
        linkId = linkId ? linkId : r->lDevLinkId;
        EXPECT_EQ(r->lDevLinkId, linkId) << "one session serves the five logins";
    }
    EXPECT_TRUE(WaitFor([&] {
        int online = 0;
        for (auto& r : g_lstDevInfo)
            online += r.DevType == 0 && r.Online == 1;
        // Both conditions must hold together: five encoder channels online and exactly one session
        // at the encoder.
        return online == 5 && sim.GetDevice(enc).sessions == 1;
    }, 15000)) << "the encoder saw its login and every channel shows online";
    // The NVR: its own record, then its channels once it reports them.
    const DevInfoRecord* rec = Find("Rec");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->DevType, 4);
    EXPECT_EQ(rec->KmdNvr, 1);
    EXPECT_EQ(rec->CfgPort, CmdPort(nvr));
    // Five records carry the id "Rec": its own and four others reported later, plus at least one
    // session at the device.
    EXPECT_TRUE(WaitFor([&] { return Records("Rec") == 5 && sim.GetDevice(nvr).sessions >= 1; }, 15000));
    // The decoder: no ports, no stream objects, no session on port 0.
    const DevInfoRecord* decoder = Find("Dec");
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->VideoPort, 0);
    EXPECT_EQ(decoder->PtzPort, 0);
    EXPECT_EQ(decoder->pRtspEvent1, nullptr);
    // The decoder was added with empty ports and is checked to have no session at the simulator.
    EXPECT_EQ(sim.GetDevice(dec).sessions, 0);
    // The MD5 switch: the digest is stored and logged in with.
    const DevInfoRecord* m5 = Find("Md5cam");
    ASSERT_NE(m5, nullptr);
    // The stored password is the digest, not "md5-pw" as typed.
    EXPECT_STREQ(m5->LoginPsw, digest);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(md5).sessions == 1; }, 15000));
    // The device file and the centre's device panel have them.
    const std::string file = ReadAll(env.Home().File("Config/DevInfo.xml"));
    // Each name is searched between '>' and '<', so "Rec" does not match inside another element's
    // text.
    for (const char* n : {"Enc-Stream5", "Rec", "Dec", "Md5cam"})
        EXPECT_NE(file.find(std::string(">") + n + "<"), std::string::npos) << n;
    bool inTree = false;
    // The tree walk continues after a hit; `inTree` stays true once set.
    for (QTreeWidgetItemIterator it(&c->m_pDeviceListDlg->m_tree); *it; ++it)
        inTree = inTree || (*it)->text(0) == "Md5cam";
    EXPECT_TRUE(inTree);
}

TEST_F(DevicePagesDevsim, DeleteEmptiesWindowsOnBothScreensAndClosesLogins)
{
    const int enc = Device(DevSimKind::Dvs, "127.0.4.11");
    const int nvr = Device(DevSimKind::Nvr, "127.0.4.12");
    const int cam = Device(DevSimKind::Onvif, "127.0.4.13");
    const int keep = Device(DevSimKind::Ipc, "127.0.4.14");
    std::vector<DevInfoRecord> recs;
    // The five selectors, in stream order, that the add test expects the page to give an encoder.
    const char* res[5] = {"10", "20", "30", "40", "cif"};
    for (int n = 1; n <= 5; ++n) {
        recs.push_back(Record(enc, 0, ("Enc-Stream" + std::to_string(n)).c_str(), "Enc"));
        CopyText(recs.back().Resolution, res[n - 1]);
    }
    recs.push_back(Record(nvr, 4, "Nvr"));
    DevInfoRecord onvif = Record(cam, 1, "Yard");
    onvif.OnvifDev = 1;
    onvif.VisitMod = 0;
    // The ONVIF service address is built from the port the simulator chose.
    CopyText(onvif.OnvifSerAddr, "http://127.0.4.13:" + std::to_string(sim.GetDevice(cam).config.onvifPort) +
                                     "/onvif/device_service");
    recs.push_back(onvif);
    recs.push_back(Record(keep, 1, "Keep"));
    // Seven records log in: five encoder channels, the NVR and the camera that stays, plus the
    // ONVIF camera; Open returns once seven show online.
    ASSERT_NO_FATAL_FAILURE(Open(recs, 7));
    ASSERT_TRUE(WaitFor([&] { return Records("127.0.4.12") == 5 && Find("Channel-1") && Find("Channel-1")->Online == 1; }, 15000))
        << "the NVR reports its channels";
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(cam).onvifSubscriptions == 1; }, 20000)) << "the camera's alarms are subscribed";
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    CVideoManagerDlg* ext = dlg->m_lstExtScreen.front().pVideoManager;
    // Encoder stream 1 goes to main window 0, stream 2 to extension window 0 and NVR channel 1 to
    // main window 1, so the deletes can be checked on both screens.
    ASSERT_EQ(main->AddWatch(0, Find("Enc-Stream1"), 1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(ext->AddWatch(0, Find("Enc-Stream2"), 1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(main->AddWatch(1, Find("Channel-1"), 1, 0, 0, 1, 0, 0), 0);
    // Two pulls at the encoder and one at the NVR before anything is deleted.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(enc).mediaStreams == 2 && sim.GetDevice(nvr).mediaStreams == 1; }, 15000))
        << "the windows pull their streams";
    // The scheme mixes records that will be deleted with "Keep", which must survive every delete.
    Scheme({"Enc-Stream1", "Enc-Stream3", "Channel-1", "Keep"});
    ShowDevicePage();

    // The encoder: every stream channel, both windows, its session and pulls.
    Select("Enc-Stream1");
    ClearMsg();
    Click(D::IDC_BTN_DEV_DEL);
    EXPECT_EQ(Msg(), LoadStringW(610));
    EXPECT_EQ(Records("Enc"), 0);
    EXPECT_FALSE(main->m_pVideoWnd[0]->m_bWatching);
    EXPECT_FALSE(ext->m_pVideoWnd[0]->m_bWatching);
    // Main window 1 shows the NVR channel, which the encoder's delete must leave playing.
    EXPECT_TRUE(main->m_pVideoWnd[1]->m_bWatching);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(enc).sessions == 0 && sim.GetDevice(enc).mediaStreams == 0; }, 15000));
    // No "Enc-Stream" text remains in the scheme file, while the NVR channel entry is still there.
    EXPECT_EQ(Schemes().find("Enc-Stream"), std::string::npos);
    EXPECT_NE(Schemes().find(">Channel-1<"), std::string::npos);

    // The NVR: its own record and its channels.
    Select("Nvr");
    Click(D::IDC_BTN_DEV_DEL);
    EXPECT_EQ(Records("127.0.4.12"), 0);
    EXPECT_FALSE(main->m_pVideoWnd[1]->m_bWatching);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(nvr).sessions == 0 && sim.GetDevice(nvr).mediaStreams == 0; }, 15000));
    EXPECT_EQ(Schemes().find(">Channel-1<"), std::string::npos);

    // The ONVIF camera: its subscription ends at the camera and the prober lets it go.
    auto probed = [&] {
        // The probe list is read under its mutex because the prober changes it from its own
        // thread.
        std::lock_guard<std::mutex> lk(g_csOnvifProbe);
        for (const OnvifProbeEntry* e : g_vecOnvifProbe)
            if (std::strstr(e->szSerAddr, "127.0.4.13"))
                return true;
        return false;
    };
    ASSERT_TRUE(probed());
    Select("Yard");
    Click(D::IDC_BTN_DEV_DEL);
    EXPECT_EQ(Find("Yard"), nullptr);
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(cam).onvifSubscriptions == 0; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return !probed(); }, 15000));

    // Nothing selected any more: nothing to remove.
    page->DisplayDevInfo(nullptr);
    ClearMsg();
    Click(D::IDC_BTN_DEV_DEL);
    EXPECT_EQ(Msg(), LoadStringW(611));
    // Every removed record's stream objects have been released (the sanitizers watch the rest).
    EXPECT_TRUE(WaitFor([] { return RetiredStreamObjectCount() == 0; }, 15000));
    EXPECT_NE(Find("Keep"), nullptr);
    EXPECT_NE(Schemes().find(">Keep<"), std::string::npos);
    const std::string file = ReadAll(env.Home().File("Config/DevInfo.xml"));
    EXPECT_EQ(file.find("Enc-Stream"), std::string::npos);
    EXPECT_EQ(file.find(">Yard<"), std::string::npos);
    EXPECT_NE(file.find(">Keep<"), std::string::npos);
}

TEST_F(DevicePagesDevsim, ModifyByNameByAddressAndAfterAClickElsewhere)
{
    const int a = Device(DevSimKind::Ipc, "127.0.5.1");
    const int b = Device(DevSimKind::Ipc, "127.0.5.2");
    const int moved = Device(DevSimKind::Ipc, "127.0.5.4");
    ASSERT_NO_FATAL_FAILURE(Open({Record(a, 1, "Gate"), Record(b, 1, "Hall")}, 2));
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    // A nine-window layout, so window 7 used later exists.
    main->SetDisplayMode(9, 0, 1);
    ASSERT_EQ(main->AddWatch(0, Find("Gate"), 1, 0, 0, 1, 0, 1), 0);
    RecSchemeInfo* scheme = Scheme({"Gate", "Hall"});
    ShowDevicePage();
    // The baseline is taken only after the first "|1012|" query has arrived, so the rename's query
    // is the one counted above it.
    ASSERT_TRUE(WaitFor([&] { return Count(sim.GetDevice(a).auxReceived, "|1012|") >= 1; }, 15000));
    const int logins = sim.GetDevice(a).loginsAccepted;
    const int queries = Count(sim.GetDevice(a).auxReceived, "|1012|");

    // A new name only: no new login, the device is asked for its information again, the window's
    // copy and the schemes follow.
    Select("Gate");
    page->m_pEditName->setText("Gate-North");
    ClearMsg();
    Click(D::IDC_BTN_DEV_MODIFY);
    EXPECT_EQ(Msg(), LoadStringW(614));
    ASSERT_NE(Find("Gate-North"), nullptr);
    EXPECT_STREQ(main->m_pVideoWnd[0]->m_DevInfo.DevName, "Gate-North");
    EXPECT_TRUE(main->m_pVideoWnd[0]->m_bWatching);
    EXPECT_STREQ(scheme->lstDev.front().DevName, "Gate-North");
    EXPECT_NE(Schemes().find(">Gate-North<"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Count(sim.GetDevice(a).auxReceived, "|1012|") > queries; }, 15000));
    // Gives any extra login time to arrive before the login count is compared.
    Pump(300);
    EXPECT_EQ(sim.GetDevice(a).loginsAccepted, logins);
    EXPECT_EQ(Find("Gate-North")->Online, 1);

    // A click on another device in the live panel changes only what that panel copies: the
    // modify applies to the device the page shows.
    dlg->m_pPageDlg->OnBnClickedBtnLive();
    QTreeWidgetItem* hallItem = nullptr;
    for (QTreeWidgetItemIterator it(&dlg->m_pDeviceListDlg->m_tree); *it; ++it)
        if ((*it)->text(0) == "Hall")
            hallItem = *it;
    ASSERT_NE(hallItem, nullptr);
    // The panel click changes g_stCurDevInfo to "Hall", while the page keeps showing "Gate-North";
    // the modify below must use the page's device.
    dlg->m_pDeviceListDlg->OnClickItem(hallItem);
    ASSERT_STREQ(g_stCurDevInfo.DevName, "Hall");
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    ASSERT_STREQ(page->m_stCurDevInfo.DevName, "Gate-North") << "the page still shows its device";
    page->m_pEditName->setText("Gate-2");
    Click(D::IDC_BTN_DEV_MODIFY);
    EXPECT_EQ(Msg(), LoadStringW(614));
    ASSERT_NE(Find("Gate-2"), nullptr);
    EXPECT_STREQ(Find("Gate-2")->IPAddr, "127.0.5.1");
    ASSERT_NE(Find("Hall"), nullptr);
    EXPECT_STREQ(Find("Hall")->IPAddr, "127.0.5.2");

    // A new address while the camera shows in window 7: the record is rebuilt under the new
    // address and the window opens it again 4 s later.
    ASSERT_EQ(main->StopWatch(0, 1), 0);
    ASSERT_EQ(main->AddWatch(7, Find("Gate-2"), 1, 0, 0, 1, 0, 1), 0);
    Select("Gate-2");
    page->m_pEditAddress->setText("127.0.5.4");
    page->m_pEditVideoPort->setText(QString::number(CmdPort(moved)));
    page->m_pEditPtzPort->setText(QString::number(CmdPort(moved)));
    // The clock is manual from here, so the reopen happens only when the test advances it.
    Clock::SetManual(true);
    Click(D::IDC_BTN_DEV_MODIFY);
    EXPECT_EQ(Msg(), LoadStringW(614));
    DevInfoRecord* rebuilt = Find("Gate-2");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_STREQ(rebuilt->DevId, "127.0.5.4");
    EXPECT_EQ(Records("127.0.5.1"), 0);
    EXPECT_FALSE(main->m_pVideoWnd[7]->m_bWatching);
    // 3999 ms leaves the window closed; one more millisecond reaches 4000 ms and it opens.
    Clock::Advance(3999);
    EXPECT_FALSE(main->m_pVideoWnd[7]->m_bWatching);
    Clock::Advance(1);
    EXPECT_TRUE(main->m_pVideoWnd[7]->m_bWatching);
    EXPECT_STREQ(main->m_pVideoWnd[7]->m_DevInfo.DevId, "127.0.5.4");
    Clock::SetManual(false);
    // The scheme's copy followed the move to the new address.
    EXPECT_STREQ(scheme->lstDev.front().DevId, "127.0.5.4") << "the scheme keeps recording the device";
    // The old address's session is gone and exactly one session is open at the new one.
    EXPECT_TRUE(WaitFor([&] { return sim.GetDevice(a).sessions == 0 && sim.GetDevice(moved).sessions == 1; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return Find("Gate-2") && Find("Gate-2")->Online == 1; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return RetiredStreamObjectCount() == 0; }, 15000));
}

TEST_F(DevicePagesDevsim, AutoPlayTwentyCamerasIntoSixteenWindowsAndAnExtensionScreenOfFour)
{
    std::vector<DevInfoRecord> recs;
    for (int i = 1; i <= 20; ++i) {
        const std::string addr = "127.0.6." + std::to_string(i);
        const int d = Device(DevSimKind::Ipc, addr.c_str());
        recs.push_back(Record(d, 1, ("Cam-" + std::to_string(100 + i)).c_str()));
    }
    ASSERT_NO_FATAL_FAILURE(Open(recs, 20));
    CVideoManagerDlg* main = dlg->m_pVideoManagerDlg;
    CVideoManagerDlg* ext = dlg->m_lstExtScreen.front().pVideoManager;
    main->SetDisplayMode(16, 0, 1);
    ext->SetDisplayMode(4, 0, 1);
    // Auto-play starts from the live page, which the window shows after start.
    ASSERT_EQ(g_nCurPage, PAGE_LIVE);
    CDeviceListDlg* panel = dlg->m_pDeviceListDlg;
    auto autoPlay = [&] {
        QTreeWidgetItem* group = nullptr;
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
            if ((*it)->text(0) == "Default")
                group = *it;
        ASSERT_NE(group, nullptr);
        // The hook replaces the popup: it requires exactly one menu action and returns that
        // action's data as the chosen command.
        panel->m_fnTrackPopup = [](QMenu* menu, const QPoint&) {
            EXPECT_EQ(menu->actions().size(), 1);
            return menu->actions().front()->data().toUInt();
        };
        // A right click at the centre of the "Default" group item opens the group's menu.
        panel->OnRClickTree(panel->m_tree.visualItemRect(group).center());
    };

    // Without the extension screens only the first 16 open.
    MonitorMode = 0;
    autoPlay();
    EXPECT_EQ(Watching(main), 16);
    EXPECT_EQ(Watching(ext), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_STREQ(main->m_pVideoWnd[i]->m_DevInfo.DevName, ("Cam-" + std::to_string(101 + i)).c_str());
    // Every screen is emptied so the second run starts from zero windows.
    dlg->StopAllScreens();
    ASSERT_EQ(Watching(main), 0);

    // With MonitorMode 1 the four left over go to the extension screen as Cam-117 to Cam-120.
    MonitorMode = 1;
    autoPlay();
    EXPECT_EQ(Watching(main), 16);
    EXPECT_EQ(Watching(ext), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(ext->m_pVideoWnd[i]->m_DevInfo.DevName, ("Cam-" + std::to_string(117 + i)).c_str());
    // The pulls reach the cameras.
    EXPECT_TRUE(WaitFor([&] {
        int pulls = 0;
        for (int d = 0; d < 20; ++d)
            pulls += sim.GetDevice(d).mediaStreams;
        // Twenty pulls in all, one per camera: 16 from the main screen and 4 from the extension
        // screen.
        return pulls == 20;
    }, 20000));
}
