// The application object: the whole life of the client, from the configuration through the
// login and the main window to the saving end.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

class SingleInstance;

// The part of the start road that lives above the foundation: the splash, the login dialog, the
// relay library and the main window. The client installs it before it runs (src/qv/main.cpp); a
// program without it (Pravex, the foundation's tests) ends the start road before the splash and
// says so in the log.
class CStartRoadWindows {
public:
    virtual ~CStartRoadWindows() = default;
    // Creates and shows the splash.
    virtual void ShowSplash() = 0;
    // The splash's status line.
    virtual void ShowSplashStatus(const QString& text) = 0;
    // Destroys and frees the splash (nothing when there is none).
    virtual void DestroySplash() = 0;
    // Runs the login dialog in login mode; IDCANCEL when the operator cancelled.
    virtual int RunLoginDialog() = 0;
    // Starts and, as the very last step, releases the relay library (XR_Init, XR_Release).
    virtual void StartRelayLibrary() = 0;
    virtual void ReleaseRelayLibrary() = 0;
    // Runs the main window until it closes.
    virtual void RunMainWindow() = 0;
};

// Installs the windows of the start road (null: none).
void SetStartRoadWindows(CStartRoadWindows* windows);

// The configuration half of the start-up and the saving half of the end.
void AppInit();
void AppExit();

class COrvaneApp {
public:
    COrvaneApp();
    ~COrvaneApp();

    // The start-up, the run and the end. False on every road but a start by COM automation.
    bool InitInstance();
    int ExitInstance();

    // The command line without the program name.
    std::vector<std::string> m_args;
    // True when a language file serves the texts.
    bool m_hLangDll = false;
    // The registry key the program keeps its profile settings under.
    std::string m_strRegistryKey;
    // The process's exit code: 0, or 1 when the start failed.
    int m_nExitCode = 0;

private:
    // True when the command line holds a COM switch; `result` then says what InitInstance returns.
    bool HandleComSwitches(bool& result);
    void RenameOldRecordFolders();
};

// The one application object of the process (null outside RunOrvaneApp).
extern COrvaneApp* g_pTheApp;
// The single-instance hold of the running client (null before the single-instance check and after the end).
extern SingleInstance* g_hInstanceSemaphore;

// Runs the client with its command line (a QApplication must exist); returns the exit code.
int RunOrvaneApp(int argc, char** argv);
