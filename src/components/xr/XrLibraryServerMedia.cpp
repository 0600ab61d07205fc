// The relay server's answers: live video fanned out from one forward per channel to its readers,
// device lists, states and alarms to every client, and the answers, replayed frames and
// downloaded data of the main window and its serving threads, each on its session.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"

#include <chrono>
#include <thread>

using namespace xri;

// ---- Live video ----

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
    // A nonzero result from UpstreamFor routes the open to that node further down instead of to
    // the main window. It is looked up before m_mu is taken.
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
        // Only a channel with no forward yet can be refused. m_maxForward counts forwards, not
        // readers, and a value of 0 or less means no limit. For example, with a limit of 4 and
        // four forwards running, a fifth channel is refused, while a client joining one of the
        // four still gets in.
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
                // The one session of a forward is recorded under the first requester's connection
                // and seq. AnswerForward stamps that seq on the answer that every reader of the
                // forward gets.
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
        // A reader starts with the forward's cached answer. A client joining a channel that has
        // already been answered gets that frame on the next Pump. Readers waiting on a fresh
        // forward get the answer when AnswerForward sets it on each of them.
        if (!refuse) {
            Forward& f = *m_forwards[fi->second];
            Reader rd;
            rd.connId = c.id;
            rd.answer = f.answer;
            f.readers.push_back(std::move(rd));
        }
    }
    // The refusal has the same layout as AnswerForward's failure answer: result 1, forward id 0,
    // the key, stream and channel, and empty parameters.
    if (refuse) {
        WriteLog(4, "relay server: video of %s refused, %d forwards running", key, m_maxForward.load());
        xrw::Writer w(xrw::VIDEO_ANSWER, h.seq);
        w.I32(1).U32(0).Str(key).I32(stream).I32(channel);
        xrw::PutParams(w, nullptr, nullptr);
        SendTo(c.id, w.Finish());
        return true;
    }
    // post is true only when this call created the forward, so a client joining a running channel
    // sends nothing further on.
    if (post && up) {
        // The channel is an upstream node's: this library reads it there and relays it.
        {
            std::lock_guard<std::mutex> lock(m_routeMu);
            // The upstream route is mapped to the local forward id under its own mutex, m_routeMu,
            // and this happens before the open request goes out.
            m_relayed[RelayKey{up, key, stream, channel}] = newForward;
        }
        xrw::Writer w(xrw::VIDEO_OPEN);
        w.Str(key).I32(stream).I32(channel).I32(value);
        CliSend(up, w.Finish());
    } else if (post) {
        // For a local channel, the request goes to the main window with the session number.
        // RspDeviceVideo later finds that session to answer it. value is copied as raw bytes into
        // the start of szData.
        auto* q = Alloc<XrRequest>();
        FillText(q->szDevKey, key);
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
    // This is called with m_mu held. It returns true only when the forward was found and has no
    // readers left after removing this connection. In that case closed and upstream are filled and
    // the forward, its session and its key entry are gone.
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
    // closed is zeroed before the key, stream and channel are filled in, so every other field goes
    // out as 0.
    std::memset(&closed, 0, sizeof closed);
    FillText(closed.szDevKey, std::get<0>(f.key).c_str());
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
    // ForwardEnded runs after m_mu is released, using the copies that LeaveForward filled in. When
    // other readers remain, the channel stays open and nothing is sent.
    if (last)
        ForwardEnded(closed, up);
    return true;
}


// ---- Device lists, states, alarms ----

void CXrLibrary::SendOnSession(int nSession, uint16_t type, const std::function<void(qvdp::Writer&)>& fill, bool erase,
                               bool pace)
{
    // The connection, seq and backlog are copied under m_mu so the frame can be built and sent
    // without the lock. With erase set, the session is removed first, and any later call for the
    // same number finds nothing and returns.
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
    // An empty frame from Finish sends nothing. If erase was set, the session is already gone
    // anyway.
    if (frame.empty())
        return;
    // Only data frames are paced. The backlog byte count is raised here, before the frame is
    // posted to the server thread. A null backlog means no count is kept.
    if (pace) {
        if (!WaitForPace(nSession, backlog))
            return;
        if (backlog)
            backlog->fetch_add(frame.size());
    }
    // Sending happens on the server thread. The finished frame is moved into the posted task.
    SrvPost([this, connId, f = std::move(frame)]() mutable { SendTo(connId, std::move(f)); });
}

bool CXrLibrary::WaitForPace(int nSession, const Backlog& backlog)
{
    // A serving thread waits while its client takes the data more slowly than it reads it, or
    // while the client holds this request; a wait is bounded and ends at once with the session.
    for (int waited = 0;; waited += kPaceStepMs) {
        // Each pass re-reads held under m_mu. A session that has ended or is stopping drops the
        // frame (false). Once waited reaches kPaceMaxMs, the frame is sent even if the client
        // still holds or lags.
        bool held;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            auto it = m_sessions.find(nSession);
            if (it == m_sessions.end() || it->second.stopping)
                return false;
            held = it->second.held;
        }
        // Without a backlog the session is never counted as full, so only held can make it wait.
        bool full = backlog && backlog->load() > kSessionBacklog;
        if ((!held && !full) || waited >= kPaceMaxMs)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPaceStepMs));
    }
}

bool CXrLibrary::OnFlow(SrvConn& c, const qvdp::FrameHeader& h, const std::string& payload)
{
    xrw::Reader r(payload.data(), payload.size());
    uint32_t state = r.U32();
    // Any state from 0 to kFlowHold is accepted. Only kFlowHold sets held, and any smaller value
    // releases it. A larger value or trailing bytes reject the frame.
    if (!r.AtEnd() || state > xrw::kFlowHold)
        return false;
    // Only this client's own replays and downloads are held; a number that names none (ended,
    // relayed on to another node, or never opened) is ignored.
    std::lock_guard<std::mutex> lock(m_mu);
    // Sessions are matched by connection and seq, because the client knows the seq of its own
    // request, not the session number.
    for (auto& [id, s] : m_sessions)
        if (s.connId == c.id && s.seq == h.seq &&
            (s.kind == xrw::REPLAY_START || s.kind == xrw::BYDATE_START || s.kind == xrw::DLOAD_START))
            s.held = state == xrw::kFlowHold;
    return true;
}

void CXrLibrary::RspDeviceList(int nResult, int nSession, const XrDeviceItem* pItems, int nCount)
{
    // This holds pointers into pItems. fill runs before SendOnSession returns, so these and the
    // other captured references are still live when used.
    std::vector<const XrDeviceItem*> filled;
    if (nResult == 0 && pItems)
        for (int i = 0; i < nCount; ++i)
            if (pItems[i].nOwnIndex != 0)   // slots left empty are not sent
                filled.push_back(&pItems[i]);
    SendOnSession(nSession, xrw::DEVLIST_ANSWER, [&](qvdp::Writer& w) {
        // The count sent is of filled slots, not nCount. For example, 5 items with two empty slots
        // give a count of 3. A failed result, or null items, gives 0.
        w.I32(nResult).U32(static_cast<uint32_t>(filled.size()));
        for (auto* it : filled)
            xrw::PutItem(w, *it);
    }, true);
}

void CXrLibrary::NotifyUpdateDeviceList()
{
    // The frame has no payload; it only tells every client to ask for the list again.
    SrvPost([this] { SendToAll(xrw::Writer(xrw::DEVLIST_CHANGED).Finish()); });
}

void CXrLibrary::ReportDeviceState(const char* szDevKey, int nChannel, int nState)
{
    if (!KeyOk(szDevKey, "XR_ReportDeviceState"))
        return;
    // The frame is built on the calling thread, and only SendToAll runs on the server thread.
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

// ---- Live video: answers and frames ----

int CXrLibrary::RspDeviceVideo(int nResult, const char* szDevKey, int nStream, int nChannel, int nValue, int nSession,
                               const VideoParamRecord* pVideo, const AudioParamRecord* pAudio)
{
    (void)szDevKey;
    (void)nStream;
    (void)nChannel;
    (void)nValue;
    // Only a session opened by VIDEO_OPEN is answered. The key, stream and channel passed in are
    // not used, because the forward already holds them. The return value is the forward id on
    // success and 0 otherwise.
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
        // The answer carries the seq of the forward's opening session, or 0 if that session is
        // gone.
        xrw::Writer w(xrw::VIDEO_ANSWER, sit != m_sessions.end() ? sit->second.seq : 0);
        // Any nonzero result goes out as 1. On success the forward id is sent, and ReportAVData
        // writes that same id as the first field of each VIDEO_FRAME.
        w.I32(nResult == 0 ? 0 : 1).U32(nResult == 0 ? static_cast<uint32_t>(f.id) : 0u).Str(std::get<0>(f.key));
        w.I32(std::get<1>(f.key)).I32(std::get<2>(f.key));
        if (nResult == 0)
            xrw::PutParams(w, pVideo, pAudio);
        else
            xrw::PutParams(w, nullptr, nullptr);
        frame = std::make_shared<const std::string>(w.Finish());
        // A success answer is cached in f.answer so that later readers get it at join. Each
        // present reader has it queued for the next Pump.
        if (nResult == 0) {
            f.answer = frame;
            for (auto& rd : f.readers)
                rd.answer = frame;
        } else {
            // A failure removes the forward, its session and its key entry. Each of its readers is
            // sent the refusal on the server thread.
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
    SchedulePump();
    return forwardId;
}

void CXrLibrary::ReportAVData(int hForward, int nMedia, const unsigned char* pData, int nLen,
                              const RelayFrameInfo* pInfo)
{
    // hForward is the id that AnswerForward returned. Frames for an id with no forward are built
    // and then dropped at the lookup below.
    if (hForward <= 0 || !pData || nLen <= 0)
        return;
    uint32_t flags = pInfo ? pInfo->nFlags : 0;
    // 64 bytes of kMaxPayload are left for the fields written before the blob.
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
    // Only media 0 with bit 1 set in the flags counts as a key frame. A reader waiting for one
    // skips every other frame.
    bool key = nMedia == 0 && (flags & 1) != 0;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_forwards.find(hForward);
        if (it == m_forwards.end())
            return;
        for (auto& rd : it->second->readers) {
            // A full reader loses its whole queue, and the drop counter adds that queue plus this
            // frame. If this frame is a key frame, the reader goes on with it at once.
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
    SchedulePump();
}

void CXrLibrary::SchedulePump()
{
    // m_pumpPosted merges many calls into one posted Pump. If SrvPost fails, the flag is cleared
    // so a later call can post again.
    if (!m_pumpPosted.exchange(true) && !SrvPost([this] { Pump(); }))
        m_pumpPosted = false;
}

void CXrLibrary::Pump()
{
    // The flag is cleared first, so frames queued while this pump runs post a fresh one.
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
                    // Readers whose connection is missing or gone are skipped, and their queues
                    // are left as they are.
                    if (ci == m_srvConns.end() || ci->second->gone)
                        continue;
                    size_t pending = ci->second->conn->Pending();
                    // A pending answer is always taken, whatever the connection's backlog, and it
                    // counts toward pending.
                    if (rd.answer) {
                        out.push_back({rd.connId, rd.answer});
                        pending += rd.answer->size();
                        rd.answer.reset();
                    }
                    // Frames are taken while the estimate is below kConnHigh, so the last one
                    // taken can push it past. Taken bytes leave the reader's count at once.
                    while (!rd.queue.empty() && pending < kConnHigh) {
                        pending += rd.queue.front()->size();
                        rd.bytes -= rd.queue.front()->size();
                        out.push_back({rd.connId, std::move(rd.queue.front())});
                        rd.queue.pop_front();
                    }
                }
            }
        }
        // A round that collects nothing ends the pump without posting again. Sends happen outside
        // m_mu.
        if (out.empty())
            return;
        for (auto& [id, frame] : out)
            SendTo(id, *frame);
    }
    SchedulePump();
}

void CXrLibrary::CloseDeviceVideo(int hForward)
{
    // The reader list is copied, and the forward, session and key entry are removed under the
    // lock. Each reader is then sent VIDEO_END carrying the forward id.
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

// ---- PTZ presets and recordings ----

void CXrLibrary::RspInvitePreset(const char* szDevKey, int nChannel, const char* szList)
{
    if (!KeyOk(szDevKey, "XR_RspInvitePreset"))
        return;
    std::vector<std::pair<uint64_t, uint32_t>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            // Every session waiting for this key and channel is answered with the same list, each
            // with its own seq, and all of them are removed.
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
    // A null list is sent as an empty string.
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
    // With a null request, the key is sent empty, and stream, channel and page are sent as 0. The
    // answer ends the session.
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
    // The minute map is sent only when it is exactly 1440 characters, one per minute of a day (24
    // × 60). Because strnlen reads at most 1441, a longer text gives 1441 and is sent empty, like
    // a shorter or failed one.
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
        // On a refusal, the video and audio parameters go out empty.
        w.I32(nResult);
        if (pReq)
            xrw::PutText(w, pReq->szDevKey);
        else
            w.Str("");
        w.I32(nStream).I32(nChannel);
        xrw::PutParams(w, nResult == 0 ? pVideo : nullptr, nResult == 0 ? pAudio : nullptr);
        // strnlen caps the path at 259 characters. A path with no terminator within 259 bytes is
        // cut there.
        w.I32(nLength).Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
    }, nResult != 0);
}

void CXrLibrary::ReportReplayData(int nSession, int nMedia, const unsigned char* pData, int nLen,
                                  const ReplayFrameInfo* pInfo, const char* szPath)
{
    // Empty or null data sends nothing. Otherwise the frame waits on pacing and leaves the session
    // open.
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
    // The end frame is rebuilt as a zeroed request, so fields not set here go out as 0. Erasing
    // the session makes any later data for it find nothing and return.
    SendOnSession(nSession, xrw::REPLAY_END, [&](qvdp::Writer& w) {
        XrRequest q{};
        if (pReq)
            FillText(q.szDevKey, pReq->szDevKey);
        q.nStream = nStream;
        q.nChannel = nChannel;
        FillText(q.szData, szPath);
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
    // Video and audio parameters are repeated in every data frame of a replay by date.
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
    // Without a request, only the channel is set on the zeroed copy.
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
    // The 64-bit size goes out as two words. For example, 5 GiB is high 1 and low 0x40000000. Only
    // a refusal ends the session.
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
    // The offset and the total size are both split into low and high words, as in the start
    // answer.
    SendOnSession(nSession, xrw::DLOAD_DATA, [&](qvdp::Writer& w) {
        w.U32(nOffsetLow).U32(nOffsetHigh).U32(nSizeLow).U32(nSizeHigh);
        w.Str(szPath ? std::string_view(szPath, strnlen(szPath, 259)) : std::string_view());
        w.Blob(pData, static_cast<size_t>(nLen));
    }, false, true);
}

void CXrLibrary::NotifyDloadStop(int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath)
{
    // Like the replay end, this ends the session, so later download data for it is dropped.
    SendOnSession(nSession, xrw::DLOAD_END, [&](qvdp::Writer& w) {
        XrRequest q{};
        if (pReq)
            FillText(q.szDevKey, pReq->szDevKey);
        q.nStream = nStream;
        q.nChannel = nChannel;
        FillText(q.szData, szPath);
        q.nClientId = pReq ? pReq->nClientId : 0;
        xrw::PutRequest(w, q);
    }, true);
}

