/*
 * Runs device sessions on a network loop thread and hands their results to the user-interface
 * thread as queued events. DevLinkLogin registers or shares a session under a login key and posts
 * Start to the loop. The loop connects, answers HELLO with a login digest, keeps the session alive
 * in Tick and reconnects after failures. Frames from the device become DevLinkEvent values, which
 * Emit queues and Drain delivers in short slices to the advised IDevLinkEvents sink. The map under
 * mtxSessions is the user-interface view, the set live belongs to the loop thread, and flags such
 * as online, uploading and the progress values are read from both threads.
 */
#include "components/devlink/DevLinkCtrl.h"

#include "app/Log.h"
#include "components/devlink/DevLinkMicSource.h"
#include "components/devlink/DevLinkSession.h"
#include "components/devlink/DeviceFrame.h"
#include "components/devlink/FrameConn.h"
#include "components/devlink/NetLoop.h"
#include "platform/TsanAnnotate.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

using namespace qvdp;

namespace {

// One event on its way to the user-interface thread.
struct DevLinkEvent {
    // Selects the sink method in Deliver: 1 status, 2 PTZ answer, 3 AUX answer, 4 alarm, 5 media
    // data, 6 media parameters, 7 replay state, 8 progress of a download by time.
    int nEvent = 0;   // 1..8
    int id = 0;
    // Meaning depends on nEvent: a holds the status, the packed answer word, the media kind, the
    // replay state or a percent; b holds the second replay value.
    int a = 0;
    int b = 0;
    std::string text;
    std::string data;
    DevLinkFrameInfo info{};
    AlarmInfoRecord alarm{};
};

// Floor for the loop's timers, so very small configured timings cannot make the tick spin;
// ClampTimer(3) gives 10.
int ClampTimer(int ms) { return ms < 10 ? 10 : ms; }

} // namespace

struct CDevLinkCtrl::Impl {
    // netLoop owns the loop, and loop is only a short name for it, valid until the destructor
    // resets netLoop.
    std::unique_ptr<CNetLoop> netLoop = std::make_unique<CNetLoop>();
    CNetLoop& loop = *netLoop;
    QObject* receiver = nullptr;   // lives on the creating thread; queued deliveries die with it

    std::mutex mtxSessions;
    std::map<int, std::shared_ptr<DevLinkSession>> sessions;   // held sessions (UI side view)
    // Keeps each key to one session, so a repeated login with the same address, port, user and
    // password shares that session.
    std::map<std::string, int> byLogin;                         // login key -> session id
    int nextId = 1;
    std::atomic<uint64_t> checks{0};   // passes of the sessions' timing check, for tests

    static std::string LoginKey(bool nat, const std::string& address, int port, const std::string& user, const std::string& password)
    {
        // The N or D prefix keeps NAT and direct logins apart. The NUL separators keep fields
        // apart, so user "ab" with password "c" never gives the same key as user "a" with password
        // "bc".
        std::string k = nat ? "N" : "D";
        k += address + '\0' + std::to_string(port) + '\0' + user + '\0' + password;
        return k;
    }

    std::mutex mtxConfig;
    DevLinkTimings timings;
    CDevLinkMicSource mic;                 // the default talk and broadcast source
    // Read on the loop thread under mtxConfig by PumpAudio. It points at the built-in microphone
    // until SetAudioSource replaces it.
    IDevLinkAudioSource* audio = &mic;
    IDevLinkEvents* sink = nullptr;   // UI thread only
    // User-interface thread: who needs the microphone.
    bool customAudio = false;
    // User-interface record of who still needs the microphone: the ids of talking sessions, and
    // whether a broadcast runs.
    std::set<int> talking;
    bool broadcasting = false;

    void MicWanted(bool on)
    {
        // Once a custom source is set, the built-in microphone is no longer started or stopped
        // here; SetAudioSource has already stopped it.
        if (customAudio)
            return;
        if (on)
            mic.Start();
        else if (talking.empty() && !broadcasting)
            mic.Stop();
    }

    std::mutex mtxEvents;
    std::deque<DevLinkEvent> events;
    // True while a Drain is posted and not yet finished, so a burst of Emit calls posts one Drain
    // and not one per event.
    bool drainPosted = false;
    // Media packets (talk audio, replay) waiting in `events`: a user-interface thread that falls
    // behind loses the oldest of them, never the other events, and the queue never grows without
    // end.
    size_t maxMedia = kDevLinkMaxQueuedMedia;
    // Count and byte total of the nEvent 5 entries now in events; Emit and Drain keep both in step
    // with the queue.
    size_t queuedMedia = 0;
    size_t queuedMediaBytes = 0;
    int64_t droppedMedia = 0;        // in all
    int64_t droppedSinceLog = 0;
    // Drop log lines come at most once per 10 seconds, and the drops in between are summed into
    // the next line.
    std::chrono::steady_clock::time_point lastDropLog{};

    // Loop thread.
    std::set<std::shared_ptr<DevLinkSession>> live;
    // Non-zero while a one-shot timer is pending, so EnsureTick and EnsureAudioTimer never arm a
    // second one.
    uint64_t tickTimer = 0;
    uint64_t audioTimer = 0;
    // Parameters of the single broadcast, and the ids of the sessions that joined it.
    struct Broadcast {
        bool on = false;
        int codec = 0, rate = 8000, bits = 16, channels = 1;
        std::set<int> members;
    } bcast;

    // The receiver is created on the constructing thread, so each queued Drain runs on that
    // thread.
    Impl() : receiver(new QObject) {}
    ~Impl()
    {
        // The network thread ends first, so nothing can queue an event for a deleted receiver.
        loop.Invoke([this] { live.clear(); });
        netLoop.reset();
        delete receiver;
    }

    DevLinkTimings Timings()
    {
        // Returns a copy under mtxConfig, so the loop thread never reads timings while SetTimings
        // writes them.
        std::lock_guard<std::mutex> lock(mtxConfig);
        return timings;
    }

    // ---- events -------------------------------------------------------------------------------
    void Emit(DevLinkEvent ev)
    {
        // The decisions to post and to log are taken under the lock, but both calls run after it
        // is released, so mtxEvents is never held during them.
        bool post = false;
        int64_t logDropped = 0, logTotal = 0;
        {
            std::lock_guard<std::mutex> lock(mtxEvents);
            if (ev.nEvent == 5) {
                // Before a media packet is added, the oldest queued media packets are erased until
                // the count is under maxMedia and the bytes fit kDevLinkMaxQueuedMediaBytes; other
                // event kinds stay in place. With maxMedia 3 and three media packets queued, the
                // first is erased and the new one appended. The queuedMedia > 0 test ends the loop
                // once no media remain, so a single packet larger than the byte limit is still
                // queued.
                while (queuedMedia > 0 && (queuedMedia >= maxMedia || queuedMediaBytes + ev.data.size() > kDevLinkMaxQueuedMediaBytes)) {
                    auto it = std::find_if(events.begin(), events.end(), [](const DevLinkEvent& e) { return e.nEvent == 5; });
                    queuedMedia--;
                    queuedMediaBytes -= it->data.size();
                    events.erase(it);
                    droppedMedia++;
                    droppedSinceLog++;
                }
                queuedMedia++;
                queuedMediaBytes += ev.data.size();
                auto now = std::chrono::steady_clock::now();
                // Takes the counts for a log line at most every 10 seconds and restarts the count
                // for the next line.
                if (droppedSinceLog > 0 && now - lastDropLog >= std::chrono::seconds(10)) {
                    logDropped = droppedSinceLog;
                    logTotal = droppedMedia;
                    droppedSinceLog = 0;
                    lastDropLog = now;
                }
            }
            events.push_back(std::move(ev));
            if (!drainPosted) {
                drainPosted = true;
                post = true;
            }
        }
        if (post)
            QMetaObject::invokeMethod(receiver, tsan::Posted([this] { Drain(); }), Qt::QueuedConnection);
        if (logDropped > 0)
            WriteLog(3, "CDevLinkCtrl: the user-interface thread falls behind: %lld media packets (talk, replay) dropped, "
                        "oldest first (%lld in all)",
                     static_cast<long long>(logDropped), static_cast<long long>(logTotal));
    }

    // Delivers queued events in slices of a few milliseconds, so a burst (a thousand logins)
    // never holds the user-interface thread for long.
    void Drain()
    {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            DevLinkEvent ev;
            {
                std::lock_guard<std::mutex> lock(mtxEvents);
                if (events.empty()) {
                    drainPosted = false;
                    return;
                }
                // The lock is held only to pop one event. Deliver runs without it, so the loop
                // thread can keep queueing while the sink works, and a sink that calls back into
                // this control does not block on mtxEvents.
                ev = std::move(events.front());
                events.pop_front();
                if (ev.nEvent == 5) {
                    queuedMedia--;
                    queuedMediaBytes -= ev.data.size();
                }
            }
            Deliver(ev);
            // After 5 ms, Drain posts itself again and returns with drainPosted still true. Emit
            // then posts no second Drain, and other user-interface work runs between the slices.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5)) {
                QMetaObject::invokeMethod(receiver, tsan::Posted([this] { Drain(); }), Qt::QueuedConnection);
                return;
            }
        }
    }

    void Deliver(const DevLinkEvent& ev)
    {
        IDevLinkEvents* s = sink;
        // Once Unadvise or the destructor has cleared the sink, queued events are dropped without
        // any delivery.
        if (!s)
            return;
        switch (ev.nEvent) {
        case 1: s->DevStatusNotify(ev.id, ev.a, ev.text.c_str()); break;
        case 2: s->PTZResponse(ev.id, ev.a, ev.text.c_str()); break;
        case 3: s->AUXResponse(ev.id, ev.a, ev.text.c_str()); break;
        case 4: s->AlarmInfoRecv(ev.id, &ev.alarm, 0); break;
        case 5:
            // The data pointer points into the event, which Drain destroys after Deliver returns,
            // so the sink has to copy any bytes it keeps.
            s->MediaDataRecv(ev.id, reinterpret_cast<const unsigned char*>(ev.data.data()), static_cast<int>(ev.data.size()),
                             &ev.info, ev.a);
            break;
        case 6: s->MediaParamRecv(ev.id, ev.text.c_str(), ev.a); break;
        case 7: s->ReplayStateRecv(ev.id, ev.a, ev.b); break;
        case 8: s->Event8Recv(ev.id, ev.a); break;
        }
    }

    void EmitStatus(int id, int status, std::string text = std::string())
    {
        DevLinkEvent ev;
        ev.nEvent = 1;
        ev.id = id;
        ev.a = status;
        ev.text = std::move(text);
        Emit(std::move(ev));
    }
    void EmitSimple(int n, int id, int a, int b = 0, std::string text = std::string())
    {
        DevLinkEvent ev;
        ev.nEvent = n;
        ev.id = id;
        ev.a = a;
        ev.b = b;
        ev.text = std::move(text);
        Emit(std::move(ev));
    }

    // ---- sessions on the loop thread ----------------------------------------------------------
    void Report(DevLinkSession& s, int status)
    {
        bool online = status == DEVLINK_STATUS_LOGIN_OK;
        // Only changes between online and not online are reported. A second LOGIN_OK is swallowed,
        // and after one failure further failures are swallowed until the session has been online
        // again. Thus reported UNREACHABLE followed by LOGIN_REFUSED sends only the first.
        if (online ? s.reported == DEVLINK_STATUS_LOGIN_OK : (s.reported != 0 && s.reported != DEVLINK_STATUS_LOGIN_OK))
            return;
        s.reported = status;
        EmitStatus(s.id, status);
    }

    void EnsureTick()
    {
        if (tickTimer)
            return;
        DevLinkTimings t = Timings();
        // The tick runs at a quarter of the shortest configured interval, clamped to 10..250 ms.
        // Heartbeat 5000, silence 15000, connect 8000 and reconnect 3000 give 3000/4 = 750, capped
        // to 250.
        int ms = ClampTimer(std::min({t.nHeartbeatMs, t.nSilenceMs, t.nConnectTimeoutMs, t.nReconnectMs}) / 4);
        if (ms > 250)
            ms = 250;
        // A one-shot timer: the callback clears tickTimer before Tick so it can re-arm, and it
        // stops re-arming once live is empty, until the next Start.
        tickTimer = loop.AddTimer(static_cast<uint64_t>(ms), [this] {
            tickTimer = 0;
            Tick();
            if (!live.empty())
                EnsureTick();
        });
    }

    void Start(const std::shared_ptr<DevLinkSession>& s)
    {
        // The session enters live before anything else, so Stop can remove it. A NAT session stays
        // in live, but Tick skips it, so it stays unreachable until logout.
        live.insert(s);
        if (s->nat) {
            WriteLog(6, "DevLink: NAT login to %s needs the maker's relay service, which is not available.",
                     s->address.c_str());
            Report(*s, DEVLINK_STATUS_UNREACHABLE);
            return;   // never connects
        }
        Connect(s);
        EnsureTick();
    }

    void Connect(const std::shared_ptr<DevLinkSession>& s)
    {
        // The callbacks hold weak pointers. A connection then does not keep a stopped session
        // alive, and frames or closes that arrive for a dropped session are ignored.
        std::weak_ptr<DevLinkSession> w = s;
        CFrameConn::Callbacks cb;
        cb.onConnected = [] {};
        cb.onFrame = [this, w](const FrameHeader& h, const std::string& p) {
            if (auto ss = w.lock())
                OnFrame(ss, h, p);
        };
        cb.onClosed = [this, w](const char* why) {
            if (auto ss = w.lock())
                Lost(ss, why, ss->state == DevLinkSession::ONLINE ? DEVLINK_STATUS_OFFLINE : DEVLINK_STATUS_UNREACHABLE);
        };
        s->state = DevLinkSession::CONNECTING;
        // The connect and login timeout in Tick counts from this time; the change to LOGIN_WAIT
        // does not reset it.
        s->stateSince = CNetLoop::NowMs();
        s->conn = CFrameConn::Connect(loop, s->address, s->port, cb);
        // A connect that cannot start is handled like a lost connection: the session goes IDLE
        // with a retry time, and Tick tries again after nReconnectMs.
        if (!s->conn) {
            WriteLog(3, "DevLink: cannot connect to %s:%d.", s->address.c_str(), s->port);
            s->state = DevLinkSession::IDLE;
            s->retryAt = CNetLoop::NowMs() + static_cast<uint64_t>(Timings().nReconnectMs);
            Report(*s, DEVLINK_STATUS_UNREACHABLE);
        }
    }

    // The connection ended: close it, end what ran on it, report and plan the next attempt.
    void Lost(const std::shared_ptr<DevLinkSession>& s, const char* why, int status)
    {
        bool wasOnline = s->state == DevLinkSession::ONLINE;
        if (s->conn) {
            s->conn->Close();
            s->conn.reset();
        }
        s->state = DevLinkSession::IDLE;
        s->online = false;
        s->retryAt = CNetLoop::NowMs() + static_cast<uint64_t>(Timings().nReconnectMs);
        // Logs only news: the session was online, has never reported, or last reported a login.
        // Repeated failures of an offline device add no more lines.
        if (wasOnline || s->reported == 0 || s->reported == DEVLINK_STATUS_LOGIN_OK)
            WriteLog(6, "DevLink: device %s:%d %s (%s), DevLinkId=%d.", s->address.c_str(), s->port,
                     status == DEVLINK_STATUS_LOGIN_REFUSED ? "refused the login" : "offline", why, s->id);
        // Transfers are ended before Report, so their failure events reach the sink ahead of the
        // offline status.
        EndTransfers(*s);
        Report(*s, status);
    }

    void EndTransfers(DevLinkSession& s)
    {
        // Each running transfer gets its own failure event, and each running replay gets an ended
        // state with -1. The talk and broadcast flags are cleared so PumpAudio stops sending to
        // this session.
        if (s.up.file) {
            s.up.Reset();
            s.uploading = false;
            s.upProgress = -1;
            EmitStatus(s.id, DEVLINK_STATUS_UPLOAD_FAILED);
        }
        if (s.dn.file) {
            s.dn.Abort();
            s.downProgress = -1;
            EmitStatus(s.id, DEVLINK_STATUS_DOWNLOAD_FAILED);
        }
        s.downloading = false;
        if (s.dt.file) {
            s.dt.Abort();
            EmitSimple(8, s.id, -1);
        }
        s.downloadTime = false;
        // exchange reads and clears the flag in one step, because the user-interface thread also
        // sets and clears these flags.
        if (s.replayFile.exchange(false))
            EmitSimple(7, s.id, DEVLINK_REPLAY_FILE_ENDED, -1);
        if (s.replayTime.exchange(false))
            EmitSimple(7, s.id, DEVLINK_REPLAY_TIME_ENDED, -1);
        s.talking = false;
        s.inBroadcast = false;
    }

    void Stop(const std::shared_ptr<DevLinkSession>& s)
    {
        if (s->conn) {
            // LOGOUT is sent only to a logged-in device. Unlike Lost, Stop frees the transfers
            // without emitting events, and it removes the session from live and from the
            // broadcast.
            if (s->state == DevLinkSession::ONLINE)
                s->conn->Send(Writer(LOGOUT).Finish());
            s->conn->Close();
            s->conn.reset();
        }
        s->up.Reset();
        s->uploading = false;
        s->dn.Abort();
        s->dt.Abort();
        s->state = DevLinkSession::IDLE;
        s->online = false;
        bcast.members.erase(s->id);
        live.erase(s);
    }

    bool SendFrame(DevLinkSession& s, std::string frame)
    {
        // Every frame except LOGIN and LOGOUT goes out here, so lastSend marks real traffic and
        // Tick sends a heartbeat only after nHeartbeatMs without any. On a session that is not
        // online the frame is dropped and false returned.
        if (s.state != DevLinkSession::ONLINE || !s.conn)
            return false;
        s.lastSend = CNetLoop::NowMs();
        return s.conn->Send(std::move(frame));
    }

    void Tick()
    {
        DevLinkTimings t = Timings();
        uint64_t now = CNetLoop::NowMs();
        // Walks a copy, so the pass does not depend on live staying unchanged while Connect and
        // Lost run.
        std::vector<std::shared_ptr<DevLinkSession>> all(live.begin(), live.end());
        for (auto& s : all) {
            if (s->nat)
                continue;
            switch (s->state) {
            case DevLinkSession::IDLE:
                if (now >= s->retryAt)
                    Connect(s);
                break;
            case DevLinkSession::CONNECTING:
            case DevLinkSession::LOGIN_WAIT:
                // Connecting and waiting for the login answer share one timeout counted from
                // stateSince. With nConnectTimeoutMs 8000 and CONNECTING since t=1000, the first
                // tick after t=9000 drops the session as unreachable.
                if (now - s->stateSince > static_cast<uint64_t>(t.nConnectTimeoutMs))
                    Lost(s, "no login answer in time", DEVLINK_STATUS_UNREACHABLE);
                break;
            case DevLinkSession::ONLINE:
                // Silence is counted from the last received frame of any kind, so heartbeat
                // answers keep the session online.
                if (now - s->lastRecv > static_cast<uint64_t>(t.nSilenceMs)) {
                    Lost(s, "heartbeat lost", DEVLINK_STATUS_OFFLINE);
                    break;
                }
                if (now - s->lastSend >= static_cast<uint64_t>(t.nHeartbeatMs))
                    SendFrame(*s, Writer(HEARTBEAT, 0, s->NextSeq()).Finish());
                if (s->timing.enable && now >= s->timing.next)
                    SendTimeSync(*s);
                break;
            }
        }
        // Counted after each full pass, so tests can wait for a completed check.
        checks.fetch_add(1, std::memory_order_relaxed);
    }

    void SendTimeSync(DevLinkSession& s)
    {
        // Sends the wall clock in seconds since the epoch together with the configured diff.
        int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        SendFrame(s, Writer(TIME_SYNC).I64(wall).I32(s.timing.diff).Finish());
        // The next sync is due interval seconds later, or 60 seconds when interval is zero or
        // less.
        s.timing.next = CNetLoop::NowMs() + static_cast<uint64_t>(s.timing.interval > 0 ? s.timing.interval : 60) * 1000;
    }

    void ProtocolError(const std::shared_ptr<DevLinkSession>& s, const char* what)
    {
        WriteLog(3, "DevLink: protocol error from %s:%d (%s), connection closed.", s->address.c_str(), s->port, what);
        Lost(s, what, s->state == DevLinkSession::ONLINE ? DEVLINK_STATUS_OFFLINE : DEVLINK_STATUS_UNREACHABLE);
    }

    void OnFrame(const std::shared_ptr<DevLinkSession>& s, const FrameHeader& h, const std::string& p)
    {
        s->lastRecv = CNetLoop::NowMs();
        DevLinkSession& S = *s;
        // Frames still arriving after Lost or Stop made the session IDLE are ignored.
        if (S.state == DevLinkSession::IDLE)
            return;
        DeviceFrame f;
        if (!DecodeDeviceFrame(h, p, f))
            return ProtocolError(s, "malformed or unknown frame");
        switch (S.state) {
        case DevLinkSession::CONNECTING:
            // The device speaks first. A HELLO with a matching version and a nonce is answered
            // with the user name and a digest made from the password, the nonce and the user, so
            // the frame carries no password.
            if (f.type != HELLO || f.u1 != kVersion)
                return ProtocolError(s, "expected HELLO");
            S.state = DevLinkSession::LOGIN_WAIT;
            S.conn->Send(Writer(LOGIN).Str(S.user).Raw(LoginDigest(S.password, f.nonce, S.user).data(), kDigestSize).Finish());
            return;
        case DevLinkSession::LOGIN_WAIT:
            if (f.type != LOGIN_ANSWER)
                return ProtocolError(s, "expected LOGIN_ANSWER");
            // A refusal goes through Lost, so the login is retried after nReconnectMs like a
            // dropped connection, and Report shows the refusal only once.
            if (f.i1 != kLoginOk) {
                Lost(s, "wrong user or password", DEVLINK_STATUS_LOGIN_REFUSED);
                return;
            }
            // In LOGIN_ANSWER, u1 carries the device type and u2 the channel count.
            S.devType = f.u1;
            S.channels = f.u2;
            S.state = DevLinkSession::ONLINE;
            S.online = true;
            // Resetting lastSend makes the first heartbeat due nHeartbeatMs after login.
            S.lastSend = CNetLoop::NowMs();
            if (S.reported != DEVLINK_STATUS_LOGIN_OK)
                WriteLog(6, "DevLink: logged in to %s:%d as %s, DevLinkId=%d.", S.address.c_str(), S.port, S.user.c_str(), S.id);
            Report(S, DEVLINK_STATUS_LOGIN_OK);
            if (S.timing.enable)
                SendTimeSync(S);
            return;
        default:
            break;
        }
        // From here on the session is ONLINE; the states before login were handled above.
        switch (f.type) {
        case HEARTBEAT:
            return;
        case AUX_ANSWER:
        case PTZ_ANSWER:
            // AUX and PTZ answers share one path: DevLinkPackWord packs the two result values into
            // a, and the text is moved into the event.
            EmitSimple(f.type == AUX_ANSWER ? 3 : 2, S.id, DevLinkPackWord(f.i1, f.i2), 0, std::move(f.text));
            return;
        case STATUS:
            EmitStatus(S.id, f.i1, std::move(f.text));
            return;
        case ALARM: {
            DevLinkEvent ev;
            ev.nEvent = 4;
            ev.id = S.id;
            ev.alarm = f.alarm;
            Emit(std::move(ev));
            return;
        }
        case TALK_PARAM:
            EmitSimple(6, S.id, DEVLINK_MEDIA_TALK, 0, std::move(f.text));
            return;
        case TALK_AUDIO:
        case REPLAY_DATA: {
            DevLinkEvent ev;
            ev.nEvent = 5;
            ev.id = S.id;
            // Talk audio and replay data both become media events with the kind in a; talk audio
            // always carries flag 1, while replay data passes on the device's flag in u1.
            ev.a = f.type == TALK_AUDIO ? DEVLINK_MEDIA_TALK : DEVLINK_MEDIA_REPLAY;
            ev.data = std::move(f.text);
            ev.info.nFlag = f.type == TALK_AUDIO ? 1 : f.u1;
            ev.info.dTimeMs = f.f64;
            Emit(std::move(ev));
            return;
        }
        case REPLAY_PARAM:
            EmitSimple(6, S.id, static_cast<int>(f.u1), 0, std::move(f.text));
            return;
        case REPLAY_STATE:
            // Ended states clear the replay flags, so DevLinkDownloadByTime stops returning busy
            // once the device reports the end.
            if (f.i1 == DEVLINK_REPLAY_FILE_ENDED)
                S.replayFile = false;
            if (f.i1 == DEVLINK_REPLAY_TIME_ENDED)
                S.replayTime = false;
            EmitSimple(7, S.id, f.i1, f.i2);
            return;
        case FILE_ACK:
        case FILE_INFO:
        case FILE_DATA:
        case FILE_END:
            OnFileFrame(s, f);
            return;
        default:
            // Any other frame type closes the connection through ProtocolError.
            return ProtocolError(s, "unexpected frame type");
        }
    }

    // ---- file transfers ---------------------------------------------------------------------
    void PumpUpload(DevLinkSession& S)
    {
        auto& u = S.up;
        // Sends chunks while less than four chunks' worth of bytes is unacknowledged and the
        // connection's pending data is under kLowMark. With acked at 0, at most 4 × kFileChunk
        // bytes go out before the next FILE_ACK calls this again.
        while (u.file && u.started && u.sent < u.size && u.sent - u.acked < 4ull * kFileChunk && S.conn &&
               S.conn->Pending() < CFrameConn::kLowMark) {
            char buf[kFileChunk];
            size_t want = static_cast<size_t>(std::min<uint64_t>(kFileChunk, u.size - u.sent));
            size_t got = std::fread(buf, 1, want, u.file);
            // A short read ends the upload: FILE_END with result 1 goes to the device, then the
            // local state is reset and a failure event sent.
            if (got != want) {
                WriteLog(3, "DevLink: reading the upload file failed, DevLinkId=%d.", S.id);
                SendFrame(S, Writer(FILE_END, 0, u.seq).I32(1).Finish());
                u.Reset();
                S.uploading = false;
                S.upProgress = -1;
                EmitStatus(S.id, DEVLINK_STATUS_UPLOAD_FAILED);
                return;
            }
            SendFrame(S, Writer(FILE_DATA, 0, u.seq).U64(u.sent).Blob(buf, got).Finish());
            u.sent += got;
        }
        // When every byte is sent, FILE_END with result 0 goes out once; endSent prevents a repeat
        // on later acks.
        if (u.file && u.started && u.sent == u.size && !u.endSent) {
            SendFrame(S, Writer(FILE_END, 0, u.seq).I32(0).Finish());
            u.endSent = true;
        }
    }

    // An empty file counts as complete; 50 of 200 bytes gives 25.
    static int Percent(uint64_t got, uint64_t size) { return size == 0 ? 100 : static_cast<int>(got * 100 / size); }

    void OnFileFrame(const std::shared_ptr<DevLinkSession>& s, const DeviceFrame& h)
    {
        DevLinkSession& S = *s;
        if (h.type == FILE_ACK) {
            int32_t result = h.i1;
            uint64_t stored = h.u64;
            // The sequence number ties the ack to the current upload, so an answer for an ended
            // upload changes nothing.
            if (!S.up.file || h.seq != S.up.seq)
                return;   // a late answer of an ended upload
            // An ack claiming more bytes than the file holds is handled as a refusal.
            if (result != 0 || stored > S.up.size) {
                WriteLog(3, "DevLink: the device refused the upload (%d), DevLinkId=%d.", result, S.id);
                S.up.Reset();
                S.uploading = false;
                S.upProgress = -1;
                EmitStatus(S.id, DEVLINK_STATUS_UPLOAD_FAILED);
                return;
            }
            // The first good ack starts the sending; acked follows the byte count the device
            // reports as stored.
            S.up.started = true;
            S.up.acked = stored;
            int pct = Percent(stored, S.up.size);
            S.upProgress = pct >= 100 ? 99 : pct;   // 100 only when the device has the whole file
            PumpUpload(S);
            return;
        }
        if (h.type == FILE_END && S.up.file && h.seq == S.up.seq) {
            // The upload succeeds only when the device ends with 0 and has acknowledged every
            // byte; otherwise progress becomes -1.
            bool ok = h.i1 == 0 && S.up.acked == S.up.size;
            S.up.Reset();
            S.uploading = false;
            S.upProgress = ok ? 100 : -1;
            if (!ok)
                EmitStatus(S.id, DEVLINK_STATUS_UPLOAD_FAILED);
            return;
        }
        // The remaining file frames belong to a download. The sequence number picks the download
        // by time dt or the file download dn, and dt is checked first.
        bool byTime = S.dt.file && h.seq == S.dt.seq;
        DevLinkDownload* dl = byTime ? &S.dt : (S.dn.file && h.seq == S.dn.seq ? &S.dn : nullptr);
        if (!dl)
            return;   // data of a download that was stopped
        // Shared failure path: it logs, aborts, and reports through event 8 for a download by
        // time, or through a status and progress -1 for a file download.
        auto fail = [&](const char* why) {
            WriteLog(3, "DevLink: download failed (%s), DevLinkId=%d.", why, S.id);
            dl->Abort();
            if (byTime) {
                S.downloadTime = false;
                EmitSimple(8, S.id, -1);
            } else {
                S.downloading = false;
                S.downProgress = -1;
                EmitStatus(S.id, DEVLINK_STATUS_DOWNLOAD_FAILED);
            }
        };
        if (h.type == FILE_INFO) {
            int32_t result = h.i1;
            uint64_t size = h.u64;
            if (result != 0) {
                fail("refused by the device");
                return;
            }
            dl->size = size;
            dl->haveInfo = true;
            return;
        }
        if (h.type == FILE_DATA) {
            uint64_t offset = h.u64;
            const std::string& data = h.text;
            // Data must follow FILE_INFO, start exactly at the bytes received so far and stay
            // within the announced size; any gap, repeat or overrun aborts the download.
            if (!dl->haveInfo || offset != dl->got || dl->got + data.size() > dl->size) {
                fail("data out of order");
                return;
            }
            if (std::fwrite(data.data(), 1, data.size(), dl->file) != data.size()) {
                fail("local write error");
                return;
            }
            dl->got += data.size();
            int pct = Percent(dl->got, dl->size);
            // Progress goes out only when the whole percent changes, so a 1000-byte file in 3-byte
            // chunks sends about 100 events and not 334.
            if (pct != dl->lastPct) {
                dl->lastPct = pct;
                if (byTime) {
                    // Both kinds hold back 100 until FILE_END has committed the file: the download
                    // by time skips it here, and the file download shows at most 99.
                    if (pct < 100)
                        EmitSimple(8, S.id, pct);
                } else {
                    S.downProgress = pct >= 100 ? 99 : pct;
                    char text[160];
                    // The progress status carries the bytes received and the file size as a small
                    // XML text.
                    std::snprintf(text, sizeof text, "<RESPONSE_PARAM><start>%llu</start><filesize>%llu</filesize></RESPONSE_PARAM>",
                                  static_cast<unsigned long long>(dl->got), static_cast<unsigned long long>(dl->size));
                    EmitStatus(S.id, DEVLINK_STATUS_DOWNLOAD_PROGRESS, text);
                }
            }
            return;
        }
        // FILE_END
        int32_t result = h.i1;
        // The end is accepted only with result 0, after FILE_INFO, and with exactly the announced
        // size received.
        if (result != 0 || !dl->haveInfo || dl->got != dl->size) {
            fail(result != 0 ? "ended by the device" : "file incomplete");
            return;
        }
        if (!dl->Commit()) {
            fail("cannot store the local file");
            return;
        }
        if (byTime) {
            S.downloadTime = false;
            EmitSimple(8, S.id, 100);
        } else {
            S.downloading = false;
            S.downProgress = 100;
            EmitStatus(S.id, DEVLINK_STATUS_DOWNLOAD_DONE);
        }
        return;
    }

    // ---- audio ------------------------------------------------------------------------------
    void EnsureAudioTimer()
    {
        if (audioTimer)
            return;
        // One-shot 20 ms timer; PumpAudio re-arms it as long as any session still talks or
        // broadcasts.
        audioTimer = loop.AddTimer(20, [this] {
            audioTimer = 0;
            PumpAudio();
        });
    }

    void PumpAudio()
    {
        IDevLinkAudioSource* src;
        {
            std::lock_guard<std::mutex> lock(mtxConfig);
            src = audio;
        }
        bool any = false;
        unsigned char buf[1360];
        int n = 0;
        bool read = false;
        // One buffer is read per pass and sent to every online session that talks or broadcasts,
        // so all receive the same samples; a talking session gets TALK_AUDIO even when it is also
        // in the broadcast.
        for (auto& s : live) {
            if (s->state != DevLinkSession::ONLINE || !(s->talking || s->inBroadcast))
                continue;
            any = true;
            // Without a source nothing is sent, but the timer keeps running while any session
            // talks or broadcasts.
            if (!src)
                continue;
            if (!read) {
                n = src->ReadAudio(buf, static_cast<int>(sizeof buf));
                read = true;
            }
            if (n > 0)
                SendFrame(*s, Writer(s->talking ? TALK_AUDIO : BCAST_AUDIO).Blob(buf, static_cast<size_t>(n)).Finish());
        }
        if (any)
            EnsureAudioTimer();
    }
};

// ---- CDevLinkCtrl: user-interface side ------------------------------------------------------

CDevLinkCtrl::CDevLinkCtrl() : d(std::make_unique<Impl>()) {}

CDevLinkCtrl::~CDevLinkCtrl()
{
    // The sink is cleared first, so events still queued are dropped during teardown instead of
    // reaching the sink; then every session is stopped.
    d->sink = nullptr;
    DevLinkReleaseAll();
}

// Only one sink is held; a second Advise replaces the first.
void CDevLinkCtrl::Advise(IDevLinkEvents* sink) { d->sink = sink; }

void CDevLinkCtrl::Unadvise(IDevLinkEvents* sink)
{
    // Only the current sink is cleared, so an Unadvise by a sink that was already replaced changes
    // nothing.
    if (d->sink == sink)
        d->sink = nullptr;
}

void CDevLinkCtrl::SetTimings(const DevLinkTimings& timings)
{
    std::lock_guard<std::mutex> lock(d->mtxConfig);
    d->timings = timings;
}

void CDevLinkCtrl::SetAudioSource(IDevLinkAudioSource* source)
{
    {
        std::lock_guard<std::mutex> lock(d->mtxConfig);
        d->audio = source;
    }
    // From now on MicWanted leaves the built-in microphone alone, so it is stopped once here.
    d->customAudio = true;
    d->mic.Stop();
}

static std::shared_ptr<DevLinkSession> FindSession(CDevLinkCtrl::Impl& d, int id)
{
    std::lock_guard<std::mutex> lock(d.mtxSessions);
    auto it = d.sessions.find(id);
    return it == d.sessions.end() ? nullptr : it->second;
}

static int NewSession(CDevLinkCtrl::Impl& d, const char* address, int port, const char* user, const char* password, bool nat)
{
    // An empty address or a port outside 1..65535 is rejected with -1 before any session exists.
    if (!address || !*address || port <= 0 || port > 65535)
        return -1;
    std::shared_ptr<DevLinkSession> s;
    {
        std::lock_guard<std::mutex> lock(d.mtxSessions);
        std::string key = CDevLinkCtrl::Impl::LoginKey(nat, address, port, user ? user : "", password ? password : "");
        auto found = d.byLogin.find(key);
        // The same login again returns the existing id with one more holder, and no new connection
        // starts.
        if (found != d.byLogin.end()) {
            ++d.sessions[found->second]->holders;
            return found->second;
        }
        s = std::make_shared<DevLinkSession>();
        s->id = d.nextId++;
        s->address = address;
        s->port = port;
        s->user = user ? user : "";
        s->password = password ? password : "";
        s->nat = nat;
        d.sessions[s->id] = s;
        d.byLogin[key] = s->id;
    }
    // Start runs later on the loop thread; the id is returned at once, and the login result
    // arrives as a status event.
    d.loop.Post([&d, s] { d.Start(s); });
    return s->id;
}

int CDevLinkCtrl::DevLinkLogin(const char* address, int port, const char* user, const char* password)
{
    return NewSession(*d, address, port, user, password, false);
}

int CDevLinkCtrl::DevLinkLoginNat(const char* address, uint16_t port, const char* user, const char* password)
{
    return NewSession(*d, address, port, user, password, true);
}

int CDevLinkCtrl::DevLinkLogout(int id)
{
    std::shared_ptr<DevLinkSession> s;
    {
        std::lock_guard<std::mutex> lock(d->mtxSessions);
        auto it = d->sessions.find(id);
        if (it == d->sessions.end())
            return -1;
        // Each login of the same key needs its own logout; only the last one removes the session
        // and stops it.
        if (--it->second->holders > 0)
            return 0;
        s = it->second;
        d->byLogin.erase(Impl::LoginKey(s->nat, s->address, s->port, s->user, s->password));
        d->sessions.erase(it);
    }
    d->loop.Post([this, s] { d->Stop(s); });
    // The session no longer needs the microphone, which stops unless other sessions talk or a
    // broadcast runs.
    d->talking.erase(id);
    d->MicWanted(false);
    return 0;
}

int CDevLinkCtrl::DevLinkReleaseAll()
{
    std::map<int, std::shared_ptr<DevLinkSession>> all;
    {
        std::lock_guard<std::mutex> lock(d->mtxSessions);
        // Swapping empties the user-interface maps at once, so lookups by id fail from here on
        // while the loop thread stops the sessions.
        all.swap(d->sessions);
        d->byLogin.clear();
    }
    d->loop.Invoke([this, &all] {
        for (auto& [id, s] : all)
            d->Stop(s);
        d->bcast = Impl::Broadcast();
    });
    d->talking.clear();
    d->broadcasting = false;
    d->MicWanted(false);
    return 0;
}

void CDevLinkCtrl::SetMediaQueueLimit(int packets)
{
    std::lock_guard<std::mutex> lock(d->mtxEvents);
    // Zero or less restores kDevLinkMaxQueuedMedia; a new limit takes effect with the next media
    // packet.
    d->maxMedia = packets > 0 ? static_cast<size_t>(packets) : kDevLinkMaxQueuedMedia;
}

uint64_t CDevLinkCtrl::SessionCheckCount() const
{
    return d->checks.load(std::memory_order_relaxed);
}

int CDevLinkCtrl::PendingEventCount() const
{
    std::lock_guard<std::mutex> lock(d->mtxEvents);
    return static_cast<int>(d->events.size());
}

int64_t CDevLinkCtrl::DroppedMediaPackets() const
{
    std::lock_guard<std::mutex> lock(d->mtxEvents);
    return d->droppedMedia;
}

int CDevLinkCtrl::GetSessionState(int id) const
{
    auto s = FindSession(*d, id);
    // 1 online, 0 known but not online, -1 unknown id.
    return s ? (s->online ? 1 : 0) : -1;
}

// Runs fn on the loop thread with the session when it is online there; the result says whether
// the session was known and online when asked.
template <class F>
static int PostOnline(CDevLinkCtrl::Impl& d, int id, F fn)
{
    auto s = FindSession(d, id);
    // Online is checked twice: here on the user-interface side, and as ONLINE again on the loop
    // thread, because the session can drop between the post and the run. In that case fn is
    // skipped although 0 was returned.
    if (!s || !s->online)
        return -1;
    d.loop.Post([s, fn] {
        if (s->state == DevLinkSession::ONLINE)
            fn(*s);
    });
    return 0;
}

int CDevLinkCtrl::WriteAUXStringEx(int id, const char* msgType, int code, int value, const char* text)
{
    std::string type = msgType ? msgType : "";
    std::string body = text ? text : "";
    return PostOnline(*d, id, [this, type, code, value, body](DevLinkSession& s) {
        d->SendFrame(s, Writer(AUX, 0, s.NextSeq()).Str(type).U32(static_cast<uint32_t>(code)).I32(value).Str(body).Finish());
    });
}

int CDevLinkCtrl::DevLinkSendPtz(int id, const char* text)
{
    if (!text)
        return -1;
    return DevLinkSendPtzData(id, text, static_cast<int>(std::strlen(text)));
}

int CDevLinkCtrl::DevLinkSendPtzData(int id, const void* data, int length)
{
    // Negative lengths and lengths above kMaxPayload - 8 are rejected before the bytes are copied
    // for the loop thread.
    if (!data || length < 0 || static_cast<uint32_t>(length) > kMaxPayload - 8)
        return -1;
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(length));
    return PostOnline(*d, id, [this, bytes](DevLinkSession& s) { d->SendFrame(s, Writer(PTZ, 0, s.NextSeq()).Blob(bytes.data(), bytes.size()).Finish()); });
}

int CDevLinkCtrl::DevLinkSpeak(int id, int start)
{
    int r = PostOnline(*d, id, [this, start](DevLinkSession& s) {
        s.talking = start != 0;
        d->SendFrame(s, Writer(start ? TALK_START : TALK_STOP, 0, s.NextSeq()).Finish());
        if (start)
            d->EnsureAudioTimer();
    });
    if (r != 0 && start && FindSession(*d, id))
        d->EmitStatus(id, DEVLINK_STATUS_TALK_FAILED);   // nobody would answer
    // The user-interface record follows the result, so a stop or a failed start frees the
    // microphone unless others still need it.
    if (r == 0 && start)
        d->talking.insert(id);
    else
        d->talking.erase(id);
    d->MicWanted(r == 0 && start);
    return r;
}

int CDevLinkCtrl::DevLinkUploadFile(int id, int kind, const char* localPath)
{
    auto s = FindSession(*d, id);
    if (!s || !s->online || !localPath || s->uploading)
        return -1;
    FILE* f = std::fopen(localPath, "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    // The size comes from seeking to the end; a negative ftell closes the file and fails.
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size < 0) {
        std::fclose(f);
        return -1;
    }
    std::string name = localPath;
    // Only the part after the last '/' is sent as the file name.
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // uploading is set before the post, so a second upload on this session fails until this one
    // ends.
    s->uploading = true;
    s->upProgress = 0;
    d->loop.Post([this, s, f, size, kind, name] {
        DevLinkSession& S = *s;
        // The open file goes to the loop thread; if the session is no longer online there, it is
        // closed and a failure event sent.
        if (S.state != DevLinkSession::ONLINE) {
            std::fclose(f);
            S.uploading = false;
            S.upProgress = -1;
            d->EmitStatus(S.id, DEVLINK_STATUS_UPLOAD_FAILED);
            return;
        }
        S.up.Reset();
        S.up.file = f;
        S.up.size = static_cast<uint64_t>(size);
        S.up.seq = S.NextSeq();
        // Nothing more is sent until the device answers with FILE_ACK, which starts PumpUpload.
        d->SendFrame(S, Writer(FILE_PUT, 0, S.up.seq).U32(static_cast<uint32_t>(kind)).U64(S.up.size).Str(name).Finish());
    });
    return 0;
}

int CDevLinkCtrl::DevLinkUploadProgress(int id)
{
    auto s = FindSession(*d, id);
    return s ? s->upProgress.load() : -1;
}

int CDevLinkCtrl::DevLinkDownloadFile(int id, int kind, const char* remotePath, const char* localPath)
{
    auto s = FindSession(*d, id);
    if (!s || !s->online || !remotePath || !*remotePath || !localPath || !*localPath || s->downloading)
        return -1;
    // downloading is set before the post, so a second download on this session fails until this
    // one ends.
    s->downloading = true;
    s->downProgress = 0;
    std::string remote = remotePath, local = localPath;
    d->loop.Post([this, s, kind, remote, local] {
        DevLinkSession& S = *s;
        // The local file is opened on the loop thread; failure to open it reports the same failure
        // as a session that went offline.
        if (S.state != DevLinkSession::ONLINE || !S.dn.Open(local)) {
            S.downloading = false;
            S.downProgress = -1;
            d->EmitStatus(S.id, DEVLINK_STATUS_DOWNLOAD_FAILED);
            return;
        }
        S.dn.seq = S.NextSeq();
        d->SendFrame(S, Writer(FILE_GET, 0, S.dn.seq).U32(static_cast<uint32_t>(kind)).Str(remote).Finish());
    });
    return 0;
}

int CDevLinkCtrl::DevLinkDownloadProgress(int id)
{
    auto s = FindSession(*d, id);
    return s ? s->downProgress.load() : -1;
}

int CDevLinkCtrl::DevLinkStopDownload(int id)
{
    auto s = FindSession(*d, id);
    if (!s)
        return -1;
    d->loop.Post([this, s] {
        // The device is told to stop only when a download is open; downloading is cleared either
        // way.
        if (s->dn.file) {
            s->dn.Abort();
            d->SendFrame(*s, Writer(FILE_ABORT).Finish());
        }
        s->downloading = false;
    });
    return 0;
}

int CDevLinkCtrl::DevLinkReplayFile(int id, const char* remotePath)
{
    if (!remotePath || !*remotePath)
        return -1;
    std::string path = remotePath;
    auto s = FindSession(*d, id);
    // The flag is set before the post, and only for an online session, so DevLinkDownloadByTime
    // sees the replay at once.
    if (s && s->online)
        s->replayFile = true;
    return PostOnline(*d, id, [this, path](DevLinkSession& S) { d->SendFrame(S, Writer(REPLAY_FILE, 0, S.NextSeq()).Str(path).Finish()); });
}

int CDevLinkCtrl::DevLinkFileReplayControl(int id, int command, int value)
{
    auto s = FindSession(*d, id);
    if (s && (command == 3 || command == 7))
        s->replayFile = false;
    return PostOnline(*d, id, [this, command, value](DevLinkSession& S) {
        d->SendFrame(S, Writer(REPLAY_CONTROL, 0, S.NextSeq()).U32(0).I32(command).I32(value).Str("").Finish());
    });
}

// A known id gets DEVLINK_REPLAY_STREAM_MODE and an unknown one gets 0.
uint32_t CDevLinkCtrl::DevLinkGetReplayStreamMode(int id) { return FindSession(*d, id) ? DEVLINK_REPLAY_STREAM_MODE : 0; }

int CDevLinkCtrl::DevLinkCheckReplay(int id)
{
    auto s = FindSession(*d, id);
    // 1 only when the session is online and no download by time is running.
    return s && s->online && !s->downloadTime ? 1 : 0;
}

int CDevLinkCtrl::DevLinkCreateIFrame(int id, int stream)
{
    return PostOnline(*d, id, [this, stream](DevLinkSession& S) { d->SendFrame(S, Writer(IFRAME).U32(stream ? 1u : 0u).Finish()); });
}

int CDevLinkCtrl::DevLinkStartBroadcast(int codec, int rate, int bits, int channels)
{
    // Only stores the parameters; devices join through DevLinkAddBroadcastDevice, whose loop part
    // sends TALK_FAILED when no broadcast was started.
    d->loop.Post([this, codec, rate, bits, channels] {
        d->bcast.on = true;
        d->bcast.codec = codec;
        d->bcast.rate = rate;
        d->bcast.bits = bits;
        d->bcast.channels = channels;
    });
    return 0;
}

int CDevLinkCtrl::DevLinkAddBroadcastDevice(int id)
{
    int r = PostOnline(*d, id, [this](DevLinkSession& S) {
        if (!d->bcast.on) {
            d->EmitStatus(S.id, DEVLINK_STATUS_TALK_FAILED);
            return;
        }
        d->bcast.members.insert(S.id);
        S.inBroadcast = true;
        d->SendFrame(S, Writer(BCAST_START).U32(static_cast<uint32_t>(d->bcast.codec)).U32(static_cast<uint32_t>(d->bcast.rate))
                            .U32(static_cast<uint32_t>(d->bcast.bits)).U32(static_cast<uint32_t>(d->bcast.channels)).Finish());
        d->EnsureAudioTimer();
    });
    // When the post itself fails, TALK_FAILED is sent from here for a known id.
    if (r != 0 && FindSession(*d, id))
        d->EmitStatus(id, DEVLINK_STATUS_TALK_FAILED);
    if (r == 0) {
        d->broadcasting = true;
        d->MicWanted(true);
    }
    return r;
}

int CDevLinkCtrl::DevLinkStopBroadcast()
{
    d->loop.Post([this] {
        // Every member gets BCAST_STOP, then the broadcast settings return to their defaults.
        for (auto& s : d->live) {
            if (s->inBroadcast) {
                s->inBroadcast = false;
                d->SendFrame(*s, Writer(BCAST_STOP).Finish());
            }
        }
        d->bcast = Impl::Broadcast();
    });
    d->broadcasting = false;
    d->MicWanted(false);
    return 0;
}

int CDevLinkCtrl::DevLinkReplayByTime(int id, int channel, const char* start)
{
    auto s = FindSession(*d, id);
    if (!s || !s->online || !start)
        return -1;
    // A running download by time makes the replay return DEVLINK_ERR_BUSY_DOWNLOADING instead of
    // -1.
    if (s->downloadTime)
        return DEVLINK_ERR_BUSY_DOWNLOADING;
    s->replayTime = true;
    std::string t = start;
    return PostOnline(*d, id, [this, channel, t](DevLinkSession& S) {
        d->SendFrame(S, Writer(REPLAY_TIME, 0, S.NextSeq()).U32(static_cast<uint32_t>(channel)).Str(t).Finish());
    });
}

int CDevLinkCtrl::DevLinkReplayControl(int id, int channel, int command, int value, const char* time)
{
    auto s = FindSession(*d, id);
    if (s && (command == 3 || command == 7))
        s->replayTime = false;
    std::string t = time ? time : "";
    return PostOnline(*d, id, [this, channel, command, value, t](DevLinkSession& S) {
        d->SendFrame(S, Writer(REPLAY_CONTROL, 0, S.NextSeq()).U32(static_cast<uint32_t>(channel)).I32(command).I32(value).Str(t).Finish());
    });
}

int CDevLinkCtrl::DevLinkSetTiming(int id, int enable, int diff, int interval)
{
    auto s = FindSession(*d, id);
    if (!s)
        return -1;
    // The settings are stored even for a session that is offline; a sync goes out at once only
    // when the session is ONLINE, and Tick keeps the schedule from then on.
    d->loop.Post([this, s, enable, diff, interval] {
        s->timing.enable = enable;
        s->timing.diff = diff;
        s->timing.interval = interval;
        if (enable && s->state == DevLinkSession::ONLINE)
            d->SendTimeSync(*s);
    });
    return 0;
}

int CDevLinkCtrl::DevLinkDownloadByTime(int id, int channel, const char* start, const char* end, const char* localPath)
{
    auto s = FindSession(*d, id);
    if (!s || !s->online || !start || !end || !localPath || !*localPath || s->downloadTime)
        return -1;
    // A download by time returns DEVLINK_ERR_BUSY_REPLAYING while either kind of replay runs.
    if (s->replayTime || s->replayFile)
        return DEVLINK_ERR_BUSY_REPLAYING;
    s->downloadTime = true;
    std::string a = start, b = end, local = localPath;
    d->loop.Post([this, s, channel, a, b, local] {
        DevLinkSession& S = *s;
        if (S.state != DevLinkSession::ONLINE || !S.dt.Open(local)) {
            S.downloadTime = false;
            d->EmitSimple(8, S.id, -1);
            return;
        }
        S.dt.seq = S.NextSeq();
        S.dt.channel = channel;
        d->SendFrame(S, Writer(DOWNLOAD_TIME, 0, S.dt.seq).U32(static_cast<uint32_t>(channel)).Str(a).Str(b).Finish());
    });
    return 0;
}

int CDevLinkCtrl::DevLinkStopDownloadByTime(int id, int channel)
{
    auto s = FindSession(*d, id);
    if (!s)
        return -1;
    d->loop.Post([this, s, channel] {
        // The stop frame with the channel is sent only when a download by time is open;
        // downloadTime is cleared either way.
        if (s->dt.file) {
            s->dt.Abort();
            d->SendFrame(*s, Writer(DOWNLOAD_TIME_STOP).U32(static_cast<uint32_t>(channel)).Finish());
        }
        s->downloadTime = false;
    });
    return 0;
}
