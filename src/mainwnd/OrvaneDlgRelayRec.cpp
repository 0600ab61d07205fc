// Recordings over the relay, both ways. As a server: relay clients search this client's local
// record files (by file and by day), search its NVRs' recordings, and replay and download its
// record files through the serving threads of the registry. As a client: the answers, stops and
// media of upstream nodes reach the record search page.
#include "mainwnd/OrvaneDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "liveview/VideoWndRelayLink.h"
#include "playback/SearchRecDlg.h"
#include "platform/Text.h"
#include "recording/LocalRecordSearch.h"
#include "relay/RecordFileAccess.h"
#include "relay/RecordScanQueue.h"
#include "relay/RelayDevKey.h"
#include "relay/RelayRecordCalls.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// The largest answer text the relay carries.
constexpr uint64_t kMaxAnswerText = 2096127;
// Searches of the record tree wait for the one disk worker: so many in all, so many of one client.
constexpr size_t kMaxRelayScans = 16;
// The cap per client is counted by client id, not by session: PostRelayScan asks the registry for
// the client of the session. A Post refused for either cap makes the caller refuse the search at
// once.
constexpr size_t kMaxRelayScansPerClient = 2;

// The relay library's threads reach the record search page only through this gate: open while
// the page exists and the main window is not closing.
std::shared_mutex g_relayPageGate;
// The dialog whose callbacks may reach the page. It is written under the exclusive lock and read
// under the shared lock, so a callback whose context is not this owner returns without touching
// the page.
COrvaneDlg* g_pRelayPageOwner = nullptr;

// Copies a fixed text field up to its first zero, or all N bytes when the peer sent none. For
// example, a char[8] holding "abc" gives "abc", and eight bytes with no zero give all eight, so no
// read passes the field's end.
template <size_t N>
std::string RequestFieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Returns an invalid QDateTime when the text matches neither form, and the search handlers treat
// that as a refusal.
QDateTime ParseRequestTime(const char* szText, size_t n)
{
    // strnlen bounds the text by the field size, so an unterminated field is still read safely;
    // surrounding blanks are trimmed before parsing.
    const QString text = QString::fromUtf8(szText, static_cast<qsizetype>(strnlen(szText, n))).trimmed();
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The fixed form is tried first; text with a 'T' between date and time, or with a zone suffix,
    // falls through to the ISO form.
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

// A size bound of a request: (-2, -1) reads as (-1, -1), and -1 means no limit.
int64_t SizeBound(int64_t v) { return v == -2 ? -1 : v; }

// The device address of a request's RelayDevKey field.
std::string DeviceAddressOfKey(const char (&key)[kXrKeyLen]) { return SplitRelayKeyField(key).addr; }

} // namespace

// Routes each relay message to its handler. For requests, wParam carries the request pointer and
// lParam the relay session. For the thread events, wParam carries the serving thread's key.
void COrvaneDlg::MapRelayRecMessages()
{
    // Served to relay clients.
    MapMessage(WM_XR_REPLAY_SEARCH_REQ, [this](WPARAM w, LPARAM l) { return OnXrReplaySearchReq(w, l); });
    MapMessage(WM_XR_REPLAY_SEARCH_BYDATE_REQ, [this](WPARAM w, LPARAM l) { return OnXrReplaySearchByDateReq(w, l); });
    MapMessage(WM_XR_REPLAY_START_REQ, [this](WPARAM w, LPARAM l) { return OnXrReplayStartReq(w, l); });
    MapMessage(WM_XR_DLOAD_START_REQ, [this](WPARAM w, LPARAM l) { return OnXrDloadStartReq(w, l); });
    MapMessage(WM_XR_REPLAY_BYDATE_START_REQ, [this](WPARAM w, LPARAM l) { return OnXrReplayByDateStartReq(w, l); });
    MapMessage(WM_XR_REPLAY_CTRL, [this](WPARAM w, LPARAM l) { return OnXrReplayCtrl(w, l); });
    MapMessage(WM_XR_REPLAY_SEEK, [this](WPARAM w, LPARAM l) { return OnXrReplaySeek(w, l); });
    MapMessage(WM_XR_REPLAY_SPEED, [this](WPARAM w, LPARAM l) { return OnXrReplaySpeed(w, l); });
    MapMessage(WM_XR_DLOAD_STOP_REQ, [this](WPARAM w, LPARAM l) { return OnXrDloadStopReq(w, l); });
    MapMessage(WM_XR_REPLAY_BYDATE_CTRL, [this](WPARAM w, LPARAM l) { return OnXrReplayByDateCtrl(w, l); });
    MapMessage(WM_XR_REPLAY_BYDATE_SEEK, [this](WPARAM w, LPARAM l) { return OnXrReplayByDateSeek(w, l); });
    MapMessage(WM_XR_REPLAY_BYDATE_SPEED, [this](WPARAM w, LPARAM l) { return OnXrReplayByDateSpeed(w, l); });
    MapMessage(WM_XR_REQUEST_ENDED, [this](WPARAM w, LPARAM l) { return OnXrRequestEnded(w, l); });
    MapMessage(WM_REPLAY_EVENT, [this](WPARAM w, LPARAM l) { return OnReplayEvent(w, l); });
    MapMessage(WM_DOWNLOAD_EVENT, [this](WPARAM w, LPARAM l) { return OnDownloadEvent(w, l); });
    MapMessage(WM_REPLAY_BYDATE_EVENT, [this](WPARAM w, LPARAM l) { return OnReplayByDateEvent(w, l); });
    // Answers of upstream nodes to this client's own requests.
    MapMessage(WM_XR_REPLAY_SEARCH_RSP, [this](WPARAM w, LPARAM l) { return OnXrReplaySearchRsp(w, l); });
    MapMessage(WM_XR_REPLAY_SEARCH_BYDATE_RSP, [this](WPARAM w, LPARAM l) { return OnXrReplaySearchByDateRsp(w, l); });
    MapMessage(WM_XR_REPLAY_START_RSP, [this](WPARAM w, LPARAM l) { return OnXrReplayStartRsp(w, l); });
    MapMessage(WM_XR_REPLAY_STOP, [this](WPARAM w, LPARAM l) { return OnXrReplayStop(w, l); });
    MapMessage(WM_XR_REPLAY_BYDATE_STOP, [this](WPARAM w, LPARAM l) { return OnXrReplayByDateStop(w, l); });
    MapMessage(WM_XR_DLOAD_START_RSP, [this](WPARAM w, LPARAM l) { return OnXrDloadStartRsp(w, l); });
    MapMessage(WM_XR_DLOAD_END, [this](WPARAM w, LPARAM l) { return OnXrDloadEnd(w, l); });
}

// Sets the owner under the exclusive lock before the callbacks are handed to the library, so the
// first callback already finds the gate open. The library gets `this` as the context that each
// callback later compares with the owner.
void COrvaneDlg::RegisterRelayRecCallbacks()
{
    {
        std::unique_lock<std::shared_mutex> lock(g_relayPageGate);
        g_pRelayPageOwner = this;
    }
    XR_SetRealReplayCallback(&RelayRealReplayCallback, this);
    XR_SetReplayByDateCallback(&RelayReplayByDateCallback, this);
    XR_SetDownloadRealDataCallback(&RelayDownloadDataCallback, this);
}

// Clears the owner only when it is this dialog, so one dialog closing never shuts the gate that
// another has opened.
void COrvaneDlg::CloseRelayRecGate()
{
    // Waits for a callback that is in the page to leave it.
    std::unique_lock<std::shared_mutex> lock(g_relayPageGate);
    // Taking the exclusive lock means no callback still holds the shared lock once this returns,
    // so the page can be torn down afterwards.
    if (g_pRelayPageOwner == this)
        g_pRelayPageOwner = nullptr;
}

void COrvaneDlg::StopRelayRecordings()
{
    // The library's threads no longer reach the page, searches still waiting are dropped, then
    // every serving thread ends (its peer is told) and the page stops what it plays from upstream
    // nodes.
    CloseRelayRecGate();
    RelayScans().Stop();
    m_oPlaybackThreads.StopAll();
    // The page may never have been created, so it is checked before it is told to stop.
    if (m_pSearchRecDlg)
        m_pSearchRecDlg->StopAllRelayReplay();
}

// ---- Searches of this client's recordings ----

CRecordScanQueue& COrvaneDlg::RelayScans()
{
    // The queue is created on first use. StopRelayRecordings also goes through here, so it creates
    // an empty queue if no search ever ran.
    if (!m_pRelayScans)
        m_pRelayScans = std::make_unique<CRecordScanQueue>(kMaxRelayScans, kMaxRelayScansPerClient);
    return *m_pRelayScans;
}

// Returns false when the queue refuses the job. The session then keeps no cancel entry, and the
// caller answers the refusal itself.
bool COrvaneDlg::PostRelayScan(int nSession, CRecordScanQueue::Job job)
{
    // Drops the entries whose cancel flag nobody holds any more, meaning jobs that have finished
    // or been dropped, so the map does not grow with every session ever served.
    for (auto it = m_relayScanCancels.begin(); it != m_relayScanCancels.end();)
        it = it->second.expired() ? m_relayScanCancels.erase(it) : std::next(it);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    if (!RelayScans().Post(RelayRecord().GetSessionClient(nSession), std::move(job), cancel))
        return false;
    // There is one entry per session. A later scan of the same session replaces the weak pointer,
    // so OnXrRequestEnded cancels only the latest one.
    m_relayScanCancels[nSession] = cancel;
    return true;
}

// The relay library reports that a session is over. Its queued or running scan is cancelled, so
// the worker sends no answer, and the page forgets any device search it holds for the session.
LRESULT COrvaneDlg::OnXrRequestEnded(WPARAM, LPARAM lParam)
{
    const int session = static_cast<int>(lParam);
    auto it = m_relayScanCancels.find(session);
    if (it != m_relayScanCancels.end()) {
        // lock() fails once the job has finished. The entry is then only erased, and no cancel is
        // logged.
        if (auto cancel = it->second.lock()) {
            WriteLog(5, "COrvaneDlg: the record scan of relay session %d is no longer wanted: cancelled", session);
            RelayScans().Cancel(cancel);
        }
        m_relayScanCancels.erase(it);
    }
    if (m_pSearchRecDlg)
        m_pSearchRecDlg->DropRelaySearchRequest(session);
    return 0;
}

// Builds the device search text once and returns a closure that sends it on the link of the first
// known device with that address and a link controller. The caller runs the closure later, when
// the device channel is free.
std::function<bool()> COrvaneDlg::NvrRecSearchSender(const std::string& strAddr, int nStream, int nMedia, int nKind,
                                                     const QDateTime& start, const QDateTime& end, int64_t nMinSize,
                                                     int64_t nMaxSize, int nPage, int* plDevLinkId)
{
    // Out-of-range indices fall back to a table entry. For example, nKind 5 gives no mode
    // attribute, nMedia -1 gives the last media entry, and nStream 7 gives no stream attribute.
    static const char* const kModes[] = {"", "RecordMode=\"SCHEDULE\"", "RecordMode=\"ALARM\"", "RecordMode=\"MOTION\""};
    static const char* const kMedia[] = {"MediaType=\"VIDEO\"", "MediaType=\"AUDIOVIDEO\"", "MediaType=\"PICTURE\""};
    static const char* const kStreams[] = {"", "StreamIndex=\"1\"", "StreamIndex=\"2\""};
    const QString fmt = QStringLiteral("yyyyMMdd HH:mm:ss");
    // snprintf never writes more than the 1024 bytes of the buffer.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "<REQUEST_PARAM\t\t\t\t   %s\t\t\t\t   StartTime=\"%s\"\t\t\t\t   EndTime=\"%s\"\t\t\t\t   %s\t\t\t\t   "
                  "%s\t\t\t\t   MinSize=\"%lld\"\t\t\t\t   MaxSize=\"%lld\"\t\t\t\t   Page=\"%d\"\t\t\t\t   />",
                  kModes[nKind >= 0 && nKind <= 3 ? nKind : 0], start.toString(fmt).toUtf8().constData(),
                  end.toString(fmt).toUtf8().constData(), kMedia[nMedia >= 0 && nMedia <= 2 ? nMedia : 2],
                  kStreams[nStream >= 0 && nStream <= 2 ? nStream : 0], static_cast<long long>(nMinSize),
                  static_cast<long long>(nMaxSize), nPage);
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        if (std::strcmp(rec.IPAddr, strAddr.c_str()) != 0 || !rec.DevLinkCtrl)
            continue;
        // The link id goes out through the pointer, so the page can tie the pending search to the
        // device channel.
        if (plDevLinkId)
            *plDevLinkId = rec.lDevLinkId;
        // The closure holds its own copies of the controller pointer, the link id and the text, so
        // it can run after this call returns. It reports success only when WriteAUXStringEx
        // returns 0.
        return [ctrl = rec.DevLinkCtrl, id = rec.lDevLinkId, request = std::string(text)] {
            return ctrl->WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1021, 0, request.c_str()) == 0;
        };
    }
    // No device with this address and a link, so the caller refuses.
    return nullptr;
}

// Serves a search by file. A request whose nWhere is not 1 goes to the device over its link;
// nWhere 1 is answered from the local record tree by the scan worker.
LRESULT COrvaneDlg::OnXrReplaySearchReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrSearchRequest*>(wParam);
    if (!req)
        return 0;
    const int session = static_cast<int>(lParam);
    // Maps the peer's numbering to the one used here. A stream of 2 gives 0, 1 gives 1, anything
    // else gives 2. A media of 3 gives 0, 1 gives 1, anything else gives 2.
    const int stream = req->nStream == 2 ? 0 : req->nStream == 1 ? 1 : 2;
    const int media = req->nMedia == 3 ? 0 : req->nMedia == 1 ? 1 : 2;
    // The kind is shifted down by one. For example, a kind of 1 becomes index 0, the entry with no
    // mode attribute in NvrRecSearchSender.
    const int kind = req->nKind - 1;
    const int64_t minSize = SizeBound(req->nMinSize), maxSize = SizeBound(req->nMaxSize);
    const QDateTime start = ParseRequestTime(req->szStart, sizeof req->szStart);
    const QDateTime end = ParseRequestTime(req->szEnd, sizeof req->szEnd);
    const std::string addr = DeviceAddressOfKey(req->szDevKey);
    RelayRecordCalls& xr = RelayRecord();
    // A refusal answers with result 1, a file count of 0 and no text.
    auto refuse = [&]() { xr.RspReplaySearch(1, req->nClientId, session, req, req->nMedia, req->nWhere, 0, nullptr); };
    if (req->nWhere != 1) {
        // The device's own recordings: the page sends the search when the device's channel is
        // free, and answers when the device does (or refuses when it does not in time).
        int linkId = 0;
        std::function<bool()> send;
        // With an invalid time or no search page, send stays empty and the request is refused.
        if (start.isValid() && end.isValid() && m_pSearchRecDlg)
            send = NvrRecSearchSender(addr, stream, media, kind, start, end, minSize, maxSize, req->nPage, &linkId);
        if (send)
            m_pSearchRecDlg->AddRelaySearchRequest(req, session, linkId, std::move(send));
        else
            refuse();
        return 0;
    }
    // A local search needs both times valid and the start not after the end.
    if (!start.isValid() || !end.isValid() || start > end) {
        refuse();
        return 0;
    }
    // What to read comes from the strategies here; the disk is read by the scan worker, which
    // answers the client itself. Only the days the stores hold are read, and the reading stops
    // once the answer would be too long to carry.
    RecordFileSearch q;
    q.roots = RecordRootsOfAddress(addr);
    q.kinds = RecordKinds(kind);
    q.first = start.date();
    q.last = end.date();
    // The time window is kept in seconds of the day, separate from the day range. For example,
    // 08:30:15 gives 8*3600 + 30*60 + 15 = 30615.
    q.tStart = start.time().msecsSinceStartOfDay() / 1000;
    q.tEnd = end.time().msecsSinceStartOfDay() / 1000;
    // A bound of -1, which includes a request's -2 through SizeBound, is passed as a flag meaning
    // no limit on that side.
    q.bNoMin = minSize == -1;
    q.bNoMax = maxSize == -1;
    q.nMinSize = static_cast<uint64_t>(minSize);
    q.nMaxSize = static_cast<uint64_t>(maxSize);
    q.nMedia = media;
    q.nStream = stream;
    q.nMaxTextBytes = kMaxAnswerText;
    // The job captures its own copy of the request instead of the pointer it came with.
    const XrSearchRequest r = *req;
    const bool queued = PostRelayScan(session, [q, r, session](const std::atomic<bool>& cancel) {
        bool tooLong = false;
        const std::vector<RecFileEntry> files = SearchRecordFiles(q, &cancel, &tooLong);
        // A cancelled job sends nothing: the session has ended, and its end was already handled in
        // OnXrRequestEnded.
        if (cancel)
            return;
        RelayRecordCalls& calls = RelayRecord();
        std::string text;
        // Each file becomes "path?size|". For example, two files give "a?10|b?20|". When the scan
        // stopped because the answer grew too long, the text stays empty.
        if (!tooLong)
            for (const RecFileEntry& f : files)
                text += f.strPath + "?" + f.strSize + "|";
        // No files, or an answer too long to carry, both end in a refusal.
        if (text.empty() || text.size() > kMaxAnswerText) {
            calls.RspReplaySearch(1, r.nClientId, session, &r, r.nMedia, r.nWhere, 0, nullptr);
            return;
        }
        calls.RspReplaySearch(0, r.nClientId, session, &r, r.nMedia, r.nWhere, static_cast<int>(files.size()),
                              text.c_str());
    });
    // A search the queue would not take is refused at once on this thread, so the peer never waits
    // for a job that will not run.
    if (!queued) {
        WriteLog(4, "COrvaneDlg::OnXrReplaySearchReq(): refused, too many searches wait (session %d)", session);
        refuse();
    }
    return 0;
}

// Serves a day's search. The scan worker fills the day's minute map from the record files, and the
// answer carries it with the day as an automation date.
LRESULT COrvaneDlg::OnXrReplaySearchByDateReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrByDateRequest*>(wParam);
    if (!req)
        return 0;
    const int session = static_cast<int>(lParam);
    RecDayInfo day;
    day.Clear();
    day.nYear = static_cast<uint16_t>(req->nYear);
    day.nMonth = static_cast<uint16_t>(req->nMonth);
    day.nDay = static_cast<uint8_t>(req->nDay);
    day.nChannel = req->nChannel;
    CopyText(day.szDevAddr, DeviceAddressOfKey(req->szDevKey));
    XrAutomationDate date{};
    const QDate d(req->nYear, req->nMonth, req->nDay);
    // The date counts days from 1899-12-30. For example, 1900-01-01 gives 2. An invalid date gives
    // 0.0 with status 1, but the search still runs.
    date.dDate = d.isValid() ? static_cast<double>(QDate(1899, 12, 30).daysTo(d)) : 0.0;
    date.nStatus = d.isValid() ? 0 : 1;
    // The folders come from the strategies here; the scan worker reads them (every record file's
    // header) and answers.
    const RecordDayPlan plan = PlanRecordDay(day);
    const XrByDateRequest r = *req;
    // The minute map is copied into a buffer one byte longer and ended with a zero before it goes
    // to RspReplaySearchByDate.
    auto answer = [r, session, date](int result, const RecDayInfo& filled) {
        char map[kRecMinutes + 1];
        std::memcpy(map, filled.szMinuteMap, kRecMinutes);
        map[kRecMinutes] = 0;
        RelayRecord().RspReplaySearchByDate(result, r.nValue, session, &r, r.nChannel, map, &date);
    };
    // The lambda is mutable because FillRecordDay writes into the job's own copy of day.
    const bool queued = PostRelayScan(session, [plan, day, answer](const std::atomic<bool>& cancel) mutable {
        FillRecordDay(plan, day, &cancel);
        if (!cancel)
            answer(0, day);
    });
    if (!queued) {
        WriteLog(4, "COrvaneDlg::OnXrReplaySearchByDateReq(): refused, too many searches wait (session %d)", session);
        // A refused day is answered with result 1 and the day as it was cleared above, with
        // nothing filled in.
        answer(1, day);
    }
    return 0;
}

// ---- Replays and downloads served ----

namespace {

// A replay or download of a file for a relay peer, by a serving thread of the registry that
// opens it only when it is a record file of the record tree (it checks the path on its own
// thread). False when the thread could not start; the caller refuses.
template <class Thread, class Add, class Remove>
bool StartFileServing(const XrRequest& r, int session, long client, HWND hNotify, Add add, Remove remove)
{
    auto* t = new Thread;
    t->SetRequest(&r);
    t->SetRequestId(session);
    t->SetServeRoots(RecordStorageRoots());
    t->SetClient(client);
    t->SetNotifyWnd(hNotify);
    add(t);
    if (t->Start())
        return true;
    remove(t->Key());
    return false;
}

// The request with its path field ended, whatever the peer sent.
XrRequest TerminatedRequest(const XrRequest& req)
{
    XrRequest r = req;
    r.szData[sizeof r.szData - 1] = 0;
    return r;
}

} // namespace

// Both a client with no room and a thread that would not start fall through to a refusal with
// result 1, echoing the path.
LRESULT COrvaneDlg::OnXrReplayStartReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    const XrRequest r = TerminatedRequest(*req);
    const int session = static_cast<int>(lParam);
    const long client = RelayRecord().GetSessionClient(session);
    // HasRoomFor counts per client, so one client cannot take all serving threads.
    if (!m_oPlaybackThreads.HasRoomFor(client)) {
        WriteLog(4, "COrvaneDlg::OnXrReplayStartReq(): refused, the client runs too many replays and downloads");
    } else if (StartFileServing<CReplayThread>(
                   r, session, client, GetSafeHwnd(), [this](CReplayThread* t) { m_oPlaybackThreads.AddReplay(t); },
                   [this](int key) { m_oPlaybackThreads.RemoveReplay(key); })) {
        return 0;
    }
    RelayRecord().RspReplayStart(1, r.nClientId, session, &r, r.nStream, r.nChannel, nullptr, nullptr, r.szData, 0);
    return 0;
}

// Works like a replay start, but the refusal goes out as a download answer.
LRESULT COrvaneDlg::OnXrDloadStartReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrRequest*>(wParam);
    if (!req)
        return 0;
    const XrRequest r = TerminatedRequest(*req);
    const int session = static_cast<int>(lParam);
    const long client = RelayRecord().GetSessionClient(session);
    if (!m_oPlaybackThreads.HasRoomFor(client)) {
        WriteLog(4, "COrvaneDlg::OnXrDloadStartReq(): refused, the client runs too many replays and downloads");
    } else if (StartFileServing<CDownloadThread>(
                   r, session, client, GetSafeHwnd(), [this](CDownloadThread* t) { m_oPlaybackThreads.AddDownload(t); },
                   [this](int key) { m_oPlaybackThreads.RemoveDownload(key); })) {
        return 0;
    }
    RelayRecord().RspDloadStart(1, r.nClientId, session, &r, r.nStream, r.nChannel, 1, 0, 0, r.szData);
    return 0;
}

// A day's replay has no refusal answer. When there is no room or the thread fails to start, the
// peer gets the stop notice of that device key and channel instead.
LRESULT COrvaneDlg::OnXrReplayByDateStartReq(WPARAM wParam, LPARAM lParam)
{
    const auto* req = reinterpret_cast<const XrByDateRequest*>(wParam);
    if (!req)
        return 0;
    const int session = static_cast<int>(lParam);
    const long client = RelayRecord().GetSessionClient(session);
    if (!m_oPlaybackThreads.HasRoomFor(client)) {
        // The refusal of a day's replay is its end.
        WriteLog(4, "COrvaneDlg::OnXrReplayByDateStartReq(): refused, the client runs too many replays and downloads");
        RelayRecord().NotifyReplayStopByDate(req->nValue, session, req, req->nChannel);
        return 0;
    }
    auto* t = new CReplayByDateThread;
    t->SetRequest(req);
    t->SetRequestId(session);
    t->SetClient(client);
    // The thread looks up the day's files through SearchRecordDayLocked rather than serve roots,
    // so no path from the peer is opened here.
    t->SetDaySearch(&SearchRecordDayLocked);
    t->SetNotifyWnd(GetSafeHwnd());
    m_oPlaybackThreads.AddReplayByDate(t);
    if (!t->Start()) {
        m_oPlaybackThreads.RemoveReplayByDate(t->Key());
        RelayRecord().NotifyReplayStopByDate(req->nValue, session, req, req->nChannel);
    }
    return 0;
}

namespace {

// The path and key of control messages are read through RequestFieldText, so an unterminated field
// stays inside its bounds.
std::string PathOf(const XrControlRequest* c) { return RequestFieldText(c->szPath); }
std::string KeyOf(const XrByDateRequest* r) { return RequestFieldText(r->szDevKey); }

} // namespace

// The registry finds the replay by its path and the session in lParam, and passes the peer's value
// on unchanged.
LRESULT COrvaneDlg::OnXrReplayCtrl(WPARAM wParam, LPARAM lParam)
{
    if (const auto* c = reinterpret_cast<const XrControlRequest*>(wParam))
        m_oPlaybackThreads.ReplayControl(PathOf(c).c_str(), c->nValue, static_cast<int>(lParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrReplaySeek(WPARAM wParam, LPARAM lParam)
{
    if (const auto* c = reinterpret_cast<const XrControlRequest*>(wParam))
        m_oPlaybackThreads.ReplaySeek(PathOf(c).c_str(), c->nValue, static_cast<int>(lParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrReplaySpeed(WPARAM wParam, LPARAM lParam)
{
    if (const auto* c = reinterpret_cast<const XrControlRequest*>(wParam))
        m_oPlaybackThreads.ReplaySpeed(PathOf(c).c_str(), c->nValue, static_cast<int>(lParam));
    return 0;
}

// A download is stopped by path and session; a path with no matching download has no effect here.
LRESULT COrvaneDlg::OnXrDloadStopReq(WPARAM wParam, LPARAM lParam)
{
    if (const auto* c = reinterpret_cast<const XrControlRequest*>(wParam))
        m_oPlaybackThreads.StopDownload(PathOf(c).c_str(), static_cast<int>(lParam));
    return 0;
}

// A day's replay is found by device key, channel and session rather than by path.
LRESULT COrvaneDlg::OnXrReplayByDateCtrl(WPARAM wParam, LPARAM lParam)
{
    if (const auto* r = reinterpret_cast<const XrByDateRequest*>(wParam))
        m_oPlaybackThreads.ReplayByDateControl(KeyOf(r).c_str(), r->nChannel, r->nValue, static_cast<int>(lParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrReplayByDateSeek(WPARAM wParam, LPARAM lParam)
{
    if (const auto* r = reinterpret_cast<const XrByDateRequest*>(wParam))
        m_oPlaybackThreads.ReplayByDateSeek(KeyOf(r).c_str(), r->nChannel, r->nValue, static_cast<int>(lParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrReplayByDateSpeed(WPARAM wParam, LPARAM lParam)
{
    if (const auto* r = reinterpret_cast<const XrByDateRequest*>(wParam))
        m_oPlaybackThreads.ReplayByDateSpeed(KeyOf(r).c_str(), r->nChannel, r->nValue, static_cast<int>(lParam));
    return 0;
}

// A serving thread reports its end with its key in wParam, and it is removed from the registry
// here.
LRESULT COrvaneDlg::OnReplayEvent(WPARAM wParam, LPARAM)
{
    m_oPlaybackThreads.RemoveReplay(static_cast<int>(wParam));
    return 0;
}

LRESULT COrvaneDlg::OnDownloadEvent(WPARAM wParam, LPARAM)
{
    m_oPlaybackThreads.RemoveDownload(static_cast<int>(wParam));
    return 0;
}

LRESULT COrvaneDlg::OnReplayByDateEvent(WPARAM wParam, LPARAM)
{
    m_oPlaybackThreads.RemoveReplayByDate(static_cast<int>(wParam));
    return 0;
}

// ---- Answers of upstream nodes ----

LRESULT COrvaneDlg::OnXrReplaySearchRsp(WPARAM wParam, LPARAM)
{
    // Answers of upstream nodes go to the search page when it exists and are dropped otherwise.
    if (m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelaySearchAnswer(reinterpret_cast<const XrSearchAnswer*>(wParam));
    return 0;
}

LRESULT COrvaneDlg::OnXrReplaySearchByDateRsp(WPARAM wParam, LPARAM)
{
    const auto* a = reinterpret_cast<const XrDayMapAnswer*>(wParam);
    // The device key is read bounded, like the other fields taken from the relay.
    if (a && m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelaySearchByDateResponse(RequestFieldText(a->szDevKey).c_str(), a->nChannel, a->pMap, a->nYear,
                                                     a->nMonth, a->nDay);
    return 0;
}

LRESULT COrvaneDlg::OnXrReplayStartRsp(WPARAM wParam, LPARAM lParam)
{
    const auto* a = reinterpret_cast<const XrReplayAnswer*>(wParam);
    if (!a || !m_pSearchRecDlg)
        return 0;
    // Result 0 hands the page the media parameters, length and path of the accepted replay. Any
    // other result tells the page that the replay of that path was refused.
    if (a->nResult == 0)
        m_pSearchRecDlg->OnRelayReplayStart(&a->video, &a->audio, a->nLength, RequestFieldText(a->szPath).c_str(), a,
                                            static_cast<long>(lParam));
    else
        m_pSearchRecDlg->OnRelayReplayRefused(RequestFieldText(a->szPath).c_str());
    return 0;
}

// An upstream node ended a replay, and the page stops the one it plays for that path.
LRESULT COrvaneDlg::OnXrReplayStop(WPARAM wParam, LPARAM)
{
    const auto* r = reinterpret_cast<const XrRequest*>(wParam);
    if (r && m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelayReplayStop(RequestFieldText(r->szData).c_str());
    return 0;
}

LRESULT COrvaneDlg::OnXrReplayByDateStop(WPARAM wParam, LPARAM)
{
    const auto* r = reinterpret_cast<const XrByDateRequest*>(wParam);
    if (r && m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelayReplayByDateStop(KeyOf(r).c_str(), r->nChannel);
    return 0;
}

LRESULT COrvaneDlg::OnXrDloadStartRsp(WPARAM wParam, LPARAM)
{
    // A refusal ends the page's download at once; an acceptance tells the size to check.
    const auto* a = reinterpret_cast<const XrDloadAnswer*>(wParam);
    if (a && m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelayDownloadAnswer(a->nResult, RequestFieldText(a->szPath).c_str(), a->nSizeLow,
                                               a->nSizeHigh);
    return 0;
}

// The page ends its download of that path.
LRESULT COrvaneDlg::OnXrDloadEnd(WPARAM wParam, LPARAM)
{
    const auto* r = reinterpret_cast<const XrRequest*>(wParam);
    if (r && m_pSearchRecDlg)
        m_pSearchRecDlg->OnRelayDownloadEnd(RequestFieldText(r->szData).c_str());
    return 0;
}

// ---- Media of upstream nodes (relay library threads) ----

int COrvaneDlg::RelayRealReplayCallback(int nMedia, const unsigned char* pData, int nLen, const void* pInfo,
                                        const char* szPath, void* pContext)
{
    // The shared lock is held for the whole call into the page, so CloseRelayRecGate blocks until
    // the call returns. A closed gate, another owner or no page gives 0.
    std::shared_lock<std::shared_mutex> lock(g_relayPageGate);
    auto* self = static_cast<COrvaneDlg*>(pContext);
    if (!self || self != g_pRelayPageOwner || !self->m_pSearchRecDlg)
        return 0;
    return self->m_pSearchRecDlg->OnRelayReplayData(nMedia, pData, nLen, static_cast<const ReplayFrameInfo*>(pInfo),
                                                    szPath);
}

int COrvaneDlg::RelayReplayByDateCallback(const char* szDevKey, int nUnused, int nChannel, int nMedia,
                                          const unsigned char* pData, int nLen, const void* pInfo,
                                          const VideoParamRecord* pVideo, const AudioParamRecord* pAudio,
                                          int bFirstFrame, int nFileLength, int nFileStartSecond, void* pContext)
{
    // The same gate check as the replay callback. The page's own return value goes back to the
    // library.
    std::shared_lock<std::shared_mutex> lock(g_relayPageGate);
    auto* self = static_cast<COrvaneDlg*>(pContext);
    if (!self || self != g_pRelayPageOwner || !self->m_pSearchRecDlg)
        return 0;
    return self->m_pSearchRecDlg->OnRelayReplayByDateData(szDevKey, nUnused, nChannel, nMedia, pData, nLen,
                                                          static_cast<const ReplayFrameInfo*>(pInfo), pVideo, pAudio,
                                                          bFirstFrame, nFileLength, nFileStartSecond);
}

int COrvaneDlg::RelayDownloadDataCallback(const unsigned char* pData, int nLen, uint32_t nOffsetLow,
                                          uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh,
                                          const char* szPath, void* pContext)
{
    // The same gate check. This callback returns 1 when the data reached the page and 0 when it
    // did not.
    std::shared_lock<std::shared_mutex> lock(g_relayPageGate);
    auto* self = static_cast<COrvaneDlg*>(pContext);
    if (!self || self != g_pRelayPageOwner || !self->m_pSearchRecDlg)
        return 0;
    self->m_pSearchRecDlg->OnRelayDownloadData(pData, nLen, nOffsetLow, nOffsetHigh, nSizeLow, nSizeHigh, szPath);
    return 1;
}
