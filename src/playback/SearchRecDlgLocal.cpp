// The record files on the local disks: the file search of the search button ("Local Record")
// and the day map of one channel (its recorded minutes and its day's files), over the record
// trees of the strategies that hold the device. What to read is taken from the strategies on the
// user-interface thread; the disk is read by the page's own worker, and the rows or the map come
// back to this thread when it is done.
#include "playback/SearchRecDlg.h"

#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "platform/TsanAnnotate.h"
#include "playback/PlayBackTollBar.h"
#include "recording/LocalRecordSearch.h"

#include <QApplication>
#include <QPointer>
#include <cstdlib>
#include <cstring>

namespace {

// Queued jobs of the page: a few time-bar rows and a file search.
constexpr size_t kMaxPageScans = 16;

int64_t ReadSizeBox(const QLineEdit& box)
{
    const std::string t = box.text().trimmed().toStdString();
    return t.empty() ? 0 : std::strtoll(t.c_str(), nullptr, 10);
}

} // namespace

CRecordScanQueue& CSearchRecDlg::Scans()
{
    if (!m_pScans)
        m_pScans = std::make_unique<CRecordScanQueue>(kMaxPageScans, 0);
    return *m_pScans;
}

int CSearchRecDlg::SearchLocalRecFile()
{
    // The time range must run forward.
    const QDateTime start = m_dtStart.dateTime(), end = m_dtEnd.dateTime();
    if (start > end) {
        Notice(491);
        return -1;
    }
    // An older search still running is not wanted any more: its rows never show.
    if (m_pFileSearchCancel)
        m_pFileSearchCancel->store(true);
    m_pFileSearchCancel.reset();
    const uint32_t gen = ++m_nFileSearchGen;
    m_lstRecFile.clear();
    // The filter from the types, times of day, sizes, media and stream chosen.
    RecordFileSearch q;
    bool held = false;
    q.roots = RecordRootsOfDevice(m_DevInfo, &held);
    if (!held) {
        Notice(492);
        return -1;
    }
    q.kinds = RecordKinds(m_cmbType.currentIndex());
    q.first = start.date();
    q.last = end.date();
    q.tStart = start.time().hour() * 3600 + start.time().minute() * 60 + start.time().second();
    q.tEnd = end.time().hour() * 3600 + end.time().minute() * 60 + end.time().second();
    const int64_t minSize = ReadSizeBox(m_editMinSize), maxSize = ReadSizeBox(m_editMaxSize);
    q.bNoMin = minSize == -1;
    q.bNoMax = maxSize == -1;
    q.nMinSize = static_cast<uint64_t>(minSize);
    q.nMaxSize = static_cast<uint64_t>(maxSize);
    q.nMedia = m_cmbMedia.currentIndex();
    q.nStream = m_cmbStream.currentIndex();
    // A folder lists in no order: a day's rows in name (time) order over all its folders.
    q.bSortEachDay = true;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<CSearchRecDlg> self(this);
    const bool queued = Scans().Post(0, [q, self, gen](const std::atomic<bool>& bCancel) {
        std::vector<RecFileEntry> rows = SearchRecordFiles(q, &bCancel);
        const bool cancelled = bCancel;
        QMetaObject::invokeMethod(
            qApp,
            tsan::Posted([self, gen, cancelled, rows = std::move(rows)]() mutable {
                if (!self)
                    return;
                --self->m_nScansPending;
                if (!cancelled)
                    self->OnLocalSearchDone(gen, std::move(rows));
            }),
            Qt::QueuedConnection);
    }, cancel);
    if (!queued) {
        WriteLog(3, "CSearchRecDlg::SearchLocalRecFile(): the search could not be queued");
        return -1;
    }
    ++m_nScansPending;
    m_pFileSearchCancel = cancel;
    return 0;
}

void CSearchRecDlg::OnLocalSearchDone(uint32_t nGen, std::vector<RecFileEntry> rows)
{
    if (nGen != m_nFileSearchGen || !m_pFileSearchCancel || m_pFileSearchCancel->load())
        return;   // a newer search, or a new device, took its place
    m_pFileSearchCancel.reset();
    m_lstRecFile = std::move(rows);
    // The first page of the local results.
    ShowFirstPage();
    m_nPageCount = static_cast<int>((m_lstRecFile.size() + kRowsPerPage - 1) / kRowsPerPage);
    if (m_nPageCount == 0) {
        m_lblStatus.clear();
        return;
    }
    ShowPageText();
    m_btnNext.setEnabled(m_lstRecFile.size() > static_cast<size_t>(kRowsPerPage));
}

void CSearchRecDlg::ScanSlotDay(int nSlot, const std::string& rowName)
{
    if (nSlot < 0 || nSlot >= kSlotTable)
        return;
    PlaybackSlot& slot = m_oPBStatus[nSlot];
    const uint32_t gen = ++m_nSlotScanGen[nSlot];
    const RecordDayPlan plan = PlanRecordDay(slot.day);
    RecDayInfo day = slot.day;
    QPointer<CSearchRecDlg> self(this);
    const bool queued = Scans().Post(0, [plan, day, self, gen, nSlot, rowName](const std::atomic<bool>& bCancel) mutable {
        FillRecordDay(plan, day, &bCancel);
        const bool cancelled = bCancel;
        QMetaObject::invokeMethod(
            qApp,
            tsan::Posted([self, gen, nSlot, rowName, cancelled, day = std::move(day)]() mutable {
                if (!self)
                    return;
                --self->m_nScansPending;
                // Only the row's last choice counts: the slot may show another channel by now.
                PlaybackSlot& s = self->m_oPBStatus[nSlot];
                if (cancelled || gen != self->m_nSlotScanGen[nSlot] || s.nRow != nSlot)
                    return;
                std::memcpy(s.day.szMinuteMap, day.szMinuteMap, sizeof s.day.szMinuteMap);
                s.day.lstDayFiles = std::move(day.lstDayFiles);
                if (self->m_pTimeBar) {
                    self->m_pTimeBar->SetRowMap(s.day.szMinuteMap, rowName.c_str(), nSlot);
                    self->m_pTimeBar->SetRowDate(nSlot, s.nYear, s.nMonth, s.nDay);
                }
            }),
            Qt::QueuedConnection);
    });
    if (queued)
        ++m_nScansPending;
    else
        WriteLog(3, "CSearchRecDlg::ScanSlotDay(): the day map of row %d could not be queued", nSlot);
}

int CSearchRecDlg::SearchLocalRecByDate(RecDayInfo& day)
{
    FillRecordDay(PlanRecordDay(day), day);
    return 1;
}

void CSearchRecDlg::FillRecDayMap(const std::string& strDayFolder, RecDayInfo* pDay, char cLetter)
{
    if (pDay)
        FillRecordDayFolder(strDayFolder, *pDay, cLetter);
}

int CSearchRecDlg::GetAviFileSeconds(const char* szPath) { return RecordFileSeconds(szPath); }
