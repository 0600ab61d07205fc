// The main window: the one top-level window of the client, run modally once the operator has
// logged in, so its loop is the program's main loop. It owns the panels and pages of the working
// surface, starts the rest of the start-up through its timers, switches pages, keeps the
// extension screens, and takes everything down in a fixed order when the operator closes it.
#pragma once

#include "components/pantiltproto/PanTiltProto.h"
#include "mainwnd/ExtScreenInfo.h"
#include "platform/Wnd.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"

#include "app/DevInfoRecord.h"
#include "devices/FoundDeviceAdd.h"
#include "relay/PlaybackThreads.h"
#include "relay/RecordScanQueue.h"

#include <QPixmap>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class CDevFinderCtrl;
class CModifyIPDlg;

class CPageDlg;
class CResMsgDlg;
class CStartThread;
// Panels and workers of subsystems that come later; each has its place in the creation order.
class CSysSettingDlg;
class CAlmActDlg;
class CVideoToolbarDlg;
class CLogToolDlg;
class CDeviceListDlg;
class CPTZDlg;
class CAlarmListDlg;
class CCfgManagerDlg;
class CVideoManagerDlg;
class CSearchAlarmDlg;
class CSearchRecDlg;
class CTVWallManager;
class CMapManagerDlg;
class CMapDlg;
class CMapVideodlg;
class CDrawTVwallDlg;
class CPTZKeyboardCtrl;
class CRecSchemeManager;
class CRecFileManager;
class CSettingRecordDlg;
class CQv2Login;
class CUdpLogin;
class CAudioCodec;
class COnvifProber;
struct CloudAnswer;
class COnvifAlarmSubscriber;
struct OnvifProbeEntry;
struct PtzPresetEntry;
struct OnvifWorkerTimings;
// Device records and what the device panel routes (OrvaneDlgDevices.cpp).
struct DevInfoRecord;
struct DevGroupInfoRecord;
struct AlarmInfoRecord;
class RecSchemeInfo;
struct UserRecord;
struct UserGroupRecord;
struct RoleRecord;
// Relay records (components/xr/XR.h, liveview/VideoWndRelayLink.h).
struct XrDeviceItem;
struct XrRequest;
struct UpstreamItem;
struct RecFileEntry;
class QDateTime;

// The workstation's first network adapter address as "%02X-%02X-%02X-%02X-%02X-%02X" into `out`
// (at least 50 bytes); 0 when found, else a non-zero code and `out` untouched.
int GetLocalMac(char* out);

class COrvaneDlg : public CDialog {
public:
    enum { IDD = 102 };

    COrvaneDlg();
    ~COrvaneDlg() override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    // Start-up and shut-down.
    void EnumExtScreens();
    void CreateActiveDlg();
    void DestroyActiveDlg();
    void OnBnClickedBtnClose();
    void StopAndClose();
    void OnClose();
    LRESULT OnStartThreadDone(WPARAM wParam, LPARAM lParam);

    // Timers.
    void SetMarqueeText(const char* text);
    void ResetMarqueeBk();

    // Layout, pages and extension screens.
    void ShowLivePage(int);
    void ShowRecSearchPage(int);
    void ShowAlarmSearchPage(int);
    void ShowConfigPage(int);
    void ShowTVWallPage(int);
    void ShowEMapPage(int);
    void ShowCfgDevicePage();
    void ShowCfgUserPage();
    void ShowCfgRecordPage();
    void ShowCfgRemoteConfigPage();
    void ShowCfgMaintPage();
    void ApplyWindowSize(int bMaximized);
    void OnBnClickedBtnMax();
    void OnBnClickedBtnMin();
    void OnBnClickedBtnAlarm();
    void MovePageToExtScreen(int nScreen);
    void CloseExtScreens(int nPage);
    void ShowExtScreen(int nScreen);
    // The extension screen (1..3) a page sits on, 0 when it is in the main window.
    int GetPageExtScreen(int nPage) const;
    // The page window that can sit on an extension screen (alarm search, e-map), else null.
    QWidget* PageWindow(int nPage) const;

    // ---- Configuration centre and users page (OrvaneDlgConfig.cpp) ----
    void ShowUser(UserRecord* pUser);
    void ShowUserGroup(UserGroupRecord* pGroup);
    void ShowRole(RoleRecord* pRole);
    void RefreshUserTree();
    void RefreshRoleTree();
    // The configuration centre's rectangle (10, T - 1) - (W - 8, SH - 10) of the current layout.
    QRect CfgCentreRect() const;
    // A page switch away from configuration hides the centre, unless it sits on an extension screen.
    void HideCfgCentre();

    CGdiManger m_gdiManager;
    CGdipButton m_btnClose;
    CGdipButton m_btnMin;
    CGdipButton m_btnMax;
    CGdipButton m_btnSetting;
    CGdipButton m_btnPtz;
    CGdipButton m_btnAlarm;

    CPageDlg* m_pPageDlg = nullptr;
    CResMsgDlg* m_pResMsgDlg = nullptr;
    CVideoToolbarDlg* m_pVideoToolbarDlg = nullptr;
    CDeviceListDlg* m_pDeviceListDlg = nullptr;
    CPTZDlg* m_pPTZDlg = nullptr;
    CAlarmListDlg* m_pAlarmListDlg = nullptr;
    CVideoManagerDlg* m_pVideoManagerDlg = nullptr;
    CLogToolDlg* m_pLogToolDlg = nullptr;
    CCfgManagerDlg* m_pCfgManagerDlg = nullptr;
    CRecSchemeManager* m_pRecSchemeManager = nullptr;
    CRecFileManager* m_pRecFileManager = nullptr;
    CSearchAlarmDlg* m_pSearchAlarmDlg = nullptr;
    CSearchRecDlg* m_pSearchRecDlg = nullptr;
    CAlmActDlg* m_pAlmActDlg = nullptr;
    CPTZKeyboardCtrl* m_pPTZKeyboardCtrl = nullptr;
    CTVWallManager* m_pTVWallManager = nullptr;
    CDrawTVwallDlg* m_pDrawTVwallDlg = nullptr;
    CMapManagerDlg* m_pMapManagerDlg = nullptr;
    CSysSettingDlg* m_pSysSettingDlg = nullptr;
    std::vector<ExtScreenInfo> m_lstExtScreen;
    int m_bMaximized = 1;
    int m_bMinimized = 0;
    int m_bExiting = 0;
    int m_bCanClose = 0;
    int m_bAlarmListShown = 0;
    int m_bDefaultRec = 0;
    int m_nMarqueeX = 0;
    int m_bMarqueeBkSaved = 0;
    int m_bMarqueeBkStale = 0;
    // The caption strip behind the scrolling text, taken when the text starts.
    QPixmap m_bmpMarquee;
    CVideoManagerDlg* m_pCurVideoManager = nullptr;
    char m_szLocalMac[260];
    CAudioCodec* m_pAudioCodec = nullptr;
    CUdpLogin* m_pUdpLogin = nullptr;
    int m_bIpModified = 0;
    CQv2Login* m_pQv2Login = nullptr;
    CStartThread* m_pStartThread = nullptr;
    int m_bRelayDropOnExtScreen = 0;
    // 1 once the operator has chosen a video window (mouse selection or double click).
    int m_bVideoWndChosen = 0;

    // ---- ONVIF probing and alarm subscription (OrvaneDlgOnvif.cpp) ----
    // Loads the device settings and starts the prober and the alarm subscriber (tests give
    // shorter pauses).
    void StartOnvifWorkers();
    void StartOnvifWorkers(const OnvifWorkerTimings& t);
    // Stops and joins both workers, then cancels every ONVIF alarm subscription.
    void StopOnvifWorkers();
    // Tells the prober to drop the device; 0, or -1 when no entry has that service address.
    int ForgetOnvifDevice(const char* szSerAddr);
    // WM_ONVIF_STATE: applies a reported state to the first ONVIF record of that service address.
    int OnOnvifState(OnvifProbeEntry* pBlock, int nSender);
    COnvifProber* m_pOnvifProber = nullptr;
    COnvifAlarmSubscriber* m_pOnvifAlarmSubscriber = nullptr;

    // ---- PTZ panel, PTZ keyboard and the PTZ protocol library (OrvaneDlgPtz.cpp) ----
    // The PTZ code's calls up into this window (PtzHooks), set while the panels exist.
    void WirePtzHooks();
    void UnwirePtzHooks();
    // Made with the pages (CreateActiveDlg): the panel, the answers it takes and the live view's
    // calls into it.
    void CreatePtzPanel();
    void DestroyPtzPanel();
    // Started by OnInitDialog (when g_nKeyboardSwitch is not 0); destroyed early in DestroyActiveDlg.
    void StartPtzKeyboard();
    void DestroyPtzKeyboard();
    // Asks an ONVIF device for its presets (at most 256) on the camera's worker; the answer fills
    // the PTZ panel's list and preset page. -1 for a null record, else 0.
    int GetOnvifPresets(const DevInfoRecord* pDev);
    // The PTZ protocol library, loaded and freed by the PTZ protocol page; null when none.
    void* m_hPtzDllInst = nullptr;
    PtzGetProtocolDataFn PTZ_GetPtzProtocolData = nullptr;

    // ---- Device events, device trees and device panel routing (OrvaneDlgDevices.cpp) ----
    // The device tree's start: the device messages' map entries, the shared device objects,
    // bring-up of every record, then the device panel's tree.
    void InitDeviceTree();
    void MapDeviceMessages();
    LRESULT OnDevStatusResponse(WPARAM wParam, LPARAM lParam);
    // Its steps: a talk's answer, and a command link's login or loss (DVS and NVR, any other).
    void OnTalkStarted(DevInfoRecord& r);
    void OnTalkFailed(DevInfoRecord& r);
    void OnRecorderLinkState(DevInfoRecord& r, int code);
    void OnDeviceLinkState(DevInfoRecord& r, int code);
    LRESULT OnRtspDevState(WPARAM wParam, LPARAM lParam);
    LRESULT OnNvrChannelCount(WPARAM wParam, LPARAM lParam);
    LRESULT OnNvrChannelState(WPARAM wParam, LPARAM lParam);
    LRESULT OnRebuildDevTree(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateDevState(WPARAM wParam, LPARAM lParam);
    // WM_DEVICE_ALARM: finds the device of the alarm and dispatches it; the message frees both records.
    LRESULT OnDeviceAlarm(WPARAM wParam, LPARAM lParam);
    // bStateAlarm: the window's own online (2) or offline (1) alarm of a device.
    void DispatchAlarm(DevInfoRecord* pDev, AlarmInfoRecord* pAlarm, int bStateAlarm = 0);
    void UpdateDevTreeState();
    void RefreshDevTree();
    void RemoveNvrChannels(DevInfoRecord nvr, int nCount);
    // What the device panel routes to the main window.
    void ShowDevGroup(DevGroupInfoRecord* pGroup);
    void OnDevTreeSelDevice(DevInfoRecord* pDev);
    void OnDevTreeSelRecScheme(RecSchemeInfo* pScheme);
    void OnDevTreeDblClk(DevInfoRecord* pDev);
    void DropToVideoWnd(QWidget* pWnd, DevInfoRecord* pDev);
    void DropDecoderOnTVWall(int x, int y, DevInfoRecord* pDev);
    void DropCameraOnTVWall(int x, int y, DevInfoRecord* pDev);
    void DropDeviceOnMap(int x, int y, DevInfoRecord* pDev);
    // ---- Device page, device removal and device commands (OrvaneDlgDevicePage.cpp) ----
    // The device page's and the device commands' calls up into this window (DeviceHooks).
    void WireDeviceHooks();
    void UnwireDeviceHooks();
    // Takes every record of a device out of the running system (the cloud service removed it);
    // saving and the tree are left to the caller.
    void RemoveDevice(const char* szDevId);
    // 1 while a redraw of the state icons waits for the end of the current burst of messages.
    int m_bDevStatePending = 0;
    // WM_TALK_PARAM_CHANGED: the talk of the main screen stops when its stream's audio changed.
    LRESULT OnTalkParamChanged(WPARAM wParam, LPARAM lParam);
    // The talk answer of a device (status 6, 7, 8) for the video managers; 0 when a window took it.
    int SetManagersSpeakStatus(const DevInfoRecord& talker, int nValue, bool bExtOnly);

    // ---- The cloud account (OrvaneDlgCloud.cpp) ----
    void MapCloudMessages();
    // A new alarm session for the logged-in user (an old one is stopped first), and its end.
    void StartCloudSession();
    void StopCloudSession();
    // The close: logout, the session, the connection-status sender and the cloud worker end.
    void StopCloudWork();
    // WM_CLOUD_LINK_LOST: the next session (at once after silence, else after the back-off),
    // none after a refusal.
    LRESULT OnCloudLinkLost(WPARAM wParam, LPARAM lParam);
    // WM_CLOUD_NOTIFY: a device of the account was added, went online or offline, moved or left.
    LRESULT OnCloudNotify(WPARAM wParam, LPARAM lParam);
    void FetchNotifiedDevice(const char* szDevId);
    // Adds the device `devId` of a fetched answer (a notification named it).
    void AddNotifiedDevices(const CloudAnswer& answer, const std::string& devId);
    // Moves a device to the address of a re-address text; a text that does not parse changes nothing.
    void ReaddressCloudDevice(const char* szDevId, const std::string& text);
    // The wait before the next alarm session after a failure (0: none yet).
    int m_nCloudRetryMs = 0;

    // ---- Relay: upstream relay nodes (OrvaneDlgUpstream.cpp) ----
    void MapUpstreamMessages();
    // WM_UPSTREAM_LOGGED_IN: a node that accepted is kept once its device list was asked for (else
    // logged out); lParam 1 ends the start-up login pass.
    LRESULT OnUpstreamLoggedIn(WPARAM wParam, LPARAM lParam);
    // WM_UPSTREAM_LOGIN_REQUEST: a refused node waits for the retry thread; -1 for no node.
    LRESULT OnUpstreamLoginRequest(WPARAM wParam, LPARAM lParam);
    // The start-up pass over "ZelInfo.xml" (timer 1002), and its end (joined and deleted).
    void StartQv2Login();
    void StopQv2Login();
    // The close: every kept node is logged out and the node list goes with its items.
    void LogOutUpstreamNodes();
    // Keeps the relay library's key-to-node table in step with the node lists.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // ---- Local recording (OrvaneDlgRecording.cpp) ----
    // TIMER_START_RECORD starts the record engine and the disk-space guard; the close stops both
    // before anything else.
    void StartRecordThreads();
    void StopRecordThreads();
    // The alarm-record flags of an alarm (codes 14, 15, 16) while the record engine runs.
    void MarkAlarmRecord(DevInfoRecord* pDev, int nAlarmType);

    // ---- Talk-back audio of an NVR channel (OrvaneDlgTalk.cpp) ----
    // The device's talk answer (a heap text this call takes over): a new decoder for its audio.
    int OnNVRSpeakParam(int id, char* szText);
    // One talk audio packet (the caller keeps it); dropped without a decoder.
    int OnNVRSpeakMediaData(int id, const unsigned char* pData, int nLength, const void* pExtra);
    // bFlag 0: the talk ended, the decoder goes; 1 does nothing.
    int OnNVRSpeakStop(int bFlag);
    // The command channel's talk events reach this window (set with the device tree, cleared when
    // the panels go).
    void WireTalkEvents(bool bOn);
    // The record a talk answer (status 6, 7 or 8) of command session `id` belongs to: the
    // channels of an NVR share the NVR's session, so it is the record in a voice broadcast, else
    // the one whose window asked to talk (or talks); null when none of them has that session.
    DevInfoRecord* TalkRecordOfLink(int id, int nCode);

    // ---- The live-view tool bar (OrvaneDlgToolbar.cpp) ----
    void CreateToolbar();
    void DestroyToolbar();
    // The tool bar's calls up into this window and its panels, and the live view's calls into
    // the tool bar, the settings pages and the device tree.
    void WireToolbarHooks();
    void WireToolbarLiveViewHooks();
    // The screen lock of the tool bar: the parts of the main window it enables or disables.
    void EnableLockedPanels(bool bEnable);

    // ---- Record search page (OrvaneDlgPlayback.cpp) ----
    // Made with the pages (CreateActiveDlg), destroyed with them (players first).
    void CreateRecSearchPage();
    void DestroyRecSearchPage();
    // The page's calls up into this window, the device panels' channel choice for it, and the
    // tool bar's six calls into it.
    void WirePlaybackHooks();
    void UnwirePlaybackHooks();
    void WireRecSearchToolbarHooks();

    // ---- Relay: recordings served to relay clients and fetched from upstream nodes
    // (OrvaneDlgRelayRec.cpp) ----
    void MapRelayRecMessages();
    // The library's three record callbacks, with this window as their context.
    void RegisterRelayRecCallbacks();
    // The close: the callbacks stop reaching the page, every serving thread ends, and the page
    // stops what it plays from upstream nodes.
    void StopRelayRecordings();
    // From here on the library's record callbacks no longer reach the page (also when the page
    // goes without the close).
    void CloseRelayRecGate();
    LRESULT OnXrReplaySearchReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplaySearchByDateReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayStartReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDloadStartReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayByDateStartReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayCtrl(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplaySeek(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplaySpeed(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDloadStopReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayByDateCtrl(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayByDateSeek(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayByDateSpeed(WPARAM wParam, LPARAM lParam);
    LRESULT OnReplayEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnReplayByDateEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplaySearchRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplaySearchByDateRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayStartRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayStop(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrReplayByDateStop(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDloadStartRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDloadEnd(WPARAM wParam, LPARAM lParam);
    // WM_XR_REQUEST_ENDED: the disk scan or the device search of a search or day map that nobody
    // waits for any more is cancelled, so it holds none of its client's places.
    LRESULT OnXrRequestEnded(WPARAM wParam, LPARAM lParam);
    // The one disk worker of relay clients' searches of this client's record tree (made at the
    // first search; stopped at the close).
    CRecordScanQueue& RelayScans();
    std::unique_ptr<CRecordScanQueue> m_pRelayScans;
    // The cancel flag of each relay session's scan, while the scan queue holds it.
    std::map<int, std::weak_ptr<std::atomic<bool>>> m_relayScanCancels;
    // Queues a scan for a relay session (with its cancel flag); false when refused.
    bool PostRelayScan(int nSession, CRecordScanQueue::Job job);
    // What sends the search command to the first record of that address with a command channel
    // (the record's command channel id in *plDevLinkId); empty when there is none.
    static std::function<bool()> NvrRecSearchSender(const std::string& strAddr, int nStream, int nMedia, int nKind,
                                                    const QDateTime& start, const QDateTime& end, int64_t nMinSize,
                                                    int64_t nMaxSize, int nPage, int* plDevLinkId);
    static int RelayRealReplayCallback(int nMedia, const unsigned char* pData, int nLen, const void* pInfo,
                                       const char* szPath, void* pContext);
    static int RelayReplayByDateCallback(const char* szDevKey, int nUnused, int nChannel, int nMedia,
                                         const unsigned char* pData, int nLen, const void* pInfo,
                                         const VideoParamRecord* pVideo, const AudioParamRecord* pAudio,
                                         int bFirstFrame, int nFileLength, int nFileStartSecond, void* pContext);
    static int RelayDownloadDataCallback(const unsigned char* pData, int nLen, uint32_t nOffsetLow,
                                         uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh,
                                         const char* szPath, void* pContext);
    CPlaybackThreadRegistry m_oPlaybackThreads;

    // ---- Start-up device search (OrvaneDlgStartSearch.cpp) ----
    // Timer 1006: search with a count-down, offer to re-address devices of another subnet, add
    // what was found.
    void OnStartupSearchTimer();
    int CollectSearchResults();
    bool AnyOtherSubnetDevice() const;
    int CollectOtherSubnetDevices();
    // 0, or -1 when nothing was found.
    int AddFoundDevices();
    CDevFinderCtrl* m_pSearchCtrlDisp = nullptr;
    std::list<DevInfoRecord> m_lstFoundDev;
    // The add of what the start-up search found, while it runs.
    CFoundAddRun m_foundAdd;
    std::list<DevInfoRecord> m_lstOtherSubnetDev;
    int m_bReaddressed = 0;
    // The count-down (IDOK when it ran out), the re-addressing question (IDYES / IDNO) and the
    // re-addressing dialog before it runs; tests answer them.
    std::function<int(int nSeconds)> m_fnRunCountDown;
    std::function<int(const QString& text)> m_fnAskReaddress;
    std::function<void(CModifyIPDlg& dlg)> m_fnPrepareModifyIp;

    // ---- Commands and panel routing (OrvaneDlgCommands.cpp) ----
    void OnBnClickedBtnSetting();
    void OnBnClickedBtnPtz();
    // The Setting menu (the first sub-menu of menu 210), built once; its items carry their
    // command numbers as data.
    QMenu* SettingMenu();
    void OnInitMenuPopup(QMenu* pMenu);
    void OnMenuCommand(UINT nId);
    void OnAutoLogin();
    void OnBootAuto();
    void OnSysConfig();
    void OnHelp();
    void OnAbout();
    void OnSysCommand(UINT nId);
    void ShowRecSchemeTree();
    void SelectDevTreeItem(const char* szName);
    void SelectDevTreeDevice(const DevInfoRecord* pDev);
    void OnStopWatch(const DevInfoRecord* pDev, int bFlag);
    int FindDevInfoByName(const char* szName, DevInfoRecord** ppDev);
    int GetCurDevInfo(DevInfoRecord** ppDev);
    int SendPtzCmd(const char* szText);
    int GetCurPtzAddr();
    int SendKbPtzCmd(const char* szText);
    void ShowDrawTVwallDlg();
    void ApplyFullDisp();
    void SetEPtzTool(int nTool);
    int CheckTalkBusy();
    int CloseAllSound();
    void OnDefaultRec();
    // Every window of every screen stops; the restore file then holds no window.
    void StopAllScreens();
    // The extension screens' managers that are in use (MonitorMode not 0), in list order.
    std::vector<CVideoManagerDlg*> ExtVideoManagers(bool bAlways) const;
    // The main screen's video manager (once made), then the extension screens' (ExtVideoManagers).
    std::vector<CVideoManagerDlg*> VideoManagers(bool bAlways) const;
    // The video manager a window belongs to and its index there, or null.
    CVideoManagerDlg* FindVideoWndManager(QWidget* pWnd, int* pIndex, bool bExtScreens) const;
    // The live view's calls up into the main window (LiveViewHooks), set while the panels exist.
    void WireLiveViewHooks();
    void UnwireLiveViewHooks();
    // The alarm pages' calls up into the main window (AlarmHooks) and the e-map's map list for the
    // device panels (DeviceListRoutes), set while the pages exist.
    void WireAlarmHooks();
    void UnwireAlarmHooks();
    // The e-map page's map view and video window (null when there is none).
    CMapDlg* MapView() const;
    CMapVideodlg* MapVideo() const;

    // ---- Relay: requests of relay clients, live video and PTZ served to them, device lists,
    // states, alarms and losses of upstream nodes (OrvaneDlgRelay.cpp) ----
    void MapRelayServerMessages();
    LRESULT OnXrCheckLogin(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDeviceListReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDeviceListRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDeviceState(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrAlarmInfo(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrDeviceListChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrNodeDisconnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrVideoReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrVideoRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrVideoClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrPtzDirection(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrPresetListReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrPresetListRsp(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrPtzPreset(WPARAM wParam, LPARAM lParam);
    LRESULT OnXrPtzAdvance(WPARAM wParam, LPARAM lParam);
    // True when an upstream node's list, below nParent, holds a relay node; nCounter is shared by
    // the whole walk.
    static int HasNestedRelayNode(const std::list<UpstreamItem>* pList, int nParent, int& nCounter);
    // 1 when a received upstream item is dropped (own MAC, listed by another node, or a device of
    // this client's own on the local network), else 0.
    int IsKnownRelayItem(const char* szAddr, const char* szMac, long hNode, int bInner);
    // The device list a relay client gets: own channels (no decoders), then each upstream node
    // with its items below it.
    std::vector<XrDeviceItem> BuildRelayDeviceList();
    static void BuildXrDeviceItems(const std::list<UpstreamItem>& list, std::vector<XrDeviceItem>& out, int nParentIn,
                                   int nParentOut, int& nCounter);
    int StopQv2Watch(const XrDeviceItem& item);
    // Attaches a relay client's session to the stream object that pulls the asked stream of the
    // channel, opening a pull only when none does; 1 when attached.
    int StartRelayVideo(DevInfoRecord* pDev, const XrRequest& req, int nSession);
    void StopAllForward();
    DevInfoRecord* RelayPtzTarget(const XrRequest& req);
    int SendRelayPtzText(DevInfoRecord* pDev, const std::string& text);
    int SetRelayPreset(DevInfoRecord* pDev, const char* szText);
    int CallRelayPreset(DevInfoRecord* pDev, const char* szText);
    int ClearRelayPreset(DevInfoRecord* pDev, const char* szText);
    int SendRelayPtzAdvance(DevInfoRecord* pDev, int nCode);
    // A relay channel chosen in the device panel, and the panel's selection of one.
    void OnDevTreeSelRemote(UpstreamItem* pItem);
    void SelectDevTreeRemote(const XrDeviceItem& item);

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void reject() override {}

private:
    // Page geometry: T and the page rectangle P of the current layout height.
    int LayoutTop() const;
    QRect PageRect() const;
    void InvalidatePageStrip(int right);
    void PlaceCaptionButtons();
    void PlaceLeftColumn();
    void ShowDevicePanelForPage(bool mapList);
    void OnMarqueeTick();
    void OnAlarmBlinkTick();
    void OnAlarmButtonTick();
    void OnRemoteDevicesTick();
    void JoinStartThread();

    bool m_bMarqueeShown = false;
    QMenu* m_pSettingMenu = nullptr;
    // The background picture at the window's size.
    QPixmap m_pixBackground;
};

// Device records (OrvaneDlgDevices.cpp): 1 when g_lstDevInfo holds a record with the same DevId and DevName.
int IsDevInfoExist(const DevInfoRecord& rec);

// 1 while the "Alarm Message" button's next flash turns its caption red.
extern int g_bAlarmButtonLit;
