/*
 * Builds and drives the configuration centre's tool bar: six buttons whose IDs and captions come
 * from two parallel tables, so index i means the same button in m_pButtons, kIds and kCaptions.
 * OnInitDialog loads faces and captions, disables buttons under a cloud login and lays them out.
 * Each click handler returns early when g_nCfgPage already names its page, checks what the page
 * needs, asks g_pMainDlg to switch and then highlights itself. resizeEvent does nothing until
 * m_bInited is set, because the buttons have no faces before then.
 */
#include "mainwnd/ConfigToolDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/StringTable.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"

#include <cstring>

namespace {

// Order matters: Button() and Highlight() find a button by its index here, and the sixth entry is
// the hidden button.
constexpr int kIds[6] = {CConfigToolDlg::IDC_BTN_DEVICE, CConfigToolDlg::IDC_BTN_USER, CConfigToolDlg::IDC_BTN_RECORD,
                         CConfigToolDlg::IDC_BTN_REMOTECFG, CConfigToolDlg::IDC_BTN_MAINT, CConfigToolDlg::IDC_BTN_ALARMLINK};
constexpr UINT kCaptions[6] = {550, 551, 552, 553, 554, 555};

} // namespace

CConfigToolDlg::CConfigToolDlg(QWidget* pParent) : CChildPageDlg(pParent)
{
    for (int i = 0; i < 6; ++i) {
        m_pButtons[i] = new CGdipButton(this);
        SetDlgCtrlID(m_pButtons[i], kIds[i]);
    }
    m_pButtons[5]->hide(); // "Alarm linkage" is hidden and does nothing
    connect(m_pButtons[0], &QPushButton::clicked, this, [this]() { OnBnClickedBtnDevice(); });
    connect(m_pButtons[1], &QPushButton::clicked, this, [this]() { OnBnClickedBtnUser(); });
    connect(m_pButtons[2], &QPushButton::clicked, this, [this]() { OnBnClickedBtnRecord(); });
    connect(m_pButtons[3], &QPushButton::clicked, this, [this]() { OnBnClickedBtnRemoteCfg(); });
    connect(m_pButtons[4], &QPushButton::clicked, this, [this]() { OnBnClickedBtnMaint(); });
    connect(m_pButtons[5], &QPushButton::clicked, this, [this]() { OnBnClickedBtnAlarmLink(); });
}

CConfigToolDlg::~CConfigToolDlg() { delete m_pResMsgDlg; }

BOOL CConfigToolDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetBackground("Pagebk.png");
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();
    // Russian text takes a different button image here and, in resizeEvent, wider buttons.
    const UINT face = StringTable::Language() == StringTable::LANG_RUSSIAN ? 329 : 190;
    for (int i = 0; i < 6; ++i) {
        m_pButtons[i]->LoadImageFromResource(face, "PNG");
        m_pButtons[i]->SetCaption(LoadStringW(kCaptions[i]));
    }
    // Set before the layout call below, which resizeEvent skips while m_bInited is 0.
    m_bInited = 1;
    // A cloud login keeps record management only.
    if (LoginType != 0)
        for (int id : {IDC_BTN_USER, IDC_BTN_REMOTECFG, IDC_BTN_MAINT, IDC_BTN_DEVICE})
            Button(id)->setEnabled(false);
    // Lays the buttons out once now that they have faces; later resizes do it again.
    resizeEvent(nullptr);
    return 1;
}

CGdipButton* CConfigToolDlg::Button(int id) const
{
    for (int i = 0; i < 6; ++i)
        if (kIds[i] == id)
            return m_pButtons[i];
    return nullptr;
}

void CConfigToolDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    // Buttons sit side by side with no gap: with width 100, button i spans x = 100*i to 100*i+99,
    // so the hidden sixth still keeps its slot at 500.
    const int a = StringTable::Language() == StringTable::LANG_RUSSIAN ? 160 : 100;
    for (int i = 0; i < 6; ++i)
        m_pButtons[i]->setGeometry(i * a, 5, a, 28);
}

void CConfigToolDlg::Highlight(int id)
{
    for (int i = 0; i < 6; ++i)
        m_pButtons[i]->SetTextColor(kIds[i] == id ? ACTIVE_CAPTION_COLOUR : 0);
    update();
}

void CConfigToolDlg::ResetButtons() { Highlight(IDC_BTN_DEVICE); }

void CConfigToolDlg::OnBnClickedBtnDevice()
{
    // g_nCfgPage holds the shown sub-page (0 device, 1 user, 2 record, 3 remote configuration, 4
    // maintenance), so clicking the current page's button does nothing.
    if (g_nCfgPage == 0)
        return;
    if (g_pMainDlg)
        g_pMainDlg->ShowCfgDevicePage();
    Highlight(IDC_BTN_DEVICE);
}

void CConfigToolDlg::OnBnClickedBtnUser()
{
    if (g_nCfgPage == 1)
        return;
    // Users are managed by the administrator alone, whatever the role of another user grants.
    if (std::strcmp(g_szLoginUser, "admin") != 0) {
        // The refusal shows in this bar's own message box, and neither the page nor the highlight
        // changes.
        m_pResMsgDlg->ShowMsg(LoadStringW(556), RESMSG_NOTICE);
        return;
    }
    if (g_pMainDlg)
        g_pMainDlg->ShowCfgUserPage();
    Highlight(IDC_BTN_USER);
}

void CConfigToolDlg::OnBnClickedBtnRecord()
{
    if (g_nCfgPage == 2)
        return;
    // Without the record right the user gets a notice and no switch.
    if (!g_UserRights.Record) {
        m_pResMsgDlg->ShowMsg(LoadStringW(285), RESMSG_NOTICE);
        return;
    }
    if (g_pMainDlg)
        g_pMainDlg->ShowCfgRecordPage();
    Highlight(IDC_BTN_RECORD);
}

void CConfigToolDlg::OnBnClickedBtnRemoteCfg()
{
    if (g_nCfgPage == 3)
        return;
    if (g_pMainDlg)
        g_pMainDlg->ShowCfgRemoteConfigPage();
    Highlight(IDC_BTN_REMOTECFG);
}

void CConfigToolDlg::OnBnClickedBtnMaint()
{
    if (g_nCfgPage == 4)
        return;
    if (g_pMainDlg)
        g_pMainDlg->ShowCfgMaintPage();
    Highlight(IDC_BTN_MAINT);
}

void CConfigToolDlg::OnBnClickedBtnAlarmLink() {}
