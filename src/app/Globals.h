// Program-wide state shared by every subsystem that has no better owner in the foundation.
#pragma once

#include <mutex>

class COrvaneDlg;

// The main window; null until it exists (it is created by the main-window subsystem).
extern COrvaneDlg* g_pMainDlg;

// The logged-in user (empty before login).
extern char g_szLoginUser[256];

// The lock of the device list, the group list and the record schemes. It lives for the whole
// process so that no thread can ever find it gone.
extern std::recursive_mutex g_csGlobalLists;
