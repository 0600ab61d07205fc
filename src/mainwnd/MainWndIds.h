// Numbers of the main window, its tab bar and the login dialog: dialog templates, controls,
// timers, menu commands and the messages they receive.
#pragma once

#include "platform/WinTypes.h"

// The pages of the main window (g_nCurPage).
enum MainPage {
    PAGE_LIVE = 0,
    PAGE_REC_SEARCH = 1,
    PAGE_ALARM_SEARCH = 2,
    PAGE_CONFIG = 3,
    PAGE_TVWALL = 4,
    PAGE_EMAP = 5,
};

// Dialog templates.
constexpr int IDD_ORVANE_DIALOG = 102;
constexpr int IDD_LOGIN_DIALOG = 130;
constexpr int IDD_PAGE_DIALOG = 133;

// Main window.
constexpr int IDC_BTN_PTZ = 1061;
constexpr int IDC_BTN_ALARM = 1062;
constexpr int IDC_BTN_CLOSE = 1064;
constexpr int IDC_BTN_MIN = 1253;
constexpr int IDC_BTN_SETTING = 1254;
constexpr int IDC_BTN_MAX = 1484;

// Login dialog.
constexpr int IDC_BTN_LOGIN = 1000;
constexpr int IDC_BTN_CANCEL = 1001;
constexpr int IDC_COMBO_USER = 1002;
constexpr int IDC_EDIT_PSW = 1003;
constexpr int IDC_STATIC_USER = 1004;
constexpr int IDC_STATIC_PSW = 1005;
constexpr int IDC_CHECK_SAVEPSW = 1006;
constexpr int IDC_STATIC_SVRIP = 1007;
constexpr int IDC_EDIT_SVRIP = 1008;
constexpr int IDC_STATIC_SVRPORT = 1009;
constexpr int IDC_EDIT_SVRPORT = 1010;
constexpr int IDC_CHECK_LOGINSVR = 1011;
constexpr int IDC_CHECK_AUTOLOGIN = 1012;
constexpr int IDC_CHECK_CLOUD = 1013;
constexpr int IDC_EDIT_CLOUDSVR = 1014;
constexpr int IDC_STATIC_CLOUDSVR = 1015;
constexpr int IDC_CHECK_NOPROMPT = 1418;

// Tab bar: the six tabs and the seven pieces around them.
constexpr int IDC_BTN_LIVE = 1012;
constexpr int IDC_BTN_RECSEARCH = 1013;
constexpr int IDC_BTN_ALARMSEARCH = 1014;
constexpr int IDC_BTN_CONFIG = 1015;
constexpr int IDC_BTN_TVWALL = 1016;
constexpr int IDC_BTN_EMAP = 1017;
constexpr int IDC_TAB_LEFT_END = 1281;
constexpr int IDC_TAB_PIECE_1_2 = 1280;
constexpr int IDC_TAB_PIECE_2_3 = 1282;
constexpr int IDC_TAB_PIECE_3_4 = 1283;
constexpr int IDC_TAB_PIECE_4_5 = 1284;
constexpr int IDC_TAB_PIECE_5_6 = 1285;
constexpr int IDC_TAB_RIGHT_END = 1286;

// Move-to-extension-screen commands of the tab bar's menu.
constexpr UINT ID_MOVE_TO_EXTSCREEN1 = 32866;
constexpr UINT ID_MOVE_TO_EXTSCREEN2 = 32867;
constexpr UINT ID_MOVE_TO_EXTSCREEN3 = 32868;

// Main window timers.
constexpr UINT_PTR TIMER_INIT_TREE = 200;
constexpr UINT_PTR TIMER_ALARM_BLINK = 400;
constexpr UINT_PTR TIMER_ALARM_BUTTON = 500;
constexpr UINT_PTR TIMER_MARQUEE = 600;
constexpr UINT_PTR TIMER_EXIT = 800;
constexpr UINT_PTR TIMER_START_RECORD = 900;
constexpr UINT_PTR TIMER_QV2_LOGIN = 1002;
constexpr UINT_PTR TIMER_REMOTE_DEVICES = 1003;
constexpr UINT_PTR TIMER_UDP_LOGIN = 1004;
constexpr UINT_PTR TIMER_START_WATCH = 1005;
constexpr UINT_PTR TIMER_DEVICE_SEARCH = 1006;
constexpr UINT_PTR TIMER_ADD_FOUND = 1007;
constexpr UINT_PTR TIMER_RCV_STATUS = 1010;
// The next cloud alarm session after a failed one.
constexpr UINT_PTR TIMER_UDP_RETRY = 1012;
constexpr UINT_PTR TIMER_ARP_FLUSH = 1100;
constexpr UINT_PTR TIMER_RELAYOUT = 2001;

// The watchdog starter has finished (posted to the main window, both parameters 0).
constexpr UINT WM_START_THREAD_DONE = WM_USER + 6003;

// Caption colour of the highlighted tab.
constexpr DWORD ACTIVE_CAPTION_COLOUR = 0x2171F7;
