// The devices' own configuration screens, drawn inside a host window of the client: the NVR
// screen (RS_*) for NVRs of our protocol and the device screen (CFG_QV_*) for the other devices.
// Both read and write the device's own parameters (video streams, picture title, time zone,
// ports) with the configuration commands of the device protocol (docs/protocols/device-protocol.md),
// over a command session of their own. User-interface thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

// Command codes of the device's own parameters ("SYSTEM_CONTROL_MESSAGE").
constexpr int CMD_GET_DEVICE_CONFIG = 1040;
constexpr int CMD_SET_DEVICE_CONFIG = 1041;

// The open command-channel login of a device, as the NVR screen needs it: it is handed only the
// user and the address. The client answers from its logged-in device records.
struct DeviceSetupLogin {
    std::string address;
    int port = 0;
    std::string user;
    std::string password;
};
// True with the login when a device of that address and user is logged in; the lookup is the
// client's (RS_SetLoginLookup); without one every NVR counts as not logged in.
using DeviceSetupLoginLookup = std::function<bool(const std::string& address, const std::string& user, DeviceSetupLogin& out)>;
void RS_SetLoginLookup(DeviceSetupLoginLookup lookup);

// NVR screen. Language code 0 Simplified Chinese, 2 Traditional Chinese, 1 (any other) English.
void RS_LoadLanguage(int nLanguageCode);
// Shows the NVR screen for the device over the whole host window (the port is the maker's port and
// not used: the screen takes the port of the open login).
void RS_ShowConfigByQv(const char* szUser, const char* szAddress, int nPort, QWidget* pHost);
// Hides and releases the NVR screen; harmless when none is shown.
void RS_HideConfigByQv();

// Device screen. Address "p2p://NAME" names a cloud device, which cannot be reached here. Language
// "zh-cn", "zh-tw", "rs" or "en" (anything else: "en"). The handle (> 0), or -1 without a host.
int CFG_QV_Init(const char* szAddress, int nPort, const char* szUser, const char* szPassword, const char* szLanguage,
                QWidget* pHost);
// Places the screen over the rectangle (screen coordinates) and shows it; all four 0 hides it.
void CFG_QV_ShowModelessDlg(int hDlg, int nLeft, int nTop, int nRight, int nBottom);
// Releases the screen; unknown handles are ignored.
void CFG_QV_UnInit(int hDlg);

// For tests and logs: the screen widget of a handle (null when none), the NVR screen (null when
// none is shown).
QWidget* CFG_QV_ScreenOf(int hDlg);
QWidget* RS_CurrentScreen();
