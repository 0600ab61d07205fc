#include "liveview/VideoWndRelayLink.h"

#include "app/Log.h"

#include <cstring>
#include <string>

std::list<UpstreamNode> g_lstUpstreamNode;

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
int XR_SetRealDataCallback(const char* szDevKey, int, int, CVideoRenderHost*) { return RelayNotAvailable("XR_SetRealDataCallback", szDevKey); }
