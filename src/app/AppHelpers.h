// Small helpers of the start-up that other parts of the client use: folders, the start-up
// registry readers and autostart writers, processes by name and the device serial test.
#pragma once

#include <string>

extern int g_nLanguage;            // language id: 0 built-in Simplified Chinese, 1..6 language files
extern char g_szQuenzNumber[200];  // "Number" of the sibling product, upper-cased; "" when absent
extern int g_bAutoStart;           // the client's Run value exists
extern int g_bAutoLoginArg;        // the command line was the single word "autologin"
extern int g_nScreenWidth;
extern int g_nScreenHeight;

// Language ids and the language files they stand for.
const char* LanguageLibraryName(int language);

bool FolderExists(const char* path);
bool DirectoryExists(const char* path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool CreateFolderPath(const char* path);

void RegisterControls();

void ReadQuenzNumber(char* buffer, size_t size);
void ReadLanguageSetting();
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
