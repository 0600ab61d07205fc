// The alarm list pane under the device panel: the latest alarms, newest first. Every alarm of a
// local channel (from the main window) and of an upstream relay node's channel comes here: it is
// checked, named, listed, queued for the alarm log, sounded, and with the alarm linkage on popped
// up with live video and blinked. A saver thread of its own writes the log queue to disk.
#pragma once

#include "alarms/AlarmLogFiles.h"
#include "platform/Wnd.h"
#include "ui/ReportCtrl.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

struct AlarmInfoRecord;
struct DevInfoRecord;
struct XrRequest;
class CAlmActDlg;

// An alarm's time from its six fields (the device's local time). False when a field is out of
// range (year before 1990, month outside 1-12, day outside 1-31, hour over 23, minute or second
// over 59, negatives); a day past its month's end runs on into the next month.
bool MakeAlarmTime(const AlarmInfoRecord& alarm, int64_t& tSeconds, QString& timeText);

class CAlarmListDlg : public CDialog {
public:
    enum { IDD = 137, IDC_ALARM_LIST = 1060 };

    explicit CAlarmListDlg(QWidget* pParent = nullptr);
    ~CAlarmListDlg() override;

    BOOL OnInitDialog() override;

    // One alarm of a local channel. bStateAlarm: the main window's own online (2) or offline (1)
    // alarm, named from AlarmCode whatever the device.
    void OnDisplayAlarmInfo(DevInfoRecord* rec, AlarmInfoRecord* alarm, int bStateAlarm = 0);
    // One alarm that an upstream relay node forwards; the request begins with the channel's key.
    void OnRelayAlarmInfo(XrRequest* key, AlarmInfoRecord* alarm);
    // Flips the linkage switch; the new state (1 on, 0 off).
    int ToggleAlarmLinkage();
    void OnTimer(UINT_PTR id) override;

    // Writes every queued entry (taken from the queue under its lock, written without it).
    void SaveAlmInfo();
    // Stops the saver thread: it writes what is queued, then ends; returns once it has.
    void StopSaver();

    int m_bInited = 0;
    int m_bAlarmLinkage = 0;
    char m_szAppPath[1024] = {};
    int m_nSoundTicks[5] = {0, 0, 0, 0, 0};
    std::atomic<int> m_bStopSave{0};
    // Passes the saver has made (each looks at the program clock; tests wait for them).
    std::atomic<uint64_t> m_nSaverPasses{0};
    std::list<AlarmLogEntry> m_lstAlarmLog;
    std::mutex m_csAlarmLog;
    CReportCtrl m_ctrlAlarmList;
    // The alarm pop-up that linkage feeds (the main window's); null when there is none.
    CAlmActDlg* m_pAlmActDlg = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Layout();
    void StartSoundTimer(int nSoundIndex);
    void AddRow(const QString& name, const QString& type, const QString& time);
    void Queue(AlarmLogEntry entry);
    void SaverRun();

    std::thread m_hSaverThread;
    std::condition_variable m_cvSaver;
};
