// What a video window needs to show a channel of an upstream relay node: the upstream item and
// node records and the node list.
#pragma once

#include "components/xr/XR.h"
#include "relay/RelayDevKey.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <string>

class CVideoRenderHost;
class CVideoManagerDlg;
struct AlarmInfoRecord;

// The item kind a window's node lookup tests (0 = an item at the top of the node's list).
inline int RelayItemKind(const XrDeviceItem& item) { return item.nParentIndex; }

struct UpstreamItem : XrDeviceItem {
    int nUnused = 0;
    int nFlashCount = 0;
    int bAlarmFlash = 0;
    int nFlashPhase = 0;
    CVideoRenderHost* pRenderHost = nullptr;   // the host that shows the item; null when none
};

struct UpstreamNode {
    long hNode = 0;   // login handle of the relay library
    char DevName[256] = {};
    char IPAddr[256] = {};
    int nPort = 0;
    char LoginName[260] = {};
    char Password[260] = {};
    std::list<UpstreamItem>* pItems = nullptr;   // null until the node sent its device list
};

// The logged-in upstream nodes. The user-interface thread changes the list and its items only
// while it holds g_csUpstreamNode; other threads (the patrol timers) read them under it.
extern std::list<UpstreamNode> g_lstUpstreamNode;
extern std::recursive_mutex g_csUpstreamNode;

// The channel number a channel name ends in: the digits at the end of the text after its last
// '-' ("Channel-12" is 12, a video server's "...-Stream3" is 3); 0 when there are none.
int RelayChannelOfName(const char* szName);
// The channel of an upstream item as a relay request carries it: a video server's or NVR's
// channel number, 0 for other devices.
int RelayItemChannel(const XrDeviceItem& item);

// The frame callback of a window that shows an upstream channel: hands each frame to the render
// host given as context. Runs on the relay library's threads.
int RelayRealDataCallback(const char* szDevKey, int nStream, int nChannel, int nMedia, const unsigned char* pData,
                          int nLen, const void* pInfo, void* pContext);

// A node's channels leave the windows of a video manager: every window that shows one of the
// node's items (same address and owner MAC) is cleared, its frame callback is taken from the
// relay library, and only then is the item's render host destroyed.
void ClearNodeRelayWindows(std::list<UpstreamItem>& items, CVideoManagerDlg* pManager);
