// CDevLinkMediaPull: live media of one channel over the device protocol. All pulls share one
// network thread, which lives while any pull exists.
#include "app/Log.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DeviceFrame.h"
#include "components/devlink/FrameConn.h"
#include "components/devlink/NetLoop.h"

#include <mutex>

using namespace qvdp;

namespace {

// Hands out the one live loop while any pull still holds it; the weak_ptr lets the loop die with
// the last holder, and the next call then makes a new one. The mutex makes two first Opens on
// different threads share a single loop.
std::shared_ptr<CNetLoop> SharedPullLoop()
{
    static std::mutex mtx;
    static std::weak_ptr<CNetLoop> weak;
    std::lock_guard<std::mutex> lock(mtx);
    auto loop = weak.lock();
    if (!loop) {
        loop = std::make_shared<CNetLoop>();
        weak = loop;
    }
    return loop;
}

} // namespace

bool ParseKmdUrl(const std::string& url, std::string& host, int& port, std::string& path)
{
    const std::string scheme = "kmd://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    size_t colon = hostPort.rfind(':');
    port = kDefaultCommandPort;
    if (colon != std::string::npos) {
        std::string p = hostPort.substr(colon + 1);
        // At most five digits, so stoi cannot overflow; values such as 0 or 99999 are then refused
        // by the range check below.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(p);
        hostPort.resize(colon);
    }
    if (hostPort.empty() || port <= 0 || port > 65535)
        return false;
    host = hostPort;
    return true;
}

// The state that lives on the network thread.
struct PullConn : std::enable_shared_from_this<PullConn> {
    CNetLoop* loop = nullptr;
    std::string host, path, user, password;
    int port = 0;
    DevLinkTimings timings;
    std::shared_ptr<CFrameConn> conn;
    // One attempt moves CONNECTING (awaits HELLO), LOGIN_WAIT (awaits LOGIN_ANSWER), OPEN_WAIT
    // (awaits MEDIA_DESC), STREAMING; IDLE lies between attempts.
    enum { IDLE, CONNECTING, LOGIN_WAIT, OPEN_WAIT, STREAMING } state = IDLE;
    // since marks the start of the current attempt for the connect timeout; retryAt is when Tick
    // reconnects from IDLE.
    uint64_t since = 0, lastRecv = 0, lastSend = 0, retryAt = 0;
    uint64_t timer = 0;
    bool stopped = false;
    // Together with everReported this makes onState fire once per change, and the first failure
    // report 0 even if the pull was never online.
    bool reportedOnline = false;
    bool everReported = false;
    CDevLinkMediaPull::Impl* owner = nullptr;   // guarded by the owner's callback lock

    void Start();
    void Schedule();
    void Connect();
    void Lost(const char* why);
    void OnFrame(const FrameHeader& h, const std::string& p);
    void Tick();
    void Teardown();
    // Any sent frame resets lastSend, so Tick sends a heartbeat only after real quiet.
    void Send(std::string f)
    {
        if (conn) {
            lastSend = CNetLoop::NowMs();
            conn->Send(std::move(f));
        }
    }
};

struct CDevLinkMediaPull::Impl {
    std::shared_ptr<CNetLoop> loop;
    // Recursive, so code on a thread that already holds it can take it again.
    std::recursive_mutex mtxCallbacks;   // held while a callback runs; Close takes it
    bool closed = false;
    Callbacks cb;
    std::shared_ptr<PullConn> conn;

    void State(int online)
    {
        std::lock_guard<std::recursive_mutex> lock(mtxCallbacks);
        if (!closed && cb.onState)
            cb.onState(online);
    }
};

void PullConn::Start()
{
    Connect();
    Schedule();
}

void PullConn::Schedule()
{
    // Tick period: a quarter of the shorter of heartbeat and silence, kept within 10..250 ms.
    // Defaults 5000/15000 give 1250, clamped to 250 ms; a heartbeat of 20 ms gives 5, raised to 10
    // ms.
    int ms = std::max(10, std::min(250, std::min(timings.nHeartbeatMs, timings.nSilenceMs) / 4));
    // The captured self keeps this object alive while a timer is pending; setting stopped ends the
    // chain.
    auto self = shared_from_this();
    timer = loop->AddTimer(static_cast<uint64_t>(ms), [self] {
        self->timer = 0;
        if (self->stopped)
            return;
        self->Tick();
        self->Schedule();
    });
}

void PullConn::Connect()
{
    // Weak captures, so socket callbacks neither keep the PullConn alive nor reach it after it is
    // gone.
    std::weak_ptr<PullConn> w = shared_from_this();
    CFrameConn::Callbacks cb;
    cb.onFrame = [w](const FrameHeader& h, const std::string& p) {
        if (auto s = w.lock())
            s->OnFrame(h, p);
    };
    cb.onClosed = [w](const char* why) {
        if (auto s = w.lock())
            s->Lost(why);
    };
    state = CONNECTING;
    since = CNetLoop::NowMs();
    conn = CFrameConn::Connect(*loop, host, port, cb);
    // Lost sets retryAt, so a failed connect is retried by Tick after nReconnectMs.
    if (!conn)
        Lost("cannot connect");
}

void PullConn::Lost(const char* why)
{
    if (conn) {
        conn->Close();
        conn.reset();
    }
    bool wasStreaming = state == STREAMING;
    state = IDLE;
    retryAt = CNetLoop::NowMs() + static_cast<uint64_t>(timings.nReconnectMs);
    // Logs only a lost stream or the first failure, so repeated retries while offline stay quiet.
    if (wasStreaming || !everReported)
        WriteLog(6, "DevLink media: stream %s of %s:%d lost (%s).", path.c_str(), host.c_str(), port, why);
    if (reportedOnline || !everReported) {
        reportedOnline = false;
        everReported = true;
        if (owner)
            owner->State(0);
    }
}

void PullConn::Tick()
{
    uint64_t now = CNetLoop::NowMs();
    switch (state) {
    case IDLE:
        if (now >= retryAt)
            Connect();
        break;
    case CONNECTING:
    case LOGIN_WAIT:
    case OPEN_WAIT:
        // since is set by Connect, so one timeout covers the TCP connect, HELLO, the login answer
        // and the media description together.
        if (now - since > static_cast<uint64_t>(timings.nConnectTimeoutMs))
            Lost("no answer in time");
        break;
    case STREAMING:
        // Silence is checked first, so a dead link is dropped instead of being sent another
        // heartbeat.
        if (now - lastRecv > static_cast<uint64_t>(timings.nSilenceMs))
            Lost("heartbeat lost");
        else if (now - lastSend >= static_cast<uint64_t>(timings.nHeartbeatMs))
            Send(Writer(HEARTBEAT).Finish());
        break;
    }
}

void PullConn::OnFrame(const FrameHeader& h, const std::string& p)
{
    // Every frame counts as life, heartbeats and device reports included.
    lastRecv = CNetLoop::NowMs();
    // Frames that arrive after Lost are ignored until the next Connect.
    if (state == IDLE)
        return;
    DeviceFrame f;
    if (!DecodeDeviceFrame(h, p, f))
        return Lost("malformed or unknown frame");
    if (f.type == HEARTBEAT || f.type == STATUS || f.type == ALARM)
        return;   // device reports belong to the command session
    switch (state) {
    case CONNECTING:
        if (f.type != HELLO || f.u1 != kVersion)
            return Lost("bad HELLO");
        state = LOGIN_WAIT;
        // The login digest binds the password to the nonce of this connection's HELLO.
        Send(Writer(LOGIN).Str(user).Raw(LoginDigest(password, f.nonce, user).data(), kDigestSize).Finish());
        return;
    case LOGIN_WAIT:
        if (f.type != LOGIN_ANSWER)
            return Lost("bad LOGIN_ANSWER");
        if (f.i1 != kLoginOk)
            return Lost("login refused");
        state = OPEN_WAIT;
        Send(Writer(MEDIA_OPEN).Str(path).Finish());
        return;
    case OPEN_WAIT:
        if (f.type != MEDIA_DESC)
            return Lost("bad MEDIA_DESC");
        if (f.i1 != 0)
            return Lost("no such stream");
        state = STREAMING;
        if (owner) {
            // The callback runs under the lock, so Close waits for it to finish.
            std::lock_guard<std::recursive_mutex> lock(owner->mtxCallbacks);
            if (!owner->closed && owner->cb.onDescription)
                owner->cb.onDescription(f.video, f.audio);
        }
        reportedOnline = true;
        everReported = true;
        if (owner)
            owner->State(1);
        return;
    case STREAMING: {
        if (f.type != MEDIA_FRAME)
            return Lost("unexpected frame");
        CDevLinkMediaPull::Frame fr;
        fr.nKind = static_cast<int>(f.u1);
        fr.nFlags = f.u2;
        fr.dTimeMs = f.f64;
        // pData points into f, so it is valid only during onFrame.
        fr.pData = reinterpret_cast<const unsigned char*>(f.text.data());
        fr.nLength = static_cast<int>(f.text.size());
        if (owner) {
            std::lock_guard<std::recursive_mutex> lock(owner->mtxCallbacks);
            if (!owner->closed && owner->cb.onFrame)
                owner->cb.onFrame(fr);
        }
        return;
    }
    case IDLE:
        return;
    }
}

void PullConn::Teardown()
{
    stopped = true;
    // Cancelling covers a pending timer; stopped covers one that is already firing.
    if (timer)
        loop->CancelTimer(timer);
    timer = 0;
    if (conn) {
        // MEDIA_CLOSE is sent only once a stream is open.
        if (state == STREAMING)
            conn->Send(Writer(MEDIA_CLOSE).Finish());
        conn->Close();
        conn.reset();
    }
}

CDevLinkMediaPull::CDevLinkMediaPull() : d(std::make_shared<Impl>()) {}

CDevLinkMediaPull::~CDevLinkMediaPull() { Close(); }

int CDevLinkMediaPull::Open(const std::string& url, const std::string& user, const std::string& password, Callbacks callbacks,
                            const DevLinkTimings& timings)
{
    // Reopening first stops the earlier pull, so its callbacks cannot mix with the new ones.
    Close();
    auto c = std::make_shared<PullConn>();
    if (!ParseKmdUrl(url, c->host, c->port, c->path))
        return -1;
    c->user = user;
    c->password = password;
    c->timings = timings;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mtxCallbacks);
        d->closed = false;
        d->cb = std::move(callbacks);
    }
    // The loop is kept for this object's whole life, across Close and Open.
    if (!d->loop)
        d->loop = SharedPullLoop();
    c->loop = d->loop.get();
    c->owner = d.get();
    d->conn = c;
    // Start and all later PullConn work run on the loop thread, which alone touches PullConn
    // state.
    d->loop->Post([c] { c->Start(); });
    return 0;
}

void CDevLinkMediaPull::Close()
{
    std::shared_ptr<PullConn> c;
    {
        // Waits for a callback that runs now; none starts after this.
        std::lock_guard<std::recursive_mutex> lock(d->mtxCallbacks);
        d->closed = true;
        c = std::move(d->conn);
    }
    if (c)
        d->loop->Invoke([c] {
            // owner is cleared on the network thread before Teardown, so no later frame reaches
            // this Impl; closed, set above under the lock, already blocks further callbacks.
            c->owner = nullptr;
            c->Teardown();
        });
}

void CDevLinkMediaPull::RequestKeyFrame()
{
    auto c = d->conn;
    if (!c)
        return;
    d->loop->Post([c] {
        // The state is read on the loop thread; a request made before streaming is dropped.
        if (c->state == PullConn::STREAMING)
            c->Send(Writer(IFRAME).U32(0).Finish());
    });
}
