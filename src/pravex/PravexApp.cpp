#include "pravex/PravexApp.h"

#include "app/AppHelpers.h"
#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/MessageBox.h"
#include "platform/RegistryStore.h"
#include "platform/StringTable.h"
#include "pravex/PravexDlg.h"
#include "pravex/PravexStrings.h"
#include "pravex/QvFolderLock.h"

#include <strings.h>

// Pravex's COM application id, kept for the registration switches.
static const char kPravexAppId[] = "{3B8E7A52-91C4-4D0F-A6E2-7C5D08F41B96}";

CPravexApp::CPravexApp(std::vector<std::string> args) : m_args(std::move(args))
{
    m_fnAsk = [](const QString& text) {
        return ShowMessageBox(nullptr, text, QStringLiteral("Pravex"), MB_YESNO | MB_ICONQUESTION);
    };
    m_fnRunDialog = [](CPravexDlg& dlg) { dlg.DoModal(); };
    m_fnNotify = [](const QString& text) { ShowMessageBox(nullptr, text, QStringLiteral("Pravex"), MB_OK); };
}

bool CPravexApp::HandleComSwitches(bool& result)
{
    for (const std::string& arg : m_args) {
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
            continue;
        const std::string sw = arg.substr(1);
        auto is = [&sw](const char* name) { return strcasecmp(sw.c_str(), name) == 0; };
        if (is("Embedding") || is("Automation")) {
            // Started as an automation server: no window; there is no COM here to serve.
            result = true;
            return true;
        }
        const std::string idKey = std::string("AppID\\") + kPravexAppId;
        if (is("Unregserver") || is("Unregister")) {
            RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, idKey.c_str());
            RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, "AppID\\Pravex.EXE");
            result = false;
            return true;
        }
        if (is("Regserver") || is("Register")) {
            HKEY key = nullptr;
            if (RegistryStore::CreateKey(HKEY_CLASSES_ROOT, idKey.c_str(), &key) == ERROR_SUCCESS) {
                RegistryStore::SetStringValue(key, "", "Pravex");
                RegistryStore::CloseKey(key);
            }
            if (RegistryStore::CreateKey(HKEY_CLASSES_ROOT, "AppID\\Pravex.EXE", &key) == ERROR_SUCCESS) {
                RegistryStore::SetStringValue(key, "AppID", kPravexAppId);
                RegistryStore::CloseKey(key);
            }
            result = false;
            return true;
        }
    }
    return false;
}

bool CPravexApp::InitInstance()
{
    ReadQuenzNumber(g_szQuenzNumber, sizeof g_szQuenzNumber);
    // The installer's language when it named one; else the one QV takes in this folder, so that a
    // fresh installation speaks one language in both programs.
    if (!ReadLanguageSetting())
        LoadInterfaceLanguage();
    m_nBase = PravexStringBase(g_nLanguage);
    // Qt's own texts (the question's Yes and No) in the language of Pravex's texts.
    StringTable::InstallQtTranslations(PravexBaseLanguage(m_nBase));

    bool comResult = false;
    if (HandleComSwitches(comResult))
        return comResult;

    // A running QV holds the files and would save its own lists over them at its exit.
    if (CQvFolderLock::IsQvRunning()) {
        m_fnNotify(PravexString(m_nBase + IDS_PRAVEX_QV_RUNNING));
        m_nExitCode = 1;
        return false;
    }

    if (m_fnAsk(PravexString(m_nBase + IDS_PRAVEX_CONFIRM)) != IDYES)
        return false;

    // The search records carry the deployment's default device password.
    LoadDeviceSettings();
    DevFinderSettings finder = GetDevFinderSettings();
    finder.strDefaultPassword = g_DeviceSettings.strDefaultDevPassword;
    SetDevFinderSettings(finder);

    CPravexDlg dlg(m_nBase);
    m_fnRunDialog(dlg);
    // Files that could not be written end the program with a failure, so that whoever ran it
    // learns it without reading the window.
    if (dlg.WriteFailed())
        m_nExitCode = 1;
    return false;
}

int CPravexApp::ExitInstance()
{
    CloseLog();
    return m_nExitCode;
}
