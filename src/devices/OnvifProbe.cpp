#include "devices/OnvifProbe.h"

#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/onvifagent/OnvifAgent.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/Wnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

std::vector<OnvifProbeEntry*> g_vecOnvifProbe;
std::mutex g_csOnvifProbe;

namespace {

std::atomic<HWND> g_hAlarmWnd{0};

// Wakes a worker out of its pause when it is to stop.
constexpr unsigned int kWakeMessage = 0;

void PostState(HWND hWnd, const char* szSerAddr, int state, int sender, const OnvifProbeEntry* from = nullptr)
{
    auto* block = new OnvifProbeEntry{};
    if (from)
        *block = *from;
    else
        CopyText(block->szSerAddr, szSerAddr);
    block->nState = state;
    // The message owns the block: freed after the handler, or at once when the window is gone.
    PostMessage(hWnd, WM_ONVIF_STATE, reinterpret_cast<WPARAM>(block), sender, OwnNew(block));
}

} // namespace

int AddOnvifProbe(const DevInfoRecord* pDev)
{
    if (!pDev)
        return -1;
    auto* e = new OnvifProbeEntry{};
    CopyText(e->szSerAddr, pDev->OnvifSerAddr);
    GetIpFromHttpUrl(e->szSerAddr, e->szAddr);
    e->nState = -10;
    e->dwLastProbe = 0;
    std::lock_guard<std::mutex> lk(g_csOnvifProbe);
    g_vecOnvifProbe.push_back(e);
    return 0;
}

int RemoveOnvifProbe(OnvifProbeEntry* pEntry)
{
    if (!pEntry)
        return -1;
    std::lock_guard<std::mutex> lk(g_csOnvifProbe);
    auto it = std::find(g_vecOnvifProbe.begin(), g_vecOnvifProbe.end(), pEntry);
    if (it != g_vecOnvifProbe.end()) {
        g_vecOnvifProbe.erase(it);
        delete pEntry;
    }
    return 0;
}

void ClearOnvifProbes()
{
    std::lock_guard<std::mutex> lk(g_csOnvifProbe);
    for (OnvifProbeEntry* e : g_vecOnvifProbe)
        delete e;
    g_vecOnvifProbe.clear();
}

OnvifProbeEntry* TakeOnvifProbeToForget(const char* szSerAddr)
{
    if (!szSerAddr)
        return nullptr;
    std::lock_guard<std::mutex> lk(g_csOnvifProbe);
    for (OnvifProbeEntry* e : g_vecOnvifProbe) {
        // An entry is handed to the prober once, so it is never deleted twice.
        if (!e->bForgotten && std::strncmp(e->szSerAddr, szSerAddr, sizeof e->szSerAddr) == 0) {
            e->bForgotten = 1;
            return e;
        }
    }
    return nullptr;
}

void SetOnvifAlarmWindow(HWND hWnd) { g_hAlarmWnd = hWnd; }

int OnvifAlarmCallback(const OnvifAlarmRecord* pAlarm, void*)
{
    if (!pAlarm || pAlarm->nAlarmKind <= 0)
        return 0;
    auto* src = new (std::nothrow) AlarmSourceRecord{};
    if (!src)
        return -1;
    src->nKind = 2;
    CopyText(src->szAddress, std::string_view(pAlarm->szAddress, strnlen(pAlarm->szAddress, sizeof pAlarm->szAddress)));
    auto* info = static_cast<AlarmInfoRecord*>(std::calloc(1, sizeof(AlarmInfoRecord)));
    if (!info) {
        delete src;
        return -2;
    }
    info->nYear = pAlarm->wYear;
    info->nMonth = pAlarm->wMonth;
    info->nDay = pAlarm->wDay;
    info->nDayOfWeek = pAlarm->wDayOfWeek;
    info->nHour = pAlarm->wHour;
    info->nMinute = pAlarm->wMinute;
    info->nSecond = pAlarm->wSecond;
    info->nAlarmType = pAlarm->nAlarmKind;
    info->nAlarmState = 1;
    info->nReserved = 1;
    CopyText(info->szAlarmInfo, std::string_view(pAlarm->szText, strnlen(pAlarm->szText, sizeof pAlarm->szText)));
    // A failed post frees both records.
    PostMessage(g_hAlarmWnd.load(), WM_DEVICE_ALARM, reinterpret_cast<WPARAM>(src), reinterpret_cast<LPARAM>(info),
                OwnNew(src), OwnMalloc(info));
    return 0;
}

void ApplyDeviceSettingsToComponents()
{
    DevFinderSettings f = GetDevFinderSettings();
    f.strDefaultPassword = g_DeviceSettings.strDefaultDevPassword;
    SetDevFinderSettings(f);
    OnvifAgentSettings o = GetOnvifAgentSettings();
    o.strDiscoveryTarget = g_DeviceSettings.strOnvifDiscoveryTarget;
    o.nDiscoveryPort = g_DeviceSettings.nOnvifDiscoveryPort;
    SetOnvifAgentSettings(o);
}

// ---- the prober ----

COnvifProber::COnvifProber(HWND hMainWnd, std::string user, std::string password, OnvifWorkerTimings t)
    : m_hMainWnd(hMainWnd), m_user(std::move(user)), m_password(std::move(password)), m_t(t)
{
}

COnvifProber::~COnvifProber() { Stop(); }

void COnvifProber::Stop()
{
    m_bStop = true;
    PostThreadMessage(kWakeMessage, 0, 0);
    Join();
}

bool COnvifProber::Pause(int ms)
{
    const uint64_t end = Clock::NowMs() + static_cast<uint64_t>(ms);
    for (;;) {
        if (m_bStop)
            return false;
        const uint64_t now = Clock::NowMs();
        // Forgotten devices are dropped as soon as they are named, also during a pause.
        // A message (a device to forget, the stop) wakes the wait; only a test's manual clock,
        // which moves without waking anyone, is looked at every 100 ms.
        const uint64_t left = now >= end ? 0 : end - now;
        ThreadMessage msg;
        if (GetThreadMessage(msg, static_cast<int>(Clock::IsManual() ? std::min<uint64_t>(left, 100) : left))) {
            if (msg.message == WM_ONVIF_FORGET)
                RemoveOnvifProbe(reinterpret_cast<OnvifProbeEntry*>(msg.wParam));
            continue;
        }
        // A manual clock in tests stands still: the pause then ends after one wait.
        if (Clock::NowMs() >= end || Clock::IsManual())
            return !m_bStop;
    }
}

uint32_t COnvifProber::Run()
{
    unsigned char area[kOnvifCapabilitiesSize];
    while (!m_bStop) {
        std::vector<OnvifProbeEntry*> copy;
        {
            std::lock_guard<std::mutex> lk(g_csOnvifProbe);
            for (OnvifProbeEntry* e : g_vecOnvifProbe)
                if (!e->bForgotten)
                    copy.push_back(e);
        }
        if (copy.empty()) {
            Pause(m_t.nProbeIdleMs);
            continue;
        }
        const uint32_t tick = Clock::GetTickCount();
        for (OnvifProbeEntry* e : copy) {
            if (m_bStop)
                break;
            // A new entry is probed at once, whatever the time since the system started.
            if (e->nState != -10 && tick - e->dwLastProbe < m_t.nProbeEveryMs)
                continue;
            e->dwLastProbe = tick;
            const int rc = OVF_GetCapabilities(e->szSerAddr, m_user.c_str(), m_password.c_str(), area);
            // A device that answers and refuses the probe login is there all the same.
            const int state = rc == OVF_OK || rc == OVF_REFUSED ? 1 : 0;
            if (state != e->nState) {
                e->nState = state;
                PostState(m_hMainWnd, nullptr, state, 0, e);
            }
        }
        Pause(m_t.nProbePassMs);
    }
    return 0;
}

// ---- the alarm subscriber ----

namespace {
// One information request of a pass (_OVF_GET_INFO).
struct OvfGetInfo {
    char szAddr[256];
    char szUser[40];
    char szPassword[40];
};
} // namespace

COnvifAlarmSubscriber::COnvifAlarmSubscriber(HWND hMainWnd, OnvifWorkerTimings t) : m_hMainWnd(hMainWnd), m_t(t) {}

COnvifAlarmSubscriber::~COnvifAlarmSubscriber() { Stop(); }

void COnvifAlarmSubscriber::Stop()
{
    m_bStop = true;
    PostThreadMessage(kWakeMessage, 0, 0);
    Join();
}

uint32_t COnvifAlarmSubscriber::Run()
{
    while (!m_bStop) {
        std::vector<OvfGetInfo> requests;
        {
            std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
            for (DevInfoRecord& rec : g_lstDevInfo) {
                if (rec.OnvifDev != 1 || rec.OnvifInfo.nStreamCount > 0 || rec.OnvifSerAddr[0] == 0 || rec.nOnvifInfoTries >= 3)
                    continue;
                ++rec.nOnvifInfoTries;
                OvfGetInfo r{};
                CopyText(r.szAddr, rec.OnvifSerAddr);
                CopyText(r.szUser, rec.LoginName);
                CopyText(r.szPassword, rec.LoginPsw);
                requests.push_back(r);
            }
        }
        for (const OvfGetInfo& req : requests) {
            if (m_bStop)
                break;
            auto info = std::make_unique<OnvifInfo>();
            const int rc = OVF_GetDevInfo(req.szAddr, req.szUser, req.szPassword, info.get());
            if (rc == OVF_REFUSED) {
                PostState(m_hMainWnd, req.szAddr, -1, 1);
                continue;
            }
            if (rc != OVF_OK)
                continue;
            std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
            for (DevInfoRecord& rec : g_lstDevInfo) {
                if (std::strncmp(rec.OnvifSerAddr, req.szAddr, sizeof rec.OnvifSerAddr) != 0)
                    continue;
                rec.OnvifInfo = *info;
                // Subscribing only registers the subscription: the library makes it in the
                // background, so the lock is not held over any network wait.
                if (rec.lOnvifSubscription == 0 && info->bEvents != 0 && info->szEventAddr[0] != 0)
                    rec.lOnvifSubscription =
                        OVF_SetCallBackAlarmInfo(info->szEventAddr, rec.LoginName, rec.LoginPsw, OnvifAlarmCallback, nullptr);
                if (rec.Online == -1)
                    PostState(m_hMainWnd, rec.OnvifSerAddr, 1, 1);
            }
        }
        // The pause between passes; a stop ends it at once.
        ThreadMessage msg;
        GetThreadMessage(msg, m_t.nSubscribePassMs);
    }
    return 0;
}
