// What a video window needs of the relay chapter to show a channel of an upstream relay node:
// the upstream item and node records, the node list, and the relay library calls. The relay
// library is not part of the program yet: its calls here are seams that log "relay not
// available" and change nothing; the records and the list are real so that windows keep and
// look up items as they will once upstream nodes exist.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>

class CVideoRenderHost;
struct AlarmInfoRecord;

// An upstream device item as the relay library lists it (360 bytes).
struct XrDeviceItem {
    int nDevType;          // 0 video server (channel = last character of the name), 1 IPC, 3 relay node, 4 NVR channel
    char szIPAddr[33];
    char szDevName[256];   // also the channel name
    char szDevSN[33];
    char szOwnerMac[18];   // MAC text of the node that owns the device
    int nParentIndex;
    int nOwnIndex;
    int nState;            // 0 offline, 1 idle, 2 and 4 shown, 3 as the node reports
    int nMainStream;       // 1 main, 0 sub; handed unchanged to relay PTZ requests
};
static_assert(sizeof(XrDeviceItem) == 360);
static_assert(offsetof(XrDeviceItem, szDevName) == 37);
static_assert(offsetof(XrDeviceItem, szOwnerMac) == 326);
static_assert(offsetof(XrDeviceItem, nParentIndex) == 344);
static_assert(offsetof(XrDeviceItem, nState) == 352);
static_assert(offsetof(XrDeviceItem, nMainStream) == 356);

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

// "%s:%s" of the item's owner MAC and address.
std::string RelayDevKey(const XrDeviceItem& item);

// A request record of the relay library (316 bytes): the channel's key, then stream, channel and
// the request's own data.
struct XrRequest {
    char szDevKey[40];     // RelayDevKey
    int nStream;           // 1 main, 0 sub
    int nChannel;
    char szData[260];
    int nPresetOp;
    int nClientId;
};
static_assert(sizeof(XrRequest) == 316);
static_assert(offsetof(XrRequest, nStream) == 40);
static_assert(offsetof(XrRequest, szData) == 48);
static_assert(offsetof(XrRequest, nClientId) == 312);

// Splits a RelayDevKey at its first ':' into the node MAC and the device address. Only a ':' at
// position 1 or later splits; both outputs (`size` bytes each, zeroed first) stay empty otherwise.
void SplitRelayKey(const char* szKey, char* szMac, char* szAddr, size_t size);

// Relay library calls a window makes. Not available yet: each logs "relay not available" and
// returns -1.
int XR_InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
int XR_InviteDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
int XR_InvitePreset(long hNode, const char* szDevKey, int nFlag, int nChannel);
int XR_SetPtzDirection(long hNode, const char* szDevKey, int nPtzValue, int nChannel, int a, int b, int c);
int XR_SetPtzAdvance(long hNode, const char* szDevKey, int nPtzValue, int nChannel, int a);
// The PTZ panel's relay calls: a preset of an upstream channel set (1), cleared (2) or called (3),
// and the answer to a relay client's preset-list request. Not available yet, as above.
int XR_SetPtzPreset(long hNode, const char* szDevKey, int nFlag, int nChannel, int nOperation, const char* szPreset);
int XR_RspInvitePreset(const char* szDevKey, int nFlag, int nChannel, const char* szPresetList);
// Registers the frame callback of a relay channel; frames then go to the host's InputData.
int XR_SetRealDataCallback(const char* szDevKey, int nStream, int nChannel, CVideoRenderHost* pHost);
// Tells the relay clients of an alarm of one of this client's channels (the library copies the
// record at once). Not available yet: logs the key and channel with "relay not available".
int XR_ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm);
