// The live-view surface of one screen: 64 video windows shown in one of twelve layouts, the
// selected window, the main/sub stream rule of the layout, single-window view, full screen,
// drag and drop between windows, the surveillance status kept in the restore list, and the
// commands other panels send to the selected window or to all windows.
#pragma once

#include "platform/Text.h"
#include "platform/Wnd.h"

#include <QPointer>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

struct DevInfoRecord;
struct XrDeviceItem;
class CResMsgDlg;
class CVideoWnd;

constexpr int IDD_VIDEO_MANAGER = 138;
constexpr int kVideoWndCount = 64;

// Posted by the patrol timer: wParam window number, lParam a heap text (the point name) with room
// for a 256-byte field (PatrolPoint::szName).
constexpr UINT WM_PATROL_POINT = WM_USER + 6000;

// Window messages a video window hands to its manager (OnWndMouse, OnKeyDown).
constexpr UINT kWmKeyDown = 0x0100;
constexpr UINT kWmLButtonDown = 0x0201;
constexpr UINT kWmLButtonUp = 0x0202;
constexpr UINT kWmLButtonDblClk = 0x0203;
constexpr UINT kWmRButtonDown = 0x0204;
constexpr WPARAM kVkEscape = 27;

// AddWatch result for a window outside the layout when the caller asked to refuse it.
constexpr int kAddWatchOutsideLayout = -100;

// One point of a window's patrol and the patrol state of one window.
struct PatrolPoint {
    char szName[Utf8Room(256)];   // a point name (PatrolPointName)
    int nStayTime;
};
struct PatrolSlot {
    bool bPatrolling = false;
    int nElapsed = 0;
    int nStayTime = 0;
    int nCurPoint = -1;
    std::list<PatrolPoint> lstPoints;
};

class CVideoManagerDlg : public CDialog {
public:
    // The rectangle is the manager's normal place (in its parent's coordinates; on the screen
    // for an extended screen's popup). bExtScreen 1 makes a popup on an extended screen.
    CVideoManagerDlg(int left, int top, int right, int bottom, QWidget* pParent, int bExtScreen);
    ~CVideoManagerDlg() override;

    BOOL OnInitDialog() override;

    // Layouts.
    int SetDisplayMode(int mode, int bFullScreen, int bForce);
    void SetPagePos(int bMaximised);
    int SwitchFullScreen();
    void ExitSingleView();
    // Main/sub stream rule of a layout change: nCount is the new layout's window count.
    void SwitchStreamsForMode(int nCount, int nPrevShown);
    int LockScreen();

    // Input from the video windows (and the main window's key forwarding).
    int OnWndMouse(UINT message, int nWnd);
    int OnKeyDown(UINT message, WPARAM wParam);

    // Channels.
    int AddWatch(int nWnd, DevInfoRecord* pDev, int bSaveRecover, int bFindIdle, int bKeepOld, int reserved,
                 int bRefuseOutside, int bStreamRule);
    int StopWatch(int nWnd, int arg);
    int ClearWatchOfDevice(const DevInfoRecord* pDev);
    // Stops every window that shows the channel (DevName, DevId), hidden ones included, and
    // drops every window's copy of it; for a record that is about to leave the device list.
    // Returns the number of windows stopped; the restore list is saved when it changed.
    int StopWatchOfDevice(const char* szDevName, const char* szDevId);
    int RemoveAllWatch();
    int Recover();
    int CollectRecoverInfo();
    int ChangeDispWnd(CVideoWnd* pSrc, CVideoWnd* pDest);

    // Window patrol: a thread of this manager ticks every 1000 ms of the program clock and posts
    // the points to open (WM_PATROL_POINT); the points come from the patrol configuration.
    int OnPatrol();
    int StartPatrol(int n);
    int StopPatrol(int n);
    int OpenPatrolPoint(int n, const char* szName);
    bool IsPatrolPointValid(const char* szName);
    bool FindPatrolPointWnd(const char* szName, int* pWnd);
    // One tick of the patrol timer (its thread calls it; so may a test).
    static void CB_Patrol(UINT uTimerID, UINT uMsg, uintptr_t dwUser, uintptr_t dw1, uintptr_t dw2);
    // Ticks the patrol thread has run.
    int PatrolTicks() const { return m_nPatrolTicks.load(); }

    // Commands on the selected window or on all windows.
    int OnSpeak();
    int OnStopSpeak(const char* szDevName);
    // By the name a device-offline cleanup knows, or by the record a talk answer is about.
    int SetSpeakStatus(const char* szKey, int nValue);
    int SetSpeakStatus(const DevInfoRecord& talker, int nValue);
    int OnOpenSound();
    int SetSelWnd(int n);
    int StopSelWnd();
    int SwitchCifD1();
    int OnSnapShot();
    int OnManualRecord();
    int SendPtzCmd(const char* szText);
    int SendKbPtzCmd(const char* szText);
    int SetRelayPtzDirection(int a, int b, int c);
    int SetRelayPtzAdvance(int a);
    int GetSelPtzAddr();
    int GetSelDevInfo(DevInfoRecord** ppDev);
    int HasIdleWnd();
    int SetFullDisplay();
    int ApplyShowLastFrame();
    int SetEPtzTool(int nTool);
    int OnVideoFlip();
    int AddRelayWatch(int n, const XrDeviceItem* pItem, int nStream, int nChannel, const unsigned char* pVideo,
                      const unsigned char* pAudio);
    int AddRelayPatrolWatch(int n, const XrDeviceItem* pItem, int nStream, int nChannel, const unsigned char* pVideo,
                            const unsigned char* pAudio);

    // The window that shows this manager's selection (null before OnInitDialog).
    CVideoWnd* SelWnd() const;
    // Index of a window of this manager, -1 when it is not one of them.
    int IndexOfWnd(const CVideoWnd* pWnd) const;

    CResMsgDlg* m_pResMsgDlg = nullptr;
    QRect m_rcPage;
    QRect m_rcWnd;
    CVideoWnd* m_pVideoWnd[kVideoWndCount] = {};
    bool m_bFullScreen = false;
    int m_nSelWnd = 0;
    int m_bSoundOn = 0;
    int m_bSpeakOn = 0;
    int m_bInited = 0;
    int m_bRelayout = 0;
    int m_nShownCount = 0;
    PatrolSlot m_Patrol[kVideoWndCount];
    std::mutex m_hPatrolMutex;
    int m_nPatrolTimer = 0;
    int m_nMonitorNum = 0;
    bool m_bLockScreen = false;
    QWidget* m_pRemoteConfig = nullptr;
    int m_bExtScreen = 0;
    int m_nDispMode = 0;
    QRect m_rcSingleRestore;
    bool m_bSingleView = false;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // A keyboard PTZ frame handed over from the keyboard's thread.
    void customEvent(QEvent* e) override;

private:
    // Tells the first watching window whose record `shows` accepts; -1 when none does.
    int SetSpeakStatusWhere(int nValue, const std::function<bool(const DevInfoRecord&)>& shows);
    void CreateVideoWnds();
    void PlaceAtRect(const QRect& rc);
    void OnWindowPosChanged();
    int LayoutMode(int mode, int bFullScreen, int bForce);
    int LayoutSingle(int bFullScreen, int bForce);
    void EnterSingleView(int i);
    void SelectByMouse(int i);
    bool IsBusy(const CVideoWnd* pWnd) const;
    bool ShowsChannel(const CVideoWnd* pWnd, const char* szDevName, const char* szDevId) const;
    // The three stops that precede every stream change of a window, with the tool bar kept in step.
    void StopTalkSoundRecord(CVideoWnd* pWnd);
    void StopWndSpeak(CVideoWnd* pWnd);
    void StopWndSound(CVideoWnd* pWnd);
    void StopWndManualRec(CVideoWnd* pWnd);
    void ToolbarRecordIdle();
    void SetToolbarImage(int nButton, int nPicture);
    void BecomeCurrent();
    int FindIdleFrom(int nStart) const;

    void StartPatrolTimer();
    void StopPatrolTimer();
    void PatrolThread(uint64_t next);

    std::thread m_patrolThread;
    std::mutex m_mtxPatrolTimer;
    std::condition_variable m_cvPatrolTimer;
    bool m_bPatrolTimerStop = false;
    std::atomic<int> m_nPatrolTicks{0};

    // Full screen: the parent and window kind this manager had before it covered the screen.
    QPointer<QWidget> m_pFullScreenParent;
    Qt::WindowFlags m_normalFlags;
    bool m_bPlacing = false;
};
