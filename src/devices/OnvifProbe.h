// ONVIF devices are not logged in to the command channel. Two workers keep them current: the
// prober asks every registered device for its capabilities once a minute and reports online
// changes to the main window; the alarm subscriber fetches each ONVIF record's information
// (stream addresses, event service) and subscribes to its alarms, which the callback posts to the
// main window as WM_DEVICE_ALARM.
#pragma once

#include "app/DevInfoRecord.h"
#include "app/Thread.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct OnvifAlarmRecord;

// One device registered for probing. Only the prober's thread deletes entries.
struct OnvifProbeEntry {
    char szSerAddr[256];   // the record's OnvifSerAddr
    char szAddr[32];       // its host address
    int32_t nState;        // -10 not probed yet, 1 online, 0 offline (-1 from the subscriber)
    uint32_t dwLastProbe;  // tick of the last probe
    int32_t bForgotten;    // the device was deleted: the prober drops the entry
};

// Posted to the main window: wParam a heap OnvifProbeEntry (owned by the message), lParam 0 from
// the prober, 1 from the subscriber.
constexpr UINT WM_ONVIF_STATE = WM_USER + 2;
// Posted to the prober's own queue: wParam the entry to drop.
constexpr unsigned int WM_ONVIF_FORGET = WM_USER + 3;

extern std::vector<OnvifProbeEntry*> g_vecOnvifProbe;
extern std::mutex g_csOnvifProbe;

// A new entry for the record (state -10, never probed); -1 without a record.
int AddOnvifProbe(const DevInfoRecord* pDev);
// Erases the entry from the vector and deletes it; an entry not in the vector is left alone.
int RemoveOnvifProbe(OnvifProbeEntry* pEntry);
// Deletes every entry (after the prober has stopped).
void ClearOnvifProbes();
// The first entry with that service address that is not forgotten yet, marked forgotten; null
// when none. The caller hands it to the prober.
OnvifProbeEntry* TakeOnvifProbeToForget(const char* szSerAddr);

// The window that ONVIF alarms go to (the main window); 0 drops them.
void SetOnvifAlarmWindow(HWND hWnd);
// The library's alarm callback: WM_DEVICE_ALARM with the device's address (kind 2) and the alarm.
// 0 posted or ignored (kind 0 or below), -1 and -2 without memory.
int OnvifAlarmCallback(const OnvifAlarmRecord* pAlarm, void* pContext);

// Pauses of the two workers (tests shorten them).
struct OnvifWorkerTimings {
    int nProbeIdleMs = 300;       // prober, nothing registered
    int nProbePassMs = 200;       // prober, between passes
    uint32_t nProbeEveryMs = 60000;
    int nSubscribePassMs = 2000;  // subscriber, between passes
};

class COnvifProber : public CThread {
public:
    // Reports to `hMainWnd` with the probe credentials.
    COnvifProber(HWND hMainWnd, std::string user, std::string password, OnvifWorkerTimings t = {});
    ~COnvifProber() override;
    void Stop();   // ends the loop and joins the thread
    uint32_t Run() override;

private:
    // Waits `ms`, dropping forgotten entries as their messages come; false once stopping.
    bool Pause(int ms);
    HWND m_hMainWnd;
    std::string m_user, m_password;
    OnvifWorkerTimings m_t;
    std::atomic<bool> m_bStop{false};
};

class COnvifAlarmSubscriber : public CThread {
public:
    COnvifAlarmSubscriber(HWND hMainWnd, OnvifWorkerTimings t = {});
    ~COnvifAlarmSubscriber() override;
    void Stop();
    uint32_t Run() override;

private:
    HWND m_hMainWnd;
    OnvifWorkerTimings m_t;
    std::atomic<bool> m_bStop{false};
};

// Applies the loaded device settings to the components: the device search's default password
// and the ONVIF discovery target.
void ApplyDeviceSettingsToComponents();
