// The main window's record search page: made at its place in the creation order and
// destroyed with the pages (players first), and its calls up into the main window (PlaybackHooks)
// and from the device panels.
#include "mainwnd/OrvaneDlg.h"

#include "devices/DeviceListDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/SettingSavePath.h"
#include "mainwnd/SysSettingDlg.h"
#include "playback/PlaybackHooks.h"
#include "playback/SearchRecDlg.h"

void COrvaneDlg::CreateRecSearchPage()
{
    WirePlaybackHooks();
    m_pSearchRecDlg = new CSearchRecDlg(PageRect(), this);
    m_pSearchRecDlg->Create();
    m_pSearchRecDlg->setGeometry(PageRect());
    m_pSearchRecDlg->hide();
}

void COrvaneDlg::DestroyRecSearchPage()
{
    if (!m_pSearchRecDlg)
        return;
    CloseRelayRecGate();
    m_pSearchRecDlg->DestroyPlayers();
    delete m_pSearchRecDlg;
    m_pSearchRecDlg = nullptr;
    UnwirePlaybackHooks();
}

void COrvaneDlg::WirePlaybackHooks()
{
    PlaybackHooks& h = GetPlaybackHooks();
    h.MinimizeMainWnd = [this]() { OnBnClickedBtnMin(); };
    h.IsMainClosing = [this]() { return m_bExiting != 0; };
    h.GetSavePath = [this]() {
        return m_pSysSettingDlg && m_pSysSettingDlg->m_pSavePathDlg ? m_pSysSettingDlg->m_pSavePathDlg->m_strSavePath
                                                                      : std::string();
    };
    // A channel clicked in a device panel's channel view while the record search page is shown.
    DeviceListRouteTable().SetSearchDevInfo = [this](DevInfoRecord* pDev) {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->SetSearchDevInfo(pDev);
    };
}

void COrvaneDlg::UnwirePlaybackHooks()
{
    GetPlaybackHooks() = PlaybackHooks{};
    DeviceListRouteTable().SetSearchDevInfo = nullptr;
}

void COrvaneDlg::WireRecSearchToolbarHooks()
{
    ToolbarHooks& h = GetToolbarHooks();
    h.RecSearchSwitchFullScreen = [this]() {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->SwitchFullScreen();
    };
    h.RecSearchToggleSearchPanel = [this]() {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->ToggleSearchPanel();
    };
    h.RecSearchSetPlayerWndCount = [this](int n) {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->SetPlayerWndCount(n);
    };
    h.RecSearchSetMouseTool = [this](int nTool) {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->SetMouseTool(nTool);
    };
    // Every player takes the fill-window setting, and both tool bars show it.
    h.RecSearchPlayersFullDisp = [this](int bFull) {
        if (!m_pSearchRecDlg)
            return;
        m_pSearchRecDlg->SetPlayersFullDisp(bFull);
        for (CVideoToolbarDlg* bar : {m_pVideoToolbarDlg, m_pSearchRecDlg->m_pToolbar})
            if (bar)
                bar->SetButtonImage(IDC_TB_FULL_DISP, bFull ? 233 : 232);
    };
    h.RecSearchSetPlayersFullDisp = [this](int bFull) {
        if (m_pSearchRecDlg)
            m_pSearchRecDlg->SetPlayersFullDisp(bFull);
    };
}
