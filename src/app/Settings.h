// The program-wide settings of the user file and the program-wide lists of users, devices,
// groups, record schemes and restore entries, with their initial values.
#pragma once

#include "app/DevInfoRecord.h"
#include "app/RecSchemeInfo.h"
#include "app/RecoverEntry.h"
#include "app/UserRecords.h"

#include <list>
#include <string>

// Device time synchronisation, handed to the device command channel.
struct SyncTimeSetting {
    int enable;
    int interval;
    int diff;
};

// Display and login settings (UserInfo.xml).
extern std::string g_strDispInfo;   // caption marquee of the main window
extern std::string g_strTitle;      // program title, "QV"
extern std::string g_strVersion;    // version text; "" shows the built-in one
extern int AutoSwitchStream;
extern int ShowLastFrame;
extern int CapturePicFmt;
extern int DefDisplayMode;
extern int KbConfigMode;
extern int MonitorMode;
extern int FullDisp;                // "FilpMode" and every login's "FullDisp"
extern int FilterAlarm;
extern int LoginType;               // 0 local login, other values cloud login
extern int ExitConfirm;
extern SyncTimeSetting SyncTime;
extern int BufferCount;
extern int BufferTick;
extern int AutoLogin;

// Page-layout height; start-up sets it to the screen height.
extern int g_nLayoutScreenHeight;

extern std::list<LoginRecord> g_lstLoginInfo;
extern std::list<UserRecord> g_lstUserInfo;
extern std::list<UserGroupRecord> g_lstUserGroupInfo;
extern std::list<RoleRecord> g_lstRoleInfo;

// Devices and groups in file order. Element addresses stay stable; changes are made under
// g_csGlobalLists.
extern std::list<DevInfoRecord> g_lstDevInfo;
extern std::list<DevGroupInfoRecord> g_lstDevGroupInfo;
// The record schemes, owned by the list (freed at exit).
extern std::list<RecSchemeInfo*> g_lstRecSchemeInfo;
// Deletes every scheme of g_lstRecSchemeInfo and empties it (under g_csGlobalLists): at exit, after
// the record threads have stopped.
void ReleaseRecSchemes();
// The logged-in user's watched windows of every screen.
extern std::list<RecoverEntry> g_lstRecoverInfo;

// Copy of the device last clicked in a device tree.
extern DevInfoRecord g_stCurDevInfo;
// Text of the device-tree item last right-clicked.
extern std::string g_strRenameItemText;
// Alarm sound switch (DevInfo.xml "AlarmAudio"), 1 on.
extern int g_nAlarmAudio;
