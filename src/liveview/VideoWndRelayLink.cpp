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
#include <utility>
#include <vector>

std::list<UpstreamNode> g_lstUpstreamNode;
std::recursive_mutex g_csUpstreamNode;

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
    // Each window that shows one of the node's items, with the item whose host it shows (the
    // first item of its address and MAC when none is).
    std::vector<std::pair<CVideoWnd*, UpstreamItem*>> shown;
    for (CVideoWnd* w : pManager->m_pVideoWnd) {
        if (!w || !w->m_bRelayWatching)
            continue;
        UpstreamItem* first = nullptr;
        UpstreamItem* own = nullptr;
        for (UpstreamItem& item : items) {
            if (strncmp(item.szIPAddr, w->m_RelayItem.szIPAddr, sizeof item.szIPAddr) != 0 ||
                strncmp(item.szOwnerMac, w->m_RelayItem.szOwnerMac, sizeof item.szOwnerMac) != 0)
                continue;
            if (!first)
                first = &item;
            if (!own && item.pRenderHost && item.pRenderHost == w->m_pRelayRender)
                own = &item;
        }
        if (first)
            shown.push_back({w, own ? own : first});
    }
    // Frames of a channel opened again must never reach a host that goes here: the library lets
    // go of every such window's callback (and waits for one running now) before any host goes.
    for (auto& [w, item] : shown)
        XR_SetRealDataCallback(nullptr, RelayDevKey(w->m_RelayItem).c_str(), w->m_nRelayStream, w->m_nRelayChannel,
                               nullptr);
    for (auto& [w, item] : shown) {
        w->ClearRelayWatchInfo();
        if (item->pRenderHost) {
            item->pRenderHost->Destroy();
            delete item->pRenderHost;
            item->pRenderHost = nullptr;
        }
    }
}
