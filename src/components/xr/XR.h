// The relay library: the relay server that serves this client's devices, live video, PTZ,
// recordings and states to downstream clients, and the client of upstream relay nodes. Requests
// and answers reach the main window as posted messages (WM_XR_*); media reach the registered
// callbacks on the library's own threads. The wire protocol is in docs/protocols/relay-protocol.md.
//
// Records posted with a message belong to the message: the platform frees them (and the arrays
// they point to) after the handler returns, or when the window is gone. A handler that keeps a
// record detaches it and frees it later with XR_Delete.
#pragma once

#include "components/devlink/AlarmInfoRecord.h"
#include "components/streamfetch/MediaRecords.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// ---- Records ----

// "%s:%s" of the owner node's MAC text ("%02X-%02X-%02X-%02X-%02X-%02X") and the device address.
// The library refuses keys of kXrKeyLen characters or more rather than cut them.
constexpr int kXrKeyLen = 40;

// One device channel or relay node of a device list (360 bytes).
struct XrDeviceItem {
    int nDevType;          // DevType; 3 for a relay node
    char szIPAddr[33];
    char szDevName[256];   // also the channel name
    char szDevSN[33];
    char szOwnerMac[18];   // MAC text of the node that owns the device
    int nParentIndex;      // 0 at the top, else the own index of the relay node above
    int nOwnIndex;         // from 1, unique within one list
    int nState;            // RelayItemState
    int nMainStream;       // 0 when the device's DefRes is "cif", else 1
};
static_assert(sizeof(XrDeviceItem) == 360);
static_assert(offsetof(XrDeviceItem, szDevName) == 37);
static_assert(offsetof(XrDeviceItem, szDevSN) == 293);
static_assert(offsetof(XrDeviceItem, szOwnerMac) == 326);
static_assert(offsetof(XrDeviceItem, nParentIndex) == 344);
static_assert(offsetof(XrDeviceItem, nState) == 352);
static_assert(offsetof(XrDeviceItem, nMainStream) == 356);

// RelayItemState
enum : int {
    kRelayItemOffline = 0,
    kRelayItemOnline = 1,
    kRelayItemShown = 2,
    kRelayItemRecording = 3,
    kRelayItemRecordingShown = 4,
};

// Device-state codes of XR_ReportDeviceState and WM_XR_DEVICE_STATE.
enum : int { kXrStateOffline = 0, kXrStateOnline = 1, kXrStateRecordStarted = 2, kXrStateRecordStopped = 3 };

// A request (316 bytes): the channel's key, stream, channel and the request's own data.
struct XrRequest {
    char szDevKey[kXrKeyLen];
    int nStream;           // 1 main, 0 sub
    int nChannel;
    char szData[260];      // a 32-bit value (live video), a file path, a preset text, or PTZ values
    int nPresetOp;         // 1 set, 2 clear, 3 call (preset requests only)
    int nClientId;
};
static_assert(sizeof(XrRequest) == 316);
static_assert(offsetof(XrRequest, nStream) == 40);
static_assert(offsetof(XrRequest, szData) == 48);
static_assert(offsetof(XrRequest, nPresetOp) == 308);
static_assert(offsetof(XrRequest, nClientId) == 312);

// The PTZ values of a direction or advance request, in szData.
struct XrPtzValues {
    int nPan;    // @48
    int nTilt;   // @52
    int nCode;   // @56
};
inline XrPtzValues XrRequestPtz(const XrRequest& r)
{
    XrPtzValues v;
    static_assert(sizeof v <= sizeof r.szData);
    __builtin_memcpy(&v, r.szData, sizeof v);
    return v;
}
// The 32-bit value of a live-video request, in szData.
inline int XrRequestValue(const XrRequest& r)
{
    int v;
    __builtin_memcpy(&v, r.szData, sizeof v);
    return v;
}

// A replay control of a file (312 bytes).
struct XrControlRequest {
    char szDevKey[kXrKeyLen];
    int nStream;
    int nChannel;
    int nValue;            // control code, speed code or position
    char szPath[260];
};
static_assert(sizeof(XrControlRequest) == 312);
static_assert(offsetof(XrControlRequest, szPath) == 52);

// A request about one day of a channel (68 bytes).
struct XrByDateRequest {
    char szDevKey[kXrKeyLen];
    int nUnused;
    int nChannel;
    int nValue;            // the client id in start and search requests; control, speed or seek value
    int nYear;
    int nMonth;
    int nDay;
    int nStartSecond;      // second of the day
};
static_assert(sizeof(XrByDateRequest) == 68);
static_assert(offsetof(XrByDateRequest, nValue) == 48);
static_assert(offsetof(XrByDateRequest, nStartSecond) == 64);

// A record file search (144 bytes). Times are "YYYY-MM-DD HH:MM:SS". A size whose halves are
// (-2, -1) or (-1, -1) means no limit.
#pragma pack(push, 4)
struct XrSearchRequest {
    char szDevKey[kXrKeyLen];
    int nStream;           // 1 main, 0 sub, 2 both
    int nChannel;
    int nMedia;            // 3 video, 1 audio and video, other: picture
    int nKind;             // 1 all, 2 schedule, 3 alarm, 4 motion
    int nWhere;            // 1 the node's local disk, other: the device itself
    int nPage;
    int64_t nMinSize;      // @64
    int64_t nMaxSize;      // @72
    char szStart[30];      // @80
    char szEnd[30];        // @110
    int nClientId;         // @140
};
#pragma pack(pop)
static_assert(sizeof(XrSearchRequest) == 144);
static_assert(offsetof(XrSearchRequest, nMinSize) == 64);
static_assert(offsetof(XrSearchRequest, szStart) == 80);
static_assert(offsetof(XrSearchRequest, szEnd) == 110);
static_assert(offsetof(XrSearchRequest, nClientId) == 140);

// The answer to a live-video request (860 bytes). A parameter record whose codec name is empty
// counts as absent.
struct XrVideoAnswer {
    char szDevKey[kXrKeyLen];
    int nStream;
    int nChannel;
    AudioParamRecord audio;   // @48
    VideoParamRecord video;   // @324
};
static_assert(sizeof(XrVideoAnswer) == 860);
static_assert(offsetof(XrVideoAnswer, audio) == 48);
static_assert(offsetof(XrVideoAnswer, video) == 324);

// The answer to XR_InviteReplayStart.
struct XrReplayAnswer {
    char szDevKey[kXrKeyLen];
    int nStream;
    int nChannel;
    AudioParamRecord audio;   // @48
    VideoParamRecord video;   // @324
    int nResult;              // @860, 0 accepted
    int nLength;              // @864, seconds
    char szPath[260];         // @868
};
static_assert(offsetof(XrReplayAnswer, nResult) == 860);
static_assert(offsetof(XrReplayAnswer, szPath) == 868);

// The answer to XR_InviteReplaySearch: "path?size|" per file.
struct XrSearchAnswer {
    char szDevKey[kXrKeyLen];
    int nStream;
    int nChannel;
    int nCount;            // @48, number of files
    char* pText;           // library array (XR_Delete(text, 2)); null when none
    int nResult;           // 0 found
    int nPage;
    int nClientId;
    int nRequest;          // the number XR_InviteReplaySearch gave the search
};

// The answer to XR_InviteReplaySearchByDate.
struct XrDayMapAnswer {
    char szDevKey[kXrKeyLen];
    int nChannel;
    int nYear;
    int nMonth;
    int nDay;
    char* pMap;            // 1440 characters and a NUL, library array; null when none
};

struct XrDeviceListAnswer {
    XrDeviceItem* pItems;  // library array (XR_Delete(items, 2)); null when none
    int nCount;
};

// The answer to XR_InviteDloadStart.
struct XrDloadAnswer {
    char szDevKey[kXrKeyLen];
    int nStream;
    int nChannel;
    int nResult;           // 0 accepted
    uint32_t nSizeLow;
    uint32_t nSizeHigh;
    char szPath[260];
};

// Frame information of relayed live frames (20 bytes).
#pragma pack(push, 4)
struct RelayFrameInfo {
    uint32_t nFlags;       // copied from the stream object's frame information @0
    uint32_t nReserved;    // 0
    double dTimeMs;        // copied from @8
    uint32_t nSequence;
};
#pragma pack(pop)
static_assert(sizeof(RelayFrameInfo) == 20);

// Frame information of replayed frames.
struct ReplayFrameInfo {
    uint32_t nKeyFlag;     // 1 key frame (or audio)
    double dPositionMs;    // position within the file
    uint32_t nSequence;
};

// An OLE automation date: days since 30 December 1899, then a status (0 = valid).
struct XrAutomationDate {
    double dDate;
    int32_t nStatus;
};

// The whole list text of a WM_XR_PRESET_LIST_RSP record: the library stores it behind the record,
// whose data field holds only as much as fits. For records of that message only.
inline const char* XrPresetListText(const XrRequest* p) { return reinterpret_cast<const char*>(p + 1); }

// ---- Messages (to the XR_SetMsgWnd window) ----

constexpr UINT WM_XR_NODE_DISCONNECTED = 0x2340;          // lParam node
constexpr UINT WM_XR_CHECK_LOGIN = 0x2342;                // wParam XrLoginCheck*; result 0 accept, 1 refuse
constexpr UINT WM_XR_DEVICE_LIST_REQ = 0x2344;            // lParam session
constexpr UINT WM_XR_DEVICE_LIST_RSP = 0x2346;            // wParam XrDeviceListAnswer*, lParam node
constexpr UINT WM_XR_DEVICE_STATE = 0x2348;               // wParam XrRequest* (key), lParam state code
constexpr UINT WM_XR_ALARM_INFO = 0x234A;                 // wParam XrRequest* (key, channel), lParam AlarmInfoRecord*
constexpr UINT WM_XR_DEVICE_LIST_CHANGED = 0x234B;        // lParam node
constexpr UINT WM_XR_VIDEO_REQ = 0x234E;                  // wParam XrRequest*, lParam session
constexpr UINT WM_XR_VIDEO_RSP = 0x2350;                  // wParam XrVideoAnswer*
constexpr UINT WM_XR_VIDEO_CLOSE = 0x2352;                // wParam XrRequest*
constexpr UINT WM_XR_REPLAY_SEARCH_REQ = 0x2354;          // wParam XrSearchRequest*, lParam session
constexpr UINT WM_XR_REPLAY_SEARCH_RSP = 0x2356;          // wParam XrSearchAnswer* (nRequest: its search)
constexpr UINT WM_XR_REPLAY_START_REQ = 0x2358;           // wParam XrRequest* (path), lParam session
constexpr UINT WM_XR_REPLAY_START_RSP = 0x2359;           // wParam XrReplayAnswer*, lParam node
constexpr UINT WM_XR_REPLAY_CTRL = 0x235A;                // wParam XrControlRequest*, lParam session
constexpr UINT WM_XR_REPLAY_SEEK = 0x235B;                // wParam XrControlRequest*, lParam session
constexpr UINT WM_XR_REPLAY_SPEED = 0x235C;               // wParam XrControlRequest*, lParam session
constexpr UINT WM_XR_REPLAY_STOP = 0x235D;                // wParam XrRequest* (path)
constexpr UINT WM_XR_DLOAD_START_REQ = 0x235E;            // wParam XrRequest* (path), lParam session
constexpr UINT WM_XR_DLOAD_START_RSP = 0x2360;            // wParam XrDloadAnswer*
constexpr UINT WM_XR_DLOAD_STOP_REQ = 0x2362;             // wParam XrControlRequest* (path), lParam session
constexpr UINT WM_XR_DLOAD_END = 0x2363;                  // wParam XrRequest* (path)
constexpr UINT WM_XR_PTZ_DIRECTION = 0x236A;              // wParam XrRequest* (key, channel, XrPtzValues)
constexpr UINT WM_XR_PRESET_LIST_REQ = 0x236C;            // wParam XrRequest* (key, channel)
constexpr UINT WM_XR_PRESET_LIST_RSP = 0x236D;            // wParam XrRequest* (key, channel, list text)
constexpr UINT WM_XR_PTZ_PRESET = 0x236E;                 // wParam XrRequest* (key, channel, text, operation)
constexpr UINT WM_XR_PTZ_ADVANCE = 0x2370;                // wParam XrRequest* (key, channel, code)
constexpr UINT WM_XR_REPLAY_SEARCH_BYDATE_REQ = 0x2372;   // wParam XrByDateRequest*, lParam session
constexpr UINT WM_XR_REPLAY_SEARCH_BYDATE_RSP = 0x2374;   // wParam XrDayMapAnswer*
constexpr UINT WM_XR_REPLAY_BYDATE_START_REQ = 0x2376;    // wParam XrByDateRequest*, lParam session
constexpr UINT WM_XR_REPLAY_BYDATE_CTRL = 0x237A;         // wParam XrByDateRequest*, lParam session
constexpr UINT WM_XR_REPLAY_BYDATE_SEEK = 0x237C;         // wParam XrByDateRequest*, lParam session
constexpr UINT WM_XR_REPLAY_BYDATE_SPEED = 0x237E;        // wParam XrByDateRequest*, lParam session
constexpr UINT WM_XR_REPLAY_BYDATE_STOP = 0x2380;         // wParam XrByDateRequest* (key, channel)
// lParam session: a search or day map of this client's own that nobody waits for any more (it
// failed after 30 s without an answer, or its client left); work still done for it can stop.
constexpr UINT WM_XR_REQUEST_ENDED = 0x2382;

// Replay control codes of WM_XR_REPLAY_CTRL and WM_XR_REPLAY_BYDATE_CTRL.
enum : int {
    kXrCtrlBack = 1,          // Pre
    kXrCtrlForward = 2,       // Next
    kXrCtrlPause = 3,
    kXrCtrlContinue = 4,
    kXrCtrlStop = 5,
    kXrCtrlModulePause = 6,
    kXrCtrlModuleContinue = 7,
};

// WM_XR_CHECK_LOGIN's wParam: a downstream client's login. The password digest never crosses the
// wire: the handler checks the user itself and asks Verify whether a digest is the one the client
// proved. The library reads the handler's result through Reply (0 accept, 1 refuse); a check
// dropped without a reply, or not answered within 5 s, refuses.
class XrLoginCheck {
public:
    struct State;
    explicit XrLoginCheck(std::shared_ptr<State> state);
    ~XrLoginCheck();
    XrLoginCheck(const XrLoginCheck&) = delete;
    XrLoginCheck& operator=(const XrLoginCheck&) = delete;

    const char* User() const;
    // True when the client proved knowledge of this digest (32 hexadecimal digits, any case).
    bool Verify(const char* szDigestHex) const;
    void Reply(int nResult);

private:
    std::shared_ptr<State> m_state;
};

// ---- Callbacks (on the library's threads; context = the value given at registration) ----

// The node that serves a key of an upstream channel, or 0 when none.
using RelayGetUserIdCallbackFn = long (*)(const char* szDevKey, int nUnused1, int nUnused2, void* pContext);
// Live frames of an upstream channel; media 0 video, 1 audio; pInfo is a RelayFrameInfo. Returns 1.
using RelayRealDataCallbackFn = int (*)(const char* szDevKey, int nStream, int nChannel, int nMedia,
                                        const unsigned char* pData, int nLen, const void* pInfo, void* pContext);
// Replayed frames of a file; pInfo is a ReplayFrameInfo. Returns 0.
using RelayRealReplayCallbackFn = int (*)(int nMedia, const unsigned char* pData, int nLen, const void* pInfo,
                                          const char* szPath, void* pContext);
// Replayed frames of a day. Returns 1 when taken, else 0.
using RelayReplayByDateCallbackFn = int (*)(const char* szDevKey, int nUnused, int nChannel, int nMedia,
                                            const unsigned char* pData, int nLen, const void* pInfo,
                                            const VideoParamRecord* pVideo, const AudioParamRecord* pAudio,
                                            int bFirstFrame, int nFileLength, int nFileStartSecond, void* pContext);
// A downloaded chunk. Returns 1.
using RelayDownloadDataCallbackFn = int (*)(const unsigned char* pData, int nLen, uint32_t nOffsetLow,
                                            uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh,
                                            const char* szPath, void* pContext);

// ---- Operations ----
// Node: a handle from XR_Login (above 0). Session: the number that came in a request's lParam.
// Client id: the request record's own field. Every export may be called from any thread.

// Life: once before the main window, once after it.
int XR_Init();
int XR_Release();

void XR_SetMsgWnd(HWND hWnd);
// The MAC text ("%02X-%02X-%02X-%02X-%02X-%02X") the relay server names itself with to its clients.
void XR_SetNodeMac(const char* szMac);
void XR_SetGetUserIdCallback(RelayGetUserIdCallbackFn fn, void* pContext);
void XR_SetRealReplayCallback(RelayRealReplayCallbackFn fn, void* pContext);
void XR_SetReplayByDateCallback(RelayReplayByDateCallbackFn fn, void* pContext);
void XR_SetDownloadRealDataCallback(RelayDownloadDataCallbackFn fn, void* pContext);

// Server. XR_StartXR gives 1 when listening.
int XR_StartXR(const char* szLocalAddr, int nPort, int nMaxForward, int nMaxUser);
void XR_StopXR();
int XR_ModifyChannelCount(int nMaxForward, int nMaxUser);

// Upstream nodes. XR_Login takes a dotted address or a host name and the MD5 digest text of the
// password; it gives the node (> 0), 0 when refused or unreachable.
long XR_Login(const char* szAddr, int nPort, const char* szUser, const char* szDigest);
void XR_LoginOut(long hNode);
int XR_IsInnerIp(long hNode);
int XR_InviteDeviceList(long hNode);
void XR_RspDeviceList(int nResult, int nSession, const XrDeviceItem* pItems, int nCount);
void XR_NotifyUpdateDeviceList();
void XR_ReportDeviceState(const char* szDevKey, int nChannel, int nState);
void XR_ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm);

// Live video.
void XR_SetRealDataCallback(RelayRealDataCallbackFn fn, const char* szDevKey, int nStream, int nChannel, void* pContext);
void XR_InviteDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
void XR_InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel);
// Gives the forwarding handle (> 0) of an accepted answer; 0 for a refusal or a failure.
int XR_RspDeviceVideo(int nResult, const char* szDevKey, int nStream, int nChannel, int nValue, int nSession,
                      const VideoParamRecord* pVideo, const AudioParamRecord* pAudio);
void XR_ReportAVData(int hForward, const char* szDevKey, int nStream, int nChannel, int nMedia,
                     const unsigned char* pData, int nLen, const RelayFrameInfo* pInfo);
void XR_CloseDeviceVideo(int hForward);

// PTZ. nMainStream is the item's main-stream flag.
void XR_SetPtzDirection(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode, int nPan, int nTilt);
void XR_SetPtzAdvance(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode);
void XR_SetPtzPreset(long hNode, const char* szDevKey, int nZero, int nChannel, int nOperation, const char* szPreset);
void XR_InvitePreset(long hNode, const char* szDevKey, int nZero, int nChannel);
// Goes to the clients waiting for a preset list of that key and channel.
void XR_RspInvitePreset(const char* szDevKey, int nZero, int nChannel, const char* szList);

// Record search. XR_InviteReplaySearch gives the search's number (above 0; 0 when it did not go
// out): exactly one WM_XR_REPLAY_SEARCH_RSP carries it, the node's answer or, when none came in
// 30 s or the node was lost, a failed one (nResult 1).
int XR_InviteReplaySearch(long hNode, const char* szDevKey, int nStream, int nChannel, int nMedia, int nKind,
                          int nWhere, int nPage, const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int64_t nMinSize,
                          int64_t nMaxSize);
void XR_RspReplaySearch(int nResult, int nClientId, int nSession, const XrSearchRequest* pReq, int nMedia, int nWhere,
                        int nCount, const char* szText);
void XR_InviteReplaySearchByDate(long hNode, const char* szDevKey, int nChannel, const SYSTEMTIME* pDay);
void XR_RspReplaySearchByDate(int nResult, int nClientId, int nSession, const XrByDateRequest* pReq, int nChannel,
                              const char* szMinuteMap, const XrAutomationDate* pDay);

// Replay of a file. pBlock is the first 48 bytes of the start answer (key, stream, channel).
void XR_InviteReplayStart(long hNode, const char* szDevKey, int nStream, int nChannel, int nOne, const char* szPath);
void XR_InviteReplayStop(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteReplayPause(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InvitePeplayContinue(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteReplayPre(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteReplayNext(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteModuleReplayPause(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteModulePeplayContinue(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath);
void XR_InviteReplaySpeed(long hNode, const void* pBlock, int nStream, int nChannel, int nSpeed, const char* szPath);
void XR_InviteReplaySeek(long hNode, const void* pBlock, int nStream, int nChannel, int nSecond, const char* szPath);
void XR_RspReplayStart(int nResult, int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                       const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, const char* szPath, int nLength);
void XR_ReportReplayData(int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel, int nMedia,
                         const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo, const char* szPath);
void XR_NotifyReplayStop(int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath);

// Replay of a day.
void XR_InviteReplayStartByDate(long hNode, const char* szDevKey, int nChannel, const XrAutomationDate* pDay, int nSecond);
void XR_InviteReplayStopByDate(long hNode, const char* szDevKey, int nChannel);
void XR_InviteReplayPauseByDate(long hNode, const char* szDevKey, int nChannel);
void XR_InvitePeplayContinueByDate(long hNode, const char* szDevKey, int nChannel);
void XR_InviteReplayPreByDate(long hNode, const char* szDevKey, int nChannel);
void XR_InviteReplayNextByDate(long hNode, const char* szDevKey, int nChannel);
void XR_InviteModuleReplayByDatePause(long hNode, const char* szDevKey, int nChannel);
void XR_InviteModulePeplayByDateContinue(long hNode, const char* szDevKey, int nChannel);
void XR_InviteReplaySpeedByDate(long hNode, const char* szDevKey, int nChannel, int nSpeed);
void XR_InviteReplaySeekByDate(long hNode, const char* szDevKey, int nChannel, int nSecond);
void XR_ReportReplayDataByDate(int nClientId, int nSession, const XrByDateRequest* pReq, int nChannel, int nMedia,
                               const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo,
                               const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, int bFirstFrame,
                               int nFileLength, int nFileStartSecond);
void XR_NotifyReplayStopByDate(int nClientId, int nSession, const XrByDateRequest* pReq, int nChannel);

// Download. XR_InviteDloadStart gives non-zero when the request went out.
int XR_InviteDloadStart(long hNode, const char* szDevKey, int nStream, int nChannel, int nOne, const char* szPath);
void XR_InviteDloadStop(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath);
void XR_RspDloadStart(int nResult, int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                      int nOne, uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath);
void XR_ReportDloadData(int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel, int nOne,
                        const unsigned char* pData, int nLen, uint32_t nOffsetLow, uint32_t nOffsetHigh,
                        uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath);
void XR_NotifyDloadStop(int nClientId, int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath);
// The downstream client a session belongs to: a number above 0 that its connection keeps (the
// request's own client id is the peer's to choose); 0 when the session is gone.
long XR_GetSessionClient(int nSession);

// Frees a record the library made (1) or an array of it (2), once a handler detached it.
void XR_Delete(void* p, int nKind);
