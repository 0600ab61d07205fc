// The device and group page of the configuration centre. Its upper half edits device groups and
// one device at a time (add, delete, modify, relay nodes), its lower half lists the cameras found
// on the local network and edits their network settings. The device list panel drives it: a click
// on a group, a channel or a relay node makes the page show that item.
//
// One source file per command family: SettingDevInfoDlg.cpp (controls, form, layout, result
// list), ...Groups.cpp, ...Add.cpp, ...Zel.cpp (relay nodes), ...Delete.cpp (source radios and
// delete), ...Modify.cpp.
#pragma once

#include "app/DevInfoRecord.h"
#include "app/ThreadReaper.h"
#include "cloud/CloudDeviceAdd.h"
#include "devices/FoundDeviceAdd.h"
#include "platform/Wnd.h"

#include <QBrush>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CDevFinderCtrl;
class CModifyIPDlg;
class CGdipButton;
class CReportCtrl;
class CResMsgDlg;
class CTransparentStatic;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
struct DeviceRemovalResult;

// One row of the camera search results: what the device search control (or the ONVIF discovery)
// reported. The row owns it.
struct FoundDeviceEntry {
    SearchRecord stSearch;
    int nSearchIndex;
    int bOnvif;
    char szOnvifSerAddr[256];
};

// A window of the main screen to open again after a modify: the record copy and the window.
struct ReopenEntry {
    DevInfoRecord rec;
    int nWnd;
};

class CSettingDevInfoDlg : public CDialog {
public:
    enum {
        IDD = 145,
        IDC_FRAME_TOP = 1107,
        IDC_FRAME_BOTTOM = 1110,
        IDC_STATIC_GROUP_TITLE = 1275,
        IDC_STATIC_GROUPNAME = 1097,
        IDC_EDIT_GROUPNAME = 1099,
        IDC_BTN_GROUP_ADD = 1082,
        IDC_BTN_GROUP_DEL = 1081,
        IDC_BTN_GROUP_MODIFY = 1080,
        IDC_STATIC_DEV_TITLE = 1276,
        IDC_STATIC_SOURCE = 1396,
        IDC_RADIO_LOCAL = 1397,
        IDC_RADIO_P2P = 1398,
        IDC_STATIC_DEVGROUP = 1125,
        IDC_COMBO_GROUP = 1114,
        IDC_STATIC_DEVNAME = 1126,
        IDC_EDIT_DEVNAME = 1054,
        IDC_STATIC_PROTOCOL = 1127,
        IDC_COMBO_PROTOCOL = 1117,
        IDC_STATIC_DEVTYPE = 1285,
        IDC_COMBO_DEVTYPE = 1286,
        IDC_STATIC_STREAM = 1128,
        IDC_COMBO_STREAM = 1115,
        IDC_STATIC_VISITMOD = 1129,
        IDC_COMBO_VISITMOD = 1116,
        IDC_STATIC_ADDRESS = 1130,
        IDC_EDIT_ADDRESS = 1049,
        IDC_STATIC_VIDEOPORT = 1131,
        IDC_EDIT_VIDEOPORT = 1051,
        IDC_STATIC_PTZPORT = 1132,
        IDC_EDIT_PTZPORT = 1053,
        IDC_STATIC_PTZADDR = 1147,
        IDC_EDIT_PTZADDR = 1055,
        IDC_STATIC_LOGINNAME = 1133,
        IDC_EDIT_LOGINNAME = 1050,
        IDC_STATIC_PASSWORD = 1134,
        IDC_EDIT_PASSWORD = 1052,
        IDC_STATIC_NOTE = 1140,
        IDC_BTN_DEV_ADD = 1121,
        IDC_BTN_DEV_DEL = 1119,
        IDC_BTN_DEV_MODIFY = 1120,
        IDC_STATIC_PLATFORM = 1389,
        IDC_STATIC_DOMAIN = 1390,
        IDC_EDIT_DOMAIN = 1048,
        IDC_STATIC_P2P_LOGIN = 1393,
        IDC_EDIT_P2P_LOGIN = 1058,
        IDC_STATIC_P2P_PASSWORD = 1394,
        IDC_EDIT_P2P_PASSWORD = 1059,
        IDC_BTN_P2P_ADD = 1380,
        IDC_LINE_1 = 1277,
        IDC_LINE_2 = 1278,
        IDC_LINE_3 = 1280,
        IDC_STATIC_IP = 1135,
        IDC_IP_ADDRESS = 1141,
        IDC_STATIC_MASK = 1136,
        IDC_IP_MASK = 1142,
        IDC_STATIC_GATEWAY = 1137,
        IDC_IP_GATEWAY = 1144,
        IDC_STATIC_DNS1 = 1138,
        IDC_IP_DNS1 = 1143,
        IDC_STATIC_DNS2 = 1139,
        IDC_IP_DNS2 = 1145,
        IDC_BTN_AUTO_GET = 1146,
        IDC_BTN_MODIFY_CAMERA = 1118,
        IDC_BTN_DEFAULT_CONFIG = 1148,
        IDC_BTN_BATCH_MODIFY_IP = 1468,
        IDC_BTN_SEARCH = 1122,
        IDC_BTN_BATCH_ADD = 1123,
        IDC_BTN_ONVIF_SEARCH = 1470,
        IDC_STATIC_COUNT_TITLE = 1279,
        IDC_STATIC_COUNT = 1301,
        IDC_CHECK_ALL = 1299,
        IDC_CHECK_INVERT = 1300,
        IDC_LIST_SEARCH = 1124,
    };
    // The device type list's indices (index 3 is a relay node, 5 an NVR speaking KMD).
    enum { TYPE_DVS = 0, TYPE_IPC = 1, TYPE_DECODER = 2, TYPE_ZEL = 3, TYPE_NVR = 4, TYPE_NVR_KMD = 5 };
    static constexpr UINT_PTR TIMER_SEARCH = 100;
    static constexpr UINT_PTR TIMER_REOPEN = 201;

    explicit CSettingDevInfoDlg(QWidget* pParent = nullptr);
    ~CSettingDevInfoDlg() override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    // ---- the form (SettingDevInfoDlg.cpp) ----
    void DisplayGroupInfo(const DevGroupInfoRecord* pGroup);
    void DisplayDevInfo(const DevInfoRecord* pDev);
    void ClearDevInfo();
    // The name of the default group into a buffer of 260 bytes (left as it is without groups).
    void GetDefaultGroupName(char* szName);
    void FillGroupCombo();
    void InitSearchList();
    void OnCbnSelchangeDevType();
    void OnCbnSelchangeVisitMod();
    void OnNMClickListSearch();
    void OnBnClickedChkAll();
    void OnBnClickedChkInvert();
    void OnBnClickedBtnAutoGet();

    // ---- camera search and batch add (SettingDevInfoDlgSearch.cpp) ----
    void OnBnClickedBtnIpcSearch();
    void OnBeginSearch();
    // Stops the camera search (leaving the page does it too).
    void OnStopSearch();
    void ClearSearchResults();
    void ShowSearchResults();
    void ShowOnvifSearchResults();
    int FindSearchRowByIp(const char* szIp, FoundDeviceEntry** ppEntry, int* pRow);
    int FindOnvifRowByIp(const FoundDeviceEntry* pEntry, FoundDeviceEntry** ppEntry, int* pRow);
    void OnBnClickedBtnOnvifSearch();
    // The ONVIF search's worker: one blocking discovery, its rows posted to the page.
    static int OnvifSearchThread(CSettingDevInfoDlg* pPage);
    void OnBnClickedBtnIpcAdd();
    // 0 added, -1 no entry, -2 a device has that address.
    int AddFoundDevice(FoundDeviceEntry* pEntry);
    static bool DevNameExists(const char* szName);
    static bool DevIpExists(const char* szIp);
    // Joins a finished or running ONVIF search worker (the page's end waits for its discovery).
    void JoinOnvifSearch();

    // ---- camera network settings and factory reset (SettingDevInfoDlgNetwork.cpp) ----
    void OnBnClickedBtnIpcModify();
    void OnBnClickedBtnIpcRestore();
    // Batch re-addressing of the checked rows (button 1468).
    void OnBnClickedBtnBatchModifyIp();
    // Runs a blocking call on a worker while the page shows the wait cursor and takes no input;
    // `done` gets its result on the user-interface thread, unless the page is gone by then.
    // False (nothing started) while another call runs.
    bool RunOnWorker(std::function<int()> call, std::function<void(int)> done);
    // The accepted network settings into the entry and its row, and the success message.
    void ApplyNetworkChange(FoundDeviceEntry* e, const SearchRecord& next, bool bOnvif, const std::string& serAddr);
    // At the page's end: the search object goes, after a network call's worker that may use it.
    void EndNetworkCall();
    // The reaper's jobs of pages that ended during a network call (wait on it before what such a
    // worker may reach goes; tests do).
    static std::shared_ptr<CThreadReaper::Group> EndedNetworkCalls();
    // The credential prompt of an ONVIF network change (tests answer it): true when confirmed.
    std::function<bool()> m_fnAuthenticate;
    // Called with the re-addressing dialog before it runs (tests set its pause and addresses).
    std::function<void(CModifyIPDlg&)> m_fnPrepareModifyIp;

    // ---- groups (SettingDevInfoDlgGroups.cpp) ----
    void OnBnClickedBtnGroupAdd();
    void OnBnClickedBtnGroupDel();
    void OnBnClickedBtnGroupModify();

    // ---- add (SettingDevInfoDlgAdd.cpp) ----
    void OnBnClickedBtnDevAdd();
    // The cloud service's add of the cloud form: the query runs on the cloud worker and the
    // answer's devices are added when it comes.
    void AddP2pDevice();
    // The same for a modify: the device's cloud records go only once the answer brings it back.
    void StartCloudAdd(const std::string& replaceDevId);
    void OnCloudAddAnswer(const CloudAddAnswer& answer, const CloudAddForm& form, const CloudAddTarget& target,
                          const std::string& replaceDevId);
    // A cloud record's stream objects, and its login-only P2P stream when asked.
    static void BringUpCloudRecord(DevInfoRecord& r, bool bLoginStream);
    // True while a cloud query of the page is on its way.
    bool m_bCloudAddRunning = false;

    // ---- relay nodes (SettingDevInfoDlgZel.cpp) ----
    void DisplayZelServer(const char* szName);
    // Writes "Config/ZelInfo.xml" from g_lstUpstreamNode; 0, or -1 when nothing could be written.
    int SaveZelInfo();

    // ---- source radios and delete (SettingDevInfoDlgDelete.cpp) ----
    void OnBnClickedRadioLocal();
    void OnBnClickedRadioP2p();
    void OnBnClickedBtnDevDel();
    void DeleteDeviceById(const char* szDevId, int bShow);

    // ---- modify (SettingDevInfoDlgModify.cpp) ----
    void OnBnClickedBtnDevModify();
    // The first window of the main screen that shows the record (IPC and NVR records); -1 none.
    int FindVideoWindow(const DevInfoRecord* pDev);
    void RenameInSchemes(const DevInfoRecord& rec);

    // The page's system message boxes (the group removal's and the type change's questions);
    // tests answer them.
    std::function<int(const QString& text, int kind)> m_fnAsk;

    CResMsgDlg* m_pMsgDlg = nullptr;
    DevGroupInfoRecord m_stCurGroupInfo{};
    DevInfoRecord m_stCurDevInfo;
    CDevFinderCtrl* m_pSearchCtrl = nullptr;
    std::list<FoundDeviceEntry*> m_lstCheckedFound;
    // The batch add of checked search rows while it runs.
    CFoundAddRun m_batchAdd;
    FoundDeviceEntry* m_pSelFound = nullptr;
    int m_nSelFoundRow = 0;
    int m_nShownSearch = 0;
    int m_bSearching = 0;
    int m_bInited = 0;
    int m_nShownOnvif = 0;
    // The ONVIF search's worker (kept and joined by the page).
    std::thread m_onvifThread;
    // The worker of a camera network change or reset, and whether its result is still awaited.
    std::thread m_netThread;
    int m_bNetCallRunning = 0;
    int m_bOnvifSearching = 0;
    // The serial-number box of the batch add (a system message box; tests answer it).
    std::function<void(const QString& text)> m_fnNotifySn;
    QBrush m_brushBk;
    int m_bLocalDevice = 1;
    std::list<ReopenEntry> m_lstReopen;

    // The controls most commands read.
    QComboBox* m_pCmbGroup = nullptr;
    QComboBox* m_pCmbProtocol = nullptr;
    QComboBox* m_pCmbType = nullptr;
    QComboBox* m_pCmbStream = nullptr;
    QComboBox* m_pCmbVisitMod = nullptr;
    QLineEdit* m_pEditGroupName = nullptr;
    QLineEdit* m_pEditName = nullptr;
    QLineEdit* m_pEditAddress = nullptr;
    QLineEdit* m_pEditVideoPort = nullptr;
    QLineEdit* m_pEditPtzPort = nullptr;
    QLineEdit* m_pEditPtzAddr = nullptr;
    QLineEdit* m_pEditLogin = nullptr;
    QLineEdit* m_pEditPassword = nullptr;
    QRadioButton* m_pRadioLocal = nullptr;
    QRadioButton* m_pRadioP2p = nullptr;
    QCheckBox* m_pChkAll = nullptr;
    QCheckBox* m_pChkInvert = nullptr;
    CReportCtrl* m_pListSearch = nullptr;
    CTransparentStatic* m_pAddressLabel = nullptr;
    CTransparentStatic* m_pPtzPortLabel = nullptr;
    CTransparentStatic* m_pCountLabel = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override {}

private:
    // What the form holds (texts as typed, indices of the lists).
    struct Form {
        std::string group, name, address, videoPort, ptzPort, ptzAddr, login, password;
        int protocol = 0, visitMod = 0, type = 0, stream = 0;
    };
    Form ReadForm() const;
    // The form as DisplayDevInfo shows a record (what the modify compares with).
    static Form FormOfRecord(const DevInfoRecord& rec);
    void ShowMsg(UINT id);
    void EnableBatchAdd(bool bEnable);
    // String 60013 for a text that does not fit its stored field: the label's text and the limit.
    void ShowTooLong(UINT nLabel, size_t nFieldSize);
    // Notices a failed save of a configuration file to the operator (the saver logged why).
    void ReportSaveFailure(const char* szFile);
    void SetLabelText(CTransparentStatic* label, UINT id, bool onlyWhenDifferent = false);
    void ApplyLocalRadio();
    void ApplyP2pRadio();
    void FillProtocol(bool kmd);
    void FillStreamSubMain(int index);
    void FillStreamDvs();
    void Enable(int id, bool on);
    int Ask(UINT nText, int kind);
    // Modify roads.
    void ModifyCloudDevice();
    void ModifyZelServer(const Form& f);
    void ModifyInPlace(const Form& f, const DevInfoRecord& base);
    void ModifyRebuild(const Form& f, const DevInfoRecord& base);
    // The steps of a rebuild.
    bool RebuildAllowed(const Form& f, const DevInfoRecord& base);
    void NoteNvrChannelWindows(const DevInfoRecord& base);
    DeviceRemovalResult RemoveForRebuild(const Form& f, const std::string& oldId);
    static DevInfoRecord RebuiltRecord(const Form& f, const DevInfoRecord& base);
    DevInfoRecord AddRebuiltRecords(DevInfoRecord rec, const Form& f, const DeviceRemovalResult& res);
    void FinishRebuild(const std::string& oldId, const DevInfoRecord& first);
    // Camera search rows.
    void FillFoundRow(int row, FoundDeviceEntry* pEntry);
    FoundDeviceEntry* NewOnvifEntry(int index, const char* szSerAddr);
    void AppendOnvifRows(const std::vector<std::string>& addrs);
    void SetCountText();
    // Add roads.
    void AddZelServer(const Form& f);
    void AddLocalDevice(const Form& f);
    // The device's records of a DVS, or its one record: made, logged in and appended.
    void LoginNewRecord(DevInfoRecord& rec, const char* szCaller, bool bTiming);

    QString m_strBkImage;
};

// The default group's name ("Default" of a new device file): the first group with nType 1, else
// the first group; "" without groups.
std::string DefaultDeviceGroupName();
