/*
 * Holds one puller's state in a shared Impl, through which transport threads post events and from
 * which the user-interface thread hands them to sinks. Streams post through Impl, which queues a
 * copy of each event to the notifier object; Deliver* then runs there, numbers the event and calls
 * each sink that is still advised. The add calls pick a stream class by address form, take a
 * process-wide id, store the stream and start it. Removal takes the stream out of the map under
 * the lock, asks it to stop and gives its last reference to the reaper.
 */
#include "components/streamfetch/StreamFetchCtrl.h"

#include "app/Log.h"
#include "app/ThreadReaper.h"
#include "components/streamfetch/RtspPullStream.h"
#include "components/streamfetch/UnavailablePullStream.h"
#include "components/streamfetch/KmdPullStream.h"
#include "platform/LogText.h"
#include "platform/TsanAnnotate.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

// Deliveries are numbered across every puller of the process (user-interface thread only).
static int64_t g_eventCount = 0;

// Each stream gets this object's raw pointer as its poster.
struct CStreamFetchCtrl::Impl : public IPullEventPoster {
    QObject* notifier = nullptr;   // lives on the user-interface thread; events are queued to it
    // Guards sinks, routed, routes and streams; noDataMs, reconnectMs and currentSerial are used
    // without it.
    std::mutex mtx;
    std::vector<IStreamFetchEvents*> sinks;            // every event, in the order advised
    std::set<IStreamFetchEvents*> routed;              // routed by stream (stream objects)
    // A key is erased as soon as its vector empties, so every present key has at least one holder.
    std::unordered_map<int, std::vector<IStreamFetchEvents*>> routes;   // stream id -> its holders
    std::map<int, std::shared_ptr<CPullStream>> streams;
    // Removed streams are joined by the process's reaper, off the caller's thread.
    std::shared_ptr<CThreadReaper::Group> reaped = std::make_shared<CThreadReaper::Group>();
    // Copied into a stream only when it is added, so SetTimeouts changes only streams added later.
    int noDataMs = 5000;
    int reconnectMs = 2000;
    // Restored, not set to 0, when a delivery ends, so a delivery started inside a handler hands
    // the outer event's serial back.
    int64_t currentSerial = 0;

    void PostDevEvent(int id, int code, const std::string& text, const std::vector<unsigned char>& data) override
    {
        // Runs on the posting transport thread; id, code, text and data are captured by value
        // because the caller's references end with this call.
        QMetaObject::invokeMethod(
            notifier, tsan::Posted([this, id, code, text, data] { DeliverDevEvent(id, code, text, data); }),
            Qt::QueuedConnection);
    }
    void PostMedia(int id, const MediaDescription& desc) override
    {
        QMetaObject::invokeMethod(notifier, tsan::Posted([this, id, desc] { DeliverMedia(id, desc); }),
                                  Qt::QueuedConnection);
    }

    // The sinks of one event of a stream: the sinks of every event, then the stream's holders;
    // with bAnyRouted, one routed sink when the stream has no holder.
    std::vector<IStreamFetchEvents*> SinksOf(int id, bool bAnyRouted)
    {
        // The list is copied under the lock and called without it, so a handler may call Advise or
        // Unadvise, which take the same non-recursive mutex. Example: sinks {A,B}, routes[9] =
        // {R1}, routed {R1,R2}. An event of stream 9 gives A,B,R1; a device event of stream 12
        // gives A,B and the first routed sink in pointer order; a media event of stream 12 gives
        // A,B.
        std::lock_guard<std::mutex> lock(mtx);
        std::vector<IStreamFetchEvents*> out = sinks;
        auto it = routes.find(id);
        if (it != routes.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
        else if (bAnyRouted && !routed.empty())
            out.push_back(*routed.begin());
        return out;
    }
    bool StillAdvised(IStreamFetchEvents* s)
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Checks membership only; a routed sink that no longer holds this stream is still called.
        return routed.count(s) || std::find(sinks.begin(), sinks.end(), s) != sinks.end();
    }
    void DeliverDevEvent(int id, int code, const std::string& text, const std::vector<unsigned char>& data)
    {
        // A sink may unadvise (or destroy) another one from its handler: ask again before each.
        int64_t saved = currentSerial;
        // Pre-increment makes the first serial 1, leaving 0 for outside a delivery.
        currentSerial = ++g_eventCount;
        for (auto* s : SinksOf(id, true))
            if (StillAdvised(s))
                s->OnDevEvent(id, code, text.c_str(), data.empty() ? nullptr : data.data());
        currentSerial = saved;
    }
    void DeliverMedia(int id, const MediaDescription& desc)
    {
        int64_t saved = currentSerial;
        currentSerial = ++g_eventCount;
        for (auto* s : SinksOf(id, false))
            if (StillAdvised(s))
                s->MediaRecv(id, kMediaTypeStream, reinterpret_cast<const unsigned char*>(&desc));
        currentSerial = saved;
    }

    std::shared_ptr<CPullStream> Find(int id)
    {
        std::lock_guard<std::mutex> lock(mtx);
        auto it = streams.find(id);
        // The returned reference keeps the stream alive for the caller's whole operation, even if
        // it is removed meanwhile.
        return it == streams.end() ? nullptr : it->second;
    }

    int Add(std::shared_ptr<CPullStream> s)
    {
        int id = s->Id();
        {
            std::lock_guard<std::mutex> lock(mtx);
            // Stored before Start, so a reader registering as soon as the id is returned finds the
            // stream.
            streams[id] = s;
        }
        s->Start();
        return id;
    }
};

namespace {

// Stream ids are never reused in a process, not even by another puller: whoever keeps an old id
// (a record, an event filter) can never mistake a new stream for it.
std::atomic<int> g_nextStreamId{1};

std::string WithCredentials(const std::string& url, const char* user, const char* password)
{
    if (!user || !*user)
        return url;
    auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    size_t hostStart = scheme + 3;
    size_t slash = url.find('/', hostStart);
    // Only the host part is searched, so an '@' in the path does not count as a login; with no
    // '/', the whole rest is the host part.
    if (url.substr(hostStart, slash - hostStart).find('@') != std::string::npos)
        return url;  // the address carries its own login
    QByteArray u = QByteArray(user).toPercentEncoding();
    QByteArray p = QByteArray(password ? password : "").toPercentEncoding();
    return url.substr(0, hostStart) + u.toStdString() + ":" + p.toStdString() + "@" + url.substr(hostStart);
}

// The address as log lines may show it: its login masked, no control text after a line break.
std::string LogForm(const std::string& url) { return MaskUrlCredentials(url.substr(0, url.find_first_of("\r\n"))); }

bool StartsWith(const std::string& s, const char* prefix)
{
    size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// FFmpeg's own messages go to the program log (errors only), not to the terminal.
void FfmpegLogToProgramLog(void* avcl, int level, const char* fmt, va_list vl)
{
    // Lower levels are more severe in FFmpeg, so warnings and informational messages return here.
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof(line), &prefix);
    size_t n = std::strlen(line);
    // A message of nothing but line breaks ends up empty and is not logged.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
    if (n > 0)
        WriteLog(3, "FFmpeg: %s", MaskUrlCredentials(line).c_str());
}

} // namespace

CStreamFetchCtrl::CStreamFetchCtrl() : m_p(std::make_shared<Impl>())
{
    static std::once_flag once;
    // FFmpeg's log callback is process-wide, so it is set once for all pullers.
    std::call_once(once, [] { av_log_set_callback(FfmpegLogToProgramLog); });
    m_p->notifier = new QObject;
    // Without an application object the notifier stays on the constructing thread, and queued
    // events run only if that thread runs an event loop.
    if (QCoreApplication::instance())
        m_p->notifier->moveToThread(QCoreApplication::instance()->thread());
}

CStreamFetchCtrl::~CStreamFetchCtrl()
{
    // Only requests the stops; the group wait below is what blocks until the threads have ended.
    StreamFetchStopAll();
    m_p->reaped->Wait();   // every stream's thread has ended
    // Queued events of this puller die with their target.
    delete m_p->notifier;
    m_p->notifier = nullptr;
}

void CStreamFetchCtrl::Advise(IStreamFetchEvents* pSink)
{
    if (!pSink)
        return;
    std::lock_guard<std::mutex> lock(m_p->mtx);
    // A routed sink goes only to the set; any other is appended once, so advising twice never
    // doubles delivery.
    if (pSink->RoutedByStream())
        m_p->routed.insert(pSink);
    else if (std::find(m_p->sinks.begin(), m_p->sinks.end(), pSink) == m_p->sinks.end())
        m_p->sinks.push_back(pSink);
}

void CStreamFetchCtrl::Unadvise(IStreamFetchEvents* pSink)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    // A routed sink is not searched for in sinks, since Advise puts a sink in only one of the two.
    if (m_p->routed.erase(pSink)) {
        // A stream object holds one stream at a time, but look everywhere: a sink that is gone
        // must never be called.
        for (auto it = m_p->routes.begin(); it != m_p->routes.end();) {
            auto& v = it->second;
            v.erase(std::remove(v.begin(), v.end(), pSink), v.end());
            it = v.empty() ? m_p->routes.erase(it) : std::next(it);
        }
        return;
    }
    m_p->sinks.erase(std::remove(m_p->sinks.begin(), m_p->sinks.end(), pSink), m_p->sinks.end());
}

void CStreamFetchCtrl::AdviseStream(int lStreamId, IStreamFetchEvents* pSink)
{
    // Stream ids start at 1, so 0 never names a stream.
    if (lStreamId == 0 || !pSink)
        return;
    std::lock_guard<std::mutex> lock(m_p->mtx);
    // A route does not require the sink to be advised; delivery skips it through StillAdvised
    // until it is.
    auto& v = m_p->routes[lStreamId];
    if (std::find(v.begin(), v.end(), pSink) == v.end())
        v.push_back(pSink);
}

void CStreamFetchCtrl::UnadviseStream(int lStreamId, IStreamFetchEvents* pSink)
{
    std::lock_guard<std::mutex> lock(m_p->mtx);
    auto it = m_p->routes.find(lStreamId);
    if (it == m_p->routes.end())
        return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), pSink), v.end());
    if (v.empty())
        m_p->routes.erase(it);
}

void CStreamFetchCtrl::PostDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData, int nDataLen)
{
    std::vector<unsigned char> data;
    if (pData && nDataLen > 0)
        data.assign(pData, pData + nDataLen);
    if (nCode == kStreamEventAlarm)
        data.resize(std::max<size_t>(data.size(), 168));   // sinks read a whole alarm block
    m_p->PostDevEvent(lStreamId, nCode, szText ? szText : "", data);
}

int64_t CStreamFetchCtrl::CurrentEventSerial() const { return m_p->currentSerial; }

void CStreamFetchCtrl::SetTimeouts(int nNoDataMs, int nReconnectMs)
{
    // Example: 50 and 0 become 200 and 10.
    m_p->noDataMs = std::max(200, nNoDataMs);
    m_p->reconnectMs = std::max(10, nReconnectMs);
}

int CStreamFetchCtrl::StreamFetchAddStream(const char* szUrl, const char* szUser, const char* szPassword, int nRtpOverRtsp)
{
    std::string url = szUrl ? szUrl : "";
    if (url.empty()) {
        WriteLog(3, "StreamFetch: add stream refused, the address is empty");
        return SF_ERR_ARGUMENT;
    }
    // The id is taken before the address form is checked, so a refused unknown form still uses one
    // up.
    int id = g_nextStreamId++;
    std::string logUrl = LogForm(url);
    if (StartsWith(url, "rtsp://")) {
        WriteLog(6, "StreamFetch: add stream, StreamId=%d, Url=%s, User=%s, Transport=%s", id, logUrl.c_str(),
                 szUser ? szUser : "", nRtpOverRtsp ? "TCP" : "UDP");
        // Only the transport's address carries the login; logs show logUrl, built from the address
        // as the caller gave it.
        return m_p->Add(std::make_unique<CRtspPullStream>(id, WithCredentials(url, szUser, szPassword), logUrl,
                                                          nRtpOverRtsp != 0, m_p->noDataMs, m_p->reconnectMs, m_p.get()));
    }
    if (StartsWith(url, "kmd://")) {
        WriteLog(6, "StreamFetch: add stream, StreamId=%d, Url=%s, User=%s", id, logUrl.c_str(), szUser ? szUser : "");
        return m_p->Add(CreateKmdPullStream(id, url, logUrl, szUser ? szUser : "", szPassword ? szPassword : "",
                                            m_p->noDataMs, m_p->reconnectMs, m_p.get()));
    }
    // These streams cannot pull anything; they run through CUnavailablePullStream with the reason
    // text given here.
    if (StartsWith(url, "p2p://") || url.find("onlylogin=true") != std::string::npos)
        return m_p->Add(std::make_unique<CUnavailablePullStream>(
            id, logUrl, "p2p:// streams need the maker's P2P service, which is not available", m_p.get()));
    WriteLog(3, "StreamFetch: add stream refused, unknown address form, Url=%s", logUrl.c_str());
    return SF_ERR_ARGUMENT;
}

int CStreamFetchCtrl::StreamFetchAddStreamNat(const char* szNatAddr, uint16_t nPort, const char* szStreamName,
                                              const char* szUser, const char* szPassword, int nRtpOverRtsp)
{
    int id = g_nextStreamId++;
    // The log form holds no login, since none of the user or password goes into it.
    std::string logUrl = std::string("nat://") + (szNatAddr ? szNatAddr : "") + ":" + std::to_string(nPort) + "/" +
                         (szStreamName ? szStreamName : "");
    return m_p->Add(std::make_unique<CUnavailablePullStream>(
        id, logUrl, "NAT streams need the maker's P2P service, which is not available", m_p.get()));
}

int CStreamFetchCtrl::StreamFetchRemoveStream(int lStreamId)
{
    std::shared_ptr<CPullStream> s;
    {
        std::lock_guard<std::mutex> lock(m_p->mtx);
        auto it = m_p->streams.find(lStreamId);
        if (it == m_p->streams.end())
            return SF_ERR_NO_STREAM;
        // Taken out under the lock so later lookups miss it; logging, the stop request and the
        // hand-off run outside the lock.
        s = std::move(it->second);
        m_p->streams.erase(it);
    }
    WriteLog(6, "StreamFetch: remove stream, StreamId=%d, Url=%s", lStreamId, s->LogUrl().c_str());
    s->RequestStop();
    // The last reference goes on the reaper's thread; the stream's destructor joins its thread.
    CThreadReaper::Instance().Add(m_p->reaped, [s]() mutable { s.reset(); });
    return SF_OK;
}

int CStreamFetchCtrl::StreamFetchStopAll()
{
    std::vector<int> ids;
    {
        // The ids are copied first because StreamFetchRemoveStream takes the same mutex and erases
        // from this map.
        std::lock_guard<std::mutex> lock(m_p->mtx);
        for (auto& [id, s] : m_p->streams)
            ids.push_back(id);
    }
    for (int id : ids)
        StreamFetchRemoveStream(id);
    return SF_OK;
}

int CStreamFetchCtrl::StreamFetchRegisterReader(int lStreamId, int lReaderId)
{
    auto s = m_p->Find(lStreamId);
    return s ? s->RegisterReader(lReaderId) : SF_ERR_NO_STREAM;
}

int CStreamFetchCtrl::StreamFetchUnregisterReader(int lStreamId, int lReaderId)
{
    auto s = m_p->Find(lStreamId);
    return s ? s->UnregisterReader(lReaderId) : SF_ERR_NO_STREAM;
}

int CStreamFetchCtrl::StreamFetchReadVideoFrame(int lStreamId, int lReaderId, unsigned char* pBuf, int* pnLen,
                                                unsigned char* pInfo, int* pnInfoLen)
{
    auto s = m_p->Find(lStreamId);
    if (!s) {
        // Zeroed so a caller checking only the length sees no frame.
        if (pnLen)
            *pnLen = 0;
        return SF_ERR_NO_STREAM;
    }
    return s->ReadFrame(true, lReaderId, pBuf, pnLen, pInfo, pnInfoLen);
}

int CStreamFetchCtrl::StreamFetchReadAudioFrame(int lStreamId, int lReaderId, unsigned char* pBuf, int* pnLen,
                                                unsigned char* pInfo, int* pnInfoLen)
{
    auto s = m_p->Find(lStreamId);
    if (!s) {
        if (pnLen)
            *pnLen = 0;
        return SF_ERR_NO_STREAM;
    }
    return s->ReadFrame(false, lReaderId, pBuf, pnLen, pInfo, pnInfoLen);
}

int CStreamFetchCtrl::StreamFetchWaitFrame(int lStreamId, int lReaderId, bool bAudio, int nTimeoutMs)
{
    auto s = m_p->Find(lStreamId);
    return s ? s->WaitFrame(lReaderId, bAudio, nTimeoutMs) : SF_ERR_NO_STREAM;
}

int CStreamFetchCtrl::StreamFetchSendPtz(int lStreamId, const char* szText)
{
    auto s = m_p->Find(lStreamId);
    if (!s)
        return SF_ERR_NO_STREAM;
    int rc = s->SendPtz(szText);
    // Failures are logged with the masked address; the code goes back to the caller unchanged.
    if (rc != SF_OK)
        WriteLog(3, "StreamFetch: PTZ text not sent, StreamId=%d, Url=%s, ret=%d", lStreamId, s->LogUrl().c_str(), rc);
    return rc;
}
