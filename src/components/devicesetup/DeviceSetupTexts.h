// The screens' own texts in their languages.
#pragma once

enum DeviceSetupText {
    DST_TITLE_NVR,
    DST_TITLE_DEVICE,
    DST_MAIN_STREAM,
    DST_SUB_STREAM,
    DST_RESOLUTION,
    DST_FRAME_RATE,
    DST_BIT_RATE,
    DST_PICTURE_TITLE,
    DST_TIME_ZONE,
    DST_CMD_PORT,
    DST_VIDEO_PORT,
    DST_WEB_PORT,
    DST_REFRESH,
    DST_SAVE,
    DST_CONNECTING,
    DST_READING,
    DST_READ,
    DST_SAVING,
    DST_SAVED,
    DST_REFUSED,          // %s: the refused setting
    DST_LOGIN_REFUSED,
    DST_UNREACHABLE,
    DST_NOT_LOGGED_IN,
    DST_P2P,
    DST_TITLE_TOO_LONG,   // %d: the limit in bytes
    DST_BAD_ANSWER,
    DST_NO_ANSWER,
    DST_COUNT
};

// Languages: 0 English, 1 Simplified Chinese, 2 Traditional Chinese, 3 Russian.
int DeviceSetupLanguageOf(const char* szLanguage);
// UTF-8 text.
const char* DeviceSetupTextOf(int nLanguage, DeviceSetupText id);
