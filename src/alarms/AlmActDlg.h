// The alarm pop-up: a top-level window that comes to the front when an alarm arrives while the
// alarm linkage is on. On its left the latest alarms (red until their channel was shown), on its
// right the alarming channel's live video with a talk and a sound button. Closing it ends its
// talk, sound and video, the channel's blinking and every alarm sound.
#pragma once

#include "app/DevInfoRecord.h"
#include "platform/Wnd.h"
#include "ui/ReportCtrl.h"

#include <QPushButton>
#include <QRect>
#include <QString>

class CAlarmListDlg;
class CResMsgDlg;
class CVideoWnd;

// Asks the pop-up to come to the front (both parameters 0).
constexpr UINT WM_ALARM_POPUP = WM_USER + 5600;

class CAlmActDlg : public CDialog {
public:
    enum { IDD = 231, IDC_ALARM_LIST = 1304, IDC_BTN_TALK = 1021, IDC_BTN_SOUND = 1307 };
    static constexpr int kMaxRows = 20;

    explicit CAlmActDlg(QWidget* pParent = nullptr);
    ~CAlmActDlg() override;

    BOOL OnInitDialog() override;

    void AddAlarm(DevInfoRecord* rec, const QString& type, const QString& time);
    // A device's talk answer (1 on, 0 off) for the channel of `talker` (its name, and for an NVR
    // channel also its address).
    void SetSpeakStatus(const DevInfoRecord& talker, int nState);
    int ToggleFullScreen();
    void OnClose();
    void OnDblClkAlarmList();
    void OnBnClickedTalk();
    void OnBnClickedSound();
    void BringToTop();

    CResMsgDlg* m_pMsgDlg = nullptr;
    CVideoWnd* m_pVideoWnd = nullptr;
    int m_bFullScreen = 0;
    QRect m_rcDlg;
    QRect m_rcVideo;
    DevInfoRecord m_DevInfo;
    CReportCtrl m_ctrlAlarmList;
    QPushButton m_btnTalk;
    QPushButton m_btnSound;
    // The alarm list whose sound counters the close stops (the main window's).
    CAlarmListDlg* m_pAlarmListDlg = nullptr;
    // 1 while a WM_ALARM_POPUP waits in the queue: a burst of alarms asks once.
    int m_bPopupPending = 0;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    // Whether the video window shows the channel a talk answer for `talker` is about.
    bool ShowsChannel(const DevInfoRecord& talker) const;
    void SetRowColor(int row, COLORREF color);
    void ApplyButtons();
};
