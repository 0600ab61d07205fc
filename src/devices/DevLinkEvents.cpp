/*
 * Routes the events of the device command channel to windows and handlers named in a file-wide
 * target table. Events that a page must handle on its own thread become posted messages. Any text
 * or block that travels with a message is a heap copy, passed to PostMessage together with a tag
 * (OwnArray, OwnNew, OwnMalloc, OwnAuxResponseBlock) that says how it is released. Talk and replay
 * media, parameters and progress skip the message queue and go to the registered std::function
 * handlers. Every handler returns 0.
 */
#include "devices/DevLinkEvents.h"

#include "app/Log.h"
#include "app/Settings.h"

#include <cstring>

namespace {

// The table every handler reads. SetDevLinkEventTargets replaces it whole, and
// DevLinkEventTargetTable hands out a reference so one entry can be changed in place.
DevLinkEventTargets g_targets;

// A heap copy of an event text (new[]); null for an absent text.
char* HeapText(const char* text)
{
    // An absent text stays absent, so the receiver gets lParam 0 rather than an empty string.
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    // One byte more than the length, so that memcpy carries the terminator: "abc" takes 4 bytes.
    char* p = new char[n + 1];
    std::memcpy(p, text, n + 1);
    return p;
}

// Posts with an owned heap text as lParam.
void PostText(HWND h, UINT msg, WPARAM w, const char* text)
{
    char* p = HeapText(text);
    // The empty slot is wParam's owner, since w carries only an id; the text's tag goes with
    // lParam.
    PostMessage(h, msg, w, reinterpret_cast<LPARAM>(p), {}, OwnArray(p));
}

} // namespace

void SetDevLinkEventTargets(const DevLinkEventTargets& targets) { g_targets = targets; }

DevLinkEventTargets& DevLinkEventTargetTable() { return g_targets; }

// Upload failures go to the maintenance page only, download end or failure goes to the maintenance
// and search pages, and NVR channel lists and states go to the main window as texts. Download
// progress goes to the search page, and any other status reaches the main window as
// WM_DEVICE_STATUS.
int CDevLinkEvents::DevStatusNotify(int id, int status, const char* text)
{
    const auto& t = g_targets;
    switch (status) {
    case DEVLINK_STATUS_UPLOAD_FAILED:
        // The status itself rides in lParam, so that the page can tell the kind of transfer event
        // without a text.
        PostMessage(t.hMaintPage, WM_FILE_TRANSFER_EVENT, static_cast<WPARAM>(id), status);
        break;
    case DEVLINK_STATUS_DOWNLOAD_DONE:
    case DEVLINK_STATUS_DOWNLOAD_FAILED:
        PostMessage(t.hMaintPage, WM_FILE_TRANSFER_EVENT, static_cast<WPARAM>(id), status);
        PostMessage(t.hSearchRecPage, WM_FILE_TRANSFER_EVENT, static_cast<WPARAM>(id), status);
        break;
    case DEVLINK_STATUS_NVR_CHANNELS:
        PostText(t.hMainWnd, WM_NVR_CHANNEL_LIST, static_cast<WPARAM>(id), text);
        break;
    case DEVLINK_STATUS_NVR_STATES:
        PostText(t.hMainWnd, WM_NVR_CHANNEL_STATE, static_cast<WPARAM>(id), text);
        break;
    case DEVLINK_STATUS_DOWNLOAD_PROGRESS:
        PostText(t.hSearchRecPage, WM_DOWNLOAD_PROGRESS_TEXT, static_cast<WPARAM>(id), text);
        break;
    default:
        // The text is dropped for these statuses; only the session id and the status code are
        // posted.
        PostMessage(t.hMainWnd, WM_DEVICE_STATUS, static_cast<WPARAM>(id), status);
        break;
    }
    return 0;
}

int CDevLinkEvents::PTZResponse(int id, int word, const char* text)
{
    WriteLog(6, " CDevLinkEvents::PTZResponse(): DevLinkID=%d, msg_code=%d, msg_flag=%d, ResponseString=%s", id,
             DevLinkWordResult(word), DevLinkWordCode(word), text ? text : "");
    // The record is tagged DEVLINK as its source and carries its own copy of the text. OwnNew
    // pairs the record with its release if the message is not delivered.
    auto* rec = new PtzResponseRecord;
    rec->nSource = PTZ_SOURCE_DEVLINK;
    rec->lDevLinkId = id;
    rec->pszText = HeapText(text);
    PostMessage(g_targets.hPtzPanel, WM_PTZ_RESPONSE, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(rec), {}, OwnNew(rec));
    return 0;
}

int CDevLinkEvents::AUXResponse(int id, int word, const char* text)
{
    const auto& t = g_targets;
    // The word packs a command code and a result; the switch picks the target by code, and a
    // result of 0 means success.
    int code = DevLinkWordCode(word);
    int result = DevLinkWordResult(word);
    // The block is taken with malloc, not new, to match the OwnAuxResponseBlock release. If malloc
    // fails, the answer is dropped with no message and no log. wParam is the command code itself
    // (1012 or 1014).
    auto postBlock = [&](WPARAM w) {
        auto* b = static_cast<AuxResponseBlock*>(std::malloc(sizeof(AuxResponseBlock)));
        if (!b)
            return;
        b->lDevLinkId = id;
        b->nWord = word;
        b->pszText = HeapText(text);
        PostMessage(t.hMaintPage, WM_DEVICE_SYSINFO, w, reinterpret_cast<LPARAM>(b), {}, OwnAuxResponseBlock(b));
    };
    switch (code) {
    case 1021:
        if (result == 0) {
            WriteLog(6, "CDevLinkEvents::AUXResponse : get IPC record file success.");
            PostText(t.hSearchRecPage, WM_IPC_RECFILE_RESPONSE, static_cast<WPARAM>(id), text);
        } else {
            WriteLog(6, "CDevLinkEvents::AUXResponse : get IPC record  file failed. msg_flg = %d", result);
            // The refusal is the search's answer (no text): the page's channel then waits for no
            // other answer to it.
            PostMessage(t.hSearchRecPage, WM_IPC_RECFILE_RESPONSE, static_cast<WPARAM>(id), 0);
        }
        break;
    case 3001:
        if (result == 0) {
            WriteLog(6, "CDevLinkEvents::AUXResponse : get NVR record file success.");
            // An NVR record-file failure only logs and posts nothing, unlike the IPC case above.
            PostText(t.hSearchRecPage, WM_NVR_RECFILE_RESPONSE, static_cast<WPARAM>(id), text);
        } else {
            WriteLog(6, "CDevLinkEvents::AUXResponse : get NVR record  file failed. msg_flg = %d", result);
        }
        break;
    case 1012:
        postBlock(1012);
        WriteLog(6, "CDevLinkEvents::AUXResponse: receive system version info,lDevLinkID=%ld", static_cast<long>(id));
        break;
    case 1014:
        postBlock(1014);
        break;
    case 1002:
        WriteLog(6, "CDevLinkEvents::AUXResponse: rev CMD_CONFIG_RESTORE response, result=%d", result);
        // Only a successful restore is posted, with the session id in lParam and no block.
        if (result == 0)
            PostMessage(t.hMaintPage, WM_DEVICE_SYSINFO, 1002, id);
        break;
    case 1017:
        // Here the result rides in wParam and the session id in lParam, the reverse of most posts
        // in this file.
        PostMessage(t.hMaintPage, WM_STORAGE_FORMAT_RESULT, static_cast<WPARAM>(result), id);
        WriteLog(6, "CDevLinkEvents::AUXResponse: rev CMD_STORAGE_DEVICE_FORMAT response, result=%ld, devLinkId=%ld",
                 static_cast<long>(result), static_cast<long>(id));
        break;
    case 1018:
        PostMessage(t.hMaintPage, WM_STORAGE_UNMOUNT_RESULT, static_cast<WPARAM>(result), id);
        WriteLog(6, "CDevLinkEvents::AUXResponse: rev CMD_STORAGE_DEVICE_UNMOUNT response, result=%ld, devLinkId=%ld",
                 static_cast<long>(result), static_cast<long>(id));
        break;
    case 1009:
        // The upgrade answer is folded into one of two SYSINFO constants, so the page gets no raw
        // result code.
        PostMessage(t.hMaintPage, WM_DEVICE_SYSINFO, result == 0 ? SYSINFO_UPGRADE_OK : SYSINFO_UPGRADE_FAILED, id);
        break;
    // Codes not listed here are ignored without a log.
    default:
        break;
    }
    return 0;
}

int CDevLinkEvents::AlarmInfoRecv(int id, const AlarmInfoRecord* alarm, int)
{
    // A null alarm and alarms from sessions that no device record holds are dropped.
    if (!alarm)
        return 0;
    // The first record with this session id; the list changes only on this thread.
    bool found = false;
    for (const auto& r : g_lstDevInfo) {
        if (r.lDevLinkId == id) {
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    // The source record (kind 0, session id) travels in wParam and the alarm copy in lParam, each
    // with its own release tag.
    auto* src = new AlarmSourceRecord{};
    src->nKind = 0;
    src->lDevLinkId = id;
    auto* info = static_cast<AlarmInfoRecord*>(std::malloc(sizeof(AlarmInfoRecord)));
    if (!info) {
        // If the alarm copy cannot be allocated, the source record is freed so nothing is left
        // behind.
        delete src;
        return 0;
    }
    // The posted message is read after this call returns, so it gets its own byte copy of the
    // record.
    std::memcpy(info, alarm, sizeof(AlarmInfoRecord));
    PostMessage(g_targets.hMainWnd, WM_DEVICE_ALARM, reinterpret_cast<WPARAM>(src), reinterpret_cast<LPARAM>(info), OwnNew(src),
                OwnMalloc(info));
    return 0;
}

int CDevLinkEvents::MediaDataRecv(int id, const unsigned char* data, int length, const DevLinkFrameInfo* info, int kind)
{
    const auto& t = g_targets;
    // Media goes straight to the handler on the calling thread: talk audio to the main window and
    // replay data to the search page. Any other kind is dropped.
    if (kind == DEVLINK_MEDIA_TALK) {
        if (t.OnNVRSpeakMediaData)
            t.OnNVRSpeakMediaData(id, data, length, info);
    } else if (kind == DEVLINK_MEDIA_REPLAY) {
        if (t.OnMediaDataRecv)
            t.OnMediaDataRecv(id, data, length, info, info ? static_cast<int>(info->nFlag) : 0);
    }
    return 0;
}

int CDevLinkEvents::MediaParamRecv(int id, const char* text, int kind)
{
    const auto& t = g_targets;
    // The copy is made first. Each path after it either hands the copy to a handler, which takes
    // it over, or frees it with delete[].
    char* copy = HeapText(text);
    if (kind == DEVLINK_MEDIA_TALK) {
        WriteLog(6, "CDevLinkEvents: recv nvr speak param.");
        if (t.OnNVRSpeakParam)
            t.OnNVRSpeakParam(id, copy);   // takes over the text
        else
            delete[] copy;
        return 0;
    }
    if (!t.OnMediaParamRecv) {
        delete[] copy;
        return 0;
    }
    // An absent or empty text is refused for replay parameters, and the copy, possibly null, is
    // released.
    if (!copy || !*copy) {
        delete[] copy;
        WriteLog(6, "CDevLinkEvents::MediaParamRecv(): strData is null, set media param refused.");
        return 0;
    }
    WriteLog(6, kind == DEVLINK_MEDIA_REPLAY ? "CDevLinkEvents: recv nvr replay param." : "CDevLinkEvents: recv IPC replay param.");
    // The handler's kind is 4 for NVR replay and 1 for anything else, which the log names IPC
    // replay.
    t.OnMediaParamRecv(id, copy, kind == DEVLINK_MEDIA_REPLAY ? 4 : 1);
    return 0;
}

int CDevLinkEvents::ReplayStateRecv(int id, int type, int value)
{
    // Replay end is passed on only while the search page has registered a handler.
    if (g_targets.OnDevReplayEnd)
        g_targets.OnDevReplayEnd(id, type, value);
    return 0;
}

int CDevLinkEvents::Event8Recv(int id, int value)
{
    // Download-by-time progress reaches the handler directly, without the message queue.
    if (g_targets.OnDownloadByTimeProgress)
        g_targets.OnDownloadByTimeProgress(id, value);
    return 0;
}
