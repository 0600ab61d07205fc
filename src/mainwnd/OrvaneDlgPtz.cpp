// The main window's side of PTZ control: it makes the PTZ panel and the PTZ keyboard, reads an
// ONVIF device's presets for the panel (on the camera's worker), keeps the PTZ protocol library the protocol page loads,
// and answers the PTZ code's calls up into it (PtzHooks) and the live view's calls into the panel.
#include "mainwnd/OrvaneDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "components/onvifagent/OnvifAgent.h"
#include "devices/DevLinkEvents.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/OnvifCameraWorker.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/Text.h"
#include "ptz/KbConfig.h"
#include "ptz/PTZDlg.h"
#include "ptz/PTZKeyboardCtrl.h"
#include "ptz/PTZPresetDlg.h"
#include "ptz/PtzHooks.h"
#include "ptz/PtzProtocolLibrary.h"
#include "ui/ResMsgDlg.h"

#include <cstring>

void COrvaneDlg::WirePtzHooks()
{
    PtzHooks& h = GetPtzHooks();
    h.GetCurDevInfo = [this](DevInfoRecord** pp) { return GetCurDevInfo(pp); };
    h.SendPtzCmd = [this](const char* szText) { return SendPtzCmd(szText); };
    // The panel's commands go to the current video manager: its address comes from there too.
    h.GetCurPtzAddr = [this]() {
        CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg;
        return m ? m->GetSelPtzAddr() : 0;
    };
    h.SetRelayPtzDirection = [this](int nCode, int nPan, int nTilt) {
        if (CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg)
            m->SetRelayPtzDirection(nCode, nPan, nTilt);
    };
    h.SetRelayPtzAdvance = [this](int nCode) {
        if (CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg)
            m->SetRelayPtzAdvance(nCode);
    };
    h.GetCurRelayItem = [this](XrDeviceItem& item, long& hNode) {
        CVideoManagerDlg* m = m_pCurVideoManager ? m_pCurVideoManager : m_pVideoManagerDlg;
        CVideoWnd* w = m ? m->SelWnd() : nullptr;
        if (!w || !w->m_bRelayWatching)
            return false;
        item = w->m_RelayItem;
        hNode = w->FindUpstreamNode(item.szOwnerMac);
        return true;
    };
    h.GetLocalMac = [this]() { return std::string(m_szLocalMac); };
    h.ShowMainMsg = [this](const QString& text) {
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
    };
    h.IsMainExiting = [this]() { return m_bExiting != 0; };
    h.GetPtzDllInst = [this]() { return m_hPtzDllInst; };
    h.GetPtzProtocolData = [this]() { return PTZ_GetPtzProtocolData; };
    h.SetPtzLibrary = [this](void* hModule, PtzGetProtocolDataFn fn) {
        m_hPtzDllInst = hModule;
        PTZ_GetPtzProtocolData = hModule ? fn : nullptr;
    };
    h.GetPtzPanel = [this]() { return m_pPTZDlg; };
    h.GetKeyboardCtrl = [this]() { return m_pPTZKeyboardCtrl; };
}

void COrvaneDlg::UnwirePtzHooks()
{
    GetPtzHooks() = PtzHooks{};
    // The program ends with the main window: the library goes with it.
    FreePtzProtocolLibrary(m_hPtzDllInst);
    m_hPtzDllInst = nullptr;
    PTZ_GetPtzProtocolData = nullptr;
}

void COrvaneDlg::CreatePtzPanel()
{
    m_pPTZDlg = new CPTZDlg(this);
    m_pPTZDlg->Create();
    m_pPTZDlg->hide();
    // Preset lists reach the panel from the command channel and from the stream puller.
    DevLinkEventTargetTable().hPtzPanel = m_pPTZDlg->GetSafeHwnd();
    CRtspEvents::SetPtzPanelWindow(m_pPTZDlg->GetSafeHwnd());
    LiveViewHooks& lv = GetLiveViewHooks();
    lv.ClearPresetInput = [this]() {
        if (m_pPTZDlg)
            m_pPTZDlg->ClearPresetInput();
    };
    lv.IsPtzPanelVisible = [this]() { return m_pPTZDlg && m_pPTZDlg->isVisible(); };
    lv.ShowOnvifPresets = [this](const DevInfoRecord& dev) {
        // The window holds a copy taken when it opened; the list's record has the camera's
        // current information.
        const DevInfoRecord* live = &dev;
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, dev.DevName) == 0 && std::strcmp(r.DevId, dev.DevId) == 0) {
                live = &r;
                break;
            }
        GetOnvifPresets(live);
    };
    lv.StopPtzMove = [this]() {
        if (m_pPTZDlg)
            m_pPTZDlg->StopPtzMove();
    };
    // The tool bar ends a pad move whose button was released over it.
    GetToolbarHooks().StopPtzMove = [this]() {
        if (m_pPTZDlg)
            m_pPTZDlg->StopPtzMove();
    };
}

void COrvaneDlg::DestroyPtzPanel()
{
    if (!m_pPTZDlg)
        return;
    DevLinkEventTargetTable().hPtzPanel = 0;
    CRtspEvents::SetPtzPanelWindow(0);
    GetToolbarHooks().StopPtzMove = nullptr;
    delete m_pPTZDlg;
    m_pPTZDlg = nullptr;
    // The cameras' ONVIF workers end with the main window: stops still waiting go out first.
    COnvifCameraWorkers::Instance().Shutdown();
}

void COrvaneDlg::StartPtzKeyboard()
{
    if (g_nKeyboardSwitch == 0 || m_pPTZKeyboardCtrl)
        return;
    m_pPTZKeyboardCtrl = new CPTZKeyboardCtrl([this](const char* szText) { return SendKbPtzCmd(szText); });
    WriteLog(6, "COrvaneDlg::OnInitDialog(): Begin init PTZ keyboard");
    m_pPTZKeyboardCtrl->StartHandleKCMsg();
    std::string params;
    m_pPTZKeyboardCtrl->GetKeyboardControlParams(params);
    m_pPTZKeyboardCtrl->SetKeyboardControlParams(params.c_str());
    WriteLog(6, "COrvaneDlg::OnInitDialog(): End init PTZ keyboard");
}

void COrvaneDlg::DestroyPtzKeyboard()
{
    // Its thread is joined here, before the video managers it sends to go.
    delete m_pPTZKeyboardCtrl;
    m_pPTZKeyboardCtrl = nullptr;
}

int COrvaneDlg::GetOnvifPresets(const DevInfoRecord* pDev)
{
    if (!pDev)
        return -1;
    // The camera answers on its own worker; the panel takes the list when it comes.
    if (m_pPTZDlg)
        m_pPTZDlg->RequestOnvifPresets(OnvifTargetOf(*pDev));
    return 0;
}
