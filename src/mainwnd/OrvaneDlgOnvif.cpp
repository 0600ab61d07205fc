// The main window's side of ONVIF devices: it starts the prober and the alarm subscriber, applies
// the states they report, hands deleted devices to the prober and ends the subscriptions at close.
#include "mainwnd/OrvaneDlg.h"

#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/onvifagent/OnvifAgent.h"
#include "devices/OnvifProbe.h"

#include <cstring>

void COrvaneDlg::StartOnvifWorkers() { StartOnvifWorkers(OnvifWorkerTimings()); }

void COrvaneDlg::StartOnvifWorkers(const OnvifWorkerTimings& t)
{
    LoadDeviceSettings();
    ApplyDeviceSettingsToComponents();
    MapMessage(WM_ONVIF_STATE, [this](WPARAM w, LPARAM l) {
        return static_cast<LRESULT>(OnOnvifState(reinterpret_cast<OnvifProbeEntry*>(w), static_cast<int>(l)));
    });
    ClearOnvifProbes();
    SetOnvifAlarmWindow(GetSafeHwnd());
    if (!m_pOnvifProber) {
        m_pOnvifProber = new COnvifProber(GetSafeHwnd(), g_DeviceSettings.strOnvifProbeUser,
                                          g_DeviceSettings.strOnvifProbePassword, t);
        m_pOnvifProber->Start();
    }
    if (!m_pOnvifAlarmSubscriber) {
        m_pOnvifAlarmSubscriber = new COnvifAlarmSubscriber(GetSafeHwnd(), t);
        m_pOnvifAlarmSubscriber->Start();
    }
}

void COrvaneDlg::StopOnvifWorkers()
{
    // The subscriber first: once it has stopped, no new subscription can appear behind the
    // cancellations below.
    if (m_pOnvifAlarmSubscriber) {
        m_pOnvifAlarmSubscriber->Stop();
        delete m_pOnvifAlarmSubscriber;
        m_pOnvifAlarmSubscriber = nullptr;
    }
    if (m_pOnvifProber) {
        m_pOnvifProber->Stop();
        delete m_pOnvifProber;
        m_pOnvifProber = nullptr;
        ClearOnvifProbes();
    }
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (rec.OnvifDev == 1 && rec.lOnvifSubscription != 0) {
                OVF_UnSetCallBackAlarmInfo(rec.lOnvifSubscription);
                rec.lOnvifSubscription = 0;
            }
        }
    }
    if (g_pMainDlg == this || g_pMainDlg == nullptr)
        SetOnvifAlarmWindow(0);
}

int COrvaneDlg::ForgetOnvifDevice(const char* szSerAddr)
{
    OnvifProbeEntry* e = TakeOnvifProbeToForget(szSerAddr);
    if (!e)
        return -1;
    if (m_pOnvifProber)
        m_pOnvifProber->PostThreadMessage(WM_ONVIF_FORGET, reinterpret_cast<uintptr_t>(e), 0);
    else
        RemoveOnvifProbe(e);
    return 0;
}

int COrvaneDlg::OnOnvifState(OnvifProbeEntry* pBlock, int nSender)
{
    if (!pBlock)
        return -1;
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (rec.OnvifDev != 1 || std::strncmp(rec.OnvifSerAddr, pBlock->szSerAddr, sizeof rec.OnvifSerAddr) != 0)
                continue;
            // A probe never lifts a device out of -1 (its information was refused); only the
            // subscriber, once the information comes, does.
            if (rec.Online != pBlock->nState && (rec.Online != -1 || nSender == 1)) {
                rec.Online = pBlock->nState;
                changed = true;
            }
            break;
        }
    }
    if (changed)
        UpdateDevTreeState();
    // The block belongs to the message, which frees it after this handler.
    return 0;
}
