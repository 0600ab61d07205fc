#include "app/Globals.h"

COrvaneDlg* g_pMainDlg = nullptr;
char g_szLoginUser[256] = "";
std::recursive_mutex g_csGlobalLists;
