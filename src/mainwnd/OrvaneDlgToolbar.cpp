// The main window's live-view tool bar: made at its place in the creation order, and the tool
// bar's calls into the main window, the alarm list, the alarm pop-up and the e-map (ToolbarHooks),
// with the live view's calls into the tool bar (LiveViewHooks).
#include "mainwnd/OrvaneDlg.h"
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "liveview/ConfigPatrol.h"
#include "liveview/DlgBroadcast.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "platform/StringTable.h"
#include "ptz/PTZDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"

#include <QTreeWidget>

namespace {

// The message box's OK on "stop all" reaches the main window's tool bar.
void StopAllScreensOfMainToolbar()
{
    // A plain function cannot capture the window, so the global main dialog is read; with no
    // dialog or no tool bar the OK does nothing.
    if (g_pMainDlg && g_pMainDlg->m_pVideoToolbarDlg)
        g_pMainDlg->m_pVideoToolbarDlg->StopAllScreens();
}

// The tool bar's buttons that the live view switches (kToolbarBtn*).
int ToolbarButtonId(int nButton)
{
    // Any other value gives 0, which the live-view hooks below take as no such button and skip.
    switch (nButton) {
    case kToolbarBtnSound: return IDC_TB_SOUND;
    case kToolbarBtnSpeak: return IDC_TB_SPEAK;
    case kToolbarBtnLocalRec: return IDC_TB_LOCAL_REC;
    case kToolbarBtnPatrol: return IDC_TB_PATROL;
    default: return 0;
    }
}

} // namespace

void COrvaneDlg::CreateToolbar()
{
    // The hooks are filled before the tool bar is constructed, so they are in place for its
    // construction and Create.
    WireToolbarHooks();
    m_pVideoToolbarDlg = new CVideoToolbarDlg(this, TOOLBAR_MAIN);
    m_pVideoToolbarDlg->Create();
    // 10 px from the left, one pixel above the layout top, 40 px high; on a 1920 px screen the
    // width is 1902.
    m_pVideoToolbarDlg->setGeometry(10, LayoutTop() - 1, g_nScreenWidth - 18, 40);
    // The live view is the page at start: its buttons, until a page switch changes them.
    if (g_nCurPage == 0) {
        m_pVideoToolbarDlg->ShowFullButtons(0);
        m_pVideoToolbarDlg->ShowPageButtons(0, 0);
    }
    m_pVideoToolbarDlg->show();
    // Registered last here and removed first in DestroyToolbar, so it only exists while the tool
    // bar does.
    CResMsgDlg::SetStopAllScreensHandler(&StopAllScreensOfMainToolbar);
}

void COrvaneDlg::DestroyToolbar()
{
    // The handler goes first, then the tool bar is deleted and its pointer nulled so every hook
    // that tests m_pVideoToolbarDlg skips it, and last all tool bar hooks are reset, dropping the
    // lambdas that hold this.
    CResMsgDlg::SetStopAllScreensHandler(nullptr);
    delete m_pVideoToolbarDlg;
    m_pVideoToolbarDlg = nullptr;
    GetToolbarHooks() = ToolbarHooks{};
}

void COrvaneDlg::EnableLockedPanels(bool bEnable)
{
    // Called through the EnablePanels hook; null panels are skipped, while the window buttons are
    // members and always switched.
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->setEnabled(bEnable);
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        m->setEnabled(bEnable);
    for (QWidget* w : std::initializer_list<QWidget*>{m_pPageDlg, m_pDeviceListDlg, m_pSearchAlarmDlg, m_pCfgManagerDlg,
                                                       m_pMapManagerDlg, m_pTVWallManager, m_pSearchRecDlg})
        if (w)
            w->setEnabled(bEnable);
    for (CGdipButton* b : {&m_btnPtz, &m_btnClose, &m_btnMin, &m_btnSetting, &m_btnMax})
        b->setEnabled(bEnable);
    // A locked screen moves no camera and calls no preset from the PTZ panel.
    if (m_pPTZDlg)
        m_pPTZDlg->setEnabled(bEnable);
}

void COrvaneDlg::WireToolbarHooks()
{
    ToolbarHooks& h = GetToolbarHooks();
    // Every hook below captures this, so they are valid only until DestroyToolbar resets the
    // table.
    h.GetExtVideoManagers = [this]() { return ExtVideoManagers(true); };
    h.ShowMainMsg = [this](const QString& text) {
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
    };
    // False when there is no message dialog; true means the question was shown, not answered: the
    // OK arrives later through the stop-all handler.
    h.ConfirmStopAll = [this]() {
        if (!m_pResMsgDlg)
            return false;
        m_pResMsgDlg->ShowMsg(LoadStringW(319), RESMSG_CONFIRM_STOPALL);
        return true;
    };
    h.CheckTalkBusy = [this]() { return CheckTalkBusy(); };
    h.CloseAllSound = [this]() { return CloseAllSound(); };
    h.ApplyFullDisp = [this]() { ApplyFullDisp(); };
    h.SetEPtzTool = [this](int nTool) { SetEPtzTool(nTool); };
    h.OnDefaultRec = [this]() { OnDefaultRec(); };
    // Only the flag is stored; no recording starts or stops here.
    h.SetDefaultRecState = [this](int bOn) { m_bDefaultRec = bOn; };
    h.ShowDrawTVwallDlg = [this]() { ShowDrawTVwallDlg(); };
    // A modal login in confirm mode with no parent; the screen unlocks only on OK.
    h.UnlockScreen = []() {
        CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, 1);
        return dlg.DoModal() == IDOK;
    };
    h.EnablePanels = [this](bool bEnable) { EnableLockedPanels(bEnable); };
    h.IsMainExiting = [this]() { return m_bExiting != 0; };
    h.FocusMainWnd = [this]() {
        activateWindow();
        setFocus();
    };
    h.GetBroadcastDlg = [this]() { return m_pSysSettingDlg ? m_pSysSettingDlg->m_pBroadcastDlg : nullptr; };
    h.IsAlarmPopupTalking = [this]() { return m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSpeakOn; };
    h.IsAlarmPopupSoundOn = [this]() { return m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSoundOn; };
    // -1 when there is no alarm list; otherwise the alarm list's own result.
    h.ToggleAlarmLinkage = [this]() { return m_pAlarmListDlg ? m_pAlarmListDlg->ToggleAlarmLinkage() : -1; };
    h.MapSetMouseTool = [this](int nTool) {
        if (CMapDlg* map = MapView())
            map->SetMouseTool(nTool);
    };
    h.TVWallSwitchPatrol = [this]() {
        if (m_pTVWallManager)
            m_pTVWallManager->SwitchPatrol();
    };
    h.IsTVWallOnExtScreen = [this]() { return m_pTVWallManager && m_pTVWallManager->m_nExtScreen != 0; };
    // The record search page. The PTZ panel fills its own member when it is made (CreatePtzPanel).
    WireRecSearchToolbarHooks();
}

void COrvaneDlg::WireToolbarLiveViewHooks()
{
    LiveViewHooks& h = GetLiveViewHooks();
    h.SetToolbarImage = [this](int nButton, int nPicture) {
        // The id lookup runs twice; a button without an id, or no tool bar, changes nothing.
        if (m_pVideoToolbarDlg && ToolbarButtonId(nButton))
            m_pVideoToolbarDlg->SetButtonImage(ToolbarButtonId(nButton), static_cast<UINT>(nPicture));
    };
    h.SetToolbarTip = [this](int nButton, int nString) {
        if (m_pVideoToolbarDlg && ToolbarButtonId(nButton))
            m_pVideoToolbarDlg->SetButtonTip(ToolbarButtonId(nButton), static_cast<UINT>(nString));
    };
    h.IsBroadcasting = [this]() { return m_pVideoToolbarDlg && m_pVideoToolbarDlg->m_bBroadcasting; };
    // The window menu's fill-window and stop-all commands are the tool bar's buttons: stop-all asks.
    h.ToolbarFullDisp = [this]() {
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->OnBnClickedBtnFullDisp();
    };
    h.ToolbarStopAll = [this]() {
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->OnBnClickedBtnStopAll();
    };
    h.GetMainToolbar = [this]() { return m_pVideoToolbarDlg; };
    h.GetDevLinkCtrl = []() { return g_pDevLinkCtrl; };
    h.ShowMainMsg = [this](const QString& text) {
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
    };
    h.FindDevInfoByName = [this](const char* szName) {
        DevInfoRecord* dev = nullptr;
        // The record is given only when the lookup returns 0; any other result gives null.
        return FindDevInfoByName(szName, &dev) == 0 ? dev : nullptr;
    };
    h.GetPatrolInfo = [this]() -> const std::list<PatrolConfig>* {
        // The pointer is into the settings dialog's patrol list, so it is valid only while that
        // dialog and its patrol page exist.
        return m_pSysSettingDlg && m_pSysSettingDlg->m_pConfigPatrol ? &m_pSysSettingDlg->m_pConfigPatrol->m_lstPatrolInfo
                                                                      : nullptr;
    };
    h.FillChannelList = [](QTreeWidget* tree) { CDevTree::GetInstance()->InitChannelList(tree); };
    h.FillFlatDevTree = [](QTreeWidget* tree) { CDevTree::GetInstance()->InitFlatDevTree(tree); };
    h.AttachDeviceImages = [](QTreeWidget* tree) { CDevTree::GetInstance()->AttachImageList(tree); };
    h.GetTreeItemRecord = [](const QTreeWidgetItem* item) { return CDevTree::GetItemRecord(item); };
    h.GetTreeItemRelay = [](const QTreeWidgetItem* item, XrDeviceItem* out) { return CDevTree::GetItemRelay(item, out); };
    h.GetDeviceIcon = [](int nImage) {
        const std::vector<QIcon>& icons = CDevTree::GetInstance()->m_imgList;
        // Out-of-range numbers give an empty icon: with 5 icons, 5 or -1 both return QIcon().
        return nImage >= 0 && static_cast<size_t>(nImage) < icons.size() ? icons[static_cast<size_t>(nImage)] : QIcon();
    };
}
