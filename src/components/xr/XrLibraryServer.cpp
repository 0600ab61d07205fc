// The relay server's connections: listening, the greeting, the login with its limits for clients
// that have not logged in (a deadline, one kind of frame, a number, a pace for failed logins from
// one address), the requests of logged-in clients and their sessions, lost links. A connection
// that ends under a send or a read is closed from the loop, never inside the call that found it
// ended, so no caller holds a connection that is gone.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace xri;

namespace {
// An accept that finds no descriptor left waits this long before it tries again.
constexpr uint64_t kAcceptPauseMs = 200;
// A connection that has not logged in is closed after this long whatever its state.
constexpr uint64_t kUnauthenticatedMaxMs = 20000;
} // namespace

bool CXrLibrary::SrvPost(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_srvLoopMu);
    if (!m_srvLoop)
        return false;
    m_srvLoop->Post(std::move(fn));
    return true;
}

int CXrLibrary::StartXR(const char* szLocalAddr, int nPort, int nMaxForward, int nMaxUser)
{
    StopXR();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(nPort));
    if (nPort < 0 || nPort > 65535)
        return 0;
    if (!szLocalAddr || !*szLocalAddr)
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, szLocalAddr, &sa.sin_addr) != 1) {
        WriteLog(3, "XR_StartXR: bad local address %s", szLocalAddr);
        return 0;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0) {
        WriteLog(3, "XR_StartXR: cannot listen on %s:%d", szLocalAddr ? szLocalAddr : "", nPort);
        ::close(fd);
        return 0;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_maxForward = nMaxForward;
    m_maxUser = nMaxUser;
    m_pumpPosted = false;
    auto loop = std::make_unique<CNetLoop>();
    CNetLoop* l = loop.get();
    // The loop is known before the listening socket can wake it.
    m_srv = l;
    {
        std::lock_guard<std::mutex> lock(m_srvLoopMu);
        m_srvLoop = std::move(loop);
    }
    l->Invoke([this, l, fd] {
        m_listenFd = fd;
        l->Add(fd, EPOLLIN, [this](uint32_t) { OnAccept(); });
        ArmTick(*l, m_srvTimer, [this] { SrvTick(); });
    });
    m_listenPort = ntohs(sa.sin_port);
    WriteLog(6, "XR_StartXR: relay server listening on %s:%d", szLocalAddr && *szLocalAddr ? szLocalAddr : "0.0.0.0",
             m_listenPort.load());
    return 1;
}

void CXrLibrary::StopXR()
{
    CNetLoop* loop;
    {
        std::lock_guard<std::mutex> lock(m_srvLoopMu);
        loop = m_srvLoop.get();
    }
    if (!loop)
        return;
    loop->Invoke([this, loop] {
        loop->CancelTimer(m_srvTimer);
        if (m_listenFd >= 0) {
            loop->Remove(m_listenFd);
            ::close(m_listenFd);
            m_listenFd = -1;
        }
        // What the clients had running ends as their loss would end it: the main window is told
        // to stop its serving threads and pulls, relayed requests stop at their nodes.
        for (auto& [id, c] : m_srvConns)
            if (c->state == SrvConn::kReady) {
                EndClientWork(id);
                EndClientRoutes(id);
            }
        for (auto& [id, c] : m_srvConns) {
            loop->CancelTimer(c->timer);
            c->conn->Close();
            c->backlog->store(0);
        }
        m_srvConns.clear();
        m_addrs.clear();
    });
    std::unique_ptr<CNetLoop> dead;
    {
        std::lock_guard<std::mutex> lock(m_srvLoopMu);
        dead = std::move(m_srvLoop);
    }
    dead.reset();
    m_srv = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_sessions.clear();
        m_forwards.clear();
        m_forwardByKey.clear();
        m_stats.clients = 0;
        m_stats.unauthenticated = 0;
    }
    WakeHolds();
    m_listenPort = 0;
    WriteLog(6, "XR_StopXR: relay server stopped");
}

int CXrLibrary::ModifyChannelCount(int nMaxForward, int nMaxUser)
{
    m_maxForward = nMaxForward;
    m_maxUser = nMaxUser;
    return 1;
}

CXrLibrary::ServerStats CXrLibrary::GetServerStats()
{
    std::lock_guard<std::mutex> lock(m_mu);
    ServerStats s = m_stats;
    s.unsentPeak = m_unsentPeak.load(std::memory_order_relaxed);
    s.forwards = static_cast<int>(m_forwards.size());
    s.readers = 0;
    for (auto& [id, f] : m_forwards)
        s.readers += static_cast<int>(f->readers.size());
    s.presetWaits = 0;
    s.heldSessions = 0;
    for (auto& [id, ss] : m_sessions) {
        s.presetWaits += ss.kind == xrw::PRESET_LIST_REQ;
        s.heldSessions += ss.held;
    }
    return s;
}

// ---- Connections ----

void CXrLibrary::OnAccept()
{
    // A few connections per wake: peers that reconnect as fast as they are turned away would
    // otherwise keep this loop accepting, and the clients already in would wait for their frames
    // as long as the flood lasts. The listening socket stays ready, so the rest are taken on the
    // next pass, after the others have had their turn.
    for (size_t n = 0; n < kAcceptsPerWake; ++n) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            AddSrvConn(fd, peer.sin_addr.s_addr);
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // No descriptor left: the waiting connection would wake the loop at once again.
            WriteLog(3, "relay server: cannot accept a connection (%s)", std::strerror(errno));
            m_srv->Modify(m_listenFd, 0);
            m_srv->AddTimer(kAcceptPauseMs, [this] {
                if (m_listenFd >= 0)
                    m_srv->Modify(m_listenFd, EPOLLIN);
            });
        }
        return;
    }
}

uint64_t CXrLibrary::AddSrvConn(int fd, uint32_t peerAddr)
{
    // An address that has its share of connections before the login already gets no more: the
    // newcomer is closed unheard, which costs the server no greeting and takes nothing from the
    // other addresses (nor from that address's own logins under way).
    size_t fromAddr = 0;
    for (auto& [id, c] : m_srvConns)
        fromAddr += c->state != SrvConn::kReady && !c->gone && c->peerAddr == peerAddr;
    if (fromAddr >= kMaxUnauthenticatedPerAddr || !MakeRoomForNewcomer()) {
        ::close(fd);
        std::lock_guard<std::mutex> lock(m_mu);
        ++m_stats.droppedUnauthenticated;
        return 0;
    }
    uint64_t id = m_nextConn++;
    CFrameConn::Callbacks cb;
    cb.onFrame = [this, id](const qvdp::FrameHeader& h, const std::string& p) { OnSrvFrame(id, h, p); };
    cb.onClosed = [this, id](const char* why) { OnSrvConnEnded(id, why); };
    cb.onDrained = [this, id] {
        auto it = m_srvConns.find(id);
        if (it != m_srvConns.end())
            it->second->backlog->store(it->second->conn->Pending());
        Pump();
        WakeHolds();
    };
    auto conn = CFrameConn::Adopt(*m_srv, fd, std::move(cb), xrw::kMagic);
    if (!conn)
        return 0;   // the socket is closed with the connection object
    auto c = std::make_unique<SrvConn>();
    c->id = id;
    c->conn = conn;
    c->peerAddr = peerAddr;
    c->greeted = c->lastRecv = c->lastSend = Clock::NowMs();
    qvdp::RandomBytes(c->serverNonce, sizeof c->serverNonce);
    std::string mac;
    {
        std::lock_guard<std::mutex> lock(m_cbSetMu);
        mac = m_nodeMac;
    }
    xrw::Writer w(xrw::HELLO);
    w.U32(xrw::kMajor).U32(xrw::kMinor).Raw(c->serverNonce, sizeof c->serverNonce).Str(mac);
    m_srvConns[id] = std::move(c);
    UpdateConnStats();
    SendTo(id, w.Finish());
    return id;
}

bool CXrLibrary::MakeRoomForNewcomer()
{
    std::map<uint32_t, size_t> byAddr;
    size_t waiting = 0;
    for (auto& [id, c] : m_srvConns)
        if (c->state != SrvConn::kReady && !c->gone) {
            ++waiting;
            ++byAddr[c->peerAddr];
        }
    if (waiting < kMaxUnauthenticated)
        return true;
    // A refused login goes first, its refusal unsent: it has nothing more to gain. Then one that
    // has not sent its login or whose login waits for its address's turn, from the address that
    // holds the most places (the oldest of it): addresses that connect as fast as they can give up
    // their places before a client that holds one has its login in. Logins being checked are left
    // to finish; when they are all there is, the newcomer is turned away.
    const SrvConn* victim = nullptr;
    for (auto& [id, c] : m_srvConns) {   // ids grow with time
        if (c->gone || c->state == SrvConn::kReady || c->state == SrvConn::kChecking)
            continue;
        if (!victim)
            victim = c.get();
        else if ((c->state == SrvConn::kRefusing) != (victim->state == SrvConn::kRefusing))
            victim = c->state == SrvConn::kRefusing ? c.get() : victim;
        else if (victim->state != SrvConn::kRefusing && byAddr[c->peerAddr] > byAddr[victim->peerAddr])
            victim = c.get();
    }
    if (!victim)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        ++m_stats.droppedUnauthenticated;
    }
    CloseSrvConn(victim->id, "no room for connections that have not logged in");
    return true;
}

void CXrLibrary::UpdateConnStats()
{
    int ready = 0, waiting = 0;
    for (auto& [id, c] : m_srvConns) {
        if (c->gone)
            continue;
        if (c->state == SrvConn::kReady)
            ++ready;
        else
            ++waiting;
    }
    std::lock_guard<std::mutex> lock(m_mu);
    m_stats.clients = ready;
    m_stats.unauthenticated = waiting;
}

int CXrLibrary::ReadyClients() const
{
    int ready = 0;
    for (auto& [id, c] : m_srvConns)
        ready += c->state == SrvConn::kReady && !c->gone;
    return ready;
}

void CXrLibrary::OnSrvConnEnded(uint64_t connId, const char* why)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end() || it->second->gone)
        return;
    it->second->gone = true;
    std::string text = why ? why : "";
    m_srv->Post([this, connId, text] { CloseSrvConn(connId, text.c_str()); });
}

void CXrLibrary::CloseSrvConn(uint64_t connId, const char* why)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end())
        return;
    std::unique_ptr<SrvConn> c = std::move(it->second);
    m_srvConns.erase(it);
    if (c->timer)
        m_srv->CancelTimer(c->timer);
    c->conn->Close();
    // Nothing waits for this client any more: relays held for it go on.
    c->backlog->store(0);
    UpdateConnStats();
    if (c->state == SrvConn::kReady) {
        WriteLog(5, "relay server: \"%s\" gone (%s)", c->user.c_str(), why ? why : "");
        EndClientWork(connId);
        EndClientRoutes(connId);
    }
    WakeHolds();
}

void CXrLibrary::EndClientWork(uint64_t connId)
{
    std::vector<std::pair<UINT, std::pair<void*, int>>> posts;
    std::vector<std::pair<XrRequest, long>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        std::vector<int> fwds;
        for (auto& [id, f] : m_forwards)
            for (auto& rd : f->readers)
                if (rd.connId == connId)
                    fwds.push_back(id);
        for (int id : fwds) {
            XrRequest closed;
            long up = 0;
            if (LeaveForward(id, connId, closed, up))
                ended.push_back({closed, up});
        }
        for (auto sit = m_sessions.begin(); sit != m_sessions.end();) {
            Session& s = sit->second;
            if (s.connId != connId || s.kind == xrw::VIDEO_OPEN) {
                ++sit;
                continue;
            }
            if (s.kind == xrw::SEARCH_REQ || s.kind == xrw::DAYMAP_REQ) {
                // Its answer would find no session: what is done for it can stop.
                posts.push_back({WM_XR_REQUEST_ENDED, {nullptr, sit->first}});
            } else if (s.kind == xrw::REPLAY_START || s.kind == xrw::DLOAD_START) {
                auto* q = Alloc<XrControlRequest>();
                FillText(q->szDevKey, s.key.c_str());
                q->nStream = s.stream;
                q->nChannel = s.channel;
                q->nValue = kXrCtrlStop;
                FillText(q->szPath, s.path.c_str());
                posts.push_back({s.kind == xrw::REPLAY_START ? WM_XR_REPLAY_CTRL : WM_XR_DLOAD_STOP_REQ, {q, sit->first}});
            } else if (s.kind == xrw::BYDATE_START) {
                auto* q = Alloc<XrByDateRequest>();
                FillText(q->szDevKey, s.key.c_str());
                q->nChannel = s.channel;
                q->nValue = kXrCtrlStop;
                posts.push_back({WM_XR_REPLAY_BYDATE_CTRL, {q, sit->first}});
            }
            sit = m_sessions.erase(sit);
        }
    }
    for (auto& [closed, up] : ended)
        ForwardEnded(closed, up);
    for (auto& [msg, rec] : posts)
        Post(msg, rec.first, rec.first ? OwnMalloc(rec.first) : MsgRecord{}, rec.second);
}

void CXrLibrary::SendTo(uint64_t connId, std::string frame)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end() || it->second->gone || frame.empty())
        return;
    // The send may find the connection ended; what it needs is held here, and the connection's
    // close waits for the loop.
    SrvConn& c = *it->second;
    c.lastSend = Clock::NowMs();
    std::shared_ptr<CFrameConn> conn = c.conn;
    Backlog backlog = c.backlog;
    conn->Send(std::move(frame));
    size_t pending = conn->Pending();
    backlog->store(pending);
    if (pending > m_unsentPeak.load(std::memory_order_relaxed))
        m_unsentPeak.store(pending, std::memory_order_relaxed);
}

void CXrLibrary::SendToAll(const std::string& frame)
{
    std::vector<uint64_t> ids;
    for (auto& [id, c] : m_srvConns)
        if (c->state == SrvConn::kReady && !c->gone)
            ids.push_back(id);
    for (uint64_t id : ids)
        SendTo(id, frame);
}

// ---- Logins ----

CXrLibrary::AddrRecord& CXrLibrary::AddrFor(uint32_t peerAddr, uint64_t now)
{
    auto it = m_addrs.find(peerAddr);
    if (it != m_addrs.end()) {
        if (it->second.failures > 0 && now - it->second.lastFail >= kFailureMemoryMs)
            it->second = AddrRecord{};
        return it->second;
    }
    if (m_addrs.size() >= kMaxAddrRecords) {
        // The address whose last failure is oldest is forgotten first.
        auto oldest = m_addrs.begin();
        for (auto a = m_addrs.begin(); a != m_addrs.end(); ++a)
            if (std::max(a->second.lastFail, a->second.nextCheck) < std::max(oldest->second.lastFail, oldest->second.nextCheck))
                oldest = a;
        m_addrs.erase(oldest);
    }
    return m_addrs[peerAddr];
}

void CXrLibrary::Refuse(SrvConn& c, int32_t code, bool log)
{
    if (c.state == SrvConn::kRefusing)
        return;
    c.state = SrvConn::kRefusing;
    c.refusal = code;
    if (log)
        WriteLog(4, "relay server: login of \"%s\" from %s refused (%d)", c.user.c_str(), AddrText(c.peerAddr).c_str(),
                 code);
    m_srv->CancelTimer(c.timer);
    uint64_t id = c.id;
    // The refusal goes out after a pause, so guessing is slow.
    c.timer = m_srv->AddTimer(xrw::kRefusalDelayMs, [this, id] {
        auto it = m_srvConns.find(id);
        if (it == m_srvConns.end())
            return;
        it->second->timer = 0;
        unsigned char zero[xrw::kProofSize]{};
        xrw::Writer w(xrw::LOGIN_ANSWER);
        w.I32(it->second->refusal).Raw(zero, sizeof zero);
        SendTo(id, w.Finish());
        CloseSrvConn(id, "login refused");
    });
}

bool CXrLibrary::OnSrvLogin(SrvConn& c, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    uint32_t major = r.U32();
    r.U32();   // minor: any within the major
    c.user = r.Str(xrw::kMaxUser);
    r.Raw(c.clientNonce, sizeof c.clientNonce);
    c.proof.assign(xrw::kProofSize, '\0');
    r.Raw(c.proof.data(), c.proof.size());
    if (!r.AtEnd())
        return false;
    if (major != xrw::kMajor) {
        Refuse(c, xrw::kLoginVersion);
        return true;
    }
    int maxUser = m_maxUser.load();
    if (maxUser > 0 && ReadyClients() >= maxUser) {
        Refuse(c, xrw::kLoginFull);
        return true;
    }
    // Failed logins from this address space out its next checks; one that would wait too long
    // is refused without asking.
    uint64_t now = Clock::NowMs();
    AddrRecord& a = AddrFor(c.peerAddr, now);
    uint64_t start = std::max(a.nextCheck, now);
    if (start - now > xrw::kLoginCheckMs) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            ++m_stats.throttledLogins;
        }
        Refuse(c, xrw::kLoginRefused, false);
        return true;
    }
    a.nextCheck = start + ThrottleMs(a.failures);
    if (start == now) {
        StartLoginCheck(c);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mu);
        ++m_stats.throttledLogins;
    }
    c.state = SrvConn::kWaiting;
    uint64_t id = c.id;
    c.timer = m_srv->AddTimer(start - now, [this, id] {
        auto it = m_srvConns.find(id);
        if (it == m_srvConns.end() || it->second->state != SrvConn::kWaiting)
            return;
        it->second->timer = 0;
        StartLoginCheck(*it->second);
    });
    return true;
}

void CXrLibrary::StartLoginCheck(SrvConn& c)
{
    c.state = SrvConn::kChecking;
    uint64_t id = c.id;
    // The check counts as a failure of its address from its start, until the main window accepts
    // it or leaves it unanswered: a client that leaves before its refusal, or sends its logins side
    // by side, is paced as one that waits for each refusal.
    uint64_t now = Clock::NowMs();
    AddrRecord& a = AddrFor(c.peerAddr, now);
    ++a.failures;
    a.lastFail = now;
    a.nextCheck = std::max(a.nextCheck, now + ThrottleMs(a.failures));
    c.timer = m_srv->AddTimer(xrw::kLoginCheckMs, [this, id] {
        auto it = m_srvConns.find(id);
        if (it == m_srvConns.end() || it->second->state != SrvConn::kChecking)
            return;
        it->second->timer = 0;
        WriteLog(4, "relay server: login check of \"%s\" not answered", it->second->user.c_str());
        auto addr = m_addrs.find(it->second->peerAddr);
        if (addr != m_addrs.end() && addr->second.failures > 0)
            --addr->second.failures;
        Refuse(*it->second, xrw::kLoginRefused);
    });
    auto st = std::make_shared<XrLoginCheck::State>();
    st->lib = weak_from_this();
    st->connId = id;
    st->user = c.user;
    std::memcpy(st->serverNonce, c.serverNonce, sizeof st->serverNonce);
    std::memcpy(st->clientNonce, c.clientNonce, sizeof st->clientNonce);
    st->proof = c.proof;
    auto* check = new XrLoginCheck(st);
    // A check that cannot be posted is freed at once, which refuses.
    Post(WM_XR_CHECK_LOGIN, check, MsgRecord{check, [](void* p) { delete static_cast<XrLoginCheck*>(p); }}, 0);
}

void CXrLibrary::OnLoginReply(uint64_t connId, bool accepted, const std::string& digest)
{
    SrvPost([this, connId, accepted, digest] { OnLoginDecided(connId, accepted, digest); });
}

void CXrLibrary::OnLoginDecided(uint64_t connId, bool accepted, const std::string& digest)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end() || it->second->gone || it->second->state != SrvConn::kChecking)
        return;
    SrvConn& c = *it->second;
    m_srv->CancelTimer(c.timer);
    c.timer = 0;
    uint64_t now = Clock::NowMs();
    if (!accepted) {
        // Counted as a failure when its check started.
        AddrRecord& a = AddrFor(c.peerAddr, now);
        a.failures = std::max(a.failures, 1);
        a.lastFail = now;
        a.nextCheck = std::max(a.nextCheck, now + ThrottleMs(a.failures));
        Refuse(c, xrw::kLoginRefused);
        return;
    }
    m_addrs.erase(c.peerAddr);
    int maxUser = m_maxUser.load();
    if (maxUser > 0 && ReadyClients() >= maxUser) {
        Refuse(c, xrw::kLoginFull);
        return;
    }
    std::string proof = xrw::ServerProof(digest, c.serverNonce, c.clientNonce, c.user);
    xrw::Writer w(xrw::LOGIN_ANSWER);
    w.I32(xrw::kLoginOk).Raw(proof.data(), proof.size());
    c.state = SrvConn::kReady;
    c.lastRecv = c.lastSend = now;
    std::string user = c.user;
    UpdateConnStats();
    SendTo(connId, w.Finish());
    WriteLog(6, "relay server: \"%s\" logged in", user.c_str());
}

// ---- Frames ----

void CXrLibrary::OnSrvFrame(uint64_t connId, const qvdp::FrameHeader& h, const std::string& payload)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end() || it->second->gone)
        return;
    SrvConn& c = *it->second;
    if (c.state != SrvConn::kReady) {
        // Before its login a client sends its login, once, and nothing else.
        if (h.type == xrw::LOGIN && c.state == SrvConn::kGreeted && OnSrvLogin(c, payload))
            return;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            ++m_stats.droppedUnauthenticated;
        }
        CloseSrvConn(connId, "frame before the login");
        return;
    }
    c.lastRecv = Clock::NowMs();
    if (!xrw::IsKnownType(h.type)) {
        // A newer minor version's frame: skipped by its length.
        std::lock_guard<std::mutex> lock(m_mu);
        ++m_stats.skippedFrames;
        return;
    }
    bool ok;
    switch (h.type) {
    case xrw::HEARTBEAT:
        ok = payload.empty();
        if (ok) {
            std::lock_guard<std::mutex> lock(m_mu);
            ++m_stats.heartbeats;
        }
        break;
    case xrw::LOGIN:
        ok = false;   // logged in already
        break;
    case xrw::DEVLIST_REQ:
        ok = OnDeviceListReq(c, h, payload);
        break;
    case xrw::VIDEO_OPEN:
        ok = OnVideoOpen(c, h, payload);
        break;
    case xrw::VIDEO_CLOSE:
        ok = OnVideoClose(c, payload);
        break;
    case xrw::FLOW:
        ok = OnFlow(c, h, payload);
        break;
    default:
        ok = OnSrvRequest(c, h, payload);
        break;
    }
    if (!ok) {
        WriteLog(4, "relay server: malformed frame 0x%04X from \"%s\", connection closed", h.type, c.user.c_str());
        CloseSrvConn(connId, "malformed frame");
    }
}

bool CXrLibrary::OnDeviceListReq(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload)
{
    if (!payload.empty())
        return false;
    int s;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        s = NewSession(c.id, h.seq, h.type);
    }
    Post(WM_XR_DEVICE_LIST_REQ, nullptr, {}, s);
    return true;
}

long CXrLibrary::SessionClient(int nSession)
{
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_sessions.find(nSession);
    return it == m_sessions.end() ? 0 : static_cast<long>(it->second.connId);
}

int CXrLibrary::NewSession(uint64_t connId, uint32_t seq, uint16_t kind)
{
    int s = m_nextSession++;
    if (m_nextSession <= 0)
        m_nextSession = 1;
    Session& ss = m_sessions[s];
    ss.connId = connId;
    ss.seq = seq;
    ss.kind = kind;
    ss.opened = Clock::NowMs();
    auto it = m_srvConns.find(connId);
    if (it != m_srvConns.end())
        ss.backlog = it->second->backlog;
    return s;
}

namespace {
enum RecKind { kRecRequest, kRecControl, kRecByDate, kRecSearch };
enum SessKind { kSessNone, kSessOnce, kSessKeep, kSessFindFile, kSessFindDate, kSessPresetWait };
struct ReqRoute {
    uint16_t type;
    UINT msg;
    RecKind rec;
    SessKind sess;
    uint16_t owner;   // the frame type that opened the session a control refers to
};
const ReqRoute kRoutes[] = {
    {xrw::PTZ_DIRECTION, WM_XR_PTZ_DIRECTION, kRecRequest, kSessNone, 0},
    {xrw::PTZ_ADVANCE, WM_XR_PTZ_ADVANCE, kRecRequest, kSessNone, 0},
    {xrw::PTZ_PRESET, WM_XR_PTZ_PRESET, kRecRequest, kSessNone, 0},
    {xrw::PRESET_LIST_REQ, WM_XR_PRESET_LIST_REQ, kRecRequest, kSessPresetWait, 0},
    {xrw::SEARCH_REQ, WM_XR_REPLAY_SEARCH_REQ, kRecSearch, kSessOnce, 0},
    {xrw::DAYMAP_REQ, WM_XR_REPLAY_SEARCH_BYDATE_REQ, kRecByDate, kSessOnce, 0},
    {xrw::REPLAY_START, WM_XR_REPLAY_START_REQ, kRecRequest, kSessKeep, 0},
    {xrw::REPLAY_CTRL, WM_XR_REPLAY_CTRL, kRecControl, kSessFindFile, xrw::REPLAY_START},
    {xrw::REPLAY_SEEK, WM_XR_REPLAY_SEEK, kRecControl, kSessFindFile, xrw::REPLAY_START},
    {xrw::REPLAY_SPEED, WM_XR_REPLAY_SPEED, kRecControl, kSessFindFile, xrw::REPLAY_START},
    {xrw::BYDATE_START, WM_XR_REPLAY_BYDATE_START_REQ, kRecByDate, kSessKeep, 0},
    {xrw::BYDATE_CTRL, WM_XR_REPLAY_BYDATE_CTRL, kRecByDate, kSessFindDate, xrw::BYDATE_START},
    {xrw::BYDATE_SEEK, WM_XR_REPLAY_BYDATE_SEEK, kRecByDate, kSessFindDate, xrw::BYDATE_START},
    {xrw::BYDATE_SPEED, WM_XR_REPLAY_BYDATE_SPEED, kRecByDate, kSessFindDate, xrw::BYDATE_START},
    {xrw::DLOAD_START, WM_XR_DLOAD_START_REQ, kRecRequest, kSessKeep, 0},
    {xrw::DLOAD_STOP, WM_XR_DLOAD_STOP_REQ, kRecControl, kSessFindFile, xrw::DLOAD_START},
};

// A request's record read from its payload (malloc'ed, for the message) and the fields that name
// what it is about.
struct ReadRequest {
    void* rec = nullptr;
    std::string key, path;
    int stream = 0, channel = 0, value = 0;
};

// The record of one kind, read into `out` with the key and channel every kind names.
template <class T>
T* ReadInto(xrw::Reader& r, bool (*get)(xrw::Reader&, T&), ReadRequest& out)
{
    auto* q = Alloc<T>();
    out.rec = q;
    get(r, *q);
    out.key = q->szDevKey;
    out.channel = q->nChannel;
    return q;
}

bool ReadRecord(RecKind kind, const std::string& payload, ReadRequest& out)
{
    xrw::Reader r(payload.data(), payload.size());
    switch (kind) {
    case kRecRequest: {
        const XrRequest* q = ReadInto(r, xrw::GetRequest, out);
        out.stream = q->nStream;
        out.path = q->szData;
        break;
    }
    case kRecControl: {
        const XrControlRequest* q = ReadInto(r, xrw::GetControl, out);
        out.stream = q->nStream;
        out.path = q->szPath;
        out.value = q->nValue;
        break;
    }
    case kRecByDate:
        out.value = ReadInto(r, xrw::GetByDate, out)->nValue;
        break;
    case kRecSearch:
        out.stream = ReadInto(r, xrw::GetSearch, out)->nStream;
        break;
    }
    if (r.AtEnd())
        return true;
    std::free(out.rec);
    out.rec = nullptr;
    return false;
}
} // namespace

bool CXrLibrary::OnSrvRequest(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload)
{
    const ReqRoute* route = nullptr;
    for (const ReqRoute& r : kRoutes)
        if (r.type == h.type)
            route = &r;
    if (!route)
        return false;   // a frame of the other direction
    ReadRequest q;
    if (!ReadRecord(route->rec, payload, q))
        return false;
    if (long up = UpstreamFor(q.key)) {
        std::free(q.rec);
        ForwardUp(c, h, payload, up, q.key, q.stream, q.channel, q.path);
        return true;
    }
    int session = OpenSession(c, h, route->sess, route->owner, q.key, q.stream, q.channel, q.path, payload);
    bool stop = h.type == xrw::DLOAD_STOP ||
                ((h.type == xrw::REPLAY_CTRL || h.type == xrw::BYDATE_CTRL) && q.value == kXrCtrlStop);
    if (stop && session) {
        // The client wants no more of it: a serving thread that waits to send on it goes on at
        // once, to its stop.
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_sessions.find(session);
        if (it != m_sessions.end())
            it->second.stopping = true;
    }
    Post(route->msg, q.rec, OwnMalloc(q.rec), session);
    return true;
}

int CXrLibrary::OpenSession(SrvConn& c, const qvdp::FrameHeader& h, int routeSess, uint16_t owner,
                            const std::string& key, int stream, int channel, const std::string& path,
                            const std::string& request)
{
    std::lock_guard<std::mutex> lock(m_mu);
    switch (routeSess) {
    case kSessOnce:
    case kSessKeep:
    case kSessPresetWait: {
        int s = NewSession(c.id, h.seq, h.type);
        Session& ss = m_sessions[s];
        ss.key = key;
        ss.stream = stream;
        ss.channel = channel;
        ss.path = path;
        if (routeSess == kSessOnce)
            ss.request = request;   // for its failure answer when no device answers
        // A preset list request's answer goes by key and channel, not by session.
        return routeSess == kSessPresetWait ? 0 : s;
    }
    case kSessFindFile:
    case kSessFindDate:
        for (auto& [s, ss] : m_sessions)
            if (ss.connId == c.id && ss.kind == owner && ss.key == key &&
                (routeSess == kSessFindFile ? ss.path == path : ss.channel == channel))
                return s;
        return 0;
    default:
        return 0;
    }
}

// ---- Time ----

void CXrLibrary::SrvTick()
{
    uint64_t now = Clock::NowMs();
    std::vector<uint64_t> beat, lost, late;
    for (auto& [id, c] : m_srvConns) {
        if (c->gone)
            continue;
        if (c->state == SrvConn::kReady) {
            if (now - c->lastRecv >= xrw::kLinkLostMs)
                lost.push_back(id);
            else if (now - c->lastSend >= xrw::kHeartbeatMs)
                beat.push_back(id);
        } else if ((c->state == SrvConn::kGreeted && now - c->greeted >= kLoginDeadlineMs) ||
                   now - c->greeted >= kUnauthenticatedMaxMs) {
            late.push_back(id);
        }
    }
    for (uint64_t id : beat)
        SendTo(id, xrw::Writer(xrw::HEARTBEAT).Finish());
    for (uint64_t id : lost)
        CloseSrvConn(id, "link lost");
    if (!late.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_stats.droppedUnauthenticated += late.size();
        }
        for (uint64_t id : late)
            CloseSrvConn(id, "no login in time");
    }
    ExpireWaits(now);
    ReportDrops();
}

void CXrLibrary::ExpireWaits(uint64_t now)
{
    // Preset lists, searches and day maps that no device answered in time: a search or a day map
    // fails to its client (a later answer finds no session), a preset list is forgotten.
    std::vector<std::pair<uint64_t, std::string>> failed;
    std::vector<int> ended;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const Session& s = it->second;
            bool waits = s.kind == xrw::PRESET_LIST_REQ || s.kind == xrw::SEARCH_REQ || s.kind == xrw::DAYMAP_REQ;
            if (waits && now - s.opened >= kPresetWaitMs) {
                failed.push_back({s.connId, FailedAnswer(s.kind, s.request, s.seq)});
                if (s.kind != xrw::PRESET_LIST_REQ)
                    ended.push_back(it->first);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [connId, frame] : failed)
        if (!frame.empty())
            SendTo(connId, std::move(frame));
    // The main window stops the disk scan or device search still under way for them.
    for (int session : ended)
        Post(WM_XR_REQUEST_ENDED, nullptr, {}, session);
    // The same for those relayed to upstream nodes.
    ExpireRoutes(now);
    // Addresses whose failures are forgotten, and that wait for nothing.
    for (auto it = m_addrs.begin(); it != m_addrs.end();) {
        const AddrRecord& a = it->second;
        bool forgotten = a.failures == 0 || now - a.lastFail >= kFailureMemoryMs;
        if (forgotten && a.nextCheck <= now)
            it = m_addrs.erase(it);
        else
            ++it;
    }
}

void CXrLibrary::ReportDrops()
{
    // One line a second at most, however many connections a flood brings.
    uint64_t dropped, throttled;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        dropped = m_stats.droppedUnauthenticated;
        throttled = m_stats.throttledLogins;
    }
    if (dropped != m_reportedDrops || throttled != m_reportedThrottles)
        WriteLog(4, "relay server: %llu connections closed before a login, %llu logins held back or refused unchecked "
                    "after failed logins from their address (so far)",
                 static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(throttled));
    m_reportedDrops = dropped;
    m_reportedThrottles = throttled;
}
