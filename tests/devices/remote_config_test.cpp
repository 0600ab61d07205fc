// The remote configuration hosts: which screen each record gets on the centre's page and in a
// video manager's pop-up, the refusals, the cloud address, the languages, one screen at a time,
// and a parameter changed on a simulated camera's screen reaching the camera.
#include "../components/devlink_fixture.h"

#include "app/AppHelpers.h"
#include "app/DevInfoRecord.h"
#include "components/devicesetup/DeviceSetup.h"
#include "components/devicesetup/DeviceSetupScreen.h"
#include "devices/RemoteConfigDlg.h"
#include "platform/StringTable.h"

#include <QPushButton>
#include <cstring>

namespace {

DevInfoRecord Rec(int devType, int kmdNvr, int onvif, int online, int plt = 0)
{
    DevInfoRecord r{};
    r.DevType = devType;
    r.KmdNvr = kmdNvr;
    r.OnvifDev = onvif;
    r.Online = online;
    r.nPltDev = plt;
    std::snprintf(r.IPAddr, sizeof r.IPAddr, "%s", "127.0.0.90");
    std::snprintf(r.LoginName, sizeof r.LoginName, "%s", "admin");
    std::snprintf(r.LoginPsw, sizeof r.LoginPsw, "%s", "pw");
    std::snprintf(r.DevDomainName, sizeof r.DevDomainName, "%s", "cloud-cam-9");
    r.PtzPort = 1;
    return r;
}

enum class Opens { Nothing, NvrScreen, DeviceScreen };

// Casts the widget behind the page's m_hCfgDlg handle; callers use it only after a camera record
// has opened a device screen.
CDeviceSetupScreen* PageScreen(const CDlgRemoteConfig& p) { return static_cast<CDeviceSetupScreen*>(CFG_QV_ScreenOf(p.m_hCfgDlg)); }

} // namespace

TEST(RemoteConfig, PageRoutesEachKindOfDevice)
{
    struct Case {
        const char* what;
        DevInfoRecord rec;
        unsigned message;   // 0: none
        Opens opens;
    };
    const Case cases[] = {
        {"offline", Rec(1, 0, 0, 0), 821, Opens::Nothing},
        {"DVS", Rec(0, 0, 0, 1), 1408, Opens::Nothing},
        {"NVR of another protocol", Rec(4, 0, 0, 1), 1408, Opens::Nothing},
        {"ONVIF camera", Rec(1, 0, 1, 1), 1506, Opens::Nothing},
        {"our NVR", Rec(4, 1, 0, 1), 0, Opens::NvrScreen},
        {"camera", Rec(1, 0, 0, 1), 0, Opens::DeviceScreen},
        {"decoder, unreachable through the cloud (Online -1)", Rec(2, 0, 0, -1), 0, Opens::DeviceScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh page for each case, so no screen or flag carries over.
        CDlgRemoteConfig page;
        page.Create();
        page.resize(640, 480);
        std::vector<QString> msgs;
        page.m_fnShowMsg = [&](const QString& t) { msgs.push_back(t); };
        page.ShowRemoteConfig(&c.rec);
        // A case with a message expects exactly that one string; any other case expects no
        // message.
        if (c.message) {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], LoadStringW(c.message));
        } else {
            EXPECT_TRUE(msgs.empty());
        }
        // The three checks together tell which screen opened: the NVR flag with RS_CurrentScreen,
        // or a device screen handle above 0.
        EXPECT_EQ(page.m_bNvrCfgShown, c.opens == Opens::NvrScreen ? 1 : 0);
        EXPECT_EQ(RS_CurrentScreen() != nullptr, c.opens == Opens::NvrScreen);
        EXPECT_EQ(page.m_hCfgDlg > 0, c.opens == Opens::DeviceScreen);
        if (c.opens == Opens::DeviceScreen) {
            EXPECT_TRUE(CFG_QV_ScreenOf(page.m_hCfgDlg)->isVisibleTo(&page));
            EXPECT_EQ(CFG_QV_ScreenOf(page.m_hCfgDlg)->size(), page.size()) << "placed over the page";
        }
        // A null record changes nothing; HideRemoteConfig then must leave handle -1, flag 0 and no
        // current screen.
        page.ShowRemoteConfig(nullptr);   // nothing
        page.HideRemoteConfig();
        EXPECT_EQ(page.m_hCfgDlg, -1);
        EXPECT_EQ(page.m_bNvrCfgShown, 0);
        EXPECT_EQ(RS_CurrentScreen(), nullptr);
    }
}

TEST(RemoteConfig, CloudAddressOnThePageAndLanguages)
{
    DevInfoRecord r = Rec(1, 0, 0, 1, 1);
    QString address;
    int port = -1;
    RemoteConfigPageAddress(r, address, port);
    EXPECT_EQ(address, "p2p://cloud-cam-9");
    EXPECT_EQ(port, 0);
    CDlgRemoteConfig page;
    page.Create();
    page.ShowRemoteConfig(&r);
    ASSERT_GT(page.m_hCfgDlg, 0);
    EXPECT_TRUE(PageScreen(page)->StatusText().contains("p2p://"));
    // A second device closes the first screen before its own opens.
    const int first = page.m_hCfgDlg;
    DevInfoRecord cam = Rec(1, 0, 0, 1);
    page.ShowRemoteConfig(&cam);
    // A closed handle maps to no screen.
    EXPECT_EQ(CFG_QV_ScreenOf(first), nullptr);
    EXPECT_NE(page.m_hCfgDlg, first);
    page.HideRemoteConfig();

    const struct {
        int lang;
        const char* text;
        int nvr;
    } langs[] = {{0, "zh-cn", 0}, {1, "en", 1}, {2, "zh-tw", 2}, {3, "rs", 1}, {5, "en", 1}, {6, "en", 1}};
    for (const auto& l : langs) {
        EXPECT_STREQ(RemoteConfigLanguageText(l.lang), l.text) << l.lang;
        EXPECT_EQ(RemoteConfigNvrLanguageCode(l.lang), l.nvr) << l.lang;
    }
}

TEST(RemoteConfig, PopupOpensWhatThePageRefusesAndHidesOnCancel)
{
    QWidget owner;
    owner.resize(1000, 800);
    // The pop-up is created under owner and stays hidden after Create.
    CRemoteConfigModel pop(&owner);
    pop.Create();
    EXPECT_FALSE(pop.isVisible());
    // An NVR of another protocol opens the NVR screen here.
    DevInfoRecord nvr = Rec(4, 0, 0, 1);
    pop.ShowRemoteConfig(nvr);
    ASSERT_NE(RS_CurrentScreen(), nullptr);
    // Here the NVR screen is a child of the pop-up, and OnCancel closes it.
    EXPECT_EQ(RS_CurrentScreen()->parentWidget(), &pop);
    pop.OnCancel();
    EXPECT_EQ(RS_CurrentScreen(), nullptr);
    // A cloud record gets its address and port, not "p2p://".
    DevInfoRecord cloud = Rec(1, 0, 0, 1, 1);
    pop.ShowRemoteConfig(cloud);
    ASSERT_GT(pop.m_hCfgDlg, 0);
    auto* s = static_cast<CDeviceSetupScreen*>(CFG_QV_ScreenOf(pop.m_hCfgDlg));
    EXPECT_FALSE(s->StatusText().contains("p2p://"));
    const int h = pop.m_hCfgDlg;
    pop.OnCancel();
    EXPECT_EQ(CFG_QV_ScreenOf(h), nullptr);
    EXPECT_EQ(pop.m_hCfgDlg, -1);
    EXPECT_FALSE(pop.isVisible());
}

TEST(RemoteConfig, AParameterChangedOnACamerasScreenReachesTheCamera)
{
    CDevSim sim;
    int i = sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.91"));
    ASSERT_GE(i, 0);
    DevInfoRecord cam = Rec(1, 0, 0, 1);
    std::snprintf(cam.IPAddr, sizeof cam.IPAddr, "%s", "127.0.0.91");
    std::snprintf(cam.LoginPsw, sizeof cam.LoginPsw, "%s", "s3cret-pw");
    // Address, password and port are taken from the simulator so the screen's session reaches this
    // camera.
    cam.PtzPort = sim.GetDevice(i).config.cmdPort;
    CDlgRemoteConfig page;
    page.Create();
    page.resize(700, 500);
    page.ShowRemoteConfig(&cam);
    CDeviceSetupScreen* s = PageScreen(page);
    ASSERT_TRUE(s);
    // Waits until the screen has read the camera's parameters; on failure its status text is
    // printed.
    ASSERT_TRUE(WaitFor([&] { return s->HasDeviceParams(); }, 10000)) << s->StatusText().toStdString();
    // Reads the form, changes two fields, writes the form back and saves; the simulator's stored
    // setup must then show both values.
    DeviceConfigParams p = s->FormParams();
    p.subFrameRate = 7;
    p.title = "Lobby";
    s->SetFormParams(p);
    s->findChild<QPushButton*>("Save")->click();
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).setup.title == "Lobby"; }, 10000)) << s->StatusText().toStdString();
    EXPECT_EQ(sim.GetDevice(i).setup.subFrameRate, 7);
    page.HideRemoteConfig();
}
