// The live-view tool bar: the row of picture buttons above the video windows (layouts, full
// screen, main/sub stream, stop, snapshot, talk, sound, voice broadcast, manual recording, patrol,
// alarm linkage, fill-window display, screen lock, stop all, recording by all schemes, the four
// mouse tools, the player-count buttons of the record search page) and a clock. One exists per
// host page: the main window (mode 0), the TV wall (1), the e-map (2) and the record search page
// (3). The buttons forward to the video managers and, through ToolbarHooks, to the main window,
// the PTZ panel, the alarm list, the record search page, the TV wall and the e-map.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"

#include <QPixmap>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class CDlgBroadcast;
class CVideoManagerDlg;

// Host modes.
enum ToolbarHostMode { TOOLBAR_MAIN = 0, TOOLBAR_TVWALL = 1, TOOLBAR_EMAP = 2, TOOLBAR_RECSEARCH = 3 };

// Buttons (control numbers of template 134).
enum : int {
    IDC_TB_POINTER = 1352, IDC_TB_MOVE = 1353, IDC_TB_ZOOM_IN = 1354, IDC_TB_ZOOM_OUT = 1355,
    IDC_TB_SEP1 = 1384, IDC_TB_FULLSCREEN = 1017, IDC_TB_STREAM = 1018, IDC_TB_DRAW_TVWALL = 1285,
    IDC_TB_SNAPSHOT = 1020, IDC_TB_SEARCH_PANEL = 1383, IDC_TB_SPEAK = 1021, IDC_TB_SOUND = 1022,
    IDC_TB_ONE_PLAYER = 1380, IDC_TB_BROADCAST = 1374, IDC_TB_TWO_PLAYERS = 1381, IDC_TB_LOCAL_REC = 1286,
    IDC_TB_FOUR_PLAYERS = 1382, IDC_TB_PATROL = 1284, IDC_TB_ALARM_LINK = 1282, IDC_TB_FULL_DISP = 1283,
    IDC_TB_LOCK = 1288, IDC_TB_STOP = 1019, IDC_TB_STOP_ALL = 1281, IDC_TB_DEFAULT_REC = 1289, IDC_TB_SEP2 = 1385,
    IDC_TB_HIDDEN = 1287,
};
// The twelve layout buttons in order (1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64 windows).
extern const int kToolbarLayoutIds[12];
extern const int kToolbarLayoutCounts[12];

// Timer of the clock.
constexpr UINT_PTR TIMER_TOOLBAR_CLOCK = 100;

// The tool bar's calls into the panels above it, filled by the main window. An empty member logs
// "<caller>: <hook> not wired" and does nothing (or gives the fallback).
struct ToolbarHooks {
    // Main window.
    std::function<std::vector<CVideoManagerDlg*>()> GetExtVideoManagers;   // every extended screen's, in list order
    std::function<void(const QString& text)> ShowMainMsg;                // a notice in its message box
    std::function<bool()> ConfirmStopAll;                                 // string 319 with OK/Cancel; false: no box
    std::function<int()> CheckTalkBusy;
    std::function<int()> CloseAllSound;
    std::function<void()> ApplyFullDisp;
    std::function<void(int nTool)> SetEPtzTool;
    std::function<void()> OnDefaultRec;
    std::function<void(int bOn)> SetDefaultRecState;                      // m_bDefaultRec at start
    std::function<void()> ShowDrawTVwallDlg;
    std::function<bool()> UnlockScreen;                                   // login dialog, unlock mode
    std::function<void(bool bEnable)> EnablePanels;                       // screen lock of the main window's parts
    std::function<bool()> IsMainExiting;
    std::function<void()> FocusMainWnd;
    std::function<CDlgBroadcast*()> GetBroadcastDlg;                      // the settings frame's broadcast page
    // Alarm pop-up's video window: talk on, sound on.
    std::function<bool()> IsAlarmPopupTalking;
    std::function<bool()> IsAlarmPopupSoundOn;
    // Alarm list.
    std::function<int()> ToggleAlarmLinkage;
    // PTZ panel.
    std::function<void()> StopPtzMove;
    // Record search page.
    std::function<void()> RecSearchSwitchFullScreen;
    std::function<void()> RecSearchToggleSearchPanel;
    std::function<void(int nCount)> RecSearchSetPlayerWndCount;
    std::function<void(int nTool)> RecSearchSetMouseTool;
    std::function<void(int bFull)> RecSearchPlayersFullDisp;              // each player's PlayBackSetFullDisp
    std::function<void(int bFull)> RecSearchSetPlayersFullDisp;           // the page's own, on its page
    // TV wall page.
    std::function<void()> TVWallSwitchPatrol;
    std::function<bool()> IsTVWallOnExtScreen;
    // E-map page.
    std::function<void(int nTool)> MapSetMouseTool;
};

ToolbarHooks& GetToolbarHooks();

class CVideoToolbarDlg : public CDialog {
public:
    enum { IDD = 134 };

    CVideoToolbarDlg(QWidget* pParent, int nMode);
    ~CVideoToolbarDlg() override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    void ShowPageButtons(int bTvWall, int bOther);
    void ShowFullButtons(int bShow);
    void SetPagePos(int bMaximized);
    void SetOnExtScreen(int bOnExt);
    // Every window of every screen stops; the restore file then holds no window.
    void StopAllScreens();
    void OnBnClickedBtnStopAll();
    void OnBnClickedBtnFullDisp();
    // The click of a button (as the button's own click does).
    void OnButton(int nId);
    // Enables or disables the buttons the screen lock covers.
    void EnableButtons(int bEnable);
    // Refreshes the stateless pictures over a new background (when the tool bar is shown); never
    // called from a paint.
    void RefreshButtonImages();

    // A button by its control number (null for an unknown one) and the picture it shows.
    CGdipButton* Button(int nId) const;
    int ButtonImage(int nId) const;
    // Loads a picture into a button and remembers which.
    void SetButtonImage(int nId, UINT nImage);
    void SetButtonTip(int nId, UINT nString);
    // The clock text shown (empty while the clock does not run).
    const QString& ClockText() const { return m_strClock; }
    bool ClockRunning() const { return m_bClockRunning; }

    CGdiManger m_gdiManager;
    int m_nMode = 0;
    int m_bLocked = 0;
    int m_bMouseTracking = 0;
    int m_bBroadcasting = 0;
    int m_bOnExtScreen = 0;
    CGdipButton m_btnSpeak;
    CGdipButton m_btnSound;
    CGdipButton m_btnBroadcast;
    CGdipButton m_btnLocalRec;
    CGdipButton m_btnPatrol;

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void MakeButtons();
    // Where the clock is drawn (empty while it shows nothing), in the tool bar's coordinates.
    QRect ClockRect() const;
    // The background picture at the tool bar's size.
    const QPixmap& Background();
    void Place(int nId, int x, int width = 22);
    void ShowIds(std::initializer_list<int> ids, bool bShow);
    void ShowLayoutButtons(bool bShow);
    void MoveCloudRow();
    void StartClock();
    void StopClock();
    void OnSpeak();
    void OnSound();
    void OnBroadcast();
    void OnLock();
    void OnPatrol();
    void OnDefaultRec();
    void OnMouseTool(int nTool);
    void OnLayout(int nCount);
    void Notice(UINT nString);
    void AfterPointerUp();
    CVideoManagerDlg* MainManager() const;
    CVideoManagerDlg* CurManager() const;
    std::vector<CVideoManagerDlg*> ExtManagers() const;

    std::map<int, CGdipButton*> m_buttons;
    std::map<int, int> m_images;
    QString m_strClock;
    bool m_bClockRunning = false;
    QPixmap m_pixBackground;
    QString m_strBackgroundKey;
};

// Image numbers of the broadcast button.
constexpr int kPicBroadcastOff = 967;
constexpr int kPicBroadcastOn = 968;
