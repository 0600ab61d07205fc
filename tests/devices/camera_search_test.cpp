// The device page's camera search against simulated devices on loopback: both searches into one
// list (the device search's row wins in both orders), the batch add by model, the serial-number
// notice, the network settings by each road with the same-network rule, the factory reset of the
// chosen device after sorting, and the re-addressing dialog.
#include "support/TestSupport.h"

#include "app/DevInfoFile.h"
#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "devices/FoundDeviceAdd.h"
#include "devices/ModifyIPDlg.h"
#include "devices/OnvifProbe.h"
#include "devices/SettingDevInfoDlg.h"
#include "devsim/DevSim.h"
#include "liveview/RtspEvents.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "support/QtWait.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"
#include "ui/ResMsgDlg.h"
#include "ui/TransparentStatic.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using D = CSettingDevInfoDlg;

// Whether something listens on address:port (TCP).
bool Answers(const std::string& address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

DevGroupInfoRecord Group(const char* name, int type)
{
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, name);
    g.nType = type;
    return g;
}

class CameraSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder.File("Config"));
        StringTable::UseBuiltInTable(false);
        LoginType = 0;
        LoadDevInfo();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo = {Group("Default", 1), Group("Office", 0)};
        ASSERT_GT(sim.StartSearchResponder(0), 0);
        ASSERT_GT(sim.StartOnvifDiscovery(0), 0);
        savedFinder = GetDevFinderSettings();
        DevFinderSettings f = savedFinder;
        f.strTarget = "127.255.255.255";
        f.nPort = sim.SearchPort();
        f.nResendMs = 300;
        f.nAnswerTimeoutMs = 800;
        f.strDefaultPassword = "pw";
        SetDevFinderSettings(f);
        savedOnvif = GetOnvifAgentSettings();
        OnvifAgentSettings o = savedOnvif;
        o.strDiscoveryTarget = "127.0.0.1";
        o.nDiscoveryPort = sim.OnvifDiscoveryPort();
        o.nSearchWaitMs = 1000;
        o.nSearchRepeatMs = 500;
        SetOnvifAgentSettings(o);
        g_DeviceSettings.strDefaultDevUser = "admin";
        g_DeviceSettings.strDefaultDevPassword = "pw";
        g_pDevLinkCtrl = new CDevLinkCtrl;
        g_pStreamFetchCtrl = new CStreamFetchCtrl;
        page = std::make_unique<CSettingDevInfoDlg>();
        page->Create();
        page->resize(1000, 700);
        page->m_fnNotifySn = [this](const QString& text) { snNotices << text; };
        GetDeviceHooks().RefreshDevTree = [this]() { ++refreshes; };
    }
    void TearDown() override
    {
        page.reset();
        OVF_StopSearch();
        GetDeviceHooks() = DeviceHooks{};
        g_pDevLinkCtrl->DevLinkReleaseAll();
        for (auto& r : g_lstDevInfo)
            RetireStreamObjects(r);
        FlushRetiredStreamObjects();
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        ClearOnvifProbes();
        delete g_pDevLinkCtrl;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pStreamFetchCtrl = nullptr;
        SetDevFinderSettings(savedFinder);
        SetOnvifAgentSettings(savedOnvif);
    }
    int Add(DevSimKind kind, const std::string& address, const std::string& password = "pw", int onvifPort = -1)
    {
        DevSimDeviceConfig c;
        c.kind = kind;
        c.address = address;
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = password;
        c.onvifPort = onvifPort;
        c.serial = "sn-" + address;
        const int i = sim.AddDevice(c);
        EXPECT_GE(i, 0) << address;
        return i;
    }
    std::string Service(int i)
    {
        DevSimDeviceState st = sim.GetDevice(i);
        return "http://" + st.config.address + ":" + std::to_string(st.config.onvifPort) + "/onvif/device_service";
    }
    QString Msg() const { return page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(); }
    void ClearMsg() { page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->clear(); }
    CReportCtrl* List() const { return page->m_pListSearch; }
    FoundDeviceEntry* Entry(int row) const { return reinterpret_cast<FoundDeviceEntry*>(List()->GetRowData(row)); }
    int RowOf(const std::string& ip) const
    {
        for (int r = 0; r < List()->GetItemCount(); ++r)
            if (List()->GetItemText(r, 0).toStdString() == ip)
                return r;
        return -1;
    }
    // Polls (as timer 100 does) until the list has `rows` rows.
    bool PollUntilRows(int rows)
    {
        return WaitFor([&] {
            page->OnTimer(D::TIMER_SEARCH);
            return List()->GetItemCount() >= rows;
        }, 20000);
    }
    void Click(int row)
    {
        List()->clearSelection();
        List()->selectRow(row);
        page->OnNMClickListSearch();
    }
    void SetFields(const char* ip, const char* mask, const char* gw, const char* dns1, const char* dns2)
    {
        const int ids[5] = {D::IDC_IP_ADDRESS, D::IDC_IP_MASK, D::IDC_IP_GATEWAY, D::IDC_IP_DNS1, D::IDC_IP_DNS2};
        const char* texts[5] = {ip, mask, gw, dns1, dns2};
        for (int i = 0; i < 5; ++i)
            page->GetDlgItemAs<QLineEdit>(ids[i])->setText(QString::fromUtf8(texts[i]));
    }
    // A click whose device call runs on the page's worker: the page takes no input until the
    // result is back; true once it is.
    bool Finished()
    {
        return WaitFor([&] { return page->m_bNetCallRunning == 0; }, 20000) && page->isEnabled();
    }
    void Modify()
    {
        page->OnBnClickedBtnIpcModify();
        EXPECT_TRUE(Finished());
    }
    void Restore()
    {
        page->OnBnClickedBtnIpcRestore();
        EXPECT_TRUE(Finished());
    }
    const DevInfoRecord* Find(const std::string& name) const
    {
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (name == r.DevName)
                return &r;
        return nullptr;
    }

    TempAppFolder folder;
    CDevSim sim;
    DevFinderSettings savedFinder;
    OnvifAgentSettings savedOnvif;
    std::unique_ptr<CSettingDevInfoDlg> page;
    QStringList snNotices;
    int refreshes = 0;
};

} // namespace

TEST_F(CameraSearch, BothSearchesListADeviceOnceAndTheDeviceSearchWinsInBothOrders)
{
    const int qv = Add(DevSimKind::Ipc, "127.0.21.1");
    Add(DevSimKind::Onvif, "127.0.21.2", "cam-pw");
    const int both = Add(DevSimKind::Ipc, "127.0.21.3", "pw", 0);
    (void)qv;
    (void)both;
    page->OnBnClickedBtnIpcSearch();
    EXPECT_EQ(page->m_bSearching, 1);
    EXPECT_EQ(page->GetDlgItemAs<CGdipButton>(D::IDC_BTN_SEARCH)->GetCaption(), LoadStringW(626));
    for (int id : {D::IDC_BTN_MODIFY_CAMERA, D::IDC_BTN_DEFAULT_CONFIG, D::IDC_BTN_AUTO_GET, D::IDC_BTN_BATCH_MODIFY_IP})
        EXPECT_TRUE(page->GetDlgItem(id)->isEnabled()) << id;

    // ONVIF results first: two rows; then the device search replaces the shared device's row in place.
    ASSERT_TRUE(WaitFor([] { return OVF_GetSearchCount() >= 2; }, 20000));
    page->ShowOnvifSearchResults();
    ASSERT_EQ(List()->GetItemCount(), 2);
    const int sharedRow = RowOf("127.0.21.3");
    ASSERT_GE(sharedRow, 0);
    FoundDeviceEntry* onvifEntry = Entry(sharedRow);
    EXPECT_EQ(onvifEntry->bOnvif, 1);
    EXPECT_EQ(List()->GetItemText(sharedRow, 5), "ONVIF_DEV");
    EXPECT_STREQ(onvifEntry->stSearch.szUserName, "admin");
    EXPECT_EQ(onvifEntry->stSearch.nOnvifRow, 1);
    EXPECT_EQ(std::string(onvifEntry->szOnvifSerAddr), Service(both));
    Click(sharedRow);
    page->m_lstCheckedFound.push_back(onvifEntry);
    ASSERT_TRUE(WaitFor([&] { return page->m_pSearchCtrl->DeviceSearchGetCount() >= 2; }, 20000));
    page->ShowSearchResults();
    ASSERT_EQ(List()->GetItemCount(), 3);
    EXPECT_EQ(RowOf("127.0.21.3"), sharedRow) << "replaced in place";
    FoundDeviceEntry* e = Entry(sharedRow);
    EXPECT_EQ(e->bOnvif, 0);
    EXPECT_EQ(List()->GetItemText(sharedRow, 5), "QV-IPC");
    EXPECT_EQ(page->m_pSelFound, e) << "the selection follows the row";
    EXPECT_TRUE(page->m_lstCheckedFound.empty()) << "the freed entry is not kept";
    const int qvRow = RowOf("127.0.21.1");
    ASSERT_GE(qvRow, 0);
    EXPECT_EQ(List()->GetItemText(qvRow, 6), "SN-127.0.21.1");
    EXPECT_STREQ(Entry(qvRow)->stSearch.szSerialNo, "SN-127.0.21.1");
    page->OnTimer(D::TIMER_SEARCH);
    EXPECT_EQ(List()->GetItemCount(), 3) << "a later poll adds nothing";
    EXPECT_EQ(page->m_pCountLabel->text(), QString("3 ") + LoadStringW(625));

    page->OnBnClickedBtnIpcSearch();
    EXPECT_EQ(page->m_bSearching, 0);
    EXPECT_EQ(page->GetDlgItemAs<CGdipButton>(D::IDC_BTN_SEARCH)->GetCaption(), LoadStringW(616));
    EXPECT_FALSE(page->GetDlgItem(D::IDC_BTN_MODIFY_CAMERA)->isEnabled());
    EXPECT_EQ(List()->GetItemCount(), 3) << "rows stay until the next start";

    // The other order: the device search first, then the ONVIF result of that address is skipped.
    page->OnBnClickedBtnIpcSearch();
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_EQ(page->m_pSelFound, nullptr);
    ASSERT_TRUE(WaitFor([&] { return page->m_pSearchCtrl->DeviceSearchGetCount() >= 2; }, 20000));
    page->ShowSearchResults();
    ASSERT_TRUE(WaitFor([] { return OVF_GetSearchCount() >= 2; }, 20000));
    page->ShowOnvifSearchResults();
    ASSERT_EQ(List()->GetItemCount(), 3);
    EXPECT_EQ(Entry(RowOf("127.0.21.3"))->bOnvif, 0);
    EXPECT_EQ(Entry(RowOf("127.0.21.2"))->bOnvif, 1);
    page->OnStopSearch();
}

TEST_F(CameraSearch, BatchAddByModel)
{
    const int dvs = Add(DevSimKind::Dvs, "127.0.22.1");
    const int dec = Add(DevSimKind::Decoder, "127.0.22.2");
    const int mw = Add(DevSimKind::MultiDecoder, "127.0.22.3");
    const int nvr = Add(DevSimKind::Nvr, "127.0.22.4");
    const int kmd = Add(DevSimKind::KmdNvr, "127.0.22.5");
    const int cam = Add(DevSimKind::Ipc, "127.0.22.6");
    const int onv = Add(DevSimKind::Onvif, "127.0.22.7", "pw");
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(7));
    page->OnStopSearch();
    for (int r = 0; r < List()->GetItemCount(); ++r)
        List()->SetRowCheck(r, 1);
    page->OnBnClickedBtnIpcAdd();
    EXPECT_EQ(Msg(), LoadStringW(609));
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(g_lstDevInfo.size(), 11u) << "five encoder channels and one record each for the rest";

    struct Case {
        std::string name;
        int type, kmdNvr;
        const char* group;
        const char* resolution;
        const char* defRes;
    };
    const std::vector<Case> cases = {
        {"127.0.22.1-" + LoadStringA(588), 0, 0, "Default", "10", ""},
        {"127.0.22.1-" + LoadStringA(592), 0, 0, "Default", "cif", ""},
        {"127.0.22.2", 2, 0, "Decoder", "", ""},
        {"127.0.22.3", 5, 0, "Decoder", "", ""},
        {"127.0.22.4", 4, 0, "Default", "cif", "cif"},
        {"127.0.22.5", 4, 1, "Default", "cif", "cif"},
        {"127.0.22.6", 1, 0, "Default", "cif", "cif"},
        {"127.0.22.7", 1, 0, "Default", "cif", "cif"},
    };
    for (const Case& c : cases) {
        const DevInfoRecord* r = Find(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->DevType, c.type) << c.name;
        EXPECT_EQ(r->KmdNvr, c.kmdNvr) << c.name;
        EXPECT_STREQ(r->GroupName, c.group) << c.name;
        EXPECT_STREQ(r->Resolution, c.resolution) << c.name;
        EXPECT_STREQ(r->DefRes, c.defRes) << c.name;
        EXPECT_EQ(r->RtpOverRtsp, r->DevType == 4 ? 2 : 1) << c.name;
        EXPECT_EQ(r->pRtspEvent1 != nullptr, r->DevType != 2 && r->DevType != 5) << c.name;
    }
    // The NVR logs in on its video port + 1 and keeps the command port as its configuration port.
    const DevInfoRecord* n = Find("127.0.22.4");
    EXPECT_EQ(n->VisitMod, 1);
    EXPECT_EQ(n->PtzPort, sim.GetDevice(nvr).config.videoPort + 1);
    EXPECT_EQ(n->CfgPort, sim.GetDevice(nvr).config.cmdPort);
    // Each encoder channel makes its own login (the control shares the device's one session);
    // every other kind once; the ONVIF camera is probed.
    for (const DevInfoRecord& r : g_lstDevInfo)
        EXPECT_EQ(r.lDevLinkId > 0, r.OnvifDev == 0) << r.DevName;
    ASSERT_TRUE(WaitFor([&] {
        return sim.GetDevice(dvs).sessions == 1 && sim.GetDevice(dec).sessions == 1 && sim.GetDevice(mw).sessions == 1 &&
               sim.GetDevice(nvr).sessions == 1 && sim.GetDevice(kmd).sessions == 1 && sim.GetDevice(cam).sessions == 1;
    }, 20000)) << "sessions: dvs " << sim.GetDevice(dvs).sessions << ", decoder " << sim.GetDevice(dec).sessions << ", mw "
                 << sim.GetDevice(mw).sessions << ", nvr " << sim.GetDevice(nvr).sessions << ", kmd " << sim.GetDevice(kmd).sessions
                 << ", cam " << sim.GetDevice(cam).sessions;
    const DevInfoRecord* o = Find("127.0.22.7");
    EXPECT_EQ(o->OnvifDev, 1);
    EXPECT_EQ(o->lDevLinkId, 0) << "no command channel";
    EXPECT_EQ(std::string(o->OnvifSerAddr), Service(onv));
    EXPECT_EQ(o->pRtspEvent1->m_bOnvifDevice, 1);
    EXPECT_EQ(g_vecOnvifProbe.size(), 1u);
    // The five channels share one PtzAddr; the devices count up.
    EXPECT_EQ(Find(cases[0].name)->PtzAddr, Find(cases[1].name)->PtzAddr);
    EXPECT_STREQ(Find(cases[0].name)->DevSN, "SN-127.0.22.1");
    // "Decoder" is made once and the form lists it.
    int decoderGroups = 0;
    for (auto& g : g_lstDevGroupInfo)
        decoderGroups += std::string(g.GroupName) == "Decoder";
    EXPECT_EQ(decoderGroups, 1);
    EXPECT_GE(page->m_pCmbGroup->findText("Decoder"), 0);
    // Saved.
    // The file is written off the user-interface thread.
    ASSERT_TRUE(WaitFor([] { return !DevInfoWritesPending(); }, 20000));
    EXPECT_NE(ReadAll(folder.File("Config/DevInfo.xml")).find("127.0.22.1-"), std::string::npos);

    // The same rows again: every one is skipped (the encoder by its serial number, the others by
    // name or address), nothing is added and nothing reported but the one serial-number notice.
    ClearMsg();
    page->OnBnClickedBtnIpcAdd();
    EXPECT_EQ(g_lstDevInfo.size(), 11u);
    EXPECT_EQ(snNotices, QStringList{LoadStringW(1476)});
    EXPECT_TRUE(Msg().isEmpty());
}

TEST_F(CameraSearch, SerialNumberNoticeOnceAndAnAddressInUseCountsAsAdded)
{
    for (int k = 1; k <= 3; ++k)
        Add(DevSimKind::Ipc, "127.0.28." + std::to_string(k));
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(3));
    page->OnStopSearch();
    // Three devices already listed under other names by their serial numbers.
    for (int k = 1; k <= 3; ++k) {
        DevInfoRecord r;
        CopyText(r.DevName, "Old" + std::to_string(k));
        CopyText(r.DevSN, "SN-127.0.28." + std::to_string(k));
        g_lstDevInfo.push_back(r);
    }
    for (int r = 0; r < 3; ++r)
        List()->SetRowCheck(r, 1);
    ClearMsg();
    page->OnBnClickedBtnIpcAdd();
    EXPECT_EQ(snNotices, QStringList{LoadStringW(1476)});
    EXPECT_EQ(g_lstDevInfo.size(), 3u);
    EXPECT_TRUE(Msg().isEmpty());
    EXPECT_EQ(refreshes, 0);
    // An address that a device already has: nothing added, yet the add reports success and saves.
    g_lstDevInfo.clear();
    DevInfoRecord r;
    CopyText(r.DevName, "Cam");
    CopyText(r.IPAddr, "127.0.28.1");
    g_lstDevInfo.push_back(r);
    for (int row = 0; row < 3; ++row)
        List()->SetRowCheck(row, row == RowOf("127.0.28.1"));
    page->OnBnClickedBtnIpcAdd();
    EXPECT_EQ(g_lstDevInfo.size(), 1u);
    EXPECT_EQ(Msg(), LoadStringW(609));
    EXPECT_EQ(refreshes, 1);
    // Nothing checked: nothing happens.
    ClearMsg();
    for (int row = 0; row < 3; ++row)
        List()->SetRowCheck(row, 0);
    page->OnBnClickedBtnIpcAdd();
    EXPECT_TRUE(Msg().isEmpty());
}

TEST_F(CameraSearch, ABatchOfManyRowsIsAddedOverSeveralTurnsInOrderAndASecondClickMeanwhileIsRefused)
{
    // More rows than one slice holds: the add goes on in later turns of the event loop.
    const int n = static_cast<int>(CFoundAddRun::kSlice) * 2 + 8;
    std::vector<std::string> ips;
    for (int k = 0; k < n; ++k) {
        auto* e = new FoundDeviceEntry{};
        ips.push_back("127.0.40." + std::to_string(k + 1));
        CopyText(e->stSearch.szIPAddr, ips.back().c_str());
        CopyText(e->stSearch.szSerialNo, ("SN-BATCH-" + std::to_string(k)).c_str());
        const int row = List()->InsertRow(List()->GetItemCount(), QString());
        List()->SetRowData(row, reinterpret_cast<DWORD_PTR>(e));
        List()->SetRowCheck(row, 1);
    }
    ClearMsg();
    QWidget* button = page->GetDlgItem(D::IDC_BTN_BATCH_ADD);
    page->OnBnClickedBtnIpcAdd();
    ASSERT_TRUE(page->m_batchAdd.Running());
    EXPECT_EQ(g_lstDevInfo.size(), CFoundAddRun::kSlice) << "the first slice at once";
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(Msg().isEmpty()) << "reported once all are added";
    // A second click meanwhile is refused: nothing is added twice, the first add goes on.
    page->OnBnClickedBtnIpcAdd();
    EXPECT_EQ(g_lstDevInfo.size(), CFoundAddRun::kSlice);
    ASSERT_TRUE(WaitFor([&] { return !page->m_batchAdd.Running() && !DevInfoWritesPending(); }, 20000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(Msg(), LoadStringW(609));
    EXPECT_EQ(refreshes, 1);
    std::vector<std::string> listed;
    for (const DevInfoRecord& r : g_lstDevInfo)
        listed.push_back(r.IPAddr);
    EXPECT_EQ(listed, ips) << "all of them, in the order of the rows";
    // The file holds them all, in the same order, written once at the end.
    const std::string file = ReadAll(folder.File("Config/DevInfo.xml"));
    size_t at = 0;
    for (const std::string& ip : ips) {
        const size_t found = file.find("<IPAddr>" + ip + "</IPAddr>", at);
        ASSERT_NE(found, std::string::npos) << ip;
        at = found;
    }
    // Clicked again once it is over: every row is known now, nothing is added.
    ClearMsg();
    page->OnBnClickedBtnIpcAdd();
    ASSERT_TRUE(WaitFor([&] { return !page->m_batchAdd.Running(); }, 20000));
    EXPECT_EQ(g_lstDevInfo.size(), static_cast<size_t>(n));
    EXPECT_TRUE(Msg().isEmpty());
}

TEST_F(CameraSearch, SameNetworkRuleAndBlankFields)
{
    // An ONVIF row selected; the credential prompt is cancelled, so an accepted input ends silently.
    auto* e = new FoundDeviceEntry{};
    e->bOnvif = 1;
    CopyText(e->stSearch.szIPAddr, "127.0.29.1");
    const int row = List()->InsertRow(0, QString());
    List()->SetRowData(row, reinterpret_cast<DWORD_PTR>(e));
    page->m_pSelFound = e;
    page->m_nSelFoundRow = 0;
    int prompts = 0;
    page->m_fnAuthenticate = [&] {
        ++prompts;
        return false;
    };
    struct Case {
        const char *ip, *mask, *gw;
        UINT msg;   // 0: accepted (the prompt comes)
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", 623},
        {"192.168.1.255", "255.255.255.0", "192.168.1.1", 623},
        {"192.168.1.10", "255.255.0.0", "192.168.7.1", 0},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
        {"", "255.255.255.0", "192.168.1.1", 618},
        {"192.168.1.10", "", "192.168.1.1", 619},
        {"192.168.1.10", "255.255.255.0", "", 620},
    };
    for (const Case& c : cases) {
        ClearMsg();
        const int before = prompts;
        SetFields(c.ip, c.mask, c.gw, "", "");
        page->OnBnClickedBtnIpcModify();
        if (c.msg) {
            EXPECT_EQ(Msg(), LoadStringW(c.msg)) << c.ip << " " << c.mask << " " << c.gw;
            EXPECT_EQ(prompts, before);
        } else {
            EXPECT_TRUE(Msg().isEmpty()) << c.ip << " " << c.mask << " " << c.gw;
            EXPECT_EQ(prompts, before + 1) << "an ONVIF row takes blank DNS fields";
        }
    }
    EXPECT_STREQ(e->stSearch.szIPAddr, "127.0.29.1") << "nothing accepted, nothing taken";
    // A device-search row refuses blank DNS fields; no selection at all is refused first.
    e->bOnvif = 0;
    ClearMsg();
    SetFields("192.168.1.10", "255.255.255.0", "192.168.1.1", "", "");
    page->OnBnClickedBtnIpcModify();
    EXPECT_EQ(Msg(), LoadStringW(621));
    page->m_pSelFound = nullptr;
    page->OnBnClickedBtnIpcModify();
    EXPECT_EQ(Msg(), LoadStringW(635));
    page->OnBnClickedBtnIpcRestore();
    EXPECT_EQ(Msg(), LoadStringW(637));
    page->m_pSelFound = e;
    page->m_nSelFoundRow = -1;
    ClearMsg();
    page->OnBnClickedBtnIpcModify();
    EXPECT_TRUE(Msg().isEmpty());
}

TEST_F(CameraSearch, NetworkSettingsByEachRoad)
{
    const int cam = Add(DevSimKind::Ipc, "127.0.23.1");
    const int other = Add(DevSimKind::Ipc, "127.0.23.2", "not-the-default");
    const int onv = Add(DevSimKind::Onvif, "127.0.23.3", "cam-pw");
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(3));

    // Device search road: the device moves and answers at its new address; the row shows it.
    Click(RowOf("127.0.23.1"));
    EXPECT_EQ(page->GetDlgItemAs<QLineEdit>(D::IDC_IP_ADDRESS)->text(), "127.0.23.1");
    SetFields("127.0.23.11", "255.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1");
    FoundDeviceEntry* e = page->m_pSelFound;
    ClearMsg();
    page->OnBnClickedBtnIpcModify();
    EXPECT_FALSE(page->isEnabled()) << "no input while the device is asked";
    EXPECT_TRUE(Msg().isEmpty()) << "the answer comes later";
    ASSERT_TRUE(Finished()) << "input comes back with the answer";
    EXPECT_EQ(Msg(), LoadStringW(624));
    EXPECT_STREQ(e->stSearch.szIPAddr, "127.0.23.11");
    EXPECT_EQ(List()->GetItemText(RowOf("127.0.23.11"), 1), "255.0.0.0");
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(cam).config.address == "127.0.23.11"; }, 10000));
    EXPECT_TRUE(Answers("127.0.23.11", sim.GetDevice(cam).config.cmdPort));

    // A device that refuses (another password): the entry and the row stay, no message.
    Click(RowOf("127.0.23.2"));
    e = page->m_pSelFound;
    SetFields("127.0.23.12", "255.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1");
    ClearMsg();
    Modify();
    EXPECT_TRUE(Msg().isEmpty());
    EXPECT_STREQ(e->stSearch.szIPAddr, "127.0.23.2");
    EXPECT_GE(RowOf("127.0.23.2"), 0);
    EXPECT_EQ(sim.GetDevice(other).config.address, "127.0.23.2");

    // ONVIF road, after the credential prompt: the device moves and its service address follows.
    Click(RowOf("127.0.23.3"));
    e = page->m_pSelFound;
    ASSERT_EQ(e->bOnvif, 1);
    page->m_fnAuthenticate = [] {
        CopyText(g_szAuthUser, "admin");
        CopyText(g_szAuthPassword, "cam-pw");
        return true;
    };
    SetFields("127.0.23.13", "255.0.0.0", "127.0.0.1", "", "");
    ClearMsg();
    Modify();
    EXPECT_EQ(Msg(), LoadStringW(624));
    EXPECT_STREQ(e->stSearch.szIPAddr, "127.0.23.13");
    const std::string moved = "http://127.0.23.13:" + std::to_string(sim.GetDevice(onv).config.onvifPort) + "/onvif/device_service";
    EXPECT_EQ(std::string(e->szOnvifSerAddr), moved);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(onv).config.address == "127.0.23.13"; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Answers("127.0.23.13", sim.GetDevice(onv).config.onvifPort); }, 10000));
    // A refused ONVIF change shows the library's answer and leaves the entry.
    page->m_fnAuthenticate = [] {
        CopyText(g_szAuthPassword, "wrong");
        return true;
    };
    SetFields("127.0.23.14", "255.0.0.0", "127.0.0.1", "", "");
    ClearMsg();
    Modify();
    EXPECT_FALSE(Msg().isEmpty());
    EXPECT_NE(Msg(), LoadStringW(624));
    EXPECT_STREQ(e->stSearch.szIPAddr, "127.0.23.13");
    page->OnStopSearch();
}

TEST_F(CameraSearch, FactoryResetAfterSortingReachesTheChosenDeviceOnly)
{
    const int a = Add(DevSimKind::Ipc, "127.0.24.1");
    const int b = Add(DevSimKind::Ipc, "127.0.24.2");
    Add(DevSimKind::Onvif, "127.0.24.3", "cam-pw");
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(3));
    List()->SortByColumn(0, 0);
    ASSERT_EQ(RowOf("127.0.24.3"), 0);
    // The ONVIF row names no device of the device search.
    Click(0);
    ClearMsg();
    Restore();
    EXPECT_EQ(Msg(), LoadStringW(1506));
    const int rowA = RowOf("127.0.24.1");
    ASSERT_NE(rowA, Entry(rowA)->nSearchIndex) << "the row's place differs from its search index";
    Click(rowA);
    ClearMsg();
    Restore();
    EXPECT_EQ(Msg(), LoadStringW(638));
    EXPECT_EQ(sim.GetDevice(a).configXml, "<config factory=\"1\" />");
    EXPECT_NE(sim.GetDevice(b).configXml, "<config factory=\"1\" />");
    page->OnStopSearch();
}

TEST_F(CameraSearch, APageClosedWhileADeviceIsAskedNeitherWaitsNorLosesItsSearchObject)
{
    const int cam = Add(DevSimKind::Ipc, "127.0.27.1");
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(1));
    Click(RowOf("127.0.27.1"));
    // The device stops answering: the change waits for its answer on the page's worker, ten
    // seconds here, far beyond what the page's end takes on a busy machine.
    ASSERT_TRUE(sim.SetSilent(cam, true));
    DevFinderSettings patient = GetDevFinderSettings();
    patient.nAnswerTimeoutMs = 5000;   // per attempt, two attempts
    SetDevFinderSettings(patient);
    SetFields("127.0.27.11", "255.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1");
    ClearMsg();
    page->OnBnClickedBtnIpcModify();
    ASSERT_EQ(page->m_bNetCallRunning, 1);
    EXPECT_FALSE(page->isEnabled());
    // The main window ends meanwhile and takes the page with it: nothing waits for the device
    // (the worker, still waiting for the silent device, was handed over to be joined later), the
    // wait cursor goes, and the worker still has its search object until it ends.
    page.reset();
    EXPECT_GT(CSettingDevInfoDlg::EndedNetworkCalls()->Pending(), 0) << "the page's end waited for the device";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    CSettingDevInfoDlg::EndedNetworkCalls()->Wait();
    // Its result, posted to a page that is gone, is dropped.
    QApplication::processEvents();
    EXPECT_EQ(sim.GetDevice(cam).config.address, "127.0.27.1");
    // A new page works as before.
    sim.SetSilent(cam, false);
    page = std::make_unique<CSettingDevInfoDlg>();
    page->Create();
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(1));
    Click(RowOf("127.0.27.1"));
    SetFields("127.0.27.12", "255.0.0.0", "127.0.0.1", "127.0.0.1", "127.0.0.1");
    Modify();
    EXPECT_EQ(Msg(), LoadStringW(624));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(cam).config.address == "127.0.27.12"; }, 10000));
    page->OnStopSearch();
}

TEST_F(CameraSearch, ReaddressingDialogMovesDevicesAndCountsOnlyAcceptedOnes)
{
    const int a = Add(DevSimKind::Ipc, "127.0.25.1");
    const int b = Add(DevSimKind::Ipc, "127.0.25.2");
    const int refusing = Add(DevSimKind::Ipc, "127.0.25.3", "other");
    page->OnBeginSearch();
    ASSERT_TRUE(PollUntilRows(3));
    // Button 1468 without checked rows.
    ClearMsg();
    page->OnBnClickedBtnBatchModifyIp();
    EXPECT_EQ(Msg(), LoadStringW(635));
    for (int r = 0; r < 3; ++r)
        List()->SetRowCheck(r, 1);
    int asked = 0;
    bool escIgnored = false;
    page->m_fnPrepareModifyIp = [&](CModifyIPDlg& dlg) {
        dlg.m_nPauseMs = 100;
        dlg.m_fnFindFreeIp = [&](char (*list)[32], int maxCount) {
            asked = maxCount;
            const char* ips[] = {"127.0.26.254", "127.0.26.253", "127.0.26.252"};
            for (int i = 0; i < maxCount && i < 3; ++i)
                CopyTextN(list[i], 32, ips[i]);
            return std::min(maxCount, 3);
        };
        // Esc while the worker runs does not end the dialog.
        QTimer::singleShot(50, &dlg, [&dlg, &escIgnored] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &esc);
            dlg.close();
            escIgnored = dlg.isVisible();
        });
    };
    ClearMsg();
    page->OnBnClickedBtnBatchModifyIp();
    EXPECT_TRUE(escIgnored);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(Msg(), LoadStringW(1503));
    // Rows in search order got the free addresses in the order given; no workstation network in
    // the test namespace: mask 255.255.255.0 and gateway a.b.c.1.
    ASSERT_TRUE(WaitFor([&] {
        return sim.GetDevice(a).config.address.rfind("127.0.26.", 0) == 0 && sim.GetDevice(b).config.address.rfind("127.0.26.", 0) == 0;
    }, 10000));
    for (int d : {a, b}) {
        EXPECT_EQ(sim.GetDevice(d).config.netmask, "255.255.255.0");
        EXPECT_EQ(sim.GetDevice(d).config.gateway, "127.0.26.1");
        EXPECT_TRUE(Answers(sim.GetDevice(d).config.address, sim.GetDevice(d).config.cmdPort));
    }
    EXPECT_EQ(sim.GetDevice(refusing).config.address, "127.0.25.3");
    page->OnStopSearch();
}

TEST_F(CameraSearch, ReaddressingDialogLimitsAndCounts)
{
    CDevFinderCtrl ctrl;
    std::list<DevInfoRecord> lst(300);
    CModifyIPDlg dlg;
    int asked = -1;
    dlg.m_fnFindFreeIp = [&](char (*)[32], int maxCount) {
        asked = maxCount;
        return 0;
    };
    EXPECT_EQ(dlg.SetDevList(lst), 300);
    dlg.SetSearchCtrl(&ctrl);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(asked, 253);
    EXPECT_EQ(dlg.GetDlgItemAs<QLabel>(CModifyIPDlg::IDC_STATIC_COUNT)->text(),
              QString("%1:300  %2:0").arg(LoadStringW(1501), LoadStringW(1502)));
    // No search control: the dialog ends at once.
    CModifyIPDlg none;
    none.SetDevList(lst);
    EXPECT_EQ(none.DoModal(), IDOK);
}

TEST_F(CameraSearch, OnvifSearchWorkerFillsTheListThroughTheUserInterfaceThread)
{
    Add(DevSimKind::Onvif, "127.0.30.1", "cam-pw");
    Add(DevSimKind::Ipc, "127.0.30.2", "pw", 0);
    page->OnBnClickedBtnOnvifSearch();
    for (int id : {D::IDC_BTN_ONVIF_SEARCH, D::IDC_BTN_BATCH_ADD, D::IDC_BTN_SEARCH})
        EXPECT_FALSE(page->GetDlgItem(id)->isEnabled()) << id;
    ASSERT_TRUE(WaitFor([&] { return page->m_bOnvifSearching == 0; }, 20000));
    ASSERT_EQ(List()->GetItemCount(), 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(Entry(r)->bOnvif, 1);
        EXPECT_EQ(Entry(r)->nSearchIndex, r);
        EXPECT_EQ(List()->GetItemText(r, 5), "ONVIF_DEV");
    }
    EXPECT_GE(RowOf("127.0.30.1"), 0);
    EXPECT_EQ(page->m_pCountLabel->text(), QString("2 ") + LoadStringW(625));
    for (int id : {D::IDC_BTN_ONVIF_SEARCH, D::IDC_BTN_BATCH_ADD, D::IDC_BTN_SEARCH})
        EXPECT_TRUE(page->GetDlgItem(id)->isEnabled()) << id;
    // A page that goes while a discovery runs waits for it; the rows it would post are dropped.
    page->OnBnClickedBtnOnvifSearch();
    page.reset();
    QApplication::processEvents();
}
