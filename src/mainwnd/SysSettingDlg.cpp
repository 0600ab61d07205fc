#include "mainwnd/SysSettingDlg.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/ConfigPatrol.h"
#include "liveview/DlgBroadcast.h"
#include "mainwnd/ChildPageDlg.h"
#include "mainwnd/ForwardDlg.h"
#include "mainwnd/SetSwitchStreamDlg.h"
#include "mainwnd/SettingAlarmAudio.h"
#include "mainwnd/SettingSavePath.h"
#include "platform/StringTable.h"
#include "ptz/KbConfig.h"
#include "ptz/SettingPtzProtocol.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

namespace {

// The frame's face in pixels.
constexpr int kFrameWidth = 760;
constexpr int kFrameHeight = 450;

constexpr UINT kTabTexts[CSysSettingDlg::TAB_COUNT] = {1052, 1053, 1054, 1055, 1056, 294, 1069, 1059};

} // namespace

CSysSettingDlg::CSysSettingDlg(QWidget* pParent) : CDialog(pParent)
{
    // A pop-up owned by the main window, with a caption and its close button only.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kFrameWidth, kFrameHeight);
    SetDialogFont(this);
    m_tabCtrl.setParent(this);
    SetDlgCtrlID(&m_tabCtrl, IDC_TAB);
    m_tabCtrl.setGeometry(0, 0, kFrameWidth, 28);
    m_tabCtrl.setExpanding(false);
    connect(&m_tabCtrl, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            OnTcnSelchangeTab(index);
    });
}

CSysSettingDlg::~CSysSettingDlg()
{
    delete m_pConfigPatrol;
    delete m_pBroadcastDlg;
    delete m_pSavePathDlg;
    delete m_pPtzProtocolDlg;
    delete m_pKbConfig;
    delete m_pSwitchStreamDlg;
    delete m_pAlarmAudioDlg;
    delete m_pForwardDlg;
}

BOOL CSysSettingDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The tab control spans the frame; its width sets the pages' width.
    m_rcTab = QRect(0, 0, kFrameWidth, kFrameHeight);
    // The settings pages.
    CreatePages();
    // The broadcast and relay server tabs only under a local login.
    const QSignalBlocker quiet(&m_tabCtrl);
    const int tabs = LoginType == 0 ? TAB_COUNT : TAB_BROADCAST;
    for (int i = 0; i < tabs; ++i)
        m_tabCtrl.addTab(LoadStringW(kTabTexts[i]));
    // The storage page shows first.
    m_tabCtrl.setCurrentIndex(TAB_STORAGE);
    for (int i = 0; i < TAB_COUNT; ++i)
        if (QWidget* page = Page(i))
            page->setVisible(i == TAB_STORAGE);
    // Centred over the main window.
    if (QWidget* owner = parentWidget()) {
        const QRect o = owner->frameGeometry();
        move(o.center() - QPoint(kFrameWidth / 2, kFrameHeight / 2));
    }
    setWindowTitle(LoadStringW(1050));
    return 1;
}

void CSysSettingDlg::CreatePages()
{
    auto place = [this](QWidget* page) { page->setGeometry(10, 30, m_rcTab.width() - 20, page->height()); };
    if (!m_pSavePathDlg) {
        m_pSavePathDlg = new CSettingSavePath(this);
        m_pSavePathDlg->Create();
        place(m_pSavePathDlg);
    }
    if (!m_pConfigPatrol) {
        m_pConfigPatrol = new CConfigPatrol(this);
        m_pConfigPatrol->Create();
        place(m_pConfigPatrol);
    }
    if (!m_pPtzProtocolDlg) {
        m_pPtzProtocolDlg = new CSettingPtzProtocol(this);
        m_pPtzProtocolDlg->Create();
        place(m_pPtzProtocolDlg);
    }
    // The keyboard page publishes g_nKeyboardSwitch for the main window's start.
    if (!m_pKbConfig) {
        m_pKbConfig = new CKbConfig(this);
        m_pKbConfig->Create();
        place(m_pKbConfig);
    }
    if (!m_pSwitchStreamDlg) {
        m_pSwitchStreamDlg = new CSetSwitchStreamDlg(this);
        m_pSwitchStreamDlg->Create();
        place(m_pSwitchStreamDlg);
    }
    // The relay server page exists in every login mode (its automatic start is its own
    // business); its tab is shown only under a local login.
    if (!m_pForwardDlg) {
        m_pForwardDlg = new CForwardDlg(this);
        m_pForwardDlg->Create();
        place(m_pForwardDlg);
    }
    if (!m_pBroadcastDlg) {
        m_pBroadcastDlg = new CDlgBroadcast(this);
        m_pBroadcastDlg->Create();
        place(m_pBroadcastDlg);
    }
    if (!m_pAlarmAudioDlg) {
        m_pAlarmAudioDlg = new CSettingAlarmAudio(this);
        m_pAlarmAudioDlg->Create();
        place(m_pAlarmAudioDlg);
    }
}

QWidget* CSysSettingDlg::Page(int nTab) const
{
    // Every tab has its page once the frame is made; before that they are null and skipped by
    // every show and hide.
    switch (nTab) {
    case TAB_STORAGE: return m_pSavePathDlg;
    case TAB_PTZ: return m_pPtzProtocolDlg;
    case TAB_KEYBOARD: return m_pKbConfig;
    case TAB_PATROL: return m_pConfigPatrol;
    case TAB_BROADCAST: return m_pBroadcastDlg;
    case TAB_DISPLAY: return m_pSwitchStreamDlg;
    case TAB_ALARM: return m_pAlarmAudioDlg;
    case TAB_FORWARD: return m_pForwardDlg;
    default: return nullptr;
    }
}

int CSysSettingDlg::OnTcnSelchangeTab(int nTab)
{
    if (nTab == TAB_STORAGE && m_pSavePathDlg)
        m_pSavePathDlg->RestoreSavedPath();
    if (nTab == TAB_BROADCAST && m_pBroadcastDlg)
        m_pBroadcastDlg->FillDevTree();
    for (int i = 0; i < TAB_COUNT; ++i)
        if (QWidget* page = Page(i))
            page->setVisible(i == nTab);
    return 0;
}

void CSysSettingDlg::OnShowWindow(int bShow)
{
    if (m_pSwitchStreamDlg)
        m_pSwitchStreamDlg->OnShowWindow(bShow, 0);
    if (bShow && m_pConfigPatrol)
        m_pConfigPatrol->ShowTabPage();
}

void CSysSettingDlg::showEvent(QShowEvent* e)
{
    CDialog::showEvent(e);
    OnShowWindow(1);
}

void CSysSettingDlg::hideEvent(QHideEvent* e)
{
    CDialog::hideEvent(e);
    OnShowWindow(0);
}

void CSysSettingDlg::keyPressEvent(QKeyEvent* e)
{
    // The frame closes only through its close button.
    switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        return;
    default:
        CDialog::keyPressEvent(e);
    }
}
