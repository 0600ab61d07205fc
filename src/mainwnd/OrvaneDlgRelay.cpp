// The relay server's side of the main window: downstream logins, device lists, live video
// forwarded from this client's own channels and PTZ of them; and what upstream relay nodes send:
// their device lists, state changes, alarms, video answers and preset lists, and their loss.
// Everything here runs on the user-interface thread, from the relay library's posted messages.
#include "mainwnd/OrvaneDlg.h"

#include "alarms/AlarmListDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "devices/DevLinkObjects.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "components/xr/XR.h"
#include "devices/DeviceListDlg.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/RelayVideoSession.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "playback/SearchRecDlg.h"
#include "platform/LogText.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzPresetReply.h"
#include "ui/ResMsgDlg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// The node's posted request for a new login (a heap UpstreamNode the receiver frees).
constexpr UINT kUpstreamLoginRequest = WM_USER + 5912;

// Builds a string from a fixed text field and stops at the first NUL or at the field's end, so a
// field with every byte filled still gives at most N characters. For example, char[4] holding
// "ab\0x" gives "ab", and "abcd" with no NUL gives "abcd".
template <size_t N>
std::string Field(const char (&s)[N])
{
    return std::string(s, strnlen(s, N));
}

// Gives the channel number that a video server's or NVR's channel name carries. Every channel
// comparison in this file goes through it.
int ChannelOfName(const char* szName) { return RelayChannelOfName(szName); }

// The same channel in an old and a new device list of one node.
bool SameChannel(const XrDeviceItem& old, const XrDeviceItem& item)
{
    // Address and owner MAC must agree first. After that, the old item's type decides: type 1
    // needs nothing more, types 0 and 4 also need the same name, and any other type (such as a
    // relay node, 3) never counts as the same channel.
    if (Field(old.szIPAddr) != Field(item.szIPAddr) || Field(old.szOwnerMac) != Field(item.szOwnerMac))
        return false;
    if (old.nDevType == 1)
        return true;
    return (old.nDevType == 0 || old.nDevType == 4) && Field(old.szDevName) == Field(item.szDevName);
}

// Matches by owner MAC and address only; the name is not compared. It takes the bounded fields on
// one side and NUL-terminated strings on the other.
bool SameItem(const XrDeviceItem& a, const char* szMac, const char* szAddr)
{
    return Field(a.szOwnerMac) == szMac && Field(a.szIPAddr) == szAddr;
}

// The records a stream object still serves besides relay clients: a window, the alarm
// pop-up's player or a recording.
bool ServesLocally(const CRtspEvents* e)
{
    // If any of these is set, OnXrVideoClose keeps the pull running after the last relay client
    // leaves. StartRelayVideo also will not take over such a stream object.
    return e->m_bRenderMedia || e->m_pAlarmActPlayer1 || e->m_bRecording || e->m_bManualRecord;
}

bool HasRelaySession(CRtspEvents* e)
{
    // Both fields are read under the stream object's own lock. Either an attached session or the
    // active flag counts as relay use.
    std::lock_guard<std::recursive_mutex> lock(e->m_csLock);
    return e->m_pRelaySession != nullptr || e->m_bRelayActive;
}

// The channel record of a relay request for this client's own device: the first record at the
// address whose type is neither a video server nor an NVR, or the video server or NVR channel
// whose name ends in the channel. The NVR's own record is passed over; an offline channel is none.
DevInfoRecord* FindVideoTarget(const char* szAddr, int nChannel)
{
    for (DevInfoRecord& r : g_lstDevInfo) {
        // Only Online == 0 is skipped here, so a record marked unreachable (-1) can still be
        // chosen.
        if (std::strcmp(r.IPAddr, szAddr) != 0 || r.Online == 0)
            continue;
        // The first record at the address with a type other than 0 or 4 ends the search, whatever
        // channel was asked for.
        if (r.DevType != 0 && r.DevType != 4)
            return &r;
        if (r.DevType == 4 && r.CurNVRChannel == 0)
            continue;
        // For a video server or NVR channel, the number in the name must equal the requested
        // channel. For example, a channel record whose name ends in 3 answers a request for
        // channel 3.
        if (ChannelOfName(r.DevName) == nChannel)
            return &r;
    }
    return nullptr;
}

// The channel record a PTZ request acts on.
DevInfoRecord* FindPtzTarget(const char* szAddr, int nChannel)
{
    // Unlike FindVideoTarget, this ignores the online state and treats only type 0 by channel. A
    // type-4 record returns on the first address match, so for an NVR the first record listed at
    // that address is chosen.
    for (DevInfoRecord& r : g_lstDevInfo) {
        if (std::strcmp(r.IPAddr, szAddr) != 0)
            continue;
        if (r.DevType != 0)
            return &r;
        if (ChannelOfName(r.DevName) == nChannel)
            return &r;
    }
    return nullptr;
}

// ---- PTZ command texts ----

std::string DirectionText(int nCode, int nPan, int nTilt)
{
    // Large enough for the fixed text plus two formatted integers.
    char buf[512];
    // Codes 1 to 4 are directions carrying the pan and tilt speeds, 9 is stop, and 10 to 15 index
    // kLens. For example, code 12 gives kLens[2], "FocusFarAutoOff". Any other code gives empty
    // text, which SendRelayPtzText refuses to send.
    switch (nCode) {
    case 1:
        // The tabs and spaces between the tags are part of the text sent to the device, and they
        // differ from case to case.
        std::snprintf(buf, sizeof buf,
                      "<xml>\t\t\t\t\t\t\t\t   <cmd>up</cmd>\t\t\t\t\t\t\t\t   <panspeed>%d</panspeed>\t\t\t\t\t\t\t\t   "
                      "<tiltspeed>%d</tiltspeed>\t\t\t\t\t\t\t\t   </xml>",
                      nPan, nTilt);
        // The returned string copies buf, so the local buffer does not outlive the call.
        return buf;
    case 2:
    case 3:
    case 4: {
        const char* dir = nCode == 2 ? "down" : nCode == 3 ? "left" : "right";
        std::snprintf(buf, sizeof buf,
                      "<xml>\t\t\t\t\t\t\t\t\t\t <cmd>%s</cmd>\t\t\t\t\t\t\t\t\t\t <panspeed>%d</panspeed>\t\t\t\t\t\t\t\t\t\t "
                      "<tiltspeed>%d</tiltspeed>\t\t\t\t\t\t\t\t\t\t </xml>",
                      dir, nPan, nTilt);
        return buf;
    }
    // The stop text carries no speeds.
    case 9: return "<xml>\t\t\t\t\t\t\t\t  <cmd>stop</cmd>\t\t\t\t\t\t\t\t  </xml>";
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: {
        static const char* const kLens[] = {"IrisOpenAutoOff", "IrisCloseAutoOff", "FocusFarAutoOff",
                                            "FocusNearAutoOff", "zoomtele", "zoomwide"};
        // nCode - 10 maps 10..15 onto the six entries of kLens.
        std::snprintf(buf, sizeof buf, "<xml>\t\t\t\t\t\t\t\t   <cmd>%s</cmd>\t\t\t\t\t\t\t\t   </xml>", kLens[nCode - 10]);
        return buf;
    }
    default: return {};   // the diagonal moves and unknown codes have no text
    }
}

std::string AdvanceText(int nCode)
{
    // Entry nCode - 1 gives the command. For example, code 15 gives "CamReset" and code 37 gives
    // "Wiper2Off".
    static const char* const kNames[] = {
        "BLCOff",     "BLCOn",     "MirrorOff",   "MirrorOn",   "FreezeOff", "FreezeOn",  "StepsZOff", "StepsZOn",
        "ScreenOff",  "ScreenOn",  "Min.SenOff",  "Min.SenOn",  "ILLOff",    "ILLOn",     "CamReset",  "AWBOn",
        "AWBOff",     "RWB",       "BWB",         "MWB",        "GWB",       "InitSet",   "Menu",      "Orbit",
        "OrbitStop",  "ScanBegin", "ScanEnd",     "ScanOn",     "ScanOff",   "TrackOn",   "TrackOff",  "PathOn",
        "PathOff",    "Wiper1On",  "Wiper1Off",   "Wiper2On",   "Wiper2Off"};
    // Codes outside 1..37 give empty text, so SendRelayPtzAdvance sends nothing and returns -1.
    if (nCode < 1 || nCode > 37)
        return {};
    // Codes 28 and 29 ("ScanOn", "ScanOff") use seven tabs and every other code uses six. The
    // padding is part of the text the device receives.
    const char* tabs = nCode == 28 || nCode == 29 ? "\t\t\t\t\t\t\t" : "\t\t\t\t\t\t";
    return std::string("<xml>") + tabs + "  <cmd>" + kNames[nCode - 1] + "</cmd>" + tabs + "  </xml>";
}

// pOut gets the parsed value even when it lies outside lo..hi. For example, "300" checked against
// 1..255 stores 300 and returns false.
bool InRange(const std::string& s, long lo, long hi, long* pOut = nullptr)
{
    // The limit of nine characters keeps strtol's result well inside the range of long before the
    // bounds are compared.
    if (s.empty() || s.size() > 9 || !PtzIsNumber(s))
        return false;
    const long n = std::strtol(s.c_str(), nullptr, 10);
    if (pOut)
        *pOut = n;
    return n >= lo && n <= hi;
}

} // namespace

// ---- message map ----

void COrvaneDlg::MapRelayServerMessages()
{
    // The login-check object is answered with the handler's own result: 0 accepts and 1 refuses.
    // No reply is made when no object came with the message.
    MapMessage(WM_XR_CHECK_LOGIN, [this](WPARAM w, LPARAM l) {
        const LRESULT r = OnXrCheckLogin(w, l);
        if (auto* check = reinterpret_cast<XrLoginCheck*>(w))
            check->Reply(static_cast<int>(r));
        return r;
    });
    // In the handlers below, WPARAM carries the request or answer block and LPARAM carries a
    // session number, a node handle or a second block, depending on the message.
    MapMessage(WM_XR_DEVICE_LIST_REQ, [this](WPARAM w, LPARAM l) { return OnXrDeviceListReq(w, l); });
    MapMessage(WM_XR_DEVICE_LIST_RSP, [this](WPARAM w, LPARAM l) { return OnXrDeviceListRsp(w, l); });
    MapMessage(WM_XR_DEVICE_STATE, [this](WPARAM w, LPARAM l) { return OnXrDeviceState(w, l); });
    MapMessage(WM_XR_ALARM_INFO, [this](WPARAM w, LPARAM l) { return OnXrAlarmInfo(w, l); });
    MapMessage(WM_XR_DEVICE_LIST_CHANGED, [this](WPARAM w, LPARAM l) { return OnXrDeviceListChanged(w, l); });
    MapMessage(WM_XR_NODE_DISCONNECTED, [this](WPARAM w, LPARAM l) { return OnXrNodeDisconnected(w, l); });
    MapMessage(WM_XR_VIDEO_REQ, [this](WPARAM w, LPARAM l) { return OnXrVideoReq(w, l); });
    MapMessage(WM_XR_VIDEO_RSP, [this](WPARAM w, LPARAM l) { return OnXrVideoRsp(w, l); });
    MapMessage(WM_XR_VIDEO_CLOSE, [this](WPARAM w, LPARAM l) { return OnXrVideoClose(w, l); });
    MapMessage(WM_XR_PTZ_DIRECTION, [this](WPARAM w, LPARAM l) { return OnXrPtzDirection(w, l); });
    MapMessage(WM_XR_PRESET_LIST_REQ, [this](WPARAM w, LPARAM l) { return OnXrPresetListReq(w, l); });
    MapMessage(WM_XR_PRESET_LIST_RSP, [this](WPARAM w, LPARAM l) { return OnXrPresetListRsp(w, l); });
    MapMessage(WM_XR_PTZ_PRESET, [this](WPARAM w, LPARAM l) { return OnXrPtzPreset(w, l); });
    MapMessage(WM_XR_PTZ_ADVANCE, [this](WPARAM w, LPARAM l) { return OnXrPtzAdvance(w, l); });
}

// ---- logins ----

int COrvaneDlg::HasNestedRelayNode(const std::list<UpstreamItem>* pList, int nParent, int& nCounter)
{
    // With no list there is nothing nested, so the result is 0.
    if (!pList)
        return 0;
    // The counter counts calls and is never decremented. The caller starts it at 1, so the top
    // call raises it to 2 and any recursive call makes it 3 and returns 1. In effect, any type-3
    // item at the top level of a node's list makes the node count as nested.
    if (++nCounter > 2)
        return 1;
    for (const UpstreamItem& item : *pList)
        if (item.nDevType == 3 && item.nParentIndex == nParent && HasNestedRelayNode(pList, item.nOwnIndex, nCounter))
            return 1;
    return 0;
}

// Returns 0 to accept and 1 to refuse. A missing check object is refused.
LRESULT COrvaneDlg::OnXrCheckLogin(WPARAM wParam, LPARAM)
{
    auto* check = reinterpret_cast<XrLoginCheck*>(wParam);
    if (!check)
        return 1;
    // A client may not log in while an upstream node of this client relays another node: chains
    // of relay nodes are not served.
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        // The counter starts again at 1 for each node, so one node's count never carries into the
        // next.
        int counter = 1;
        if (HasNestedRelayNode(node.pItems, 0, counter)) {
            WriteLog(6, "COrvaneDlg::OnXrCheckLogin(): refused, an upstream node relays a node of its own");
            return 1;
        }
    }
    // Only the operator's own name (any case) and password log in.
    const std::string user = AsciiUpper(g_szLoginUser);
    // An empty operator name never matches, so no client logs in when the operator has none. User
    // names are compared after AsciiUpper on both sides.
    const bool userOk = !user.empty() && AsciiUpper(check->User()) == user;
    // The password is passed to Verify upper-cased, and only after the user name has matched.
    const bool digestOk = userOk && check->Verify(AsciiUpper(g_szLoginPsw).c_str());
    // The log shows an excerpt of the user name only, never the password.
    WriteLog(6, "COrvaneDlg::OnXrCheckLogin(): user=%s, %s", LogExcerpt(check->User()).c_str(),
             digestOk ? "accepted" : "refused");
    return digestOk ? 0 : 1;
}

// ---- device lists ----

void COrvaneDlg::BuildXrDeviceItems(const std::list<UpstreamItem>& list, std::vector<XrDeviceItem>& out, int nParentIn,
                                    int nParentOut, int& nCounter)
{
    // Each child of nParentIn is copied with a fresh index from nCounter and with nParentOut as
    // its parent. Relay items recurse depth-first, so the subtree keeps its shape and indices stay
    // unique across the whole answer. For example, a node copied as 7 with children A and B (B a
    // relay with old index 2) gives A=8 and B=9, then B's children 10, 11 with parent 9.
    for (const UpstreamItem& item : list) {
        if (item.nParentIndex != nParentIn)
            continue;
        XrDeviceItem copy = item;
        copy.nParentIndex = nParentOut;
        copy.nOwnIndex = nCounter++;
        out.push_back(copy);
        // Guard against a list whose item names itself as its parent.
        if (item.nDevType == 3 && item.nOwnIndex != nParentIn)
            BuildXrDeviceItems(list, out, item.nOwnIndex, copy.nOwnIndex, nCounter);
    }
}

// Local devices come first at the top level, numbered from 1. Each upstream node follows as a
// type-3 item with its renumbered subtree. For example, three local devices take 1 to 3, the first
// node takes 4 and its items continue from 5.
std::vector<XrDeviceItem> COrvaneDlg::BuildRelayDeviceList()
{
    std::vector<XrDeviceItem> items;
    int counter = 1;
    for (const DevInfoRecord& r : g_lstDevInfo) {
        // Decoders show nothing a client could watch.
        if (r.DevType == 2 || r.DevType == 5)
            continue;
        XrDeviceItem it{};
        it.nDevType = r.DevType;
        CopyText(it.szIPAddr, r.IPAddr);
        CopyText(it.szDevSN, r.DevSN);
        // Every local item carries this client's MAC. Keys built from these items therefore lead
        // back here, where OnXrVideoReq and RelayPtzTarget compare them with m_szLocalMac.
        CopyText(it.szOwnerMac, m_szLocalMac);
        CopyText(it.szDevName, r.DevName);
        // Online only when the device answers; an unreachable one (-1) is offline to clients.
        it.nState = r.Online != 1 ? kRelayItemOffline : r.bRecording == 1 ? kRelayItemRecording : kRelayItemOnline;
        // Only a default resolution of exactly "cif" marks stream 0. Any other text, including an
        // empty one, marks the main stream.
        it.nMainStream = std::strcmp(r.DefRes, "cif") == 0 ? 0 : 1;
        it.nParentIndex = 0;
        it.nOwnIndex = counter++;
        items.push_back(it);
    }
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        XrDeviceItem it{};
        // A node's own entry leaves the owner MAC, address-independent state and the rest zeroed;
        // only type, name and address are filled.
        it.nDevType = 3;
        CopyText(it.szDevName, node.DevName);
        CopyText(it.szIPAddr, node.IPAddr);
        it.nParentIndex = 0;
        it.nOwnIndex = counter++;
        items.push_back(it);
        if (node.pItems)
            BuildXrDeviceItems(*node.pItems, items, 0, it.nOwnIndex, counter);
    }
    return items;
}

LRESULT COrvaneDlg::OnXrDeviceListReq(WPARAM, LPARAM lParam)
{
    // For this message, LPARAM is the client's session number and is echoed back in the answer.
    const int session = static_cast<int>(lParam);
    std::vector<XrDeviceItem> items;
    try {
        items = BuildRelayDeviceList();
    } catch (const std::bad_alloc&) {
        WriteLog(3, "COrvaneDlg::OnXrDeviceListReq(): out of memory, the client gets no list");
        // If memory runs out, the client gets result code 1 and an empty list instead of no answer
        // at all.
        XR_RspDeviceList(1, session, nullptr, 0);
        return 0;
    }
    // Only filled items travel: items whose parents do not lead to the top are left out.
    XR_RspDeviceList(0, session, items.empty() ? nullptr : items.data(), static_cast<int>(items.size()));
    return 0;
}

// Returns 1 for an item the caller should drop, and 0 to keep it. An empty address or MAC is kept.
int COrvaneDlg::IsKnownRelayItem(const char* szAddr, const char* szMac, long hNode, int bInner)
{
    if (!szAddr || !szAddr[0] || !szMac || !szMac[0])
        return 0;
    // This client's own devices come back through a loop of nodes.
    if (std::strcmp(szMac, m_szLocalMac) == 0)
        return 1;
    // The node whose list is being refreshed is skipped, so its own earlier items do not count as
    // duplicates. Lists of other nodes do.
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (node.hNode == hNode || !node.pItems)
            continue;
        for (const UpstreamItem& it : *node.pItems)
            if (SameItem(it, szMac, szAddr))
                return 1;
    }
    // On the local network a device of this client's own is reached directly.
    if (bInner)
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.IPAddr, szAddr) == 0)
                return 1;
    return 0;
}

// Windows match by name and owner MAC, not by address. At most one window per video manager is
// stopped. The result is always 1.
int COrvaneDlg::StopQv2Watch(const XrDeviceItem& item)
{
    WriteLog(6, "COrvaneDlg::StopQv2Watch(): Begin...");
    const std::string name = Field(item.szDevName), mac = Field(item.szOwnerMac);
    for (CVideoManagerDlg* m : VideoManagers(true)) {
        for (CVideoWnd* w : m->m_pVideoWnd) {
            if (w && w->m_bRelayWatching && Field(w->m_RelayItem.szDevName) == name && Field(w->m_RelayItem.szOwnerMac) == mac) {
                w->StopRelayWatch();
                break;
            }
        }
    }
    WriteLog(6, "COrvaneDlg::StopQv2Watch(): End.");
    return 1;
}

LRESULT COrvaneDlg::OnXrDeviceListRsp(WPARAM wParam, LPARAM lParam)
{
    const auto* answer = reinterpret_cast<const XrDeviceListAnswer*>(wParam);
    const long hNode = static_cast<long>(lParam);
    // Whether the node is on the local network is taken once here. IsKnownRelayItem uses it to
    // drop this client's own devices reached directly.
    const int inner = XR_IsInnerIp(hNode);
    bool firstList = false;
    UpstreamNode* node = nullptr;
    for (UpstreamNode& n : g_lstUpstreamNode)
        if (n.hNode == hNode) {
            node = &n;
            break;
        }
    if (node) {
        // The new list is built apart from the live one and swapped in under g_csUpstreamNode.
        // Readers under that lock therefore see either the old list or the new one, never a
        // half-built list.
        auto* fresh = new std::list<UpstreamItem>;
        // A missing answer or item array counts as an empty list, which clears the node's items.
        const int count = answer && answer->pItems ? answer->nCount : 0;
        // The node's first list has no old list to compare against, and it also triggers the
        // notice below.
        firstList = node->pItems == nullptr;
        for (int i = 0; i < count; ++i) {
            const XrDeviceItem& got = answer->pItems[i];
            // One extra zeroed byte lets a field with every byte filled be passed on as a
            // terminated string.
            char addr[sizeof got.szIPAddr + 1] = {}, mac[sizeof got.szOwnerMac + 1] = {};
            std::memcpy(addr, got.szIPAddr, sizeof got.szIPAddr);
            std::memcpy(mac, got.szOwnerMac, sizeof got.szOwnerMac);
            // On the first list the node handle is passed as 0. The node itself has no items yet,
            // so it is skipped in any case.
            if (IsKnownRelayItem(addr, mac, firstList ? 0 : hNode, inner))
                continue;
            UpstreamItem item;
            static_cast<XrDeviceItem&>(item) = got;
            // The stored copy is terminated in place, which drops the last character of a field
            // that had every byte filled.
            item.szIPAddr[sizeof item.szIPAddr - 1] = 0;
            item.szDevName[sizeof item.szDevName - 1] = 0;
            item.szDevSN[sizeof item.szDevSN - 1] = 0;
            item.szOwnerMac[sizeof item.szOwnerMac - 1] = 0;
            // The shown state and render host carry over from the matching old channel, so a
            // refreshed list keeps open windows linked.
            if (!firstList)
                for (const UpstreamItem& old : *node->pItems)
                    if (SameChannel(old, item)) {
                        item.nState = old.nState;
                        item.pRenderHost = old.pRenderHost;
                        break;
                    }
            fresh->push_back(item);
        }
        if (!firstList) {
            // A channel the node no longer lists stops in the windows that show it.
            std::vector<XrDeviceItem> gone;
            for (const UpstreamItem& old : *node->pItems) {
                // Only channels that a window is rendering need stopping, so the others are not
                // compared.
                if (!old.pRenderHost)
                    continue;
                bool kept = false;
                for (const UpstreamItem& it : *fresh)
                    kept = kept || SameChannel(old, it);
                if (!kept)
                    gone.push_back(old);
            }
            for (const XrDeviceItem& old : gone)
                StopQv2Watch(old);
        }
        // The old list is taken out under the lock and deleted after it is released.
        std::list<UpstreamItem>* oldList = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
            oldList = node->pItems;
            node->pItems = fresh;
        }
        delete oldList;
    } else {
        // A list from a node not in g_lstUpstreamNode is dropped, but the device tree is still
        // refreshed below.
        WriteLog(6, "COrvaneDlg::OnXrDeviceListRsp(): a list of an unknown node %ld is dropped", hNode);
    }
    RefreshDevTree();
    // The notice appears only for a node's first list, and only while the device settings page has
    // its message dialog.
    if (firstList && m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingDevInfoDlg &&
        m_pCfgManagerDlg->m_pSettingDevInfoDlg->m_pMsgDlg)
        m_pCfgManagerDlg->m_pSettingDevInfoDlg->m_pMsgDlg->ShowMsg(LoadStringW(1067), 2);
    return 0;
}

// ---- states, alarms, list changes, lost nodes ----

LRESULT COrvaneDlg::OnXrDeviceState(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    // Once closing (m_bCanClose) has begun, state changes are ignored.
    if (!req || m_bCanClose)
        return 0;
    // The key field may have every byte filled; the copy adds a terminator before it is split into
    // MAC and address.
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req->szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    const int code = static_cast<int>(lParam);
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (UpstreamItem& item : *node.pItems) {
            if (!SameItem(item, k.mac, k.addr))
                continue;
            bool changed = true;
            // State moves one way per code. For example, shown plus record-started gives
            // recording-shown, and recording (not shown) plus record-stopped gives online. Online
            // only lifts an offline item, so a shown or recording item keeps its state.
            switch (code) {
            case kXrStateOffline:
                // Only the main screen's windows are stopped, before the item is marked offline.
                if ((item.nState == kRelayItemShown || item.nState == kRelayItemRecordingShown) && m_pVideoManagerDlg) {
                    for (CVideoWnd* w : m_pVideoManagerDlg->m_pVideoWnd)
                        if (w && w->m_bRelayWatching && SameItem(w->m_RelayItem, k.mac, k.addr)) {
                            w->StopRelayWatch();
                            break;
                        }
                }
                item.nState = kRelayItemOffline;
                break;
            case kXrStateOnline:
                if (item.nState == kRelayItemOffline)
                    item.nState = kRelayItemOnline;
                break;
            case kXrStateRecordStarted:
                item.nState = item.nState == kRelayItemShown ? kRelayItemRecordingShown : kRelayItemRecording;
                break;
            case kXrStateRecordStopped:
                item.nState = item.nState == kRelayItemShown || item.nState == kRelayItemRecordingShown ? kRelayItemShown
                                                                                                     : kRelayItemOnline;
                break;
            // An unknown code changes nothing and does not refresh the tree.
            default: changed = false; break;
            }
            if (changed)
                RefreshDevTree();
            // Only the first item matching the key, across all nodes, is updated.
            return 0;
        }
    }
    return 0;
}

LRESULT COrvaneDlg::OnXrAlarmInfo(WPARAM wParam, LPARAM lParam)
{
    auto* req = reinterpret_cast<XrRequest*>(wParam);
    auto* alarm = reinterpret_cast<AlarmInfoRecord*>(lParam);
    // The alarm goes to the alarm list only when that list exists and closing has not begun.
    if (m_pAlarmListDlg && req && alarm && !m_bCanClose)
        m_pAlarmListDlg->OnRelayAlarmInfo(req, alarm);
    return 0;
}

LRESULT COrvaneDlg::OnXrDeviceListChanged(WPARAM, LPARAM lParam)
{
    // LPARAM is the node handle. The node's fresh list then arrives as WM_XR_DEVICE_LIST_RSP.
    XR_InviteDeviceList(static_cast<long>(lParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrNodeDisconnected(WPARAM, LPARAM lParam)
{
    // While closing, a lost node is left in the list as it is.
    if (m_bCanClose)
        return 0;
    const long hNode = static_cast<long>(lParam);
    auto it = g_lstUpstreamNode.begin();
    while (it != g_lstUpstreamNode.end() && it->hNode != hNode)
        ++it;
    if (it == g_lstUpstreamNode.end())
        return 0;
    UpstreamNode& node = *it;
    WriteLog(6, "COrvaneDlg::OnXrNodeDisconnected(): node=%ld, name=%s", hNode, LogExcerpt(node.DevName).c_str());
    // A copy waits for the login thread's next pass.
    auto* pending = new UpstreamNode(node);
    // The copy drops the item list, so it shares nothing with the list deleted further down.
    pending->pItems = nullptr;
    ::PostMessage(GetSafeHwnd(), kUpstreamLoginRequest, reinterpret_cast<WPARAM>(pending), 0, OwnNew(pending));
    // Only the main screen's windows: those of the extension screens are left as they are.
    if (node.pItems)
        ClearNodeRelayWindows(*node.pItems, m_pVideoManagerDlg);
    // A download from the node ends now, failed: its end will never come.
    if (m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelayNodeLost(hNode);
    // The downstream clients learn that the node's channels are gone.
    if (node.pItems) {
        for (const UpstreamItem& item : *node.pItems) {
            // Type 1 items are reported with channel 0. Type 0 items and NVR items named
            // "Channel…" are reported with their channel number. Relay items and other NVR records
            // are not reported.
            const std::string key = RelayDevKey(item);
            if (item.nDevType == 1)
                XR_ReportDeviceState(key.c_str(), 0, kXrStateOffline);
            else if (item.nDevType == 0 || (item.nDevType == 4 && std::strncmp(item.szDevName, "Channel", 7) == 0))
                XR_ReportDeviceState(key.c_str(), ChannelOfName(item.szDevName), kXrStateOffline);
        }
    }
    // The name is kept before the node's element is erased, because the notice below still needs
    // it.
    const std::string name = node.DevName;
    std::list<UpstreamItem>* items = nullptr;
    {
        // The list is detached and the node erased under the lock; the list is deleted after the
        // lock is released.
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        items = node.pItems;
        node.pItems = nullptr;
        g_lstUpstreamNode.erase(it);
    }
    delete items;
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingDevInfoDlg && m_pCfgManagerDlg->m_pSettingDevInfoDlg->m_pMsgDlg) {
        // The node's name replaces the "%s" in the loaded text.
        const QString text = LoadStringW(1068).replace(QStringLiteral("%s"), QString::fromUtf8(name.c_str()));
        m_pCfgManagerDlg->m_pSettingDevInfoDlg->m_pMsgDlg->ShowMsg(text, 2);
    }
    RefreshDevTree();
    return 0;
}

// ---- live video served to relay clients ----

int COrvaneDlg::StartRelayVideo(DevInfoRecord* pDev, const XrRequest& req, int nSession)
{
    // Returns 1 once a session is attached and 0 on any refusal; OnXrVideoReq answers the client
    // for the 0 case. Both stream objects must exist.
    if (!pDev || !pDev->pRtspEvent1 || !pDev->pRtspEvent2)
        return 0;
    // When a login server is selected, a device reached through VisitMod 2 without a serial number
    // is refused. That path adds the stream by DevSN.
    if (g_bSelectLoginServer && !pDev->DevSN[0] && pDev->VisitMod == 2)
        return 0;
    // The pointer must still be an element of g_lstDevInfo before it is used.
    DevInfoRecord* R = nullptr;
    for (DevInfoRecord& r : g_lstDevInfo)
        if (&r == pDev) {
            R = &r;
            break;
        }
    if (!R)
        return 0;
    // Stream 0 asks for "cif". Any other stream asks with an empty stream text.
    const char* streamName = req.nStream == 0 ? "cif" : "";
    CRtspEvents* ev1 = R->pRtspEvent1;
    CRtspEvents* ev2 = R->pRtspEvent2;
    // One pull per channel and stream: a stream object that already pulls the kind (for a window
    // or a recording) carries the relay clients too.
    CRtspEvents* target = nullptr;
    // A stream object already pulling the same stream type carries the relay clients, so no second
    // pull is started.
    if (ev1->m_lStreamId != 0 && ev1->m_nStreamType == req.nStream)
        target = ev1;
    else if (ev2->m_lStreamId != 0 && ev2->m_nStreamType == req.nStream)
        target = ev2;
    if (!target) {
        // A video server's channel is named by its own stream text; others by the stream asked for.
        DevInfoRecord want = *R;
        if (R->DevType != 0)
            CopyText(want.Resolution, streamName);
        std::string url = BuildStreamAddress(want, *R);
        if (R->DevType == 1 && R->VisitMod == 0 && R->OnvifDev == 1) {
            // The ONVIF workers fill the block under the list lock: it is copied under that lock.
            auto info = std::make_unique<OnvifInfo>();
            {
                std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
                *info = R->OnvifInfo;
            }
            OnvifStreamInfo si{};
            // Requested stream 1 reads stream entry 0 and every other stream reads entry 1. The
            // URI replaces the built address only when one was found.
            GetOnvifStreamUri(info.get(), req.nStream == 1 ? 0 : 1, &si);
            if (info->nStreamCount > 0 && si.szStreamUri[0])
                url = si.szStreamUri;
        }
        // A free stream object; else one that serves nothing here (a window, the alarm
        // pop-up, a recording or other relay clients keep theirs).
        CRtspEvents* slot = ev1->m_lStreamId == 0 ? ev1 : ev2->m_lStreamId == 0 ? ev2 : nullptr;
        if (!slot)
            for (CRtspEvents* e : {ev1, ev2})
                if (!slot && !ServesLocally(e) && !HasRelaySession(e))
                    slot = e;
        if (!slot) {
            WriteLog(6, "COrvaneDlg::StartRelayVideo(): refused, both streams of DevName=%s are in use", R->DevName);
            return 0;
        }
        // A taken object that was still pulling is stopped, and its id in the record is cleared
        // before the new pull.
        if (slot->m_lStreamId != 0) {
            slot->StopAllThread();
            (slot == ev1 ? R->lStreamId1 : R->lStreamId2) = 0;
        }
        // The shared stream puller is preferred, and the object's own puller is the fallback.
        CStreamFetchCtrl* sf = g_pStreamFetchCtrl ? g_pStreamFetchCtrl : slot->m_pStreamFetchCtrl;
        int id = 0;
        if (sf)
            id = R->VisitMod == 2 ? sf->StreamFetchAddStreamNat(R->DevSN, static_cast<uint16_t>(R->VideoPort), url.c_str(),
                                                                R->LoginName, R->LoginPsw, R->RtpOverRtsp)
                                  : sf->StreamFetchAddStream(url.c_str(), R->LoginName, R->LoginPsw, R->RtpOverRtsp);
        // A result of 0 or below means the puller refused. The slot stays stopped, with id 0.
        if (id <= 0) {
            WriteLog(3, "COrvaneDlg::StartRelayVideo(): the stream puller refused the address, DevName=%s, ret=%d",
                     R->DevName, id);
            return 0;
        }
        (slot == ev1 ? R->lStreamId1 : R->lStreamId2) = id;
        slot->SetStreamInfo(id, req.nStream, 0, 0);
        slot->m_nDevType = R->DevType;
        CopyText(slot->m_szDevId, R->DevId);
        WriteLog(6, "COrvaneDlg::StartRelayVideo(): Url=%s, DevName=%s, %s set StreamId=%d", MaskUrlCredentials(url).c_str(),
                 R->DevName, slot == ev1 ? "pRtspEvent1" : "pRtspEvent2", id);
        target = slot;
        // Only a record of a type other than 0 takes the stream text into its own Resolution.
        if (R->DevType != 0)
            CopyText(R->Resolution, streamName);
    }
    auto* session = new (std::nothrow) CRelayVideoSession(R);
    if (!session)
        return 0;
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req.szDevKey, kXrKeyLen);
    // The key is terminated in a local copy before being handed to the session.
    session->SetTarget(key, req.nStream, req.nChannel, XrRequestValue(req), nSession);
    // A session the stream object already carried is closed, and its clients with it. A stream
    // that is described answers at once; otherwise its media parameters will.
    target->AttachRelaySession(session);
    return 1;
}

LRESULT COrvaneDlg::OnXrVideoReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 1;
    // LPARAM is the client's session number. It is needed both to start the session and to refuse.
    const int session = static_cast<int>(lParam);
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req->szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    int attached = 0;
    // Only keys carrying this client's non-empty MAC are served, and nothing is served once
    // closing has begun.
    if (m_szLocalMac[0] && std::strcmp(k.mac, m_szLocalMac) == 0 && !m_bCanClose)
        attached = StartRelayVideo(FindVideoTarget(k.addr, req->nChannel), *req, session);
    if (!attached) {
        WriteLog(6, "COrvaneDlg::OnXrVideoReq(): refused, key=%s, stream=%d, channel=%d", key, req->nStream, req->nChannel);
        // A refusal answers with code 1 and no media descriptions. A success is answered later
        // from the stream object.
        XR_RspDeviceVideo(1, key, req->nStream, req->nChannel, XrRequestValue(*req), session, nullptr, nullptr);
    }
    // The handler returns 1 whether the request was served or refused.
    return 1;
}

LRESULT COrvaneDlg::OnXrVideoClose(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req->szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    // Close requests for another client's devices are ignored.
    if (std::strcmp(k.mac, m_szLocalMac) != 0)
        return 0;
    DevInfoRecord* R = nullptr;
    for (DevInfoRecord& r : g_lstDevInfo) {
        if (std::strcmp(r.IPAddr, k.addr) != 0)
            continue;
        // The record is found as in FindVideoTarget but without the online check. Type 0 records
        // and names starting with "Channel" are matched by their channel number.
        if (r.DevType != 0 && r.DevType != 4) {
            R = &r;
            break;
        }
        if ((r.DevType == 0 || std::strncmp(r.DevName, "Channel", 7) == 0) && ChannelOfName(r.DevName) == req->nChannel) {
            R = &r;
            break;
        }
    }
    if (!R)
        return 0;
    CRtspEvents* evs[2] = {R->pRtspEvent1, R->pRtspEvent2};
    int* ids[2] = {&R->lStreamId1, &R->lStreamId2};
    for (int i = 0; i < 2; ++i) {
        CRtspEvents* e = evs[i];
        // Only stream objects of the requested stream type that carry relay clients are touched.
        if (!e || e->m_nStreamType != req->nStream || !HasRelaySession(e))
            continue;
        // The last reader left: a pull made only for relay clients ends; a shown or recorded one stays.
        if (!ServesLocally(e)) {
            WriteLog(6, "COrvaneDlg::OnXrVideoClose(): the relay pull of DevName=%s ends", R->DevName);
            // The pull ends and the record's stream id is cleared. A pull still shown or recorded
            // keeps running.
            e->StopAllThread();
            *ids[i] = 0;
        }
        // The session is closed either way, and the relay request flag is cleared under the
        // object's lock.
        e->CloseRelaySession();
        std::lock_guard<std::recursive_mutex> lock(e->m_csLock);
        e->m_bRelayRequested = 0;
    }
    return 0;
}

void COrvaneDlg::StopAllForward()
{
    // Unlike OnXrVideoClose, every stream object carrying relay clients is stopped, even one that
    // also serves a window or a recording. Its id is cleared as well.
    for (DevInfoRecord& r : g_lstDevInfo) {
        CRtspEvents* evs[2] = {r.pRtspEvent1, r.pRtspEvent2};
        int* ids[2] = {&r.lStreamId1, &r.lStreamId2};
        for (int i = 0; i < 2; ++i) {
            CRtspEvents* e = evs[i];
            if (!e || !HasRelaySession(e))
                continue;
            e->StopAllThread();
            e->CloseRelaySession();
            std::lock_guard<std::recursive_mutex> lock(e->m_csLock);
            e->m_bRelayRequested = 0;
            *ids[i] = 0;
        }
    }
}

// ---- live video of upstream nodes ----

LRESULT COrvaneDlg::OnXrVideoRsp(WPARAM wParam, LPARAM)
{
    const auto* answer = reinterpret_cast<const XrVideoAnswer*>(wParam);
    // An answer with neither a video nor an audio codec opens nothing.
    if (!answer || (!answer->video.szCodec[0] && !answer->audio.szCodec[0]))
        return 0;
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, answer->szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    // An IPC-like item matches by key (the last one listed wins); a video server's or NVR's
    // channel by its number, and that ends the search.
    auto find = [&]() -> UpstreamItem* {
        UpstreamItem* last = nullptr;
        for (UpstreamNode& node : g_lstUpstreamNode) {
            if (!node.pItems)
                continue;
            for (UpstreamItem& item : *node.pItems) {
                if (!SameItem(item, k.mac, k.addr))
                    continue;
                if (item.nDevType != 0 && item.nDevType != 4) {
                    last = &item;
                    continue;
                }
                if (item.nDevType == 4 && std::strncmp(item.szDevName, "Channel", 7) != 0)
                    continue;
                const size_t n = strnlen(item.szDevName, sizeof item.szDevName);
                // A type-0 item takes its channel from the last character of its name as a digit,
                // so "Cam2" gives 2. An empty name gives -1. NVR channels use ChannelOfName.
                const int channel = item.nDevType == 4 ? ChannelOfName(item.szDevName) : (n ? item.szDevName[n - 1] - '0' : -1);
                if (channel == answer->nChannel)
                    return &item;
            }
        }
        return last;
    };
    UpstreamItem* found = find();
    if (!found)
        return 0;
    {
        // The windows are handed this local copy of the item, not the entry in the node's list.
        const XrDeviceItem item = *found;
        const auto* video = reinterpret_cast<const unsigned char*>(&answer->video);
        const auto* audio = reinterpret_cast<const unsigned char*>(&answer->audio);
        const std::string patrolName = item.nDevType == 4 ? Field(item.szOwnerMac) + ":" + Field(item.szIPAddr) + ":" + Field(item.szDevName)
                                                          : Field(item.szOwnerMac) + ":" + Field(item.szDevName);
        int wnd = -1;
        auto opened = [&](const char* where) {
            WriteLog(6, "COrvaneDlg::OnXrVideoRsp(): key=%s, channel=%d opens in %s", key, answer->nChannel, where);
        };
        // Patrol windows on extension screens are tried first, then the main screen's patrol
        // window.
        for (CVideoManagerDlg* m : ExtVideoManagers(false))
            if (m->FindPatrolPointWnd(patrolName.c_str(), &wnd)) {
                opened("a patrol window");
                m->AddRelayPatrolWatch(wnd, &item, answer->nStream, answer->nChannel, video, audio);
                return 0;
            }
        CVideoManagerDlg* main = m_pVideoManagerDlg;
        if (main && main->FindPatrolPointWnd(patrolName.c_str(), &wnd)) {
            opened("a patrol window");
            main->AddRelayPatrolWatch(wnd, &item, answer->nStream, answer->nChannel, video, audio);
            return 0;
        }
        if (!main)
            return 0;
        // The main screen is passed over when it has no idle window or when the drop flag is set.
        // The flag is cleared on this use.
        if (!main->HasIdleWnd() || m_bRelayDropOnExtScreen) {
            const std::vector<CVideoManagerDlg*> ext = ExtVideoManagers(false);
            m_bRelayDropOnExtScreen = 0;
            // With extension screens, the first one with an idle window takes the video. If none
            // has one, the answer is dropped. Without extension screens, the main screen's
            // selected window is used even when it is busy.
            if (!ext.empty()) {
                for (CVideoManagerDlg* m : ext)
                    if (m->HasIdleWnd()) {
                        opened("an extension screen's window");
                        m->AddRelayWatch(m->m_nSelWnd, &item, answer->nStream, answer->nChannel, video, audio);
                        return 0;
                    }
                return 0;
            }
        }
        opened("the selected window");
        main->AddRelayWatch(main->m_nSelWnd, &item, answer->nStream, answer->nChannel, video, audio);
    }
    return 0;
}

// ---- PTZ ----

DevInfoRecord* COrvaneDlg::RelayPtzTarget(const XrRequest& req)
{
    // Only keys carrying this client's non-empty MAC lead to a local device. Any other key gives
    // null, and the request is ignored.
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req.szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    if (!m_szLocalMac[0] || std::strcmp(k.mac, m_szLocalMac) != 0)
        return nullptr;
    return FindPtzTarget(k.addr, req.nChannel);
}

// Returns the device link's result, where 0 means sent. Returns -1 when there is no device, no
// text or no device link.
int COrvaneDlg::SendRelayPtzText(DevInfoRecord* pDev, const std::string& text)
{
    // Nothing to send is sent as nothing: a device takes no empty command.
    if (!pDev || text.empty() || !pDev->DevLinkCtrl)
        return -1;
    const int ret = pDev->DevLinkCtrl->DevLinkSendPtz(pDev->lDevLinkId, text.c_str());
    WriteLog(6, "COrvaneDlg: relayed ptz %s, DevName=%s, PtzCmd=%s", ret == 0 ? "sent" : "failed", pDev->DevName,
             LogExcerpt(text).c_str());
    return ret;
}

LRESULT COrvaneDlg::OnXrPtzDirection(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    const XrPtzValues v = XrRequestPtz(*req);
    // The direction text is empty for codes DirectionText does not know, and then nothing is sent.
    if (DevInfoRecord* dev = RelayPtzTarget(*req))
        SendRelayPtzText(dev, DirectionText(v.nCode, v.nPan, v.nTilt));
    return 0;
}

LRESULT COrvaneDlg::OnXrPresetListReq(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    if (DevInfoRecord* dev = RelayPtzTarget(*req))
        SendRelayPtzText(dev, "<xml>\n<cmd>GetPresetList</cmd>\n</xml>");
    return 0;
}

LRESULT COrvaneDlg::OnXrPresetListRsp(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    // The panel and the main video manager must both exist.
    if (!req || !m_pVideoManagerDlg || !m_pPTZDlg)
        return 0;
    char key[kXrKeyLen + 1] = {};
    std::memcpy(key, req->szDevKey, kXrKeyLen);
    const RelayKeyParts k = SplitRelayKey(key);
    CVideoWnd* w = m_pVideoManagerDlg->SelWnd();
    // The list is taken only for the main screen's selected window, and only when that window is
    // watching the item with this key.
    if (!w || !w->m_bRelayWatching || !SameItem(w->m_RelayItem, k.mac, k.addr))
        return 0;
    // For type 0, the last digit of the window's item name must also equal the requested channel.
    if (w->m_RelayItem.nDevType == 0) {
        const size_t n = strnlen(w->m_RelayItem.szDevName, sizeof w->m_RelayItem.szDevName);
        if (!n || w->m_RelayItem.szDevName[n - 1] - '0' != req->nChannel)
            return 0;
    }
    // The list travels whole: the library keeps the full text behind the record.
    const std::string list = XrPresetListText(req);
    // The record and its text are heap copies, handed over with the posted message through
    // OwnNew(rec).
    auto* rec = new PtzResponseRecord;
    rec->nSource = PTZ_SOURCE_RELAY;
    rec->pszText = new char[list.size() + 1];
    std::memcpy(rec->pszText, list.c_str(), list.size() + 1);
    ::PostMessage(m_pPTZDlg->GetSafeHwnd(), WM_PTZ_RESPONSE, 0, reinterpret_cast<LPARAM>(rec), {}, OwnNew(rec));
    return 0;
}

int COrvaneDlg::SetRelayPreset(DevInfoRecord* pDev, const char* szText)
{
    const std::string text = szText ? szText : "";
    std::vector<std::string> listed;
    // The panel checks the text when it exists; otherwise the shared check runs, told whether a
    // protocol library is loaded.
    int kind = m_pPTZDlg ? m_pPTZDlg->CheckPresetText(text.c_str()) : CheckPtzPresetText(text, listed, m_hPtzDllInst != nullptr);
    // A protocol text begins with 's' or 't'; the panel's check knows only the '@' form.
    if (m_hPtzDllInst && !text.empty() && (text[0] == 's' || text[0] == 't') && text.find('#') == std::string::npos)
        kind = PRESET_TEXT_PROTOCOL;
    char buf[1024];
    std::string out;
    switch (kind) {
    case PRESET_TEXT_NUMBER:
        // A plain preset number must lie in 1..255.
        if (!InRange(text, 1, 255))
            return -1;
        std::snprintf(buf, sizeof buf,
                      "<xml>\t\t\t\t\t\t\t  <cmd>setpreset</cmd>\t\t\t\t\t\t\t  <preset>%s</preset>\t\t\t\t\t\t\t  "
                      "<flag>1</flag>\t\t\t\t\t\t\t  </xml>",
                      text.c_str());
        out = buf;
        break;
    case PRESET_TEXT_TIMED: {
        // For example, "3#08:00-17:30" gives prefix "3", begin "08:00" and end "17:30". The five
        // characters after '#' and after the first '-' are taken as the times.
        const size_t hash = text.find('#'), dash = text.find('-');
        if (hash == std::string::npos || dash == std::string::npos)
            return -1;
        const std::string prefix = text.substr(0, hash), begin = text.substr(hash + 1, 5), end = text.substr(dash + 1, 5);
        const char* cmd = nullptr;
        std::string number;
        // A prefix of 1..8 sets a preset. An 's' or 'o' prefix followed by 1..8 sets an orbit or a
        // scan. For example, "s2#…" gives SetOrbit 2 and "o5#…" gives SetScan 5.
        if (InRange(prefix, 1, 8)) {
            cmd = "setpreset";
            number = prefix;
        } else if (prefix.size() > 1 && (prefix[0] == 's' || prefix[0] == 'o') && InRange(prefix.substr(1), 1, 8)) {
            cmd = prefix[0] == 's' ? "SetOrbit" : "SetScan";
            number = prefix.substr(1);
        } else {
            return -1;
        }
        std::snprintf(buf, sizeof buf,
                      "<xml>\t\t\t\t\t\t\t  <cmd>%s</cmd>\t\t\t\t\t\t\t  <preset>%s</preset>\t\t\t\t\t\t\t  "
                      "<flag>1</flag>\t\t\t\t\t\t\t  <r><b>%s</b><e>%s</e></r>\t\t\t\t\t\t\t  </xml>",
                      cmd, number.c_str(), begin.c_str(), end.c_str());
        out = buf;
        break;
    }
    case PRESET_TEXT_PROTOCOL: {
        // Protocol form needs the library's function and at least two characters.
        if (!PTZ_GetPtzProtocolData || text.size() < 2)
            return -1;
        char bytes[PTZ_PROTOCOL_OUT_SIZE] = {};
        if (text[0] == 's') {
            long preset = 0;
            // For an 's' text, the second character is a scan number 0..7 and the preset starts at
            // the fourth character. The third character is not checked. For example, "s2-45" gives
            // AddScan with scan 2 and preset 45. Presets 81..99 are refused.
            const int scan = text[1] - '0';
            if (scan < 0 || scan > 7 || text.size() < 4 || !InRange(text.substr(3), 1, 254, &preset) ||
                (preset >= 81 && preset <= 99))
                return -1;
            PTZ_GetPtzProtocolData(pDev->PtzAddr, "AddScan", scan, static_cast<int>(preset), bytes);
        } else if (text[0] == 't') {
            // For a 't' text, the number is read from the third character on.
            const int n = std::atoi(text.c_str() + 2);
            PTZ_GetPtzProtocolData(pDev->PtzAddr, "SetScan", n, 0, bytes);
        } else {
            return -1;
        }
        // The library's output is taken up to its first NUL and sent as text.
        out.assign(bytes, strnlen(bytes, sizeof bytes));
        break;
    }
    default: return -1;
    }
    return SendRelayPtzText(pDev, out);
}

int COrvaneDlg::CallRelayPreset(DevInfoRecord* pDev, const char* szText)
{
    const std::string text = szText ? szText : "";
    // Only a preset number in 1..255 is called.
    if (!InRange(text, 1, 255))
        return -1;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<xml>\t\t\t\t\t\t\t   <cmd>callpreset</cmd>\t\t\t\t\t\t\t   <preset>%s</preset>\t\t\t\t\t\t\t   </xml>",
                  text.c_str());
    return SendRelayPtzText(pDev, buf);
}

int COrvaneDlg::ClearRelayPreset(DevInfoRecord* pDev, const char* szText)
{
    const std::string text = szText ? szText : "";
    if (text.empty())
        return -1;
    const char* cmd = "clearpreset";
    std::string number = text;
    // For an 's' or 'o' text, only the single character after the letter is used. For example,
    // "s3" gives DelOrbit 3 and "s12" gives "1". Other texts go into the command as they are.
    if (text[0] == 's' || text[0] == 'o') {
        cmd = text[0] == 's' ? "DelOrbit" : "DelScan";
        number = text.substr(1, 1);
        if (!InRange(number, 1, 8))
            return -1;
    }
    char buf[1024];
    std::snprintf(buf, sizeof buf, "<xml>\t\t\t\t\t   <cmd>%s</cmd>\t\t\t\t\t   <preset>%s</preset>\t\t\t\t\t   </xml>", cmd,
                  number.c_str());
    return SendRelayPtzText(pDev, buf);
}

// A code outside 1..37 gives empty text, so nothing is sent and the result is -1.
int COrvaneDlg::SendRelayPtzAdvance(DevInfoRecord* pDev, int nCode) { return SendRelayPtzText(pDev, AdvanceText(nCode)); }

LRESULT COrvaneDlg::OnXrPtzPreset(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    DevInfoRecord* dev = RelayPtzTarget(*req);
    if (!dev)
        return 0;
    // The data field may have every byte filled, so the copy adds a terminator.
    char text[sizeof req->szData + 1] = {};
    std::memcpy(text, req->szData, sizeof req->szData);
    // Operation 1 sets a preset, 2 clears one and 3 calls one. Any other value is ignored.
    switch (req->nPresetOp) {
    case 1: SetRelayPreset(dev, text); break;
    case 2: ClearRelayPreset(dev, text); break;
    case 3: CallRelayPreset(dev, text); break;
    default: break;
    }
    return 0;
}

LRESULT COrvaneDlg::OnXrPtzAdvance(WPARAM wParam, LPARAM)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    if (DevInfoRecord* dev = RelayPtzTarget(*req))
        SendRelayPtzAdvance(dev, XrRequestValue(*req));
    return 0;
}

// ---- the device panel's relay items ----

void COrvaneDlg::OnDevTreeSelRemote(UpstreamItem* pItem)
{
    if (!pItem)
        return;
    // While the device settings page is shown, its fields are cleared, because a relay item has
    // nothing to edit there.
    if ((g_nCurPage == PAGE_CONFIG || GetPageExtScreen(PAGE_CONFIG) != 0) && g_nCfgPage == 0 && m_pCfgManagerDlg &&
        m_pCfgManagerDlg->m_pSettingDevInfoDlg)
        m_pCfgManagerDlg->m_pSettingDevInfoDlg->ClearDevInfo();
    if (m_pSearchRecDlg && (g_nCurPage == PAGE_REC_SEARCH || GetPageExtScreen(PAGE_REC_SEARCH) != 0))
        m_pSearchRecDlg->SetSearchRelayDevInfo(pItem);
    if (m_pSearchAlarmDlg && (g_nCurPage == PAGE_ALARM_SEARCH || GetPageExtScreen(PAGE_ALARM_SEARCH) != 0))
        m_pSearchAlarmDlg->SetSearchRelayDevInfo(pItem);
    // Window selection applies only on the live page of the main screen.
    if (g_nCurPage != PAGE_LIVE || !m_pVideoManagerDlg)
        return;
    CVideoManagerDlg* m = m_pVideoManagerDlg;
    const std::string mac = Field(pItem->szOwnerMac), addr = Field(pItem->szIPAddr);
    for (int i = 0; i < kVideoWndCount; ++i) {
        CVideoWnd* w = m->m_pVideoWnd[i];
        // A main-screen window watching the item becomes the selected window.
        if (w && w->m_bRelayWatching && SameItem(w->m_RelayItem, mac.c_str(), addr.c_str())) {
            m->SetSelWnd(i);
            return;
        }
    }
    // When no window shows the item, the current selection is cleared. The bounds check guards
    // against an out-of-range selected index.
    if (m->m_nSelWnd >= 0 && m->m_nSelWnd < kVideoWndCount && m->m_pVideoWnd[m->m_nSelWnd])
        m->m_pVideoWnd[m->m_nSelWnd]->SetSelected(0);
}

void COrvaneDlg::SelectDevTreeRemote(const XrDeviceItem& item)
{
    // Passes the item on to the device list dialog to select, when that dialog exists.
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->SelectRelayItem(item);
}
