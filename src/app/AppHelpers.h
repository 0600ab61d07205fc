// Small helpers of the start-up that other parts of the client use: folders, the start-up
// registry readers and autostart writers, processes by name and the device serial test.
#pragma once

#include <string>

// The language id (StringTable::LanguageId): the registry's Language when read, and from the
// start-up's language step on the language of the table in use.
extern int g_nLanguage;
extern char g_szQuenzNumber[200];  // "Number" of the sibling product, upper-cased; "" when absent
extern int g_bAutoStart;           // the client's Run value exists
extern int g_bAutoLoginArg;        // the command line was the single word "autologin"
extern int g_nScreenWidth;
extern int g_nScreenHeight;

// Language ids and the language files they stand for.
const char* LanguageLibraryName(int language);

// The start-up's language step: the language file "LangCZ" when it is there, else the built-in
// table of the user's locale; g_nLanguage then names the table loaded and Qt's own texts follow
// it. True when the language file serves.
bool LoadInterfaceLanguage();

bool FolderExists(const char* path);
bool DirectoryExists(const char* path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool CreateFolderPath(const char* path);

void RegisterControls();

void ReadQuenzNumber(char* buffer, size_t size);
// Sets g_nLanguage from the registry's Language; true when the installer named a language there.
bool ReadLanguageSetting();
void ReadAutoStartSetting();
void SetAutoStart();
void DeleteAutoStart();

// Exact, case-sensitive comparison with each process's executable base name.
bool IsProcessRunning(const char* exeName);
void KillProcessByName(const char* exeName);

// True when a device record has exactly this serial number.
bool DevSNExists(const char* sn);

// No user account control here: the process may always go on.
bool CheckElevation();
int GetTokenElevationType();
