// The main window's commands and its switchboard role: the caption buttons and the Setting menu,
// the mouse and system commands, the "PTZ Control" button, the routing of device-tree clicks,
// double clicks and drops into the video manager of the right screen, and the small operations
// the other panels call on the main window.
#include "mainwnd/OrvaneDlg.h"
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "app/XmlFieldTable.h"
#include "alarms/AlarmHooks.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devices/RemoteConfigDlg.h"
#include "devices/SettingMaintDlg.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/DlgBroadcast.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/SettingSavePath.h"
#include "mainwnd/SysSettingDlg.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "ptz/PTZDlg.h"
#include "ptz/PTZPresetDlg.h"
#include "tvwall/DrawTVwallDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Setting menu commands (menu 210, first sub-menu).
constexpr UINT ID_AUTO_LOGIN = 32776;
constexpr UINT ID_BOOT_AUTO = 32774;
constexpr UINT ID_SYS_CONFIG = 32882;
constexpr UINT ID_HELP = 32778;
constexpr UINT ID_ABOUT = 32772;

// The text a device answers a preset-list request with arrives later for the PTZ panel.
const char kPresetListRequest[] = "<xml>\n<cmd>GetPresetList</cmd>\n</xml>";

// The entry of the login history that was used last.
LoginRecord* LastUsedLogin()
{
    for (LoginRecord& rec : g_lstLoginInfo)
        if (rec.LastUsingFlg == 1)
            return &rec;
    return nullptr;
}

void ShowMainMsg(CResMsgDlg* box, UINT id)
{
    if (box)
        box->ShowMsg(LoadStringW(id), 2);
}

} // namespace

// ---- caption buttons, menu, mouse and system commands ----

void COrvaneDlg::OnBnClickedBtnSetting()
{
    // The cursor position is read once, before the menu runs, so the menu opens at the click and
    // the repaint below covers the same spot.
    const QPoint pt = QCursor::pos();
    QMenu* menu = SettingMenu();
    // Texts, check marks and the enabled state are set on every opening, so the menu, though built
    // once, always shows the current AutoLogin, autostart and user-manager rights.
    OnInitMenuPopup(menu);
    // exec blocks until the user picks an action or dismisses the menu. A dismissal gives nullptr,
    // and then no command runs. The chosen action's data holds the command id given in
    // SettingMenu.
    if (QAction* chosen = menu->exec(pt))
        OnMenuCommand(chosen->data().toUInt());
    const QPoint local = mapFromGlobal(pt);
    // Repaints a strip from 120 pixels left of the cursor to 10 pixels right of it, down to 49
    // pixels below the layout top. For example, a cursor at local x 500 repaints x 380 to 510.
    update(QRect(QPoint(local.x() - 120, 0), QPoint(local.x() + 10, LayoutTop() + 49)));
}

QMenu* COrvaneDlg::SettingMenu()
{
    // The menu is built on first use and owned by the window as its Qt parent. Its actions start
    // without text, and OnInitMenuPopup fills them in.
    if (!m_pSettingMenu) {
        m_pSettingMenu = new QMenu(this);
        for (UINT id : {ID_AUTO_LOGIN, ID_BOOT_AUTO, ID_SYS_CONFIG, ID_HELP, ID_ABOUT})
            m_pSettingMenu->addAction(QString())->setData(id);
    }
    return m_pSettingMenu;
}

void COrvaneDlg::OnInitMenuPopup(QMenu* pMenu)
{
    if (!pMenu)
        return;
    // Actions are matched by the command id in their data, so their order in the menu does not
    // matter and unknown ids are left untouched.
    for (QAction* a : pMenu->actions()) {
        switch (a->data().toUInt()) {
        case ID_AUTO_LOGIN:
            a->setText(LoadStringW(860));
            a->setCheckable(true);
            a->setChecked(AutoLogin == 1);
            break;
        case ID_BOOT_AUTO:
            a->setText(LoadStringW(861));
            a->setCheckable(true);
            a->setChecked(g_bAutoStart == 1);
            break;
        case ID_ABOUT: a->setText(LoadStringW(862)); break;
        case ID_HELP: a->setText(LoadStringW(863)); break;
        case ID_SYS_CONFIG:
            a->setText(LoadStringW(1050));
            // Only a user with user-manager rights can open the system configuration from this
            // menu.
            a->setEnabled(g_UserRights.UserManager != 0);
            break;
        default: break;
        }
    }
}

void COrvaneDlg::OnMenuCommand(UINT nId)
{
    switch (nId) {
    case ID_AUTO_LOGIN: OnAutoLogin(); break;
    case ID_BOOT_AUTO: OnBootAuto(); break;
    case ID_SYS_CONFIG: OnSysConfig(); break;
    case ID_HELP: OnHelp(); break;
    case ID_ABOUT: OnAbout(); break;
    case ID_MOVE_TO_EXTSCREEN1:
    case ID_MOVE_TO_EXTSCREEN2:
    // Each extension-screen id maps to its offset from ID_MOVE_TO_EXTSCREEN1 plus one. The first
    // id gives screen 1.
    case ID_MOVE_TO_EXTSCREEN3: MovePageToExtScreen(static_cast<int>(nId - ID_MOVE_TO_EXTSCREEN1 + 1)); break;
    default: break;
    }
}

void COrvaneDlg::OnAutoLogin()
{
    // Toggles between 1 and 0. Any stored value other than 1 counts as off and becomes 1.
    AutoLogin = AutoLogin == 1 ? 0 : 1;
    if (AutoLogin == 0) {
        // No start with the desktop without a login that needs nobody.
        g_bAutoStart = 0;
        DeleteAutoStart();
    } else if (LoginRecord* last = LastUsedLogin()) {
        last->SaveFlg = 1;
    }
    // Both branches end by writing the user file.
    SaveUserInfo();
}

void COrvaneDlg::OnBootAuto()
{
    // Autostart needs automatic login, so turning it on also sets AutoLogin and saves the user
    // info before registering. Turning it off leaves AutoLogin as it is.
    g_bAutoStart = g_bAutoStart == 1 ? 0 : 1;
    if (g_bAutoStart == 1) {
        AutoLogin = 1;
        if (LoginRecord* last = LastUsedLogin())
            last->SaveFlg = 1;
        SaveUserInfo();
        SetAutoStart();
    } else {
        DeleteAutoStart();
    }
}

void COrvaneDlg::OnSysConfig()
{
    // Without the settings dialog, the command does nothing.
    if (!m_pSysSettingDlg)
        return;
    m_pSysSettingDlg->show();
    m_pSysSettingDlg->raise();
    m_pSysSettingDlg->activateWindow();
    // The broadcast page refills its two trees from the saved list and the current device list.
    if (CDlgBroadcast* page = m_pSysSettingDlg->m_pBroadcastDlg) {
        page->FillBroadcastTree();
        page->FillDevTree();
    }
}

void COrvaneDlg::OnHelp()
{
    // The window is flagged and minimized before the help opens, which keeps m_bMinimized in step
    // with OnSysCommand's handling.
    m_bMinimized = 1;
    showMinimized();
    // English is the fallback for every language except the three listed below.
    const char* suffix = "EN";
    switch (StringTable::Language()) {
    case StringTable::LANG_SIMPLIFIED_CHINESE: suffix = "CH"; break;
    case StringTable::LANG_TRADITIONAL_CHINESE: suffix = "TC"; break;
    case StringTable::LANG_RUSSIAN: suffix = "RS"; break;
    default: break;
    }
    // The name is the application folder, the suffix and an extension. For suffix CH it tries the
    // folder's CH.chm, then CH.pdf, then CH.doc, and stops at the first file that exists and
    // opens.
    const std::string base = GetAppFolder() + suffix;
    for (const char* ext : {".chm", ".pdf", ".doc"}) {
        const QString path = QString::fromStdString(base + ext);
        // The desktop's opener is asked only for a file that is there.
        if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return;
    }
    // Reached when none of the three files exists, or when the desktop refused to open every one
    // that does.
    WriteLog(6, "COrvaneDlg::OnHelp(): no help file of this language could be opened");
}

void COrvaneDlg::OnAbout()
{
    // snprintf cuts the text at 511 bytes if the version string is long.
    char text[512];
    const QByteArray version = LoadStringW(259).toUtf8();
    // An empty g_strVersion falls back to a fixed version text after the localized label.
    if (g_strVersion.empty())
        snprintf(text, sizeof text, "%s:4.7_20150305_001", version.constData());
    else
        snprintf(text, sizeof text, "%s:%s", version.constData(), g_strVersion.c_str());
    if (m_pResMsgDlg)
        m_pResMsgDlg->ShowMsgA(text, 2);
}

void COrvaneDlg::OnSysCommand(UINT nId)
{
    // Only these two system commands are handled; every other id is ignored here.
    constexpr UINT SC_MINIMIZE_ = 0xF020, SC_RESTORE_ = 0xF120;
    if (nId == SC_MINIMIZE_) {
        m_bMinimized = 1;
        showMinimized();
    } else if (nId == SC_RESTORE_) {
        m_bMinimized = 0;
        showNormal();
    }
}

void COrvaneDlg::mousePressEvent(QMouseEvent* e)
{
    // A press anywhere in the client area drags the restored window, as its caption would.
    if (e->button() == Qt::LeftButton && m_bMaximized != 1 && windowHandle())
        windowHandle()->startSystemMove();
    // The base handler still runs after the system move has started.
    CDialog::mousePressEvent(e);
}

void COrvaneDlg::mouseReleaseEvent(QMouseEvent* e)
{
    // Ends an outline being drawn on the TV wall page when the left button is released anywhere
    // over the main window.
    if (e->button() == Qt::LeftButton && g_nCurPage == PAGE_TVWALL && m_pTVWallManager)
        m_pTVWallManager->EndDrawMonitor();
    CDialog::mouseReleaseEvent(e);
}

// ---- "PTZ Control" ----

void COrvaneDlg::OnBnClickedBtnPtz()
{
    // Without the PTZ right, the user gets a message and nothing is sent.
    if (!g_UserRights.PTZ) {
        ShowMainMsg(m_pResMsgDlg, 284);
        return;
    }
    DevInfoRecord* dev = nullptr;
    // A non-zero result or a null record means no selected window holds a device, and the command
    // ends quietly.
    if (GetCurDevInfo(&dev) != 0 || !dev)
        return;
    // ONVIF cameras get their presets through GetOnvifPresets. Other devices are asked through the
    // selected video window's PTZ channel.
    if (dev->OnvifDev == 1) {
        // The preset page shows the list once the camera has answered.
        GetOnvifPresets(dev);
    } else {
        CVideoManagerDlg* mgr = m_pVideoManagerDlg;
        // The selected index is range-checked before the array is read. A negative or too-large
        // index gives no window.
        CVideoWnd* wnd = mgr && mgr->m_nSelWnd >= 0 && mgr->m_nSelWnd < kVideoWndCount ? mgr->m_pVideoWnd[mgr->m_nSelWnd]
                                                                                         : nullptr;
        // No window, or -1 from SendPtzCmd, shows message 1497 and keeps the PTZ panel closed.
        if (!wnd || wnd->SendPtzCmd(kPresetListRequest) == -1) {
            ShowMainMsg(m_pResMsgDlg, 1497);
            return;
        }
    }
    // The panel opens only after the request went out or the ONVIF fetch was started.
    if (m_pPTZDlg) {
        m_pPTZDlg->show();
        m_pPTZDlg->raise();
        m_pPTZDlg->activateWindow();
    }
}

// ---- the video managers ----

std::vector<CVideoManagerDlg*> COrvaneDlg::ExtVideoManagers(bool bAlways) const
{
    // With bAlways false, the extension managers are returned only when MonitorMode is non-zero.
    // With true, they are returned whatever the mode. Screens without a manager are skipped.
    std::vector<CVideoManagerDlg*> out;
    if (!bAlways && MonitorMode == 0)
        return out;
    for (const ExtScreenInfo& screen : m_lstExtScreen)
        if (screen.pVideoManager)
            out.push_back(screen.pVideoManager);
    return out;
}

CVideoManagerDlg* COrvaneDlg::FindVideoWndManager(QWidget* pWnd, int* pIndex, bool bExtScreens) const
{
    if (!pWnd)
        return nullptr;
    // The main manager is searched first, so a widget found there wins over the extension screens.
    std::vector<CVideoManagerDlg*> managers;
    if (m_pVideoManagerDlg)
        managers.push_back(m_pVideoManagerDlg);
    if (bExtScreens)
        for (CVideoManagerDlg* m : ExtVideoManagers(false))
            managers.push_back(m);
    for (CVideoManagerDlg* m : managers) {
        for (int i = 0; i < kVideoWndCount; ++i) {
            // The match is by pointer identity with the video window widget. The matching index
            // goes to pIndex when one is given.
            if (m->m_pVideoWnd[i] && static_cast<QWidget*>(m->m_pVideoWnd[i]) == pWnd) {
                if (pIndex)
                    *pIndex = i;
                return m;
            }
        }
    }
    // Also reached for a widget that is not itself a video window. DropToVideoWnd walks up the
    // ancestors to find one.
    return nullptr;
}

void COrvaneDlg::OnDevTreeDblClk(DevInfoRecord* pDev)
{
    WriteLog(6, "COrvaneDlg::OnDevTreeDblClk(): DevName=%s, channel=%d", pDev ? pDev->DevName : "",
             pDev ? pDev->CurNVRChannel : 0);
    // The log line comes before the check, so a null device is still logged, with an empty name.
    if (!pDev || !m_pVideoManagerDlg)
        return;
    CVideoManagerDlg* target = m_pVideoManagerDlg;
    // The main screen is preferred. Only when it has no idle window does the first extension
    // manager that has one take the device. If none has, the main manager still gets it.
    if (!m_pVideoManagerDlg->HasIdleWnd()) {
        for (CVideoManagerDlg* m : ExtVideoManagers(false)) {
            if (m->HasIdleWnd()) {
                target = m;
                break;
            }
        }
    }
    // The device goes into the target's selected window. The flag right after the device is 1 here
    // and 0 in DropToVideoWnd, the only difference between the two calls.
    target->AddWatch(target->m_nSelWnd, pDev, 1, 1, 0, 1, 0, 1);
}

void COrvaneDlg::DropToVideoWnd(QWidget* pWnd, DevInfoRecord* pDev)
{
    WriteLog(6, "COrvaneDlg::DropToVideoWnd(): DevName=%s", pDev ? pDev->DevName : "");
    // A widget without a parent is ignored, as is a drop without a device.
    if (!pWnd || !pWnd->parentWidget() || !pDev)
        return;
    // The widget under the cursor may be the window itself or any surface inside it (its static,
    // the renderer's picture): the nearest video window among its ancestors takes the drop.
    for (QWidget* w = pWnd; w; w = w->parentWidget()) {
        int index = -1;
        // Extension managers take part only when MonitorMode is non-zero, since
        // FindVideoWndManager asks ExtVideoManagers(false).
        if (CVideoManagerDlg* m = FindVideoWndManager(w, &index, true)) {
            m->AddWatch(index, pDev, 1, 0, 0, 1, 0, 1);
            return;
        }
    }
}

void COrvaneDlg::OnDevTreeSelDevice(DevInfoRecord* pDev)
{
    WriteLog(7, "COrvaneDlg::OnDevTreeSelDevice(): %s", pDev ? pDev->DevName : "");
    // The configuration page counts as shown when it is the current page or stands on an extension
    // screen.
    if (g_nCurPage == PAGE_CONFIG || GetPageExtScreen(PAGE_CONFIG) != 0) {
        // Indexed by g_nCfgPage. Only pages 3 and 4 have a name, which is used in the log when
        // their dialog is missing.
        static const char* const kCfgPages[] = {nullptr, nullptr, nullptr, "CDlgRemoteConfig::ShowRemoteConfig",
                                                "CSettingMaintDlg::SelectDevice"};
        // The device page shows the record, or a new device's form for none (a group click).
        if (g_nCfgPage == 0 && m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingDevInfoDlg)
            m_pCfgManagerDlg->m_pSettingDevInfoDlg->DisplayDevInfo(pDev);
        // Pages 3 and 4 take the device only when their dialog exists. Otherwise, for a real
        // device, the log line below names the missing page.
        if (g_nCfgPage == 3 && m_pCfgManagerDlg && m_pCfgManagerDlg->m_pDlgRemoteConfig)
            m_pCfgManagerDlg->m_pDlgRemoteConfig->ShowRemoteConfig(pDev);
        else if (g_nCfgPage == 4 && m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingMaintDlg)
            m_pCfgManagerDlg->m_pSettingMaintDlg->SelectDevice(pDev);
        else if (pDev && g_nCfgPage >= 0 && g_nCfgPage <= 4 && kCfgPages[g_nCfgPage])
            WriteLog(6, "%s: the page does not exist, %s not shown", kCfgPages[g_nCfgPage], pDev->DevName);
    }
    // The search pages get the device only for a real record, not for a group click.
    if (pDev && m_pSearchRecDlg && (g_nCurPage == PAGE_REC_SEARCH || GetPageExtScreen(PAGE_REC_SEARCH) != 0))
        m_pSearchRecDlg->SetSearchDevInfo(pDev);
    if (pDev && m_pSearchAlarmDlg && (g_nCurPage == PAGE_ALARM_SEARCH || GetPageExtScreen(PAGE_ALARM_SEARCH) != 0))
        m_pSearchAlarmDlg->SetSearchDevInfo(pDev);
    // Everything below concerns the main live view only.
    if (g_nCurPage != PAGE_LIVE || !m_pVideoManagerDlg)
        return;
    CVideoManagerDlg* m = m_pVideoManagerDlg;
    // When the device is already watched, the first window showing a channel of the same name
    // becomes the selection, and the method ends.
    if (pDev && pDev->bWatching) {
        for (int i = 0; i < kVideoWndCount; ++i) {
            CVideoWnd* w = m->m_pVideoWnd[i];
            if (w && w->m_bWatching && std::strcmp(w->m_DevInfo.DevName, pDev->DevName) == 0) {
                m->SetSelWnd(i);
                return;
            }
        }
    }
    // Otherwise the currently selected window loses its selected look.
    if (m->m_nSelWnd >= 0 && m->m_nSelWnd < kVideoWndCount && m->m_pVideoWnd[m->m_nSelWnd])
        m->m_pVideoWnd[m->m_nSelWnd]->SetSelected(0);
}

void COrvaneDlg::OnStopWatch(const DevInfoRecord* pDev, int bFlag)
{
    WriteLog(6, "COrvaneDlg::OnStopWatch(): Begin...");
    if (pDev) {
        // The names are copied first: stopping a window may touch the list the record lives in.
        const std::string name = pDev->DevName, id = pDev->DevId;
        // Every window that shows the channel stops, on every screen, so that none keeps it.
        if (m_pVideoManagerDlg)
            m_pVideoManagerDlg->StopWatchOfDevice(name.c_str(), id.c_str());
        // Passing true includes the extension screens even when MonitorMode is zero.
        for (CVideoManagerDlg* m : ExtVideoManagers(true))
            m->StopWatchOfDevice(name.c_str(), id.c_str());
    }
    (void)bFlag;
    WriteLog(6, "COrvaneDlg::OnStopWatch(): End.");
}

void COrvaneDlg::SelectDevTreeItem(const char* szName)
{
    if (m_pDeviceListDlg && szName)
        m_pDeviceListDlg->SelectGroupItem(szName);
}

void COrvaneDlg::SelectDevTreeDevice(const DevInfoRecord* pDev)
{
    if (!m_pDeviceListDlg || !pDev)
        return;
    // The channel's own item: names of NVR channels repeat from one recorder to the next.
    QTreeWidget& tree = m_pDeviceListDlg->m_tree;
    // Only leaf items are checked, and both DevId and DevName must match. The first match ends the
    // walk.
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        const DevInfoRecord* rec = (*it)->childCount() == 0 ? CDevTree::GetItemRecord(*it) : nullptr;
        if (rec && std::strcmp(rec->DevId, pDev->DevId) == 0 && std::strcmp(rec->DevName, pDev->DevName) == 0) {
            // Scrolls first so the item is visible, then makes it the current item.
            tree.scrollToItem(*it);
            tree.setCurrentItem(*it);
            return;
        }
    }
}

void COrvaneDlg::ShowRecSchemeTree()
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pDeviceListDlg)
        m_pCfgManagerDlg->m_pDeviceListDlg->ShowRecordStrategyTree();
}

int COrvaneDlg::FindDevInfoByName(const char* szName, DevInfoRecord** ppDev)
{
    // Returns 0 and the record's address on a match. Returns -1 for a null name or no match, and
    // then *ppDev is left unchanged.
    if (!szName)
        return -1;
    // The lock is recursive, so a caller that already holds g_csGlobalLists can call this too.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (DevInfoRecord& rec : g_lstDevInfo) {
        if (std::strcmp(rec.DevName, szName) == 0) {
            if (ppDev)
                *ppDev = &rec;
            return 0;
        }
    }
    return -1;
}

int COrvaneDlg::GetCurDevInfo(DevInfoRecord** ppDev)
{
    // The manager last set through the live-view hook wins. Without one, the main manager answers.
    CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg;
    if (!m)
        return -1;
    return m->GetSelDevInfo(ppDev);
}

int COrvaneDlg::SendPtzCmd(const char* szText)
{
    CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg;
    return m ? m->SendPtzCmd(szText) : -1;
}

// Unlike the two methods above, this always asks the main manager, and gives 0 when there is none.
int COrvaneDlg::GetCurPtzAddr() { return m_pVideoManagerDlg ? m_pVideoManagerDlg->GetSelPtzAddr() : 0; }

int COrvaneDlg::SendKbPtzCmd(const char* szText)
{
    return m_pVideoManagerDlg ? m_pVideoManagerDlg->SendKbPtzCmd(szText) : -1;
}

void COrvaneDlg::ShowDrawTVwallDlg()
{
    if (!m_pDrawTVwallDlg)
        return;
    // Topmost and centred on the main window, or on the extension screen the TV wall stands on.
    QRect area = geometry();
    // n counts from 1, and 0 means the main screen. For example, n of 2 uses m_lstExtScreen[1]. An
    // out-of-range n keeps the main window's area.
    if (const int n = GetPageExtScreen(PAGE_TVWALL); n > 0 && n <= static_cast<int>(m_lstExtScreen.size()))
        area = m_lstExtScreen[static_cast<size_t>(n - 1)].rcMonitor;
    m_pDrawTVwallDlg->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Moves the top-left corner back from the area's centre by half the dialog's size. An area
    // centre of (960,540) and a 400x300 dialog give (760,390).
    m_pDrawTVwallDlg->move(area.center() - QPoint(m_pDrawTVwallDlg->width() / 2, m_pDrawTVwallDlg->height() / 2));
    m_pDrawTVwallDlg->show();
    m_pDrawTVwallDlg->raise();
    m_pDrawTVwallDlg->activateWindow();
}

void COrvaneDlg::ApplyFullDisp()
{
    // Without the main manager nothing happens, even when extension managers exist.
    if (!m_pVideoManagerDlg)
        return;
    m_pVideoManagerDlg->SetFullDisplay();
    // Extension managers follow only when MonitorMode is non-zero.
    for (CVideoManagerDlg* m : ExtVideoManagers(false))
        m->SetFullDisplay();
}

void COrvaneDlg::SetEPtzTool(int nTool)
{
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->SetEPtzTool(nTool);
    // Every extension manager gets the tool, whatever MonitorMode is.
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        m->SetEPtzTool(nTool);
}

int COrvaneDlg::CheckTalkBusy()
{
    // -1 means a talk is already on in one of these places: the main manager, any extension
    // manager other than the current one, the map's video window, or the alarm window.
    if (m_pVideoManagerDlg && m_pVideoManagerDlg->m_bSpeakOn)
        return -1;
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        if (m != m_pCurVideoManager && m->m_bSpeakOn)
            return -1;
    if (CMapVideodlg* v = MapVideo(); v && v->m_pVideoWnd && v->m_pVideoWnd->m_bSpeakOn)
        return -1;
    if (m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSpeakOn)
        return -1;
    return 0;
}

int COrvaneDlg::CloseAllSound()
{
    int result = -1;
    // OnOpenSound toggles the sound, so it is called only where sound is on.
    if (m_pVideoManagerDlg && m_pVideoManagerDlg->m_bSoundOn) {
        m_pVideoManagerDlg->OnOpenSound();
        result = 0;
    }
    // Stops at the first extension manager found with sound on.
    for (CVideoManagerDlg* m : ExtVideoManagers(true)) {
        if (m->m_bSoundOn) {
            m->OnOpenSound();
            result = 0;
            break;
        }
    }
    // The map and alarm windows are switched off as well but do not change the result. The result
    // is 0 only when a video manager had sound on.
    if (CMapVideodlg* v = MapVideo(); v && v->m_pVideoWnd && v->m_pVideoWnd->m_bSoundOn)
        v->m_pVideoWnd->OpenSound();
    if (m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd && m_pAlmActDlg->m_pVideoWnd->m_bSoundOn) {
        m_pAlmActDlg->m_pVideoWnd->OpenSound();
        m_pAlmActDlg->m_btnTalk.setEnabled(true);
        m_pAlmActDlg->m_btnSound.setText(LoadStringW(241));
    }
    // The toolbar's sound button is set to its off picture in every case.
    CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "COrvaneDlg::CloseAllSound", "SetToolbarImage",
                     kToolbarBtnSound, kPicSoundOff);
    return result;
}

void COrvaneDlg::OnDefaultRec()
{
    // With no strategies there is nothing to switch, and m_bDefaultRec keeps its value.
    if (g_lstRecSchemeInfo.empty()) {
        WriteLog(6, "COrvaneDlg::OnDefaultRec():g_lstRecSchemeInfo.size()==0");
        return;
    }
    WriteLog(6, "COrvaneDlg::OnDefaultRec(): Begin...");
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // Only schemes whose OnOff equals the old state flip. For example, with the old state 1,
        // schemes at 1 become 0, schemes holding other values keep them, and m_bDefaultRec becomes
        // 0.
        const int on = m_bDefaultRec ? 0 : 1;
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            if (s && s->OnOff == m_bDefaultRec)
                s->OnOff = on;
        m_bDefaultRec = on;
    }
    if (m_pVideoToolbarDlg) {
        // The image and tip ids follow the new state.
        m_pVideoToolbarDlg->SetButtonImage(IDC_TB_DEFAULT_REC, m_bDefaultRec ? 330 : 331);
        m_pVideoToolbarDlg->SetButtonTip(IDC_TB_DEFAULT_REC, m_bDefaultRec ? 332 : 318);
    }
    if (m_pCfgManagerDlg)
        m_pCfgManagerDlg->SetDefaultRecCaption(m_bDefaultRec);
    // The buttons name the new state: the strategy file holds it from now on.
    if (!SaveRecInfo())
        ShowConfigSaveFailure(this, "RecInfo.xml");
    WriteLog(6, "COrvaneDlg::OnDefaultRec(): End.");
}

void COrvaneDlg::StopAllScreens()
{
    // The main manager comes first, then every extension manager, regardless of MonitorMode.
    std::vector<CVideoManagerDlg*> managers;
    if (m_pVideoManagerDlg)
        managers.push_back(m_pVideoManagerDlg);
    for (CVideoManagerDlg* m : ExtVideoManagers(true))
        managers.push_back(m);
    for (CVideoManagerDlg* m : managers) {
        // Each manager stops all its windows and collects its recover info. A single
        // SaveRecoverInfo after the loop writes the result.
        m->RemoveAllWatch();
        m->CollectRecoverInfo();
    }
    SaveRecoverInfo();
    CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "COrvaneDlg::StopAllScreens", "SetToolbarImage",
                     kToolbarBtnSound, kPicSoundOff);
    CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "COrvaneDlg::StopAllScreens", "SetToolbarImage",
                     kToolbarBtnSpeak, kPicSpeakOff);
}

// ---- the live view's calls up into the main window ----

void COrvaneDlg::WireLiveViewHooks()
{
    LiveViewHooks& h = GetLiveViewHooks();
    // Every hook captures this, so UnwireLiveViewHooks must run before the window is destroyed.
    h.UpdateDevTreeState = [this]() { UpdateDevTreeState(); };
    h.SetEPtzTool = [this](int nTool) { SetEPtzTool(nTool); };
    h.CloseAllSound = [this]() { CloseAllSound(); };
    // Turns CheckTalkBusy's 0 or -1 into a bool that is true when a talk is busy.
    h.CheckTalkBusy = [this]() { return CheckTalkBusy() != 0; };
    h.OnNVRSpeakStop = [this](int bFlag) { OnNVRSpeakStop(bFlag); };
    h.IsMainExiting = [this]() { return m_bExiting != 0; };
    h.GetCurVideoManager = [this]() { return m_pCurVideoManager; };
    h.SetCurVideoManager = [this](CVideoManagerDlg* m) { m_pCurVideoManager = m; };
    h.GetMainVideoManager = [this]() { return m_pVideoManagerDlg; };
    // Unlocking asks for a confirming login in a modal dialog and succeeds only on IDOK.
    h.UnlockScreen = []() {
        CLoginDlg dlg(nullptr, LOGINDLG_CONFIRM, 1);
        return dlg.DoModal() == IDOK;
    };
    h.SelectDevTreeDevice = [this](const DevInfoRecord& dev) { SelectDevTreeDevice(&dev); };
    h.SelectDevTreeRemote = [this](const XrDeviceItem& item) { SelectDevTreeRemote(item); };
    h.SetVideoWndChosen = [this]() { m_bVideoWndChosen = 1; };
    h.FocusMainWnd = [this]() {
        activateWindow();
        setFocus();
    };
    h.RefreshRelayItemStates = [this]() {
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->RefreshRelayItemStates();
    };
    // Snapshots and manual recordings go to the storage page's folder.
    h.GetSavePath = [this]() {
        // An empty path is returned when the settings dialog or its storage page is missing.
        return m_pSysSettingDlg && m_pSysSettingDlg->m_pSavePathDlg ? m_pSysSettingDlg->m_pSavePathDlg->m_strSavePath
                                                                     : std::string();
    };
    h.AlarmToggleFullScreen = [this](QWidget*) {
        if (m_pAlmActDlg)
            m_pAlmActDlg->ToggleFullScreen();
    };
    h.MapToggleFullWindow = [](QWidget* pDlg) {
        // Only a map video dialog is toggled; any other widget is ignored.
        if (auto* v = dynamic_cast<CMapVideodlg*>(pDlg))
            v->ToggleFullWindow();
    };
    // Device configuration host: each video manager's pop-up takes the size of the centre's
    // remote-configuration page and is centred over its manager.
    InstallRemoteConfigLoginLookup();
    // The host is built with the centre's remote-configuration page, which is null when the
    // configuration manager is missing.
    h.CreateRemoteConfigHost = [this](QWidget* pParent) -> QWidget* {
        QWidget* page = m_pCfgManagerDlg ? m_pCfgManagerDlg->m_pDlgRemoteConfig : nullptr;
        auto* host = new CRemoteConfigModel(pParent, page);
        host->Create();
        return host;
    };
    h.PlaceRemoteConfigHost = [this](QWidget* pHost) {
        QWidget* page = m_pCfgManagerDlg ? m_pCfgManagerDlg->m_pDlgRemoteConfig : nullptr;
        QWidget* owner = pHost ? pHost->parentWidget() : nullptr;
        if (!pHost || !owner)
            return;
        // The host takes the page's size only once the page has a width. Otherwise the host keeps
        // its own size.
        if (page && page->width() > 0)
            pHost->resize(page->size());
        // The owner's centre in global coordinates, which the host is then centred on.
        const QPoint c = owner->mapToGlobal(owner->rect().center());
        pHost->move(c.x() - pHost->width() / 2, c.y() - pHost->height() / 2);
    };
    h.ShowRemoteConfig = [this](const DevInfoRecord& dev) {
        // Only the main manager's host is used, and only if it is a CRemoteConfigModel.
        auto* host = m_pVideoManagerDlg ? dynamic_cast<CRemoteConfigModel*>(m_pVideoManagerDlg->m_pRemoteConfig) : nullptr;
        if (!host)
            return;
        host->ShowRemoteConfig(dev);
        host->show();
        host->raise();
    };
    // The tool bar's members, and those that reach the device tree's items and icons, are set with
    // the tool bar (WireToolbarLiveViewHooks).
}

// Resets every live-view hook to empty, dropping the lambdas that captured this.
void COrvaneDlg::UnwireLiveViewHooks() { GetLiveViewHooks() = LiveViewHooks{}; }

// nullptr when the map manager is missing. MapVideo builds on this result.
CMapDlg* COrvaneDlg::MapView() const { return m_pMapManagerDlg ? m_pMapManagerDlg->m_pMapDlg : nullptr; }

CMapVideodlg* COrvaneDlg::MapVideo() const
{
    CMapDlg* map = MapView();
    return map ? map->m_pMapVideoDlg : nullptr;
}

void COrvaneDlg::WireAlarmHooks()
{
    AlarmHooks& h = GetAlarmHooks();
    h.ShowMainMsg = [this](const QString& text) {
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(text, 2);
    };
    h.IsMainMinimized = [this]() { return m_bMinimized != 0; };
    // Returns a copy of m_szLocalMac as a string.
    h.GetLocalMac = [this]() { return std::string(m_szLocalMac); };
    h.GetMainDeviceList = [this]() { return m_pDeviceListDlg; };
    // The window's rectangle in global coordinates: its origin mapped to the screen, plus its
    // size.
    h.GetMainWindowRect = [this]() { return QRect(mapToGlobal(QPoint(0, 0)), size()); };
    // The device panels' map lists come from the e-map page's map view.
    DeviceListRoutes& routes = DeviceListRouteTable();
    // Pairs of map name and parent map. The list is empty when there is no map view.
    routes.GetMapList = [this]() {
        std::vector<std::pair<std::string, std::string>> out;
        if (CMapDlg* map = MapView())
            for (const MapRecord& m : map->m_lstMap)
                out.emplace_back(m.szName, m.szParent);
        return out;
    };
    // Pairs of device and the map it is placed on.
    routes.GetMapPoints = [this]() {
        std::vector<std::pair<std::string, std::string>> out;
        if (CMapDlg* map = MapView())
            for (const MapDevicePoint& p : map->m_lstDevPoint)
                out.emplace_back(p.szDevice, p.szMap);
        return out;
    };
    routes.GetCurrentMap = [this]() {
        CMapDlg* map = MapView();
        return map ? map->m_strCurMap : std::string();
    };
    routes.ShowMap = [this](const char* szName) {
        if (CMapDlg* map = MapView())
            map->ShowMap(szName);
    };
}

void COrvaneDlg::UnwireAlarmHooks()
{
    // Clears the alarm hooks, then only the four map routes that WireAlarmHooks set in the
    // device-list route table.
    GetAlarmHooks() = AlarmHooks{};
    DeviceListRoutes& routes = DeviceListRouteTable();
    routes.GetMapList = nullptr;
    routes.GetMapPoints = nullptr;
    routes.GetCurrentMap = nullptr;
    routes.ShowMap = nullptr;
}
