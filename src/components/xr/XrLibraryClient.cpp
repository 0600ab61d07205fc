// The relay library as the client of upstream nodes: logins, the links and their time, and the
// frames a logged-in node sends, one handler per kind, each turned into a message to the main
// window or a call of a media callback. Requests going up are in XrLibraryClientInvites.cpp.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace xri;

// Hands work to the client loop's thread. It gives false, and the work never runs, while the loop
// has not been made yet; EnsureCliLoop makes it on the first Login.
bool CXrLibrary::CliPost(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_cliLoopMu);
    if (!m_cliLoop)
        return false;
    m_cliLoop->Post(std::move(fn));
    return true;
}

// Looks a node up under m_cliMu. The shared pointer it gives keeps the node alive for the caller
// even if DropNode takes it out of the table meanwhile.
std::shared_ptr<CXrLibrary::Node> CXrLibrary::FindNode(long nodeId)
{
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(nodeId);
    return it == m_nodes.end() ? nullptr : it->second;
}

// Copies the node pointers out under the lock, so the caller can walk them (and drop nodes)
// without holding m_cliMu.
std::vector<std::shared_ptr<CXrLibrary::Node>> CXrLibrary::AllNodes()
{
    std::vector<std::shared_ptr<Node>> nodes;
    std::lock_guard<std::mutex> lock(m_cliMu);
    for (auto& [id, n] : m_nodes)
        nodes.push_back(n);
    return nodes;
}

// Queues one frame for a node. The node is looked up again on the loop, so a frame for a node that
// was dropped, is still logging in or has no link by then is discarded without notice.
void CXrLibrary::CliSend(long hNode, std::string frame)
{
    if (frame.empty())
        return;
    CliPost([this, hNode, f = std::move(frame)]() mutable {
        std::shared_ptr<Node> n = FindNode(hNode);
        if (!n || n->state != Node::kReady || !n->conn)
            return;
        // Sending counts as traffic: CliTick sends a heartbeat only after xrw::kHeartbeatMs with
        // nothing sent.
        n->lastSend = Clock::NowMs();
        n->conn->Send(std::move(f));
    });
}

// Makes the client loop on first use; each later call finds it and returns.
void CXrLibrary::EnsureCliLoop()
{
    std::lock_guard<std::mutex> lock(m_cliLoopMu);
    if (m_cliLoop)
        return;
    m_cliLoop = std::make_unique<CNetLoop>();
    CNetLoop* l = m_cliLoop.get();
    // The one-second tick is armed from the loop's own thread, as the first work it runs.
    l->Post([this, l] { ArmTick(*l, m_cliTimer, [this] { CliTick(); }); });
}

// The callbacks hold the node's id, not the node. Frames or a close that arrive after the node has
// left m_nodes find nothing and are ignored.
std::shared_ptr<CFrameConn> CXrLibrary::ConnectNode(long id, const std::string& address, int port, int adoptFd)
{
    CFrameConn::Callbacks cb;
    cb.onFrame = [this, id](const qvdp::FrameHeader& h, const std::string& p) { OnCliFrame(id, h, p); };
    cb.onClosed = [this, id](const char* why) { OnCliClosed(id, why); };
    if (adoptFd >= 0)
        return CFrameConn::Adopt(*m_cliLoop, adoptFd, std::move(cb), xrw::kMagic);
    return CFrameConn::Connect(*m_cliLoop, address, port, std::move(cb), xrw::kMagic);
}

// Records a login's outcome (0 accepted, 1 failed) and wakes the Login waiting on n.cv. Only the
// first outcome sticks, since -1 marks one still undecided.
void CXrLibrary::FinishLogin(Node& n, int result)
{
    std::lock_guard<std::mutex> lock(n.mu);
    if (n.loginResult == -1)
        n.loginResult = result;
    n.cv.notify_all();
}

// Logs in to an upstream node. It blocks the calling thread until the handshake (HELLO, LOGIN,
// LOGIN_ANSWER) ends on the client loop or kLoginWaitMs pass, and gives the node's handle, or 0.
long CXrLibrary::Login(const char* szAddr, int nPort, const char* szUser, const char* szDigest)
{
    // An empty address, a port outside 1..65535 or a missing user or digest fails at once, before
    // the client loop is made or a node is added.
    if (!szAddr || !*szAddr || nPort <= 0 || nPort > 65535 || !szUser || !szDigest)
        return 0;
    // A dotted address is taken as it is; a host name is resolved (IPv4).
    in_addr ia{};
    // inet_pton takes only dotted IPv4 text; anything else goes to getaddrinfo, and only its first
    // result's address is used.
    if (inet_pton(AF_INET, szAddr, &ia) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(szAddr, nullptr, &hints, &res) != 0 || !res) {
            WriteLog(4, "XR_Login: cannot resolve %s", szAddr);
            return 0;
        }
        ia = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    std::string ip = AddrText(ia.s_addr);
    EnsureCliLoop();
    auto n = std::make_shared<Node>();
    n->address = ip;
    n->port = nPort;
    n->peerAddr = ia.s_addr;
    // The user name is cut to at most xrw::kMaxUser characters; the same cut name goes into the
    // proofs and the LOGIN frame.
    n->user = std::string(szUser, strnlen(szUser, xrw::kMaxUser));
    n->digest = szDigest;
    {
        // The node is in the table before its connect is posted, so the first frames of its link
        // find it.
        std::lock_guard<std::mutex> lock(m_cliMu);
        n->id = m_nextNode++;
        m_nodes[n->id] = n;
    }
    long id = n->id;
    bool posted = CliPost([this, n, id] {
        // The connect runs on the loop thread. A failed connect ends the login at once with 1;
        // otherwise the node waits for HELLO.
        n->conn = ConnectNode(id, n->address, n->port);
        n->lastRecv = n->lastSend = Clock::NowMs();
        if (!n->conn) {
            FinishLogin(*n, 1);
            return;
        }
        n->state = Node::kHelloWait;
    });
    if (posted) {
        // The wait ends early once FinishLogin sets a result. When posting failed there is no
        // wait, and the still-undecided -1 is turned into a failure below.
        std::unique_lock<std::mutex> lock(n->mu);
        n->cv.wait_for(lock, std::chrono::milliseconds(kLoginWaitMs), [&] { return n->loginResult != -1; });
    }
    int result;
    {
        std::lock_guard<std::mutex> lock(n->mu);
        result = n->loginResult;
        if (result == -1)
            n->loginResult = 1;   // too late now: a later answer is ignored
    }
    if (result == 0) {
        WriteLog(6, "XR_Login: logged in to %s:%d as node %ld", ip.c_str(), nPort, id);
        return id;
    }
    WriteLog(4, "XR_Login: login to %s:%d failed", ip.c_str(), nPort);
    // A failed node is dropped on the loop, which closes any link it opened.
    CliPost([this, id] { DropNode(id); });
    return 0;
}

// Takes a node out of the table, closes its link and releases its hold (m_heldNodes goes down
// once, since heldFor is reset). It forgets its live forwards and fails its waiting searches. A
// second call for the same id finds nothing and returns.
void CXrLibrary::DropNode(long nodeId)
{
    std::shared_ptr<Node> n;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(nodeId);
        if (it == m_nodes.end())
            return;
        n = it->second;
        m_nodes.erase(it);
    }
    if (n->conn)
        n->conn->Close();
    if (n->heldFor) {
        n->heldFor.reset();
        --m_heldNodes;
    }
    n->forwards.clear();
    // Searches of the node never get their answers now: they fail at once.
    FailOwnSearchesOf(nodeId);
}

// Logs a node out on the client loop through Invoke. found is written there and read after Invoke
// returns. An unknown handle drops nothing and ends no relayed reads.
void CXrLibrary::LoginOut(long hNode)
{
    bool found = false;
    CNetLoop* loop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        loop = m_cliLoop.get();
    }
    if (!loop)
        return;
    loop->Invoke([this, hNode, &found] {
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            found = m_nodes.count(hNode) != 0;
        }
        DropNode(hNode);
        // What downstream clients read through this node ends for them.
        if (found)
            EndRelayedFrom(hNode);
    });
    if (found)
        WriteLog(6, "XR_LoginOut: node %ld logged out", hNode);
}

// Gives 1 only for a node in the table whose address xrw::IsInnerAddress accepts, and 0 for an
// unknown handle.
int CXrLibrary::IsInnerIp(long hNode)
{
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(hNode);
    return it != m_nodes.end() && xrw::IsInnerAddress(it->second->peerAddr) ? 1 : 0;
}

// An unknown handle gives all counts 0.
CXrLibrary::NodeStats CXrLibrary::GetNodeStats(long hNode)
{
    NodeStats s;
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(hNode);
    if (it != m_nodes.end()) {
        s.heartbeats = it->second->heartbeats.load();
        s.skippedFrames = it->second->skipped.load();
        s.holds = it->second->holds.load();
        s.flowHolds = it->second->flowHolds.load();
        s.staleFrames = it->second->stale.load();
    }
    return s;
}

// Gives 1 when the node is in the table now. The request still goes out only if the node is ready
// with a link when the loop sends it.
int CXrLibrary::InviteDeviceList(long hNode)
{
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(hNode);
        if (it == m_nodes.end())
            return 0;
    }
    CliSend(hNode, xrw::Writer(xrw::DEVLIST_REQ).Finish());
    return 1;
}

// Runs when a link closes, is found silent or brings a malformed frame. The node is dropped first.
// One still logging in makes its waiting Login fail and posts nothing more. A ready one ends what
// was relayed through it and posts WM_XR_NODE_DISCONNECTED with its id.
void CXrLibrary::OnCliClosed(long nodeId, const char* why)
{
    std::shared_ptr<Node> n = FindNode(nodeId);
    if (!n)
        return;
    DropNode(nodeId);
    if (n->state != Node::kReady) {
        FinishLogin(*n, 1);
        return;
    }
    // Callbacks run on this thread only, so none for this node's channels follows the message.
    EndRelayedFrom(nodeId);
    WriteLog(4, "relay node %ld (%s:%d) lost: %s", nodeId, n->address.c_str(), n->port, why ? why : "");
    Post(WM_XR_NODE_DISCONNECTED, nullptr, {}, nodeId);
}

// Runs every second on the client loop. It first takes holds up again where clients drained and
// fails searches that waited too long. Then, per node, it ends stalled holds, closes silent links
// and sends a heartbeat on idle ones.
void CXrLibrary::CliTick()
{
    uint64_t now = Clock::NowMs();
    std::vector<std::shared_ptr<Node>> nodes = AllNodes();
    CheckHolds();
    ExpireOwnSearches(now);
    for (auto& n : nodes) {
        if (!n->conn)
            continue;
        if (n->heldFor) {
            // Not read while held: its silence counts from the end of the hold.
            if (now - n->heldSince >= kRelayHoldMaxMs)
                EndStalledRoutes(*n);
        } else if (now - n->lastRecv >= xrw::kLinkLostMs) {
            n->conn->Close();
            OnCliClosed(n->id, "link lost");
            continue;
        }
        if (n->state == Node::kReady && n->conn && now - n->lastSend >= xrw::kHeartbeatMs) {
            n->lastSend = now;
            n->conn->Send(xrw::Writer(xrw::HEARTBEAT).Finish());
        }
    }
}

// ---- Frames ----

void CXrLibrary::OnCliFrame(long nodeId, const qvdp::FrameHeader& h, const std::string& payload)
{
    // Any frame, even one of an unknown type, refreshes lastRecv. Unknown types are counted and
    // skipped rather than treated as malformed.
    std::shared_ptr<Node> n = FindNode(nodeId);
    if (!n)
        return;
    n->lastRecv = Clock::NowMs();
    if (!xrw::IsKnownType(h.type)) {
        ++n->skipped;
        return;
    }
    bool ok = true;
    if (h.type == xrw::HEARTBEAT) {
        // A heartbeat is taken in any state and is counted even when it carries a payload, which
        // makes it malformed.
        ok = payload.empty();
        ++n->heartbeats;
    } else if (n->state == Node::kHelloWait) {
        ok = h.type == xrw::HELLO && OnCliHello(*n, payload);
    } else if (n->state == Node::kLoginSent) {
        ok = h.type == xrw::LOGIN_ANSWER && OnCliLoginAnswer(*n, payload);
    } else if (n->state == Node::kReady) {
        // Numbered frames answer requests relayed for downstream clients, or a search of this
        // node's own under its number; its other requests go out unnumbered. A client's frame is
        // never passed down.
        if (xrw::IsClientType(h.type))
            ok = false;
        else if (h.seq != 0 && !(h.type == xrw::SEARCH_ANSWER && IsOwnSearch(nodeId, h.seq)))
            RouteDown(*n, h, payload);
        else
            ok = OnCliReady(*n, h, payload);
    } else {
        ok = false;
    }
    // A bad frame closes the link once (IsOpen stops a repeat) and goes through OnCliClosed. Only
    // a ready node's close is logged here; handshake failures are logged by their handlers.
    if (!ok && n->conn && n->conn->IsOpen()) {
        if (n->state == Node::kReady)
            WriteLog(4, "relay node %ld: malformed frame 0x%04X, connection closed", nodeId, h.type);
        n->conn->Close();
        OnCliClosed(nodeId, "malformed frame");
    }
}

// Reads the greeting: major version, minor (ignored), the server nonce and a MAC text (ignored). A
// missing or extra byte makes it malformed. It then draws a fresh client nonce and sends LOGIN
// with a proof made from the digest, both nonces and the user.
bool CXrLibrary::OnCliHello(Node& n, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    uint32_t major = r.U32();
    r.U32();
    r.Raw(n.serverNonce, sizeof n.serverNonce);
    r.Str(xrw::kMaxMac);
    if (!r.AtEnd())
        return false;
    if (major != xrw::kMajor) {
        WriteLog(4, "XR_Login: %s speaks relay protocol %u, not %u", n.address.c_str(), major, xrw::kMajor);
        return false;
    }
    qvdp::RandomBytes(n.clientNonce, sizeof n.clientNonce);
    std::string proof = xrw::ClientProof(n.digest, n.serverNonce, n.clientNonce, n.user);
    xrw::Writer w(xrw::LOGIN);
    w.U32(xrw::kMajor).U32(xrw::kMinor).Str(n.user).Raw(n.clientNonce, sizeof n.clientNonce);
    w.Raw(proof.data(), proof.size());
    n.state = Node::kLoginSent;
    n.lastSend = Clock::NowMs();
    n.conn->Send(w.Finish());
    return true;
}

// Reads the result and a fixed-size proof. It takes the login only when the result is kLoginOk and
// the proof equals the server proof made from the same digest, nonces and user, so an acceptance
// without that proof is refused too.
bool CXrLibrary::OnCliLoginAnswer(Node& n, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    int32_t result = r.I32();
    std::string proof(xrw::kProofSize, '\0');
    r.Raw(proof.data(), proof.size());
    if (!r.AtEnd())
        return false;
    // The node must prove it knows the digest too.
    if (result != xrw::kLoginOk ||
        !qvdp::DigestEqual(proof, xrw::ServerProof(n.digest, n.serverNonce, n.clientNonce, n.user))) {
        WriteLog(4, "XR_Login: %s refused the login (%d)", n.address.c_str(), result);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(n.mu);
        // Returning false here closes the link, so a node that answers after Login gave up is
        // dropped.
        if (n.loginResult != -1)
            return false;   // XR_Login gave up waiting
    }
    n.state = Node::kReady;
    // The digest is cleared once logged in; only the two proofs used it.
    n.digest.clear();
    FinishLogin(n, 0);
    return true;
}

// A fixed table maps each frame type a node sends to its handler, which reads the payload through
// one shared Reader. REPLAY_END and DLOAD_END share OnCliRecordEnd. A type missing from it gives
// false and closes the link.
bool CXrLibrary::OnCliReady(Node& n, const qvdp::FrameHeader& h, const std::string& payload)
{
    using Handler = bool (CXrLibrary::*)(Node&, const qvdp::FrameHeader&, qvdp::Reader&);
    static const std::pair<uint16_t, Handler> kHandlers[] = {
        {xrw::DEVLIST_ANSWER, &CXrLibrary::OnCliDeviceList},
        {xrw::DEVLIST_CHANGED, &CXrLibrary::OnCliListChanged},
        {xrw::DEVICE_STATE, &CXrLibrary::OnCliDeviceState},
        {xrw::ALARM, &CXrLibrary::OnCliAlarm},
        {xrw::VIDEO_ANSWER, &CXrLibrary::OnCliVideoAnswer},
        {xrw::VIDEO_FRAME, &CXrLibrary::OnCliVideoFrame},
        {xrw::VIDEO_END, &CXrLibrary::OnCliVideoEnd},
        {xrw::PRESET_LIST, &CXrLibrary::OnCliPresetList},
        {xrw::SEARCH_ANSWER, &CXrLibrary::OnCliSearchAnswer},
        {xrw::DAYMAP_ANSWER, &CXrLibrary::OnCliDayMap},
        {xrw::REPLAY_ANSWER, &CXrLibrary::OnCliReplayAnswer},
        {xrw::REPLAY_DATA, &CXrLibrary::OnCliReplayData},
        {xrw::REPLAY_END, &CXrLibrary::OnCliRecordEnd},
        {xrw::BYDATE_DATA, &CXrLibrary::OnCliByDateData},
        {xrw::BYDATE_END, &CXrLibrary::OnCliByDateEnd},
        {xrw::DLOAD_ANSWER, &CXrLibrary::OnCliDloadAnswer},
        {xrw::DLOAD_DATA, &CXrLibrary::OnCliDloadData},
        {xrw::DLOAD_END, &CXrLibrary::OnCliRecordEnd},
    };
    xrw::Reader r(payload.data(), payload.size());
    for (auto& [type, handler] : kHandlers)
        if (type == h.type)
            return (this->*handler)(n, h, r);
    return false;   // a frame of the other direction
}

// ---- Device lists, states, alarms ----

namespace {
// Each of these frees the record's heap member, then the record. Passed in a MsgRecord, they free
// both when the message is used or discarded.
void FreeDeviceList(void* p)
{
    auto* a = static_cast<XrDeviceListAnswer*>(p);
    std::free(a->pItems);
    std::free(a);
}
void FreeSearchAnswer(void* p)
{
    auto* a = static_cast<XrSearchAnswer*>(p);
    std::free(a->pText);
    std::free(a);
}
void FreeDayMap(void* p)
{
    auto* a = static_cast<XrDayMapAnswer*>(p);
    std::free(a->pMap);
    std::free(a);
}
} // namespace

// The count is checked against xrw::kMaxDeviceItems before allocating. Items are read even under a
// failed result so the frame's end can be checked, but then nCount is 0; for example result 3 with
// count 2 parses two items and posts nCount 0.
bool CXrLibrary::OnCliDeviceList(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    int32_t result = r.I32();
    uint32_t count = r.U32();
    if (!r.ok() || count > xrw::kMaxDeviceItems)
        return false;
    auto* a = Alloc<XrDeviceListAnswer>();
    if (count > 0)
        a->pItems = static_cast<XrDeviceItem*>(std::calloc(count, sizeof(XrDeviceItem)));
    for (uint32_t i = 0; i < count; ++i)
        xrw::GetItem(r, a->pItems[i]);
    if (!r.AtEnd()) {
        FreeDeviceList(a);
        return false;
    }
    a->nCount = result == 0 ? static_cast<int>(count) : 0;
    Post(WM_XR_DEVICE_LIST_RSP, a, MsgRecord{a, FreeDeviceList}, n.id);
    return true;
}

// The change notice carries no payload; any byte makes it malformed.
bool CXrLibrary::OnCliListChanged(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    if (!r.AtEnd())
        return false;
    Post(WM_XR_DEVICE_LIST_CHANGED, nullptr, {}, n.id);
    return true;
}

// The key and channel go in the record and the state goes as lParam. PostRecord frees the record
// and gives false when the frame has missing or extra bytes.
bool CXrLibrary::OnCliDeviceState(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* q = Alloc<XrRequest>();
    xrw::GetText(r, q->szDevKey);
    q->nChannel = r.I32();
    int32_t state = r.I32();
    return PostRecord(r.AtEnd(), WM_XR_DEVICE_STATE, q, state);
}

// The alarm makes two records, one per message parameter, each freed by its own owner.
bool CXrLibrary::OnCliAlarm(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* q = Alloc<XrRequest>();
    auto* a = Alloc<AlarmInfoRecord>();
    xrw::GetText(r, q->szDevKey);
    q->nChannel = r.I32();
    xrw::GetAlarm(r, *a);
    if (!r.AtEnd()) {
        std::free(q);
        std::free(a);
        return false;
    }
    Post(WM_XR_ALARM_INFO, q, OwnMalloc(q), reinterpret_cast<LPARAM>(a), OwnMalloc(a));
    return true;
}

// ---- Live video ----

bool CXrLibrary::OnCliVideoAnswer(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    // Reads the node's answer to a live-video request: its result, its forward number, the channel
    // and the optional video and audio parameters.
    auto* a = Alloc<XrVideoAnswer>();
    int32_t result = r.I32();
    uint32_t forward = r.U32();
    xrw::GetText(r, a->szDevKey);
    a->nStream = r.I32();
    a->nChannel = r.I32();
    bool hv = false, ha = false;
    if (!r.ok() || !xrw::GetParams(r, a->video, hv, a->audio, ha) || !r.AtEnd()) {
        std::free(a);
        return false;
    }
    // Only an accepted answer with a nonzero forward maps that number to its channel, which
    // OnCliVideoFrame needs to place frames.
    if (result == 0 && forward != 0)
        n.forwards[forward] = ChanKey{a->szDevKey, a->nStream, a->nChannel};
    else
        WriteLog(4, "relay node %ld: video of %s refused", n.id, a->szDevKey);
    int relayed = 0;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        // A channel read for downstream clients keeps its relay entry when accepted and loses it
        // when refused.
        auto it = m_relayed.find(RelayKey{n.id, a->szDevKey, a->nStream, a->nChannel});
        if (it != m_relayed.end()) {
            relayed = it->second;
            if (result != 0)
                m_relayed.erase(it);
        }
    }
    // When a downstream forward still waits for this answer, it gets the answer and nothing is
    // posted; otherwise the main window gets it.
    if (relayed && AnswerPending(relayed)) {
        // The answer of a channel read for downstream clients goes to them.
        AnswerForward(relayed, result, hv ? &a->video : nullptr, ha ? &a->audio : nullptr);
        std::free(a);
        return true;
    }
    // A refusal arrives with both parameter records empty.
    Post(WM_XR_VIDEO_RSP, a, OwnMalloc(a), n.id);
    return true;
}

// Places a video frame by its forward number and gives it first to this process's live-video
// callbacks, then, if the channel is relayed, to the downstream forward through ReportAVData.
bool CXrLibrary::OnCliVideoFrame(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    uint32_t forward = r.U32();
    RelayFrameInfo info{};
    int media = static_cast<int>(r.U32());
    info.nFlags = r.U32();
    info.dTimeMs = r.F64();
    info.nSequence = r.U32();
    std::string_view data = r.StrView();
    if (!r.AtEnd())
        return false;
    auto it = n.forwards.find(forward);
    // A frame for a forward not mapped (ended, refused or never answered) is dropped without
    // closing the link.
    if (it == n.forwards.end())
        return true;
    ChanKey k = it->second;
    DeliverRealData(k, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), info);
    int relayed = 0;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        auto rit = m_relayed.find(RelayKey{n.id, std::get<0>(k), std::get<1>(k), std::get<2>(k)});
        if (rit != m_relayed.end())
            relayed = rit->second;
    }
    if (relayed)
        ReportAVData(relayed, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
                     &info);
    return true;
}

// Ends a forward's mapping; its later frames are dropped as unknown.
bool CXrLibrary::OnCliVideoEnd(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    uint32_t forward = r.U32();
    if (!r.AtEnd())
        return false;
    n.forwards.erase(forward);
    return true;
}

// Posts a preset list as an XrRequest followed by the whole list; lParam is 0, not the node id.
bool CXrLibrary::OnCliPresetList(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    char key[kXrKeyLen];
    xrw::GetText(r, key);
    int channel = r.I32();
    std::string_view list = r.StrView();
    if (!r.AtEnd())
        return false;
    // The whole list follows the record; its data field holds as much as fits.
    auto* q = static_cast<XrRequest*>(std::calloc(1, sizeof(XrRequest) + list.size() + 1));
    FillText(q->szDevKey, key);
    q->nChannel = channel;
    // szData takes only as much as fits, less one byte for its terminating zero.
    std::memcpy(q->szData, list.data(), std::min(list.size(), sizeof q->szData - 1));
    // The full list sits right after the record; calloc's extra byte ends it with a zero. A
    // 1000-byte list takes sizeof(XrRequest)+1001 bytes, with byte 1000 after q+1 being zero.
    std::memcpy(reinterpret_cast<char*>(q + 1), list.data(), list.size());
    Post(WM_XR_PRESET_LIST_RSP, q, OwnMalloc(q), 0);
    return true;
}

// ---- Recordings ----

bool CXrLibrary::OnCliSearchAnswer(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r)
{
    // The answer's fields are read first; the frame's own number (h.seq) then says which search it
    // ends.
    auto* a = Alloc<XrSearchAnswer>();
    a->nResult = r.I32();
    xrw::GetText(r, a->szDevKey);
    a->nStream = r.I32();
    a->nChannel = r.I32();
    a->nCount = r.I32();
    a->nPage = r.I32();
    a->nClientId = r.I32();
    std::string_view text = r.StrView();
    if (!r.AtEnd()) {
        std::free(a);
        return false;
    }
    // Only the answer that repeats the number of a search of this node that still waits is taken:
    // a late one (the search failed already), a second one or one nobody asked for goes nowhere.
    OwnSearch s;
    if (!TakeOwnSearch(n.id, h.seq, s)) {
        ++n.stale;
        std::free(a);
        return true;
    }
    a->nRequest = s.number;
    // An empty text leaves pText null.
    if (!text.empty()) {
        a->pText = static_cast<char*>(std::calloc(text.size() + 1, 1));
        std::memcpy(a->pText, text.data(), text.size());
    }
    Post(WM_XR_REPLAY_SEARCH_RSP, a, MsgRecord{a, FreeSearchAnswer}, n.id);
    return true;
}

// OnCliFrame uses this to keep a numbered answer to one of this node's own searches from being
// routed down as a relayed one.
bool CXrLibrary::IsOwnSearch(long nodeId, uint32_t seq)
{
    std::lock_guard<std::mutex> lock(m_searchMu);
    return m_ownSearches.count({nodeId, seq}) != 0;
}

// Takes the search out as it is found, so it can end only once: a second answer with the same
// number finds nothing.
bool CXrLibrary::TakeOwnSearch(long nodeId, uint32_t seq, OwnSearch& out)
{
    std::lock_guard<std::mutex> lock(m_searchMu);
    auto it = m_ownSearches.find({nodeId, seq});
    if (it == m_ownSearches.end())
        return false;
    out = std::move(it->second);
    m_ownSearches.erase(it);
    return true;
}

// Posts a failed answer (nResult 1) that repeats the search's key, stream, channel, page and
// number. lParam is 0 because the node may be gone.
void CXrLibrary::FailOwnSearch(const OwnSearch& s)
{
    auto* a = Alloc<XrSearchAnswer>();
    a->nResult = 1;
    FillText(a->szDevKey, s.key.c_str());
    a->nStream = s.stream;
    a->nChannel = s.channel;
    a->nPage = s.page;
    a->nRequest = s.number;
    Post(WM_XR_REPLAY_SEARCH_RSP, a, MsgRecord{a, FreeSearchAnswer}, 0);
}

// Collects expired searches under m_searchMu and posts their failures after releasing it. A search
// sent at 10 000 ms expires at the first tick at or after 10 000 + kOwnSearchWaitMs.
void CXrLibrary::ExpireOwnSearches(uint64_t now)
{
    std::vector<OwnSearch> expired;
    {
        std::lock_guard<std::mutex> lock(m_searchMu);
        for (auto it = m_ownSearches.begin(); it != m_ownSearches.end();) {
            if (now - it->second.sent >= kOwnSearchWaitMs) {
                expired.push_back(std::move(it->second));
                it = m_ownSearches.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const OwnSearch& s : expired) {
        WriteLog(4, "XR_InviteReplaySearch: no answer to search %d of %s in %llu s", s.number, s.key.c_str(),
                 static_cast<unsigned long long>(kOwnSearchWaitMs / 1000));
        FailOwnSearch(s);
    }
}

void CXrLibrary::FailOwnSearchesOf(long nodeId)
{
    std::vector<OwnSearch> lost;
    {
        std::lock_guard<std::mutex> lock(m_searchMu);
        // Keys order by node first, so lower_bound at number 0 lands on the node's first search,
        // and the loop stops at the next node's.
        for (auto it = m_ownSearches.lower_bound({nodeId, 0}); it != m_ownSearches.end() && it->first.first == nodeId;) {
            lost.push_back(std::move(it->second));
            it = m_ownSearches.erase(it);
        }
    }
    for (const OwnSearch& s : lost)
        FailOwnSearch(s);
}

// The minute map is empty or exactly 1440 characters, one per minute of a day (24 × 60); any other
// length is malformed. It is copied, ending in a zero, only under result 0, so a failure posts
// pMap null.
bool CXrLibrary::OnCliDayMap(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* a = Alloc<XrDayMapAnswer>();
    int32_t result = r.I32();
    xrw::GetText(r, a->szDevKey);
    a->nChannel = r.I32();
    a->nYear = r.I32();
    a->nMonth = r.I32();
    a->nDay = r.I32();
    std::string_view map = r.StrView(1440);
    if (!r.AtEnd() || (!map.empty() && map.size() != 1440)) {
        std::free(a);
        return false;
    }
    if (result == 0 && !map.empty()) {
        a->pMap = static_cast<char*>(std::calloc(1441, 1));
        std::memcpy(a->pMap, map.data(), 1440);
    }
    Post(WM_XR_REPLAY_SEARCH_BYDATE_RSP, a, MsgRecord{a, FreeDayMap}, n.id);
    return true;
}

// Reading goes on past a failed parameter block so every field is consumed. PostRecord then frees
// the record when either the parameters or the frame's end were wrong.
bool CXrLibrary::OnCliReplayAnswer(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* a = Alloc<XrReplayAnswer>();
    a->nResult = r.I32();
    xrw::GetText(r, a->szDevKey);
    a->nStream = r.I32();
    a->nChannel = r.I32();
    bool hv = false, ha = false;
    bool ok = r.ok() && xrw::GetParams(r, a->video, hv, a->audio, ha);
    a->nLength = r.I32();
    xrw::GetText(r, a->szPath);
    return PostRecord(ok && r.AtEnd(), WM_XR_REPLAY_START_RSP, a, n.id);
}

// The replay callback, read as it is set now, gets the data as a pointer into the frame's payload,
// not a copy, on the client loop thread. With no callback set the frame is dropped.
bool CXrLibrary::OnCliReplayData(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    int media = static_cast<int>(r.U32());
    ReplayFrameInfo info{};
    info.nKeyFlag = r.U32();
    info.dPositionMs = r.F64();
    info.nSequence = r.U32();
    char path[260];
    xrw::GetText(r, path);
    std::string_view data = r.StrView();
    if (!r.AtEnd())
        return false;
    auto [fn, ctx] = CallbackOf(m_replayCb, m_replayCtx);
    if (fn)
        fn(media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), &info, path, ctx);
    return true;
}

// Replay ends and download ends share one layout, an XrRequest. The frame type picks
// WM_XR_REPLAY_STOP or WM_XR_DLOAD_END.
bool CXrLibrary::OnCliRecordEnd(Node& n, const qvdp::FrameHeader& h, qvdp::Reader& r)
{
    auto* q = Alloc<XrRequest>();
    xrw::GetRequest(r, *q);
    return PostRecord(r.AtEnd(), h.type == xrw::REPLAY_END ? WM_XR_REPLAY_STOP : WM_XR_DLOAD_END, q, n.id);
}

// Each by-date frame goes straight to the by-date callback with stream 0. A parameter record is
// passed only when the frame carried it, else null.
bool CXrLibrary::OnCliByDateData(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    char key[kXrKeyLen] = {};
    xrw::GetText(r, key);
    int channel = r.I32();
    int media = static_cast<int>(r.U32());
    ReplayFrameInfo info{};
    info.nKeyFlag = r.U32();
    info.dPositionMs = r.F64();
    info.nSequence = r.U32();
    VideoParamRecord v;
    AudioParamRecord a;
    bool hv = false, ha = false;
    bool ok = r.ok() && xrw::GetParams(r, v, hv, a, ha);
    int first = r.I32();
    int fileLength = r.I32();
    int fileStart = r.I32();
    std::string_view data = r.StrView();
    if (!ok || !r.AtEnd())
        return false;
    auto [fn, ctx] = CallbackOf(m_byDateCb, m_byDateCtx);
    if (fn)
        fn(key, 0, channel, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
           &info, hv ? &v : nullptr, ha ? &a : nullptr, first, fileLength, fileStart, ctx);
    return true;
}

// The end of a by-date replay posts its request record with the node id.
bool CXrLibrary::OnCliByDateEnd(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* q = Alloc<XrByDateRequest>();
    xrw::GetByDate(r, *q);
    return PostRecord(r.AtEnd(), WM_XR_REPLAY_BYDATE_STOP, q, n.id);
}

// The file size arrives as two 32-bit halves: 5 GiB comes as high 1, low 0x40000000.
bool CXrLibrary::OnCliDloadAnswer(Node& n, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    auto* a = Alloc<XrDloadAnswer>();
    a->nResult = r.I32();
    xrw::GetText(r, a->szDevKey);
    a->nStream = r.I32();
    a->nChannel = r.I32();
    a->nSizeLow = r.U32();
    a->nSizeHigh = r.U32();
    xrw::GetText(r, a->szPath);
    return PostRecord(r.AtEnd(), WM_XR_DLOAD_START_RSP, a, n.id);
}

// The offset and total size stay as 32-bit halves and go to the download callback as they arrived,
// with the data pointing into the frame.
bool CXrLibrary::OnCliDloadData(Node&, const qvdp::FrameHeader&, qvdp::Reader& r)
{
    uint32_t offLow = r.U32();
    uint32_t offHigh = r.U32();
    uint32_t sizeLow = r.U32();
    uint32_t sizeHigh = r.U32();
    char path[260];
    xrw::GetText(r, path);
    std::string_view data = r.StrView();
    if (!r.AtEnd())
        return false;
    auto [fn, ctx] = CallbackOf(m_dloadCb, m_dloadCtx);
    if (fn)
        fn(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), offLow, offHigh, sizeLow,
           sizeHigh, path, ctx);
    return true;
}
