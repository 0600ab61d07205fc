// The ONVIF client: WS-Discovery of devices, and SOAP 1.2 over HTTP to their device, media, PTZ and
// event services with WS-Security UsernameToken digests (HTTP Digest when a device asks for it).
// It fills the 3,220-byte OnvifInfo with a device's stream addresses and event service, probes
// devices, keeps pull-point alarm subscriptions alive and calls back with alarms, changes a
// device's network settings and drives PTZ. What goes over the wire: docs/protocols/onvif.md.
//
// Every call blocks its caller with one budget for the whole call: 2 s on the user-interface
// thread, 5 s on any other thread (settings). Results: 0 success, -99 the device answered and
// refused (401 or a NotAuthorized fault), -1 no answer, a time-out or an answer that makes no sense.
#pragma once

#include "app/DevInfoRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int OVF_OK = 0;
constexpr int OVF_FAILED = -1;
constexpr int OVF_REFUSED = -99;

constexpr int kOnvifCapabilitiesSize = 1556;  // the result area of OVF_GetCapabilities
constexpr int kOnvifSearchTextSize = 256;     // one service address of a search
constexpr int kOnvifSearchMax = 1000;         // service addresses OVF_Search can hand out
constexpr int kOnvifPresetTextSize = 64;      // one preset text
constexpr int kOnvifMaxPresets = 256;

// An alarm as the callback receives it (the time is the workstation's local time of the event).
struct OnvifAlarmRecord {
    char szAddress[64];       // the device's address: the host of its event service address
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;      // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
    int32_t nAlarmKind;       // 14 motion, 15 input high to low, 16 input low to high
    char szText[128];         // the event's topic, UTF-8
};
static_assert(offsetof(OnvifAlarmRecord, wYear) == 64);
static_assert(offsetof(OnvifAlarmRecord, nAlarmKind) == 80);
static_assert(offsetof(OnvifAlarmRecord, szText) == 84);

// Called on the library's event thread; its result is not read.
using OVF_AlarmCallback = int (*)(const OnvifAlarmRecord* pAlarm, void* pContext);

// The network settings written by OVF_SetNetworkInterface (an empty DNS leaves the DNS alone).
struct OnvifNetworkBlock {
    char szAddress[256];
    char szNetMask[256];
    char szGateway[256];
    char szDns[256];
};
static_assert(sizeof(OnvifNetworkBlock) == 1024);

struct OnvifAgentSettings {
    // Where a discovery probe goes: a comma-separated list of addresses (the multicast group, or
    // devices by unicast). Empty: the environment variable QV_ONVIF_DISCOVERY_TARGET, else the
    // WS-Discovery group 239.255.255.250.
    std::string strDiscoveryTarget = "239.255.255.250";
    int nDiscoveryPort = 3702;
    int nSearchWaitMs = 3000;     // OVF_Search collects answers this long
    int nSearchRepeatMs = 5000;   // the background search probes again this often
    int nUiCallMs = 2000;         // budget of one call on the user-interface thread
    int nWorkerCallMs = 5000;     // budget of one call on any other thread
    int nSubscriptionSeconds = 60; // asked lifetime of a pull-point subscription (renewed before)
    int nPullSeconds = 5;         // how long a pull waits at the device for events
    int nResubscribeMs = 5000;    // a lost subscription is made again after this pause
};
void SetOnvifAgentSettings(const OnvifAgentSettings& settings);
OnvifAgentSettings GetOnvifAgentSettings();

// Capabilities probe of a device service address. Asked without credentials first; the user and
// password go along only when the device demands them. The result area (1556 bytes) is zeroed.
int OVF_GetCapabilities(const char* szSerAddr, const char* szUser, const char* szPassword, void* pResult);
// Fills `pInfo` (on success only): stream entries (0 main, 1 sub) with address and picture size,
// the event service address and flag, and the PTZ service and profile the PTZ calls use.
int OVF_GetDevInfo(const char* szSerAddr, const char* szUser, const char* szPassword, OnvifInfo* pInfo);

// Subscribes to a device's events through its event service; alarms reach the callback until
// OVF_UnSetCallBackAlarmInfo. The handle is kept (the subscription is made again whenever it is
// lost, e.g. while the device is away); 0 for bad arguments.
int OVF_SetCallBackAlarmInfo(const char* szEventAddr, const char* szUser, const char* szPassword,
                             OVF_AlarmCallback pCallback, void* pContext);
// Ends a subscription: once it returns, its callback is never called again (the device is told in
// the background). 0, or -1 for an unknown handle.
int OVF_UnSetCallBackAlarmInfo(int nHandle);

// Background discovery: results are kept in the order found, one per device endpoint; a new start
// clears them.
int OVF_StartSearch();
int OVF_StopSearch();
int OVF_GetSearchCount();
// Copies the service address of result `nIndex` into a 256-byte buffer; 0, or -1 without one.
int OVF_GetSearchInfo(int nIndex, char* szServiceAddr);
// One blocking discovery: writes up to *pCount (at most 1000) service addresses of 256 bytes each
// and returns (and stores in *pCount) how many.
int OVF_Search(char* pBuffer, int* pCount);

// Writes address, mask, gateway and DNS into the device. On failure the answer buffer explains why.
int OVF_SetNetworkInterface(const char* szSerAddr, const char* szUser, const char* szPassword,
                            const OnvifNetworkBlock* pNet, char* szAnswer, int nAnswerSize);

// PTZ of the device an OnvifInfo describes (filled by OVF_GetDevInfo). Directions: 0 up, 1 down,
// 2 left, 3 right, 4 left-up, 5 left-down, 6 right-up, 7 right-down; zoom 8 in, 9 out. Speeds 0..1.
int OVF_PTZ_ContinuousMove(const OnvifInfo* pInfo, int nDirection, float fPanSpeed, float fTiltSpeed,
                           const char* szUser, const char* szPassword);
int OVF_PTZ_StopMove(const OnvifInfo* pInfo, const char* szUser, const char* szPassword);
int OVF_PTZ_Zoom(const OnvifInfo* pInfo, int nDirection, float fSpeed, const char* szUser, const char* szPassword);
int OVF_PTZ_StopZoom(const OnvifInfo* pInfo, const char* szUser, const char* szPassword);
// Preset texts are the device's preset tokens, 64 bytes each; *pCount holds the room on the way
// in and the number written on the way out.
int OVF_PTZ_GetPresets(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, char* pBuffer, int* pCount);
int OVF_PTZ_GotoPreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset);
int OVF_PTZ_AddPreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset);
int OVF_PTZ_RemovePreset(const OnvifInfo* pInfo, const char* szUser, const char* szPassword, const char* szPreset);
