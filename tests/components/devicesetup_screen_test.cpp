// The devices' configuration screens against simulated devices: reading and writing the device's
// own parameters, the device's refusals, the checks made before sending, the NVR screen's use of
// the open login, cloud addresses, placement, and devsim's reboot and command list; answers that
// cannot be read.
#include "peers/LoopbackPort.h"
#include "app/Log.h"
#include "components/devicesetup/DeviceConfigParams.h"
#include "components/devicesetup/DeviceSetup.h"
#include "components/devicesetup/DeviceSetupScreen.h"
#include "components/devlink/DevProtocol.h"
#include "devlink_fixture.h"
#include "devsim/DevSimCli.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The cast relies on the handle's widget being a CDeviceSetupScreen. After CFG_QV_UnInit the
// lookup gives nullptr, so callers must not use the result after releasing the handle.
CDeviceSetupScreen* Screen(int h) { return static_cast<CDeviceSetupScreen*>(CFG_QV_ScreenOf(h)); }

// Matches by prefix against each string devsim recorded in auxReceived. A recorded string shorter
// than the prefix never compares equal, so it does not match.
bool HasAux(const DevSimDeviceState& st, const std::string& prefix)
{
    for (const std::string& a : st.auxReceived)
        if (a.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

struct SetupTest : ::testing::Test {
    CDevSim sim;
    QWidget host;
    void SetUp() override { host.resize(800, 600); }
    // The lookup set in the NVR test captures that test's locals by reference, so it is cleared
    // here before those locals are gone.
    void TearDown() override { RS_SetLoginLookup(nullptr); }
    int Add(DevSimKind kind, const char* address)
    {
        int i = sim.AddDevice(SimDevice(kind, address));
        EXPECT_GE(i, 0);
        return i;
    }
};

} // namespace

TEST_F(SetupTest, DeviceScreenReadsAndWritesTheDevicesParameters)
{
    int i = Add(DevSimKind::Ipc, "127.0.0.61");
    DevSimDeviceState st = sim.GetDevice(i);
    // A usable screen has a positive handle. The last argument is the host widget; with nullptr
    // the call returns -1, as the cloud test shows.
    int h = CFG_QV_Init("127.0.0.61", st.config.cmdPort, "admin", "s3cret-pw", "en", &host);
    ASSERT_GT(h, 0);
    CDeviceSetupScreen* s = Screen(h);
    ASSERT_TRUE(s);
    // Reading the parameters goes over a real login to devsim, so it gets 10 s. On failure the
    // screen's status text says why.
    ASSERT_TRUE(WaitFor([&] { return s->HasDeviceParams(); }, 10000)) << s->StatusText().toStdString();
    DeviceConfigParams p = s->FormParams();
    EXPECT_EQ(p.mainResolution, "1280x720");
    EXPECT_EQ(p.mainFrameRate, 25);
    EXPECT_EQ(p.cmdPort, st.config.cmdPort);

    // Changed on the screen and saved: devsim keeps it and describes its streams by it.
    p.mainResolution = "1920x1080";
    p.mainFrameRate = 12;
    p.subBitRate = 256;
    // The characters <, >, & and " must survive the write and the read-back unchanged, so any
    // escaping on the way has to be undone.
    p.title = "Gate <north> & \"yard\"";
    p.timeZone = 480;
    p.webPort = 8080;
    s->SetFormParams(p);
    s->findChild<QPushButton*>("Save")->click();
    ASSERT_TRUE(WaitFor([&] { return s->StatusText() == "Settings saved on the device."; }, 10000)) << s->StatusText().toStdString();
    st = sim.GetDevice(i);
    EXPECT_EQ(st.setup.mainResolution, "1920x1080");
    EXPECT_EQ(st.setup.mainFrameRate, 12);
    EXPECT_EQ(st.setup.subBitRate, 256);
    EXPECT_EQ(st.setup.title, "Gate <north> & \"yard\"");
    EXPECT_EQ(st.setup.timeZone, 480);
    EXPECT_EQ(st.config.webPort, 8080);
    // For stream 1 the description holds the width at byte 256 and the frame rate at byte 268.
    // After the save above they read 1920 and 12.
    unsigned char video[536]{};
    DevSimDescribeStream(st.setup, 1, video);
    int w = 0, fps = 0;
    std::memcpy(&w, video + 256, 4);
    std::memcpy(&fps, video + 268, 4);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(fps, 12);

    // Read back after a refresh: the same values.
    s->SetFormParams(DeviceConfigParams{"352x288", 1, 32, "352x288", 1, 32, "", 0, 1, 2, 3});
    s->findChild<QPushButton*>("Refresh")->click();
    ASSERT_TRUE(WaitFor([&] { return s->FormParams().title == "Gate <north> & \"yard\""; }, 10000));
    EXPECT_EQ(s->FormParams().mainFrameRate, 12);
    CFG_QV_UnInit(h);
    EXPECT_EQ(CFG_QV_ScreenOf(h), nullptr);
    CFG_QV_UnInit(h);   // released once; a second release is ignored
}

TEST_F(SetupTest, RefusalsAndChecksLeaveTheDeviceAsItWas)
{
    int i = Add(DevSimKind::Ipc, "127.0.0.62");
    int h = CFG_QV_Init("127.0.0.62", sim.GetDevice(i).config.cmdPort, "admin", "s3cret-pw", "en", &host);
    CDeviceSetupScreen* s = Screen(h);
    ASSERT_TRUE(WaitFor([&] { return s->HasDeviceParams(); }, 10000));

    // A resolution the device does not have: refused by the device, named in the status.
    DeviceConfigParams p = s->FormParams();
    p.subResolution = "800x600";
    p.mainFrameRate = 5;
    s->SetFormParams(p);
    s->Save();
    // The whole request is refused, so the frame rate of 5 sent along with the bad resolution must
    // not take effect either.
    ASSERT_TRUE(WaitFor([&] { return s->StatusText().contains("refused"); }, 10000));
    EXPECT_TRUE(s->StatusText().contains("SubResolution")) << s->StatusText().toStdString();
    EXPECT_EQ(sim.GetDevice(i).setup.mainFrameRate, 25) << "a refused request changes nothing";

    // A title over the limit is refused before sending, with the limit in the message.
    const size_t before = sim.GetDevice(i).auxReceived.size();
    p = s->FormParams();
    // The resolution is set back so that the only problem left in this save is the title.
    p.subResolution = "352x288";
    p.title = std::string(40, 'x') + "\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a";
    s->SetFormParams(p);
    s->Save();
    // The title is 40 ASCII bytes plus eight three-byte sequences, 64 bytes in all. The check runs
    // before sending and names 63, so auxReceived keeps its earlier size.
    EXPECT_TRUE(s->StatusText().contains("63")) << s->StatusText().toStdString();
    EXPECT_EQ(sim.GetDevice(i).auxReceived.size(), before);

    // Two ports alike: refused by the device.
    p.title = "ok";
    // Equal video and command ports pass the screen's own checks. The device refuses them and
    // names CmdPort.
    p.videoPort = p.cmdPort;
    s->SetFormParams(p);
    s->Save();
    ASSERT_TRUE(WaitFor([&] { return s->StatusText().contains("CmdPort"); }, 10000)) << s->StatusText().toStdString();
    CFG_QV_UnInit(h);
}

TEST_F(SetupTest, AnswersThatCannotBeReadAreToldAndLoggedCut)
{
    TempAppFolder home;
    // The log is reopened inside a temporary folder so that its text can be read back below.
    CloseLog();
    OpenLog(home.File("clientlog.txt").c_str());
    int i = Add(DevSimKind::Ipc, "127.0.0.63");
    std::string deep = "<RESPONSE_PARAM MainResolution=\"1920x1080\">";
    // Grows the answer past 600 KiB (614400 bytes) with unclosed elements, about 200,000 levels
    // deep, which the parser rejects as nested too deep.
    while (deep.size() < (600u << 10))
        deep += "<a>";
    // Replaces devsim's answer to CMD_GET_DEVICE_CONFIG, so the screen's first read gets the deep
    // text.
    sim.WithDevice(i, [&](DevSimDeviceState& st) { st.config.answerTexts[CMD_GET_DEVICE_CONFIG] = deep; });
    int h = CFG_QV_Init("127.0.0.63", sim.GetDevice(i).config.cmdPort, "admin", "s3cret-pw", "en", &host);
    CDeviceSetupScreen* s = Screen(h);
    ASSERT_TRUE(WaitFor([&] { return s->StatusText() == "The device's answer could not be read."; }, 10000))
        << s->StatusText().toStdString();
    EXPECT_FALSE(s->HasDeviceParams());
    CFG_QV_UnInit(h);
    const std::string log = ReadAll(home.File("clientlog.txt"));
    const size_t at = log.find("CDeviceSetupScreen: unreadable parameters from 127.0.0.63 (nested too deep): <RESPONSE_PARAM");
    ASSERT_NE(at, std::string::npos) << log;
    // The logged line starts with the answer but stays under 400 bytes, although the answer is
    // over 600 KiB.
    EXPECT_LT(log.find('\n', at) - at, 400u) << "the answer is cut";
    CloseLog();

    // The refusal's name: only a parameter's name, from a readable answer.
    struct Case {
        std::string answer;
        const char* name;
    } cases[] = {
        {"<RESPONSE_PARAM Refused=\"SubResolution\" />", "SubResolution"},
        {"<RESPONSE_PARAM />", ""},
        {"<RESPONSE_PARAM Refused=\"&lt;b&gt;x y\" />", ""},
        {"<RESPONSE_PARAM Refused=\"" + std::string(300, 'A') + "\" />", ""},
        {"junk Refused=\"CmdPort", ""},
        {"<OTHER Refused=\"CmdPort\" />", ""},
        {deep, ""},
    };
    // Only a plain name from a readable RESPONSE_PARAM element counts. Escaped or spaced text, an
    // overlong name, an unterminated quote, another element, or the deep answer each give an empty
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(ParseDeviceConfigRefusal(c.answer.c_str()), c.name) << c.answer.substr(0, 60);
    DeviceConfigParams p;
    const char* why = nullptr;
    // The reason comes back through the pointer; it is the same text the screen logs.
    EXPECT_FALSE(ParseDeviceConfig(deep.c_str(), p, &why));
    EXPECT_STREQ(why, "nested too deep");
}

TEST_F(SetupTest, APortChangeMovesTheDevice)
{
    int i = Add(DevSimKind::Ipc, "127.0.0.63");
    int h = CFG_QV_Init("127.0.0.63", sim.GetDevice(i).config.cmdPort, "admin", "s3cret-pw", "en", &host);
    CDeviceSetupScreen* s = Screen(h);
    ASSERT_TRUE(WaitFor([&] { return s->HasDeviceParams(); }, 10000));
    const int newPort = FreeLoopbackPort();
    DeviceConfigParams p = s->FormParams();
    p.cmdPort = newPort;
    s->SetFormParams(p);
    s->Save();
    // Waits for both the new port and the device being online again, since a fresh login needs the
    // device listening at the new port.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).config.cmdPort == newPort && sim.GetDevice(i).online; }, 10000));

    // A fresh login at the new port reads the device.
    int h2 = CFG_QV_Init("127.0.0.63", newPort, "admin", "s3cret-pw", "en", &host);
    ASSERT_TRUE(WaitFor([&] { return Screen(h2)->HasDeviceParams(); }, 10000)) << Screen(h2)->StatusText().toStdString();
    EXPECT_EQ(Screen(h2)->FormParams().cmdPort, newPort);
    CFG_QV_UnInit(h);
    CFG_QV_UnInit(h2);
}

TEST_F(SetupTest, CloudAddressesAndLanguages)
{
    int h = CFG_QV_Init("p2p://cam-77", 0, "admin", "pw", "zh-cn", &host);
    ASSERT_GT(h, 0);
    EXPECT_EQ(Screen(h)->StatusText(), QString::fromUtf8("云设备(p2p://)无法从本机连接。"));
    EXPECT_EQ(Screen(h)->SessionId(), -1) << "no session for a cloud device";
    CFG_QV_UnInit(h);
    h = CFG_QV_Init("p2p://cam-77", 0, "admin", "pw", "de", &host);
    EXPECT_TRUE(Screen(h)->StatusText().startsWith("A cloud device")) << "an unknown language is English";
    CFG_QV_UnInit(h);
    EXPECT_EQ(CFG_QV_Init("127.0.0.1", 1, "a", "b", "en", nullptr), -1);
}

TEST_F(SetupTest, ScreenIsPlacedInScreenCoordinatesAndHiddenByAnEmptyRectangle)
{
    host.move(100, 50);
    host.show();
    int h = CFG_QV_Init("p2p://x", 0, "", "", "en", &host);
    QWidget* w = CFG_QV_ScreenOf(h);
    EXPECT_FALSE(w->isVisible());
    const QPoint g = host.mapToGlobal(QPoint(10, 20));
    // Arguments are left, top, right, bottom in screen coordinates. With the host at its global
    // position, host point (10,20) plus 300 by 200 gives a geometry of (10,20,300,200) relative to
    // the host.
    CFG_QV_ShowModelessDlg(h, g.x(), g.y(), g.x() + 300, g.y() + 200);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), QRect(10, 20, 300, 200));
    // An all-zero rectangle hides the screen; the handle stays valid until CFG_QV_UnInit.
    CFG_QV_ShowModelessDlg(h, 0, 0, 0, 0);
    EXPECT_FALSE(w->isVisible());
    CFG_QV_UnInit(h);
}

TEST_F(SetupTest, NvrScreenUsesTheOpenLoginOrSaysTheDeviceIsNotLoggedIn)
{
    int i = Add(DevSimKind::KmdNvr, "127.0.0.64");
    DevSimDeviceState st = sim.GetDevice(i);
    RS_LoadLanguage(5);   // any other code: English
    // Without a login lookup no session can be found, whatever port is passed, so the screen only
    // reports that the device is not logged in.
    RS_ShowConfigByQv("admin", "127.0.0.64", 40001, &host);
    auto* s = static_cast<CDeviceSetupScreen*>(RS_CurrentScreen());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->StatusText().contains("not logged in"));
    EXPECT_EQ(s->geometry(), host.rect());

    std::string askedAddress, askedUser;
    // The lookup receives the address and user given to RS_ShowConfigByQv and supplies devsim's
    // real command port and password.
    RS_SetLoginLookup([&](const std::string& a, const std::string& u, DeviceSetupLogin& out) {
        askedAddress = a;
        askedUser = u;
        out = {a, st.config.cmdPort, u, "s3cret-pw"};
        return true;
    });
    RS_ShowConfigByQv("admin", "127.0.0.64", 40001, &host);
    s = static_cast<CDeviceSetupScreen*>(RS_CurrentScreen());
    EXPECT_EQ(askedAddress, "127.0.0.64");
    EXPECT_EQ(askedUser, "admin");
    ASSERT_TRUE(WaitFor([&] { return s->HasDeviceParams(); }, 10000)) << s->StatusText().toStdString();
    // The NVR screen sends its system control message 1040 to the device over the looked-up login.
    EXPECT_TRUE(HasAux(sim.GetDevice(i), "SYSTEM_CONTROL_MESSAGE|1040|"));
    host.show();   // a hidden widget gets its resize event only when shown
    host.resize(640, 480);
    EXPECT_EQ(s->geometry(), host.rect()) << "the NVR screen follows its host";
    RS_HideConfigByQv();
    EXPECT_EQ(RS_CurrentScreen(), nullptr);
    RS_HideConfigByQv();   // harmless when none is shown
}

TEST_F(SetupTest, DevsimRebootsOnCommandAndListsWhatItReceived)
{
    // A short reboot keeps the two reboots below within the waits.
    sim.SetRebootMs(400);
    int i = Add(DevSimKind::Ipc, "127.0.0.65");
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    int id = ctrl.DevLinkLogin("127.0.0.65", sim.GetDevice(i).config.cmdPort, "admin", "s3cret-pw");
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
    // Command 1007 makes devsim reboot. The link goes offline and then logs in again on its own.
    ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1007, 0, "");
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_OFFLINE); }, 60000));
    EXPECT_EQ(sink.Count(3, id), 1) << "the reboot is answered before the device goes";
    EXPECT_EQ(sim.GetDevice(i).reboots, 1);
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).back() == DEVLINK_STATUS_LOGIN_OK; }, 60000)) << "back after the reboot";

    bool quit = false;
    // quit is set only by a command that ends the command loop. Neither command here is expected
    // to set it.
    std::string aux = RunDevSimCommand(sim, "aux 0", quit);
    EXPECT_NE(aux.find("SYSTEM_CONTROL_MESSAGE|1007|0|\n"), std::string::npos) << aux;
    EXPECT_EQ(RunDevSimCommand(sim, "reboot 0", quit), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return !sim.GetDevice(i).online; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).online; }, 10000));
    // Index 7 names no device, so the command answers with an error instead of ok.
    EXPECT_EQ(RunDevSimCommand(sim, "reboot 7", quit), "error: no such device\n");

    // A factory reset brings the device's parameters back.
    sim.WithDevice(i, [](DevSimDeviceState& s) { s.setup.title = "changed"; });
    // The reboot started from the command list dropped the link. The factory reset can only be
    // sent once the link has logged in again.
    ASSERT_TRUE(WaitFor([&] { return sink.Statuses(id).back() == DEVLINK_STATUS_LOGIN_OK; }, 10000));
    ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1002, 0, "");
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(i).setup.title.empty(); }, 10000));
    // The sink is declared after ctrl and is destroyed first, so it is unadvised here before ctrl
    // can report to it.
    ctrl.Unadvise(&sink);
}
