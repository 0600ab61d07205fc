#include "liveview/VideoWndRelayLink.h"

#include "app/Log.h"
#include "components/devlink/AlarmInfoRecord.h"
#include "platform/Text.h"

#include <cstring>
#include <string>

std::list<UpstreamNode> g_lstUpstreamNode;
std::recursive_mutex g_csUpstreamNode;

std::string RelayDevKey(const XrDeviceItem& item)
{
    std::string mac(item.szOwnerMac, strnlen(item.szOwnerMac, sizeof item.szOwnerMac));
    std::string addr(item.szIPAddr, strnlen(item.szIPAddr, sizeof item.szIPAddr));
    return mac + ":" + addr;
}

static int RelayNotAvailable(const char* szCall, const char* szDevKey)
{
    WriteLog(6, "%s: relay not available, DevKey=%s", szCall, szDevKey ? szDevKey : "");
    return -1;
}

int XR_InviteCloseDeviceVideo(long, const char* szDevKey, int, int) { return RelayNotAvailable("XR_InviteCloseDeviceVideo", szDevKey); }
int XR_InviteDeviceVideo(long, const char* szDevKey, int, int) { return RelayNotAvailable("XR_InviteDeviceVideo", szDevKey); }
int XR_InvitePreset(long, const char* szDevKey, int, int) { return RelayNotAvailable("XR_InvitePreset", szDevKey); }
int XR_SetPtzDirection(long, const char* szDevKey, int, int, int, int, int) { return RelayNotAvailable("XR_SetPtzDirection", szDevKey); }
int XR_SetPtzAdvance(long, const char* szDevKey, int, int, int) { return RelayNotAvailable("XR_SetPtzAdvance", szDevKey); }
int XR_SetPtzPreset(long, const char* szDevKey, int, int, int, const char*) { return RelayNotAvailable("XR_SetPtzPreset", szDevKey); }
int XR_RspInvitePreset(const char* szDevKey, int, int, const char*) { return RelayNotAvailable("XR_RspInvitePreset", szDevKey); }
int XR_SetRealDataCallback(const char* szDevKey, int, int, CVideoRenderHost*) { return RelayNotAvailable("XR_SetRealDataCallback", szDevKey); }

int XR_ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm)
{
    WriteLog(6, "XR_ReportAlarmInfo: relay not available, DevKey=%s, channel=%d, AlarmType=%d", szDevKey ? szDevKey : "",
             nChannel, pAlarm ? pAlarm->nAlarmType : -1);
    return -1;
}

void SplitRelayKey(const char* szKey, char* szMac, char* szAddr, size_t size)
{
    if (!szMac || !szAddr || size == 0)
        return;
    std::memset(szMac, 0, size);
    std::memset(szAddr, 0, size);
    const char* colon = szKey ? std::strchr(szKey, ':') : nullptr;
    if (!colon || colon == szKey)
        return;
    CopyTextN(szMac, size, std::string_view(szKey, static_cast<size_t>(colon - szKey)));
    CopyTextN(szAddr, size, colon + 1);
}
