#include "liveview/VideoWndRelayLink.h"

#include "app/Log.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "liveview/VideoWnd.h"
#include "components/devlink/AlarmInfoRecord.h"
#include "platform/Text.h"

#include <cstdlib>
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

int RelayChannelOfName(const char* szName)
{
    if (!szName)
        return 0;
    const char* dash = std::strrchr(szName, '-');
    const char* p = dash ? dash + 1 : szName;
    const char* end = p + std::strlen(p);
    const char* digits = end;
    while (digits > p && digits[-1] >= '0' && digits[-1] <= '9')
        --digits;
    return digits == end || end - digits > 6 ? 0 : std::atoi(digits);
}

int RelayItemChannel(const XrDeviceItem& item)
{
    if (item.nDevType != 0 && item.nDevType != 4)
        return 0;
    char name[sizeof item.szDevName + 1] = {};
    std::memcpy(name, item.szDevName, sizeof item.szDevName);
    return RelayChannelOfName(name);
}

int RelayRealDataCallback(const char*, int, int, int nMedia, const unsigned char* pData, int nLen, const void* pInfo,
                          void* pContext)
{
    if (auto* host = static_cast<CVideoRenderHost*>(pContext))
        host->InputData(nMedia, pData, nLen, static_cast<const unsigned char*>(pInfo));
    return 1;
}

void ClearNodeRelayWindows(std::list<UpstreamItem>& items, CVideoManagerDlg* pManager)
{
    if (!pManager)
        return;
    for (CVideoWnd* w : pManager->m_pVideoWnd) {
        if (!w || !w->m_bRelayWatching)
            continue;
        for (UpstreamItem& item : items) {
            if (strncmp(item.szIPAddr, w->m_RelayItem.szIPAddr, sizeof item.szIPAddr) != 0 ||
                strncmp(item.szOwnerMac, w->m_RelayItem.szOwnerMac, sizeof item.szOwnerMac) != 0)
                continue;
            w->ClearRelayWatchInfo();
            if (item.pRenderHost) {
                item.pRenderHost->Destroy();
                delete item.pRenderHost;
                item.pRenderHost = nullptr;
            }
        }
    }
}
