// The "System Configuration" window: a modeless pop-up owned by the main window with a tab bar
// and one setting page per tab (storage, patrol, PTZ protocol, keyboard, display, time and alarm,
// broadcast, relay server). The frame stores nothing; each page applies its own settings.
#pragma once

#include "platform/Wnd.h"

#include <QRect>
#include <QTabBar>

class CSettingSavePath;
class CSetSwitchStreamDlg;
class CSettingAlarmAudio;
// Pages of the live view, PTZ and relay subsystems; their places stay null until they exist.
class CConfigPatrol;
class CSettingPtzProtocol;
class CKbConfig;
class CForwardDlg;
class CDlgBroadcast;

class CSysSettingDlg : public CDialog {
public:
    enum { IDD = 334, IDC_TAB = 1366 };
    // Tabs, in the order of the pages.
    enum { TAB_STORAGE, TAB_PATROL, TAB_PTZ, TAB_KEYBOARD, TAB_DISPLAY, TAB_ALARM, TAB_BROADCAST, TAB_FORWARD, TAB_COUNT };

    explicit CSysSettingDlg(QWidget* pParent = nullptr);
    ~CSysSettingDlg() override;

    BOOL OnInitDialog() override;
    void CreatePages();
    // The tab of that index was selected; returns 0.
    int OnTcnSelchangeTab(int nTab);
    void OnShowWindow(int bShow);
    // The page widget of a tab (null when that page does not exist).
    QWidget* Page(int nTab) const;

    QTabBar m_tabCtrl;
    QRect m_rcTab;
    CSettingSavePath* m_pSavePathDlg = nullptr;
    CConfigPatrol* m_pConfigPatrol = nullptr;
    CSettingPtzProtocol* m_pPtzProtocolDlg = nullptr;
    CKbConfig* m_pKbConfig = nullptr;
    CSetSwitchStreamDlg* m_pSwitchStreamDlg = nullptr;
    CForwardDlg* m_pForwardDlg = nullptr;
    CDlgBroadcast* m_pBroadcastDlg = nullptr;
    CSettingAlarmAudio* m_pAlarmAudioDlg = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
};
