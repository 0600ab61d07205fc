// Between the library's two roles: requests of downstream clients for channels of an upstream
// node go up under a number of this node's link, and what comes back under that number goes down
// to the client under its own: only the frames of that request's kinds, its answer once. Relayed
// replays and downloads follow the downstream client's pace: while it has too much unsent the
// upstream node is asked to hold that one request (FLOW), so its serving thread waits instead of
// this node buffering the file, and the link's other traffic (other clients' live video above
// all) goes on. Answers and ends meet the same bound, and a search or day map that gets no answer
// fails to its client in time.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

using namespace xri;

namespace {
// The result of the failure answers and refusals this node makes itself.
constexpr int32_t kFailed = 1;

bool IsTransfer(uint16_t type)
{
    return type == xrw::REPLAY_START || type == xrw::BYDATE_START || type == xrw::DLOAD_START;
}
// Requests that wait for one answer.
bool WaitsForOne(uint16_t type)
{
    return type == xrw::PRESET_LIST_REQ || type == xrw::SEARCH_REQ || type == xrw::DAYMAP_REQ;
}
bool Refused(const std::string& answer)
{
    return answer.size() < 4 || xrw::Reader(answer.data(), answer.size()).I32() != 0;
}

// What a frame coming back under a request's number is to that request: not one of its kinds
// (a live frame, another request's answer, a second answer, data before an accepted answer), its
// accepted answer, its data, or its last frame.
enum class Fit { kForeign, kAnswer, kData, kLast };
Fit FitOf(uint16_t request, bool answered, uint16_t type, const std::string& payload)
{
    switch (request) {
    case xrw::PRESET_LIST_REQ:
        return type == xrw::PRESET_LIST ? Fit::kLast : Fit::kForeign;
    case xrw::SEARCH_REQ:
        return type == xrw::SEARCH_ANSWER ? Fit::kLast : Fit::kForeign;
    case xrw::DAYMAP_REQ:
        return type == xrw::DAYMAP_ANSWER ? Fit::kLast : Fit::kForeign;
    case xrw::REPLAY_START:
    case xrw::DLOAD_START: {
        bool replay = request == xrw::REPLAY_START;
        if (type == (replay ? xrw::REPLAY_ANSWER : xrw::DLOAD_ANSWER) && !answered)
            return Refused(payload) ? Fit::kLast : Fit::kAnswer;
        if (type == (replay ? xrw::REPLAY_DATA : xrw::DLOAD_DATA) && answered)
            return Fit::kData;
        return type == (replay ? xrw::REPLAY_END : xrw::DLOAD_END) ? Fit::kLast : Fit::kForeign;
    }
    case xrw::BYDATE_START:
        if (type == xrw::BYDATE_DATA)
            return Fit::kData;
        return type == xrw::BYDATE_END ? Fit::kLast : Fit::kForeign;
    default:
        return Fit::kForeign;
    }
}

// Whether a frame to pass down fills its kind's fields exactly, as the downstream client reads
// it: a malformed one would make the client close its link to this node.
bool WellFormed(uint16_t type, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    char key[kXrKeyLen];
    char path[260];
    VideoParamRecord v;
    AudioParamRecord a;
    bool hv = false, ha = false;
    switch (type) {
    case xrw::PRESET_LIST:
        xrw::GetText(r, key);
        r.I32();
        r.StrView();
        break;
    case xrw::SEARCH_ANSWER:
        r.I32();
        xrw::GetText(r, key);
        for (int i = 0; i < 5; ++i)   // stream, channel, count, page, client id
            r.I32();
        r.StrView();
        break;
    case xrw::DAYMAP_ANSWER: {
        r.I32();
        xrw::GetText(r, key);
        for (int i = 0; i < 4; ++i)   // channel, year, month, day
            r.I32();
        std::string_view map = r.StrView(1440);
        if (!map.empty() && map.size() != 1440)
            return false;
        break;
    }
    case xrw::REPLAY_ANSWER:
        r.I32();
        xrw::GetText(r, key);
        r.I32();
        r.I32();
        if (!r.ok() || !xrw::GetParams(r, v, hv, a, ha))
            return false;
        r.I32();
        xrw::GetText(r, path);
        break;
    case xrw::REPLAY_DATA:
        r.U32();
        r.U32();
        r.F64();
        r.U32();
        xrw::GetText(r, path);
        r.StrView();
        break;
    case xrw::REPLAY_END:
    case xrw::DLOAD_END: {
        XrRequest q;
        xrw::GetRequest(r, q);
        break;
    }
    case xrw::BYDATE_DATA:
        xrw::GetText(r, key);
        r.I32();
        r.U32();
        r.U32();
        r.F64();
        r.U32();
        if (!r.ok() || !xrw::GetParams(r, v, hv, a, ha))
            return false;
        for (int i = 0; i < 3; ++i)   // first frame, file length, file start
            r.I32();
        r.StrView();
        break;
    case xrw::BYDATE_END: {
        XrByDateRequest q;
        xrw::GetByDate(r, q);
        break;
    }
    case xrw::DLOAD_ANSWER:
        r.I32();
        xrw::GetText(r, key);
        for (int i = 0; i < 2; ++i)   // stream, channel
            r.I32();
        r.U32();
        r.U32();
        xrw::GetText(r, path);
        break;
    case xrw::DLOAD_DATA:
        for (int i = 0; i < 4; ++i)   // offset, size
            r.U32();
        xrw::GetText(r, path);
        r.StrView();
        break;
    default:
        return false;
    }
    return r.AtEnd();
}

// This node's own end frame of a relayed transfer, under the client's number.
std::string EndFrame(uint16_t request, uint32_t seq, const std::string& key, int stream, int channel,
                     const std::string& path)
{
    if (request == xrw::BYDATE_START)
        return xrw::RecordFrame(xrw::BYDATE_END, MakeByDate(key.c_str(), channel), seq);
    XrRequest q = MakeRequest(key.c_str(), stream, channel);
    FillText(q.szData, path.c_str());
    return xrw::RecordFrame(request == xrw::REPLAY_START ? xrw::REPLAY_END : xrw::DLOAD_END, q, seq);
}

// This node's own refusal of a relayed replay or download, under the client's number.
std::string RefusalFrame(uint16_t request, uint32_t seq, const std::string& key, int stream, int channel,
                         const std::string& path)
{
    XrRequest q = MakeRequest(key.c_str(), stream, channel);
    FillText(q.szData, path.c_str());
    xrw::Writer w(request == xrw::REPLAY_START ? xrw::REPLAY_ANSWER : xrw::DLOAD_ANSWER, seq);
    w.I32(kFailed);
    xrw::PutText(w, q.szDevKey);
    w.I32(stream).I32(channel);
    if (request == xrw::REPLAY_START) {
        xrw::PutParams(w, nullptr, nullptr);
        w.I32(0);
    } else {
        w.U32(0).U32(0);
    }
    xrw::PutText(w, q.szData);
    return w.Finish();
}
} // namespace

std::string xri::FailedAnswer(uint16_t requestType, const std::string& request, uint32_t seq)
{
    xrw::Reader r(request.data(), request.size());
    if (requestType == xrw::SEARCH_REQ) {
        XrSearchRequest q{};
        xrw::GetSearch(r, q);
        xrw::Writer w(xrw::SEARCH_ANSWER, seq);
        w.I32(kFailed);
        xrw::PutText(w, q.szDevKey);
        w.I32(q.nStream).I32(q.nChannel).I32(0).I32(q.nPage).I32(q.nClientId).Str("");
        return w.Finish();
    }
    if (requestType == xrw::DAYMAP_REQ) {
        XrByDateRequest q{};
        xrw::GetByDate(r, q);
        xrw::Writer w(xrw::DAYMAP_ANSWER, seq);
        w.I32(kFailed);
        xrw::PutText(w, q.szDevKey);
        w.I32(q.nChannel).I32(q.nYear).I32(q.nMonth).I32(q.nDay).Str("");
        return w.Finish();
    }
    return {};
}

long CXrLibrary::UpstreamFor(const std::string& key)
{
    auto [fn, ctx] = CallbackOf(m_getUserId, m_getUserIdCtx);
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
        // 0 numbers this node's own requests but its searches, which share this counter.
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
        Route rt;
        rt.connId = c.id;
        rt.seq = h.seq;
        rt.type = h.type;
        rt.key = key;
        rt.stream = stream;
        rt.channel = channel;
        rt.path = path;
        rt.opened = Clock::NowMs();
        if (h.type == xrw::SEARCH_REQ || h.type == xrw::DAYMAP_REQ)
            rt.request = payload;
        rt.backlog = c.backlog;
        std::lock_guard<std::mutex> lock(m_routeMu);
        m_routes[{node, seq}] = std::move(rt);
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
    Fit fit;
    bool malformed = false;
    bool refuse = false;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        auto it = m_routes.find({n.id, h.seq});
        // A frame whose request ended (its client left, it was stopped, it was not answered in
        // time) or that is not one of its request's goes nowhere: a live frame under a request's
        // number, a second answer, another request's answer or data.
        fit = it == m_routes.end() ? Fit::kForeign : FitOf(it->second.type, it->second.answered, h.type, payload);
        if (fit == Fit::kForeign) {
            ++n.stale;
            return;
        }
        rt = it->second;
        malformed = !WellFormed(h.type, payload);
        if (fit == Fit::kLast && !malformed) {
            EraseRoute(it);
        } else if (fit == Fit::kAnswer && !malformed) {
            // An accepted replay or download whose client has too much unsent already ends here,
            // before any of its data goes down.
            refuse = rt.backlog && rt.backlog->load() + qvdp::kHeaderSize + payload.size() > kRelayHardBound;
            if (refuse)
                EraseRoute(it);
            else
                it->second.answered = true;
        }
    }
    if (malformed) {
        // As for a malformed frame of this node's own: the link closes (its relayed requests end
        // for their clients), rather than the client closing its link to this node.
        WriteLog(4, "relay node %ld: malformed frame 0x%04X for a relayed request, connection closed", n.id, h.type);
        if (n.conn && n.conn->IsOpen()) {
            n.conn->Close();
            OnCliClosed(n.id, "malformed frame");
        }
        return;
    }
    if (refuse) {
        WriteLog(4, "relay node %ld: a client has more than %zu MiB unsent: its relayed request 0x%04X is refused",
                 n.id, kRelayHardBound >> 20, rt.type);
        StopUpstream(n.id, rt);
        SrvPost([this, id = rt.connId, f = RefusalFrame(rt.type, rt.seq, rt.key, rt.stream, rt.channel, rt.path)]()
                mutable { SendTo(id, std::move(f)); });
        return;
    }
    // Relayed as it came.
    xrw::Writer w(h.type, rt.seq);
    w.Raw(payload.data(), payload.size());
    std::string frame = w.Finish();
    if (frame.empty())
        return;
    if (fit == Fit::kLast) {
        // A request's last frame (its one answer, a refusal, its end) meets the client's bound
        // where its connection is.
        SrvPost([this, node = n.id, type = h.type, rt, f = std::move(frame)]() mutable {
            SendLast(node, type, rt, std::move(f));
        });
        return;
    }
    if (fit == Fit::kAnswer) {
        SrvPost([this, id = rt.connId, f = std::move(frame)]() mutable { SendTo(id, std::move(f)); });
        return;
    }
    // The request's data: it counts toward the client's backlog, which holds the request and then
    // the link.
    bool counted = rt.backlog != nullptr;
    size_t pending = counted ? rt.backlog->fetch_add(frame.size()) + frame.size() : 0;
    if (!SrvPost([this, id = rt.connId, f = std::move(frame)]() mutable { SendTo(id, std::move(f)); })) {
        if (counted)
            rt.backlog->store(0);
        return;
    }
    if (counted && pending > kRelayHoldHigh && !rt.held) {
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
    if (counted && pending > kRelayHardBound)
        HoldForClient(n, rt.backlog);
}

void CXrLibrary::SendLast(long node, uint16_t type, const Route& rt, std::string frame)
{
    auto it = m_srvConns.find(rt.connId);
    if (it == m_srvConns.end() || it->second->gone)
        return;
    size_t pending = it->second->conn->Pending();
    if (pending + frame.size() > kRelayHardBound) {
        // The client has too much unsent already: a short frame of this node's own ends the
        // request in place of what came.
        WriteLog(4, "relay node %ld: a client has %zu MiB unsent: a relayed frame 0x%04X is replaced by this "
                    "node's end of its request", node, pending >> 20, type);
        if (WaitsForOne(rt.type))
            frame = FailedAnswer(rt.type, rt.request, rt.seq);
        else if (type == xrw::REPLAY_ANSWER || type == xrw::DLOAD_ANSWER)
            frame = RefusalFrame(rt.type, rt.seq, rt.key, rt.stream, rt.channel, rt.path);
        else
            frame = EndFrame(rt.type, rt.seq, rt.key, rt.stream, rt.channel, rt.path);
        if (frame.empty())
            return;   // a preset list has no failure answer
    }
    SendTo(rt.connId, std::move(frame));
}

void CXrLibrary::ExpireRoutes(uint64_t now)
{
    std::vector<Route> expired;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto it = m_routes.begin(); it != m_routes.end();) {
            if (WaitsForOne(it->second.type) && now - it->second.opened >= kPresetWaitMs) {
                expired.push_back(it->second);
                it = EraseRoute(it);
            } else {
                ++it;
            }
        }
    }
    // A search or a day map fails to its client; a late answer is dropped as stale.
    for (auto& rt : expired) {
        std::string f = FailedAnswer(rt.type, rt.request, rt.seq);
        if (!f.empty())
            SendTo(rt.connId, std::move(f));
    }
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
    for (auto& n : AllNodes())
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
        XrByDateRequest q = MakeByDate(rt.key.c_str(), rt.channel);
        q.nValue = kXrCtrlStop;
        CliSend(node, xrw::RecordFrame(xrw::BYDATE_CTRL, q));
    } else if (rt.type == xrw::REPLAY_START || rt.type == xrw::DLOAD_START) {
        XrControlRequest q = MakeControl(rt.key.c_str(), rt.stream, rt.channel, kXrCtrlStop, rt.path.c_str());
        CliSend(node, xrw::RecordFrame(rt.type == xrw::REPLAY_START ? xrw::REPLAY_CTRL : xrw::DLOAD_STOP, q));
    }
}

void CXrLibrary::EndDownstream(const Route& rt)
{
    std::string f = IsTransfer(rt.type) ? EndFrame(rt.type, rt.seq, rt.key, rt.stream, rt.channel, rt.path)
                                        : FailedAnswer(rt.type, rt.request, rt.seq);
    if (f.empty())
        return;
    SrvPost([this, id = rt.connId, f = std::move(f)]() mutable { SendTo(id, std::move(f)); });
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
    // Replays and downloads relayed from the lost node end for their clients; searches and day
    // maps fail to them.
    for (auto& rt : routes)
        EndDownstream(rt);
}
