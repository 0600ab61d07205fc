/*
 * Defines the program-wide globals with their starting values: null window pointers, empty texts,
 * zeroed rights and no configuration sub-page chosen yet.
 */
#include "app/Globals.h"

COrvaneDlg* g_pMainDlg = nullptr;
CSplashDlg* g_pSplashDlg = nullptr;
char g_szLoginUser[256] = "";
std::recursive_mutex g_csGlobalLists;

char g_szLoginPsw[100] = "";
UserRights g_UserRights = {};
int g_bSelectLoginServer = 0;
char g_szCloudServer[260] = "";
char g_szCloudCookie[1024] = "";
int g_nCurPage = 0;
int g_nCfgPage = -1;
int g_bShowChannels = 1;
