// Between the library's two roles: requests of downstream clients for channels of an upstream
// node go up under a number of this node's link, and what comes back under that number goes down
// to the client under its own. Relayed replays and downloads follow the downstream client's pace:
// while it has too much unsent the upstream node is asked to hold that one request (FLOW), so its
// serving thread waits instead of this node buffering the file, and the link's other traffic
// (other clients' live video above all) goes on.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

using namespace xri;

namespace {
bool IsRelayedData(uint16_t type)
{
    return type == xrw::REPLAY_DATA || type == xrw::BYDATE_DATA || type == xrw::DLOAD_DATA;
}
bool IsTransfer(uint16_t type)
{
    return type == xrw::REPLAY_START || type == xrw::BYDATE_START || type == xrw::DLOAD_START;
}
// Whether a frame coming back is the last one of its request.
bool EndsRoute(uint16_t type, const std::string& payload)
{
    switch (type) {
    case xrw::PRESET_LIST:
    case xrw::SEARCH_ANSWER:
    case xrw::DAYMAP_ANSWER:
    case xrw::REPLAY_END:
    case xrw::BYDATE_END:
    case xrw::DLOAD_END:
        return true;
    case xrw::REPLAY_ANSWER:
    case xrw::DLOAD_ANSWER:
        return payload.size() < 4 || xrw::Reader(payload.data(), payload.size()).I32() != 0;   // refused
    default:
        return false;
    }
}
} // namespace

long CXrLibrary::UpstreamFor(const std::string& key)
{
    RelayGetUserIdCallbackFn fn;
    void* ctx;
    {
        std::lock_guard<std::mutex> lock(m_cbSetMu);
        fn = m_getUserId;
        ctx = m_getUserIdCtx;
    }
    if (!fn)
        return 0;
    long node = fn(key.c_str(), 0, 0, ctx);
    if (node <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(node);
    return it != m_nodes.end() && it->second->state == Node::kReady ? node : 0;
}

void CXrLibrary::ForwardUp(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload, long node,
                           const std::string& key, int stream, int channel, const std::string& path)
{
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(node);
        if (it == m_nodes.end())
            return;
        // 0 numbers this node's own requests.
        seq = it->second->nextSeq++;
        if (seq == 0)
            seq = it->second->nextSeq++;
    }
    switch (h.type) {
    case xrw::PRESET_LIST_REQ:
    case xrw::SEARCH_REQ:
    case xrw::DAYMAP_REQ:
    case xrw::REPLAY_START:
    case xrw::BYDATE_START:
    case xrw::DLOAD_START: {
        // What comes back under this number goes to the client under its own.
        std::lock_guard<std::mutex> lock(m_routeMu);
        m_routes[{node, seq}] = Route{c.id, h.seq, h.type, key, stream, channel, path, Clock::NowMs(), c.backlog};
        break;
    }
    default:
        break;   // controls and PTZ have no answer
    }
    xrw::Writer w(h.type, seq);
    w.Raw(payload.data(), payload.size());
    CliSend(node, w.Finish());
}

void CXrLibrary::ForwardEnded(const XrRequest& closed, long upstream)
{
    if (!upstream) {
        auto* q = Alloc<XrRequest>();
        *q = closed;
        Post(WM_XR_VIDEO_CLOSE, q, OwnMalloc(q), 0);
        return;
    }
    ChanKey k{closed.szDevKey, closed.nStream, closed.nChannel};
    bool localReader;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        m_relayed.erase(RelayKey{upstream, closed.szDevKey, closed.nStream, closed.nChannel});
    }
    {
        std::lock_guard<std::mutex> lock(m_cbMu);
        localReader = m_realData.count(k) != 0;
    }
    // A window of this client that shows the channel too keeps the reading upstream.
    if (!localReader) {
        xrw::Writer w(xrw::VIDEO_CLOSE);
        w.Str(closed.szDevKey).I32(closed.nStream).I32(closed.nChannel);
        CliSend(upstream, w.Finish());
    }
}

bool CXrLibrary::AnswerPending(int forwardId)
{
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_forwards.find(forwardId);
    return it != m_forwards.end() && !it->second->answer;
}

void CXrLibrary::RouteDown(Node& n, const qvdp::FrameHeader& h, const std::string& payload)
{
    Route rt;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        auto it = m_routes.find({n.id, h.seq});
        if (it == m_routes.end()) {
            // Its request ended (its client left, or it was stopped): the frame goes nowhere.
            ++n.stale;
            return;
        }
        rt = it->second;
        if (EndsRoute(h.type, payload))
            EraseRoute(it);
    }
    // Relayed as it came; the downstream client reads and checks it.
    xrw::Writer w(h.type, rt.seq);
    w.Raw(payload.data(), payload.size());
    std::string frame = w.Finish();
    if (frame.empty())
        return;
    bool data = IsRelayedData(h.type) && rt.backlog;
    size_t pending = data ? rt.backlog->fetch_add(frame.size()) + frame.size() : 0;
    if (!SrvPost([this, id = rt.connId, f = std::move(frame)]() mutable { SendTo(id, std::move(f)); })) {
        if (data)
            rt.backlog->store(0);
        return;
    }
    if (data && pending > kRelayHoldHigh && !rt.held) {
        // The client falls behind: only this request waits, at the node that serves it.
        bool ask = false;
        {
            std::lock_guard<std::mutex> lock(m_routeMu);
            auto it = m_routes.find({n.id, h.seq});
            if (it != m_routes.end() && !it->second.held) {
                it->second.held = ask = true;
                ++m_heldRoutes;
            }
        }
        if (ask) {
            ++n.flowHolds;
            xrw::Writer hold(xrw::FLOW, h.seq);
            hold.U32(xrw::kFlowHold);
            CliSend(n.id, hold.Finish());
        }
    }
    // A node that goes on sending all the same (one that does not know FLOW) is not read at all
    // until the client drains, so what waits for the client stays bounded.
    if (data && pending > kRelayHardBound)
        HoldForClient(n, rt.backlog);
}

std::map<std::pair<long, uint32_t>, CXrLibrary::Route>::iterator
CXrLibrary::EraseRoute(std::map<std::pair<long, uint32_t>, Route>::iterator it)
{
    if (it->second.held)
        --m_heldRoutes;
    return m_routes.erase(it);
}

// ---- Holding a link for a slow downstream client ----

void CXrLibrary::HoldForClient(Node& n, const Backlog& backlog)
{
    if (n.heldFor || !n.conn)
        return;
    WriteLog(4, "relay node %ld: a downstream client has more than %zu MiB of relayed data unsent: the link waits for it",
             n.id, kRelayHardBound >> 20);
    n.heldFor = backlog;
    n.heldSince = Clock::NowMs();
    n.conn->PauseReading(true);
    ++n.holds;
    ++m_heldNodes;
}

void CXrLibrary::ReleaseHold(Node& n)
{
    if (!n.heldFor)
        return;
    n.heldFor.reset();
    --m_heldNodes;
    if (n.conn)
        n.conn->PauseReading(false);
    // The time the link was not read is not silence.
    n.lastRecv = Clock::NowMs();
}

void CXrLibrary::CheckHolds()
{
    std::vector<std::shared_ptr<Node>> nodes;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        for (auto& [id, n] : m_nodes)
            nodes.push_back(n);
    }
    for (auto& n : nodes)
        if (n->heldFor && n->heldFor->load() <= kRelayHoldLow)
            ReleaseHold(*n);
    if (m_heldRoutes.load() == 0)
        return;
    // Requests whose clients drained go on at their nodes.
    std::vector<std::pair<long, uint32_t>> released;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto& [up, rt] : m_routes)
            if (rt.held && (!rt.backlog || rt.backlog->load() <= kRelayHoldLow)) {
                rt.held = false;
                --m_heldRoutes;
                released.push_back(up);
            }
    }
    for (auto& [node, seq] : released) {
        xrw::Writer w(xrw::FLOW, seq);
        w.U32(xrw::kFlowRelease);
        CliSend(node, w.Finish());
    }
}

void CXrLibrary::WakeHolds()
{
    if (m_heldNodes.load() > 0 || m_heldRoutes.load() > 0)
        CliPost([this] { CheckHolds(); });
}

void CXrLibrary::EndStalledRoutes(Node& n)
{
    Backlog stalled = n.heldFor;
    std::vector<Route> ended;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto it = m_routes.begin(); it != m_routes.end();) {
            if (it->first.first == n.id && it->second.backlog == stalled && IsTransfer(it->second.type)) {
                ended.push_back(it->second);
                it = EraseRoute(it);
            } else {
                ++it;
            }
        }
    }
    WriteLog(4, "relay node %ld: a client took nothing for %llu s: its %zu relayed replays and downloads end", n.id,
             static_cast<unsigned long long>(kRelayHoldMaxMs / 1000), ended.size());
    for (auto& rt : ended) {
        StopUpstream(n.id, rt);
        EndDownstream(rt);
    }
    ReleaseHold(n);
}

// ---- Relayed requests that end ----

void CXrLibrary::StopUpstream(long node, const Route& rt)
{
    if (rt.type == xrw::BYDATE_START) {
        XrByDateRequest q{};
        FillText(q.szDevKey, rt.key.c_str());
        q.nChannel = rt.channel;
        q.nValue = kXrCtrlStop;
        xrw::Writer w(xrw::BYDATE_CTRL);
        xrw::PutByDate(w, q);
        CliSend(node, w.Finish());
    } else if (rt.type == xrw::REPLAY_START || rt.type == xrw::DLOAD_START) {
        XrControlRequest q{};
        FillText(q.szDevKey, rt.key.c_str());
        q.nStream = rt.stream;
        q.nChannel = rt.channel;
        q.nValue = kXrCtrlStop;
        FillText(q.szPath, rt.path.c_str());
        xrw::Writer w(rt.type == xrw::REPLAY_START ? xrw::REPLAY_CTRL : xrw::DLOAD_STOP);
        xrw::PutControl(w, q);
        CliSend(node, w.Finish());
    }
}

void CXrLibrary::EndDownstream(const Route& rt)
{
    if (!IsTransfer(rt.type))
        return;
    xrw::Writer w(rt.type == xrw::REPLAY_START ? xrw::REPLAY_END
                  : rt.type == xrw::DLOAD_START ? xrw::DLOAD_END
                                                : xrw::BYDATE_END,
                  rt.seq);
    if (rt.type == xrw::BYDATE_START) {
        XrByDateRequest q{};
        FillText(q.szDevKey, rt.key.c_str());
        q.nChannel = rt.channel;
        xrw::PutByDate(w, q);
    } else {
        XrRequest q{};
        FillText(q.szDevKey, rt.key.c_str());
        q.nStream = rt.stream;
        q.nChannel = rt.channel;
        FillText(q.szData, rt.path.c_str());
        xrw::PutRequest(w, q);
    }
    SrvPost([this, id = rt.connId, f = w.Finish()]() mutable { SendTo(id, std::move(f)); });
}

void CXrLibrary::EndClientRoutes(uint64_t connId)
{
    // Replays and downloads relayed from upstream nodes for this client stop there.
    std::vector<std::pair<long, Route>> routes;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto it = m_routes.begin(); it != m_routes.end();) {
            if (it->second.connId == connId) {
                routes.push_back({it->first.first, it->second});
                it = EraseRoute(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [node, rt] : routes)
        StopUpstream(node, rt);
}

void CXrLibrary::EndRelayedFrom(long nodeId)
{
    std::vector<int> forwards;
    std::vector<Route> routes;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto it = m_relayed.begin(); it != m_relayed.end();) {
            if (std::get<0>(it->first) == nodeId) {
                forwards.push_back(it->second);
                it = m_relayed.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_routes.begin(); it != m_routes.end();) {
            if (it->first.first == nodeId) {
                routes.push_back(it->second);
                it = EraseRoute(it);
            } else {
                ++it;
            }
        }
    }
    for (int f : forwards)
        CloseDeviceVideo(f);
    // Replays and downloads relayed from the lost node end for their clients.
    for (auto& rt : routes)
        EndDownstream(rt);
}
