/*
 * Takes local and relayed alarms on the user-interface thread. Each alarm has its time and code
 * checked, then gets a row in the newest-first list and an entry in the log queue, and may start a
 * sound timer or the linkage pop-up and blink. The log queue is a list guarded by m_csAlarmLog and
 * shared with the saver thread that OnInitDialog starts. That thread writes the queue to disk
 * about every ten seconds, and once more when it is stopped. Sound timers 100 to 500 each replay
 * one wave file once a second until it has played ten times.
 */
#include "alarms/AlarmListDlg.h"

#include "components/xr/XR.h"
#include "alarms/AlarmCodes.h"
#include "alarms/AlarmHooks.h"
#include "alarms/AlarmSound.h"
#include "alarms/AlmActDlg.h"
#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/AlarmInfoRecord.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/AppFolder.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

// The list keeps this many rows; AddRow trims the oldest before inserting.
constexpr int kMaxRows = 16;
constexpr uint64_t kSavePeriodMs = 10000;
// Alarms that wait for a disk that refuses them: beyond this many, the oldest go (a full disk for
// days must not fill the memory as well).
constexpr size_t kMaxKeptAlarms = 50000;

} // namespace

// mktime normalises the fields, so 31 April becomes 1 May. tm_isdst -1 lets the library choose
// daylight saving. A time that mktime cannot represent returns false.
bool MakeAlarmTime(const AlarmInfoRecord& a, int64_t& tSeconds, QString& timeText)
{
    if (a.nYear < 1990 || a.nMonth < 1 || a.nMonth > 12 || a.nDay < 1 || a.nDay > 31 || a.nHour < 0 || a.nHour > 23 ||
        a.nMinute < 0 || a.nMinute > 59 || a.nSecond < 0 || a.nSecond > 59)
        return false;
    std::tm tm{};
    tm.tm_year = a.nYear - 1900;
    tm.tm_mon = a.nMonth - 1;
    tm.tm_mday = a.nDay;
    tm.tm_hour = a.nHour;
    tm.tm_min = a.nMinute;
    tm.tm_sec = a.nSecond;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return false;
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    tSeconds = static_cast<int64_t>(t);
    timeText = QString::fromLatin1(text);
    return true;
}

CAlarmListDlg::CAlarmListDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    m_ctrlAlarmList.setParent(this);
    SetDlgCtrlID(&m_ctrlAlarmList, IDC_ALARM_LIST);
    m_ctrlAlarmList.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ctrlAlarmList.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ctrlAlarmList.verticalHeader()->hide();
}

// The saver is stopped first so that its final pass writes the queue while the members still
// exist. KillTimer is called before the || so that all five timers are killed, and none is skipped
// once one has reported true.
CAlarmListDlg::~CAlarmListDlg()
{
    StopSaver();
    bool sounding = false;
    for (UINT_PTR id = 100; id <= 500; id += 100)
        sounding = KillTimer(id) || sounding;
    // A sound of this list's timers does not outlive them.
    if (sounding)
        AlarmSound().Stop();
}

BOOL CAlarmListDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    Layout();
    CopyText(m_szAppPath, GetAppFolder());
    // The saver is started only once, even if the dialog is initialised again.
    if (!m_hSaverThread.joinable()) {
        m_bStopSave = 0;
        m_hSaverThread = std::thread([this] { SaverRun(); });
    }
    // resizeEvent lays the pane out only after this flag is set, so the list is never sized before
    // its columns exist.
    m_bInited = 1;
    return 1;
}

void CAlarmListDlg::Layout()
{
    m_ctrlAlarmList.setGeometry(0, 0, width(), height());
    // Each column a third of the pane; taken again from the list's width whenever it changes.
    if (m_ctrlAlarmList.columnCount() != 3)
        m_ctrlAlarmList.SetColumnsForWidth([](int w) {
            char cols[512];
            std::snprintf(cols, sizeof cols, "%s,%d;%s,%d;%s,%d", LoadStringA(400).c_str(), w / 3, LoadStringA(401).c_str(),
                          w / 3, LoadStringA(402).c_str(), w / 3);
            return std::string(cols);
        });
    m_ctrlAlarmList.ShowGridLines(1);
}

void CAlarmListDlg::resizeEvent(QResizeEvent*)
{
    if (m_bInited == 1)
        Layout();
}

void CAlarmListDlg::keyPressEvent(QKeyEvent* e)
{
    // These keys never reach the base dialog handler, so they cannot close the embedded pane.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}

int CAlarmListDlg::ToggleAlarmLinkage()
{
    m_bAlarmLinkage = m_bAlarmLinkage ? 0 : 1;
    return m_bAlarmLinkage;
}

void CAlarmListDlg::StartSoundTimer(int nSoundIndex)
{
    // A timer that already runs restarts its period and keeps its count.
    if (UINT_PTR id = AlarmSoundTimer(nSoundIndex))
        SetTimer(id, 1000);
}

void CAlarmListDlg::AddRow(const QString& name, const QString& type, const QString& time)
{
    // Updates are paused so that the deletions and the insertion repaint once. Rows are removed
    // from the bottom until 15 remain, and the new row then goes on top, which leaves at most 16
    // rows.
    m_ctrlAlarmList.setUpdatesEnabled(false);
    while (m_ctrlAlarmList.GetItemCount() > kMaxRows - 1)
        m_ctrlAlarmList.DeleteRow(m_ctrlAlarmList.GetItemCount() - 1);
    m_ctrlAlarmList.InsertRow(0, name);
    m_ctrlAlarmList.SetCellText(0, 1, type);
    m_ctrlAlarmList.SetCellText(0, 2, time);
    m_ctrlAlarmList.setUpdatesEnabled(true);
}

void CAlarmListDlg::Queue(AlarmLogEntry entry)
{
    // The lock is needed because the saver thread takes entries from the same list.
    std::lock_guard<std::mutex> lock(m_csAlarmLog);
    m_lstAlarmLog.push_back(std::move(entry));
}

void CAlarmListDlg::OnDisplayAlarmInfo(DevInfoRecord* rec, AlarmInfoRecord* alarm, int bStateAlarm)
{
    if (!rec || !alarm)
        return;
    int64_t t = 0;
    QString timeText;
    if (!MakeAlarmTime(*alarm, t, timeText)) {
        WriteLog(6, "OnDisplayAlarmInfo: recv error time alarm");
        return;
    }
    const int code = alarm->nAlarmType;
    // While FilterAlarm is non-zero, codes 1 and 2 are dropped before any lookup.
    if (FilterAlarm != 0 && (code == 1 || code == 2))
        return;
    AlarmCodeText row;
    // The NVR table is used only for a device of type 4 and only when the alarm is not the main
    // window's own state alarm.
    if (!LookupAlarmCode(code, alarm->nAlarmState, rec->DevType == 4 && !bStateAlarm, row))
        return;
    const QString typeText = row.nStringId ? LoadStringW(row.nStringId) : QString();
    // The record's texts are copied: the pop-up's video may touch the list the record lives in.
    const std::string devName = rec->DevName, devId = rec->DevId, address = rec->IPAddr;
    const int devType = rec->DevType;

    if (m_bAlarmLinkage == 1) {
        if (DevInfoRecord* found = FindDevRecord(devName.c_str(), devId.c_str())) {
            // The pop-up is asked to come forward, and the keyboard focus goes back to the main
            // window, once per burst: a storm of alarms raises the window once, not a thousand times.
            const bool ask = !m_pAlmActDlg || !m_pAlmActDlg->m_bPopupPending;
            if (m_pAlmActDlg) {
                m_pAlmActDlg->AddAlarm(found, typeText, timeText);
                if (ask && ::PostMessage(m_pAlmActDlg->GetSafeHwnd(), WM_ALARM_POPUP, 0, 0))
                    m_pAlmActDlg->m_bPopupPending = 1;
            }
            if (ask)
                CallLiveViewHook(GetLiveViewHooks().FocusMainWnd, "CAlarmListDlg::OnDisplayAlarmInfo", "FocusMainWnd");
            // Looked up again: opening the pop-up's video runs code that may touch the list.
            if (DevInfoRecord* r = FindDevRecord(devName.c_str(), devId.c_str())) {
                r->bAlarmFlash = 1;
                r->nFlashCount = 0;
            }
            // With linkage on, the sound starts regardless of g_nAlarmAudio, but only when the
            // device is found in the list.
            StartSoundTimer(row.nSoundIndex);
        }
    } else if (g_nAlarmAudio == 1) {
        StartSoundTimer(row.nSoundIndex);
    }

    // The row and the log entry are added whether or not linkage or sound ran.
    AddRow(QString::fromUtf8(devName.c_str()), typeText, timeText);
    Queue({devName, t, code, typeText.toStdString()});

    std::string mac;
    // When the hook is empty, mac stays empty and the key starts with ':'.
    if (AlarmHookWired(bool(GetAlarmHooks().GetLocalMac), "CAlarmListDlg::OnDisplayAlarmInfo", "GetLocalMac"))
        mac = GetAlarmHooks().GetLocalMac();
    char key[260];
    std::snprintf(key, sizeof key, "%s:%s", mac.c_str(), address.c_str());
    int channel = 0;
    // Only type 0 devices take a channel, and it is the last character of the name when that is a
    // digit: "Cam3" gives 3, "Cam12" gives 2, and "CamA" gives 0.
    if (devType == 0 && !devName.empty()) {
        const char c = devName.back();
        channel = c >= '0' && c <= '9' ? c - '0' : 0;
    }
    XR_ReportAlarmInfo(key, channel, alarm);
}

void CAlarmListDlg::OnRelayAlarmInfo(XrRequest* key, AlarmInfoRecord* alarm)
{
    if (!key || !alarm)
        return;
    // strnlen stops at the array's end, so a key that fills the field without a terminator is
    // still read within bounds.
    const std::string keyText(key->szDevKey, strnlen(key->szDevKey, sizeof key->szDevKey));
    char mac[260], addr[260];
    SplitRelayKey(keyText.c_str(), mac, addr, sizeof mac);
    const int code = alarm->nAlarmType;
    if (FilterAlarm != 0 && (code == 1 || code == 2))
        return;
    UpstreamItem* item = nullptr;
    // The first item in any node whose owner MAC and address both match is used. An alarm from a
    // pair that no node holds is dropped.
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (UpstreamItem& it : *node.pItems)
            if (std::strncmp(it.szOwnerMac, mac, sizeof it.szOwnerMac) == 0 &&
                std::strncmp(it.szIPAddr, addr, sizeof it.szIPAddr) == 0) {
                item = &it;
                break;
            }
        if (item)
            break;
    }
    if (!item)
        return;
    int64_t t = 0;
    QString timeText;
    if (!MakeAlarmTime(*alarm, t, timeText)) {
        WriteLog(6, "OnDisplayAlarmInfo: recv error time alarm");
        return;
    }
    AlarmCodeText row;
    if (!LookupAlarmCode(code, alarm->nAlarmState, item->nDevType == 4, row))
        return;
    const QString typeText = row.nStringId ? LoadStringW(row.nStringId) : QString();
    AddRow(QString::fromUtf8(keyText.c_str()), typeText, timeText);
    // The log names a relayed channel as "mac_address".
    Queue({std::string(mac) + "_" + addr, t, code, typeText.toStdString()});
    if (g_nAlarmAudio == 1)
        StartSoundTimer(row.nSoundIndex);
    // With both audio and linkage on, the second start only restarts the timer the first one set.
    if (m_bAlarmLinkage == 1) {
        item->bAlarmFlash = 1;
        item->nFlashCount = 0;
        StartSoundTimer(row.nSoundIndex);
    }
}

void CAlarmListDlg::OnTimer(UINT_PTR id)
{
    const int fileNo = AlarmSoundFileNo(id);
    if (fileNo == 0)
        return;
    // One count per file, so every sound index that shares a timer also shares its count.
    int& ticks = m_nSoundTicks[fileNo - 1];
    // Counts 0 to 9 each play the sound. The eleventh tick stops the timer and the sound, and
    // resets the count for the next alarm.
    if (ticks > 9) {
        KillTimer(id);
        AlarmSound().Stop();
        ticks = 0;
        return;
    }
    AlarmSound().Play(AlarmSoundSource(m_szAppPath, fileNo));
    ++ticks;
}

void CAlarmListDlg::SaveAlmInfo()
{
    WriteLog(6, "SaveAlmInfo: Begin save the alarm information...");
    std::vector<AlarmLogEntry> batch;
    {
        // The queue is moved out under the lock and written without it, so Queue on the
        // user-interface thread never waits for the disk.
        std::lock_guard<std::mutex> lock(m_csAlarmLog);
        batch.assign(std::make_move_iterator(m_lstAlarmLog.begin()), std::make_move_iterator(m_lstAlarmLog.end()));
        m_lstAlarmLog.clear();
    }
    std::vector<AlarmLogEntry> unwritten;
    if (!batch.empty())
        WriteAlarmLogEntries(m_szAppPath, batch, &unwritten);
    if (!unwritten.empty()) {
        // Kept for the next pass, ahead of the alarms that came during this one.
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(m_csAlarmLog);
            // Unwritten entries go back to the front, so the cap below drops them first, oldest
            // first.
            m_lstAlarmLog.insert(m_lstAlarmLog.begin(), std::make_move_iterator(unwritten.begin()),
                                 std::make_move_iterator(unwritten.end()));
            for (; m_lstAlarmLog.size() > kMaxKeptAlarms; ++dropped)
                m_lstAlarmLog.pop_front();
        }
        WriteLog(3, "SaveAlmInfo: %zu alarm(s) could not be written, kept for the next pass", unwritten.size());
        if (dropped)
            WriteLog(3, "SaveAlmInfo: more than %zu alarms wait for the disk, the %zu oldest are dropped", kMaxKeptAlarms, dropped);
    }
    WriteLog(6, "SaveAlmInfo: End save the alarm information...");
}

void CAlarmListDlg::SaverRun()
{
    DeleteOldAlarmLogs();
    uint64_t t0 = Clock::NowMs();
    std::unique_lock<std::mutex> lock(m_csAlarmLog);
    while (!m_bStopSave) {
        // The wait holds the mutex only while the predicate is checked. A stop wakes it at once;
        // otherwise it wakes every second.
        m_cvSaver.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_bStopSave != 0; });
        if (m_bStopSave)
            break;
        const uint64_t t = Clock::NowMs();
        // The absolute difference means a clock that steps back still saves after ten seconds: t0
        // 20000 and t 9000 gives 11000, so the queue is saved.
        if ((t > t0 ? t - t0 : t0 - t) >= kSavePeriodMs) {
            t0 = t;
            // SaveAlmInfo takes the same mutex itself, and std::mutex cannot be locked twice by
            // one thread, so it is released first.
            lock.unlock();
            SaveAlmInfo();
            lock.lock();
        }
        ++m_nSaverPasses;
    }
    lock.unlock();
    // The last pass: what was queued before the stop is written too.
    SaveAlmInfo();
    size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(m_csAlarmLog);
        left = m_lstAlarmLog.size();
    }
    if (left)
        WriteLog(3, "SaveAlmInfo: %zu alarm(s) could not be written before the end and are lost", left);
}

void CAlarmListDlg::StopSaver()
{
    if (!m_hSaverThread.joinable())
        return;
    {
        // The flag is set under the mutex, so the saver cannot check the predicate, miss the flag
        // and then sleep through the notification.
        std::lock_guard<std::mutex> lock(m_csAlarmLog);
        m_bStopSave = 1;
    }
    m_cvSaver.notify_all();
    // join returns only after the saver's final SaveAlmInfo pass.
    m_hSaverThread.join();
}
