/*
 * Implements start-up helpers over the registry wrapper, the file system and the process list.
 * ReadLanguageSetting maps the installer's language name to an id. ReadAutoStartSetting sets
 * g_bAutoStart and AutoLogin from the Run value, and SetAutoStart and DeleteAutoStart write or
 * remove that same value. Each registry helper opens, uses and closes its own CRegistry, so no key
 * stays open between calls. The globals start with defaults (a 1024×768 screen, language 0) until
 * start-up code overwrites them.
 */
#include "app/AppHelpers.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Registry.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "platform/Process.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

int g_nLanguage = 0;
char g_szQuenzNumber[200] = "";
int g_bAutoStart = 0;
int g_bAutoLoginArg = 0;
int g_nScreenWidth = 1024;
int g_nScreenHeight = 768;

static const char kQuenzKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenz\\Windows";
static const char kQvUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV";
static const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
static const char kPolicyKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

const char* LanguageLibraryName(int language) { return StringTable::LibraryName(language); }

bool LoadInterfaceLanguage()
{
    // Only a failed load falls back to the built-in table. Either way g_nLanguage is then
    // overwritten with the active table's id, replacing any value that ReadLanguageSetting set.
    const bool file = StringTable::LoadLanguageFile(LanguageLibraryName(StringTable::LANG_CZ));
    if (!file)
        StringTable::UseBuiltInTable();
    g_nLanguage = StringTable::Language();
    // A missing Qt translation is only logged; the return value still reflects the language file
    // alone.
    if (!StringTable::InstallQtTranslations(g_nLanguage))
        WriteLog(3, "Qt's own translations for language %d not found: its standard buttons and dialogs stay English",
                 g_nLanguage);
    return file;
}

bool FolderExists(const char* path)
{
    struct stat st{};
    // Null, empty, missing and non-directory paths all give false. A symbolic link to a directory
    // counts, because stat follows links.
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryExists(const char* path)
{
    struct stat st{};
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderPath(const char* path)
{
    if (!path)
        return false;
    std::string p = path;
    // One-character paths end here: only "/" can succeed, and a single relative name such as "a"
    // returns false.
    if (p.size() <= 1)
        return p == "/" && DirectoryExists("/");
    // Trailing slashes are stripped so that "x/y/" and "x/y" split at the same slash.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (DirectoryExists(p.c_str()))
        return true;
    size_t slash = p.rfind('/');
    // A bare relative name such as "logs" fails here unless it already exists.
    if (slash == std::string::npos)
        return false; // no parent to create it in
    // A slash at index 0 makes the root the parent, so "/data" recurses on "/".
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    if (!CreateFolderPath(parent.c_str()))
        return false;
    // A failed mkdir still counts as success when the folder exists afterwards, for example when
    // another process created it first.
    return mkdir(p.c_str(), 0755) == 0 || DirectoryExists(p.c_str());
}

void RegisterControls()
{
    // The six outside controls are libraries linked into this program;
    // there is nothing to register, so none of the registration failures can happen.
}

void ReadQuenzNumber(char* buffer, size_t size)
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string value;
    if (reg.OpenRead(HKEY_LOCAL_MACHINE, kQuenzKey) && reg.ReadString("Number", value)) {
        // Each character passes through unsigned char, because toupper on a negative char is
        // undefined.
        for (char& c : value)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The buffer is left untouched when the key or the value is missing.
        CopyTextN(buffer, size, value);
    }
    reg.Close();
}

bool ReadLanguageSetting()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string value;
    if (reg.OpenRead(HKEY_LOCAL_MACHINE, kQvUninstallKey))
        reg.ReadString("Language", value);
    reg.Close();
    // "Russian" maps to 3. Any other text, including a missing value, maps to 0, and no name maps
    // to 4.
    if (value == "English")
        g_nLanguage = 1;
    else if (value == "Traditional Chinese")
        g_nLanguage = 2;
    else if (value == "Russian")
        g_nLanguage = 3;
    else if (value == "Turkish")
        g_nLanguage = 5;
    else
        g_nLanguage = 0;
    // This is true for any non-empty value, even an unrecognised name that left g_nLanguage at 0.
    return !value.empty();
}

void ReadAutoStartSetting()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string value;
    bool read = reg.OpenRead(HKEY_LOCAL_MACHINE, kRunKey) && reg.ReadString("QV", value);
    reg.Close();
    // An empty Run value counts as absent. A present value also turns AutoLogin on, while an
    // absent one leaves AutoLogin as it was.
    if (read && !value.empty()) {
        g_bAutoStart = 1;
        AutoLogin = 1;
    } else {
        g_bAutoStart = 0;
    }
}

void SetAutoStart()
{
    // The value names the program to start: this very executable, whatever the title says.
    std::string value = GetModuleFilePath();
    // Nothing is written when the executable path cannot be found.
    if (value.empty())
        return;
    CRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.Open(HKEY_LOCAL_MACHINE, kRunKey))
        reg.WriteString("QV", value.c_str());
    reg.Close();
}

void DeleteAutoStart()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.Open(HKEY_LOCAL_MACHINE, kRunKey))
        reg.DeleteValue("QV");
    reg.Close();
}

bool IsProcessRunning(const char* exeName)
{
    for (const auto& p : ListProcesses())
        if (p.exeName == exeName)
            return true;
    return false;
}

void KillProcessByName(const char* exeName)
{
    // Only the first process with that name is terminated; later matches keep running.
    for (const auto& p : ListProcesses()) {
        if (p.exeName == exeName) {
            TerminateProcessById(p.pid);
            return;
        }
    }
}

bool DevSNExists(const char* sn)
{
    // This is a linear search over g_lstDevInfo, and sn is passed straight to strcmp, so it must
    // not be null.
    for (const auto& dev : g_lstDevInfo)
        if (strcmp(dev.DevSN, sn) == 0)
            return true;
    return false;
}

int GetTokenElevationType()
{
    return 0; // no elevation tokens on this system: cannot be told
}

bool CheckElevation()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string value;
    bool read = reg.OpenRead(HKEY_LOCAL_MACHINE, kPolicyKey) && reg.ReadString("EnableLUA", value);
    reg.Close();
    // When the policy value cannot be read or is not 1, the process may go on.
    if (!read || atoi(value.c_str()) != 1)
        return true;
    // GetTokenElevationType returns 0 here, so the code falls through to true. Type 3 would
    // refuse, and type 1 would require an effective user id of 0.
    int type = GetTokenElevationType();
    if (type == 3)
        return false;
    if (type == 1)
        return geteuid() == 0;
    return true;
}
