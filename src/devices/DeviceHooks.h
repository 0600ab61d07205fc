// What the device page, the device removal and the device list commands need of the windows
// above them (the main window, its video managers, the record strategy page, the TV wall and the
// maintenance page).
//
// The main window (and the configuration centre, for the record page) fills DeviceHooks while it
// exists; an empty member means the window is not there and the caller goes on without it. The
// functions below the table are the one way to each of those pages: without the page they answer
// as "nothing happened" (no decoder bound, no strategy changed), never as success.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct DevInfoRecord;
struct UpstreamNode;
class CVideoManagerDlg;
class CSettingDevInfoDlg;

struct DeviceHooks {
    // Main window: rebuild the device trees; redraw their state icons; select the item of a text
    // in the device panel.
    std::function<void()> RefreshDevTree;
    std::function<void()> UpdateDevTreeState;
    std::function<void(const char* szName)> SelectDevTreeItem;
    // Main window: every view that shows the channel stops (the windows of every screen, the
    // alarm pop-up's and the e-map's video); bFlag 1 also redraws the tree icons.
    std::function<void(const DevInfoRecord& dev, int bFlag)> StopDeviceViews;
    // Main window: the ONVIF prober drops the device of that service address.
    std::function<void(const char* szSerAddr)> ForgetOnvifDevice;
    // Main window: the workstation's MAC text, the first half of a channel's relay key.
    std::function<std::string()> GetLocalMac;
    // Main window: the upstream relay nodes waiting for a login retry (kept in the node file
    // though not logged in), and the note that the node list changed.
    std::function<std::vector<UpstreamNode>()> GetPendingUpstreamNodes;
    std::function<void()> UpstreamNodesChanged;
    // Main window: the main screen's video manager, and the extension screens' managers that are
    // in use (MonitorMode set), in screen order.
    std::function<CVideoManagerDlg*()> GetMainVideoManager;
    std::function<std::vector<CVideoManagerDlg*>()> GetExtVideoManagers;
    // E-map page: the device's point goes (nothing when the page has no map view).
    std::function<void(const char* szDevName)> RemoveMapPoint;
    // TV wall page: 1 when a monitor has the decoder bound (bRelease releases every such
    // monitor); every monitor showing a camera of that DevId forgets it.
    std::function<int(const DevInfoRecord& dev, int bRelease)> TVWallUnbindDecoder;
    std::function<void(const char* szDevId)> TVWallRemoveCamera;
    // The configuration centre is the current page or stands on an extension screen.
    std::function<bool()> IsCfgCentreShown;
    // The configuration centre's device page (null when none).
    std::function<CSettingDevInfoDlg*()> GetDevicePage;
    // The record strategy page (filled by the configuration centre that holds it): creates the
    // default strategy once when devices exist; adds a device to it and writes the strategy file
    // (false when the page does not exist or did not create the default strategy in this run).
    std::function<void()> CreateDefaultScheme;
    std::function<bool(const DevInfoRecord& dev)> AddDevToDefaultScheme;
};

DeviceHooks& GetDeviceHooks();

// ---- the record strategy page (through the hooks above) ----
// Every road that adds devices calls them, from any page: AddDevToDefaultScheme once per record it
// appended (never for decoders), CreateDefaultScheme once after the device file was saved.
void RecordPageCreateDefaultScheme();
void RecordPageAddDevToDefaultScheme(const DevInfoRecord& dev);

// ---- TV wall (through the hooks above) ----
// 1 when a monitor has the decoder bound (bUnbind 1 releases it); without a TV wall page no
// decoder is bound: 0.
int TVWallUnbindDecoder(const DevInfoRecord& dev, int bUnbind);
void TVWallRemoveCamera(const char* szDevId);

// ---- device maintenance page ----
void MaintRemoveDeviceRow(const char* szIPAddr);
void MaintRenameDeviceRow(const DevInfoRecord& dev);

