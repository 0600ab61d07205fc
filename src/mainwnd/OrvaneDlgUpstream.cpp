// Upstream relay nodes: the logins from "Config/ZelInfo.xml" at start, the retry thread for
// nodes that refused or were lost, the upstream channels written at close and asked for again at
// the next start, and the key-to-node table the relay library reads on its own threads.
#include "mainwnd/UpstreamLogin.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/xr/XR.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/RegistryStore.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netdb.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <vector>

// Nodes waiting for the retry thread, at most one per address text and port, each stored with
// pItems cleared. The list is read and changed only under g_csPendingLogin.
std::list<UpstreamNode> g_lstPendingLogin;
std::mutex g_csPendingLogin;

namespace {

// "ZelInfo.xml" holds the digests the nodes log in with: its owner alone reads it.
constexpr int kZelInfoMode = 0600;
// The first retry pass runs as soon as the thread starts, and each later pass runs once this many
// milliseconds have passed since the previous one.
constexpr uint64_t kRetryPeriodMs = 60000;
// Registry path that holds the "RelayNodeMac" value, which LoadRelayNodeMac reads and, for a
// made-up MAC, writes.
constexpr const char* kRelayKey = "Software\\QV\\Relay";

std::string ConfigPath(const char* name) { return GetAppFolder() + "Config/" + name; }

// Port and address text must match exactly, so a host name and its resolved dotted address count
// as different endpoints, as do names that differ only in case.
bool SameEndpoint(const UpstreamNode& a, const UpstreamNode& b)
{
    return a.nPort == b.nPort && std::strcmp(a.IPAddr, b.IPAddr) == 0;
}

// A heap copy of the node's login fields with a new handle; never an item list.
UpstreamNode* LoggedInCopy(const UpstreamNode& from, long hNode)
{
    auto* n = new UpstreamNode;
    n->hNode = hNode;
    n->nPort = from.nPort;
    CopyText(n->IPAddr, from.IPAddr);
    CopyText(n->DevName, from.DevName);
    CopyText(n->LoginName, from.LoginName);
    CopyText(n->Password, from.Password);
    return n;
}

// Hands a logged-in node to the window; a node nobody takes is logged out again (false).
bool PostLoggedIn(HWND hWnd, UpstreamNode* pNode)
{
    // The handle is read before the post so that the failure path can log it and log it out
    // without touching pNode after the post.
    const long hNode = pNode->hNode;
    if (::PostMessage(hWnd, WM_UPSTREAM_LOGGED_IN, reinterpret_cast<WPARAM>(pNode), 0, OwnNew(pNode)))
        return true;
    WriteLog(3, "Upstream node login: no window took node %ld, logged out", hNode);
    XR_LoginOut(hNode);
    return false;
}

// The dotted address the login uses: the text itself when it is one, else the first IPv4 address
// of the host; "" when the name does not resolve.
std::string ResolveLoginAddress(const char* szAddr)
{
    in_addr a{};
    if (inet_pton(AF_INET, szAddr, &a) == 1)
        return szAddr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // The lookup asks only for IPv4 stream results, and a failed lookup or an empty result gives
    // "".
    if (getaddrinfo(szAddr, nullptr, &hints, &res) != 0 || !res)
        return std::string();
    const auto* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr);
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    freeaddrinfo(res);
    return text;
}

// ---- The retry thread ----

struct RetryThread {
    // Guards stop and pairs with wake, so Stop cannot set stop between the thread's check and its
    // sleep.
    std::mutex mu;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    // Set on the window side by StartUpstreamLoginThread and read by every pass on the retry
    // thread, which is why it is atomic.
    std::atomic<HWND> hWnd{0};
    // Written by the retry thread and read from other threads through UpstreamLoginPasses and
    // UpstreamLoginLastPassMs.
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> lastPassMs{0};

    // When the static object is destroyed at exit, a thread that is still running is stopped and
    // joined.
    ~RetryThread() { Stop(); }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            stop = true;
        }
        wake.notify_all();
        // The joinable check lets Stop run more than once, and also before any Start.
        if (thread.joinable())
            thread.join();
    }
};

RetryThread& Retry()
{
    // A function-local static, so it is built on the first call and there is one for each process.
    static RetryThread r;
    return r;
}

void RetryPass()
{
    // QueuePendingLogin and RemovePendingLogin lock g_csPendingLogin themselves, and the lock is a
    // plain std::mutex. The pass therefore works on a copy taken under the lock and does not hold
    // the lock around the blocking logins.
    std::list<UpstreamNode> nodes;
    {
        std::lock_guard<std::mutex> lk(g_csPendingLogin);
        nodes = g_lstPendingLogin;
    }
    for (const UpstreamNode& node : nodes) {
        // The address text as stored: the library resolves a host name itself.
        const long hNode = XR_Login(node.IPAddr, node.nPort, node.LoginName, node.Password);
        // A refused node stays in the queue for the next pass.
        if (hNode <= 0)
            continue;
        WriteLog(6, "UpstreamLoginThread: %s:%d logged in", node.IPAddr, node.nPort);
        // The node is taken out before the post. If the post fails, the node is queued again, so
        // it is retried rather than lost.
        RemovePendingLogin(&node);
        // Without a window to keep it, the node waits for the next pass again.
        if (!PostLoggedIn(Retry().hWnd.load(), LoggedInCopy(node, hNode)))
            QueuePendingLogin(&node);
    }
}

void UpstreamLoginThread()
{
    RetryThread& r = Retry();
    bool first = true;
    uint64_t lastPass = 0;
    for (;;) {
        const uint64_t now = Clock::NowMs();
        // Worked example: a pass at 0 ms, then 200 ms waits until the clock reaches at least 60000
        // ms. The second pass therefore starts between 60000 and about 60200 ms.
        if (first || now - lastPass >= kRetryPeriodMs) {
            first = false;
            lastPass = now;
            RetryPass();
            r.lastPassMs = now;
            ++r.passes;
            // The loop goes back to read the clock again, so a long pass does not add a sleep
            // before the next decision.
            continue;
        }
        std::unique_lock<std::mutex> lk(r.mu);
        // Returns as soon as Stop sets stop. Stop therefore waits for at most the running pass
        // plus one short wait.
        if (r.wake.wait_for(lk, std::chrono::milliseconds(200), [&r] { return r.stop; }))
            return;
    }
}

// ---- The key-to-node table ----

struct NodeTable {
    // Guards both fields: RelayGetUserIdCallback reads them on the relay library's threads while
    // UpdateRelayNodeTable replaces them.
    std::mutex mu;
    std::string localMac;
    // Upper-case owner MAC to the handle of the node that lists it. localMac is upper-cased too,
    // so the comparisons ignore case.
    std::map<std::string, long> nodeByMac;
};

NodeTable& Table()
{
    static NodeTable t;
    return t;
}

} // namespace

int QueuePendingLogin(const UpstreamNode* pNode)
{
    // A null node gives -1. Queuing an endpoint that is already queued changes nothing and still
    // returns 0.
    if (!pNode)
        return -1;
    std::lock_guard<std::mutex> lk(g_csPendingLogin);
    for (const UpstreamNode& n : g_lstPendingLogin)
        if (SameEndpoint(n, *pNode))
            return 0;
    UpstreamNode copy = *pNode;
    // The queued copy must not share the caller's item list.
    copy.pItems = nullptr;
    g_lstPendingLogin.push_back(copy);
    return 0;
}

int RemovePendingLogin(const UpstreamNode* pNode)
{
    if (!pNode)
        return -1;
    std::lock_guard<std::mutex> lk(g_csPendingLogin);
    for (auto it = g_lstPendingLogin.begin(); it != g_lstPendingLogin.end(); ++it) {
        if (SameEndpoint(*it, *pNode)) {
            g_lstPendingLogin.erase(it);
            return 0;
        }
    }
    // -2 means no queued node had that address text and port. Only the first match is removed.
    return -2;
}

// ---- CQv2Login ----

CQv2Login::~CQv2Login() { Join(); }

uint32_t CQv2Login::Run()
{
    const std::string path = ConfigPath("ZelInfo.xml");
    TiXmlDocument doc;
    // When the file is missing or unreadable, an empty list is written with owner-only access and
    // nothing is logged in. The finished message is still posted, so the window joins and frees
    // this thread object.
    if (!LoadXmlFile(path, doc)) {
        static const char kDefault[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList>\n</ZelList>";
        WriteDefaultXmlFile(path, kDefault, 2048, kZelInfoMode);
        ::PostMessage(m_hMsgWnd, WM_UPSTREAM_LOGGED_IN, 0, 1);
        return 0;
    }
    const TiXmlElement* root = doc.RootElement();
    // Every child element of the root is taken as a node, whatever its tag. Missing attributes
    // leave the UpstreamNode defaults in place.
    for (const TiXmlElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        UpstreamNode node;
        const char* v = nullptr;
        if ((v = e->Attribute("DevName")))
            CopyText(node.DevName, v);
        if ((v = e->Attribute("IPAddr")))
            CopyText(node.IPAddr, v);
        if ((v = e->Attribute("LoginName")))
            CopyText(node.LoginName, v);
        if ((v = e->Attribute("Password")))
            CopyText(node.Password, v);
        // atoi gives 0 for text that is not a number.
        if ((v = e->Attribute("nPort")))
            node.nPort = std::atoi(v);
        // Only the login uses the resolved address. The log lines, the logged-in copy and the
        // retry queue keep the text from the file.
        const std::string addr = ResolveLoginAddress(node.IPAddr);
        if (addr.empty()) {
            // A name that does not resolve is not retried before the next start.
            WriteLog(3, "CQv2Login::Run(): cannot resolve %s, node %s skipped", node.IPAddr, node.DevName);
            continue;
        }
        const long hNode = XR_Login(addr.c_str(), node.nPort, node.LoginName, node.Password);
        if (hNode != 0) {
            WriteLog(6, "CQv2Login::Run(): %s:%d logged in", node.IPAddr, node.nPort);
            PostLoggedIn(m_hMsgWnd, LoggedInCopy(node, hNode));
        } else {
            WriteLog(6, "CQv2Login::Run(): %s:%d refused or unreachable, queued for a retry", node.IPAddr, node.nPort);
            // The window thread queues the copy through OnUpstreamLoginRequest, and each later
            // retry pass logs in with the stored text.
            UpstreamNode* retry = LoggedInCopy(node, 0);
            ::PostMessage(m_hMsgWnd, WM_UPSTREAM_LOGIN_REQUEST, reinterpret_cast<WPARAM>(retry), 0, OwnNew(retry));
        }
    }
    ::PostMessage(m_hMsgWnd, WM_UPSTREAM_LOGGED_IN, 0, 1);
    return 0;
}

// ---- The retry thread's life ----

void StartUpstreamLoginThread(HWND hMainWnd)
{
    RetryThread& r = Retry();
    // The window handle is updated even when the thread already runs, so later passes post to this
    // window.
    r.hWnd = hMainWnd;
    std::lock_guard<std::mutex> lk(r.mu);
    // The check and the thread creation happen under mu, so two starts at once still make one
    // thread. Resetting stop lets a thread run again after StopUpstreamLoginThread.
    if (r.thread.joinable())
        return;
    r.stop = false;
    r.thread = std::thread(UpstreamLoginThread);
}

void StopUpstreamLoginThread() { Retry().Stop(); }

uint64_t UpstreamLoginPasses() { return Retry().passes.load(); }
uint64_t UpstreamLoginLastPassMs() { return Retry().lastPassMs.load(); }

// ---- Upstream channels across a restart ----

int SaveRemoteDevInfo()
{
    const std::string path = ConfigPath("RemoteDevInfo.xml");
    TiXmlDocument doc;
    // Only an existing file with a root element is rewritten. Otherwise the function returns 0 and
    // writes nothing.
    if (!LoadXmlFile(path, doc) || !doc.RootElement()) {
        WriteLog(3, "SaveRemoteDevInfo: cannot load %s, nothing written", path.c_str());
        return 0;
    }
    TiXmlElement* root = doc.RootElement();
    // Old entries are dropped, so the file lists exactly the channels shown at this save.
    root->Clear();
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (const UpstreamItem& item : *node.pItems) {
            // Each element saved here carries the parent node's address and port and the item's
            // address, owner MAC and name, the same five values InviteUpstreamVideo takes.
            if (item.nState != kRelayItemShown && item.nState != kRelayItemRecordingShown)
                continue;
            auto* e = new TiXmlElement("RemodeDev");
            e->SetAttribute("ParentIp", node.IPAddr);
            e->SetAttribute("ParentPort", node.nPort);
            e->SetAttribute("MyIp", item.szIPAddr);
            e->SetAttribute("Mac", item.szOwnerMac);
            e->SetAttribute("DevName", item.szDevName);
            root->LinkEndChild(e);
        }
    }
    if (!SaveXmlFile(doc, path, kPlainFileMode)) {
        WriteLog(3, "SaveRemoteDevInfo: cannot write %s (%s)", path.c_str(), std::strerror(errno));
        return 0;
    }
    // 1 only after the file was written.
    return 1;
}

void InviteUpstreamVideo(const char* szParentIp, int nParentPort, const char* szIp, const char* szMac,
                         const char* szName)
{
    // Any null or empty argument makes the call do nothing.
    if (!szParentIp || !*szParentIp || !szIp || !*szIp || !szMac || !*szMac || !szName || !*szName)
        return;
    const UpstreamNode* node = nullptr;
    for (const UpstreamNode& n : g_lstUpstreamNode) {
        // The first node that has an item list and a matching port and address text is used. Nodes
        // without a list are skipped.
        if (n.pItems && n.nPort == nParentPort && std::strcmp(n.IPAddr, szParentIp) == 0) {
            node = &n;
            break;
        }
    }
    if (!node) {
        WriteLog(6, "InviteUpstreamVideo: no listed node at %s:%d for %s:%s", szParentIp, nParentPort, szMac, szIp);
        return;
    }
    const UpstreamItem* item = nullptr;
    for (const UpstreamItem& it : *node->pItems) {
        if (std::strcmp(it.szOwnerMac, szMac) == 0 && std::strcmp(it.szIPAddr, szIp) == 0 &&
            std::strcmp(it.szDevName, szName) == 0) {
            item = &it;
            break;
        }
    }
    // Only a channel that is online and not shown yet is asked for.
    if (!item || item->nState != kRelayItemOnline) {
        WriteLog(6, "InviteUpstreamVideo: %s:%s (%s) at %s:%d is %s", szMac, szIp, szName, szParentIp, nParentPort,
                 item ? "offline or shown already" : "not in the node's list");
        return;
    }
    // For type-0 items the channel is the last character of the name: "Gate 3" gives 3, "Cam12"
    // gives 2 because only one digit is read, and "Lobby" gives 0. Items of other types use
    // channel 0.
    int channel = 0;
    if (item->nDevType == 0) {
        const size_t len = std::strlen(item->szDevName);
        const char last = len ? item->szDevName[len - 1] : '0';
        channel = std::isdigit(static_cast<unsigned char>(last)) ? last - '0' : 0;
    }
    int stream = item->nMainStream;
    const CVideoManagerDlg* m = g_pMainDlg ? g_pMainDlg->m_pVideoManagerDlg : nullptr;
    // With AutoSwitchStream at 1 and the video manager showing 1, 4 or 6 windows, stream 1
    // replaces the item's main-stream setting.
    if (m && AutoSwitchStream == 1 && (m->m_nShownCount == 1 || m->m_nShownCount == 4 || m->m_nShownCount == 6))
        stream = 1;
    const std::string key = RelayDevKey(*item);
    WriteLog(6, "InviteUpstreamVideo: %s stream %d channel %d from %s:%d", key.c_str(), stream, channel, szParentIp,
             nParentPort);
    XR_InviteDeviceVideo(node->hNode, key.c_str(), stream, channel);
}

// ---- The key-to-node table ----

long RelayGetUserIdCallback(const char* szDevKey, int, int, void* pContext)
{
    // The two int arguments are not used. A null key or context, an empty MAC, the local MAC or an
    // unlisted MAC all give 0.
    if (!pContext || !szDevKey)
        return 0;
    char mac[64], addr[64];
    SplitRelayKey(szDevKey, mac, addr, sizeof mac);
    // Upper-casing makes "aa-bb-…" and "AA-BB-…" find the same entry.
    const std::string keyMac = AsciiUpper(mac);
    if (keyMac.empty())
        return 0;
    NodeTable& t = Table();
    std::lock_guard<std::mutex> lk(t.mu);
    if (keyMac == t.localMac)
        return 0;
    auto it = t.nodeByMac.find(keyMac);
    return it == t.nodeByMac.end() ? 0 : it->second;
}

void UpdateRelayNodeTable(const char* szLocalMac)
{
    // The map is built without the table lock and swapped in under it, so a callback sees either
    // the whole old map or the whole new one.
    std::map<std::string, long> nodeByMac;
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        // Nodes with no item list or no live handle add nothing to the map.
        if (!node.pItems || node.hNode <= 0)
            continue;
        for (const UpstreamItem& item : *node.pItems)
            if (item.nParentIndex == 0 && item.szOwnerMac[0])
                nodeByMac.emplace(AsciiUpper(item.szOwnerMac), node.hNode); // the first node keeps a MAC
    }
    NodeTable& t = Table();
    std::lock_guard<std::mutex> lk(t.mu);
    t.localMac = AsciiUpper(szLocalMac);
    t.nodeByMac.swap(nodeByMac);
}

// ---- The local MAC of relay keys ----

void LoadRelayNodeMac(char* out, size_t size)
{
    // "XX-XX-XX-XX-XX-XX" needs 17 characters plus the terminating zero. A smaller buffer is left
    // untouched.
    if (!out || size < 18)
        return;
    out[0] = 0;
    HKEY key = nullptr;
    const bool haveKey = RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kRelayKey, &key) == ERROR_SUCCESS;
    if (haveKey) {
        char text[64] = {};
        // The size passed is one less than the buffer, which keeps a terminating zero after the
        // value.
        uint32_t type = 0, bytes = sizeof text - 1;
        unsigned m[6];
        // The stored value is accepted only as a string with six hex fields. It is rewritten as
        // upper-case two-digit fields, so "a-b-c-d-e-f" becomes "0A-0B-0C-0D-0E-0F".
        if (RegistryStore::QueryValue(key, "RelayNodeMac", &type, text, &bytes) == ERROR_SUCCESS && type == REG_SZ &&
            std::sscanf(text, "%2x-%2x-%2x-%2x-%2x-%2x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
            snprintf(out, size, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
            RegistryStore::CloseKey(key);
            return;
        }
    }
    char adapter[64] = {};
    if (GetLocalMac(adapter) == 0) {
        // An adapter MAC is copied as GetLocalMac gives it and is not stored.
        CopyTextN(out, size, adapter);
    } else {
        // No adapter with a MAC: one made up once, locally administered and not multicast, and kept.
        std::random_device rd;
        unsigned char m[6];
        for (unsigned char& b : m)
            b = static_cast<unsigned char>(rd());
        // Clears bit 0 (multicast) and sets bit 1 (locally administered): 0x37 becomes 0x36, and
        // 0x01 becomes 0x02.
        m[0] = static_cast<unsigned char>((m[0] & 0xFC) | 0x02);
        snprintf(out, size, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        // The value is stored only when the key opened. Without the key, each call makes up a new
        // MAC.
        if (haveKey)
            RegistryStore::SetStringValue(key, "RelayNodeMac", out);
        WriteLog(6, "LoadRelayNodeMac: no adapter MAC, using %s", out);
    }
    if (haveKey)
        RegistryStore::CloseKey(key);
}

// ---- The main window's side ----

void COrvaneDlg::MapUpstreamMessages()
{
    MapMessage(WM_UPSTREAM_LOGGED_IN, [this](WPARAM w, LPARAM l) { return OnUpstreamLoggedIn(w, l); });
    MapMessage(WM_UPSTREAM_LOGIN_REQUEST, [this](WPARAM w, LPARAM l) { return OnUpstreamLoginRequest(w, l); });
}

LRESULT COrvaneDlg::OnUpstreamLoggedIn(WPARAM wParam, LPARAM lParam)
{
    // lParam 1 means CQv2Login::Run has finished, so the login thread is joined and freed.
    if (lParam == 1) {
        StopQv2Login();
        return 0;
    }
    // Any other lParam, or a zero node pointer, is ignored.
    if (lParam != 0 || wParam == 0)
        return 0;
    const auto* node = reinterpret_cast<const UpstreamNode*>(wParam);
    if (m_bCanClose) {
        // The nodes were logged out with the close; a login that arrives later is given back.
        XR_LoginOut(node->hNode);
        return 0;
    }
    // Only a node whose device list request was accepted joins g_lstUpstreamNode, and it joins
    // without items.
    if (XR_InviteDeviceList(node->hNode) != 1) {
        // Neither kept nor retried: the login it holds is given back.
        WriteLog(3, "COrvaneDlg::OnUpstreamLoggedIn(): device list request to %s:%d failed, node dropped", node->IPAddr,
                 node->nPort);
        XR_LoginOut(node->hNode);
        return 0;
    }
    UpstreamNode copy = *node;
    copy.pItems = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        g_lstUpstreamNode.push_back(copy);
    }
    return 0;
}

LRESULT COrvaneDlg::OnUpstreamLoginRequest(WPARAM wParam, LPARAM)
{
    // -1 for a zero node pointer.
    if (wParam == 0)
        return static_cast<LRESULT>(-1);
    QueuePendingLogin(reinterpret_cast<const UpstreamNode*>(wParam));
    return 0;
}

void COrvaneDlg::StartQv2Login()
{
    // Any earlier login thread is joined and freed first, so only one CQv2Login exists at a time.
    StopQv2Login();
    m_pQv2Login = new CQv2Login;
    // The window is set before Start because Run posts every result to m_hMsgWnd.
    m_pQv2Login->SetMsgWnd(GetSafeHwnd());
    m_pQv2Login->Start();
}

void COrvaneDlg::StopQv2Login()
{
    if (!m_pQv2Login)
        return;
    // The thread is joined before the delete, so Run never outlives its object.
    m_pQv2Login->Join();
    delete m_pQv2Login;
    m_pQv2Login = nullptr;
}

void COrvaneDlg::LogOutUpstreamNodes()
{
    // The lock is held across the whole walk and the clear. It is recursive, so code called from
    // here can take it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (node.hNode > 0)
            XR_LoginOut(node.hNode);
        node.hNode = 0;
        // The windows let go of their channels before; a host none of them took goes with its item.
        if (node.pItems) {
            for (UpstreamItem& item : *node.pItems) {
                if (item.pRenderHost) {
                    item.pRenderHost->Destroy();
                    delete item.pRenderHost;
                    item.pRenderHost = nullptr;
                }
            }
            delete node.pItems;
            node.pItems = nullptr;
        }
    }
    g_lstUpstreamNode.clear();
    // The list is now empty, so the rebuilt table is empty and the callback answers 0 for every
    // key.
    UpdateRelayNodeTable(m_szLocalMac);
}

LRESULT COrvaneDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The base handler runs first, so the table is rebuilt only after the handlers have changed
    // the node lists.
    const LRESULT result = CDialog::WindowProc(msg, wParam, lParam);
    // The relay library's view of which node serves a key follows every change of the node lists.
    switch (msg) {
    case WM_XR_DEVICE_LIST_RSP:
    case WM_XR_DEVICE_LIST_CHANGED:
    case WM_XR_NODE_DISCONNECTED:
    case WM_UPSTREAM_LOGGED_IN: UpdateRelayNodeTable(m_szLocalMac); break;
    default: break;
    }
    return result;
}
