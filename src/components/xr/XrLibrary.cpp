#include "components/xr/XrLibrary.h"

#include "app/Log.h"
#include "components/devlink/FrameConn.h"
#include "components/devlink/NetLoop.h"
#include "components/xr/XrWire.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64_t kTickMs = 1000;
// A reader's queue of frames not yet handed to its connection; a full queue drops to the next
// key frame. The connection itself takes frames while it holds less than kConnHigh unsent bytes.
constexpr size_t kReaderQueueFrames = 128;
constexpr size_t kReaderQueueBytes = 8u << 20;
constexpr size_t kConnHigh = 512u << 10;
// Serving threads (replay, download) wait while their client's connection holds this much.
constexpr size_t kSessionBacklog = 4u << 20;
constexpr int kLoginWaitMs = 5000;

template <class T>
T* Alloc()
{
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

void CopyText(char* dst, size_t size, const char* src)
{
    std::memset(dst, 0, size);
    if (src)
        std::memcpy(dst, src, strnlen(src, size - 1));
}
template <size_t N>
void CopyText(char (&dst)[N], const char* src) { CopyText(dst, N, src); }

std::string Upper(const char* s)
{
    std::string u = s ? s : "";
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

} // namespace

// ---- Login checks ----

struct XrLoginCheck::State {
    std::weak_ptr<CXrLibrary> lib;
    uint64_t connId = 0;
    std::string user;
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    std::string proof;
    std::mutex mu;
    std::string verified;   // the digest that matched the proof
    bool replied = false;
};

XrLoginCheck::XrLoginCheck(std::shared_ptr<State> state) : m_state(std::move(state)) {}

XrLoginCheck::~XrLoginCheck()
{
    // A check dropped without a reply refuses.
    Reply(1);
}

const char* XrLoginCheck::User() const { return m_state ? m_state->user.c_str() : ""; }

bool XrLoginCheck::Verify(const char* szDigestHex) const
{
    if (!m_state || !szDigestHex || !*szDigestHex)
        return false;
    std::string expect = xrw::ClientProof(szDigestHex, m_state->serverNonce, m_state->clientNonce, m_state->user);
    if (!qvdp::DigestEqual(expect, m_state->proof))
        return false;
    std::lock_guard<std::mutex> lock(m_state->mu);
    m_state->verified = Upper(szDigestHex);
    return true;
}

void XrLoginCheck::Reply(int nResult)
{
    if (!m_state)
        return;
    std::string digest;
    {
        std::lock_guard<std::mutex> lock(m_state->mu);
        if (m_state->replied)
            return;
        m_state->replied = true;
        digest = m_state->verified;
    }
    // Accepted only when the handler said so and the client proved a digest the handler named.
    bool accepted = nResult == 0 && !digest.empty();
    if (auto lib = m_state->lib.lock())
        lib->OnLoginReply(m_state->connId, accepted, digest);
}

// ---- Inner records ----

struct CXrLibrary::SrvConn {
    enum State { kGreeted, kChecking, kRefusing, kReady };
    uint64_t id = 0;
    std::shared_ptr<CFrameConn> conn;
    State state = kGreeted;
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    std::string user;
    uint64_t lastRecv = 0;
    uint64_t lastSend = 0;
    uint64_t timer = 0;
    int32_t refusal = 0;
    std::shared_ptr<std::atomic<size_t>> backlog = std::make_shared<std::atomic<size_t>>(0);
};

struct CXrLibrary::Session {
    uint64_t connId = 0;
    uint32_t seq = 0;
    uint16_t kind = 0;        // the frame type that opened it
    int forwardId = 0;
    std::string key;
    int stream = 0;
    int channel = 0;
    std::string path;
    std::shared_ptr<std::atomic<size_t>> backlog;
};

struct CXrLibrary::Reader {
    uint64_t connId = 0;
    bool waitKey = true;
    std::shared_ptr<const std::string> answer;   // sent before any frame
    std::deque<std::shared_ptr<const std::string>> queue;
    size_t bytes = 0;
};

struct CXrLibrary::Forward {
    int id = 0;
    long upstream = 0;   // the node it is relayed from, 0 for this client's own channels
    ChanKey key;
    int session = 0;
    int value = 0;
    std::shared_ptr<const std::string> answer;   // null until the first answer
    std::vector<Reader> readers;
};

struct CXrLibrary::Node {
    enum State { kConnecting, kHelloWait, kLoginSent, kReady };
    long id = 0;
    std::shared_ptr<CFrameConn> conn;   // client loop only
    std::atomic<State> state{kConnecting};
    std::string address;
    int port = 0;
    uint32_t peerAddr = 0;
    std::string user;
    std::string digest;   // until the login is done
    unsigned char serverNonce[xrw::kNonceSize]{};
    unsigned char clientNonce[xrw::kNonceSize]{};
    uint64_t lastRecv = 0;
    uint64_t lastSend = 0;
    std::map<uint32_t, ChanKey> forwards;   // client loop only
    std::atomic<uint32_t> nextSeq{1};
    std::atomic<uint64_t> heartbeats{0};
    std::atomic<uint64_t> skipped{0};
    std::mutex mu;
    std::condition_variable cv;
    int loginResult = -1;   // 0 logged in, 1 failed
};

struct CXrLibrary::Route {
    uint64_t connId = 0;   // the downstream client
    uint32_t seq = 0;      // its request's number
    uint16_t type = 0;
    std::string key;
    int stream = 0;
    int channel = 0;
    std::string path;
};

struct CXrLibrary::RealDataReg {
    RelayRealDataCallbackFn fn = nullptr;
    void* ctx = nullptr;
    int running = 0;
};

// ---- Life ----

std::shared_ptr<CXrLibrary> CXrLibrary::Create() { return std::shared_ptr<CXrLibrary>(new CXrLibrary()); }

CXrLibrary::CXrLibrary() = default;

CXrLibrary::~CXrLibrary() { Shutdown(); }

void CXrLibrary::Shutdown()
{
    StopXR();
    CNetLoop* loop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        loop = m_cliLoop.get();
    }
    if (!loop)
        return;
    loop->Invoke([this, loop] {
        loop->CancelTimer(m_cliTimer);
        std::map<long, std::shared_ptr<Node>> nodes;
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            nodes.swap(m_nodes);
        }
        for (auto& [id, n] : nodes) {
            if (n->conn)
                n->conn->Close();
            n->conn.reset();
            FinishLogin(*n, 1);
        }
    });
    std::unique_ptr<CNetLoop> dead;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        dead = std::move(m_cliLoop);
    }
    dead.reset();
}

void CXrLibrary::SetNodeMac(const char* szMac)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_nodeMac = szMac ? std::string(szMac, strnlen(szMac, xrw::kMaxMac)) : std::string();
}

void CXrLibrary::SetGetUserIdCallback(RelayGetUserIdCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_getUserId = fn;
    m_getUserIdCtx = ctx;
}

void CXrLibrary::SetRealReplayCallback(RelayRealReplayCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_replayCb = fn;
    m_replayCtx = ctx;
}

void CXrLibrary::SetReplayByDateCallback(RelayReplayByDateCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_byDateCb = fn;
    m_byDateCtx = ctx;
}

void CXrLibrary::SetDownloadRealDataCallback(RelayDownloadDataCallbackFn fn, void* ctx)
{
    std::lock_guard<std::mutex> lock(m_cbSetMu);
    m_dloadCb = fn;
    m_dloadCtx = ctx;
}

bool CXrLibrary::Post(UINT msg, void* w, MsgRecord wRec, LPARAM l, MsgRecord lRec)
{
    HWND h = m_hWnd.load();
    if (!h) {
        wRec.Free();
        lRec.Free();
        return false;
    }
    return ::PostMessage(h, msg, reinterpret_cast<WPARAM>(w), l, wRec, lRec) != 0;
}

bool CXrLibrary::KeyOk(const char* szDevKey, const char* what)
{
    if (szDevKey && strnlen(szDevKey, kXrKeyLen) < static_cast<size_t>(kXrKeyLen))
        return true;
    WriteLog(3, "%s: key refused (missing or %d characters or more)", what, kXrKeyLen);
    return false;
}

void CXrLibrary::ArmTick(CNetLoop& loop, uint64_t& timer, std::function<void()> tick)
{
    timer = loop.AddTimer(kTickMs, [this, &loop, &timer, tick] {
        tick();
        ArmTick(loop, timer, tick);
    });
}

// ---- Server ----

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
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
        WriteLog(3, "XR_StartXR: cannot listen on %s:%d", szLocalAddr ? szLocalAddr : "", nPort);
        ::close(fd);
        return 0;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_maxForward = nMaxForward;
    m_maxUser = nMaxUser;
    auto loop = std::make_unique<CNetLoop>();
    CNetLoop* l = loop.get();
    l->Invoke([this, l, fd] {
        m_listenFd = fd;
        l->Add(fd, EPOLLIN, [this](uint32_t) { OnAccept(); });
        ArmTick(*l, m_srvTimer, [this] { SrvTick(); });
    });
    {
        std::lock_guard<std::mutex> lock(m_srvLoopMu);
        m_srvLoop = std::move(loop);
    }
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
        for (auto& [id, c] : m_srvConns) {
            loop->CancelTimer(c->timer);
            c->conn->Close();
        }
        m_srvConns.clear();
    });
    std::unique_ptr<CNetLoop> dead;
    {
        std::lock_guard<std::mutex> lock(m_srvLoopMu);
        dead = std::move(m_srvLoop);
    }
    dead.reset();
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_sessions.clear();
        m_forwards.clear();
        m_forwardByKey.clear();
        m_stats.clients = 0;
    }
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
    s.forwards = static_cast<int>(m_forwards.size());
    s.readers = 0;
    for (auto& [id, f] : m_forwards)
        s.readers += static_cast<int>(f->readers.size());
    return s;
}

void CXrLibrary::OnAccept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        uint64_t id = m_nextConn++;
        CFrameConn::Callbacks cb;
        cb.onFrame = [this, id](const qvdp::FrameHeader& h, const std::string& p) { OnSrvFrame(id, h, p); };
        cb.onClosed = [this, id](const char* why) { CloseSrvConn(id, why); };
        cb.onDrained = [this, id] {
            auto it = m_srvConns.find(id);
            if (it != m_srvConns.end())
                it->second->backlog->store(it->second->conn->Pending());
            Pump();
        };
        auto conn = CFrameConn::Adopt(*m_srvLoop, fd, std::move(cb), xrw::kMagic);
        if (!conn) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<SrvConn>();
        c->id = id;
        c->conn = conn;
        c->lastRecv = c->lastSend = Clock::NowMs();
        qvdp::RandomBytes(c->serverNonce, sizeof c->serverNonce);
        std::string mac;
        {
            std::lock_guard<std::mutex> lock(m_cbSetMu);
            mac = m_nodeMac;
        }
        xrw::Writer w(xrw::HELLO);
        w.U32(xrw::kMajor).U32(xrw::kMinor).Raw(c->serverNonce, sizeof c->serverNonce).Str(mac);
        m_srvConns[id] = std::move(c);
        SendTo(id, w.Finish());
    }
}

void CXrLibrary::SendTo(uint64_t connId, std::string frame)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end() || frame.empty())
        return;
    SrvConn& c = *it->second;
    c.conn->Send(std::move(frame));
    c.lastSend = Clock::NowMs();
    c.backlog->store(c.conn->Pending());
}

void CXrLibrary::SendToAll(const std::string& frame)
{
    for (auto& [id, c] : m_srvConns)
        if (c->state == SrvConn::kReady)
            SendTo(id, frame);
}

void CXrLibrary::Refuse(SrvConn& c, int32_t code)
{
    if (c.state == SrvConn::kRefusing)
        return;
    c.state = SrvConn::kRefusing;
    c.refusal = code;
    WriteLog(4, "relay server: login of \"%s\" refused (%d)", c.user.c_str(), code);
    m_srvLoop->CancelTimer(c.timer);
    uint64_t id = c.id;
    // The refusal goes out after a pause, so guessing is slow.
    c.timer = m_srvLoop->AddTimer(xrw::kRefusalDelayMs, [this, id] {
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

void CXrLibrary::OnLoginReply(uint64_t connId, bool accepted, const std::string& digest)
{
    SrvPost([this, connId, accepted, digest] {
        auto it = m_srvConns.find(connId);
        if (it == m_srvConns.end() || it->second->state != SrvConn::kChecking)
            return;
        SrvConn& c = *it->second;
        m_srvLoop->CancelTimer(c.timer);
        c.timer = 0;
        if (!accepted) {
            Refuse(c, xrw::kLoginRefused);
            return;
        }
        int maxUser = m_maxUser.load();
        int ready = 0;
        for (auto& [id, o] : m_srvConns)
            ready += o->state == SrvConn::kReady;
        if (maxUser > 0 && ready >= maxUser) {
            Refuse(c, xrw::kLoginFull);
            return;
        }
        std::string proof = xrw::ServerProof(digest, c.serverNonce, c.clientNonce, c.user);
        xrw::Writer w(xrw::LOGIN_ANSWER);
        w.I32(xrw::kLoginOk).Raw(proof.data(), proof.size());
        c.state = SrvConn::kReady;
        SendTo(connId, w.Finish());
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_stats.clients = ready + 1;
        }
        WriteLog(6, "relay server: \"%s\" logged in", c.user.c_str());
    });
}

bool CXrLibrary::OnSrvLogin(SrvConn& c, const std::string& payload)
{
    if (c.state != SrvConn::kGreeted)
        return false;
    xrw::Reader r(payload.data(), payload.size());
    uint32_t major = r.U32();
    r.U32();   // minor: any within the major
    c.user = r.Str(xrw::kMaxUser);
    r.Raw(c.clientNonce, sizeof c.clientNonce);
    std::string proof(xrw::kProofSize, '\0');
    r.Raw(proof.data(), proof.size());
    if (!r.AtEnd())
        return false;
    if (major != xrw::kMajor) {
        Refuse(c, xrw::kLoginVersion);
        return true;
    }
    int maxUser = m_maxUser.load();
    int ready = 0;
    for (auto& [id, o] : m_srvConns)
        ready += o->state == SrvConn::kReady;
    if (maxUser > 0 && ready >= maxUser) {
        Refuse(c, xrw::kLoginFull);
        return true;
    }
    c.state = SrvConn::kChecking;
    uint64_t id = c.id;
    c.timer = m_srvLoop->AddTimer(xrw::kLoginCheckMs, [this, id] {
        auto it = m_srvConns.find(id);
        if (it == m_srvConns.end() || it->second->state != SrvConn::kChecking)
            return;
        it->second->timer = 0;
        WriteLog(4, "relay server: login check of \"%s\" not answered", it->second->user.c_str());
        Refuse(*it->second, xrw::kLoginRefused);
    });
    auto st = std::make_shared<XrLoginCheck::State>();
    st->lib = weak_from_this();
    st->connId = id;
    st->user = c.user;
    std::memcpy(st->serverNonce, c.serverNonce, sizeof st->serverNonce);
    std::memcpy(st->clientNonce, c.clientNonce, sizeof st->clientNonce);
    st->proof = proof;
    auto* check = new XrLoginCheck(st);
    // A check that cannot be posted is freed at once, which refuses.
    Post(WM_XR_CHECK_LOGIN, check, MsgRecord{check, [](void* p) { delete static_cast<XrLoginCheck*>(p); }}, 0);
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
    auto it = m_srvConns.find(connId);
    if (it != m_srvConns.end())
        ss.backlog = it->second->backlog;
    return s;
}

void CXrLibrary::OnSrvFrame(uint64_t connId, const qvdp::FrameHeader& h, const std::string& payload)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end())
        return;
    SrvConn& c = *it->second;
    c.lastRecv = Clock::NowMs();
    if (!xrw::IsKnownType(h.type)) {
        // A newer minor version's frame: skipped by its length.
        std::lock_guard<std::mutex> lock(m_mu);
        ++m_stats.skippedFrames;
        return;
    }
    bool ok;
    if (h.type == xrw::HEARTBEAT) {
        ok = payload.empty();
        if (ok) {
            std::lock_guard<std::mutex> lock(m_mu);
            ++m_stats.heartbeats;
        }
    } else if (h.type == xrw::LOGIN) {
        ok = OnSrvLogin(c, payload);
    } else if (c.state != SrvConn::kReady) {
        ok = false;
    } else if (h.type == xrw::DEVLIST_REQ) {
        ok = payload.empty();
        if (ok) {
            int s;
            {
                std::lock_guard<std::mutex> lock(m_mu);
                s = NewSession(connId, h.seq, h.type);
            }
            Post(WM_XR_DEVICE_LIST_REQ, nullptr, {}, s);
        }
    } else if (h.type == xrw::VIDEO_OPEN) {
        ok = OnVideoOpen(c, h, payload);
    } else if (h.type == xrw::VIDEO_CLOSE) {
        ok = OnVideoClose(c, payload);
    } else {
        ok = OnSrvRequest(c, h, payload);
    }
    if (!ok) {
        WriteLog(4, "relay server: malformed frame 0x%04X from \"%s\", connection closed", h.type, c.user.c_str());
        CloseSrvConn(connId, "malformed frame");
    }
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
} // namespace

bool CXrLibrary::OnSrvRequest(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload)
{
    const ReqRoute* route = nullptr;
    for (const ReqRoute& r : kRoutes)
        if (r.type == h.type)
            route = &r;
    if (!route)
        return false;   // a frame of the other direction
    xrw::Reader r(payload.data(), payload.size());
    void* rec = nullptr;
    std::string key, path;
    int stream = 0, channel = 0;
    switch (route->rec) {
    case kRecRequest: {
        auto* q = Alloc<XrRequest>();
        xrw::GetRequest(r, *q);
        rec = q;
        key = q->szDevKey;
        stream = q->nStream;
        channel = q->nChannel;
        path = q->szData;
        break;
    }
    case kRecControl: {
        auto* q = Alloc<XrControlRequest>();
        xrw::GetControl(r, *q);
        rec = q;
        key = q->szDevKey;
        stream = q->nStream;
        channel = q->nChannel;
        path = q->szPath;
        break;
    }
    case kRecByDate: {
        auto* q = Alloc<XrByDateRequest>();
        xrw::GetByDate(r, *q);
        rec = q;
        key = q->szDevKey;
        channel = q->nChannel;
        break;
    }
    case kRecSearch: {
        auto* q = Alloc<XrSearchRequest>();
        xrw::GetSearch(r, *q);
        rec = q;
        key = q->szDevKey;
        stream = q->nStream;
        channel = q->nChannel;
        break;
    }
    }
    if (!r.AtEnd()) {
        std::free(rec);
        return false;
    }
    if (long up = UpstreamFor(key)) {
        std::free(rec);
        ForwardUp(c, h, payload, up, key, stream, channel, path);
        return true;
    }
    int session = 0;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        switch (route->sess) {
        case kSessNone:
            break;
        case kSessOnce:
        case kSessKeep:
        case kSessPresetWait: {
            int s = NewSession(c.id, h.seq, h.type);
            Session& ss = m_sessions[s];
            ss.key = key;
            ss.stream = stream;
            ss.channel = channel;
            ss.path = path;
            // A preset list request's answer goes by key and channel, not by session.
            session = route->sess == kSessPresetWait ? 0 : s;
            break;
        }
        case kSessFindFile:
        case kSessFindDate:
            for (auto& [s, ss] : m_sessions)
                if (ss.connId == c.id && ss.kind == route->owner && ss.key == key &&
                    (route->sess == kSessFindFile ? ss.path == path : ss.channel == channel)) {
                    session = s;
                    break;
                }
            break;
        }
    }
    Post(route->msg, rec, OwnMalloc(rec), session);
    return true;
}

bool CXrLibrary::OnVideoOpen(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    char key[kXrKeyLen];
    xrw::GetText(r, key);
    int stream = r.I32();
    int channel = r.I32();
    int value = r.I32();
    if (!r.AtEnd())
        return false;
    ChanKey k{key, stream, channel};
    long up = UpstreamFor(key);
    bool post = false;
    bool refuse = false;
    int session = 0;
    int newForward = 0;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto fi = m_forwardByKey.find(k);
        // A client that asks again for a channel it reads replaces its old session.
        if (fi != m_forwardByKey.end()) {
            Forward& f = *m_forwards[fi->second];
            for (auto rit = f.readers.begin(); rit != f.readers.end(); ++rit)
                if (rit->connId == c.id) {
                    f.readers.erase(rit);
                    break;
                }
        }
        if (fi == m_forwardByKey.end()) {
            int maxForward = m_maxForward.load();
            if (maxForward > 0 && static_cast<int>(m_forwards.size()) >= maxForward) {
                refuse = true;
            } else {
                auto f = std::make_unique<Forward>();
                f->id = m_nextForward++;
                f->key = k;
                f->value = value;
                f->upstream = up;
                newForward = f->id;
                session = NewSession(c.id, h.seq, xrw::VIDEO_OPEN);
                m_sessions[session].forwardId = f->id;
                m_sessions[session].key = key;
                m_sessions[session].stream = stream;
                m_sessions[session].channel = channel;
                f->session = session;
                fi = m_forwardByKey.emplace(k, f->id).first;
                m_forwards[f->id] = std::move(f);
                post = true;
            }
        }
        if (!refuse) {
            Forward& f = *m_forwards[fi->second];
            Reader rd;
            rd.connId = c.id;
            rd.answer = f.answer;
            f.readers.push_back(std::move(rd));
        }
    }
    if (refuse) {
        WriteLog(4, "relay server: video of %s refused, %d forwards running", key, m_maxForward.load());
        xrw::Writer w(xrw::VIDEO_ANSWER, h.seq);
        w.I32(1).U32(0).Str(key).I32(stream).I32(channel);
        xrw::PutParams(w, nullptr, nullptr);
        SendTo(c.id, w.Finish());
        return true;
    }
    if (post && up) {
        // The channel is an upstream node's: this library reads it there and relays it.
        {
            std::lock_guard<std::mutex> lock(m_routeMu);
            m_relayed[RelayKey{up, key, stream, channel}] = newForward;
        }
        xrw::Writer w(xrw::VIDEO_OPEN);
        w.Str(key).I32(stream).I32(channel).I32(value);
        CliSend(up, w.Finish());
    } else if (post) {
        auto* q = Alloc<XrRequest>();
        CopyText(q->szDevKey, key);
        q->nStream = stream;
        q->nChannel = channel;
        std::memcpy(q->szData, &value, sizeof value);
        Post(WM_XR_VIDEO_REQ, q, OwnMalloc(q), session);
    } else {
        Pump();   // the answer, when there is one already
    }
    return true;
}

bool CXrLibrary::LeaveForward(int forwardId, uint64_t connId, XrRequest& closed, long& upstream)
{
    auto it = m_forwards.find(forwardId);
    if (it == m_forwards.end())
        return false;
    Forward& f = *it->second;
    for (auto rit = f.readers.begin(); rit != f.readers.end(); ++rit)
        if (rit->connId == connId) {
            f.readers.erase(rit);
            break;
        }
    if (!f.readers.empty())
        return false;
    std::memset(&closed, 0, sizeof closed);
    CopyText(closed.szDevKey, std::get<0>(f.key).c_str());
    closed.nStream = std::get<1>(f.key);
    closed.nChannel = std::get<2>(f.key);
    upstream = f.upstream;
    m_sessions.erase(f.session);
    m_forwardByKey.erase(f.key);
    m_forwards.erase(it);
    return true;
}

bool CXrLibrary::OnVideoClose(SrvConn& c, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    char key[kXrKeyLen];
    xrw::GetText(r, key);
    int stream = r.I32();
    int channel = r.I32();
    if (!r.AtEnd())
        return false;
    XrRequest closed;
    bool last = false;
    long up = 0;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto fi = m_forwardByKey.find(ChanKey{key, stream, channel});
        if (fi != m_forwardByKey.end())
            last = LeaveForward(fi->second, c.id, closed, up);
    }
    if (last)
        ForwardEnded(closed, up);
    return true;
}

void CXrLibrary::CloseSrvConn(uint64_t connId, const char* why)
{
    auto it = m_srvConns.find(connId);
    if (it == m_srvConns.end())
        return;
    std::unique_ptr<SrvConn> c = std::move(it->second);
    m_srvConns.erase(it);
    if (c->timer)
        m_srvLoop->CancelTimer(c->timer);
    c->conn->Close();
    bool wasReady = c->state == SrvConn::kReady;
    if (wasReady)
        WriteLog(5, "relay server: \"%s\" gone (%s)", c->user.c_str(), why ? why : "");
    // End what the client had running, as its own close requests would.
    std::vector<std::pair<UINT, std::pair<void*, int>>> posts;
    std::vector<std::pair<XrRequest, long>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (wasReady && m_stats.clients > 0)
            --m_stats.clients;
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
            if (s.kind == xrw::REPLAY_START || s.kind == xrw::DLOAD_START) {
                auto* q = Alloc<XrControlRequest>();
                CopyText(q->szDevKey, s.key.c_str());
                q->nStream = s.stream;
                q->nChannel = s.channel;
                q->nValue = kXrCtrlStop;
                CopyText(q->szPath, s.path.c_str());
                posts.push_back({s.kind == xrw::REPLAY_START ? WM_XR_REPLAY_CTRL : WM_XR_DLOAD_STOP_REQ, {q, sit->first}});
            } else if (s.kind == xrw::BYDATE_START) {
                auto* q = Alloc<XrByDateRequest>();
                CopyText(q->szDevKey, s.key.c_str());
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
        Post(msg, rec.first, OwnMalloc(rec.first), rec.second);
    // Replays and downloads relayed from upstream nodes for this client stop there.
    std::vector<std::pair<long, Route>> routes;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        for (auto it = m_routes.begin(); it != m_routes.end();) {
            if (it->second.connId == connId) {
                routes.push_back({it->first.first, it->second});
                it = m_routes.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [node, rt] : routes) {
        if (rt.type == xrw::BYDATE_START) {
            XrByDateRequest q{};
            CopyText(q.szDevKey, rt.key.c_str());
            q.nChannel = rt.channel;
            q.nValue = kXrCtrlStop;
            xrw::Writer w(xrw::BYDATE_CTRL);
            xrw::PutByDate(w, q);
            CliSend(node, w.Finish());
        } else if (rt.type == xrw::REPLAY_START || rt.type == xrw::DLOAD_START) {
            XrControlRequest q{};
            CopyText(q.szDevKey, rt.key.c_str());
            q.nStream = rt.stream;
            q.nChannel = rt.channel;
            q.nValue = kXrCtrlStop;
            CopyText(q.szPath, rt.path.c_str());
            xrw::Writer w(rt.type == xrw::REPLAY_START ? xrw::REPLAY_CTRL : xrw::DLOAD_STOP);
            xrw::PutControl(w, q);
            CliSend(node, w.Finish());
        }
    }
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
        m_routes[{node, seq}] = Route{c.id, h.seq, h.type, key, stream, channel, path};
        break;
    }
    default:
        break;   // controls and PTZ have no answer
    }
    xrw::Writer w(h.type, seq);
    w.Raw(payload.data(), payload.size());
    CliSend(node, w.Finish());
}

void CXrLibrary::SrvTick()
{
    uint64_t now = Clock::NowMs();
    std::vector<uint64_t> lost;
    for (auto& [id, c] : m_srvConns) {
        if (now - c->lastRecv >= xrw::kLinkLostMs && c->state != SrvConn::kRefusing)
            lost.push_back(id);
        else if (c->state == SrvConn::kReady && now - c->lastSend >= xrw::kHeartbeatMs)
            SendTo(id, xrw::Writer(xrw::HEARTBEAT).Finish());
    }
    for (uint64_t id : lost)
        CloseSrvConn(id, "link lost");
}

// ---- Server: device lists, states, alarms ----

void CXrLibrary::SendOnSession(int nSession, uint16_t type, const std::function<void(qvdp::Writer&)>& fill, bool erase,
                               bool pace)
{
    uint64_t connId;
    uint32_t seq;
    std::shared_ptr<std::atomic<size_t>> backlog;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_sessions.find(nSession);
        if (it == m_sessions.end())
            return;
        connId = it->second.connId;
        seq = it->second.seq;
        backlog = it->second.backlog;
        if (erase)
            m_sessions.erase(it);
    }
    xrw::Writer w(type, seq);
    fill(w);
    std::string frame = w.Finish();
    if (frame.empty())
        return;
    if (pace && backlog) {
        // A serving thread waits while its client takes the data more slowly than it reads it.
        for (int i = 0; i < 2000 && backlog->load() > kSessionBacklog; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mu);
                if (!m_sessions.count(nSession))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        backlog->fetch_add(frame.size());
    }
    SrvPost([this, connId, f = std::move(frame)]() mutable { SendTo(connId, std::move(f)); });
}

void CXrLibrary::RspDeviceList(int nResult, int nSession, const XrDeviceItem* pItems, int nCount)
{
    std::vector<const XrDeviceItem*> filled;
    if (nResult == 0 && pItems)
        for (int i = 0; i < nCount; ++i)
            if (pItems[i].nOwnIndex != 0)   // slots left empty are not sent
                filled.push_back(&pItems[i]);
    SendOnSession(nSession, xrw::DEVLIST_ANSWER, [&](qvdp::Writer& w) {
        w.I32(nResult).U32(static_cast<uint32_t>(filled.size()));
        for (auto* it : filled)
            xrw::PutItem(w, *it);
    }, true);
}

void CXrLibrary::NotifyUpdateDeviceList()
{
    SrvPost([this] { SendToAll(xrw::Writer(xrw::DEVLIST_CHANGED).Finish()); });
}

void CXrLibrary::ReportDeviceState(const char* szDevKey, int nChannel, int nState)
{
    if (!KeyOk(szDevKey, "XR_ReportDeviceState"))
        return;
    xrw::Writer w(xrw::DEVICE_STATE);
    w.Str(szDevKey).I32(nChannel).I32(nState);
    SrvPost([this, f = w.Finish()] { SendToAll(f); });
}

void CXrLibrary::ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm)
{
    if (!pAlarm || !KeyOk(szDevKey, "XR_ReportAlarmInfo"))
        return;
    xrw::Writer w(xrw::ALARM);
    w.Str(szDevKey).I32(nChannel);
    xrw::PutAlarm(w, *pAlarm);
    SrvPost([this, f = w.Finish()] { SendToAll(f); });
}

// ---- Server: live video ----

int CXrLibrary::RspDeviceVideo(int nResult, const char* szDevKey, int nStream, int nChannel, int nValue, int nSession,
                               const VideoParamRecord* pVideo, const AudioParamRecord* pAudio)
{
    (void)szDevKey;
    (void)nStream;
    (void)nChannel;
    (void)nValue;
    int forwardId;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto sit = m_sessions.find(nSession);
        if (sit == m_sessions.end() || sit->second.kind != xrw::VIDEO_OPEN)
            return 0;
        forwardId = sit->second.forwardId;
    }
    return AnswerForward(forwardId, nResult, pVideo, pAudio);
}

int CXrLibrary::AnswerForward(int forwardId, int nResult, const VideoParamRecord* pVideo, const AudioParamRecord* pAudio)
{
    std::vector<uint64_t> refused;
    std::shared_ptr<const std::string> frame;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto fit = m_forwards.find(forwardId);
        if (fit == m_forwards.end())
            return 0;
        Forward& f = *fit->second;
        auto sit = m_sessions.find(f.session);
        xrw::Writer w(xrw::VIDEO_ANSWER, sit != m_sessions.end() ? sit->second.seq : 0);
        w.I32(nResult == 0 ? 0 : 1).U32(nResult == 0 ? static_cast<uint32_t>(f.id) : 0u).Str(std::get<0>(f.key));
        w.I32(std::get<1>(f.key)).I32(std::get<2>(f.key));
        if (nResult == 0)
            xrw::PutParams(w, pVideo, pAudio);
        else
            xrw::PutParams(w, nullptr, nullptr);
        frame = std::make_shared<const std::string>(w.Finish());
        if (nResult == 0) {
            f.answer = frame;
            for (auto& rd : f.readers)
                rd.answer = frame;
        } else {
            for (auto& rd : f.readers)
                refused.push_back(rd.connId);
            m_sessions.erase(f.session);
            m_forwardByKey.erase(f.key);
            m_forwards.erase(fit);
        }
    }
    if (nResult != 0) {
        SrvPost([this, refused, frame] {
            for (uint64_t id : refused)
                SendTo(id, *frame);
        });
        return 0;
    }
    if (!m_pumpPosted.exchange(true))
        SrvPost([this] { Pump(); });
    return forwardId;
}

void CXrLibrary::ReportAVData(int hForward, int nMedia, const unsigned char* pData, int nLen,
                              const RelayFrameInfo* pInfo)
{
    if (hForward <= 0 || !pData || nLen <= 0)
        return;
    uint32_t flags = pInfo ? pInfo->nFlags : 0;
    if (nLen > static_cast<int>(qvdp::kMaxPayload) - 64) {
        // Too large for a frame of the protocol: the readers go on from the next key frame
        // rather than decode frames that refer to a missing one.
        WriteLog(4, "relay server: frame of %d bytes not forwarded", nLen);
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_forwards.find(hForward);
        if (it != m_forwards.end())
            for (auto& rd : it->second->readers)
                rd.waitKey = true;
        return;
    }
    // The frame is built once; every reader queues a reference to it.
    xrw::Writer w(xrw::VIDEO_FRAME);
    w.U32(static_cast<uint32_t>(hForward)).U32(static_cast<uint32_t>(nMedia)).U32(flags);
    w.F64(pInfo ? pInfo->dTimeMs : 0.0).U32(pInfo ? pInfo->nSequence : 0).Blob(pData, static_cast<size_t>(nLen));
    auto frame = std::make_shared<const std::string>(w.Finish());
    bool key = nMedia == 0 && (flags & 1) != 0;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_forwards.find(hForward);
        if (it == m_forwards.end())
            return;
        for (auto& rd : it->second->readers) {
            if (rd.queue.size() >= kReaderQueueFrames || rd.bytes + frame->size() > kReaderQueueBytes) {
                // This reader fell behind: it goes on from the next key frame.
                m_stats.framesDropped += rd.queue.size() + 1;
                rd.queue.clear();
                rd.bytes = 0;
                rd.waitKey = true;
            }
            if (rd.waitKey) {
                if (!key)
                    continue;
                rd.waitKey = false;
            }
            rd.queue.push_back(frame);
            rd.bytes += frame->size();
        }
    }
    if (!m_pumpPosted.exchange(true))
        SrvPost([this] { Pump(); });
}

void CXrLibrary::Pump()
{
    m_pumpPosted = false;
    // Rounds until every queue is empty or its connection holds kConnHigh unsent bytes: then the
    // connection's drain calls this again.
    for (int round = 0; round < 64; ++round) {
        std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>> out;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            for (auto& [id, f] : m_forwards) {
                for (auto& rd : f->readers) {
                    auto ci = m_srvConns.find(rd.connId);
                    if (ci == m_srvConns.end())
                        continue;
                    size_t pending = ci->second->conn->Pending();
                    if (rd.answer) {
                        out.push_back({rd.connId, rd.answer});
                        pending += rd.answer->size();
                        rd.answer.reset();
                    }
                    while (!rd.queue.empty() && pending < kConnHigh) {
                        pending += rd.queue.front()->size();
                        rd.bytes -= rd.queue.front()->size();
                        out.push_back({rd.connId, std::move(rd.queue.front())});
                        rd.queue.pop_front();
                    }
                }
            }
        }
        if (out.empty())
            return;
        for (auto& [id, frame] : out)
            SendTo(id, *frame);
    }
    if (!m_pumpPosted.exchange(true))
        SrvPost([this] { Pump(); });
}

void CXrLibrary::CloseDeviceVideo(int hForward)
{
    std::vector<uint64_t> readers;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_forwards.find(hForward);
        if (it == m_forwards.end())
            return;
        for (auto& rd : it->second->readers)
            readers.push_back(rd.connId);
        m_sessions.erase(it->second->session);
        m_forwardByKey.erase(it->second->key);
        m_forwards.erase(it);
    }
    xrw::Writer w(xrw::VIDEO_END);
    w.U32(static_cast<uint32_t>(hForward));
    SrvPost([this, readers, f = w.Finish()] {
        for (uint64_t id : readers)
            SendTo(id, f);
    });
}

// ---- Server: PTZ presets and recordings ----

void CXrLibrary::RspInvitePreset(const char* szDevKey, int nChannel, const char* szList)
{
    if (!KeyOk(szDevKey, "XR_RspInvitePreset"))
        return;
    std::vector<std::pair<uint64_t, uint32_t>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second.kind == xrw::PRESET_LIST_REQ && it->second.key == szDevKey && it->second.channel == nChannel) {
                waiting.push_back({it->second.connId, it->second.seq});
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (waiting.empty())
        return;
    std::string list = szList ? szList : "";
    SrvPost([this, waiting, key = std::string(szDevKey), nChannel, list] {
        for (auto& [connId, seq] : waiting) {
            xrw::Writer w(xrw::PRESET_LIST, seq);
            w.Str(key).I32(nChannel).Str(list);
            SendTo(connId, w.Finish());
        }
    });
}

void CXrLibrary::RspReplaySearch(int nResult, int nClientId, int nSession, const XrSearchRequest* pReq, int nCount,
                                 const char* szText)
{
    SendOnSession(nSession, xrw::SEARCH_ANSWER, [&](qvdp::Writer& w) {
        w.I32(nResult);
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(pReq ? pReq->nStream : 0).I32(pReq ? pReq->nChannel : 0).I32(nCount).I32(pReq ? pReq->nPage : 0);
        w.I32(nClientId).Str(szText ? szText : "");
    }, true);
}

void CXrLibrary::RspReplaySearchByDate(int nResult, int nClientId, int nSession, const XrByDateRequest* pReq,
                                       int nChannel, const char* szMinuteMap, const XrAutomationDate* pDay)
{
    (void)nClientId;
    (void)pDay;
    std::string_view map;
    if (nResult == 0 && szMinuteMap && strnlen(szMinuteMap, 1441) == 1440)
        map = std::string_view(szMinuteMap, 1440);
    SendOnSession(nSession, xrw::DAYMAP_ANSWER, [&](qvdp::Writer& w) {
        w.I32(nResult);
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(nChannel).I32(pReq ? pReq->nYear : 0).I32(pReq ? pReq->nMonth : 0).I32(pReq ? pReq->nDay : 0).Str(map);
    }, true);
}

void CXrLibrary::RspReplayStart(int nResult, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                                const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, const char* szPath,
                                int nLength)
{
    // A refusal ends the session; an accepted replay keeps it until its stop.
    SendOnSession(nSession, xrw::REPLAY_ANSWER, [&](qvdp::Writer& w) {
        w.I32(nResult);
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(nStream).I32(nChannel);
        xrw::PutParams(w, nResult == 0 ? pVideo : nullptr, nResult == 0 ? pAudio : nullptr);
        w.I32(nLength).Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
    }, nResult != 0);
}

void CXrLibrary::ReportReplayData(int nSession, int nMedia, const unsigned char* pData, int nLen,
                                  const ReplayFrameInfo* pInfo, const char* szPath)
{
    if (!pData || nLen <= 0)
        return;
    SendOnSession(nSession, xrw::REPLAY_DATA, [&](qvdp::Writer& w) {
        w.U32(static_cast<uint32_t>(nMedia)).U32(pInfo ? pInfo->nKeyFlag : 0).F64(pInfo ? pInfo->dPositionMs : 0.0);
        w.U32(pInfo ? pInfo->nSequence : 0).Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
        w.Blob(pData, static_cast<size_t>(nLen));
    }, false, true);
}

void CXrLibrary::NotifyReplayStop(int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath)
{
    SendOnSession(nSession, xrw::REPLAY_END, [&](qvdp::Writer& w) {
        XrRequest q{};
        if (pReq)
            CopyText(q.szDevKey, pReq->szDevKey);
        q.nStream = nStream;
        q.nChannel = nChannel;
        CopyText(q.szData, szPath);
        q.nClientId = pReq ? pReq->nClientId : 0;
        xrw::PutRequest(w, q);
    }, true);
}

void CXrLibrary::ReportReplayDataByDate(int nSession, const XrByDateRequest* pReq, int nChannel, int nMedia, const unsigned char* pData, int nLen,
                                        const ReplayFrameInfo* pInfo, const VideoParamRecord* pVideo,
                                        const AudioParamRecord* pAudio, int bFirstFrame, int nFileLength,
                                        int nFileStartSecond)
{
    if (!pData || nLen <= 0)
        return;
    SendOnSession(nSession, xrw::BYDATE_DATA, [&](qvdp::Writer& w) {
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(nChannel).U32(static_cast<uint32_t>(nMedia)).U32(pInfo ? pInfo->nKeyFlag : 0);
        w.F64(pInfo ? pInfo->dPositionMs : 0.0).U32(pInfo ? pInfo->nSequence : 0);
        xrw::PutParams(w, pVideo, pAudio);
        w.I32(bFirstFrame).I32(nFileLength).I32(nFileStartSecond).Blob(pData, static_cast<size_t>(nLen));
    }, false, true);
}

void CXrLibrary::NotifyReplayStopByDate(int nSession, const XrByDateRequest* pReq, int nChannel)
{
    SendOnSession(nSession, xrw::BYDATE_END, [&](qvdp::Writer& w) {
        XrByDateRequest q{};
        if (pReq)
            q = *pReq;
        q.nChannel = nChannel;
        xrw::PutByDate(w, q);
    }, true);
}

void CXrLibrary::RspDloadStart(int nResult, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                               uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath)
{
    SendOnSession(nSession, xrw::DLOAD_ANSWER, [&](qvdp::Writer& w) {
        w.I32(nResult);
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(nStream).I32(nChannel).U32(nSizeLow).U32(nSizeHigh);
        w.Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
    }, nResult != 0);
}

void CXrLibrary::ReportDloadData(int nSession, const unsigned char* pData, int nLen, uint32_t nOffsetLow,
                                 uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath)
{
    if (!pData || nLen <= 0)
        return;
    SendOnSession(nSession, xrw::DLOAD_DATA, [&](qvdp::Writer& w) {
        w.U32(nOffsetLow).U32(nOffsetHigh).U32(nSizeLow).U32(nSizeHigh);
        w.Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
        w.Blob(pData, static_cast<size_t>(nLen));
    }, false, true);
}

void CXrLibrary::NotifyDloadStop(int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath)
{
    SendOnSession(nSession, xrw::DLOAD_END, [&](qvdp::Writer& w) {
        XrRequest q{};
        if (pReq)
            CopyText(q.szDevKey, pReq->szDevKey);
        q.nStream = nStream;
        q.nChannel = nChannel;
        CopyText(q.szData, szPath);
        q.nClientId = pReq ? pReq->nClientId : 0;
        xrw::PutRequest(w, q);
    }, true);
}

// ---- Client of upstream nodes ----

bool CXrLibrary::CliPost(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_cliLoopMu);
    if (!m_cliLoop)
        return false;
    m_cliLoop->Post(std::move(fn));
    return true;
}

void CXrLibrary::CliSend(long hNode, std::string frame)
{
    if (frame.empty())
        return;
    CliPost([this, hNode, f = std::move(frame)]() mutable {
        std::shared_ptr<Node> n;
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            auto it = m_nodes.find(hNode);
            if (it == m_nodes.end())
                return;
            n = it->second;
        }
        if (n->state != Node::kReady || !n->conn)
            return;
        n->conn->Send(std::move(f));
        n->lastSend = Clock::NowMs();
    });
}

bool CXrLibrary::AnswerPending(int forwardId)
{
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_forwards.find(forwardId);
    return it != m_forwards.end() && !it->second->answer;
}

bool CXrLibrary::RouteDown(Node& n, const qvdp::FrameHeader& h, const std::string& payload)
{
    Route rt;
    {
        std::lock_guard<std::mutex> lock(m_routeMu);
        auto it = m_routes.find({n.id, h.seq});
        if (it == m_routes.end())
            return false;
        rt = it->second;
        bool end = false;
        switch (h.type) {
        case xrw::PRESET_LIST:
        case xrw::SEARCH_ANSWER:
        case xrw::DAYMAP_ANSWER:
        case xrw::REPLAY_END:
        case xrw::BYDATE_END:
        case xrw::DLOAD_END:
            end = true;
            break;
        case xrw::REPLAY_ANSWER:
        case xrw::DLOAD_ANSWER:
            end = payload.size() < 4 || xrw::Reader(payload.data(), payload.size()).I32() != 0;   // refused
            break;
        default:
            break;
        }
        if (end)
            m_routes.erase(it);
    }
    // Relayed as it came; the downstream client reads and checks it.
    xrw::Writer w(h.type, rt.seq);
    w.Raw(payload.data(), payload.size());
    SrvPost([this, id = rt.connId, f = w.Finish()]() mutable { SendTo(id, std::move(f)); });
    return true;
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
                it = m_routes.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int f : forwards)
        CloseDeviceVideo(f);
    // Replays and downloads relayed from the lost node end for their clients.
    for (auto& rt : routes) {
        xrw::Writer w(rt.type == xrw::REPLAY_START ? xrw::REPLAY_END
                      : rt.type == xrw::DLOAD_START ? xrw::DLOAD_END
                                                    : xrw::BYDATE_END,
                      rt.seq);
        if (rt.type == xrw::BYDATE_START) {
            XrByDateRequest q{};
            CopyText(q.szDevKey, rt.key.c_str());
            q.nChannel = rt.channel;
            xrw::PutByDate(w, q);
        } else if (rt.type == xrw::REPLAY_START || rt.type == xrw::DLOAD_START) {
            XrRequest q{};
            CopyText(q.szDevKey, rt.key.c_str());
            q.nStream = rt.stream;
            q.nChannel = rt.channel;
            CopyText(q.szData, rt.path.c_str());
            xrw::PutRequest(w, q);
        } else {
            continue;
        }
        SrvPost([this, id = rt.connId, f = w.Finish()]() mutable { SendTo(id, std::move(f)); });
    }
}

void CXrLibrary::FinishLogin(Node& n, int result)
{
    std::lock_guard<std::mutex> lock(n.mu);
    if (n.loginResult == -1)
        n.loginResult = result;
    n.cv.notify_all();
}

long CXrLibrary::Login(const char* szAddr, int nPort, const char* szUser, const char* szDigest)
{
    if (!szAddr || !*szAddr || nPort <= 0 || nPort > 65535 || !szUser || !szDigest)
        return 0;
    // A dotted address is taken as it is; a host name is resolved (IPv4).
    in_addr ia{};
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
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ia, ip, sizeof ip);
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        if (!m_cliLoop) {
            m_cliLoop = std::make_unique<CNetLoop>();
            CNetLoop* l = m_cliLoop.get();
            l->Post([this, l] { ArmTick(*l, m_cliTimer, [this] { CliTick(); }); });
        }
    }
    auto n = std::make_shared<Node>();
    n->address = ip;
    n->port = nPort;
    n->peerAddr = ia.s_addr;
    n->user = std::string(szUser, strnlen(szUser, xrw::kMaxUser));
    n->digest = szDigest;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        n->id = m_nextNode++;
        m_nodes[n->id] = n;
    }
    long id = n->id;
    bool posted = CliPost([this, n, id] {
        CFrameConn::Callbacks cb;
        cb.onFrame = [this, id](const qvdp::FrameHeader& h, const std::string& p) { OnCliFrame(id, h, p); };
        cb.onClosed = [this, id](const char* why) { OnCliClosed(id, why); };
        n->conn = CFrameConn::Connect(*m_cliLoop, n->address, n->port, std::move(cb), xrw::kMagic);
        n->lastRecv = n->lastSend = Clock::NowMs();
        if (!n->conn) {
            FinishLogin(*n, 1);
            return;
        }
        n->state = Node::kHelloWait;
    });
    if (posted) {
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
        WriteLog(6, "XR_Login: logged in to %s:%d as node %ld", ip, nPort, id);
        return id;
    }
    WriteLog(4, "XR_Login: login to %s:%d failed", ip, nPort);
    CliPost([this, id] {
        std::shared_ptr<Node> dead;
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            auto it = m_nodes.find(id);
            if (it == m_nodes.end())
                return;
            dead = it->second;
            m_nodes.erase(it);
        }
        if (dead->conn)
            dead->conn->Close();
    });
    return 0;
}

void CXrLibrary::LoginOut(long hNode)
{
    std::vector<ChanKey> chans;
    bool found = false;
    auto close = [this, hNode, &chans, &found] {
        std::shared_ptr<Node> n;
        {
            std::lock_guard<std::mutex> lock(m_cliMu);
            auto it = m_nodes.find(hNode);
            if (it == m_nodes.end())
                return;
            n = it->second;
            m_nodes.erase(it);
        }
        found = true;
        if (n->conn)
            n->conn->Close();
        for (auto& [fid, k] : n->forwards)
            chans.push_back(k);
    };
    CNetLoop* loop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        loop = m_cliLoop.get();
    }
    if (!loop)
        return;
    loop->Invoke(close);
    if (found)
        WriteLog(6, "XR_LoginOut: node %ld logged out", hNode);
}

int CXrLibrary::IsInnerIp(long hNode)
{
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(hNode);
    return it != m_nodes.end() && xrw::IsInnerAddress(it->second->peerAddr) ? 1 : 0;
}

CXrLibrary::NodeStats CXrLibrary::GetNodeStats(long hNode)
{
    NodeStats s;
    std::lock_guard<std::mutex> lock(m_cliMu);
    auto it = m_nodes.find(hNode);
    if (it != m_nodes.end()) {
        s.heartbeats = it->second->heartbeats.load();
        s.skippedFrames = it->second->skipped.load();
    }
    return s;
}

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

void CXrLibrary::OnCliClosed(long nodeId, const char* why)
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
    if (n->state != Node::kReady) {
        FinishLogin(*n, 1);
        return;
    }
    // Callbacks run on this thread only, so none for this node's channels follows the message.
    n->forwards.clear();
    EndRelayedFrom(nodeId);
    WriteLog(4, "relay node %ld (%s:%d) lost: %s", nodeId, n->address.c_str(), n->port, why ? why : "");
    Post(WM_XR_NODE_DISCONNECTED, nullptr, {}, nodeId);
}

void CXrLibrary::CliTick()
{
    uint64_t now = Clock::NowMs();
    std::vector<std::shared_ptr<Node>> nodes;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        for (auto& [id, n] : m_nodes)
            nodes.push_back(n);
    }
    for (auto& n : nodes) {
        if (!n->conn)
            continue;
        if (now - n->lastRecv >= xrw::kLinkLostMs) {
            n->conn->Close();
            OnCliClosed(n->id, "link lost");
        } else if (n->state == Node::kReady && now - n->lastSend >= xrw::kHeartbeatMs) {
            n->conn->Send(xrw::Writer(xrw::HEARTBEAT).Finish());
            n->lastSend = now;
        }
    }
}

void CXrLibrary::OnCliFrame(long nodeId, const qvdp::FrameHeader& h, const std::string& payload)
{
    std::shared_ptr<Node> n;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(nodeId);
        if (it == m_nodes.end())
            return;
        n = it->second;
    }
    n->lastRecv = Clock::NowMs();
    if (!xrw::IsKnownType(h.type)) {
        ++n->skipped;
        return;
    }
    bool ok = true;
    xrw::Reader r(payload.data(), payload.size());
    if (h.type == xrw::HEARTBEAT) {
        ok = payload.empty();
        ++n->heartbeats;
    } else if (n->state == Node::kHelloWait) {
        if (h.type != xrw::HELLO)
            ok = false;
        else {
            uint32_t major = r.U32();
            r.U32();
            r.Raw(n->serverNonce, sizeof n->serverNonce);
            r.Str(xrw::kMaxMac);
            ok = r.AtEnd();
            if (ok && major != xrw::kMajor) {
                WriteLog(4, "XR_Login: %s speaks relay protocol %u, not %u", n->address.c_str(), major, xrw::kMajor);
                ok = false;
            }
            if (ok) {
                qvdp::RandomBytes(n->clientNonce, sizeof n->clientNonce);
                std::string proof = xrw::ClientProof(n->digest, n->serverNonce, n->clientNonce, n->user);
                xrw::Writer w(xrw::LOGIN);
                w.U32(xrw::kMajor).U32(xrw::kMinor).Str(n->user).Raw(n->clientNonce, sizeof n->clientNonce);
                w.Raw(proof.data(), proof.size());
                n->conn->Send(w.Finish());
                n->lastSend = Clock::NowMs();
                n->state = Node::kLoginSent;
            }
        }
    } else if (n->state == Node::kLoginSent) {
        ok = false;
        if (h.type == xrw::LOGIN_ANSWER) {
            int32_t result = r.I32();
            std::string proof(xrw::kProofSize, '\0');
            r.Raw(proof.data(), proof.size());
            // The node must prove it knows the digest too.
            if (r.AtEnd() && result == xrw::kLoginOk &&
                qvdp::DigestEqual(proof, xrw::ServerProof(n->digest, n->serverNonce, n->clientNonce, n->user))) {
                bool wanted;
                {
                    std::lock_guard<std::mutex> lock(n->mu);
                    wanted = n->loginResult == -1;
                }
                if (wanted) {
                    n->state = Node::kReady;
                    n->digest.clear();
                    FinishLogin(*n, 0);
                    ok = true;
                }
            } else if (r.AtEnd()) {
                WriteLog(4, "XR_Login: %s refused the login (%d)", n->address.c_str(), result);
            }
        }
    } else if (n->state == Node::kReady) {
        ok = h.seq != 0 && RouteDown(*n, h, payload) ? true : OnCliReady(*n, h, payload);
    } else {
        ok = false;
    }
    if (!ok && n->conn && n->conn->IsOpen()) {
        if (n->state == Node::kReady)
            WriteLog(4, "relay node %ld: malformed frame 0x%04X, connection closed", nodeId, h.type);
        n->conn->Close();
        OnCliClosed(nodeId, "malformed frame");
    }
}

namespace {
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

bool CXrLibrary::OnCliReady(Node& n, const qvdp::FrameHeader& h, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    switch (h.type) {
    case xrw::DEVLIST_ANSWER: {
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
    case xrw::DEVLIST_CHANGED:
        if (!payload.empty())
            return false;
        Post(WM_XR_DEVICE_LIST_CHANGED, nullptr, {}, n.id);
        return true;
    case xrw::DEVICE_STATE: {
        auto* q = Alloc<XrRequest>();
        xrw::GetText(r, q->szDevKey);
        q->nChannel = r.I32();
        int32_t state = r.I32();
        if (!r.AtEnd()) {
            std::free(q);
            return false;
        }
        Post(WM_XR_DEVICE_STATE, q, OwnMalloc(q), state);
        return true;
    }
    case xrw::ALARM: {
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
    case xrw::VIDEO_ANSWER: {
        auto* a = Alloc<XrVideoAnswer>();
        int32_t result = r.I32();
        uint32_t forward = r.U32();
        xrw::GetText(r, a->szDevKey);
        a->nStream = r.I32();
        a->nChannel = r.I32();
        bool hv = false, ha = false;
        bool ok = r.ok() && xrw::GetParams(r, a->video, hv, a->audio, ha) && r.AtEnd();
        if (!ok) {
            std::free(a);
            return false;
        }
        if (result == 0 && forward != 0)
            n.forwards[forward] = ChanKey{a->szDevKey, a->nStream, a->nChannel};
        else
            WriteLog(4, "relay node %ld: video of %s refused", n.id, a->szDevKey);
        int relayed = 0;
        {
            std::lock_guard<std::mutex> lock(m_routeMu);
            auto it = m_relayed.find(RelayKey{n.id, a->szDevKey, a->nStream, a->nChannel});
            if (it != m_relayed.end()) {
                relayed = it->second;
                if (result != 0)
                    m_relayed.erase(it);
            }
        }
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
    case xrw::VIDEO_FRAME: {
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
        if (it == n.forwards.end())
            return true;
        DeliverRealData(it->second, media, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()), info);
        int relayed = 0;
        {
            std::lock_guard<std::mutex> lock(m_routeMu);
            auto rit = m_relayed.find(RelayKey{n.id, std::get<0>(it->second), std::get<1>(it->second), std::get<2>(it->second)});
            if (rit != m_relayed.end())
                relayed = rit->second;
        }
        if (relayed)
            ReportAVData(relayed, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
                         &info);
        return true;
    }
    case xrw::VIDEO_END: {
        uint32_t forward = r.U32();
        if (!r.AtEnd())
            return false;
        n.forwards.erase(forward);
        return true;
    }
    case xrw::PRESET_LIST: {
        char key[kXrKeyLen];
        xrw::GetText(r, key);
        int channel = r.I32();
        std::string_view list = r.StrView();
        if (!r.AtEnd())
            return false;
        // The whole list follows the record; its data field holds as much as fits.
        auto* q = static_cast<XrRequest*>(std::calloc(1, sizeof(XrRequest) + list.size() + 1));
        CopyText(q->szDevKey, key);
        q->nChannel = channel;
        std::memcpy(q->szData, list.data(), std::min(list.size(), sizeof q->szData - 1));
        std::memcpy(reinterpret_cast<char*>(q + 1), list.data(), list.size());
        Post(WM_XR_PRESET_LIST_RSP, q, OwnMalloc(q), 0);
        return true;
    }
    case xrw::SEARCH_ANSWER: {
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
        if (!text.empty()) {
            a->pText = static_cast<char*>(std::calloc(text.size() + 1, 1));
            std::memcpy(a->pText, text.data(), text.size());
        }
        Post(WM_XR_REPLAY_SEARCH_RSP, a, MsgRecord{a, FreeSearchAnswer}, n.id);
        return true;
    }
    case xrw::DAYMAP_ANSWER: {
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
    case xrw::REPLAY_ANSWER: {
        auto* a = Alloc<XrReplayAnswer>();
        a->nResult = r.I32();
        xrw::GetText(r, a->szDevKey);
        a->nStream = r.I32();
        a->nChannel = r.I32();
        bool hv = false, ha = false;
        bool ok = r.ok() && xrw::GetParams(r, a->video, hv, a->audio, ha);
        a->nLength = r.I32();
        xrw::GetText(r, a->szPath);
        if (!ok || !r.AtEnd()) {
            std::free(a);
            return false;
        }
        Post(WM_XR_REPLAY_START_RSP, a, OwnMalloc(a), n.id);
        return true;
    }
    case xrw::REPLAY_DATA: {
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
        RelayRealReplayCallbackFn fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(m_cbSetMu);
            fn = m_replayCb;
            ctx = m_replayCtx;
        }
        if (fn)
            fn(media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), &info, path, ctx);
        return true;
    }
    case xrw::REPLAY_END:
    case xrw::DLOAD_END: {
        auto* q = Alloc<XrRequest>();
        xrw::GetRequest(r, *q);
        if (!r.AtEnd()) {
            std::free(q);
            return false;
        }
        Post(h.type == xrw::REPLAY_END ? WM_XR_REPLAY_STOP : WM_XR_DLOAD_END, q, OwnMalloc(q), n.id);
        return true;
    }
    case xrw::BYDATE_DATA: {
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
        RelayReplayByDateCallbackFn fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(m_cbSetMu);
            fn = m_byDateCb;
            ctx = m_byDateCtx;
        }
        if (fn)
            fn(key, 0, channel, media, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
               &info, hv ? &v : nullptr, ha ? &a : nullptr, first, fileLength, fileStart, ctx);
        return true;
    }
    case xrw::BYDATE_END: {
        auto* q = Alloc<XrByDateRequest>();
        xrw::GetByDate(r, *q);
        if (!r.AtEnd()) {
            std::free(q);
            return false;
        }
        Post(WM_XR_REPLAY_BYDATE_STOP, q, OwnMalloc(q), n.id);
        return true;
    }
    case xrw::DLOAD_ANSWER: {
        auto* a = Alloc<XrDloadAnswer>();
        a->nResult = r.I32();
        xrw::GetText(r, a->szDevKey);
        a->nStream = r.I32();
        a->nChannel = r.I32();
        a->nSizeLow = r.U32();
        a->nSizeHigh = r.U32();
        xrw::GetText(r, a->szPath);
        if (!r.AtEnd()) {
            std::free(a);
            return false;
        }
        Post(WM_XR_DLOAD_START_RSP, a, OwnMalloc(a), n.id);
        return true;
    }
    case xrw::DLOAD_DATA: {
        uint32_t offLow = r.U32();
        uint32_t offHigh = r.U32();
        uint32_t sizeLow = r.U32();
        uint32_t sizeHigh = r.U32();
        char path[260];
        xrw::GetText(r, path);
        std::string_view data = r.StrView();
        if (!r.AtEnd())
            return false;
        RelayDownloadDataCallbackFn fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(m_cbSetMu);
            fn = m_dloadCb;
            ctx = m_dloadCtx;
        }
        if (fn)
            fn(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), offLow, offHigh,
               sizeLow, sizeHigh, path, ctx);
        return true;
    }
    default:
        return false;   // a frame of the other direction
    }
}

// ---- Client: live video ----

void CXrLibrary::SetRealDataCallback(RelayRealDataCallbackFn fn, const char* szDevKey, int nStream, int nChannel,
                                     void* ctx)
{
    if (!KeyOk(szDevKey, "XR_SetRealDataCallback"))
        return;
    ChanKey k{szDevKey, nStream, nChannel};
    if (!fn) {
        DropRealData(k);
        return;
    }
    auto reg = std::make_shared<RealDataReg>();
    reg->fn = fn;
    reg->ctx = ctx;
    std::lock_guard<std::mutex> lock(m_cbMu);
    m_realData[k] = reg;
}

void CXrLibrary::DeliverRealData(const ChanKey& k, int media, const unsigned char* data, int len,
                                 const RelayFrameInfo& info)
{
    std::shared_ptr<RealDataReg> reg;
    {
        std::lock_guard<std::mutex> lock(m_cbMu);
        auto it = m_realData.find(k);
        if (it == m_realData.end())
            return;
        reg = it->second;
        ++reg->running;
    }
    reg->fn(std::get<0>(k).c_str(), std::get<1>(k), std::get<2>(k), media, data, len, &info, reg->ctx);
    {
        std::lock_guard<std::mutex> lock(m_cbMu);
        --reg->running;
    }
    m_cbCv.notify_all();
}

void CXrLibrary::DropRealData(const ChanKey& k)
{
    bool onLoop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        onLoop = m_cliLoop && m_cliLoop->InLoop();
    }
    std::unique_lock<std::mutex> lock(m_cbMu);
    auto it = m_realData.find(k);
    if (it == m_realData.end())
        return;
    auto reg = it->second;
    m_realData.erase(it);
    // A callback running now ends before the caller goes on (unless the caller is that callback).
    if (!onLoop)
        m_cbCv.wait(lock, [&] { return reg->running == 0; });
}

void CXrLibrary::InviteDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel)
{
    if (!KeyOk(szDevKey, "XR_InviteDeviceVideo"))
        return;
    xrw::Writer w(xrw::VIDEO_OPEN);
    w.Str(szDevKey).I32(nStream).I32(nChannel).I32(0);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel)
{
    if (!KeyOk(szDevKey, "XR_InviteCloseDeviceVideo"))
        return;
    ChanKey k{szDevKey, nStream, nChannel};
    DropRealData(k);
    xrw::Writer w(xrw::VIDEO_CLOSE);
    w.Str(szDevKey).I32(nStream).I32(nChannel);
    std::string f = w.Finish();
    CliPost([this, hNode, k] {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(hNode);
        if (it == m_nodes.end())
            return;
        for (auto fit = it->second->forwards.begin(); fit != it->second->forwards.end();)
            fit = fit->second == k ? it->second->forwards.erase(fit) : std::next(fit);
    });
    CliSend(hNode, std::move(f));
}

// ---- Client: PTZ ----

namespace {
XrRequest MakeRequest(const char* key, int stream, int channel)
{
    XrRequest q{};
    CopyText(q.szDevKey, key);
    q.nStream = stream;
    q.nChannel = channel;
    return q;
}
} // namespace

void CXrLibrary::SetPtzDirection(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode, int nPan,
                                 int nTilt)
{
    if (!KeyOk(szDevKey, "XR_SetPtzDirection"))
        return;
    XrRequest q = MakeRequest(szDevKey, nMainStream, nChannel);
    XrPtzValues v{nPan, nTilt, nCode};
    std::memcpy(q.szData, &v, sizeof v);
    xrw::Writer w(xrw::PTZ_DIRECTION);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::SetPtzAdvance(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode)
{
    if (!KeyOk(szDevKey, "XR_SetPtzAdvance"))
        return;
    XrRequest q = MakeRequest(szDevKey, nMainStream, nChannel);
    XrPtzValues v{0, 0, nCode};
    std::memcpy(q.szData, &v, sizeof v);
    xrw::Writer w(xrw::PTZ_ADVANCE);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::SetPtzPreset(long hNode, const char* szDevKey, int nChannel, int nOperation, const char* szPreset)
{
    if (!KeyOk(szDevKey, "XR_SetPtzPreset"))
        return;
    if (szPreset && strlen(szPreset) >= sizeof(XrRequest::szData)) {
        WriteLog(4, "XR_SetPtzPreset: preset text of %zu bytes refused", strlen(szPreset));
        return;
    }
    XrRequest q = MakeRequest(szDevKey, 0, nChannel);
    CopyText(q.szData, szPreset);
    q.nPresetOp = nOperation;
    xrw::Writer w(xrw::PTZ_PRESET);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InvitePreset(long hNode, const char* szDevKey, int nChannel)
{
    if (!KeyOk(szDevKey, "XR_InvitePreset"))
        return;
    XrRequest q = MakeRequest(szDevKey, 0, nChannel);
    xrw::Writer w(xrw::PRESET_LIST_REQ);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
}

// ---- Client: recordings ----

void CXrLibrary::InviteReplaySearch(long hNode, const char* szDevKey, int nStream, int nChannel, int nMedia, int nKind,
                                    int nWhere, int nPage, const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd,
                                    int64_t nMinSize, int64_t nMaxSize)
{
    if (!KeyOk(szDevKey, "XR_InviteReplaySearch") || !pStart || !pEnd)
        return;
    XrSearchRequest q{};
    CopyText(q.szDevKey, szDevKey);
    q.nStream = nStream;
    q.nChannel = nChannel;
    q.nMedia = nMedia;
    q.nKind = nKind;
    q.nWhere = nWhere;
    q.nPage = nPage;
    q.nMinSize = nMinSize;
    q.nMaxSize = nMaxSize;
    xrw::FormatSearchTime(*pStart, q.szStart);
    xrw::FormatSearchTime(*pEnd, q.szEnd);
    xrw::Writer w(xrw::SEARCH_REQ);
    xrw::PutSearch(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteReplaySearchByDate(long hNode, const char* szDevKey, int nChannel, const SYSTEMTIME* pDay)
{
    if (!KeyOk(szDevKey, "XR_InviteReplaySearchByDate") || !pDay)
        return;
    XrByDateRequest q{};
    CopyText(q.szDevKey, szDevKey);
    q.nChannel = nChannel;
    q.nYear = pDay->wYear;
    q.nMonth = pDay->wMonth;
    q.nDay = pDay->wDay;
    xrw::Writer w(xrw::DAYMAP_REQ);
    xrw::PutByDate(w, q);
    CliSend(hNode, w.Finish());
}

namespace {
bool PathOk(const char* szPath, const char* what)
{
    if (szPath && strlen(szPath) < 260)
        return true;
    WriteLog(4, "%s: path missing or too long", what);
    return false;
}
} // namespace

void CXrLibrary::InviteReplayStart(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    if (!KeyOk(szDevKey, "XR_InviteReplayStart") || !PathOk(szPath, "XR_InviteReplayStart"))
        return;
    XrRequest q = MakeRequest(szDevKey, nStream, nChannel);
    CopyText(q.szData, szPath);
    xrw::Writer w(xrw::REPLAY_START);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteReplayControl(uint16_t type, long hNode, const void* pBlock, int nStream, int nChannel,
                                     int nValue, const char* szPath)
{
    const char* key = static_cast<const char*>(pBlock);
    if (!KeyOk(key, "XR_InviteReplay") || !PathOk(szPath, "XR_InviteReplay"))
        return;
    XrControlRequest q{};
    CopyText(q.szDevKey, key);
    q.nStream = nStream;
    q.nChannel = nChannel;
    q.nValue = nValue;
    CopyText(q.szPath, szPath);
    xrw::Writer w(type);
    xrw::PutControl(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteReplayStartByDate(long hNode, const char* szDevKey, int nChannel, const XrAutomationDate* pDay,
                                         int nSecond)
{
    if (!KeyOk(szDevKey, "XR_InviteReplayStartByDate") || !pDay)
        return;
    if (pDay->nStatus != 0 || !(pDay->dDate >= 1.0 && pDay->dDate < 2958466.0)) {
        WriteLog(4, "XR_InviteReplayStartByDate: invalid day (%g, status %d)", pDay->dDate, pDay->nStatus);
        return;
    }
    // Days since 30 December 1899 to a civil date.
    long days = static_cast<long>(pDay->dDate) - 25569;   // to days since 1970-01-01
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    long y = yoe + era * 400 + (m <= 2);
    XrByDateRequest q{};
    CopyText(q.szDevKey, szDevKey);
    q.nChannel = nChannel;
    q.nYear = static_cast<int>(y);
    q.nMonth = static_cast<int>(m);
    q.nDay = static_cast<int>(d);
    q.nStartSecond = nSecond;
    xrw::Writer w(xrw::BYDATE_START);
    xrw::PutByDate(w, q);
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteReplayByDateControl(uint16_t type, long hNode, const char* szDevKey, int nChannel, int nValue)
{
    if (!KeyOk(szDevKey, "XR_InviteReplayByDate"))
        return;
    XrByDateRequest q{};
    CopyText(q.szDevKey, szDevKey);
    q.nChannel = nChannel;
    q.nValue = nValue;
    xrw::Writer w(type);
    xrw::PutByDate(w, q);
    CliSend(hNode, w.Finish());
}

int CXrLibrary::InviteDloadStart(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    if (!KeyOk(szDevKey, "XR_InviteDloadStart") || !PathOk(szPath, "XR_InviteDloadStart"))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        if (!m_nodes.count(hNode))
            return 0;
    }
    XrRequest q = MakeRequest(szDevKey, nStream, nChannel);
    CopyText(q.szData, szPath);
    xrw::Writer w(xrw::DLOAD_START);
    xrw::PutRequest(w, q);
    CliSend(hNode, w.Finish());
    return 1;
}

void CXrLibrary::InviteDloadStop(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    if (!KeyOk(szDevKey, "XR_InviteDloadStop") || !PathOk(szPath, "XR_InviteDloadStop"))
        return;
    XrControlRequest q{};
    CopyText(q.szDevKey, szDevKey);
    q.nStream = nStream;
    q.nChannel = nChannel;
    q.nValue = kXrCtrlStop;
    CopyText(q.szPath, szPath);
    xrw::Writer w(xrw::DLOAD_STOP);
    xrw::PutControl(w, q);
    CliSend(hNode, w.Finish());
}
