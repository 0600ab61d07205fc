// The one event sink of the device command channel: turns each event into a window message for
// the page that owns the matter (main window, maintenance page, record search page, PTZ panel),
// with heap copies of texts and blocks owned by the message, or into a direct call of the talk
// and replay handlers. It keeps no state; its targets are registered by the windows as they
// come to exist (SetDevLinkEventTargets).
#pragma once

#include "components/devlink/DevLinkCtrl.h"
#include "components/devlink/DevLinkMessages.h"
#include "devices/DevLinkObjects.h"

#include <functional>

// Where the sink delivers. A handle 0 or an empty function means the window does not exist:
// a message to it is dropped with its records freed, a direct call is not made.
struct DevLinkEventTargets {
    HWND hMainWnd = 0;        // WM_DEVICE_STATUS, WM_NVR_CHANNEL_LIST, WM_NVR_CHANNEL_STATE, WM_DEVICE_ALARM
    HWND hMaintPage = 0;      // WM_DEVICE_SYSINFO, WM_STORAGE_*_RESULT, WM_FILE_TRANSFER_EVENT
    HWND hSearchRecPage = 0;  // WM_*_RECFILE_RESPONSE, WM_FILE_TRANSFER_EVENT, WM_DOWNLOAD_PROGRESS_TEXT
    HWND hPtzPanel = 0;       // WM_PTZ_RESPONSE
    // Main window (exists when hMainWnd is set): talk audio and the talk answer; the text is a
    // heap copy (new[]) that the handler takes over.
    std::function<void(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info)> OnNVRSpeakMediaData;
    std::function<void(int id, char* text)> OnNVRSpeakParam;
    // Record search page: replay media and parameters (text taken over), replay end, download
    // by time progress.
    std::function<void(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int flag)> OnMediaDataRecv;
    std::function<void(int id, char* text, int kind)> OnMediaParamRecv;
    std::function<void(int id, int type, int value)> OnDevReplayEnd;
    std::function<void(int id, int value)> OnDownloadByTimeProgress;
};

// Replaces the target table (user-interface thread).
void SetDevLinkEventTargets(const DevLinkEventTargets& targets);
// The table, for windows that register or clear their own entry.
DevLinkEventTargets& DevLinkEventTargetTable();

class CDevLinkEvents : public IDevLinkEvents {
public:
    int DevStatusNotify(int id, int status, const char* text) override;
    int PTZResponse(int id, int word, const char* text) override;
    int AUXResponse(int id, int word, const char* text) override;
    int AlarmInfoRecv(int id, const AlarmInfoRecord* alarm, int unused) override;
    int MediaDataRecv(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int kind) override;
    int MediaParamRecv(int id, const char* text, int kind) override;
    int ReplayStateRecv(int id, int type, int value) override;
    int Event8Recv(int id, int value) override;
};
