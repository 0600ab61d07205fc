#include "app/OrvaneApp.h"

#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "platform/AppFolder.h"
#include "platform/MessageBox.h"
#include "platform/RegistryStore.h"
#include "platform/ScreenSaver.h"
#include "platform/Screens.h"
#include "platform/SingleInstance.h"
#include "platform/StringTable.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

COrvaneApp* g_pTheApp = nullptr;
SingleInstance* g_hInstanceSemaphore = nullptr;

static CStartRoadWindows* g_pStartRoad = nullptr;

void SetStartRoadWindows(CStartRoadWindows* windows) { g_pStartRoad = windows; }

// The client's COM application id, kept for the registration switches.
static const char kAppId[] = "{6C1D2F0A-4E43-4F1B-9B1A-5157A0C3D2E1}";

void AppInit()
{
    SyncTime.enable = 0;
    SyncTime.diff = 10;
    SyncTime.interval = 60;

    CreateFolderPath((GetAppFolder() + "Config").c_str());

    if (LoadUserInfo() != 0)
        LoadUserInfo();

    ReadQuenzNumber(g_szQuenzNumber, sizeof g_szQuenzNumber);
    ReadLanguageSetting();
    ReadAutoStartSetting();

    WriteLog(6, "==================================Start QV2=================================");

    RegisterControls();

    // g_csGlobalLists lives for the whole process; nothing to create here.

    int width = g_nScreenWidth, height = g_nScreenHeight;
    if (GetPrimaryScreenSize(width, height)) {
        g_nScreenWidth = width;
        g_nScreenHeight = height;
        g_nLayoutScreenHeight = height;
    }
    WriteLog(6, "Get screen size: width=%d, height=%d", g_nScreenWidth, g_nScreenHeight);

    if (LoadDevInfo() != 0)
        LoadDevInfo();
    LoadRecInfo();
}

void AppExit()
{
    SaveUserInfo();
    if (LoginType == 0)
        SaveDevInfo();
    SaveRecInfo();
    WriteLog(6, "Prepare Exit: begin release RecSchemeInfo list ");
    ReleaseRecSchemes();
    WriteLog(6, "====================================End QV2 (USERS:%s)=================================",
             g_szLoginUser);
    CloseLog();
}

COrvaneApp::COrvaneApp() { g_pTheApp = this; }

COrvaneApp::~COrvaneApp()
{
    if (g_pTheApp == this)
        g_pTheApp = nullptr;
}

void COrvaneApp::RenameOldRecordFolders()
{
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (RecSchemeInfo* scheme : g_lstRecSchemeInfo) {
        if (!scheme)
            continue;
        for (const char* path : {scheme->StoragePath1, scheme->StoragePath2, scheme->StoragePath3}) {
            if (!*path)
                continue;
            char oldName[1024], newName[1024];
            if (snprintf(oldName, sizeof oldName, "%sQVRecord", path) >= static_cast<int>(sizeof oldName) ||
                snprintf(newName, sizeof newName, "%sRecord", path) >= static_cast<int>(sizeof newName))
                continue; // a path this long cannot name the folders whole
            if (FolderExists(oldName) && !FolderExists(newName))
                rename(oldName, newName);
        }
    }
}

bool COrvaneApp::HandleComSwitches(bool& result)
{
    for (const std::string& arg : m_args) {
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
            continue;
        std::string sw = arg.substr(1);
        auto is = [&sw](const char* name) { return strcasecmp(sw.c_str(), name) == 0; };
        if (is("Embedding") || is("Automation")) {
            // Started as an automation server: no window; there is no COM here to serve.
            result = true;
            return true;
        }
        std::string idKey = std::string("AppID\\") + kAppId;
        if (is("Unregserver") || is("Unregister")) {
            RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, idKey.c_str());
            RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, "AppID\\QV.EXE");
            result = false;
            return true;
        }
        if (is("Regserver") || is("Register")) {
            HKEY key = nullptr;
            if (RegistryStore::CreateKey(HKEY_CLASSES_ROOT, idKey.c_str(), &key) == ERROR_SUCCESS) {
                RegistryStore::SetStringValue(key, "", "QV");
                RegistryStore::CloseKey(key);
            }
            if (RegistryStore::CreateKey(HKEY_CLASSES_ROOT, "AppID\\QV.EXE", &key) == ERROR_SUCCESS) {
                RegistryStore::SetStringValue(key, "AppID", kAppId);
                RegistryStore::CloseKey(key);
            }
            result = false;
            return true;
        }
    }
    return false;
}

bool COrvaneApp::InitInstance()
{
    // Configuration.
    AppInit();

    // Elevation: nothing on this system needs it, so the check always lets the start go on.
    if (!CheckElevation()) {
        fprintf(stderr, "需要runasadministrator\n");
        return false;
    }

    // No screen saver while the client runs.
    SetScreenSaverActive(false);

    // Record folders of the old name move to the new one.
    RenameOldRecordFolders();

    // Language: the language file when present, else the built-in table of the user's locale;
    // g_nLanguage then names the table in use, which every language flag follows.
    m_hLangDll = LoadInterfaceLanguage();

    // Single instance.
    QString running = LoadStringW(228);
    auto instance = std::make_unique<SingleInstance>(GetModuleBaseName());
    switch (instance->Acquire()) {
    case SingleInstance::Acquired:
        break;
    case SingleInstance::Running:
        instance->AskRunningToRaise();
        ShowMessageBox(nullptr, running, QString(), MB_OK);
        return false;
    case SingleInstance::Failed:
        // Not another instance: the program folder cannot hold the lock (read-only, no
        // permission), and a client that cannot write its folder would lose what it saves.
        WriteLog(3, "COrvaneApp: the lock file %s cannot be used: %s", instance->LockPath().c_str(),
                 instance->ErrorText().c_str());
        ShowMessageBox(nullptr,
                       QStringLiteral("QV cannot start: the lock file %1 cannot be used (%2).")
                           .arg(QString::fromStdString(instance->LockPath()),
                                QString::fromStdString(instance->ErrorText())),
                       QString(), MB_OK);
        m_nExitCode = 1;
        return false;
    }
    g_hInstanceSemaphore = instance.release();

    // Command line and the automation switches; an automation start ends here with its result.
    bool comResult = false;
    if (HandleComSwitches(comResult)) {
        delete g_hInstanceSemaphore;
        g_hInstanceSemaphore = nullptr;
        return comResult;
    }

    // Profile settings key.
    m_strRegistryKey = "应用程序向导生成的本地应用程序";

    // "autologin" alone on the command line logs in with the saved login.
    if (m_args.size() == 1 && m_args[0] == "autologin")
        g_bAutoLoginArg = 1;

    // A program without the windows of the client ends here, saving what it loaded.
    if (!g_pStartRoad) {
        WriteLog(6, "COrvaneApp: login dialog and main window not available, start-up ends here");
        delete g_hInstanceSemaphore;
        g_hInstanceSemaphore = nullptr;
        AppExit();
        return false;
    }

    // The splash.
    g_pStartRoad->ShowSplash();

    // The login; Cancel ends the program.
    if (g_pStartRoad->RunLoginDialog() == IDCANCEL) {
        g_pStartRoad->DestroySplash();
        WriteLog(6, "COrvaneApp: Login cancel");
        delete g_hInstanceSemaphore;
        g_hInstanceSemaphore = nullptr;
        AppExit();
        return false;
    }

    // The relay library.
    g_pStartRoad->ShowSplashStatus(LoadStringW(275));
    g_pStartRoad->StartRelayLibrary();

    // The main window: its loop is the program's main loop.
    g_pStartRoad->RunMainWindow();

    // The end.
    g_pStartRoad->DestroySplash();
    delete g_hInstanceSemaphore;
    g_hInstanceSemaphore = nullptr;
    AppExit();
    SetScreenSaverActive(true);
    // The language file needs no freeing: its texts live in the string table.
    g_pStartRoad->ReleaseRelayLibrary();
    return false;
}

int COrvaneApp::ExitInstance() { return m_nExitCode; }

int RunOrvaneApp(int argc, char** argv)
{
    COrvaneApp app;
    for (int i = 1; i < argc; ++i)
        app.m_args.emplace_back(argv[i]);
    app.InitInstance();
    return app.ExitInstance();
}
