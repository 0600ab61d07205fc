// The main window's side of the device page and the device commands: what they reach of this
// window (DeviceHooks), and the run-time removal of a device the cloud service reports removed.
#include "mainwnd/OrvaneDlg.h"

#include "alarms/AlmActDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/UpstreamLogin.h"
#include "tvwall/TVWallManager.h"

#include <cstring>

namespace {

bool WndShows(const CVideoWnd* w, const DevInfoRecord& d)
{
    return w && w->m_bWatching && std::strcmp(w->m_DevInfo.DevName, d.DevName) == 0 &&
           std::strcmp(w->m_DevInfo.DevId, d.DevId) == 0;
}

} // namespace

void COrvaneDlg::WireDeviceHooks()
{
    DeviceHooks& h = GetDeviceHooks();
    h.RefreshDevTree = [this]() { RefreshDevTree(); };
    h.UpdateDevTreeState = [this]() { UpdateDevTreeState(); };
    h.SelectDevTreeItem = [this](const char* szName) { SelectDevTreeItem(szName); };
    h.StopDeviceViews = [this](const DevInfoRecord& d, int bFlag) {
        OnStopWatch(&d, bFlag);
        // The alarm pop-up and the e-map's video let go of the channel too.
        if (m_pAlmActDlg && WndShows(m_pAlmActDlg->m_pVideoWnd, d))
            m_pAlmActDlg->OnClose();
        if (CMapVideodlg* v = MapVideo(); v && WndShows(v->m_pVideoWnd, d))
            v->OnClose();
        if (bFlag)
            UpdateDevTreeState();
    };
    h.ForgetOnvifDevice = [this](const char* szSerAddr) { ForgetOnvifDevice(szSerAddr); };
    h.GetLocalMac = [this]() { return std::string(m_szLocalMac); };
    h.GetPendingUpstreamNodes = []() {
        std::lock_guard<std::mutex> lk(g_csPendingLogin);
        return std::vector<UpstreamNode>(g_lstPendingLogin.begin(), g_lstPendingLogin.end());
    };
    h.UpstreamNodesChanged = [this]() { UpdateRelayNodeTable(m_szLocalMac); };
    h.GetMainVideoManager = [this]() { return m_pVideoManagerDlg; };
    h.GetExtVideoManagers = [this]() { return ExtVideoManagers(false); };
    h.RemoveMapPoint = [this](const char* szDevName) {
        if (CMapDlg* map = MapView())
            map->RemoveDevicePoint(szDevName);
    };
    h.TVWallUnbindDecoder = [this](const DevInfoRecord& d, int bRelease) {
        return m_pTVWallManager ? m_pTVWallManager->UnbindDecoder(d, bRelease) : 0;
    };
    h.TVWallRemoveCamera = [this](const char* szDevId) {
        if (m_pTVWallManager)
            m_pTVWallManager->RemoveCamera(szDevId);
    };
    h.IsCfgCentreShown = [this]() { return g_nCurPage == PAGE_CONFIG || GetPageExtScreen(PAGE_CONFIG) != 0; };
    h.GetDevicePage = [this]() -> CSettingDevInfoDlg* {
        return m_pCfgManagerDlg ? m_pCfgManagerDlg->m_pSettingDevInfoDlg : nullptr;
    };
    // The record strategy page fills CreateDefaultScheme and AddDevToDefaultScheme once it is
    // part of the centre.
}

void COrvaneDlg::UnwireDeviceHooks() { GetDeviceHooks() = DeviceHooks{}; }

void COrvaneDlg::RemoveDevice(const char* szDevId)
{
    if (!szDevId)
        return;
    // The shared removal has the TV wall forget each record first.
    const std::string id = szDevId;
    DeviceRemovalOptions opt;
    opt.szCaller = "CSettingDevInfoDlg::OnBnClickedBtnDevDel()";
    // A device the cloud removed stays neither logged in nor probed: its login-only stream, its
    // ONVIF subscription and probe go with it, and its stream objects are released.
    opt.bOnvif = true;
    opt.bLoginStream = true;
    RemoveDeviceRecords([&](const DevInfoRecord& r) { return id == r.DevId; }, opt);
}
