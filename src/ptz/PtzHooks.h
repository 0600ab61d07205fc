// The calls the PTZ panel, its pages and the PTZ setting pages make into the main window, which
// sits above them: the device and PTZ address of the window their commands go to, the sending,
// the relay forwarding, the message box and the PTZ protocol library the
// main window keeps. The main window fills the table while its panels exist; an empty member
// means "not wired": the caller logs that and does nothing (tests fill only what they need).
#pragma once

#include "components/pantiltproto/PanTiltProto.h"
#include "ptz/PtzPresetReply.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

struct DevInfoRecord;
struct XrDeviceItem;
class CPTZDlg;
class CPTZKeyboardCtrl;

struct PtzHooks {
    // The record of the device in the selected window of the current video manager: 0 and the
    // record, else -1 (COrvaneDlg::GetCurDevInfo).
    std::function<int(DevInfoRecord** ppDev)> GetCurDevInfo;
    // Hands a command text to that window, which sends it to its device (COrvaneDlg::SendPtzCmd).
    std::function<int(const char* szText)> SendPtzCmd;
    // The PTZ address of the device in that same window, 0 when it shows nothing.
    std::function<int()> GetCurPtzAddr;
    // The current video manager's relay forwarding (reaches the relay only for an upstream channel).
    std::function<void(int nCode, int nPan, int nTilt)> SetRelayPtzDirection;
    std::function<void(int nCode)> SetRelayPtzAdvance;
    // The upstream relay item shown by that window and its node handle; false when it shows none.
    std::function<bool(XrDeviceItem& item, long& hNode)> GetCurRelayItem;
    // The workstation's MAC text (COrvaneDlg::m_szLocalMac).
    std::function<std::string()> GetLocalMac;
    // The main window's message box: a notice with its OK button.
    std::function<void(const QString& text)> ShowMainMsg;
    // The main window is closing.
    std::function<bool()> IsMainExiting;
    // The main window's PTZ protocol library: its module (m_hPtzDllInst) and export
    // (PTZ_GetPtzProtocolData); the protocol page loads and frees it.
    std::function<void*()> GetPtzDllInst;
    std::function<PtzGetProtocolDataFn()> GetPtzProtocolData;
    std::function<void(void* hModule, PtzGetProtocolDataFn fn)> SetPtzLibrary;
    // The PTZ panel (null until it exists) and the PTZ keyboard controller (null unless made at start).
    std::function<CPTZDlg*()> GetPtzPanel;
    std::function<CPTZKeyboardCtrl*()> GetKeyboardCtrl;
};

PtzHooks& GetPtzHooks();

// Logs "<caller>: <hook> not wired" and returns false when the member is empty.
bool PtzHookWired(bool bWired, const char* szCaller, const char* szHook);

// The protocol library as the senders see it: its module (null when none is loaded) and its export.
void* PtzDllInst();
PtzGetProtocolDataFn PtzProtocolDataFn();
// The PTZ address of the window the commands go to (0 when not wired).
int PtzCurAddr();
// Hands a text to the window's device; -1 when not wired.
int PtzSend(const char* szText);
// A notice in the main window's message box (logged when not wired).
void PtzNotice(const QString& text);
