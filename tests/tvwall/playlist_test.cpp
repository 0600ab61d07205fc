// The play lists a decoder is sent, as golden strings: the six forms of a play entry, the layout
// table of a patrol point, the stream of a point text, escaped attribute values and the log's copy
// without passwords; and what the wall refuses to send (no selection, no decoder, a decoder not
// logged in or not connected, an empty patrol).
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoRecord.h"
#include "app/XmlFieldTable.h"
#include "components/devlink/DevLinkCtrl.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/PatrolConfig.h"
#include "platform/XmlFile.h"
#include "tvwall/DecoderPlayList.h"
#include "tvwall/TVWallDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"

#include <QLabel>
#include <QTest>
#include <memory>

namespace {

DevInfoRecord Camera(const char* name, int type, const char* ip, int tcp = 0, const char* resolution = "")
{
    DevInfoRecord r;
    CopyText(r.DevName, name);
    CopyText(r.DevId, ip);
    CopyText(r.IPAddr, ip);
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "pw");
    CopyText(r.Resolution, resolution);
    r.DevType = type;
    r.VideoPort = 554;
    r.PtzPort = 8091;
    r.RtpOverRtsp = tcp;
    r.Online = 1;
    return r;
}

// Pane i goes into szDevName[i], so a pane's position in the vector is its window: the fourth pane
// is the one that becomes PlayIndex="4".
PatrolConfigPoint Point(const char* mode, const char* stay, std::vector<std::string> panes)
{
    PatrolConfigPoint p;
    CopyText(p.szDispMode, mode);
    CopyText(p.szStayTime, stay);
    for (size_t i = 0; i < panes.size(); ++i)
        CopyText(p.szDevName[i], panes[i]);
    return p;
}

// Points keep their order, and each becomes one scheme entry in the same order.
PatrolConfig Patrol(const char* decoder, std::list<PatrolConfigPoint> points)
{
    PatrolConfig c;
    CopyText(c.szDecodeName, decoder);
    c.lstPoints = std::move(points);
    return c;
}

// One record each of types 1, 0 (with resolution "20") and 4; the expected URLs show type 1
// playing /mpeg4 or /mpeg4cif and the type 0 record playing /h264-20 or /h264cif.
const std::list<DevInfoRecord> kDevices = {
    Camera("ipc", 1, "10.1.1.2", 1),
    Camera("dvs-2", 0, "10.1.1.3", 0, "20"),
    Camera("nvr-1", 4, "10.1.1.4"),
};

TEST(PlayList, EachEntryFormFromItsRecord)
{
    // An index of 0 gives an entry without PlayIndex; an empty expected entry means nothing is
    // made for that point.
    struct {
        const char* point;
        int index;
        const char* entry;
    } cases[] = {
        {"dvs-2:MainStream", 0,
         "<PlayEntry  Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.3:554/h264-20\"  RtspOverTcp=\"0\" PtzPort=\"8091\" />"},
        {"ipc:SubStream", 0,
         "<PlayEntry  Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.2:554/mpeg4cif\"  RtspOverTcp=\"1\" PtzPort=\"8091\" />"},
        {"ipc:MainStream", 0,
         "<PlayEntry  Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.2:554/mpeg4\"  RtspOverTcp=\"1\" PtzPort=\"8091\" />"},
        {"dvs-2:MainStream", 3,
         "<PlayEntry  PlayIndex=\"3\" Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.3:554/h264cif\"  RtspOverTcp=\"0\" "
         "PtzPort=\"8091\" />"},
        {"nvr-1:SubStream", 16,
         "<PlayEntry  PlayIndex=\"16\" Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.4:554/mpeg4cif\"  RtspOverTcp=\"0\" "
         "PtzPort=\"8091\" />"},
        {"ipc:MainStream", 1,
         "<PlayEntry  PlayIndex=\"1\" Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.2:554/mpeg4\"  RtspOverTcp=\"1\" "
         "PtzPort=\"8091\" />"},
        // A bare name plays the sub stream; an unknown suffix stays part of the name.
        {"ipc", 0,
         "<PlayEntry  Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.2:554/mpeg4cif\"  RtspOverTcp=\"1\" PtzPort=\"8091\" />"},
        {"ipc:ThirdStream", 0, ""},
        {"nobody:MainStream", 2, ""},
    };
    // The point text and index are streamed with a failure so a broken case can be told apart from
    // the others.
    for (const auto& c : cases)
        EXPECT_EQ(MakePlayEntry(c.point, c.index, kDevices), c.entry) << c.point << " " << c.index;
    // The DVS plays its channel's suffix whatever stream the point asks for.
    EXPECT_EQ(MakePlayEntry("dvs-2:SubStream", 0, kDevices), MakePlayEntry("dvs-2:MainStream", 0, kDevices));
}

TEST(PlayList, OneCameraIsItsMainStreamFullScreen)
{
    // One camera is a single scheme entry with mode 0 and PlayTime 30, its main stream, and no
    // PlayIndex.
    EXPECT_EQ(MakeCameraPlayList("ipc", kDevices),
              "<PlayListConfig><SchemeEntry SchemeMode=\"0\" PlayTime=\"30\"><PlayEntry  Username=\"admin\" Password=\"pw\" "
              "Url=\"rtsp://10.1.1.2:554/mpeg4\"  RtspOverTcp=\"1\" PtzPort=\"8091\" /></SchemeEntry></PlayListConfig>");
}

TEST(PlayList, AttributeValuesAreEscaped)
{
    std::list<DevInfoRecord> devs = {Camera("cam", 1, "10.1.1.9")};
    // The name and password together carry all five XML special characters, the apostrophe coming
    // out as &apos;.
    CopyText(devs.front().LoginName, "o'neil");
    CopyText(devs.front().LoginPsw, "p\"&<>w");
    EXPECT_EQ(MakePlayEntry("cam:MainStream", 0, devs),
              "<PlayEntry  Username=\"o&apos;neil\" Password=\"p&quot;&amp;&lt;&gt;w\" Url=\"rtsp://10.1.1.9:554/mpeg4\"  "
              "RtspOverTcp=\"0\" PtzPort=\"8091\" />");
    // Parsed back, the values are the record's.
    TiXmlDocument doc;
    // Parsing the whole list back shows the escaping is undone exactly, not just that the text
    // matches.
    ASSERT_TRUE(ParseXmlText(MakeCameraPlayList("cam", devs), doc));
    const TiXmlElement* e = doc.RootElement()->FirstChildElement("SchemeEntry")->FirstChildElement("PlayEntry");
    EXPECT_STREQ(e->Attribute("Password"), "p\"&<>w");
    EXPECT_STREQ(e->Attribute("Username"), "o'neil");
    // The log's copy keeps everything but the passwords.
    EXPECT_EQ(BlankPlayListPasswords(MakeCameraPlayList("cam", devs)),
              "<PlayListConfig><SchemeEntry SchemeMode=\"0\" PlayTime=\"30\"><PlayEntry  Username=\"o&apos;neil\" Password=\"\" "
              "Url=\"rtsp://10.1.1.9:554/mpeg4\"  RtspOverTcp=\"0\" PtzPort=\"8091\" /></SchemeEntry></PlayListConfig>");
}

TEST(PlayList, APatrolPointsLayoutDecidesItsEntries)
{
    std::list<DevInfoRecord> devs;
    std::vector<std::string> panes;
    for (int i = 1; i <= 16; ++i) {
        const std::string name = "c" + std::to_string(i);
        devs.push_back(Camera(name.c_str(), 1, ("10.2.0." + std::to_string(i)).c_str()));
        panes.push_back(name + ":SubStream");
    }
    // Builds a one-point patrol for "dec" in the given layout and reduces each PlayEntry to
    // "index@address", with "-" when there is no PlayIndex.
    auto entries = [&](const char* mode, std::vector<std::string> p) {
        const std::string list = MakePatrolPlayList("dec", {Patrol("dec", {Point(mode, "10", p)})}, devs);
        std::vector<std::string> found;   // "index@address" of each entry
        for (size_t at = list.find("<PlayEntry"); at != std::string::npos; at = list.find("<PlayEntry", at + 1)) {
            const std::string e = list.substr(at, list.find("/>", at) - at);
            const size_t idx = e.find("PlayIndex=\"");
            const size_t url = e.find("rtsp://") + 7;
            found.push_back((idx == std::string::npos ? std::string("-") : e.substr(idx + 11, e.find('"', idx + 11) - idx - 11)) +
                            "@" + e.substr(url, e.find(':', url) - url));
        }
        return found;
    };
    using V = std::vector<std::string>;
    // Full screen takes only the first pane and gives no index.
    EXPECT_EQ(entries("0", panes), V{"-@10.2.0.1"});
    EXPECT_EQ(entries("1", panes), (V{"1@10.2.0.1", "2@10.2.0.2", "3@10.2.0.3", "4@10.2.0.4"})) << "mode 1 is four windows";
    std::vector<std::string> nine = panes;
    // A pane naming no device drops its window without renumbering the rest: pane 5 stays window
    // 5.
    nine[3] = "deleted:MainStream";
    EXPECT_EQ(entries("9", nine), (V{"1@10.2.0.1", "2@10.2.0.2", "3@10.2.0.3", "5@10.2.0.5", "6@10.2.0.6", "7@10.2.0.7",
                                     "8@10.2.0.8", "9@10.2.0.9"}));
    EXPECT_EQ(entries("16", panes).size(), 16u);
    EXPECT_EQ(entries("16", panes).back(), "16@10.2.0.16");
    // An unknown layout falls back to the full-screen form.
    EXPECT_EQ(entries("4", panes), V{"-@10.2.0.1"}) << "any other layout: one entry without index";
    EXPECT_EQ(entries("abc", panes), V{"-@10.2.0.1"});
}

TEST(PlayList, APatrolIsTheDecodersLastConfigurationOneSchemeEntryAPoint)
{
    // Only the last patrol for "dec" counts; "Player-1" is another decoder's.
    const std::list<PatrolConfig> patrols = {
        Patrol("dec", {Point("0", "10", {"nobody"})}),
        Patrol("Player-1", {Point("", "10", {"ipc"})}),
        Patrol("dec", {Point("0", "15", {"ipc:MainStream"}), Point("1", "20", {"dvs-2:SubStream", "", "nobody:MainStream", "ipc"})}),
    };
    // In the second point, "dvs-2:SubStream" becomes window 1 on /h264cif, the empty pane and
    // "nobody" are skipped, and the bare "ipc" becomes window 4 on its sub stream.
    EXPECT_EQ(MakePatrolPlayList("dec", patrols, kDevices),
              "<PlayListConfig>"
              "<SchemeEntry SchemeMode=\"0\" PlayTime=\"15\"><PlayEntry  Username=\"admin\" Password=\"pw\" "
              "Url=\"rtsp://10.1.1.2:554/mpeg4\"  RtspOverTcp=\"1\" PtzPort=\"8091\" /></SchemeEntry>"
              "<SchemeEntry SchemeMode=\"1\" PlayTime=\"20\"><PlayEntry  PlayIndex=\"1\" Username=\"admin\" Password=\"pw\" "
              "Url=\"rtsp://10.1.1.3:554/h264cif\"  RtspOverTcp=\"0\" PtzPort=\"8091\" /><PlayEntry  PlayIndex=\"4\" "
              "Username=\"admin\" Password=\"pw\" Url=\"rtsp://10.1.1.2:554/mpeg4cif\"  RtspOverTcp=\"1\" PtzPort=\"8091\" />"
              "</SchemeEntry></PlayListConfig>");
    // A decoder without a patrol gives an empty list.
    EXPECT_EQ(MakePatrolPlayList("other", patrols, kDevices), "");
    // Points that name no device give scheme entries without play entries.
    EXPECT_EQ(MakePatrolPlayList("dec", {patrols.front()}, kDevices),
              "<PlayListConfig><SchemeEntry SchemeMode=\"0\" PlayTime=\"10\"></SchemeEntry></PlayListConfig>");
}

// ---- what the wall refuses to send ----

std::string Monitor(int index, int cell, int status, const char* cam, const char* dec)
{
    // The tens digit of a cell is its column and the units digit its row, each cell 100 by 60
    // pixels: cell 12 spans (100,120) to (200,180).
    const int x = (cell / 10) * 100, y = (cell % 10) * 60;
    return "<Monitor><nIndex>" + std::to_string(index) + "</nIndex><nBegin>" + std::to_string(cell) + "</nBegin><nEnd>" +
           std::to_string(cell) + "</nEnd><ptBx>" + std::to_string(x) + "</ptBx><ptBy>" + std::to_string(y) + "</ptBy><ptEx>" +
           std::to_string(x + 100) + "</ptEx><ptEy>" + std::to_string(y + 60) + "</ptEy><Status>" + std::to_string(status) +
           "</Status><DevName>" + cam + "</DevName><DecName>" + dec + "</DecName></Monitor>";
}

class WallSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetRefusedConfigFiles();
        // Order matters: DropCamera uses the first record, and Dec() the second.
        g_lstDevInfo = {Camera("ipc", 1, "10.1.1.2"), Camera("dec", 2, "10.1.1.7"), Camera("idle", 2, "10.1.1.8")};
        // The hook hands back the fixture's list, so a test can change `patrols` right before
        // SwitchPatrol.
        GetLiveViewHooks().GetPatrolInfo = [this]() { return &patrols; };
        // Monitors in column 0: cell 0 empty, 1 bound to "dec", 2 bound to a decoder no device has.
        WriteAll(TVWallFilePath(), "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<TVWallInfo><TVWallX>10</TVWallX>"
                                   "<TVWallY>10</TVWallY><MonitorList>" +
                                       Monitor(0, 0, 1, "", "") + Monitor(1, 1, 2, "", "dec") + Monitor(2, 2, 2, "", "gone") +
                                       "</MonitorList></TVWallInfo>");
        // A 1000 by 600 page over the file's 10 by 10 grid gives the 100 by 60 cells that Monitor
        // and Click assume.
        page = std::make_unique<CTVWallManager>(QRect(0, 0, 1000, 600), nullptr);
        page->Create();
        page->show();
        wall = page->m_pTVWallDlg;
    }
    void TearDown() override
    {
        // The page goes before the device list is cleared, because its monitors point at records
        // in g_lstDevInfo.
        page.reset();
        GetLiveViewHooks() = LiveViewHooks{};
        g_lstDevInfo.clear();
    }
    DevInfoRecord& Dec() { return *std::next(g_lstDevInfo.begin()); }
    const TVWallMonitor& Mon(int i) const { return *std::next(wall->m_lstMonitor.begin(), i); }
    // Clicks the centre of a cell; cell 1 is (50, 90).
    void Click(int cell) { QTest::mouseClick(wall, Qt::LeftButton, {}, QPoint((cell / 10) * 100 + 50, (cell % 10) * 60 + 30)); }
    void DropCamera(int cell)
    {
        const QPoint g = wall->mapToGlobal(QPoint((cell / 10) * 100 + 50, (cell % 10) * 60 + 30));
        page->DecodeStreaming(g.x(), g.y(), &g_lstDevInfo.front());
    }
    QString Message() const
    {
        // Empty while the message dialog is hidden, which is why the tests hide it after each
        // message they check.
        return wall->m_pMsgDlg->isVisible() ? wall->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text() : QString();
    }
    bool Logged(const std::string& text) const { return env.Log().find(text) != std::string::npos; }

    MainWndTestEnv env;
    std::list<PatrolConfig> patrols;
    std::unique_ptr<CTVWallManager> page;
    CTVWallDlg* wall = nullptr;
};

TEST_F(WallSendTest, ThePatrolButtonNeedsASelectedMonitorWithADecoder)
{
    // With nothing selected the call fails without showing any message.
    EXPECT_EQ(page->SwitchPatrol(), -1) << "nothing selected";
    EXPECT_EQ(Message(), "");
    Click(0);
    EXPECT_EQ(page->SwitchPatrol(), -1);
    EXPECT_EQ(Message(), "Please bind decoder for the monitor at first!");
    wall->m_pMsgDlg->hide();
    // A status that names a decoder no device has is no decoder to send to.
    Click(2);
    EXPECT_EQ(page->SwitchPatrol(), -1);
    EXPECT_EQ(Message(), "Please bind decoder for the monitor at first!");
    wall->m_pMsgDlg->hide();

    Click(1);
    // A link id of 0 stands for a decoder not logged in, which only writes a log line.
    Dec().lDevLinkId = 0;
    EXPECT_EQ(page->SwitchPatrol(), -1);
    EXPECT_EQ(Message(), "") << "a decoder not logged in: the log line only";
    EXPECT_TRUE(Logged(" CTVWallDlg::OnPatrol() failed, lDevLinkId=0"));

    Dec().lDevLinkId = 7;
    // The decoder's patrol names no device, so its play list has no entry and the monitor stays
    // bound; the patrol of "idle" does not count for "dec".
    patrols = {Patrol("dec", {Point("0", "10", {"nobody:MainStream"})}), Patrol("idle", {Point("0", "10", {"ipc"})})};
    EXPECT_EQ(page->SwitchPatrol(), -1);
    EXPECT_EQ(Message(), "The decoder patrol is empty,please config at first!");
    EXPECT_EQ(Mon(1).Status, TVWALL_MONITOR_BOUND);
}

TEST_F(WallSendTest, ACommandTheChannelDoesNotTakeChangesNothing)
{
    // A control with no session refuses every command, so the send fails after the list is built.
    CDevLinkCtrl ctrl;   // no session: every command is refused
    Dec().DevLinkCtrl = &ctrl;
    Dec().lDevLinkId = 7;
    // A password to look for in the log at the end, which must not be there.
    CopyText(g_lstDevInfo.front().LoginPsw, "secret-pw");
    patrols = {Patrol("dec", {Point("0", "10", {"ipc:MainStream"})})};
    Click(1);
    EXPECT_EQ(page->SwitchPatrol(), -1);
    EXPECT_EQ(Mon(1).Status, TVWALL_MONITOR_BOUND);
    EXPECT_TRUE(Logged("CTVWallDlg::OnPatrol(): command 5001 not sent, the decoder is not connected, DevName=dec"));

    DropCamera(1);
    EXPECT_EQ(Mon(1).Status, TVWALL_MONITOR_BOUND);
    EXPECT_EQ(Mon(1).pCamera, nullptr);
    EXPECT_TRUE(Logged("CTVWallDlg::OnDecodeStreaming(): command 5001 not sent"));

    // Not logged in at all: nothing is tried.
    Dec().lDevLinkId = 0;
    // Without a login nothing is sent, and only the failure is logged.
    DropCamera(1);
    EXPECT_TRUE(Logged(" CTVWallDlg::OnDecodeStreaming() failed, lDevLinkId=0"));
    // A monitor without decoder takes nothing, yet is selected.
    DropCamera(0);
    EXPECT_EQ(Mon(0).pCamera, nullptr);
    EXPECT_EQ(wall->m_rcSelected, QRect(QPoint(0, 0), QPoint(100, 60)));
    EXPECT_EQ(env.Log().find("secret-pw"), std::string::npos) << "no camera password in the log";
    Dec().DevLinkCtrl = nullptr;
}

} // namespace
