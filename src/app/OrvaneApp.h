// The application object: the whole life of the client, from the configuration through the
// login and the main window to the saving end.
#pragma once

#include <memory>
#include <string>
#include <vector>

class SingleInstance;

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
    // A language file serves the texts (the classic language library handle).
    bool m_hLangDll = false;
    // The profile key the classic class library keeps settings under.
    std::string m_strRegistryKey;

private:
    // True when the command line holds a COM switch; `result` then says what InitInstance returns.
    bool HandleComSwitches(bool& result);
    void RenameOldRecordFolders();
};

// The one application object of the process (null outside RunOrvaneApp).
extern COrvaneApp* g_pTheApp;
// The single-instance hold of the running client (null before step 6 and after the end).
extern SingleInstance* g_hInstanceSemaphore;

// Runs the client with its command line (a QApplication must exist); returns the exit code.
int RunOrvaneApp(int argc, char** argv);
