// The calls the live view makes upward into the main window, the device tree, the PTZ panel and
// the live-view tool bar, which sit above it. The main window fills the members it can serve; an
// empty member means "not wired": the caller logs that and carries on (a missing tool bar or PTZ
// panel is not an error).
#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <list>
#include <string>
#include <utility>

struct DevInfoRecord;
struct PatrolConfig;
class CDevLinkCtrl;
class CVideoToolbarDlg;
class QTreeWidget;
class QTreeWidgetItem;
class CVideoManagerDlg;
class CVideoWnd;
struct XrDeviceItem;
class QWidget;

// Tool bar buttons whose picture the live view changes.
constexpr int kToolbarBtnSound = 0;
constexpr int kToolbarBtnSpeak = 1;
// Pictures (PNG resources) of those buttons when off.
constexpr int kPicSoundOff = 176;
constexpr int kPicSpeakOff = 177;
// The local-record and patrol buttons, the "on" pictures, and the local-record tooltips (strings).
constexpr int kToolbarBtnLocalRec = 2;
constexpr int kToolbarBtnPatrol = 3;
constexpr int kPicSpeakOn = 211;
constexpr int kPicSoundOn = 212;
constexpr int kPicLocalRecOn = 275;
constexpr int kPicLocalRecOff = 276;
constexpr int kPicPatrolOn = 238;
constexpr int kPicPatrolOff = 240;
constexpr int kStrLocalRecStop = 333;
constexpr int kStrLocalRecStart = 311;

struct LiveViewHooks {
    // Device tree: redraw the state icons of the channels.
    std::function<void()> UpdateDevTreeState;
    // Main window: the digital-zoom tool of every window of every screen.
    std::function<void(int nTool)> SetEPtzTool;
    // PTZ panel: empty its preset inputs.
    std::function<void()> ClearPresetInput;
    // PTZ panel is shown.
    std::function<bool()> IsPtzPanelVisible;
    // Main window reads an ONVIF device's presets into the PTZ panel, whose preset page shows them.
    std::function<void(const DevInfoRecord& dev)> ShowOnvifPresets;
    // PTZ panel: stop a pad movement that still runs (the tool bar, on every left-button release).
    std::function<void()> StopPtzMove;
    // Tool bar: the picture of a button (kToolbarBtn*, picture id).
    std::function<void(int nButton, int nPictureId)> SetToolbarImage;
    // Tool bar: a voice broadcast runs.
    std::function<bool()> IsBroadcasting;
    // Tool bar: its fill-window and stop-all buttons.
    std::function<void()> ToolbarFullDisp;
    std::function<void()> ToolbarStopAll;
    // Main window: close the live sound of every window.
    std::function<void()> CloseAllSound;
    // Main window: some window talks with its device.
    std::function<bool()> CheckTalkBusy;
    // Main window: end the talk-back with an NVR.
    std::function<void(int)> OnNVRSpeakStop;
    // Main window is closing.
    std::function<bool()> IsMainExiting;
    // System settings: the save path for snapshots and manual recordings ("" when not set).
    std::function<std::string()> GetSavePath;
    // Main window: the current video manager, and the manager of the main screen.
    std::function<CVideoManagerDlg*()> GetCurVideoManager;
    std::function<void(CVideoManagerDlg*)> SetCurVideoManager;
    std::function<CVideoManagerDlg*()> GetMainVideoManager;
    // Login dialog in its unlock mode, modal; true when the operator unlocked.
    std::function<bool()> UnlockScreen;
    // Alarm pop-up: enlarge or restore (double click in its window); e-map video dialog the same.
    std::function<void(QWidget* pPopup)> AlarmToggleFullScreen;
    std::function<void(QWidget* pMapVideoDlg)> MapToggleFullWindow;
    // Main screen's manager: its remote configuration host shows the device and becomes visible.
    std::function<void(const DevInfoRecord& dev)> ShowRemoteConfig;
    // Device list: refresh the state icons of the relay items.
    std::function<void()> RefreshRelayItemStates;
    // Tool bar: the tooltip of a button (kToolbarBtn*, string number).
    std::function<void(int nButton, int nStringId)> SetToolbarTip;
    // Device panel: select the channel item of a record, or the entry of an upstream item.
    std::function<void(const DevInfoRecord& dev)> SelectDevTreeDevice;
    std::function<void(const XrDeviceItem& item)> SelectDevTreeRemote;
    // Main window: the operator has chosen a video window (mouse selection or double click).
    std::function<void()> SetVideoWndChosen;
    // Main window takes the keyboard focus.
    std::function<void()> FocusMainWnd;
    // The device configuration host a video manager keeps hidden as its child (null when it
    // cannot be made), and its placement over the configuration centre's host panel.
    std::function<QWidget*(QWidget* pParent)> CreateRemoteConfigHost;
    std::function<void(QWidget* pHost)> PlaceRemoteConfigHost;
    // System settings: the patrols of the patrol page (null when there is none).
    std::function<const std::list<PatrolConfig>*()> GetPatrolInfo;
    // The shared device command channel (null before the device list is built).
    std::function<CDevLinkCtrl*()> GetDevLinkCtrl;
    // The main window's tool bar (null when there is none).
    std::function<CVideoToolbarDlg*()> GetMainToolbar;
    // Main window: a notice (kind 2) in its message box.
    std::function<void(const QString& text)> ShowMainMsg;
    // Main window: the first device record of that DevName (under the device list's lock).
    std::function<DevInfoRecord*(const char* szName)> FindDevInfoByName;
    // Device tree: fill a tree control with the channel list (no decoders, no NVRs themselves) or
    // the flat device tree, give one the device images, the record of an item, an image.
    std::function<void(QTreeWidget* pTree)> FillChannelList;
    std::function<void(QTreeWidget* pTree)> FillFlatDevTree;
    std::function<void(QTreeWidget* pTree)> AttachDeviceImages;
    std::function<DevInfoRecord*(const QTreeWidgetItem* pItem)> GetTreeItemRecord;
    // The upstream item a tree item below "ZEL" stands for; false for other items.
    std::function<bool(const QTreeWidgetItem* pItem, XrDeviceItem* pOut)> GetTreeItemRelay;
    std::function<QIcon(int nImage)> GetDeviceIcon;
};

LiveViewHooks& GetLiveViewHooks();

// Logs "<caller>: <hook> not wired" and returns false when the member is empty.
bool LiveViewHookWired(bool bWired, const char* szCaller, const char* szHook);

// Calls a hook when wired, else logs and returns the fallback.
template <class R, class... P, class... A>
R CallLiveViewHook(const std::function<R(P...)>& fn, const char* szCaller, const char* szHook, R fallback, A&&... args)
{
    if (!LiveViewHookWired(bool(fn), szCaller, szHook))
        return fallback;
    return fn(std::forward<A>(args)...);
}
template <class... P, class... A>
void CallLiveViewHook(const std::function<void(P...)>& fn, const char* szCaller, const char* szHook, A&&... args)
{
    if (LiveViewHookWired(bool(fn), szCaller, szHook))
        fn(std::forward<A>(args)...);
}
