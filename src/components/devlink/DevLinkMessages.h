// The window messages that the command channel's event sink posts, and the heap records that
// travel with them. A posted record belongs to the message: it is freed after the receiver's
// handler, or at once when the target window does not exist; a receiver that keeps it detaches it.
#pragma once

#include "components/devlink/AlarmInfoRecord.h"
#include "platform/Wnd.h"

#include <cstdint>
#include <cstdlib>

constexpr UINT WM_IPC_RECFILE_RESPONSE = WM_USER + 5100;   // wParam id, lParam heap text (new[])
constexpr UINT WM_NVR_RECFILE_RESPONSE = WM_USER + 5105;   // wParam id, lParam heap text (new[])
constexpr UINT WM_DEVICE_SYSINFO = WM_USER + 5200;         // wParam 1012/1014 (AuxResponseBlock) or 1002/20001/20002 (lParam id)
constexpr UINT WM_DEVICE_STATUS = WM_USER + 5300;          // wParam id, lParam status code
constexpr UINT WM_NVR_CHANNEL_LIST = WM_USER + 5305;       // wParam id, lParam heap text: channel count
constexpr UINT WM_NVR_CHANNEL_STATE = WM_USER + 5310;      // wParam id, lParam heap text: '0'/'1' per channel
constexpr UINT WM_DEVICE_ALARM = WM_USER + 5400;           // wParam AlarmSourceRecord* (new), lParam AlarmInfoRecord* (malloc)
constexpr UINT WM_PTZ_RESPONSE = WM_USER + 5500;           // wParam id, lParam PtzResponseRecord* (new)
constexpr UINT WM_STORAGE_FORMAT_RESULT = WM_USER + 5700;  // wParam result, lParam id
constexpr UINT WM_STORAGE_UNMOUNT_RESULT = WM_USER + 5800; // wParam result, lParam id
constexpr UINT WM_FILE_TRANSFER_EVENT = WM_USER + 5900;    // wParam id, lParam status 15/16/17
constexpr UINT WM_DOWNLOAD_PROGRESS_TEXT = WM_USER + 5902; // wParam id, lParam heap text (new[])

// wParam of WM_DEVICE_SYSINFO for the upgrade result.
constexpr WPARAM SYSINFO_UPGRADE_OK = 20001;
constexpr WPARAM SYSINFO_UPGRADE_FAILED = 20002;

// Where an alarm comes from, so the main window can find its device record.
struct AlarmSourceRecord {
    int nKind;          // 0 find by lDevLinkId, 1 by DevId, 2 ONVIF record by IPAddr
    int lDevLinkId;
    char szDevId[64];
    char szAddress[64];
};

// A device's answer to a version (1012) or storage (1014) query: the text is a heap copy (new[]).
struct AuxResponseBlock {
    int32_t lDevLinkId;
    int32_t nWord;      // the packed answer word: code and result
    char* pszText;      // null when the device sent none
};
// The block is allocated with the C allocator; its owner frees the text, then the block.
inline MsgRecord OwnAuxResponseBlock(AuxResponseBlock* p)
{
    return {p, [](void* q) {
                auto* b = static_cast<AuxResponseBlock*>(q);
                delete[] b->pszText;
                std::free(b);
            }};
}

// A PTZ answer. Three kinds of sender reach the PTZ panel, so the record says which one it is
// rather than leaving the handler to guess from wParam.
enum PtzResponseSource {
    PTZ_SOURCE_DEVLINK = 0,   // lDevLinkId names the command-channel session
    PTZ_SOURCE_STREAM = 1,    // szDevId names the device of a stream-puller stream
    PTZ_SOURCE_RELAY = 2,     // an upstream relay node
};
struct PtzResponseRecord {
    int nSource = PTZ_SOURCE_DEVLINK;
    int lDevLinkId = 0;
    char szDevId[256] = {};
    char* pszText = nullptr;  // heap copy (new[]); null when there was no text
    PtzResponseRecord() = default;
    PtzResponseRecord(const PtzResponseRecord&) = delete;
    PtzResponseRecord& operator=(const PtzResponseRecord&) = delete;
    ~PtzResponseRecord() { delete[] pszText; }
};
