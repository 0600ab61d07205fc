// Recordings kept on a device: the file search of a camera or NVR page by page, and the day map
// of an NVR channel, both through the device command channel; the answers come back as messages.
#include "playback/SearchRecDlg.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "playback/DeviceAnswer.h"
#include "playback/PlayBackTollBar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace {

const char* RecordModeText(int nCombo)
{
    switch (nCombo) {
    case 1: return "RecordMode=\"SCHEDULE\"";
    case 2: return "RecordMode=\"ALARM\"";
    case 3: return "RecordMode=\"MOTION\"";
    default: return "";
    }
}

const char* MediaTypeText(int nCombo)
{
    switch (nCombo) {
    case 1: return "MediaType=\"AUDIOVIDEO\"";
    case 2: return "MediaType=\"PICTURE\"";
    default: return "MediaType=\"VIDEO\"";
    }
}

const char* StreamText(int nCombo)
{
    switch (nCombo) {
    case 1: return "StreamIndex=\"1\"";
    case 2: return "StreamIndex=\"2\"";
    default: return "";
    }
}

// At most `n` bytes of an attribute's text (never half a UTF-8 sequence).
std::string Attr(const TiXmlElement* e, const char* name, size_t n)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    if (!v)
        return std::string();
    std::string s(v);
    s.resize(Utf8FitLength(s, n));
    return s;
}

// The key of a row: path and size joined by a NUL, which neither attribute text holds.
std::string RowKey(const std::string& path, const std::string& size)
{
    std::string key = path;
    key += '\0';
    key += size;
    return key;
}

} // namespace

std::string CSearchRecDlg::RemoteSearchText(int nPage) const
{
    const std::string start = m_dtStart.dateTime().toString(QStringLiteral("yyyyMMdd HH:mm:ss")).toStdString();
    const std::string end = m_dtEnd.dateTime().toString(QStringLiteral("yyyyMMdd HH:mm:ss")).toStdString();
    const std::string minSize = m_editMinSize.text().toStdString();
    const std::string maxSize = m_editMaxSize.text().toStdString();
    char text[1024];
    std::snprintf(text, sizeof text,
                  "<REQUEST_PARAM\t\t\t\t     %s\t\t\t\t\t StartTime=\"%s\"\t\t\t\t\t EndTime=\"%s\"\t\t\t\t\t %s\t\t\t\t\t "
                  "%s\t\t\t\t\t MinSize=\"%s\"\t\t\t\t\t MaxSize=\"%s\"\t\t\t\t\t Page=\"%d\"\t\t            />",
                  RecordModeText(m_cmbType.currentIndex()), start.c_str(), end.c_str(),
                  MediaTypeText(m_cmbMedia.currentIndex()), StreamText(m_cmbStream.currentIndex()), minSize.c_str(),
                  maxSize.c_str(), nPage);
    return text;
}

std::string CSearchRecDlg::NvrDayMapText(const RecDayInfo& day)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "<REQUEST_PARAM\t\t\t\t\t  ChannelId=\"%d\"\t\t\t\t\t  Time=\"%04d%02d%02d\"\t\t\t\t\t  />", day.nChannel,
                  day.nYear, day.nMonth, day.nDay);
    return text;
}

int CSearchRecDlg::SearchRemoteRecFile(int nPage, int bClearRows)
{
    if (bClearRows) {
        ClearResultRows();
        m_bDeviceRowsCut = 0;
    }
    m_lstRecFile.clear();
    // The search request for this page; it takes the place of any earlier search of the page.
    const std::string text = RemoteSearchText(nPage);
    DropOwnDeviceSearch();
    // An unanswered search ends after a while instead of leaving the page searching.
    m_bSearchPending = 1;
    m_lPendingSearchId = m_DevInfo.lDevLinkId;
    SetTimer(TIMER_SEARCH_TIMEOUT, static_cast<UINT>(m_nSearchTimeoutMs));
    if (!m_DevInfo.DevLinkCtrl) {
        WriteLog(6, "Search remote record file failed. the device DevLinkCtrl is NULL.");
        return 0;
    }
    RelaySearchRequest r;
    r.bOwn = 1;
    r.nOwnGen = m_nOwnSearchGen;
    r.lDevLinkId = m_DevInfo.lDevLinkId;
    r.fnSend = [ctrl = m_DevInfo.DevLinkCtrl, id = m_DevInfo.lDevLinkId, text] {
        const int rc = ctrl->WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", 1021, 0, text.c_str());
        WriteLog(6, "WriteAUXStringEx: ReturnCode = %d, DevLinkId = %ld, MsgType = SYSTEM_CONTROL_MESSAGE, Cmd = %s", rc,
                 static_cast<long>(id), text.c_str());
        return rc == 0;
    };
    // It goes now, or once the device's channel has answered the search it carries.
    QueueDeviceSearch(std::move(r));
    return m_bSearchPending ? 0 : -1;
}

// ---- One search at a time per device command channel ----

void CSearchRecDlg::QueueDeviceSearch(RelaySearchRequest r)
{
    const int link = r.lDevLinkId;
    r.nDeadlineMs = Clock::NowMs() + kDeviceSearchWaitMs;
    m_lstDeviceSearch.push_back(std::move(r));
    // Set once: setting it again would start its second anew, and searches queued faster than
    // that would keep it from ever firing.
    if (!m_bDeviceSearchWatch) {
        m_bDeviceSearchWatch = 1;
        SetTimer(TIMER_DEVICE_SEARCH_WATCH, 1000);
    }
    PumpDeviceSearch(link);
}

void CSearchRecDlg::PumpDeviceSearch(int lDevLinkId)
{
    for (;;) {
        auto next = m_lstDeviceSearch.end();
        for (auto it = m_lstDeviceSearch.begin(); it != m_lstDeviceSearch.end(); ++it) {
            if (it->lDevLinkId != lDevLinkId)
                continue;
            if (it->bSent)
                return;   // the channel's next answer is that search's
            if (next == m_lstDeviceSearch.end())
                next = it;
        }
        if (next == m_lstDeviceSearch.end())
            return;
        // Its time with the device counts from now, not from when it was queued.
        const uint64_t now = Clock::NowMs();
        next->bSent = 1;
        next->nDeadlineMs = now + kDeviceSearchWaitMs;
        next->nReleaseMs = now + kDeviceSearchReleaseMs;
        if (next->fnSend && next->fnSend())
            return;
        const RelaySearchRequest failed = std::move(*next);
        m_lstDeviceSearch.erase(next);
        FailDeviceSearch(failed);
    }
}

void CSearchRecDlg::FailDeviceSearch(const RelaySearchRequest& r)
{
    if (!r.bOwn) {
        AnswerRelaySearch(r, {}, 0);
        return;
    }
    if (r.nOwnGen == m_nOwnSearchGen && m_bSearchPending) {
        m_bSearchPending = 0;
        KillTimer(TIMER_SEARCH_TIMEOUT);
        m_lblStatus.clear();
        Notice(490);
    }
}

void CSearchRecDlg::CheckDeviceSearches()
{
    const uint64_t now = Clock::NowMs();
    std::vector<RelaySearchRequest> ended;
    std::vector<int> freed;
    for (auto it = m_lstDeviceSearch.begin(); it != m_lstDeviceSearch.end();) {
        if (it->bExpired) {
            if (now >= it->nReleaseMs) {
                WriteLog(4, "CSearchRecDlg: DevLinkId=%d gave no late answer to a record search in %llu s: its next "
                            "search goes", it->lDevLinkId, static_cast<unsigned long long>(kDeviceSearchReleaseMs / 1000));
                freed.push_back(it->lDevLinkId);
                it = m_lstDeviceSearch.erase(it);
                continue;
            }
        } else if (now >= it->nDeadlineMs) {
            WriteLog(4, "CSearchRecDlg: %s of DevLinkId=%d (%s) in %llu s",
                     it->bSent ? "no answer to a record search" : "no turn for a record search on the channel",
                     it->lDevLinkId, it->bOwn ? "the page's" : "a relay peer's",
                     static_cast<unsigned long long>(kDeviceSearchWaitMs / 1000));
            if (!it->bSent) {
                ended.push_back(std::move(*it));
                it = m_lstDeviceSearch.erase(it);
                continue;
            }
            // The device answers in order: its answer to this one may still come, and would
            // otherwise be taken for the next search's. It keeps the channel until then.
            ended.push_back(*it);
            it->bExpired = 1;
            it->fnSend = nullptr;
        }
        ++it;
    }
    for (const RelaySearchRequest& r : ended)
        FailDeviceSearch(r);
    for (int link : freed)
        PumpDeviceSearch(link);
    if (m_lstDeviceSearch.empty()) {
        KillTimer(TIMER_DEVICE_SEARCH_WATCH);
        m_bDeviceSearchWatch = 0;
    }
}

void CSearchRecDlg::DropOwnDeviceSearch()
{
    // One already with its device keeps its place until its answer (dropped) or its time is up.
    ++m_nOwnSearchGen;
    m_lstDeviceSearch.remove_if([](const RelaySearchRequest& r) { return r.bOwn && !r.bSent; });
}

std::vector<RecFileEntry> CSearchRecDlg::DeviceAnswerFiles(const TiXmlElement* root, size_t nMax)
{
    std::vector<RecFileEntry> files;
    std::unordered_set<std::string> seen;
    for (const TiXmlElement* e = root->FirstChildElement("RECORD_FILE"); e && files.size() < nMax;
         e = e->NextSiblingElement("RECORD_FILE")) {
        RecFileEntry entry;
        entry.strPath = Attr(e, "FilePath", 1023);
        entry.strSize = Attr(e, "FileLength", 259);
        if (seen.insert(RowKey(entry.strPath, entry.strSize)).second)
            files.push_back(std::move(entry));
    }
    return files;
}

void CSearchRecDlg::SyncShownRowKeys()
{
    const int rows = m_ctrlList.rowCount();
    auto keyOf = [&](int r) {
        return RowKey(m_ctrlList.GetItemText(r, 0).toUtf8().toStdString(), m_ctrlList.GetItemText(r, 1).toUtf8().toStdString());
    };
    // The keys stand while the list holds the rows they were taken from; any other change of the
    // list (a new search, another kind of rows) takes them anew.
    if (rows == m_nKeyedRows && (rows == 0 || keyOf(rows - 1) == m_strKeyedLast))
        return;
    m_shownRowKeys.clear();
    for (int r = 0; r < rows; ++r)
        m_shownRowKeys.insert(keyOf(r));
    m_nKeyedRows = rows;
    m_strKeyedLast = rows ? keyOf(rows - 1) : std::string();
}

LRESULT CSearchRecDlg::OnSearchRemoteRecFileResponse(WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    // Whose answer is this: the search that channel carries, the page's own or a relay peer's;
    // none: it goes nowhere. The channel's next search goes once this one is done with.
    auto sent = std::find_if(m_lstDeviceSearch.begin(), m_lstDeviceSearch.end(),
                             [id](const RelaySearchRequest& r) { return r.lDevLinkId == id && r.bSent; });
    if (sent == m_lstDeviceSearch.end()) {
        WriteLog(4, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): an answer of DevLinkId=%d that no search waits for",
                 id);
        return 0;
    }
    const RelaySearchRequest req = std::move(*sent);
    m_lstDeviceSearch.erase(sent);
    struct NextSearch {
        CSearchRecDlg* page;
        int id;
        ~NextSearch() { page->PumpDeviceSearch(id); }
    } next{this, id};
    if (req.bExpired) {
        WriteLog(4, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): the late answer of DevLinkId=%d to a record search "
                    "that ran out of time: dropped", id);
        return 0;
    }
    const bool forPeer = !req.bOwn;
    if (req.bOwn && (req.nOwnGen != m_nOwnSearchGen || !m_bSearchPending)) {
        WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): the answer to a search the page gave up: dropped");
        return 0;
    }
    if (req.bOwn) {
        m_bSearchPending = 0;
        KillTimer(TIMER_SEARCH_TIMEOUT);
    }
    const RelaySearchRequest* peer = &req;
    if (!text) {
        // The device refused the search: that is its answer.
        WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): DevLinkId=%d refused the record search", id);
        if (forPeer) {
            AnswerRelaySearch(*peer, {}, 0);
            return 0;
        }
        // A later page refused: the rows of the earlier ones and their count stay.
        if (m_ctrlList.rowCount() == 0) {
            m_lblStatus.clear();
            Notice(489);
        }
        return 0;
    }
    WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): recv remote rec file response,begin parse...");
    TiXmlDocument doc;
    const TiXmlElement* root = ParseDeviceAnswer(text, doc, "CSearchRecDlg::OnSearchRemoteRecFileResponse()");
    if (!root) {
        WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse():Parse remote rec file failed.");
        if (forPeer) {
            AnswerRelaySearch(*peer, {}, 0);
            return 0;
        }
        m_lblStatus.clear();
        return 0;
    }
    // The file count the device reports.
    int total = 0;
    if (std::strcmp(root->Value(), "RESPONSE_PARAM") == 0)
        total = std::atoi(Attr(root, "FileCount", 9).c_str());
    // A search made for a relay peer is answered to it from this answer alone; the page's own
    // rows and count stay as they are.
    if (forPeer) {
        std::vector<RecFileEntry> files;
        if (total >= 1)
            files = DeviceAnswerFiles(root, kMaxDeviceRows);
        AnswerRelaySearch(*peer, files, total);
        return 0;
    }
    m_nTotalCount = total;
    // No file: the operator is told.
    if (total < 1) {
        Notice(489);
        m_lblStatus.clear();
        return 0;
    }
    // The files of the answer, without duplicates.
    m_lstRecFile = DeviceAnswerFiles(root, kMaxDeviceRows);
    // Rows for the files not shown yet, up to what one search shows.
    WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): recv remote rec file response,record file count=%d", total);
    if (!m_lstRecFile.empty()) {
        m_bDeviceRows = 1;
        m_btnDownload.setEnabled(true);
        SyncShownRowKeys();
        m_ctrlList.setUpdatesEnabled(false);
        for (const RecFileEntry& e : m_lstRecFile) {
            if (m_ctrlList.rowCount() >= kMaxDeviceRows)
                break;
            if (!m_shownRowKeys.insert(RowKey(e.strPath, e.strSize)).second)
                continue;
            const int row = m_ctrlList.InsertRow(m_ctrlList.rowCount(), QString::fromUtf8(e.strPath.c_str()));
            m_ctrlList.SetCellText(row, 1, QString::fromUtf8(e.strSize.c_str()));
        }
        m_ctrlList.setUpdatesEnabled(true);
        m_nKeyedRows = m_ctrlList.rowCount();
        m_strKeyedLast = m_nKeyedRows ? RowKey(m_ctrlList.GetItemText(m_nKeyedRows - 1, 0).toUtf8().toStdString(),
                                               m_ctrlList.GetItemText(m_nKeyedRows - 1, 1).toUtf8().toStdString())
                                      : std::string();
        char status[128];
        std::snprintf(status, sizeof status, "%s: %d", LoadStringA(1501).c_str(), m_ctrlList.rowCount());
        m_lblStatus.setText(QString::fromUtf8(status));
    }
    // The next page of the selected device, rows accumulating; a device that reports more files
    // than one search shows is asked for that many pages only.
    const int pages = std::max(1, static_cast<int>((static_cast<int64_t>(total) + kRowsPerPage - 1) / kRowsPerPage));
    m_nDevPageCount = std::min(pages, kMaxDevicePages);
    ++m_nDevPagesFetched;
    if (pages > kMaxDevicePages && !m_bDeviceRowsCut) {
        m_bDeviceRowsCut = 1;
        WriteLog(6, "CSearchRecDlg::OnSearchRemoteRecFileResponse(): the device reports %d files, the first %d pages "
                    "(%d files) are asked for", total, kMaxDevicePages, kMaxDeviceRows);
    }
    if (m_nDevPagesFetched < m_nDevPageCount && id == m_DevInfo.lDevLinkId) {
        SearchRemoteRecFile(m_nDevPagesFetched, 0);
    } else if (id == m_DevInfo.lDevLinkId && m_bDeviceRowsCut == 1 && m_nDevPagesFetched >= kMaxDevicePages) {
        // The operator learns once that the list is not the device's whole answer.
        m_bDeviceRowsCut = 2;
        NoticeText(LoadStringW(kNoticeRowsCut).arg(total).arg(m_ctrlList.rowCount()));
    }
    return 0;
}

int CSearchRecDlg::SearchNVRRecByDate(const DevInfoRecord& dev, RecDayInfo day)
{
    if (!dev.DevLinkCtrl) {
        WriteLog(6, "SearchNVRRecByDate:Search NVR record file failed. the device DevLinkCtrl is NULL.");
        return 0;
    }
    return dev.DevLinkCtrl->WriteAUXStringEx(dev.lDevLinkId, "NVR_REPLAY_MESSAGE", 3001, 0, NvrDayMapText(day).c_str());
}

LRESULT CSearchRecDlg::OnQueryNVRRecFileResponse(WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    WriteLog(6, "CSearchRecDlg::OnQueryNVRRecFileResponse(): recv remote NVR rec file response,begin parse...");
    TiXmlDocument doc;
    const TiXmlElement* root = ParseDeviceAnswer(text, doc, "CSearchRecDlg::OnQueryNVRRecFileResponse()");
    if (!root) {
        WriteLog(6, "CSearchRecDlg::OnQueryNVRRecFileResponse():Parse remote NVR rec file failed.");
        return -1;
    }
    // The channel and stream the answer is for.
    if (std::strcmp(root->Value(), "RESPONSE_PARAM") != 0)
        return 0;
    const int channel = std::atoi(Attr(root, "ChannelId", 32).c_str());
    const char* stream = root->Attribute("Stream");
    if (!stream)
        return 0;
    char map[kRecMinutes];
    std::memset(map, kMinuteNone, sizeof map);
    std::memcpy(map, stream, strnlen(stream, kRecMinutes));
    // The NVR's channel record, then the slot of that address and channel.
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        if (rec.lDevLinkId != id || rec.DevType != 4 || rec.CurNVRChannel != channel)
            continue;
        for (int i = 0; i < kSlotTable; ++i) {
            PlaybackSlot& s = m_oPBStatus[i];
            if (s.nRow < 0 || std::strcmp(s.day.szDevAddr, rec.IPAddr) != 0 || s.day.nChannel != channel)
                continue;
            std::memcpy(s.day.szMinuteMap, map, sizeof map);
            if (m_pTimeBar) {
                m_pTimeBar->ClearRow(s.nRow);
                m_pTimeBar->SetRowMap(s.day.szMinuteMap, rec.DevName, s.nRow);
                m_pTimeBar->SetRowDate(s.nRow, s.day.nYear, s.day.nMonth, s.day.nDay);
            }
            break;
        }
        break;
    }
    return 0;
}
