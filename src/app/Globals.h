// Program-wide state shared by every subsystem that has no better owner in the foundation.
#pragma once

#include "app/UserRecords.h"

#include <mutex>

class COrvaneDlg;
class CSplashDlg;

// The main window; null until it exists (it is created by the main-window subsystem).
extern COrvaneDlg* g_pMainDlg;

// The start-up splash, owned by the start road (null when there is none).
extern CSplashDlg* g_pSplashDlg;

// The logged-in user (empty before login).
extern char g_szLoginUser[256];

// The lock of the device list, the group list and the record schemes. It lives for the whole
// process so that no thread can ever find it gone.
extern std::recursive_mutex g_csGlobalLists;

// Set by the login dialog for the logged-in user.
// The digest of the password (32 upper-case hexadecimal digits), compared by the exit
// confirmation and the unlock.
extern char g_szLoginPsw[100];
// The rights of the logged-in user (all 0 before login).
extern UserRights g_UserRights;
// 1 while the login dialog's "Select login server" is on (the device page offers NAT then).
extern int g_bSelectLoginServer;
// The cloud server address typed at a cloud login.
extern char g_szCloudServer[260];
// The session cookie of the last cloud login (read and written through the cloud client's
// CloudCookie and SetCloudCookie, which lock it).
extern char g_szCloudCookie[1024];

// Pages of the main window, set by its page switches and tabs.
// The page shown: 0 live view, 1 record search, 2 alarm search, 3 configuration, 4 TV wall, 5 e-map.
extern int g_nCurPage;
// The configuration centre's sub-page: -1 none yet, 0 devices, 1 users, 2 records, 3 remote
// configuration, 4 remote maintenance.
extern int g_nCfgPage;
// 1 while the device trees show channels (live view, record search and alarm search tabs).
extern int g_bShowChannels;
