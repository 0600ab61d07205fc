/*
 * Defines the program-wide settings with their start values and the shared lists, and frees the
 * heap-allocated record schemes.
 */
#include "app/Settings.h"

#include "app/Globals.h"

#include <mutex>

// Defined in the order the objects must be built (and destroyed in reverse).
int g_nLayoutScreenHeight = 768;
std::list<LoginRecord> g_lstLoginInfo;
std::list<UserRecord> g_lstUserInfo;
std::list<UserGroupRecord> g_lstUserGroupInfo;
std::list<RoleRecord> g_lstRoleInfo;
std::list<DevInfoRecord> g_lstDevInfo;
std::list<DevGroupInfoRecord> g_lstDevGroupInfo;
std::list<RecSchemeInfo*> g_lstRecSchemeInfo;

// Deleting and clearing under the lock means a walker that takes the same lock never sees a freed
// scheme.
void ReleaseRecSchemes()
{
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (RecSchemeInfo* scheme : g_lstRecSchemeInfo)
        delete scheme;
    g_lstRecSchemeInfo.clear();
}
std::list<RecoverEntry> g_lstRecoverInfo;
std::string g_strDispInfo;
std::string g_strTitle = "QV";
std::string g_strVersion;
DevInfoRecord g_stCurDevInfo;
std::string g_strRenameItemText;

int AutoSwitchStream = 1;
int ShowLastFrame = 0;
int CapturePicFmt = 1;
int DefDisplayMode = 9;
int KbConfigMode = 0;
int MonitorMode = 1;
int FullDisp = 0;
int FilterAlarm = 0;
int LoginType = 0;
int ExitConfirm = 1;
// In field order: synchronisation off, interval 60, difference 10.
SyncTimeSetting SyncTime = {0, 60, 10};
int BufferCount = 10;
int BufferTick = 300;
int AutoLogin = 0;
int g_nAlarmAudio = 0;
