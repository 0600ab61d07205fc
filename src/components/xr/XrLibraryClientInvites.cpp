// The relay library's requests to upstream nodes (live video, PTZ, presets, searches, replays and
// downloads) and the delivery of their live frames to the registered callbacks.
#include "components/xr/XrLibraryInner.h"

#include "app/Log.h"
#include "platform/Clock.h"

using namespace xri;

// ---- Live video ----

void CXrLibrary::SetRealDataCallback(RelayRealDataCallbackFn fn, const char* szDevKey, int nStream, int nChannel,
                                     void* ctx)
{
    // A key that KeyOk refuses leaves any existing registration for this channel as it was.
    if (!KeyOk(szDevKey, "XR_SetRealDataCallback"))
        return;
    ChanKey k{szDevKey, nStream, nChannel};
    // A null callback unregisters. DropRealData erases the entry and, off the client loop, waits
    // for a delivery already inside the old callback to finish.
    if (!fn) {
        DropRealData(k);
        return;
    }
    // Each registration gets its own shared record. Overwriting m_realData[k] leaves a delivery in
    // progress holding the old record, and its running count lives on that record.
    auto reg = std::make_shared<RealDataReg>();
    reg->fn = fn;
    reg->ctx = ctx;
    std::lock_guard<std::mutex> lock(m_cbMu);
    m_realData[k] = reg;
}

void CXrLibrary::DeliverRealData(const ChanKey& k, int media, const unsigned char* data, int len,
                                 const RelayFrameInfo& info)
{
    // The record is copied out under m_cbMu so the callback can run without the lock held. The
    // copy keeps the record alive even if it is erased in the meantime.
    std::shared_ptr<RealDataReg> reg;
    {
        std::lock_guard<std::mutex> lock(m_cbMu);
        auto it = m_realData.find(k);
        if (it == m_realData.end())
            return;
        reg = it->second;
        // The count is raised under the same mutex that DropRealData's wait predicate reads it
        // under, so a drop cannot miss a delivery that has already started.
        ++reg->running;
    }
    // The call runs outside m_cbMu, so the callback can register or drop channels without blocking
    // on that lock.
    reg->fn(std::get<0>(k).c_str(), std::get<1>(k), std::get<2>(k), media, data, len, &info, reg->ctx);
    {
        std::lock_guard<std::mutex> lock(m_cbMu);
        --reg->running;
    }
    // Wakes any DropRealData waiting for this record's running count to reach zero.
    m_cbCv.notify_all();
}

void CXrLibrary::DropRealData(const ChanKey& k)
{
    // Reads whether the caller is on the client loop before m_cbMu is taken. The two locks are
    // never held together here.
    bool onLoop;
    {
        std::lock_guard<std::mutex> lock(m_cliLoopMu);
        onLoop = m_cliLoop && m_cliLoop->InLoop();
    }
    // A unique_lock is needed because the condition variable's wait releases and retakes it.
    std::unique_lock<std::mutex> lock(m_cbMu);
    auto it = m_realData.find(k);
    if (it == m_realData.end())
        return;
    // Keeps the erased record alive, so the wait can still read its running count.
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
    // This only sends the request. Frames reach the caller only through a callback registered with
    // SetRealDataCallback under the same key, stream and channel.
    CliSend(hNode, w.Finish());
}

void CXrLibrary::InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel)
{
    if (!KeyOk(szDevKey, "XR_InviteCloseDeviceVideo"))
        return;
    ChanKey k{szDevKey, nStream, nChannel};
    // The callback is dropped before the close is sent. Off the client loop, no frame is delivered
    // to it after this call returns.
    DropRealData(k);
    xrw::Writer w(xrw::VIDEO_CLOSE);
    w.Str(szDevKey).I32(nStream).I32(nChannel);
    std::string f = w.Finish();
    // The node's forwards map belongs to the client loop, so its entries for this channel are
    // erased there. The node may have gone by the time the task runs, which the lookup handles.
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

// ---- PTZ ----

void CXrLibrary::SetPtzDirection(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode, int nPan,
                                 int nTilt)
{
    if (!KeyOk(szDevKey, "XR_SetPtzDirection"))
        return;
    XrRequest q = MakeRequest(szDevKey, nMainStream, nChannel);
    XrPtzValues v{nPan, nTilt, nCode};
    // The PTZ values travel as the raw bytes of XrPtzValues at the start of szData, which
    // MakeRequest has already zero-filled.
    std::memcpy(q.szData, &v, sizeof v);
    CliSend(hNode, xrw::RecordFrame(xrw::PTZ_DIRECTION, q));
}

void CXrLibrary::SetPtzAdvance(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode)
{
    if (!KeyOk(szDevKey, "XR_SetPtzAdvance"))
        return;
    XrRequest q = MakeRequest(szDevKey, nMainStream, nChannel);
    // An advance command carries only its code; pan and tilt are sent as 0.
    XrPtzValues v{0, 0, nCode};
    std::memcpy(q.szData, &v, sizeof v);
    CliSend(hNode, xrw::RecordFrame(xrw::PTZ_ADVANCE, q));
}

void CXrLibrary::SetPtzPreset(long hNode, const char* szDevKey, int nChannel, int nOperation, const char* szPreset)
{
    if (!KeyOk(szDevKey, "XR_SetPtzPreset"))
        return;
    // The text and its NUL must both fit in szData. With a 64-byte field, 63 characters pass and
    // 64 are refused. A null preset passes and leaves the field zeroed.
    if (szPreset && strlen(szPreset) >= sizeof(XrRequest::szData)) {
        WriteLog(4, "XR_SetPtzPreset: preset text of %zu bytes refused", strlen(szPreset));
        return;
    }
    // Preset requests always go out with stream 0.
    XrRequest q = MakeRequest(szDevKey, 0, nChannel);
    FillText(q.szData, szPreset);
    q.nPresetOp = nOperation;
    CliSend(hNode, xrw::RecordFrame(xrw::PTZ_PRESET, q));
}

void CXrLibrary::InvitePreset(long hNode, const char* szDevKey, int nChannel)
{
    if (!KeyOk(szDevKey, "XR_InvitePreset"))
        return;
    CliSend(hNode, xrw::RecordFrame(xrw::PRESET_LIST_REQ, MakeRequest(szDevKey, 0, nChannel)));
}

// ---- Recordings ----

int CXrLibrary::InviteReplaySearch(long hNode, const char* szDevKey, int nStream, int nChannel, int nMedia, int nKind,
                                   int nWhere, int nPage, const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd,
                                   int64_t nMinSize, int64_t nMaxSize)
{
    // 0 is the failure return; a started search returns a number from 1 upward.
    if (!KeyOk(szDevKey, "XR_InviteReplaySearch") || !pStart || !pEnd)
        return 0;
    XrSearchRequest q{};
    FillText(q.szDevKey, szDevKey);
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
    // Unlike this node's other requests the search goes out numbered: its answer is matched to it
    // by that number, never taken for another search's.
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        auto it = m_nodes.find(hNode);
        if (it == m_nodes.end())
            return 0;
        // When nextSeq wraps around, 0 is skipped, so a numbered search never carries sequence
        // number 0.
        seq = it->second->nextSeq++;
        if (seq == 0)
            seq = it->second->nextSeq++;
    }
    int number;
    {
        std::lock_guard<std::mutex> lock(m_searchMu);
        // At most kMaxOwnSearches searches may be unanswered at once. Entries leave the map when
        // answered or after kOwnSearchWaitMs.
        if (m_ownSearches.size() >= kMaxOwnSearches) {
            WriteLog(4, "XR_InviteReplaySearch: %zu searches wait for their answers already", m_ownSearches.size());
            return 0;
        }
        number = static_cast<int>(m_nextSearch);
        // Numbers wrap from 0x7FFFFFFF back to 1, so the int cast stays positive and never
        // collides with the failure return 0.
        m_nextSearch = m_nextSearch >= 0x7FFFFFFFu ? 1 : m_nextSearch + 1;
        // The entry is keyed by node and sequence number and is stored before the frame is sent,
        // so an answer that arrives immediately can still be matched. The sent time is used for
        // expiry.
        m_ownSearches[{hNode, seq}] = OwnSearch{number, Clock::NowMs(), q.szDevKey, nStream, nChannel, nPage};
    }
    CliSend(hNode, xrw::RecordFrame(xrw::SEARCH_REQ, q, seq));
    return number;
}

void CXrLibrary::InviteReplaySearchByDate(long hNode, const char* szDevKey, int nChannel, const SYSTEMTIME* pDay)
{
    if (!KeyOk(szDevKey, "XR_InviteReplaySearchByDate") || !pDay)
        return;
    XrByDateRequest q = MakeByDate(szDevKey, nChannel);
    q.nYear = pDay->wYear;
    q.nMonth = pDay->wMonth;
    q.nDay = pDay->wDay;
    CliSend(hNode, xrw::RecordFrame(xrw::DAYMAP_REQ, q));
}

namespace {
bool PathOk(const char* szPath, const char* what)
{
    // A null path is refused. A path must be shorter than 260 characters, so it fits with its NUL.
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
    FillText(q.szData, szPath);
    CliSend(hNode, xrw::RecordFrame(xrw::REPLAY_START, q));
}

void CXrLibrary::InviteReplayControl(uint16_t type, long hNode, const void* pBlock, int nStream, int nChannel,
                                     int nValue, const char* szPath)
{
    // The opaque block is read as a NUL-terminated device key and checked like the other keys.
    const char* key = static_cast<const char*>(pBlock);
    if (!KeyOk(key, "XR_InviteReplay") || !PathOk(szPath, "XR_InviteReplay"))
        return;
    CliSend(hNode, xrw::RecordFrame(type, MakeControl(key, nStream, nChannel, nValue, szPath)));
}

void CXrLibrary::InviteReplayStartByDate(long hNode, const char* szDevKey, int nChannel, const XrAutomationDate* pDay,
                                         int nSecond)
{
    if (!KeyOk(szDevKey, "XR_InviteReplayStartByDate") || !pDay)
        return;
    // The negated range test also rejects NaN. dDate 1.0 is 31 December 1899, and values from
    // 2958466 onward fall past year 9999.
    if (pDay->nStatus != 0 || !(pDay->dDate >= 1.0 && pDay->dDate < 2958466.0)) {
        WriteLog(4, "XR_InviteReplayStartByDate: invalid day (%g, status %d)", pDay->dDate, pDay->nStatus);
        return;
    }
    // Days since 30 December 1899 to a civil date.
    long days = static_cast<long>(pDay->dDate) - 25569;   // to days since 1970-01-01
    // This converts a day count to a civil date, counting years from March so that a leap day ends
    // each year. Example: dDate 25569 gives days 0, z 719468, era 4, doe 135080, yoe 369, doy 306
    // and mp 10, so d is 1, m is 1 and y is 1970.
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year after the March-based year, hence the extra 1.
    long y = yoe + era * 400 + (m <= 2);
    XrByDateRequest q = MakeByDate(szDevKey, nChannel);
    q.nYear = static_cast<int>(y);
    q.nMonth = static_cast<int>(m);
    q.nDay = static_cast<int>(d);
    q.nStartSecond = nSecond;
    CliSend(hNode, xrw::RecordFrame(xrw::BYDATE_START, q));
}

void CXrLibrary::InviteReplayByDateControl(uint16_t type, long hNode, const char* szDevKey, int nChannel, int nValue)
{
    if (!KeyOk(szDevKey, "XR_InviteReplayByDate"))
        return;
    XrByDateRequest q = MakeByDate(szDevKey, nChannel);
    q.nValue = nValue;
    CliSend(hNode, xrw::RecordFrame(type, q));
}

int CXrLibrary::InviteDloadStart(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    if (!KeyOk(szDevKey, "XR_InviteDloadStart") || !PathOk(szPath, "XR_InviteDloadStart"))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_cliMu);
        // A return of 1 means only that the node was known when checked. The download's answer
        // arrives later from that node.
        if (!m_nodes.count(hNode))
            return 0;
    }
    XrRequest q = MakeRequest(szDevKey, nStream, nChannel);
    FillText(q.szData, szPath);
    CliSend(hNode, xrw::RecordFrame(xrw::DLOAD_START, q));
    return 1;
}

void CXrLibrary::InviteDloadStop(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    if (!KeyOk(szDevKey, "XR_InviteDloadStop") || !PathOk(szPath, "XR_InviteDloadStop"))
        return;
    // A stop is sent as a control record whose value is kXrCtrlStop, addressed by the same key,
    // stream, channel and path as the start.
    CliSend(hNode, xrw::RecordFrame(xrw::DLOAD_STOP, MakeControl(szDevKey, nStream, nChannel, kXrCtrlStop, szPath)));
}
