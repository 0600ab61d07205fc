// The device and group page on real (offscreen) controls: the form for each kind of record, the
// type and access-mode rules, the group commands with their refusals, the result list's click and
// check boxes, the keys a page swallows, its layout, the relay-node list file, and the credential
// and rename dialogs.
#include "support/QtWait.h"
#include "support/TestSupport.h"

#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/AuthenticationDlg.h"
#include "devices/DeviceHooks.h"
#include "devices/DlgModifyName.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ReportCtrl.h"
#include "ui/ResMsgDlg.h"
#include "ui/TransparentStatic.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <sys/stat.h>

namespace {

using D = CSettingDevInfoDlg;

DevInfoRecord Rec(int type, const char* id, const char* name, const char* group)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, name);
    CopyText(r.GroupName, group);
    CopyText(r.IPAddr, "10.1.2.3");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "secret");
    return r;
}

// Builds a group; nType 1 marks the default group, which GetDefaultGroupName picks and whose
// delete button is disabled.
DevGroupInfoRecord Group(const char* name, int type)
{
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, name);
    g.nType = type;
    return g;
}

// The combo box's item texts in list order.
QStringList Items(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Fixture with one device page per test, built by Create and sized 1000 by 700 over the global
// device and group lists. RefreshDevTree only counts, since no tree exists here.
class DevicePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        // The login-server option is off unless a test sets it, so the access mode starts with two
        // entries.
        g_bSelectLoginServer = 0;
        g_szQuenzNumber[0] = 0;
        // The records read here are dropped by the clear below.
        LoadDevInfo();
        LoadDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo = {Group("Default", 1), Group("Office", 0)};
        // Made fresh for each test so each starts from the form that Create builds.
        page = std::make_unique<CSettingDevInfoDlg>();
        page->Create();
        page->resize(1000, 700);
        refreshes = 0;
        // Group commands must ask for exactly one refresh on success and none on a refusal.
        GetDeviceHooks().RefreshDevTree = [this]() { ++refreshes; };
    }
    void TearDown() override
    {
        // The page is destroyed first, before the hooks and lists it may use are reset.
        page.reset();
        GetDeviceHooks() = DeviceHooks{};
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        g_lstUpstreamNode.clear();
        g_bSelectLoginServer = 0;
        LoginType = 0;
    }
    // The page's last notice; cleared before each command so "no notice" shows.
    QString Msg() const { return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(); }
    void ClearMsg() { page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->clear(); }
    QWidget* W(int id) const { return page->GetDlgItem(id); }
    // IP fields may be line edits or labels. This reads either one and gives an empty string for
    // any other control.
    QString Text(int id) const
    {
        if (auto* e = page->GetDlgItemAs<QLineEdit>(id))
            return e->text();
        if (auto* l = page->GetDlgItemAs<QLabel>(id))
            return l->text();
        return {};
    }
    // Group names in list order.
    std::vector<std::string> GroupNames() const
    {
        std::vector<std::string> out;
        for (auto& g : g_lstDevGroupInfo)
            out.push_back(g.GroupName);
        return out;
    }

    // Declared before the page so the folder outlives it.
    TempAppFolder folder;
    std::unique_ptr<CSettingDevInfoDlg> page;
    // Counts RefreshDevTree calls; SetUp and each group case reset it.
    int refreshes = 0;
};

} // namespace

// A new page picks IPC, Sub Stream, TCP, ports 554 and 8091 and the local radio. The camera
// buttons are disabled and the domain, P2P and ONVIF widgets hidden.
TEST_F(DevicePage, SetUpFillsTheControls)
{
    EXPECT_EQ(Items(page->m_pCmbType),
              (QStringList{"DVS", "IPC", "Decoder", "Video Switch Server/ZEL", "NVR/DVR", "NVR-KMD"}));
    EXPECT_EQ(page->m_pCmbType->currentIndex(), D::TYPE_IPC);
    EXPECT_EQ(Items(page->m_pCmbStream), (QStringList{"Sub Stream", "Main Stream"}));
    EXPECT_EQ(page->m_pCmbStream->currentIndex(), 0);
    EXPECT_TRUE(page->m_pCmbStream->isEnabled());
    EXPECT_EQ(Items(page->m_pCmbProtocol), (QStringList{"UDP", "TCP"}));
    EXPECT_EQ(page->m_pCmbProtocol->currentIndex(), 1);
    EXPECT_EQ(Items(page->m_pCmbVisitMod), (QStringList{"RTSP", "KMD"})) << "NAT only with the login-server option";
    EXPECT_EQ(Items(page->m_pCmbGroup), (QStringList{"Default", "Office"}));
    EXPECT_EQ(page->m_pEditVideoPort->text(), "554");
    EXPECT_EQ(page->m_pEditPtzPort->text(), "8091");
    EXPECT_TRUE(page->m_pRadioLocal->isChecked());
    EXPECT_FALSE(page->m_pRadioP2p->isChecked());
    for (int id : {D::IDC_BTN_MODIFY_CAMERA, D::IDC_BTN_DEFAULT_CONFIG, D::IDC_BTN_AUTO_GET, D::IDC_BTN_BATCH_MODIFY_IP})
        EXPECT_FALSE(W(id)->isEnabled()) << id;
    for (int id : {D::IDC_EDIT_DOMAIN, D::IDC_EDIT_P2P_LOGIN, D::IDC_BTN_P2P_ADD, D::IDC_BTN_ONVIF_SEARCH, D::IDC_LINE_3})
        EXPECT_TRUE(W(id)->isHidden()) << id;
    // The name takes at most 64 characters, the video port 5, and the password is masked.
    EXPECT_EQ(page->m_pEditName->maxLength(), 64);
    EXPECT_EQ(page->m_pEditVideoPort->maxLength(), 5);
    EXPECT_EQ(page->m_pEditPassword->echoMode(), QLineEdit::Password);
    // Eight result columns, with the serial number in column 6.
    EXPECT_EQ(page->m_pListSearch->columnCount(), 8);
    EXPECT_EQ(page->m_pListSearch->horizontalHeaderItem(6)->text(), "Serial NO.");

    // With the login-server option the access mode offers NAT; a cloud login adds nothing here.
    g_bSelectLoginServer = 1;
    LoginType = 1;
    CSettingDevInfoDlg cloud;
    cloud.Create();
    // The login-server option adds a third access mode. The cloud login disables search, device
    // add and the group add and modify buttons.
    EXPECT_EQ(cloud.m_pCmbVisitMod->count(), 3);
    for (int id : {D::IDC_BTN_SEARCH, D::IDC_BTN_DEV_ADD, D::IDC_BTN_GROUP_ADD, D::IDC_BTN_GROUP_MODIFY})
        EXPECT_FALSE(cloud.GetDlgItem(id)->isEnabled()) << id;
}

// Each record kind fills the form differently; the cases list the fields and enabled states that
// DisplayDevInfo must produce.
TEST_F(DevicePage, TheFormShowsEachKindOfRecord)
{
    struct Case {
        const char* what;
        DevInfoRecord rec;
        QString address, videoPort, ptzPort, ptzLabel;
        QStringList protocols, streams;
        int type, stream;
        bool visitModEnabled, videoPortEnabled, streamEnabled;
    };
    // VideoPort 0 shows as 554, and the PTZ field shows the record's 9000.
    DevInfoRecord ipc = Rec(1, "cam", "Cam", "Office");
    ipc.VideoPort = 0;
    ipc.PtzPort = 9000;
    ipc.PtzAddr = 7;
    CopyText(ipc.DefRes, "cif");
    // KmdNvr selects the NVR-KMD type (index 5). Its PTZ field shows CfgPort 600 under the Config
    // Port label, the protocols become unicast, multicast, TCP with RtpOverRtsp 2 picking TCP, and
    // the access mode is disabled.
    DevInfoRecord nvr = Rec(4, "nvr", "Nvr", "Office");
    nvr.VideoPort = 555;
    nvr.PtzPort = 556;
    nvr.CfgPort = 600;
    nvr.KmdNvr = 1;
    nvr.VisitMod = 1;
    nvr.RtpOverRtsp = 2;
    // An encoder gets All plus Stream1 to Stream5 at index 0, disabled, whatever stream its name
    // carries.
    DevInfoRecord dvs = Rec(0, "enc", "enc-Stream3", "Default");
    dvs.VideoPort = 554;
    // A decoder shows no video port, and both that field and the stream list are disabled.
    DevInfoRecord dec = Rec(2, "dec", "Dec", "Default");
    // VisitMod 2 is not offered without the login-server option, so the access mode has no
    // selection (-1). The address field shows DevSN under the serial number label.
    DevInfoRecord nat = Rec(1, "natcam", "NatCam", "Default");
    nat.VisitMod = 2;
    CopyText(nat.DevSN, "SN-0042");
    const Case cases[] = {
        {"IPC", ipc, "10.1.2.3", "554", "9000", "PTZ Port", {"UDP", "TCP"}, {"Sub Stream", "Main Stream"}, 1, 0, true, true, true},
        {"NVR-KMD", nvr, "10.1.2.3", "555", "600", "Config Port", {"unicast", "multicast", "TCP"}, {"Sub Stream", "Main Stream"}, 5, 1, false, true, true},
        {"DVS", dvs, "10.1.2.3", "554", "8091", "PTZ Port", {"UDP", "TCP"}, {"All", "Stream1", "Stream2", "Stream3", "Stream4", "Stream5"}, 0, 0, true, true, false},
        {"decoder", dec, "10.1.2.3", "", "8091", "PTZ Port", {"UDP", "TCP"}, {"Sub Stream", "Main Stream"}, 2, 1, true, false, false},
        // Without the login-server option the access mode selects nothing; the serial shows.
        {"NAT", nat, "SN-0042", "554", "8091", "PTZ Port", {"UDP", "TCP"}, {"Sub Stream", "Main Stream"}, 1, 1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page->DisplayDevInfo(&c.rec);
        EXPECT_EQ(page->m_stCurDevInfo.DevId, std::string(c.rec.DevId));
        EXPECT_EQ(page->m_pEditName->text(), QString::fromUtf8(c.rec.DevName));
        EXPECT_EQ(page->m_pEditAddress->text(), c.address);
        EXPECT_EQ(page->m_pEditVideoPort->text(), c.videoPort);
        EXPECT_EQ(page->m_pEditPtzPort->text(), c.ptzPort);
        EXPECT_EQ(page->m_pPtzPortLabel->text(), c.ptzLabel);
        EXPECT_EQ(page->m_pEditPtzAddr->text(), QString::number(c.rec.PtzAddr));
        EXPECT_EQ(page->m_pEditPassword->text(), "secret");
        EXPECT_EQ(Items(page->m_pCmbProtocol), c.protocols);
        // The protocol index equals RtpOverRtsp in every case.
        EXPECT_EQ(page->m_pCmbProtocol->currentIndex(), c.rec.RtpOverRtsp);
        EXPECT_EQ(Items(page->m_pCmbStream), c.streams);
        EXPECT_EQ(page->m_pCmbStream->currentIndex(), c.stream);
        EXPECT_EQ(page->m_pCmbType->currentIndex(), c.type);
        EXPECT_EQ(page->m_pCmbGroup->currentText(), QString::fromUtf8(c.rec.GroupName));
        EXPECT_EQ(W(D::IDC_COMBO_VISITMOD)->isEnabled(), c.visitModEnabled);
        EXPECT_EQ(page->m_pEditVideoPort->isEnabled(), c.videoPortEnabled);
        EXPECT_EQ(page->m_pCmbStream->isEnabled(), c.streamEnabled);
        // VisitMod 2 gives index -1, and any other mode gives its own index.
        EXPECT_EQ(page->m_pCmbVisitMod->currentIndex(), c.rec.VisitMod == 2 ? -1 : c.rec.VisitMod);
        EXPECT_EQ(page->m_pAddressLabel->text(), c.rec.VisitMod == 2 ? "Device serial number" : "Device IP");
    }

    // A device of the cloud platform: the cloud form with the default login.
    g_DeviceSettings.strDefaultDevUser = "cloudadmin";
    g_DeviceSettings.strDefaultDevPassword = "654321";
    DevInfoRecord cloud = Rec(1, "P2P00001", "Cloud", "Office");
    cloud.nPltDev = 1;
    CopyText(cloud.DevDomainName, "P2P00001.cloud.example");
    page->DisplayDevInfo(&cloud);
    EXPECT_TRUE(page->m_pRadioP2p->isChecked());
    EXPECT_FALSE(page->m_pRadioLocal->isChecked());
    EXPECT_EQ(page->m_bLocalDevice, 0);
    EXPECT_EQ(page->m_pEditAddress->text(), "P2P00001.cloud.example");
    EXPECT_EQ(page->m_pAddressLabel->text(), "Domain");
    EXPECT_EQ(page->m_pEditLogin->text(), "admin");
    EXPECT_EQ(page->m_pEditPassword->text(), "654321");
    EXPECT_FALSE(page->m_pEditName->isEnabled());
    EXPECT_TRUE(page->m_pCmbGroup->isEnabled()) << "the group stays editable";
    // Settings are reset so the later checks see no default login.
    g_DeviceSettings = DeviceSettings{};

    // None: the form of a new device; the radios and the stream list stay as they were.
    page->DisplayDevInfo(nullptr);
    EXPECT_FALSE(page->m_stCurDevInfo.DevName[0]);
    EXPECT_EQ(page->m_pEditAddress->text(), "");
    EXPECT_EQ(page->m_pEditName->text(), "");
    EXPECT_EQ(page->m_pCmbType->currentIndex(), D::TYPE_IPC);
    EXPECT_EQ(page->m_pEditVideoPort->text(), "554");
    EXPECT_EQ(page->m_pCmbProtocol->currentIndex(), 1);
    EXPECT_TRUE(page->m_pRadioP2p->isChecked());

    // A relay channel click empties the device fields and locks the group list.
    page->DisplayDevInfo(&ipc);
    page->ClearDevInfo();
    EXPECT_EQ(page->m_pEditName->text(), "");
    EXPECT_EQ(page->m_pEditVideoPort->text(), "");
    EXPECT_FALSE(page->m_pCmbGroup->isEnabled());
}

// Starting each time from a new-device form, choosing a type sets the stream list, the ports and
// their label, and which fields are enabled.
TEST_F(DevicePage, TypeAndAccessModeRules)
{
    struct Case {
        int type;
        QStringList streams;
        int stream;
        bool streamEnabled;
        QString videoPort, ptzPort, ptzLabel;
        bool videoPortEnabled, visitModEnabled;
    };
    // Worked cases: IPC reached by a type change selects Main Stream (index 1), though a new page
    // starts at index 0. ZEL empties the stream list (-1), proposes video port 8899 and disables
    // the access mode, PTZ port and group. NVR and NVR-KMD propose 555 and 556 with the Config
    // Port label.
    const Case cases[] = {
        {D::TYPE_DVS, {"All", "Stream1", "Stream2", "Stream3", "Stream4", "Stream5"}, 0, false, "554", "8091", "PTZ Port", true, true},
        {D::TYPE_IPC, {"Sub Stream", "Main Stream"}, 1, true, "554", "8091", "PTZ Port", true, true},
        {D::TYPE_DECODER, {"Sub Stream", "Main Stream"}, 1, false, "", "8091", "PTZ Port", false, true},
        {D::TYPE_ZEL, {}, -1, false, "8899", "8091", "PTZ Port", true, false},
        {D::TYPE_NVR, {"Sub Stream", "Main Stream"}, 1, true, "555", "556", "Config Port", true, false},
        {D::TYPE_NVR_KMD, {"Sub Stream", "Main Stream"}, 1, true, "555", "556", "Config Port", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        page->DisplayDevInfo(nullptr);
        page->m_pCmbType->setCurrentIndex(c.type);
        page->OnCbnSelchangeDevType();
        EXPECT_EQ(Items(page->m_pCmbStream), c.streams);
        EXPECT_EQ(page->m_pCmbStream->currentIndex(), c.stream);
        EXPECT_EQ(page->m_pCmbStream->isEnabled(), c.streamEnabled);
        EXPECT_EQ(page->m_pEditVideoPort->text(), c.videoPort);
        EXPECT_EQ(page->m_pEditPtzPort->text(), c.ptzPort);
        EXPECT_EQ(page->m_pPtzPortLabel->text(), c.ptzLabel);
        EXPECT_EQ(page->m_pEditVideoPort->isEnabled(), c.videoPortEnabled);
        EXPECT_EQ(page->m_pCmbVisitMod->isEnabled(), c.visitModEnabled);
        EXPECT_EQ(page->m_pEditPtzPort->isEnabled(), c.type != D::TYPE_ZEL);
        EXPECT_EQ(page->m_pCmbGroup->isEnabled(), c.type != D::TYPE_ZEL);
    }
    // An NVR chosen on the cloud form proposes 556 for the video port.
    page->OnBnClickedRadioP2p();
    page->m_pCmbType->setCurrentIndex(D::TYPE_NVR);
    page->OnCbnSelchangeDevType();
    EXPECT_EQ(page->m_pEditVideoPort->text(), "556");
    page->OnBnClickedRadioLocal();

    // NVR and back to IPC: the KMD protocols stay (enabled, TCP chosen) and the access mode KMD.
    page->m_pCmbType->setCurrentIndex(D::TYPE_NVR);
    page->OnCbnSelchangeDevType();
    EXPECT_EQ(Items(page->m_pCmbProtocol), (QStringList{"unicast", "multicast", "TCP"}));
    EXPECT_FALSE(page->m_pCmbProtocol->isEnabled());
    EXPECT_EQ(page->m_pCmbVisitMod->currentIndex(), 1);
    page->m_pCmbType->setCurrentIndex(D::TYPE_IPC);
    page->OnCbnSelchangeDevType();
    EXPECT_EQ(Items(page->m_pCmbProtocol), (QStringList{"unicast", "multicast", "TCP"}));
    EXPECT_TRUE(page->m_pCmbProtocol->isEnabled());
    EXPECT_EQ(page->m_pCmbProtocol->currentText(), "TCP");
    EXPECT_EQ(page->m_pCmbVisitMod->currentIndex(), 1);

    // The access mode keeps a TCP choice; any other falls back to the first entry.
    struct Mode {
        int from;
        int mode;
        QStringList protocols;
        int expected;
    };
    // Worked cases: from the KMD list with TCP (2), mode 0 gives UDP, TCP and keeps TCP at 1. From
    // UDP/TCP with TCP (1), mode 1 keeps TCP at 2. UDP (0) becomes the first KMD entry, and
    // multicast (1) becomes UDP at 0.
    const Mode modes[] = {{2, 0, {"UDP", "TCP"}, 1}, {1, 1, {"unicast", "multicast", "TCP"}, 2}, {0, 1, {"unicast", "multicast", "TCP"}, 0},
                          {1, 0, {"UDP", "TCP"}, 0}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        // Switching to the other mode first makes the change to m.mode a real one and sets up the
        // protocol list that m.from indexes.
        page->m_pCmbVisitMod->setCurrentIndex(m.mode == 0 ? 1 : 0);
        page->OnCbnSelchangeVisitMod();
        // min clamps from to the list now shown.
        page->m_pCmbProtocol->setCurrentIndex(std::min(m.from, page->m_pCmbProtocol->count() - 1));
        page->m_pCmbVisitMod->setCurrentIndex(m.mode);
        page->OnCbnSelchangeVisitMod();
        EXPECT_EQ(Items(page->m_pCmbProtocol), m.protocols);
        EXPECT_EQ(page->m_pCmbProtocol->currentIndex(), m.expected);
    }
}

// Each case resets two groups and two cameras (Cam in Office, Cam2 in Default), fills the group
// edit and clicks a group button. It then checks the notice, the groups, Cam's group, and whether
// the removal question and a refresh came.
TEST_F(DevicePage, GroupCommands)
{
    enum Act { ADD, DEL, MOD };
    struct Case {
        const char* what;
        Act act;
        const char* current;   // the group shown (the modify's subject)
        const char* typed;
        int answer;            // the removal's question
        UINT msg;              // 0: no notice
        std::vector<std::string> groups;
        const char* camGroup;  // the group of the Office camera afterwards
    };
    // Notices are compared by their loaded strings. One refusal id can serve several inputs: 596
    // for adding an existing name and for renaming to itself or to another group, and 1442 for
    // both removing and renaming Default. Removing Office moves Cam into Default, and renaming
    // Office to Hall moves Cam with it.
    const Case cases[] = {
        {"add empty", ADD, "", "", IDOK, 595, {"Default", "Office"}, "Office"},
        {"add existing", ADD, "", "Office", IDOK, 596, {"Default", "Office"}, "Office"},
        {"add hash", ADD, "", "Lo#by", IDOK, 630, {"Default", "Office"}, "Office"},
        {"add", ADD, "", "Lobby", IDOK, 597, {"Default", "Office", "Lobby"}, "Office"},
        {"remove empty", DEL, "", "", IDOK, 599, {"Default", "Office"}, "Office"},
        {"remove unknown", DEL, "", "Nowhere", IDOK, 602, {"Default", "Office"}, "Office"},
        {"remove default", DEL, "", "Default", IDOK, 1442, {"Default", "Office"}, "Office"},
        {"remove cancelled", DEL, "", "Office", IDCANCEL, 0, {"Default", "Office"}, "Office"},
        {"remove", DEL, "", "Office", IDOK, 601, {"Default"}, "Default"},
        {"modify nothing shown", MOD, "", "New", IDOK, 603, {"Default", "Office"}, "Office"},
        {"modify Default", MOD, "Default", "New", IDOK, 1442, {"Default", "Office"}, "Office"},
        {"modify empty", MOD, "Office", "", IDOK, 604, {"Default", "Office"}, "Office"},
        {"modify hash", MOD, "Office", "Of#ce", IDOK, 630, {"Default", "Office"}, "Office"},
        {"modify to itself", MOD, "Office", "Office", IDOK, 596, {"Default", "Office"}, "Office"},
        {"modify to another", MOD, "Office", "Default", IDOK, 596, {"Default", "Office"}, "Office"},
        {"modify vanished", MOD, "Gone", "Hall", IDOK, 606, {"Default", "Office"}, "Office"},
        {"modify", MOD, "Office", "Hall", IDOK, 605, {"Default", "Hall"}, "Hall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lstDevGroupInfo = {Group("Default", 1), Group("Office", 0)};
        g_lstDevInfo = {Rec(1, "cam", "Cam", "Office"), Rec(1, "cam2", "Cam2", "Default")};
        page->FillGroupCombo();
        page->m_stCurGroupInfo = Group(c.current, 0);
        // For Gone, Cam's group is set to the shown group's name, which is not in the group list,
        // so the rename must be refused with 606.
        if (std::string(c.current) == "Gone")
            CopyText(g_lstDevInfo.front().GroupName, "Gone");
        page->m_pEditGroupName->setText(QString::fromUtf8(c.typed));
        int asked = 0;
        // Only a removal that passes its checks asks this question; it must show string 600 with
        // OK and Cancel and an exclamation icon.
        page->m_fnAsk = [&](const QString& text, int kind) {
            ++asked;
            EXPECT_EQ(text, LoadStringW(600));
            EXPECT_EQ(kind, MB_OKCANCEL | MB_ICONEXCLAMATION);
            return c.answer;
        };
        ClearMsg();
        refreshes = 0;
        // Clicks go through the real buttons, so the buttons' wiring to the handlers is covered
        // too.
        switch (c.act) {
        case ADD: QTest::mouseClick(page->GetDlgItemAs<QPushButton>(D::IDC_BTN_GROUP_ADD), Qt::LeftButton); break;
        case DEL: QTest::mouseClick(page->GetDlgItemAs<QPushButton>(D::IDC_BTN_GROUP_DEL), Qt::LeftButton); break;
        case MOD: QTest::mouseClick(page->GetDlgItemAs<QPushButton>(D::IDC_BTN_GROUP_MODIFY), Qt::LeftButton); break;
        }
        EXPECT_EQ(Msg(), c.msg ? LoadStringW(c.msg) : QString());
        EXPECT_EQ(GroupNames(), c.groups);
        if (std::string(c.current) != "Gone")
            EXPECT_EQ(std::string(g_lstDevInfo.front().GroupName), c.camGroup);
        else
            EXPECT_STREQ(g_lstDevInfo.front().GroupName, "Gone") << "606 renames no record";
        // Cam2 stays in Default in every case, the removal of Office included.
        EXPECT_EQ(std::string(g_lstDevInfo.back().GroupName), "Default");
        // 597, 601 and 605 are the notices of a completed add, remove and modify, and only these
        // cases refresh and save.
        const bool done = c.msg == 597 || c.msg == 601 || c.msg == 605;
        EXPECT_EQ(refreshes, done ? 1 : 0);
        // The question comes only for a removal that reached it: the completed one (601) and the
        // cancelled one (no notice).
        EXPECT_EQ(asked, c.act == DEL && (c.msg == 601 || c.msg == 0) ? 1 : 0);
        if (done) {
            // The device file has the groups and the records' groups of the list.
            const std::string file = ReadAll(folder.File("Config/DevInfo.xml"));
            for (const std::string& g : c.groups)
                EXPECT_NE(file.find(">" + g + "</GroupName>"), std::string::npos) << g;
            EXPECT_EQ(Items(page->m_pCmbGroup).size(), static_cast<int>(c.groups.size()));
        }
        // A completed modify makes the new name the shown group.
        if (c.msg == 605) {
            EXPECT_STREQ(page->m_stCurGroupInfo.GroupName, "Hall");
        }
        // A completed removal clears the edit and the shown group.
        if (c.msg == 601) {
            EXPECT_EQ(page->m_pEditGroupName->text(), "");
            EXPECT_FALSE(page->m_stCurGroupInfo.GroupName[0]);
        }
    }

    // The default group may be renamed under another name than "Default"; "Default" may not be,
    // whatever its type.
    g_lstDevGroupInfo = {Group("Main", 1), Group("Default", 0)};
    page->m_stCurGroupInfo = Group("Main", 1);
    page->m_pEditGroupName->setText("Central");
    page->OnBnClickedBtnGroupModify();
    EXPECT_EQ(Msg(), LoadStringW(605));
    EXPECT_EQ(GroupNames(), (std::vector<std::string>{"Central", "Default"}));
}

TEST_F(DevicePage, GroupShownAndDefaultGroupName)
{
    DevGroupInfoRecord def = Group("Default", 1), office = Group("Office", 0);
    // Showing a group fills the edit and also picks it in the device's group combo.
    page->DisplayGroupInfo(&office);
    EXPECT_EQ(page->m_pEditGroupName->text(), "Office");
    EXPECT_EQ(page->m_pCmbGroup->currentText(), "Office");
    EXPECT_TRUE(W(D::IDC_BTN_GROUP_DEL)->isEnabled());
    page->DisplayGroupInfo(&def);
    EXPECT_FALSE(W(D::IDC_BTN_GROUP_DEL)->isEnabled()) << "the default group cannot be removed";
    EXPECT_TRUE(W(D::IDC_BTN_GROUP_MODIFY)->isEnabled());
    page->DisplayGroupInfo(nullptr);
    EXPECT_EQ(page->m_pEditGroupName->text(), "");
    EXPECT_FALSE(page->m_stCurGroupInfo.GroupName[0]);

    // Starts non-empty so the no-group case can show that the buffer is left as it was.
    char name[260] = "unchanged";
    g_lstDevGroupInfo = {Group("A", 0), Group("B", 1)};
    page->GetDefaultGroupName(name);
    EXPECT_STREQ(name, "B");
    g_lstDevGroupInfo = {Group("A", 0), Group("B", 0)};
    page->GetDefaultGroupName(name);
    EXPECT_STREQ(name, "A") << "the first group when none is the default";
    g_lstDevGroupInfo.clear();
    page->GetDefaultGroupName(name);
    EXPECT_STREQ(name, "A") << "left as it is without groups";
    // With no groups the combo is emptied.
    page->FillGroupCombo();
    EXPECT_EQ(page->m_pCmbGroup->count(), 0);

    // Under a cloud login a shown group locks the device fields.
    LoginType = 1;
    page->DisplayGroupInfo(&office);
    EXPECT_FALSE(page->m_pEditAddress->isEnabled());
    EXPECT_FALSE(page->m_pCmbType->isEnabled());
}

// Three search results are inserted by hand, each row's data pointing to a FoundDeviceEntry that
// carries its search index.
TEST_F(DevicePage, ResultListClickAndChecks)
{
    CReportCtrl* list = page->m_pListSearch;
    const char* rows[3][5] = {{"192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4"},
                              {"192.168.1.21", "255.255.0.0", "192.168.1.254", "1.1.1.1", "9.9.9.9"},
                              {"192.168.1.22", "255.0.0.0", "192.168.0.1", "", ""}};
    for (int r = 0; r < 3; ++r) {
        const int row = list->InsertRow(r, QString::fromUtf8(rows[r][0]));
        for (int c = 1; c < 5; ++c)
            list->SetCellText(row, c, rows[r][c]);
        auto* e = new FoundDeviceEntry{};
        e->nSearchIndex = r;
        list->SetRowData(row, reinterpret_cast<DWORD_PTR>(e));
    }
    // The page must be shown for the cells to have rectangles to click.
    page->show();
    const QRect cell = list->visualItemRect(list->item(1, 2));
    // A click on column 2 of row 1 copies all five address fields of that row and selects its
    // entry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(Text(D::IDC_IP_ADDRESS), "192.168.1.21");
    EXPECT_EQ(Text(D::IDC_IP_MASK), "255.255.0.0");
    EXPECT_EQ(Text(D::IDC_IP_GATEWAY), "192.168.1.254");
    EXPECT_EQ(Text(D::IDC_IP_DNS1), "1.1.1.1");
    EXPECT_EQ(Text(D::IDC_IP_DNS2), "9.9.9.9");
    ASSERT_NE(page->m_pSelFound, nullptr);
    EXPECT_EQ(page->m_pSelFound->nSearchIndex, 1);
    EXPECT_EQ(page->m_nSelFoundRow, 1);
    // Below the last row: nothing changes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(Text(D::IDC_IP_ADDRESS), "192.168.1.21");
    EXPECT_EQ(page->m_nSelFoundRow, 1);

    // One flag per row, 1 for checked.
    auto checks = [&]() {
        std::vector<int> out;
        for (int r = 0; r < list->GetItemCount(); ++r)
            out.push_back(list->GetCheck(r) ? 1 : 0);
        return out;
    };
    list->SetRowCheck(0, 1);
    // x 5 at half height hits the check box at the control's left edge.
    QTest::mouseClick(page->m_pChkInvert, Qt::LeftButton, {}, QPoint(5, page->m_pChkInvert->height() / 2));
    // Ticking Invert flips each row: 1,0,0 becomes 0,1,1.
    EXPECT_EQ(checks(), (std::vector<int>{0, 1, 1}));
    // Ticking All unticks Invert and checks every row.
    QTest::mouseClick(page->m_pChkAll, Qt::LeftButton, {}, QPoint(5, page->m_pChkAll->height() / 2));
    EXPECT_FALSE(page->m_pChkInvert->isChecked());
    EXPECT_EQ(checks(), (std::vector<int>{1, 1, 1}));
    // Ticking Invert unticks All and flips 1,1,1 to 0,0,0.
    QTest::mouseClick(page->m_pChkInvert, Qt::LeftButton, {}, QPoint(5, page->m_pChkInvert->height() / 2));
    EXPECT_FALSE(page->m_pChkAll->isChecked());
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 0}));
    // Unticking "Invert" changes no row.
    list->SetRowCheck(2, 1);
    // Invert was ticked, so this click unticks it and leaves row 2 checked.
    QTest::mouseClick(page->m_pChkInvert, Qt::LeftButton, {}, QPoint(5, page->m_pChkInvert->height() / 2));
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1}));
    // Unlike Invert, All ticked and then unticked first checks every row and then clears every
    // row.
    QTest::mouseClick(page->m_pChkAll, Qt::LeftButton, {}, QPoint(5, page->m_pChkAll->height() / 2));
    QTest::mouseClick(page->m_pChkAll, Qt::LeftButton, {}, QPoint(5, page->m_pChkAll->height() / 2));
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 0}));
    // The rows' entries go with the page (the sanitizers watch).
}

TEST_F(DevicePage, LayoutKeysAndStopSearch)
{
    page->resize(1000, 725);
    page->show();
    // Worked: Y = (725 - 25) / 2 = 350, so the top frame is 986 by 350 at (3, 0) and the bottom
    // frame starts at 365.
    const int Y = (725 - 25) / 2;
    EXPECT_EQ(W(D::IDC_FRAME_TOP)->geometry(), QRect(3, 0, 986, Y));
    EXPECT_EQ(W(D::IDC_FRAME_BOTTOM)->geometry(), QRect(3, Y + 15, 986, Y));
    EXPECT_EQ(W(D::IDC_BTN_DEV_MODIFY)->geometry(), QRect(403, 256, 57, 28));
    EXPECT_EQ(W(D::IDC_EDIT_PTZADDR)->geometry(), QRect(615, 218, 150, 23));
    // Right-anchored and below the split: x = 1000 - 97 = 903 and y = 350 + 92 = 442. The list
    // fills to the bottom, 725 - 350 - 142 = 233 high and 967 wide at y 475.
    EXPECT_EQ(W(D::IDC_BTN_BATCH_ADD)->geometry(), QRect(1000 - 97, Y + 92, 77, 28));
    EXPECT_EQ(W(D::IDC_LIST_SEARCH)->geometry(), QRect(14, Y + 125, 1000 - 33, 725 - Y - 142));
    EXPECT_EQ(W(D::IDC_LINE_1)->geometry(), QRect(114, 25, 1000 - 129, 2));

    page->show();
    // Escape, Return and Enter are swallowed, so the page stays visible.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(page.get(), static_cast<Qt::Key>(key));
        EXPECT_TRUE(page->isVisible()) << key;
    }
    // Neither Alt+F4 nor close hides the page.
    QTest::keyClick(page.get(), Qt::Key_F4, Qt::AltModifier);
    page->close();
    EXPECT_TRUE(page->isVisible()) << "the page never closes itself";

    // Leaving the page stops the camera search and its buttons.
    for (int id : {D::IDC_BTN_MODIFY_CAMERA, D::IDC_BTN_AUTO_GET})
        W(id)->setEnabled(true);
    // A search in progress with 4 results shown. Stopping it zeroes both values and disables the
    // camera buttons enabled above.
    page->m_bSearching = 1;
    page->m_nShownSearch = 4;
    page->OnStopSearch();
    EXPECT_EQ(page->m_bSearching, 0);
    EXPECT_EQ(page->m_nShownSearch, 0);
    EXPECT_FALSE(W(D::IDC_BTN_MODIFY_CAMERA)->isEnabled());
    EXPECT_FALSE(W(D::IDC_BTN_AUTO_GET)->isEnabled());
}

// SaveZelInfo writes g_lstUpstreamNode to ZelInfo.xml under a ZelList root, one element per node
// with its fields as attributes.
TEST_F(DevicePage, RelayNodeListFile)
{
    const std::string path = folder.File("Config/ZelInfo.xml");
    UpstreamNode a;
    CopyText(a.DevName, "Relay-A");
    CopyText(a.IPAddr, "relay.example");
    CopyText(a.LoginName, "admin");
    CopyText(a.Password, "0123456789ABCDEF0123456789ABCDEF");
    a.nPort = 8899;
    g_lstUpstreamNode = {a};

    // No file yet: one is made with the node, readable by its owner only.
    ASSERT_EQ(page->SaveZelInfo(), 0);
    std::string text = ReadAll(path);
    EXPECT_NE(text.find("<ZelList>"), std::string::npos) << text;
    EXPECT_NE(text.find("DevName=\"Relay-A\""), std::string::npos) << text;
    EXPECT_NE(text.find("IPAddr=\"relay.example\""), std::string::npos);
    EXPECT_NE(text.find("Password=\"0123456789ABCDEF0123456789ABCDEF\""), std::string::npos);
    EXPECT_NE(text.find("nPort=\"8899\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner's read and write bits are set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Other elements under the root go at the next write.
    WriteAll(path, "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList><Other a=\"1\"/><Qv2Node DevName=\"old\"/></ZelList>");
    ASSERT_EQ(page->SaveZelInfo(), 0);
    text = ReadAll(path);
    EXPECT_EQ(text.find("Other"), std::string::npos);
    EXPECT_EQ(text.find("\"old\""), std::string::npos);
    EXPECT_NE(text.find("Relay-A"), std::string::npos);

    // A damaged file is kept beside the new list.
    WriteAll(path, "<ZelList><Qv2Node");
    ASSERT_EQ(page->SaveZelInfo(), 0);
    EXPECT_EQ(ReadAll(path + ".bad"), "<ZelList><Qv2Node");
    EXPECT_NE(ReadAll(path).find("Relay-A"), std::string::npos);

    // Nodes waiting for a login retry stay in the file, once, after the logged-in ones.
    UpstreamNode b;
    CopyText(b.DevName, "Relay-B");
    CopyText(b.IPAddr, "10.9.9.9");
    CopyText(b.Password, "FEDCBA9876543210FEDCBA9876543210");
    b.nPort = 7000;
    // aAgain differs from a only in its name and is not written, so a pending node is matched to a
    // logged-in one by something other than its name. b is new and follows a.
    UpstreamNode aAgain = a;
    CopyText(aAgain.DevName, "Relay-A waiting");
    GetDeviceHooks().GetPendingUpstreamNodes = [&]() { return std::vector<UpstreamNode>{aAgain, b}; };
    ASSERT_EQ(page->SaveZelInfo(), 0);
    text = ReadAll(path);
    const size_t posA = text.find("DevName=\"Relay-A\"");
    // The whole attribute run pins the order DevName, IPAddr, LoginName, Password, nPort, with an
    // empty LoginName for b.
    const size_t posB = text.find("DevName=\"Relay-B\" IPAddr=\"10.9.9.9\" LoginName=\"\" Password=\"FEDCBA9876543210FEDCBA9876543210\" nPort=\"7000\"");
    EXPECT_NE(posA, std::string::npos) << text;
    EXPECT_NE(posB, std::string::npos) << text;
    EXPECT_LT(posA, posB);
    EXPECT_EQ(text.find("Relay-A waiting"), std::string::npos) << "a node logged in is written once";
}

// Adding a ZEL node is refused for a duplicate name or a duplicate address and port (608), and for
// a failed login (1066). No refusal adds a node or a device record.
TEST_F(DevicePage, RelayNodeAddRefusals)
{
    UpstreamNode a;
    CopyText(a.DevName, "Relay-A");
    CopyText(a.IPAddr, "127.0.0.80");
    a.nPort = 8899;
    g_lstUpstreamNode = {a};
    struct Case {
        const char* name;
        const char* address;
        const char* port;
        UINT msg;
    };
    const Case cases[] = {
        {"Relay-A", "127.0.0.81", "8899", 608},   // same name
        {"Relay-B", "127.0.0.80", "8899", 608},   // same address and port
        {"Relay-B", "127.0.0.80", "8900", 1066},  // another port: the login is refused
        {"Relay-C", "no-such-host.invalid", "8899", 1066},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ZEL type is chosen on each pass, so the video port field holds the node's port.
        page->m_pCmbType->setCurrentIndex(D::TYPE_ZEL);
        page->OnCbnSelchangeDevType();
        page->m_pEditName->setText(c.name);
        page->m_pEditAddress->setText(c.address);
        page->m_pEditVideoPort->setText(c.port);
        page->m_pEditLogin->setText("admin");
        page->m_pEditPassword->setText("pw");
        ClearMsg();
        page->OnBnClickedBtnDevAdd();
        // A login runs on the page's worker: its notice comes back when the node answered.
        EXPECT_TRUE(WaitFor([&] { return !Msg().isEmpty(); }, 10000));
        EXPECT_EQ(Msg(), LoadStringW(c.msg));
        EXPECT_EQ(g_lstUpstreamNode.size(), 1u);
        EXPECT_TRUE(g_lstDevInfo.empty());
    }
    // No refusal writes the relay-node file.
    EXPECT_FALSE(std::filesystem::exists(folder.File("Config/ZelInfo.xml")));
}

// The prompt shows the stored user, stores both entries on OK and leaves them as they were on
// Cancel.
TEST_F(DevicePage, CredentialPrompt)
{
    CopyText(g_szAuthUser, "admin");
    CopyText(g_szAuthPassword, "123456");
    // user and password are typed into the dialog, ok picks the button, and shownUser receives the
    // user the dialog showed first.
    auto run = [](const char* user, const char* password, bool ok, QString* shownUser) {
        AuthenticationDlg dlg;
        // The timer fires inside DoModal's loop, so dlg and the captured references stay valid
        // until the click ends the dialog.
        QTimer::singleShot(0, &dlg, [&]() {
            *shownUser = dlg.GetDlgItemAs<QLineEdit>(AuthenticationDlg::IDC_EDIT_USER)->text();
            EXPECT_EQ(dlg.windowTitle(), LoadStringW(1507));
            EXPECT_EQ(dlg.GetDlgItemAs<QLineEdit>(AuthenticationDlg::IDC_EDIT_PASSWORD)->echoMode(), QLineEdit::Password);
            dlg.GetDlgItemAs<QLineEdit>(AuthenticationDlg::IDC_EDIT_USER)->setText(user);
            dlg.GetDlgItemAs<QLineEdit>(AuthenticationDlg::IDC_EDIT_PASSWORD)->setText(password);
            QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(ok ? IDOK : IDCANCEL), Qt::LeftButton);
        });
        return dlg.DoModal();
    };
    QString shown;
    EXPECT_EQ(run("operator", "pw-1", true, &shown), IDOK);
    EXPECT_EQ(shown, "admin");
    EXPECT_STREQ(g_szAuthUser, "operator");
    EXPECT_STREQ(g_szAuthPassword, "pw-1");
    EXPECT_EQ(run("x", "y", false, &shown), IDCANCEL);
    EXPECT_EQ(shown, "operator") << "the next prompt shows the last confirmed entries";
    EXPECT_STREQ(g_szAuthUser, "operator");
    EXPECT_STREQ(g_szAuthPassword, "pw-1");
}

TEST_F(DevicePage, RenameDialogStopsAt32Characters)
{
    // The dialog edits this buffer in place; sizeof passes its 256 bytes.
    char name[256] = {};
    CopyText(name, "Cam");
    const QString chinese = QString::fromUtf8("前门停车场东侧入口摄像机第一路高清主码流测试设备名称长度限制检查四十个汉字到此结束吧");
    // The string must hold at least the 40 characters typed below, all outside ASCII.
    ASSERT_GE(chinese.size(), 40);
    auto run = [&](bool ok) {
        CDlgModifyName dlg(name, sizeof name);
        QTimer::singleShot(0, &dlg, [&]() {
            EXPECT_EQ(dlg.m_edName->text(), QString::fromUtf8(name));
            // Selected so the typed characters replace Cam.
            dlg.m_edName->selectAll();
            // Typed one character at a time, as a keyboard's input method delivers them.
            for (QChar ch : chinese.left(40)) {
                // Key code 0 carries only the text, one character per event.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(dlg.m_edName, &press);
            }
            QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(ok ? IDOK : IDCANCEL), Qt::LeftButton);
        });
        return dlg.DoModal();
    };
    EXPECT_EQ(run(true), IDOK);
    // 32 of the 40 typed characters are kept.
    EXPECT_EQ(QString::fromUtf8(name), chinese.left(32));
    // Each of these characters takes three UTF-8 bytes: 32 × 3 = 96.
    EXPECT_EQ(std::strlen(name), 96u) << "32 characters and the terminating zero";
    // Cancel leaves the edited text in the buffer; the caller acts only on OK.
    CopyText(name, "Cam");
    EXPECT_EQ(run(false), IDCANCEL);
    EXPECT_EQ(QString::fromUtf8(name), chinese.left(32));
}
