// The page's part of the relay: channels of upstream relay nodes searched, played by file and by
// day, and downloaded through the relay library; and the answers to relay peers that searched
// one of this client's devices. The relay library's media reach the page on its own threads; the
// page carries each one over to the user-interface thread, in order, so the players, slots and
// download state are touched by that thread alone.
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Base64Codec.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "playback/PlayBackTollBar.h"
#include "platform/TsanAnnotate.h"
#include "recording/RecordFolders.h"
#include "relay/RecordFolderFiles.h"
#include "relay/RelayRecordCalls.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The peer's answer text from a device's answer: "path?size|" per file, then a zero. Empty when
// the text would be 0x1FFC00 bytes or more (the relay cannot carry it).
std::string RelayAnswerText(const std::vector<RecFileEntry>& files)
{
    // Counts each file as its path, a '?', its size text and a '|'; for example a path of 7 bytes
    // with the size "1024" adds 7 + 1 + 4 + 1 = 13.
    uint64_t total = 0;
    for (const RecFileEntry& e : files)
        total += e.strPath.size() + 1 + e.strSize.size() + 1;
    // An empty list gives an empty text as well, so AnswerRelaySearch answers it the same way as a
    // text too long for the relay: as a failure with no files.
    if (total == 0 || total >= 0x1FFC00)
        return std::string();
    std::string text;
    // The exact length is known from the count, so the appends below never grow the string again.
    text.reserve(static_cast<size_t>(total));
    for (const RecFileEntry& e : files)
        text += e.strPath + "?" + e.strSize + "|";
    return text;
}

// The channel of an item: a DVS stream record (type 0) ends in its number.
int RelayChannel(const XrDeviceItem& item)
{
    // The name field need not hold a zero byte; strnlen never reads past the field's size.
    const size_t n = strnlen(item.szDevName, sizeof item.szDevName);
    // Items of any other type, and type-0 items with an empty name, have channel 0.
    if (item.nDevType != 0 || n == 0)
        return 0;
    // Only the last character counts: a name ending in '7' gives channel 7, and one ending in a
    // letter gives 0.
    const char c = item.szDevName[n - 1];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

SYSTEMTIME ToSystemTime(const QDateTime& t)
{
    // Zero-initialised, so every field not set below, such as the milliseconds, stays 0.
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(t.date().year());
    st.wMonth = static_cast<uint16_t>(t.date().month());
    st.wDay = static_cast<uint16_t>(t.date().day());
    // Qt numbers the days from 1 (Monday) to 7 (Sunday); the remainder turns Sunday into 0 and
    // leaves Monday to Saturday as 1 to 6.
    st.wDayOfWeek = static_cast<uint16_t>(t.date().dayOfWeek() % 7);
    st.wHour = static_cast<uint16_t>(t.time().hour());
    st.wMinute = static_cast<uint16_t>(t.time().minute());
    st.wSecond = static_cast<uint16_t>(t.time().second());
    return st;
}

int64_t SizeBox(const QLineEdit& box)
{
    const std::string t = box.text().trimmed().toStdString();
    // Both an empty box and text that strtoll cannot read give 0; "500" gives 500.
    const int64_t v = t.empty() ? 0 : std::strtoll(t.c_str(), nullptr, 10);
    // No limit goes out as -2.
    return v == -1 ? -2 : v;
}

std::string Base64Of(const void* p, int n)
{
    // One spare byte beyond the encoded length; the string is then cut to the count Encode
    // returns.
    std::string out(static_cast<size_t>(CBase64Codec::EncodedLength(n)) + 1, '\0');
    const int len = CBase64Codec::Encode(static_cast<const unsigned char*>(p), out.data(), n);
    out.resize(static_cast<size_t>(len));
    return out;
}

// The node's media records as the player takes them; false for a record whose codec is empty.
bool PlayerVideo(const VideoParamRecord* in, VideoParamRecord& out)
{
    // A record with no codec name stands for a missing stream, and the caller leaves it out.
    if (!in || !in->szCodec[0])
        return false;
    // Starting from a zeroed record keeps the fields and header bytes that are not copied at zero.
    out = VideoParamRecord{};
    std::memcpy(out.szCodec, in->szCodec, sizeof out.szCodec);
    // The codec name is always zero-terminated, even when the node filled the whole field.
    out.szCodec[sizeof out.szCodec - 1] = 0;
    out.nWidth = in->nWidth;
    out.nHeight = in->nHeight;
    out.nReserved = 0;
    out.nFrameRate = in->nFrameRate;
    out.nBitRate = in->nBitRate;
    // A negative header length becomes 0, and one beyond the array is cut to the array's size, so
    // the copy below stays inside both records.
    out.nHeaderLen = std::clamp(in->nHeaderLen, 0, static_cast<int32_t>(sizeof out.abHeader));
    std::memcpy(out.abHeader, in->abHeader, static_cast<size_t>(out.nHeaderLen));
    return true;
}

bool PlayerAudio(const AudioParamRecord* in, AudioParamRecord& out)
{
    if (!in || !in->szCodec[0])
        return false;
    // The audio record is copied whole; only its codec name gets a forced terminator.
    out = *in;
    out.szCodec[sizeof out.szCodec - 1] = 0;
    return true;
}

void SetStreamParams(CReplayPanelCtrl* p, const VideoParamRecord* v, const AudioParamRecord* a)
{
    // Each record goes to the player base64-encoded, with the raw record's size as its length.
    if (v)
        p->PlayBackSetMediaParam(Base64Of(v, sizeof *v).c_str(), sizeof *v, 0);
    // Audio is set only together with video: with no video record, the player gets neither.
    if (v && a)
        p->PlayBackSetMediaParam(Base64Of(a, sizeof *a).c_str(), sizeof *a, 1);
}

// The file name of a node's path without folder and extension, made safe as one path part.
std::string BaseNameOf(const std::string& path)
{
    // The extension is cut at the last dot; for example "rec\ch1\0830.avi" becomes "rec\ch1\0830".
    const size_t dot = path.rfind('.');
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    // Both separators are looked for, so a node's path with either kind gives its last part:
    // "0830" here.
    const size_t sep = stem.find_last_of("\\/");
    return SafePathPart(sep == std::string::npos ? stem : stem.substr(sep + 1));
}

// Relayed media and download chunks handed from the library's threads to the page's and not yet
// taken: past this, media wait for a key frame and a chunk is lost (its download fails).
constexpr int64_t kMaxQueuedRelayBytes = 16 * 1024 * 1024;
// No record file is this large: a node that announces more is not believed.
constexpr uint64_t kMaxRelayDownloadSize = 64ull * 1024 * 1024 * 1024;

} // namespace

// ---- Selection and searches ----

long CSearchRecDlg::FindRelayNodeHandle(const char* szKey) const
{
    // A null or empty key belongs to no node.
    if (!szKey || !szKey[0])
        return -1;
    // The key is split into its owner's MAC and its address, and both must match the same item of
    // a node.
    char mac[260], addr[260];
    SplitRelayKey(szKey, mac, addr, sizeof addr);
    // The upstream list is walked under its lock, and only the node's handle is taken out of it.
    std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        // A node whose item list is not there yet holds no devices.
        if (!node.pItems)
            continue;
        for (const UpstreamItem& item : *node.pItems)
            if (std::strcmp(item.szIPAddr, addr) == 0 && std::strcmp(item.szOwnerMac, mac) == 0)
                return node.hNode;
    }
    // -1 when no node holds the device; callers pass it on to the relay calls as it is.
    return -1;
}

std::string CSearchRecDlg::RelayDownloadFolder(const XrDeviceItem& item)
{
    // Kept as the node's folder name when no node in the list holds the item.
    std::string node = "NoName";
    {
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        for (const UpstreamNode& n : g_lstUpstreamNode) {
            if (!n.pItems)
                continue;
            bool holds = false;
            // An item matches on both its address and its owner's MAC.
            for (const UpstreamItem& i : *n.pItems)
                holds = holds || (std::strcmp(i.szIPAddr, item.szIPAddr) == 0 &&
                                  std::strcmp(i.szOwnerMac, item.szOwnerMac) == 0);
            if (holds) {
                node = n.DevName;
                break;
            }
        }
    }
    // Names of other nodes become single folder names here, never a way out of the tree.
    const std::string tail = "Record/ZEL/" + SafePathPart(node) + "/" +
                             SafePathPart(std::string(item.szDevName, strnlen(item.szDevName, sizeof item.szDevName))) +
                             "/";
    // The folder under the application folder, used when no scheme has a storage path.
    std::string folder = GetAppFolder() + tail;
    // Each scheme with a path replaces the folder, so the last such scheme in the list decides;
    // within a scheme the first non-empty of its three paths is taken.
    for (const RecSchemeInfo* s : g_lstRecSchemeInfo) {
        const char* path = s->StoragePath1[0] ? s->StoragePath1 : s->StoragePath2[0] ? s->StoragePath2 : s->StoragePath3;
        if (path[0])
            folder = JoinStoragePath(path, tail);
    }
    return folder;
}

void CSearchRecDlg::SetSearchRelayDevInfo(UpstreamItem* pItem)
{
    // While a download runs, the chosen device does not change.
    if (m_bDownload || !pItem)
        return;
    const std::string key = RelayDevKey(*pItem);
    const int channel = RelayChannel(*pItem);
    // The time view: the channel gets a row of the time bar instead of a file search.
    if (m_nView == 1) {
        // A negative index means there is no slot for the current selection.
        const int i = SlotIndexForSelection();
        if (i < 0)
            return;
        const QDate date = m_dtDate.date();
        // The channel is on the time bar already.
        for (const TimeReplaySlot& r : m_oTimeReplay)
            if (r.nRow >= 0 && key == r.szKey && r.nChannel == channel)
                return;
        PlaybackSlot& slot = m_oPBStatus[i];
        // A local channel that held this slot's row is taken off the time bar first.
        if (slot.nRow >= 0) {
            slot.nRow = -1;
            slot.szName[0] = 0;
            if (m_pTimeBar)
                m_pTimeBar->ClearRow(i);
        }
        // The day search starts at midnight of the chosen date.
        SYSTEMTIME day = ToSystemTime(QDateTime(date, QTime(0, 0)));
        // Its answer comes to OnRelaySearchByDateResponse, which finds this slot by its key and
        // channel.
        RelayRecord().InviteReplaySearchByDate(FindRelayNodeHandle(key.c_str()), key.c_str(), channel, &day);
        TimeReplaySlot& r = m_oTimeReplay[i];
        r.nRow = i;
        CopyText(r.szKey, key);
        r.nChannel = channel;
        r.nYear = date.year();
        r.nMonth = date.month();
        r.nDay = date.day();
        // Nothing plays yet: OpenRelayDay takes a player when the row is chosen on the time bar.
        r.bInUse = 0;
        r.nPlayer = -1;
        ++m_nSlotCounter;
        return;
    }
    // By-file view: the node's own recordings only.
    m_cmbSource.clear();
    m_cmbSource.addItem(LoadStringW(466));
    m_cmbSource.setCurrentIndex(0);
    m_btnViewTime.setEnabled(true);
    ResetFileSearch();
    m_RelayItem = *pItem;
    m_lblDevNameValue.setText(QString::fromUtf8(key.c_str()));
    if (m_lblHint.text().isEmpty())
        m_lblHint.setText(LoadStringW(484));
    FillMediaCombo(false);
    m_cmbStream.setEnabled(true);
    // From here on, a double click plays a row through StartRelayFile; the rows are not a
    // camera's, so the camera path of the double click is not taken.
    m_bRelayDevice = 1;
    m_bDeviceRows = 0;
    m_btnDownload.setEnabled(true);
    // The folder is found once, when the device is chosen, and every download of its rows goes
    // there.
    m_strDownloadFolder = RelayDownloadFolder(*pItem);
}

bool CSearchRecDlg::SearchRelayRecFile(int nPage)
{
    // Only after SetSearchRelayDevInfo chose a relayed device.
    if (!m_bRelayDevice)
        return false;
    const std::string key = RelayDevKey(m_RelayItem);
    const int channel = RelayChannel(m_RelayItem);
    const QDateTime start = m_dtStart.dateTime(), end = m_dtEnd.dateTime();
    if (start > end) {
        Notice(491);
        return false;
    }
    // Only the first source entry, the one SetSearchRelayDevInfo adds, is searched through the
    // relay.
    if (m_cmbSource.currentIndex() != 0)
        return false;
    // The stream box maps index 0 to 2, 1 to 1 and 2 to 0; any other index, such as -1 when
    // nothing is chosen, sends 2.
    static const int kStreams[] = {2, 1, 0};
    const int si = m_cmbStream.currentIndex();
    const int stream = si >= 0 && si <= 2 ? kStreams[si] : 2;
    // Media index 1 sends 1; every other index sends 3.
    const int media = m_cmbMedia.currentIndex() == 1 ? 1 : 3;
    // The type index is held to 0..3 and sent as 1..4, so nothing chosen (-1) sends 1.
    const int kind = std::clamp(m_cmbType.currentIndex(), 0, 3) + 1;
    const SYSTEMTIME st = ToSystemTime(start), et = ToSystemTime(end);
    // The page waits for this search's answer alone; an earlier one's goes nowhere.
    m_nRelaySearchReq = RelayRecord().InviteReplaySearch(FindRelayNodeHandle(key.c_str()), key.c_str(), stream, channel,
                                                         media, kind, 1, nPage, &st, &et, SizeBox(m_editMinSize),
                                                         SizeBox(m_editMaxSize));
    // A request number of 0 means that nothing was sent, and no answer is awaited.
    if (m_nRelaySearchReq == 0) {
        m_lblStatus.clear();
        Notice(489);
        return false;
    }
    return true;
}

void CSearchRecDlg::OnRelaySearchAnswer(const XrSearchAnswer* pAnswer)
{
    if (!pAnswer)
        return;
    // An answer is taken only while a search waits and only if its request number is the one sent
    // last.
    if (m_nRelaySearchReq == 0 || pAnswer->nRequest != m_nRelaySearchReq) {
        WriteLog(6, "CSearchRecDlg: the answer to relayed search %d is not the one the page waits for (%d): dropped",
                 pAnswer->nRequest, m_nRelaySearchReq);
        return;
    }
    // Cleared before the rows are built, so a second copy of the same answer is dropped.
    m_nRelaySearchReq = 0;
    OnRelaySearchResponse(pAnswer);
}

void CSearchRecDlg::OnRelaySearchResponse(const XrSearchAnswer* pAnswer)
{
    // A missing answer or a result other than 0 leaves the earlier rows as they were.
    if (!pAnswer || pAnswer->nResult != 0) {
        m_lblStatus.clear();
        Notice(489);
        return;
    }
    // Rows of the earlier search, relayed or local, go before the new ones are read.
    ClearResultRows();
    m_lstRecFile.clear();
    m_bDeviceRows = 0;
    // "path?size|" per file. Rows are made for the first kMaxRelayRows files only; the rest of the
    // text is only counted, so an answer of any length costs this thread little.
    const std::string_view text = pAnswer->pText ? std::string_view(pAnswer->pText) : std::string_view();
    // Each file takes at least its "|": room for the rows at once rather than growth by growth.
    m_lstRecFile.reserve(std::min(text.size(), static_cast<size_t>(kMaxRelayRows)));
    size_t files = 0;
    // Each part ends at a '|'; text after the last '|' is no file: "a?1|b?2|" gives two rows and
    // "a?1|b" gives one.
    for (size_t from = 0, bar = text.find('|'); bar != std::string_view::npos; from = bar + 1, bar = text.find('|', from)) {
        if (m_lstRecFile.size() >= static_cast<size_t>(kMaxRelayRows)) {
            // At the cap the remaining bars are counted: for 1,000 rows made and 500 more bars,
            // files is 1,500.
            files = m_lstRecFile.size() + static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(from), text.end(), '|'));
            break;
        }
        const std::string_view part = text.substr(from, bar - from);
        // A part with no '?' is all path, and its size stays empty.
        const size_t q = part.find('?');
        RecFileEntry e;
        e.strPath = std::string(part.substr(0, q));
        // Path and size are cut to the lengths Utf8FitLength gives for 1023 and 259 bytes.
        e.strPath.resize(Utf8FitLength(e.strPath, 1023));
        e.strSize = q == std::string_view::npos ? std::string() : std::string(part.substr(q + 1));
        e.strSize.resize(Utf8FitLength(e.strSize, 259));
        m_lstRecFile.push_back(std::move(e));
    }
    // The rows made, at most kMaxRelayRows.
    const int rows = static_cast<int>(m_lstRecFile.size());
    // The node's count pages the rows it sent, never more: it is not believed beyond them.
    m_nTotalCount = std::clamp(pAnswer->nCount, 0, rows);
    // The received list is paged through by the page buttons.
    m_nCurPage = 1;
    m_nRowsBefore = 0;
    ShowFirstPage();
    // Rounded up: with 100 rows a page, 250 rows give 3 pages.
    m_nPageCount = (m_nTotalCount + kRowsPerPage - 1) / kRowsPerPage;
    // files is non-zero only when the list was cut; the notice then names the larger of the node's
    // count and the files counted.
    if (files > m_lstRecFile.size()) {
        const qint64 reported = std::max<qint64>(pAnswer->nCount, static_cast<qint64>(files));
        WriteLog(4, "CSearchRecDlg: a node answered with %lld files, the first %d are listed",
                 static_cast<long long>(reported), rows);
        NoticeText(LoadStringW(kNoticeRowsCut).arg(reported).arg(rows));
    }
    // With no rows, the page shows no page text and its buttons stay as ShowFirstPage left them.
    if (m_lstRecFile.empty() || m_nPageCount == 0)
        return;
    ShowPageText();
    // The first page is shown, so there is no page before it.
    m_btnPrev.setEnabled(false);
    m_btnNext.setEnabled(m_nCurPage < m_nPageCount);
}

void CSearchRecDlg::OnRelaySearchByDateResponse(const char* szKey, int nChannel, const char* szMap, int nYear,
                                                int nMonth, int nDay)
{
    if (!szKey)
        return;
    for (int i = 0; i < kSlotCount; ++i) {
        TimeReplaySlot& r = m_oTimeReplay[i];
        // Only rows in use, with the same key and the same channel, match.
        if (r.nRow < 0 || std::strcmp(r.szKey, szKey) != 0 || r.nChannel != nChannel)
            continue;
        r.nYear = nYear;
        r.nMonth = nMonth;
        r.nDay = nDay;
        // Minutes the map does not reach show as kMinuteNone: at most kRecMinutes bytes are
        // copied, and a zero byte ends the map sooner.
        std::memset(r.szMinuteMap, kMinuteNone, sizeof r.szMinuteMap);
        if (szMap)
            std::memcpy(r.szMinuteMap, szMap, strnlen(szMap, kRecMinutes));
        if (m_pTimeBar) {
            // The row is cleared before its new map is drawn.
            m_pTimeBar->ClearRow(r.nRow);
            m_pTimeBar->SetRowMap(r.szMinuteMap, szKey, r.nRow);
            m_pTimeBar->SetRowDate(r.nRow, nYear, nMonth, nDay);
        }
        // Only the first matching slot takes the map; an answer that matches none is dropped.
        return;
    }
}

bool CSearchRecDlg::AddRelaySearchRequest(const void* pRequest144, int nSession, int lDevLinkId,
                                          std::function<bool()> fnSend)
{
    if (!pRequest144)
        return false;
    RelaySearchRequest r;
    // The caller's request must hold at least as many bytes as abRequest.
    std::memcpy(r.abRequest, pRequest144, sizeof r.abRequest);
    r.nSession = nSession;
    r.lDevLinkId = lDevLinkId;
    r.fnSend = std::move(fnSend);
    // Only peers' requests count against the bound; the page's own searches (bOwn) do not.
    const size_t waiting = static_cast<size_t>(
        std::count_if(m_lstDeviceSearch.begin(), m_lstDeviceSearch.end(), [](const RelaySearchRequest& q) { return !q.bOwn; }));
    // A request with no way to send, or one past the bound, is refused at once and handed to
    // FailDeviceSearch.
    if (!r.fnSend || waiting >= kMaxDeviceSearches) {
        WriteLog(4, "CSearchRecDlg: a relay peer's device search refused (session %d, %zu wait)", nSession, waiting);
        FailDeviceSearch(r);
        return false;
    }
    QueueDeviceSearch(std::move(r));
    return true;
}

// Forgets a peer session's requests: only peers' ones that have not been sent yet.
void CSearchRecDlg::DropRelaySearchRequest(int nSession)
{
    // One already with its device keeps the channel until its answer, which finds no session.
    m_lstDeviceSearch.remove_if(
        [nSession](const RelaySearchRequest& r) { return !r.bOwn && !r.bSent && r.nSession == nSession; });
}

void CSearchRecDlg::AnswerRelaySearch(const RelaySearchRequest& req, const std::vector<RecFileEntry>& files, int nTotal)
{
    // An empty text, for no files or for a text too long, answers with result 1, a total of 0 and
    // no text.
    const std::string text = RelayAnswerText(files);
    XrSearchRequest r;
    // The stored bytes are read back as the request structure, so both sizes must agree.
    static_assert(sizeof r == sizeof req.abRequest);
    std::memcpy(&r, req.abRequest, sizeof r);
    RelayRecord().RspReplaySearch(text.empty() ? 1 : 0, r.nClientId, req.nSession, &r, r.nMedia, r.nWhere,
                                  text.empty() ? 0 : nTotal, text.empty() ? nullptr : text.c_str());
}

// ---- Relayed file playback ----

void CSearchRecDlg::StartRelayFile(const std::string& path)
{
    // A file that a player already plays is not asked for again.
    for (int k = 0; k < kPlayers; ++k)
        if (path == m_szRelayFile[k])
            return;
    // The stream is registered before the request goes, since AdmitRelayMedia lets through no
    // media of a stream it does not know.
    WantRelayStream(RelayFileStream(path));
    const std::string key = RelayDevKey(m_RelayItem);
    RelayRecord().InviteReplayStart(FindRelayNodeHandle(key.c_str()), key.c_str(), m_RelayItem.nMainStream,
                                    RelayChannel(m_RelayItem), 1, path.c_str());
}

void CSearchRecDlg::OnRelayReplayStart(const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, int nLength,
                                       const char* szPath, const void* pBlock48, long hNode)
{
    // Without the path and the 48-byte block, no player can follow or stop the file later.
    if (!szPath || !pBlock48)
        return;
    VideoParamRecord video;
    AudioParamRecord audio;
    // Either record may be missing; SetStreamParams gets null for it.
    const bool hasVideo = PlayerVideo(pVideo, video), hasAudio = PlayerAudio(pAudio, audio);
    // A path not in the list gives one past the last row, and SetPlayerRowStatus passes over such
    // a row.
    int row = m_ctrlList.rowCount();
    for (int i = 0; i < m_ctrlList.rowCount(); ++i)
        if (m_ctrlList.GetItemText(i, 0) == QString::fromUtf8(szPath)) {
            row = i;
            break;
        }
    XrRequest block{};
    // The node's block is kept per player: every later command of this file sends it back.
    std::memcpy(&block, pBlock48, 48);
    const int k = ChoosePlayer(CHOOSE_RELAY_FILE);
    // No player is free: the node is told to stop at once and the stream is forgotten.
    if (k < 0) {
        RelayRecord().InviteReplayStop(hNode, &block, block.nStream, block.nChannel, szPath);
        ForgetRelayStream(RelayFileStream(szPath));
        return;
    }
    // The player moves from another relayed file to this one, so the old file's stream is
    // forgotten.
    if (m_szRelayFile[k][0] && std::strcmp(m_szRelayFile[k], szPath) != 0)
        ForgetRelayStream(RelayFileStream(m_szRelayFile[k]));
    CopyText(m_szRelayFile[k], szPath);
    m_lRelayNode[k] = hNode;
    std::memcpy(m_abRelayBlock[k], pBlock48, 48);
    m_nPlayerRow[k] = row;
    CPlayBackAtl* p = m_pPlayer[k];
    // The player is closed before its mode and parameters change.
    p->PlayBackClose();
    p->PlayBackSetMode(kPlayModeStream, 0);
    SetStreamParams(p, hasVideo ? &video : nullptr, hasAudio ? &audio : nullptr);
    // Time 0 takes the file's length and time 1 the position, which starts at 0.
    p->PlayBackSetTime(0, nLength);
    p->PlayBackSetTime(1, 0);
    p->PlayBackStartDecode();
    p->PlayBackSetStreamFlag(1);
    // The status timer follows the playback, as for local files.
    SetTimer(TIMER_PLAY_STATUS, 1000);
}

bool CSearchRecDlg::AdmitRelayMedia(const std::string& stream, int nMedia, const ReplayFrameInfo* pInfo, int nLen,
                                    RelayFirstFrame* first)
{
    // Called from the library's threads; the same mutex guards the stream map in WantRelayStream,
    // ExpectRelayFirstFrame and ForgetRelayStream on the user-interface thread.
    std::lock_guard<std::mutex> lock(m_mxRelayResync);
    auto it = m_relayStreams.find(stream);
    if (it == m_relayStreams.end())
        return false;   // no player of the page waits for it
    RelayStream& s = it->second;
    // A file's first frame is first once: at the start, after a seek or a change of file the page
    // asked for, or when a file of another start begins. A flag on any other packet means nothing.
    if (first && first->first) {
        // A flag that repeats a start already seen, with no seek or change pending, is cleared:
        // with fileStart 3600 seen and firstDue false, another 3600 is no first frame.
        if (!s.firstDue && s.haveFile && s.fileStart == first->fileStart) {
            first->first = false;
        } else {
            // Its records go with the next packet that is let through, this one or a later one.
            s.firstDue = false;
            s.haveFile = true;
            s.fileStart = first->fileStart;
            s.firstPending = true;
            s.fileLength = first->fileLength;
            s.hasVideo = first->hasVideo;
            s.hasAudio = first->hasAudio;
            s.video = first->video;
            s.audio = first->audio;
        }
    }
    // Past the bound a stream's packets are dropped, and it starts again at its next key frame
    // so that its picture never decodes from half a group.
    const bool keyPicture = nMedia == 0 && pInfo && pInfo->nKeyFlag;
    // The bound is shared with download chunks, which count into the same m_nQueuedRelayBytes.
    const bool full = m_nQueuedRelayBytes.load() + nLen > kMaxQueuedRelayBytes;
    // While resyncing, only a key video frame that fits ends the drop; audio and other pictures
    // keep being dropped.
    if (s.resync) {
        if (!keyPicture || full)
            return false;
        s.resync = false;
        WriteLog(4, "CSearchRecDlg: relayed media of %s go on from a key frame", stream.c_str());
    } else if (full) {
        s.resync = true;
        WriteLog(4, "CSearchRecDlg: relayed media of %s come faster than they are shown; dropped until a key frame",
                 stream.c_str());
        return false;
    }
    // The bytes stay counted until the user-interface thread takes the packet and takes them off
    // again.
    m_nQueuedRelayBytes += nLen;
    // Pending records ride on whichever packet gets through: a first frame dropped for a full
    // queue hands its records to the later key frame that ends the resync.
    if (first) {
        first->first = s.firstPending;
        if (s.firstPending) {
            s.firstPending = false;
            first->fileLength = s.fileLength;
            first->fileStart = s.fileStart;
            first->hasVideo = s.hasVideo;
            first->hasAudio = s.hasAudio;
            first->video = s.video;
            first->audio = s.audio;
        }
    }
    return true;
}

void CSearchRecDlg::WantRelayStream(const std::string& stream)
{
    std::lock_guard<std::mutex> lock(m_mxRelayResync);
    // Only a new stream that finds the map at kMaxRelayStreams looks for one to evict.
    if (m_relayStreams.count(stream) == 0 && m_relayStreams.size() >= kMaxRelayStreams) {
        // Room is made from a stream asked for earlier that no player plays (its answer never came).
        for (auto it = m_relayStreams.begin(); it != m_relayStreams.end(); ++it) {
            bool plays = false;
            for (int k = 0; k < kPlayers; ++k)
                plays = plays || (m_szRelayFile[k][0] && it->first == RelayFileStream(m_szRelayFile[k]));
            for (const TimeReplaySlot& r : m_oTimeReplay)
                plays = plays || (r.bInUse && it->first == RelayDayStream(r.szKey, r.nChannel));
            if (!plays) {
                m_relayStreams.erase(it);
                break;
            }
        }
    }
    // Assigning also resets a stream already there, clearing its resync and first-frame state for
    // a new start.
    m_relayStreams[stream] = RelayStream{};
}

void CSearchRecDlg::ExpectRelayFirstFrame(const std::string& stream)
{
    std::lock_guard<std::mutex> lock(m_mxRelayResync);
    auto it = m_relayStreams.find(stream);
    // With firstDue set, the next first-frame flag counts even when its file start matches the one
    // seen, as after a seek inside the same file.
    if (it != m_relayStreams.end())
        it->second.firstDue = true;
}

void CSearchRecDlg::ForgetRelayStream(const std::string& stream)
{
    std::lock_guard<std::mutex> lock(m_mxRelayResync);
    m_relayStreams.erase(stream);
}

int CSearchRecDlg::OnRelayReplayData(int nMedia, const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo,
                                     const char* szPath)
{
    // Empty, null or negative-length input is dropped on any thread.
    if (!pData || nLen <= 0 || !pInfo || !szPath)
        return 0;
    // On a library thread the packet is admitted, copied into a buffer the posted call owns, and
    // played later on the user-interface thread, in the order posted.
    if (QThread::currentThread() != thread()) {
        const std::string path = szPath;
        if (!AdmitRelayMedia(RelayFileStream(path), nMedia, pInfo, nLen))
            return 0;
        auto data = std::make_shared<std::vector<unsigned char>>(pData, pData + nLen);
        const ReplayFrameInfo info = *pInfo;
        QMetaObject::invokeMethod(
            this, tsan::Posted([this, nMedia, data = std::move(data), info, path]() {
                // Taking the packet gives back the bytes AdmitRelayMedia counted for it.
                m_nQueuedRelayBytes -= static_cast<int64_t>(data->size());
                // The call comes back into this method on the page's thread, so it takes the
                // branch below.
                OnRelayReplayData(nMedia, data->data(), static_cast<int>(data->size()), &info, path.c_str());
            }),
            Qt::QueuedConnection);
        return 0;
    }
    // Only the first player whose relayed file matches the path gets the packet.
    for (int k = 0; k < kPlayers; ++k) {
        if (!m_pPlayer[k] || std::strcmp(m_szRelayFile[k], szPath) != 0)
            continue;
        if (k >= 2 && m_pPlayer[k]->PlayBackGetState() == 0)
            continue;
        PlayerFrameInfo fi{pInfo->nKeyFlag, 0, pInfo->dPositionMs};
        const auto* info = reinterpret_cast<const unsigned char*>(&fi);
        // Media 0 is video and 1 is audio; any other kind is dropped.
        if (nMedia == 0)
            m_pPlayer[k]->PlayBackInputVideo(pData, nLen, info, 16);
        else if (nMedia == 1)
            m_pPlayer[k]->PlayBackInputAudio(pData, nLen, info, 16);
        return 0;
    }
    return 0;
}

void CSearchRecDlg::OnRelayReplayStop(const char* szPath)
{
    if (!szPath)
        return;
    for (int k = 0; k < kPlayers; ++k) {
        // Only a player that plays, and that plays this file, stops.
        if (!m_pPlayer[k] || m_pPlayer[k]->PlayBackGetState() == 0 || std::strcmp(m_szRelayFile[k], szPath) != 0)
            continue;
        m_pPlayer[k]->PlayBackClose();
        // With the path and node cleared, RelayPlayerCommand no longer sends this player's
        // commands to the relay.
        m_szRelayFile[k][0] = 0;
        m_lRelayNode[k] = -1;
        ForgetRelayStream(RelayFileStream(szPath));
        return;
    }
}

void CSearchRecDlg::OnRelayReplayRefused(const char* szPath)
{
    if (!szPath)
        return;
    // A refused start leaves a file that a player already plays as it is.
    for (int k = 0; k < kPlayers; ++k)
        if (std::strcmp(m_szRelayFile[k], szPath) == 0)
            return;   // a player plays it already
    // Otherwise the stream that StartRelayFile registered is dropped, and its late media find no
    // entry.
    ForgetRelayStream(RelayFileStream(szPath));
}

// ---- Relayed days ----

void CSearchRecDlg::OpenRelayDay(int nSlot, int nSecond)
{
    // nSlot must be a valid slot index.
    TimeReplaySlot& r = m_oTimeReplay[nSlot];
    const long node = FindRelayNodeHandle(r.szKey);
    // A slot that already plays seeks: the next first frame counts again, so the decoder's length
    // and position are set anew.
    if (r.bInUse) {
        ExpectRelayFirstFrame(RelayDayStream(r.szKey, r.nChannel));
        RelayRecord().InviteReplaySeekByDate(node, r.szKey, r.nChannel, nSecond);
        r.nRequestSecond = nSecond;
        return;
    }
    // A new playback needs a player that no row names.
    const int k = ChoosePlayer(CHOOSE_LOCAL_DAY);
    if (k < 0)
        return;
    // The stream is registered before the start request goes, so its first media are admitted.
    WantRelayStream(RelayDayStream(r.szKey, r.nChannel));
    XrAutomationDate day{};
    const QDate d(r.nYear, r.nMonth, r.nDay);
    // The day goes as a count of days since 1899-12-30: 1900-01-01 gives 2; an invalid date sends
    // 0 with status 1.
    day.dDate = d.isValid() ? static_cast<double>(QDate(1899, 12, 30).daysTo(d)) : 0.0;
    day.nStatus = d.isValid() ? 0 : 1;
    RelayRecord().InviteReplayStartByDate(node, r.szKey, r.nChannel, &day, nSecond);
    // The slot takes its player at once, so IsPlayerInUse sees it as taken before any media come.
    r.nPlayer = k;
    r.bInUse = 1;
    r.nRequestSecond = nSecond;
}

void CSearchRecDlg::FreeRelaySlot(TimeReplaySlot& r)
{
    // Only a slot in use has a registered stream.
    if (r.bInUse)
        ForgetRelayStream(RelayDayStream(r.szKey, r.nChannel));
    if (CPlayBackAtl* p = Player(r.nPlayer))
        p->PlayBackClose();
    if (m_pTimeBar && r.nRow >= 0)
        m_pTimeBar->SetPlayPos(r.nRow, 0);
    r.nPlayer = -1;
    r.bInUse = 0;
    r.nFileStartSecond = 0;
    // Zeroed records make the next first frame's records compare as changed, so the player is set
    // up anew for them.
    r.video = VideoParamRecord{};
    r.audio = AudioParamRecord{};
}

int CSearchRecDlg::OnRelayReplayByDateData(const char* szKey, int, int nChannel, int nMedia, const unsigned char* pData,
                                           int nLen, const ReplayFrameInfo* pInfo, const VideoParamRecord* pVideo,
                                           const AudioParamRecord* pAudio, int bFirstFrame, int nFileLength,
                                           int nFileStartSecond)
{
    if (!szKey || !pData || nLen <= 0 || !pInfo)
        return 0;
    // On a library thread, the packet and the records of a first frame are admitted, copied and
    // posted to the page's thread.
    if (QThread::currentThread() != thread()) {
        const std::string key = szKey;
        // A file's first frame carries its records; it counts against the bound as any packet,
        // and when it is dropped its records go with the next packet let through.
        RelayFirstFrame first;
        first.first = bFirstFrame != 0;
        first.fileLength = nFileLength;
        first.fileStart = nFileStartSecond;
        first.hasVideo = pVideo != nullptr;
        first.hasAudio = pAudio != nullptr;
        if (pVideo)
            first.video = *pVideo;
        if (pAudio)
            first.audio = *pAudio;
        // Admission may clear the first-frame flag, or set it with records held back from an
        // earlier dropped packet.
        if (!AdmitRelayMedia(RelayDayStream(key, nChannel), nMedia, pInfo, nLen, &first))
            return 0;
        auto data = std::make_shared<std::vector<unsigned char>>(pData, pData + nLen);
        const ReplayFrameInfo info = *pInfo;
        QMetaObject::invokeMethod(
            this, tsan::Posted([=, this, data = std::move(data)]() {
                m_nQueuedRelayBytes -= static_cast<int64_t>(data->size());
                OnRelayReplayByDateData(key.c_str(), 0, nChannel, nMedia, data->data(), static_cast<int>(data->size()),
                                        &info, first.first && first.hasVideo ? &first.video : nullptr,
                                        first.first && first.hasAudio ? &first.audio : nullptr, first.first ? 1 : 0,
                                        first.fileLength, first.fileStart);
            }),
            Qt::QueuedConnection);
        return 1;
    }
    TimeReplaySlot* slot = nullptr;
    // The first slot in use with this key and channel takes the packet.
    for (TimeReplaySlot& r : m_oTimeReplay)
        if (r.bInUse && std::strcmp(r.szKey, szKey) == 0 && r.nChannel == nChannel) {
            slot = &r;
            break;
        }
    CPlayBackAtl* p = slot ? Player(slot->nPlayer) : nullptr;
    // Media of a day that no slot plays, or whose player is gone, are dropped.
    if (!p)
        return 0;
    if (bFirstFrame) {
        VideoParamRecord v{};
        AudioParamRecord a{};
        if (pVideo)
            v = *pVideo;
        if (pAudio)
            a = *pAudio;
        // For video only the codec, size and reserved field count as a change; for audio the
        // codec, rate, bits and channels.
        const bool videoChanged = std::strncmp(v.szCodec, slot->video.szCodec, sizeof v.szCodec) != 0 ||
                                  v.nWidth != slot->video.nWidth || v.nHeight != slot->video.nHeight ||
                                  v.nReserved != slot->video.nReserved;
        const bool audioChanged = std::strncmp(a.szCodec, slot->audio.szCodec, sizeof a.szCodec) != 0 ||
                                  a.nSampleRate != slot->audio.nSampleRate ||
                                  a.nBitsField != slot->audio.nBitsField || a.nChannels != slot->audio.nChannels;
        // New parameters rebuild the player: it is closed, set to the new records and started
        // again.
        if (videoChanged || audioChanged) {
            slot->video = v;
            slot->audio = a;
            VideoParamRecord pv;
            AudioParamRecord pa;
            const bool hasV = PlayerVideo(&v, pv), hasA = PlayerAudio(&a, pa);
            p->PlayBackClose();
            // The page is told that the player takes a stream, as in the NVR path of
            // OnMediaParamRecv.
            SendMessage(WM_PLAYER_STREAM_INPUT, static_cast<WPARAM>(slot->nPlayer), 0);
            SetStreamParams(p, hasV ? &pv : nullptr, hasA ? &pa : nullptr);
            p->PlayBackSetTime(0, nFileLength);
            p->PlayBackStartDecode();
            p->PlayBackSetStreamFlag(1);
        } else {
            // With the same parameters the decoder goes on; only the new file's length is set.
            p->PlayBackSetTime(0, nFileLength);
        }
        // The position is in whole seconds: 125,400 ms gives 125.
        p->PlayBackSetTime(1, static_cast<int>(pInfo->dPositionMs / 1000));
        // OnPlayerStatus adds this start to the player's progress to place the time bar, and a
        // seek adds it to turn a file second into a day second.
        slot->nFileStartSecond = nFileStartSecond;
    }
    PlayerFrameInfo fi{pInfo->nKeyFlag, 0, pInfo->dPositionMs};
    const auto* info = reinterpret_cast<const unsigned char*>(&fi);
    if (nMedia == 0)
        p->PlayBackInputVideo(pData, nLen, info, 16);
    else if (nMedia == 1)
        p->PlayBackInputAudio(pData, nLen, info, 16);
    return 1;
}

void CSearchRecDlg::OnRelayReplayByDateStop(const char* szKey, int nChannel)
{
    if (!szKey)
        return;
    // Only the first matching slot in use is freed.
    for (TimeReplaySlot& r : m_oTimeReplay)
        if (r.bInUse && std::strcmp(r.szKey, szKey) == 0 && r.nChannel == nChannel) {
            FreeRelaySlot(r);
            return;
        }
}

// ---- Player commands of relayed playbacks ----

bool CSearchRecDlg::RelayPlayerCommand(int nPlayer, int nCode, int nValue)
{
    RelayRecordCalls& xr = RelayRecord();
    // A relayed day of a slot.
    for (int i = 0; i < kSlotCount; ++i) {
        TimeReplaySlot& r = m_oTimeReplay[i];
        if (!r.bInUse || r.nPlayer != nPlayer)
            continue;
        // The node is looked up per command; a lost node gives -1.
        const long node = FindRelayNodeHandle(r.szKey);
        switch (nCode) {
        case PBC_CONTINUE: xr.InviteReplayContinueByDate(node, r.szKey, r.nChannel); break;
        case PBC_PAUSE: xr.InviteReplayPauseByDate(node, r.szKey, r.nChannel); break;
        case PBC_STOP:
            xr.InviteReplayStopByDate(node, r.szKey, r.nChannel);
            FreeRelaySlot(r);
            break;
        case PBC_FAST: {
            // A fast value of 0 pauses and 1 continues through the module calls; any other value
            // becomes a speed code.
            if (nValue == 0)
                xr.InviteModuleReplayByDatePause(node, r.szKey, r.nChannel);
            else if (nValue == 1)
                xr.InviteModuleReplayByDateContinue(node, r.szKey, r.nChannel);
            else
                xr.InviteReplaySpeedByDate(node, r.szKey, r.nChannel, FastSpeedCode(nValue));
            break;
        }
        case PBC_PREV_FILE:
            // Moving to another file, or seeking, expects a new first frame with its records.
            ExpectRelayFirstFrame(RelayDayStream(r.szKey, r.nChannel));
            xr.InviteReplayPreByDate(node, r.szKey, r.nChannel);
            break;
        case PBC_NEXT_FILE:
            ExpectRelayFirstFrame(RelayDayStream(r.szKey, r.nChannel));
            xr.InviteReplayNextByDate(node, r.szKey, r.nChannel);
            break;
        case PBC_SLOW: xr.InviteReplaySpeedByDate(node, r.szKey, r.nChannel, SlowSpeedCode(nValue)); break;
        case PBC_SEEK:
            ExpectRelayFirstFrame(RelayDayStream(r.szKey, r.nChannel));
            // The player's value is a second in the current file: with a file starting at 3600, a
            // seek to 120 asks for 3720.
            r.nRequestSecond = nValue + r.nFileStartSecond;
            xr.InviteReplaySeekByDate(node, r.szKey, r.nChannel, r.nRequestSecond);
            break;
        case PBC_NORMAL: xr.InviteReplaySpeedByDate(node, r.szKey, r.nChannel, 0); break;
        default: break;
        }
        // Any command of a slot's player counts as taken, even one no case sends.
        return true;
    }
    // A relayed file.
    CPlayBackAtl* p = Player(nPlayer);
    // false when the player plays no relayed file or has stopped.
    if (!p || !m_szRelayFile[nPlayer][0] || p->PlayBackGetState() == 0)
        return false;
    const long node = m_lRelayNode[nPlayer];
    XrRequest block{};
    // The block saved when the file started goes with every command.
    std::memcpy(&block, m_abRelayBlock[nPlayer], 48);
    const char* path = m_szRelayFile[nPlayer];
    switch (nCode) {
    case PBC_CONTINUE: xr.InviteReplayContinue(node, &block, block.nStream, block.nChannel, path); break;
    case PBC_PAUSE: xr.InviteReplayPause(node, &block, block.nStream, block.nChannel, path); break;
    case PBC_STOP:
        xr.InviteReplayStop(node, &block, block.nStream, block.nChannel, path);
        p->PlayBackClose();
        ForgetRelayStream(RelayFileStream(path));
        m_szRelayFile[nPlayer][0] = 0;
        m_lRelayNode[nPlayer] = -1;
        // After a stop, the player keeps no path, node or block of the file.
        std::memset(m_abRelayBlock[nPlayer], 0, 48);
        break;
    case PBC_FAST:
        if (nValue == 0)
            xr.InviteModuleReplayPause(node, &block, block.nStream, block.nChannel, path);
        else if (nValue == 1)
            xr.InviteModuleReplayContinue(node, &block, block.nStream, block.nChannel, path);
        else
            xr.InviteReplaySpeed(node, &block, block.nStream, block.nChannel, FastSpeedCode(nValue), path);
        break;
    case PBC_PREV_FILE: xr.InviteReplayPre(node, &block, block.nStream, block.nChannel, path); break;
    case PBC_NEXT_FILE: xr.InviteReplayNext(node, &block, block.nStream, block.nChannel, path); break;
    case PBC_SLOW: xr.InviteReplaySpeed(node, &block, block.nStream, block.nChannel, SlowSpeedCode(nValue), path); break;
    // A file's seek sends the player's value unchanged.
    case PBC_SEEK: xr.InviteReplaySeek(node, &block, block.nStream, block.nChannel, nValue, path); break;
    case PBC_NORMAL: xr.InviteReplaySpeed(node, &block, block.nStream, block.nChannel, 0, path); break;
    default: break;
    }
    return true;
}

int CSearchRecDlg::FastSpeedCode(int nValue)
{
    // 2, 4, 8, 16 and 32 give codes 2 to 6; any other value gives 1.
    switch (nValue) {
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    default: return 1;
    }
}

int CSearchRecDlg::SlowSpeedCode(int nValue)
{
    // 2, 4, 8, 16 and 32 give codes 7 to 11; any other value gives 1. Normal speed sends 0.
    switch (nValue) {
    case 2: return 7;
    case 4: return 8;
    case 8: return 9;
    case 16: return 10;
    case 32: return 11;
    default: return 1;
    }
}

void CSearchRecDlg::StopAllRelayReplay()
{
    // Only sends the stops; players and slots are not closed or freed here.
    RelayRecordCalls& xr = RelayRecord();
    for (int k = 0; k < kPlayers; ++k) {
        // Players with no relayed file, stopped ones, and those with a node handle of 0 or less
        // send nothing.
        if (!m_pPlayer[k] || !m_szRelayFile[k][0] || m_pPlayer[k]->PlayBackGetState() == 0 || m_lRelayNode[k] <= 0)
            continue;
        XrRequest block{};
        std::memcpy(&block, m_abRelayBlock[k], 48);
        xr.InviteReplayStop(m_lRelayNode[k], &block, block.nStream, block.nChannel, m_szRelayFile[k]);
    }
    for (int i = 0; i < kSlotCount; ++i) {
        const TimeReplaySlot& r = m_oTimeReplay[i];
        if (r.bInUse)
            xr.InviteReplayStopByDate(FindRelayNodeHandle(r.szKey), r.szKey, r.nChannel);
    }
}

// ---- Relayed downloads ----

CRelayDownloadWriter& CSearchRecDlg::RelayWriter()
{
    // Made on first use; its results are posted to the user-interface thread, and the QPointer
    // drops them if the page is gone.
    if (!m_pRelayWriter) {
        QPointer<CSearchRecDlg> self(this);
        m_pRelayWriter = std::make_unique<CRelayDownloadWriter>(
            [self](const CRelayDownloadWriter::Result& r) {
                QMetaObject::invokeMethod(
                    qApp,
                    tsan::Posted([self, r]() {
                        if (self)
                            self->OnRelayWriterResult(r);
                    }),
                    Qt::QueuedConnection);
            },
            m_nRelayWriterMaxQueued);
    }
    return *m_pRelayWriter;
}

int CSearchRecDlg::StartRelayDownload(int nRow)
{
    // The relayed path is the text of the row's first column.
    const std::string path = m_ctrlList.GetItemText(nRow, 0).toUtf8().toStdString();
    const std::string key = RelayDevKey(m_RelayItem);
    // Whatever is still queued for an earlier download is not this one's.
    ++m_nRelayDownloadGen;
    m_strRelayDownloadFile = path;
    m_bRelayChunkLost = 0;
    // -1 means that the node has not announced a size yet.
    m_nRelayDownloadSize = -1;
    m_bRelayFinishing = 0;
    m_lRelayDownloadNode = FindRelayNodeHandle(key.c_str());
    // The first chunk shows its progress at once.
    m_nRelayProgressTick = Clock::GetTickCount() - 1000;
    const int r = RelayRecord().InviteDloadStart(m_lRelayDownloadNode, key.c_str(), m_RelayItem.nMainStream,
                                                 RelayChannel(m_RelayItem), 1, path.c_str());
    // 0 means that nothing was started; with the file name cleared, its callbacks are ignored.
    if (!r) {
        m_strRelayDownloadFile.clear();
        return r;
    }
    // The folder and the file are the writer's: the disk never holds this thread up.
    m_nRelayWriterGen = m_nRelayDownloadGen;
    RelayWriter().Begin(m_nRelayWriterGen, m_strDownloadFolder, BaseNameOf(path));
    // A node that accepts and then sends nothing (its heartbeats alone) does not hold the chain.
    m_nRelayDataMs = Clock::NowMs();
    // CheckRelayDownloadIdle looks once a second.
    SetTimer(TIMER_RELAY_DOWNLOAD_WATCH, 1000);
    return r;
}

void CSearchRecDlg::CheckRelayDownloadIdle()
{
    // The watch stops itself once no relayed download runs.
    if (!m_bDownload || !m_bRelayDevice || m_strRelayDownloadFile.empty()) {
        KillTimer(TIMER_RELAY_DOWNLOAD_WATCH);
        return;
    }
    if (Clock::NowMs() - m_nRelayDataMs < kRelayDownloadIdleMs)
        return;
    WriteLog(3, "CSearchRecDlg: no data of the download of %s for %llu s: it fails", m_strRelayDownloadFile.c_str(),
             static_cast<unsigned long long>(kRelayDownloadIdleMs / 1000));
    const std::string key = RelayDevKey(m_RelayItem);
    RelayRecord().InviteDloadStop(m_lRelayDownloadNode, key.c_str(), m_RelayItem.nMainStream, RelayChannel(m_RelayItem),
                                  m_strRelayDownloadFile.c_str());
    Notice(506);
    // Not the end of the chain: the next ticked row is started.
    FailRelayDownload(false);
}

void CSearchRecDlg::OnRelayDownloadButton()
{
    // Start: the first ticked row that starts is the download; rows that cannot start are marked
    // and passed over.
    if (!m_bDownload) {
        for (int row = NextTickedRow(-1); row >= 0; row = NextTickedRow(row)) {
            if (StartRelayDownload(row)) {
                m_nDownloadRow = row;
                SetDownloadRunning();
                return;
            }
            m_ctrlList.SetCellText(row, 2, LoadStringW(506));
        }
        return;
    }
    // Stop: the unfinished copy goes, and so does every chunk of it still on its way, also when
    // the node's end came and the writer has not closed it yet.
    if (!m_strRelayDownloadFile.empty()) {
        const std::string key = RelayDevKey(m_RelayItem);
        RelayRecord().InviteDloadStop(FindRelayNodeHandle(key.c_str()), key.c_str(), m_RelayItem.nMainStream,
                                      RelayChannel(m_RelayItem), m_strRelayDownloadFile.c_str());
    }
    // Chunks still posted carry the old number and are dropped; the writer throws away its copy.
    ++m_nRelayDownloadGen;
    RelayWriter().Drop(m_nRelayWriterGen);
    m_bRelayFinishing = 0;
    m_strRelayDownloadFile.clear();
    SetDownloadIdle();
    if (m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
        m_ctrlList.SetCellText(m_nDownloadRow, 2, LoadStringW(464));
}

void CSearchRecDlg::OnRelayDownloadData(const unsigned char* pData, int nLen, uint32_t nOffsetLow,
                                        uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh,
                                        const char* szPath)
{
    // A chunk of zero bytes is taken and only keeps the download alive.
    if (!pData || nLen < 0 || !szPath)
        return;
    // The number is read when the chunk arrives, so a chunk that came before a stop is dropped
    // after it.
    const uint32_t gen = m_nRelayDownloadGen.load();
    // On the page's thread the chunk is handled at once.
    if (QThread::currentThread() == thread()) {
        OnRelayDownloadChunk(std::vector<unsigned char>(pData, pData + nLen), nOffsetLow, nOffsetHigh, nSizeLow,
                             nSizeHigh, szPath, gen);
        return;
    }
    // Past the bound a chunk is lost, and with it its download: the end says so.
    const bool fits = m_nQueuedRelayBytes.fetch_add(nLen) + nLen <= kMaxQueuedRelayBytes;
    // A lost chunk still posts an empty buffer, so the loss is marked on the page's thread in
    // order with the other chunks.
    auto data = std::make_shared<std::vector<unsigned char>>();
    if (fits)
        data->assign(pData, pData + nLen);
    else
        m_nQueuedRelayBytes -= nLen;
    const std::string path = szPath;
    // The buffer goes with the call: this thread keeps no share of it, so its end is the user-
    // interface thread's.
    QMetaObject::invokeMethod(
        this, tsan::Posted([=, this, data = std::move(data)]() {
            // A loss counts only for the download it belongs to, and it counts as activity for the
            // idle watch; the end then fails the download.
            if (!fits) {
                if (gen == m_nRelayDownloadGen && m_bDownload && m_strRelayDownloadFile == path) {
                    WriteLog(3, "CSearchRecDlg: a chunk of %s was lost: too much waits to be written", path.c_str());
                    m_bRelayChunkLost = 1;
                    m_nRelayDataMs = Clock::NowMs();
                }
                return;
            }
            // The bytes counted on arrival are given back when the page takes the chunk.
            m_nQueuedRelayBytes -= static_cast<int64_t>(data->size());
            OnRelayDownloadChunk(std::move(*data), nOffsetLow, nOffsetHigh, nSizeLow, nSizeHigh, path, gen);
        }),
        Qt::QueuedConnection);
}

void CSearchRecDlg::OnRelayDownloadChunk(std::vector<unsigned char> bytes, uint32_t nOffsetLow, uint32_t nOffsetHigh,
                                         uint32_t nSizeLow, uint32_t nSizeHigh, const std::string& path, uint32_t nGen)
{
    // A chunk of a download that ended (stopped, failed, or done) never lands in a later one.
    if (nGen != m_nRelayDownloadGen || !m_bDownload || m_strRelayDownloadFile.empty() || m_strRelayDownloadFile != path)
        return;
    // Any chunk of this download, even one refused below, counts as activity for the idle watch.
    m_nRelayDataMs = Clock::NowMs();
    // Offset and size come in two halves: high 1 with low 0 gives 4,294,967,296.
    const uint64_t offset = (static_cast<uint64_t>(nOffsetHigh) << 32) | nOffsetLow;
    const uint64_t size = (static_cast<uint64_t>(nSizeHigh) << 32) | nSizeLow;
    const uint64_t len = bytes.size();
    // The chunk must lie inside the size the node announced, and the size must stay the same.
    if (size > kMaxRelayDownloadSize || offset > size || len > size - offset ||
        (m_nRelayDownloadSize >= 0 && static_cast<uint64_t>(m_nRelayDownloadSize) != size)) {
        WriteLog(3, "CSearchRecDlg: a chunk of %s outside its size (%llu + %llu of %llu) is refused", path.c_str(),
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(len),
                 static_cast<unsigned long long>(size));
        // The download goes on, but FinishRelayDownload will not save it.
        m_bRelayChunkLost = 1;
        return;
    }
    // The first accepted size is kept, and every later chunk and answer must match it.
    m_nRelayDownloadSize = static_cast<int64_t>(size);
    // A disk slower than the node: past the writer's bound the download fails rather than hold
    // this thread or grow without end.
    if (len > 0 && !RelayWriter().Write(m_nRelayWriterGen, offset, std::move(bytes))) {
        WriteLog(3, "CSearchRecDlg: the download of %s fails: the disk is too slow, %lld bytes wait to be written",
                 path.c_str(), static_cast<long long>(RelayWriter().Queued()));
        const std::string key = RelayDevKey(m_RelayItem);
        RelayRecord().InviteDloadStop(m_lRelayDownloadNode, key.c_str(), m_RelayItem.nMainStream,
                                      RelayChannel(m_RelayItem), path.c_str());
        FailRelayDownload(false);
        return;
    }
    // The difference is taken as signed, so progress shows about every 800 ms even across a wrap
    // of the tick count.
    const uint32_t now = Clock::GetTickCount();
    if (static_cast<int32_t>(now - m_nRelayProgressTick) > 800) {
        m_nRelayProgressTick = now;
        // The percentage is from the chunk's offset: 500 of 2000 gives 25%.
        const int percent = size ? static_cast<int>(offset * 100 / size) : 0;
        if (m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
            m_ctrlList.SetCellText(m_nDownloadRow, 2, QStringLiteral("%1 (%2%)...").arg(LoadStringW(496)).arg(percent));
    }
}

void CSearchRecDlg::OnRelayDownloadAnswer(int nResult, const char* szPath, uint32_t nSizeLow, uint32_t nSizeHigh)
{
    // Only answers for the download that runs now count.
    if (!szPath || !m_bDownload || m_strRelayDownloadFile.empty() || m_strRelayDownloadFile != szPath)
        return;
    if (nResult != 0) {
        WriteLog(3, "CSearchRecDlg: the node refused the download of %s", szPath);
        Notice(506);
        FailRelayDownload(false);
        return;
    }
    // An accepted answer restarts the idle watch.
    m_nRelayDataMs = Clock::NowMs();
    const uint64_t size = (static_cast<uint64_t>(nSizeHigh) << 32) | nSizeLow;
    // A size past the bound, or one unlike the size already known, marks the download as lost, as
    // a bad chunk would.
    if (size > kMaxRelayDownloadSize || (m_nRelayDownloadSize >= 0 && static_cast<uint64_t>(m_nRelayDownloadSize) != size))
        m_bRelayChunkLost = 1;
    else
        m_nRelayDownloadSize = static_cast<int64_t>(size);
}

void CSearchRecDlg::OnRelayDownloadEnd(const char* szPath)
{
    if (!szPath || !m_bDownload || m_strRelayDownloadFile.empty() || m_strRelayDownloadFile != szPath)
        return;
    // The node's end finishes the file and leaves the chain going.
    FinishRelayDownload(false);
}

void CSearchRecDlg::OnRelayNodeLost(long hNode)
{
    // A download from the node: its end never comes. The rows after it are of the same node.
    if (m_bDownload && m_bRelayDevice && !m_strRelayDownloadFile.empty() && m_lRelayDownloadNode == hNode) {
        WriteLog(3, "CSearchRecDlg: the node of the download of %s was lost", m_strRelayDownloadFile.c_str());
        Notice(506);
        // The chain ends, since the rows after this one are of the same node.
        FailRelayDownload(true);
    }
    // Relayed files and days of the node end as the node's own stop would end them.
    for (int k = 0; k < kPlayers; ++k)
        if (m_szRelayFile[k][0] && m_lRelayNode[k] == hNode)
            OnRelayReplayStop(m_szRelayFile[k]);
    for (TimeReplaySlot& r : m_oTimeReplay)
        if (r.bInUse && FindRelayNodeHandle(r.szKey) == hNode)
            FreeRelaySlot(r);
}

void CSearchRecDlg::FinishRelayDownload(bool bChainEnds)
{
    // Saved only when the node announced a size and every chunk of it could be taken; the writer
    // then checks that every byte of it is on disk.
    if (m_bRelayChunkLost || m_nRelayDownloadSize < 0) {
        WriteLog(3, "CSearchRecDlg::OnRelayDownloadEnd: %s not saved (%s)", m_strRelayDownloadFile.c_str(),
                 m_nRelayDownloadSize < 0 ? "ended before its size" : "a chunk was lost");
        FailRelayDownload(bChainEnds);
        return;
    }
    // Late chunks go; the row waits for the writer's verdict.
    ++m_nRelayDownloadGen;
    m_strRelayDownloadFile.clear();
    m_bRelayFinishing = 1;
    // Kept for OnRelayWriterResult, which finishes the row when the writer's verdict comes.
    m_bRelayChainEnds = bChainEnds ? 1 : 0;
    // The writer checks the copy against the size the node announced.
    RelayWriter().Finish(m_nRelayWriterGen, static_cast<uint64_t>(m_nRelayDownloadSize));
}

void CSearchRecDlg::FailRelayDownload(bool bChainEnds)
{
    // The number moves on so late chunks go; the writer's copy is dropped and the row fails.
    ++m_nRelayDownloadGen;
    RelayWriter().Drop(m_nRelayWriterGen);
    m_bRelayFinishing = 0;
    CompleteRelayDownload(false, bChainEnds);
}

void CSearchRecDlg::OnRelayWriterResult(const CRelayDownloadWriter::Result& r)
{
    // Results of any other writer number, or ones that come after the download ended, are dropped.
    if (!m_bDownload || !m_bRelayDevice || r.nGen != m_nRelayWriterGen)
        return;   // a download that ended otherwise (stopped, failed) meanwhile
    // A finishing download takes the writer's verdict: Saved marks the row as done, any other
    // outcome fails it, and a write failure also shows a notice.
    if (m_bRelayFinishing) {
        m_bRelayFinishing = 0;
        if (r.outcome == CRelayDownloadWriter::Outcome::WriteFailed)
            Notice(506);
        CompleteRelayDownload(r.outcome == CRelayDownloadWriter::Outcome::Saved, m_bRelayChainEnds != 0);
        return;
    }
    // While chunks still come, only a write failure matters; other results change nothing.
    if (r.outcome != CRelayDownloadWriter::Outcome::WriteFailed || m_strRelayDownloadFile.empty())
        return;
    // The disk refused the copy while the node still sends: the node stops, the row fails.
    const std::string key = RelayDevKey(m_RelayItem);
    RelayRecord().InviteDloadStop(m_lRelayDownloadNode, key.c_str(), m_RelayItem.nMainStream, RelayChannel(m_RelayItem),
                                  m_strRelayDownloadFile.c_str());
    Notice(506);
    FailRelayDownload(false);
}

void CSearchRecDlg::CompleteRelayDownload(bool bSaved, bool bChainEnds)
{
    // The row shows 494 when the copy was saved and 506 otherwise.
    if (m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
        m_ctrlList.SetCellText(m_nDownloadRow, 2, LoadStringW(bSaved ? 494 : 506));
    m_strRelayDownloadFile.clear();
    m_nRelayDownloadSize = -1;
    // Unless the chain ends, the next ticked row after this one starts; rows that cannot start are
    // marked 506 and passed over.
    if (!bChainEnds) {
        for (int row = NextTickedRow(m_nDownloadRow); row >= 0; row = NextTickedRow(row)) {
            if (StartRelayDownload(row)) {
                m_nDownloadRow = row;
                return;
            }
            m_ctrlList.SetCellText(row, 2, LoadStringW(506));
        }
    }
    // No row is left to download, and the page returns to idle.
    SetDownloadIdle();
}
