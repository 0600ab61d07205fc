#include "mainwnd/CfgManagerDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceListDlg.h"
#include "devices/RemoteConfigDlg.h"
#include "devices/SettingLongDlg.h"
#include "devices/SettingMaintDlg.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/ConfigToolDlg.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/SettingUserInfoDlg.h"
#include "mainwnd/UserListDlg.h"
#include "recording/SettingRecordDlg.h"
#include "platform/StringTable.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"

#include <mutex>
#include <set>
#include <string>

namespace {

// The live-view tool bar's all-record button shows whether every scheme records.
void ShowToolbarRecordState(int bOn)
{
    if (!g_pMainDlg || !g_pMainDlg->m_pVideoToolbarDlg)
        return;
    g_pMainDlg->m_pVideoToolbarDlg->SetButtonImage(IDC_TB_DEFAULT_REC, bOn ? 330 : 331);
    g_pMainDlg->m_pVideoToolbarDlg->SetButtonTip(IDC_TB_DEFAULT_REC, bOn ? 332 : 318);
}

} // namespace

std::string DefaultSchemeName() { return LoadStringA(260); }

CCfgManagerDlg::CCfgManagerDlg(const QRect& rcNormal, QWidget* pParent) : CChildPageDlg(pParent), m_rcNormal(rcNormal)
{
    m_pBtnDefaultRec = new CGdipButton(this);
    m_pBtnRecDetail = new CGdipButton(this);
    SetDlgCtrlID(m_pBtnDefaultRec, IDC_BTN_DEFAULT_REC);
    SetDlgCtrlID(m_pBtnRecDetail, IDC_BTN_REC_DETAIL);
    m_pBtnDefaultRec->hide();
    m_pBtnRecDetail->hide();
    connect(m_pBtnDefaultRec, &QPushButton::clicked, this, [this]() { OnBnClickedBtnDefaultRec(); });
    connect(m_pBtnRecDetail, &QPushButton::clicked, this, [this]() { OnBnClickedBtnRecDetail(); });
}

CCfgManagerDlg::~CCfgManagerDlg()
{
    // The children go before the frame (and in the reverse order of their making).
    delete m_pSettingLongDlg;
    m_pSettingLongDlg = nullptr;
    delete m_pSettingMaintDlg;
    m_pSettingMaintDlg = nullptr;
    delete m_pDlgRemoteConfig;
    m_pDlgRemoteConfig = nullptr;
    delete m_pSettingUserInfoDlg;
    m_pSettingUserInfoDlg = nullptr;
    DeviceHooks& dh = GetDeviceHooks();
    dh.CreateDefaultScheme = nullptr;
    dh.AddDevToDefaultScheme = nullptr;
    delete m_pSettingRecordDlg;
    m_pSettingRecordDlg = nullptr;
    GetRecordPageHooks() = RecordPageHooks{};
    delete m_pSettingDevInfoDlg;
    m_pSettingDevInfoDlg = nullptr;
    delete m_pUserListDlg;
    m_pUserListDlg = nullptr;
    delete m_pDeviceListDlg;
    m_pDeviceListDlg = nullptr;
    delete m_pConfigToolDlg;
    m_pConfigToolDlg = nullptr;
}

BOOL CCfgManagerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetBackground("Pagebk.jpg");
    // The tool bar.
    m_pConfigToolDlg = new CConfigToolDlg(this);
    m_pConfigToolDlg->Create();
    m_pConfigToolDlg->ResetButtons();
    m_pConfigToolDlg->show();
    // The side panels and pages, all hidden, in their order: device list, user tree, device
    // page, users page, record page, remote configuration host, maintenance page.
    m_pDeviceListDlg = new CDeviceListDlg(this);
    m_pDeviceListDlg->Create();
    m_pDeviceListDlg->m_btnSceneList.setEnabled(false);
    m_pDeviceListDlg->hide();
    m_pUserListDlg = new CUserListDlg(this);
    m_pUserListDlg->Create();
    m_pUserListDlg->hide();
    m_pSettingDevInfoDlg = new CSettingDevInfoDlg(this);
    m_pSettingDevInfoDlg->Create();
    m_pSettingDevInfoDlg->hide();
    m_pSettingUserInfoDlg = new CSettingUserInfoDlg(this);
    m_pSettingUserInfoDlg->Create();
    m_pSettingUserInfoDlg->hide();
    {
        // What the record page changes is mirrored here and in the live-view tool bar (set before
        // the page is made: it makes the default scheme as it starts).
        RecordPageHooks& hooks = GetRecordPageHooks();
        hooks.ShowRecSchemeTree = [this] {
            if (m_pDeviceListDlg)
                m_pDeviceListDlg->ShowRecordStrategyTree();
        };
        hooks.ClearAllRecordSwitch = [] {
            if (g_pMainDlg)
                g_pMainDlg->m_bDefaultRec = 0;
            ShowToolbarRecordState(0);
        };
        hooks.MirrorDefaultSwitch = [this](int bOn) {
            SetDefaultRecCaption(bOn);
            ShowToolbarRecordState(bOn);
        };
    }
    m_pSettingRecordDlg = new CSettingRecordDlg(this);
    m_pSettingRecordDlg->Create();
    m_pSettingRecordDlg->hide();
    {
        // Device adds (the device page, the batch add, the start-up search, the cloud add) reach
        // the record page through the device hooks: a new camera joins the default strategy
        // only in the run that created it.
        DeviceHooks& dh = GetDeviceHooks();
        dh.CreateDefaultScheme = [this] {
            if (m_pSettingRecordDlg)
                m_pSettingRecordDlg->CreateDefaultScheme();
        };
        dh.AddDevToDefaultScheme = [this](const DevInfoRecord& dev) {
            if (!m_pSettingRecordDlg || !m_pSettingRecordDlg->m_bDefaultSchemeCreated)
                return false;
            m_pSettingRecordDlg->AddDevToDefaultScheme(dev);
            return true;
        };
    }
    m_pDlgRemoteConfig = new CDlgRemoteConfig(this);
    m_pDlgRemoteConfig->Create();
    m_pDlgRemoteConfig->m_fnShowMsg = [this](const QString& text) {
        if (m_pDeviceListDlg && m_pDeviceListDlg->m_pMsgDlg)
            m_pDeviceListDlg->m_pMsgDlg->ShowMsg(text, RESMSG_NOTICE);
    };
    m_pDlgRemoteConfig->hide();
    m_pSettingMaintDlg = new CSettingMaintDlg(this);
    m_pSettingMaintDlg->m_fnMainClosing = [] { return g_pMainDlg && g_pMainDlg->m_bCanClose; };
    m_pSettingMaintDlg->Create();
    m_pSettingMaintDlg->hide();
    // The HTML page is made once and stays hidden: no page switch shows it.
    m_pSettingLongDlg = new CSettingLongDlg(this);
    m_pSettingLongDlg->Create();
    m_pSettingLongDlg->hide();
    // The default strategy's switch and the Detail button.
    m_pBtnDefaultRec->LoadImageFromResource(190, "PNG");
    m_pBtnDefaultRec->SetCaption(LoadStringW(252));
    {
        const std::string name = DefaultSchemeName();
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const RecSchemeInfo* s : g_lstRecSchemeInfo)
            if (s && name == s->SchemeName && s->OnOff == 1)
                m_pBtnDefaultRec->SetCaption(LoadStringW(253));
    }
    m_pBtnRecDetail->LoadImageFromResource(190, "PNG");
    m_pBtnRecDetail->SetCaption(LoadStringW(254));
    // The page is set up; the pages take their places.
    m_bInited = 1;
    LayoutPages();
    return 1;
}

// ---- layout ----

void CCfgManagerDlg::Layout(int W, int H, int nRecordPageTop)
{
    if (m_pConfigToolDlg)
        m_pConfigToolDlg->setGeometry(0, 0, W, 40);
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->setGeometry(0, 40, 220, H - 40);
    if (m_pUserListDlg)
        m_pUserListDlg->setGeometry(0, 40, 220, H - 40);
    m_rcPage = QRect(QPoint(225, 40), QPoint(W - 1, H - 1));
    m_pBtnDefaultRec->setGeometry(230, 45, 77, 28);
    m_pBtnRecDetail->setGeometry(307, 45, 77, 28);
    // The record page sits below the two buttons.
    if (m_pSettingRecordDlg)
        m_pSettingRecordDlg->setGeometry(225, nRecordPageTop, W - 225, H - 90);
    if (m_pSettingUserInfoDlg)
        m_pSettingUserInfoDlg->setGeometry(m_rcPage);
    if (m_pSettingDevInfoDlg)
        m_pSettingDevInfoDlg->setGeometry(m_rcPage);
    if (m_pDlgRemoteConfig)
        m_pDlgRemoteConfig->setGeometry(m_rcPage);
    if (m_pSettingMaintDlg)
        m_pSettingMaintDlg->setGeometry(m_rcPage);
    if (m_pSettingLongDlg)
        m_pSettingLongDlg->setGeometry(m_rcPage);
}

void CCfgManagerDlg::LayoutPages() { Layout(m_rcNormal.width(), m_rcNormal.height(), 80); }

void CCfgManagerDlg::moveEvent(QMoveEvent* e)
{
    CChildPageDlg::moveEvent(e);
    OnWindowPosChanged();
}

void CCfgManagerDlg::resizeEvent(QResizeEvent* e)
{
    CChildPageDlg::resizeEvent(e);
    OnWindowPosChanged();
}

void CCfgManagerDlg::OnWindowPosChanged()
{
    if (!m_bInited)
        return;
    if (m_nMonitor == 0) {
        // In the main window the centre keeps its rectangle.
        if (geometry() != m_rcNormal)
            setGeometry(m_rcNormal);
        LayoutPages();
    } else {
        // On an extension screen the same layout fills the centre's own client area.
        Layout(width(), height(), 90);
    }
}

void CCfgManagerDlg::SetPlacement(int bMaximized)
{
    const int top = g_nLayoutScreenHeight * 52 / 768 - 1;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    m_rcNormal = QRect(QPoint(10, top), QPoint(right - 1, bottom - 1));
    // A centre on an extension screen stays there; it takes the new rectangle when it comes back.
    if (m_nMonitor == 0)
        setGeometry(m_rcNormal);
}

void CCfgManagerDlg::SetOnExtScreen(int bFlag)
{
    m_bOnExtScreen = bFlag ? 1 : 0;
    // A child is clipped to the main window: on an extension screen the centre is a window of its
    // own (still owned by the main window), back home a child again.
    QWidget* owner = parentWidget();
    setParent(owner, m_bOnExtScreen ? (Qt::Window | Qt::FramelessWindowHint) : Qt::Widget);
}

// ---- sub-pages ----

void CCfgManagerDlg::HideDevicePage()
{
    // Hiding the device page stops its camera search.
    if (m_pSettingDevInfoDlg) {
        m_pSettingDevInfoDlg->hide();
        m_pSettingDevInfoDlg->OnStopSearch();
    }
}

void CCfgManagerDlg::HideRecordPage()
{
    // A hidden page has no window to post to: the record engine stops telling it of states.
    if (m_pSettingRecordDlg)
        m_pSettingRecordDlg->hide();
}

void CCfgManagerDlg::HideRemoteConfig()
{
    // Hiding the remote configuration host closes any open remote configuration.
    if (m_pDlgRemoteConfig) {
        m_pDlgRemoteConfig->HideRemoteConfig();
        m_pDlgRemoteConfig->hide();
    }
    if (m_pSettingMaintDlg)
        m_pSettingMaintDlg->hide();
}

void CCfgManagerDlg::HideForPageSwitch()
{
    hide();
    // The device page stays shown inside the hidden centre; its camera search stops.
    if (m_pSettingDevInfoDlg)
        m_pSettingDevInfoDlg->OnStopSearch();
    HideRemoteConfig();
}

void CCfgManagerDlg::ShowDevicePage()
{
    const int previous = g_nCfgPage;
    g_nCfgPage = 0;
    m_pBtnDefaultRec->hide();
    m_pBtnRecDetail->hide();
    HideRecordPage();
    m_pSettingUserInfoDlg->hide();
    HideRemoteConfig();
    m_pUserListDlg->hide();
    m_pConfigToolDlg->ResetButtons();
    if (previous == 1 || previous == 2 || previous == -1)
        m_pDeviceListDlg->OnBnClickedBtnOriginal();
    m_pDeviceListDlg->show();
    if (m_pSettingDevInfoDlg)
        m_pSettingDevInfoDlg->show();
}

void CCfgManagerDlg::ShowUserPage()
{
    g_nCfgPage = 1;
    m_pBtnDefaultRec->hide();
    m_pBtnRecDetail->hide();
    HideRecordPage();
    m_pDeviceListDlg->hide();
    HideDevicePage();
    HideRemoteConfig();
    m_pUserListDlg->show();
    m_pSettingUserInfoDlg->show();
}

void CCfgManagerDlg::ShowRecordPage()
{
    g_nCfgPage = 2;
    HideDevicePage();
    m_pUserListDlg->hide();
    m_pSettingUserInfoDlg->hide();
    HideRemoteConfig();
    m_pSettingRecordDlg->CreateDefaultScheme();
    m_pDeviceListDlg->ShowRecordStrategyTree();
    m_pSettingRecordDlg->FillAllDevTree();
    m_pDeviceListDlg->show();
    m_pBtnDefaultRec->show();
    m_pBtnRecDetail->show();
    update(QRect(0, 40, 220, height() - 40));
}

void CCfgManagerDlg::ShowRemoteConfigPage()
{
    const int previous = g_nCfgPage;
    g_nCfgPage = 3;
    m_pBtnDefaultRec->hide();
    m_pBtnRecDetail->hide();
    HideRecordPage();
    m_pUserListDlg->hide();
    HideDevicePage();
    m_pSettingUserInfoDlg->hide();
    if (previous == 1 || previous == 2)
        m_pDeviceListDlg->RefreshTree();
    m_pDeviceListDlg->show();
    if (m_pSettingMaintDlg)
        m_pSettingMaintDlg->hide();
    if (m_pDlgRemoteConfig) {
        m_pDlgRemoteConfig->HideRemoteConfig();
        m_pDlgRemoteConfig->show();
    }
}

void CCfgManagerDlg::ShowMaintPage()
{
    const int previous = g_nCfgPage;
    g_nCfgPage = 4;
    m_pBtnDefaultRec->hide();
    m_pBtnRecDetail->hide();
    HideRecordPage();
    m_pUserListDlg->hide();
    HideDevicePage();
    m_pSettingUserInfoDlg->hide();
    HideRemoteConfig();
    if (previous == 1 || previous == 2)
        m_pDeviceListDlg->RefreshTree();
    m_pDeviceListDlg->show();
    if (m_pSettingMaintDlg)
        m_pSettingMaintDlg->show();
}

void CCfgManagerDlg::OnBnClickedBtnRecDetail()
{
    // The record page is placed below the buttons over the page area and shown.
    if (!m_pSettingRecordDlg)
        return;
    m_pSettingRecordDlg->setGeometry(225, m_pBtnRecDetail->geometry().bottom() + 1, width() - 225, height() - 90);
    m_pSettingRecordDlg->show();
    m_pSettingRecordDlg->raise();
}

void CCfgManagerDlg::ShowRecScheme(RecSchemeInfo* pScheme)
{
    if (m_pSettingRecordDlg)
        m_pSettingRecordDlg->ShowRecScheme(pScheme);
}

void CCfgManagerDlg::SetDefaultRecCaption(int bRecording)
{
    m_pBtnDefaultRec->SetCaption(LoadStringW(bRecording ? 253 : 252));
}

void CCfgManagerDlg::OnBnClickedBtnDefaultRec()
{
    int bAllRecord = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        const std::string name = DefaultSchemeName();
        bool any = false;
        bool allOn = true;
        for (RecSchemeInfo* s : g_lstRecSchemeInfo) {
            if (!s)
                continue;
            any = true;
            if (name == s->SchemeName) {
                s->OnOff = s->OnOff ? 0 : 1;
                ShowRecScheme(s);
                SetDefaultRecCaption(s->OnOff);
            }
            if (s->OnOff == 0)
                allOn = false;
        }
        // Recording "all" needs at least one scheme, and every scheme on.
        bAllRecord = any && allOn ? 1 : 0;
        if (g_pMainDlg)
            g_pMainDlg->m_bDefaultRec = bAllRecord;
    }
    WriteLog(6, "CCfgManagerDlg::OnBnClickedBtnDefaultRec(): all schemes record=%d", bAllRecord);
    ShowToolbarRecordState(bAllRecord);
    // The button now names the new state: the strategy file holds it from now on.
    if (!SaveRecInfo())
        ShowConfigSaveFailure(this, "RecInfo.xml");
}
