// The calls the alarm pages make up into the main window, which sits above them. The main window
// fills the members while it exists; an empty member means "not wired": the caller logs that and
// takes the fallback. (Talk and sound guards, the tool bar and the keyboard focus are reached
// through the live view's hooks, LiveViewHooks, which the main window fills as well.)
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <string>

class CDeviceListDlg;

struct AlarmHooks {
    // The program-wide message box shows a notice.
    std::function<void(const QString& text)> ShowMainMsg;
    // The main window is minimised.
    std::function<bool()> IsMainMinimized;
    // The workstation's MAC text, the first half of the relay key of own channels.
    std::function<std::string()> GetLocalMac;
    // The main window's device list panel (null when none).
    std::function<CDeviceListDlg*()> GetMainDeviceList;
    // The main window's rectangle on the screen.
    std::function<QRect()> GetMainWindowRect;
};

AlarmHooks& GetAlarmHooks();

// Logs "<caller>: <hook> not wired" and returns false when the member is empty.
bool AlarmHookWired(bool bWired, const char* szCaller, const char* szHook);
