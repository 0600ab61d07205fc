// Logins to upstream relay nodes: the one pass over "Config/ZelInfo.xml" at start (CQv2Login),
// the retry thread for nodes that refused or were lost (UpstreamLoginThread over
// g_lstPendingLogin), the upstream channels reopened from "Config/RemoteDevInfo.xml", and the
// table that tells the relay library which node serves a key.
#pragma once

#include "app/Thread.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

// Posted to the main window: wParam a heap UpstreamNode and lParam 0 (a node accepted the login),
// or wParam 0 and lParam 1 (CQv2Login's pass is over). The message owns the node.
constexpr UINT WM_UPSTREAM_LOGGED_IN = WM_USER + 5910;
// Posted to the main window: wParam a heap UpstreamNode that refused or could not be reached.
constexpr UINT WM_UPSTREAM_LOGIN_REQUEST = WM_USER + 5912;

// Nodes waiting for the next login attempt; no two with the same address text and port. Changed
// only under g_csPendingLogin.
extern std::list<UpstreamNode> g_lstPendingLogin;
extern std::mutex g_csPendingLogin;

// 0, or -1 for a null node. A node already queued (same address text and port) is not queued twice.
int QueuePendingLogin(const UpstreamNode* pNode);
// 0 when the entry with the node's address text and port was erased, -2 when none, -1 for null.
int RemovePendingLogin(const UpstreamNode* pNode);

// The one pass over "Config/ZelInfo.xml": every node is logged in; each answer goes to the
// message window. The thread ends by itself.
class CQv2Login : public CThread {
public:
    ~CQv2Login() override;
    void SetMsgWnd(HWND hWnd) { m_hMsgWnd = hWnd; }
    uint32_t Run() override;

private:
    HWND m_hMsgWnd = 0;
};

// The retry thread: a pass over g_lstPendingLogin at once and then every 60 s (Clock), each
// accepted node posted to the window with WM_UPSTREAM_LOGGED_IN. Started once per process; a later
// start only gives it the new window. It ends when StopUpstreamLoginThread is called, which the
// program does before the relay library is released.
void StartUpstreamLoginThread(HWND hMainWnd);
void StopUpstreamLoginThread();
// Passes made since the process started, and the Clock time of the last one (tests).
uint64_t UpstreamLoginPasses();
uint64_t UpstreamLoginLastPassMs();

// Writes the upstream channels that video windows show to "Config/RemoteDevInfo.xml": 1 when
// they are in the file, 0 when it could not be loaded (nothing is written then) or written.
int SaveRemoteDevInfo();
// Asks the node at that address and port for the item's live video when the item is online and
// not shown.
void InviteUpstreamVideo(const char* szParentIp, int nParentPort, const char* szIp, const char* szMac,
                         const char* szName);

// Which upstream node serves a key: read by the relay library on its own threads. The table is a
// copy of the node lists' "MAC of a top item -> node" pairs (first node wins) and the local MAC.
long RelayGetUserIdCallback(const char* szDevKey, int nUnused1, int nUnused2, void* pContext);
// Rebuilds that table from g_lstUpstreamNode; user-interface thread, after nodes or their item
// lists changed.
void UpdateRelayNodeTable(const char* szLocalMac);

// The workstation's MAC text for relay keys: the value RelayNodeMac of
// HKEY_LOCAL_MACHINE\Software\QV\Relay when set, else the first adapter's MAC, else a locally
// administered MAC made once and stored there. `out` holds at least 18 bytes.
void LoadRelayNodeMac(char* out, size_t size);
