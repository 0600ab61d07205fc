// Devices of the cloud platform against the fake cloud service: the device page's cloud add (the
// domain forms and form checks, answers with an error before and after a device, recorder
// channels, type codes, the registered address, failures), the cloud modify that removes a device
// only when the answer brings it back, the device panel's cloud rename, and the device tree's
// P2P state check.
#include "cloud/CloudTestEnv.h"

#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "cloud/CloudWorker.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/DlgModifyName.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/RtspEvents.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <filesystem>

namespace {

// Cloud device tests run against a fake cloud service on kAddr, and SetUp points the cloud
// settings at it and opens the device page in its P2P form with the Office group chosen. Answer
// installs what the device query returns, Add fills the form, presses Add and pumps events until
// the page clears its running flag, and Msg reads the page's notice label. The tests share the
// global device and group lists, LoginType and the device hooks, and TearDown resets them.
// TearDown stops the cloud worker and the tree's poll before it frees the page, the controllers
// and the records.
constexpr const char* kAddr = "127.0.0.156";

// Builds a zeroed group record with its name copied in; SetUp uses type 1 for Default and 0 for
// Office.
DevGroupInfoRecord Group(const char* name, int type)
{
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, name);
    g.nType = type;
    return g;
}

// Matches both id and name because a recorder's channel records share its id, as in Find("4",
// "Channel-2"). The pointer goes into the std::list, so it stays valid until that element is
// erased or the list is cleared.
const DevInfoRecord* Find(const char* id, const char* name)
{
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, id) == 0 && std::strcmp(r.DevName, name) == 0)
            return &r;
    return nullptr;
}

// A device entry of an answer.
std::string Ls(const std::string& id, const std::string& sn, int type, const std::string& ip, const std::string& extra = "")
{
    // Ports are fixed at web 80, ptz 9000 and video 8000, with the device online. The name is left
    // empty, so a new camera record is named after its id. extra goes just before </ls>, which
    // lets a case add a channel count, a channel state, registration info or a name.
    return "<ls><DevID>" + id + "</DevID><devsn>" + sn + "</devsn><devname></devname><devtype>" + std::to_string(type) +
           "</devtype><devip>" + ip + "</devip><devwebport>80</devwebport><devptzport>9000</devptzport>"
           "<devvideoport>8000</devvideoport><devisonline>1</devisonline>" + extra + "</ls>";
}

// Each test gets a fresh app folder, a started fake service, an empty device list and the groups
// Default and Office.
class CloudDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CLOUD_NAMESPACE();
        std::filesystem::create_directories(home.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        g_szQuenzNumber[0] = 0;
        // The clear that follows drops whatever these loads bring, so every test starts with no
        // records.
        LoadDevInfo();
        LoadDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo = {Group("Default", 1), Group("Office", 0)};
        // A failed start ends SetUp here and reports the fake's error.
        ASSERT_TRUE(fake.Start()) << fake.Error();
        UseFakeCloud(fake);
        // A bare device id is later completed with this domain, so "12345" becomes
        // 12345.127.0.0.156.
        SetCloudSetting("CloudDomainName", kAddr);
        // The stream controller is created before the page, and TearDown deletes it after the page
        // is gone.
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
        page = std::make_unique<CSettingDevInfoDlg>();
        page->Create();
        page->resize(1000, 700);
        page->show();
        // The P2P radio selects the cloud form; with Office chosen, successful adds land in that
        // group.
        page->OnBnClickedRadioP2p();
        page->m_pCmbGroup->setCurrentText("Office");
        // Counts tree refreshes; TearDown restores the default hooks.
        GetDeviceHooks().RefreshDevTree = [this]() { ++refreshes; };
    }
    void TearDown() override
    {
        // Stopping the worker and the poll first means neither can still be running against the
        // page or the records freed below.
        CloudWorker::Stop();
        CDevTree::GetInstance()->StopP2pPoll();
        CDevTree::GetInstance()->SetMainWindow(0);
        page.reset();
        // The link controller may never have been created, so it is released and unadvised only
        // when present.
        if (g_pDevLinkCtrl) {
            g_pDevLinkCtrl->DevLinkReleaseAll();
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        }
        GetDeviceHooks() = DeviceHooks{};
        if (g_pStreamFetchCtrl)
            g_pStreamFetchCtrl->StreamFetchStopAll();
        // Each record's stream objects are retired and flushed before the list is cleared and the
        // stream controller is deleted.
        for (auto& r : g_lstDevInfo)
            RetireStreamObjects(r);
        FlushRetiredStreamObjects();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        delete g_pStreamFetchCtrl;
        g_pStreamFetchCtrl = nullptr;
        delete g_pDevLinkCtrl;
        g_pDevLinkCtrl = nullptr;
        delete g_pDevLinkEvents;
        g_pDevLinkEvents = nullptr;
        // The fake stops last, after everything that could still query it.
        fake.Stop();
        LoginType = 0;
    }
    // The device service answers every query with this text (or as the service does when empty).
    void Answer(const std::string& xml, int status = 200)
    {
        // The lambda captures by value, so the answer outlives this call; it replaces the previous
        // handler, and status lets a case answer with an HTTP error.
        fake.SetHandler("/client/getdevinfo.php", [xml, status](const CFakeCloud::Request&) {
            CFakeCloud::Answer a;
            a.status = status;
            a.body = xml;
            return a;
        });
    }
    // Fills the cloud form and presses Add; waits for the answer when a query went out.
    bool Add(const QString& domain, const QString& login = "admin", const QString& password = "&=+% 中")
    {
        page->m_pEditAddress->setText(domain);
        page->m_pEditLogin->setText(login);
        page->m_pEditPassword->setText(password);
        // Focus is parked on the group box first, so a failed check shows up as focus moving to
        // the offending field.
        page->m_pCmbGroup->setFocus();
        // Clearing the label means an empty text afterwards proves that no notice was shown.
        Msg()->clear();
        page->OnBnClickedBtnDevAdd();
        // Gives false only if the running flag never clears within the pump's wait.
        return PumpUntil([&] { return !page->m_bCloudAddRunning; });
    }
    QLabel* Msg() const { return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT); }

    // The temporary app folder; Config is created under it in SetUp.
    TempAppFolder home;
    CFakeCloud fake{kAddr};
    std::unique_ptr<CSettingDevInfoDlg> page;
    int refreshes = 0;
};

} // namespace

// Form checks are tried first and must send nothing; then both domain forms add a record.
TEST_F(CloudDevices, FormChecksAndDomainForms)
{
    // Checks that stop before any query, with the field that takes the focus.
    struct Check {
        const char *domain, *login, *password, *group;
        QLineEdit* focus;
    } checks[] = {
        {"", "admin", "pw", "Office", page->m_pEditAddress},
        {"12345", "", "pw", "Office", page->m_pEditLogin},
        {"12345", "admin", " ", "Office", page->m_pEditPassword},
        {".srv", "admin", "pw", "Office", page->m_pEditAddress},
        {"12345.", "admin", "pw", "Office", page->m_pEditAddress},
        {"12345", "admin", "pw", "", nullptr},  // no group: nothing at all
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(std::string(c.domain) + "|" + c.login + "|" + c.group);
        page->m_pCmbGroup->setCurrentText(c.group);
        // Setting an empty text may leave the previous entry selected, so the index is cleared
        // explicitly.
        if (!*c.group)
            page->m_pCmbGroup->setCurrentIndex(-1);
        Add(c.domain, c.login, c.password);
        // A null focus means the check expects focus to stay on the group box, where Add left it,
        // so nothing happened.
        EXPECT_EQ(page->focusWidget(), c.focus ? static_cast<QWidget*>(c.focus) : page->m_pCmbGroup);
        EXPECT_EQ(Msg()->text(), "");
    }
    EXPECT_TRUE(fake.RequestsTo("/client/getdevinfo.php").empty());

    // A bare id goes to the cloud domain's server, an id with a server to that server; the form's
    // login and password travel as typed and stay with the record.
    page->m_pCmbGroup->setCurrentText("Office");
    // The two forms are a bare id, "12345", and an id with a server, "777.127.0.0.156".
    for (const std::string& domain : {std::string("12345"), std::string("777.") + kAddr}) {
        SCOPED_TRACE(domain);
        // The id is the text before the first dot, for example "777" from "777.127.0.0.156"; for a
        // bare id it is the whole text.
        const std::string id = domain.substr(0, domain.find('.'));
        Answer("<xml><err>0</err><p2pserver>p2p.x</p2pserver><relaysvrlist>relay.x</relaysvrlist>" +
               Ls(id, "SN" + id, 100, "10.0.0.5") + "</xml>");
        ASSERT_TRUE(Add(QString::fromStdString(domain)));
        const auto q = fake.RequestsTo("/client/getdevinfo.php").back();
        EXPECT_EQ(q.form.at("devid"), id);
        EXPECT_EQ(q.form.at("devuser"), "admin");
        // The password holds &, =, +, %, a space and a non-ASCII character, so this shows the form
        // encoding arrives unchanged.
        EXPECT_EQ(q.form.at("devpass"), "&=+% 中");
        // Both the id and the name are the id, because the answer's devname is empty.
        const DevInfoRecord* r = Find(id.c_str(), id.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->DevDomainName, (id + "." + kAddr).c_str());
        EXPECT_STREQ(r->LoginPsw, "&=+% 中");
        EXPECT_STREQ(r->GroupName, "Office");
        EXPECT_EQ(Msg()->text(), LoadStringW(609));
    }
    // The usage report follows an add.
    EXPECT_TRUE(fake.WaitForRequests("/report/postphonepv.php", 2, 5000));
}

TEST_F(CloudDevices, AnswersBecomeRecords)
{
    const std::string reg = "<devreginfo>&lt;r&gt;&lt;network&gt;&lt;ip&gt;192.168.7.7&lt;/ip&gt;&lt;ptz&gt;6001&lt;/ptz&gt;"
                            "&lt;video&gt;6554&lt;/video&gt;&lt;/network&gt;&lt;/r&gt;</devreginfo>";
    // An error before any entry adds nothing; an error after an entry keeps that entry but not the
    // ones after it. Type 200 with four channels gives the recorder record plus Channel-1 to
    // Channel-4. Only the entry whose id was typed is added. An empty serial with type 100, an
    // empty address or an empty id adds nothing and shows no notice, while an empty serial with
    // type 500 still adds a record.
    struct Case {
        const char* name;
        const char* asked;  // the device id typed in the form
        std::string answer;
        int status;
        std::vector<std::string> records;  // DevId/DevName of the new records, in order
        QString notice;                    // the last notice
    } cases[] = {
        {"err before ls", "1", "<xml><err>-8378952</err>" + Ls("1", "S1", 100, "10.0.0.1") + "</xml>", 200, {},
         LoadStringW(1444) + "," + LoadStringW(1505) + "!"},
        {"err after ls", "2", "<xml>" + Ls("2", "S2", 100, "10.0.0.2") + "<err>7</err>" + Ls("3", "S3", 100, "10.0.0.3") + "</xml>",
         200, {"2/2"}, LoadStringW(609)},
        {"recorder channels", "4",
         "<xml><p2pserver>p2p.n</p2pserver>" +
             Ls("4", "S4", 200, "10.0.0.4", "<devchannelcount>4</devchannelcount><devchannelstate>1010</devchannelstate>") +
             "</xml>",
         200, {"4/4", "4/Channel-1", "4/Channel-2", "4/Channel-3", "4/Channel-4"}, LoadStringW(609)},
        {"type 500", "5", "<xml>" + Ls("5", "", 500, "10.0.0.5") + "</xml>", 200, {"5/5"}, LoadStringW(609)},
        {"no serial twice", "6", "<xml>" + Ls("6", "", 100, "10.0.0.6") + "</xml>", 200, {}, ""},
        {"only the device asked for", "11",
         "<xml>" + Ls("12", "S12", 100, "10.0.0.12") + Ls("11", "S11", 100, "10.0.0.11") +
             Ls("13", "S13", 200, "10.0.0.13", "<devchannelcount>2</devchannelcount>") + "</xml>",
         200, {"11/11"}, LoadStringW(609)},
        {"registered address", "8", "<xml><ip>10.0.0.8</ip>" + Ls("8", "S8", 400, "10.0.0.8", reg) + "</xml>", 200, {"8/8"},
         LoadStringW(609)},
        {"no address", "9", "<xml>" + Ls("9", "S9", 100, "") + "</xml>", 200, {}, ""},
        {"no device id", "42", "<xml>" + Ls("", "S10", 100, "10.0.0.10") + "</xml>", 200, {}, ""},
        {"another device only", "42", "<xml>" + Ls("14", "S14", 100, "10.0.0.14") + "</xml>", 200, {}, ""},
        {"HTTP 500", "42", "<xml><err>0</err></xml>", 500, {}, LoadStringW(1444)},
        {"not XML", "42", "<xml><ls></xml>", 200, {}, LoadStringW(1444)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New records are appended, so the records from this case are the ones after the old size.
        const size_t before = g_lstDevInfo.size();
        Answer(c.answer, c.status);
        ASSERT_TRUE(Add(c.asked));
        std::vector<std::string> added;
        for (auto it = std::next(g_lstDevInfo.begin(), static_cast<long>(before)); it != g_lstDevInfo.end(); ++it)
            added.push_back(std::string(it->DevId) + "/" + it->DevName);
        EXPECT_EQ(added, c.records);
        EXPECT_EQ(Msg()->text(), c.notice);
    }

    // Every record: a P2P record of the cloud with the form's login; a camera gets its
    // login-only stream, a recorder's records none; each record its own stream objects.
    for (const DevInfoRecord& r : g_lstDevInfo) {
        SCOPED_TRACE(std::string(r.DevId) + "/" + r.DevName);
        EXPECT_EQ(r.nPltDev, 1);
        EXPECT_EQ(r.UseP2P, 1);
        EXPECT_EQ(r.VisitMod, 3);
        EXPECT_EQ(r.lDevLinkId, 0);
        EXPECT_STREQ(r.Resolution, "cif");
        EXPECT_STREQ(r.DefRes, "cif");
        EXPECT_STREQ(r.LoginName, "admin");
        // Records of DevType 4 get 2 and all others 1.
        EXPECT_EQ(r.RtpOverRtsp, r.DevType == 4 ? 2 : 1);
        // Only DevType 1 records get a login stream id above zero.
        EXPECT_EQ(r.lLoginStreamId > 0, r.DevType == 1) << "login-only stream";
        ASSERT_NE(r.pRtspEvent1, nullptr);
        for (const DevInfoRecord& o : g_lstDevInfo) {
            if (&o != &r) {
                EXPECT_NE(o.pRtspEvent1, r.pRtspEvent1);
            }
        }
    }
    const DevInfoRecord* nvr = Find("4", "4");
    ASSERT_NE(nvr, nullptr);
    // The recorder's ports are shifted from the answer: ptz 9000 becomes CfgPort, video 8000
    // becomes PtzPort, and VideoPort is one less, 7999.
    EXPECT_EQ(nvr->CfgPort, 9000);
    EXPECT_EQ(nvr->PtzPort, 8000);
    EXPECT_EQ(nvr->VideoPort, 7999);
    EXPECT_STREQ(nvr->p2pSvr, "p2p.n");
    std::vector<int> online;
    for (int i = 1; i <= 4; ++i)
        online.push_back(Find("4", ("Channel-" + std::to_string(i)).c_str())->Online);
    // Each channel takes the digit of the state text "1010" at its position.
    EXPECT_EQ(online, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(Find("5", "5")->DevType, 0) << "type 500: an encoder record";
    // The registration's address and ports, then the recorder's port exchange.
    const DevInfoRecord* reg8 = Find("8", "8");
    ASSERT_NE(reg8, nullptr);
    EXPECT_STREQ(reg8->IPAddr, "192.168.7.7");
    EXPECT_EQ(reg8->CfgPort, 6001);
    EXPECT_EQ(reg8->PtzPort, 6554);
    // The same shift applies to the registration's ports: CfgPort 6001, PtzPort 6554 and VideoPort
    // 6553.
    EXPECT_EQ(reg8->VideoPort, 6553);
    EXPECT_EQ(reg8->WebPort, 80) << "not in the registration: as answered";
    // The device file holds them.
    std::list<DevInfoRecord> saved;
    // The records are swapped out so that LoadDevInfo fills an empty list from the file alone.
    // They are swapped back afterwards so TearDown retires the records created by the adds.
    saved.swap(g_lstDevInfo);
    LoadDevInfo();
    EXPECT_EQ(g_lstDevInfo.size(), saved.size());
    g_lstDevInfo.clear();
    saved.swap(g_lstDevInfo);
}

TEST_F(CloudDevices, ModifyRemovesOnlyWhatComesBack)
{
    Answer("<xml>" + Ls("55", "S55", 100, "10.0.0.5", "<devname>Old</devname>") + "</xml>");
    ASSERT_TRUE(Add("55"));
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    // The service refuses: the device stays as it was.
    Answer("<xml><err>-8378952</err></xml>");
    // The address is set once; each later modify reuses it.
    page->m_pEditAddress->setText("55");
    page->OnBnClickedBtnDevModify();
    ASSERT_TRUE(PumpUntil([&] { return !page->m_bCloudAddRunning; }));
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_EQ(Msg()->text(), LoadStringW(1444) + "," + LoadStringW(1505) + "!");
    // An answer whose device cannot be added (no id) removes nothing either.
    Answer("<xml>" + Ls("", "S55", 100, "10.0.0.7") + "</xml>");
    page->OnBnClickedBtnDevModify();
    ASSERT_TRUE(PumpUntil([&] { return !page->m_bCloudAddRunning; }));
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevInfo.front().IPAddr, "10.0.0.5");
    // Nor does an answer that lists another device only.
    Answer("<xml>" + Ls("56", "S56", 100, "10.0.0.8") + "</xml>");
    page->OnBnClickedBtnDevModify();
    ASSERT_TRUE(PumpUntil([&] { return !page->m_bCloudAddRunning; }));
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevInfo.front().DevId, "55");
    EXPECT_STREQ(g_lstDevInfo.front().IPAddr, "10.0.0.5");
    // The service answers: the device is replaced by what it lists now.
    Answer("<xml>" + Ls("55", "S55", 100, "10.0.0.6") + "</xml>");
    page->OnBnClickedBtnDevModify();
    ASSERT_TRUE(PumpUntil([&] { return !page->m_bCloudAddRunning; }));
    // The count stays at one, so the old record was removed and the listed one was added in its
    // place.
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_STREQ(g_lstDevInfo.front().IPAddr, "10.0.0.6");
    EXPECT_EQ(Msg()->text(), LoadStringW(609));
}

TEST_F(CloudDevices, RenameFollowsTheServicesYes)
{
    LoginType = 1;
    g_nCurPage = 0;
    FakeCloudDevice d;
    d.id = "P2P01";
    d.loginUser = "admin";
    d.loginPass = "pw";
    // The fake knows P2P01 with login admin/pw; the loop below shows that only the matching
    // password gets the rename through.
    fake.AddDevice(d);
    DevInfoRecord r;
    CopyText(r.DevId, "P2P01");
    CopyText(r.DevName, "Cloud cam");
    CopyText(r.GroupName, "Default");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "pw");
    r.DevType = 1;
    r.nPltDev = 1;
    r.Online = 1;
    g_lstDevInfo = {r};
    CDeviceListDlg panel;
    panel.Create();
    panel.resize(220, 600);
    panel.RefreshTree();
    auto item = [&](const char* text) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(&panel.m_tree); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(text))
                return *it;
        return nullptr;
    };
    // The wrong password runs first. Its refusal leaves "Cloud cam" in the tree, so the second
    // pass finds the item again.
    for (const auto& [password, renamed] : std::vector<std::pair<const char*, bool>>{{"wrong", false}, {"pw", true}}) {
        SCOPED_TRACE(password);
        CopyText(g_lstDevInfo.front().LoginPsw, password);
        // Counting earlier requests lets the wait below pick out exactly this attempt's request.
        const size_t asked = fake.RequestsTo("/client/setdevname.php").size();
        ASSERT_NE(item("Cloud cam"), nullptr);
        panel.m_tree.setCurrentItem(item("Cloud cam"));
        g_strRenameItemText = "Cloud cam";
        // OnModifyName blocks in a modal dialog, so this zero-delay timer runs inside that
        // dialog's loop, types the new name and accepts it.
        QTimer::singleShot(0, &panel, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dlg = dynamic_cast<CDlgModifyName*>(w)) {
                    dlg->m_edName->setText("Porch & 中");
                    dlg->EndDialog(IDOK);
                }
        });
        panel.OnModifyName();
        // The request goes out with either password; the service's answer decides the outcome.
        ASSERT_TRUE(fake.WaitForRequests("/client/setdevname.php", asked + 1, 5000));
        EXPECT_EQ(fake.RequestsTo("/client/setdevname.php").back().form.at("devname"), "Porch & 中");
        // The worker is done with the answer; a yes is then on its way to the panel.
        ASSERT_TRUE(PumpUntil([] { return !CloudWorker::Busy(); }));
        if (renamed) {
            EXPECT_TRUE(PumpUntil([&] { return item("Porch & 中") != nullptr; }));
        } else {
            // A single event pass lets any queued result arrive, and the old name must still be
            // shown.
            QApplication::processEvents();
            EXPECT_NE(item("Cloud cam"), nullptr);
        }
    }
    // Only the accepted rename changed the record's name.
    EXPECT_STREQ(g_lstDevInfo.front().DevName, "Porch & 中");
    g_nCurPage = 0;
}

TEST_F(CloudDevices, TreeAsksTheServiceForP2pStates)
{
    LoginType = 0;
    FakeCloudDevice cam;
    cam.id = "C1";
    cam.loginUser = "admin";
    cam.loginPass = "pw";
    cam.online = 1;
    // The recorder copies the camera's login and online state, with three channels but a
    // two-character state, "10".
    FakeCloudDevice nvr = cam;
    nvr.id = "N1";
    nvr.type = 200;
    nvr.channels = 3;
    nvr.channelState = "10";
    FakeCloudDevice other = cam;
    other.id = "C2";
    fake.AddDevice(cam);
    fake.AddDevice(nvr);
    fake.AddDevice(other);
    // Channel 0 names the record after its id, and any other channel n gives "Channel-n". Online
    // starts at 0, so a 1 can only come from the poll.
    auto rec = [](const char* id, int type, int channel, const char* password) {
        DevInfoRecord r;
        CopyText(r.DevId, id);
        CopyText(r.DevName, channel ? ("Channel-" + std::to_string(channel)).c_str() : id);
        CopyText(r.DevDomainName, std::string(id) + "." + kAddr);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, password);
        r.DevType = type;
        r.CurNVRChannel = channel;
        r.UseP2P = 1;
        r.nPltDev = 1;
        r.Online = 0;
        return r;
    };
    // A camera with a wrong password is refused by the service: unreachable (-1).
    g_lstDevInfo = {rec("C1", 1, 0, "pw"), rec("N1", 4, 0, "pw"), rec("N1", 4, 1, "pw"), rec("N1", 4, 2, "pw"),
                    rec("N1", 4, 3, "pw"), rec("C2", 1, 0, "bad")};

    // The first WM_REFRESH_TREE marks the end of the poll; the test waits up to 20000 ms for it.
    struct Target : public CWnd {
        int refreshes = 0;
        Target() { MapMessage(WM_REFRESH_TREE, [this](WPARAM, LPARAM) { return ++refreshes, 0; }); }
    } target;
    CDevTree::GetInstance()->SetMainWindow(target.GetSafeHwnd());
    CDevTree::GetInstance()->Init();
    ASSERT_TRUE(PumpUntil([&] { return target.refreshes == 1; }, 20000));
    EXPECT_EQ(Find("C1", "C1")->Online, 1);
    EXPECT_EQ(Find("N1", "N1")->Online, 1);
    EXPECT_EQ(Find("N1", "Channel-1")->Online, 1);
    EXPECT_EQ(Find("N1", "Channel-2")->Online, 0);
    // The state text "10" covers only channels 1 and 2, so channel 3 keeps its 0.
    EXPECT_EQ(Find("N1", "Channel-3")->Online, 0) << "beyond the state text";
    EXPECT_EQ(Find("C2", "C2")->Online, -1);
    // One query each goes to C1, N1 and C2; the channel records add none.
    EXPECT_EQ(fake.RequestsTo("/client/getdevinfo.php").size(), 3u) << "channels are not asked for";
    CDevTree::GetInstance()->StopP2pPoll();
}
