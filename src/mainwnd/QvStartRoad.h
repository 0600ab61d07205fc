// The client's part of the start road, installed by QV's main: the splash, the login dialog, the
// relay library and the main window. While the login dialog or the main window runs, SIGTERM and
// SIGINT ask the program to end the way the operator would (a cancelled login, or the main
// window's close without its confirmation), so the configuration is saved and the watchdog told.
#pragma once

#include "app/OrvaneApp.h"

#include <memory>

class CLoginDlg;
class QSocketNotifier;

class CQvStartRoad : public CStartRoadWindows {
public:
    CQvStartRoad();
    ~CQvStartRoad() override;

    void ShowSplash() override;
    void ShowSplashStatus(const QString& text) override;
    void DestroySplash() override;
    int RunLoginDialog() override;
    void StartRelayLibrary() override;
    void ReleaseRelayLibrary() override;
    void RunMainWindow() override;

private:
    void OnEndRequest();

    CLoginDlg* m_pLoginDlg = nullptr;
    // An end request that came while neither window ran yet.
    bool m_bEndRequested = false;
    std::unique_ptr<QSocketNotifier> m_pSignalNotifier;
};
