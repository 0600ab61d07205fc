// The relay library's exports: each acts on the instance XR_Init made (CXrLibrary); without one
// they do nothing and give "nothing happened" (no node, no forwarding handle).
#include "components/xr/XR.h"

#include "components/xr/XrLibrary.h"
#include "components/xr/XrWire.h"
#include "app/Log.h"

#include <cstdlib>
#include <mutex>

namespace {

// Exposes the relay library's plain-function entry points, each forwarding to one process-wide
// CXrLibrary instance kept in a shared pointer behind a mutex. XR_Init creates that instance, and
// XR_Release takes it out and shuts it down. Every other export copies the pointer through Lib()
// and calls the member outside the lock, so a call already running keeps its instance alive even
// while XR_Release runs. Without an instance, exports that return nothing do nothing, and those
// that return a value give 0. Most replay and by-date controls funnel into two control methods
// with an operation code, and several exports ignore arguments they accept.
std::mutex g_mu;
// Empty before XR_Init and after XR_Release; read and replaced only while g_mu is held.
std::shared_ptr<CXrLibrary> g_lib;

// Copies the pointer under the lock and returns the copy, so callers run library methods without
// holding g_mu and the instance cannot be destroyed under them.
std::shared_ptr<CXrLibrary> Lib()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_lib;
}

} // namespace

// A second call while an instance exists keeps that instance. The result is 1 in every case, so it
// carries no failure.
int XR_Init()
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_lib)
        g_lib = CXrLibrary::Create();
    return 1;
}

// Returns 1 also when there was no instance to release.
int XR_Release()
{
    std::shared_ptr<CXrLibrary> lib;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // Swapping under the lock and calling Shutdown outside it keeps a slow shutdown from
        // blocking the other exports' Lib() calls; from this point they see no instance and do
        // nothing.
        lib.swap(g_lib);
    }
    // Every library thread ends here, also when another caller still holds the instance.
    if (lib)
        lib->Shutdown();
    return 1;
}

// Runs lib->expr only when an instance exists. The if-initializer keeps the shared pointer alive
// for the whole call, and do/while(0) lets the macro stand as one statement.
#define XR_CALL(expr)                                                                                                  \
    do {                                                                                                               \
        if (auto lib = Lib())                                                                                          \
            lib->expr;                                                                                                 \
    } while (0)
// Returns the member's result, or `none` when there is no instance; both returns sit inside the
// macro, so a function body using it needs nothing after it.
#define XR_CALL_RET(expr, none)                                                                                        \
    do {                                                                                                               \
        if (auto lib = Lib())                                                                                          \
            return lib->expr;                                                                                          \
        return none;                                                                                                   \
    } while (0)

// A setter called before XR_Init, or after XR_Release, is dropped rather than kept for a later
// instance.
void XR_SetMsgWnd(HWND hWnd) { XR_CALL(SetMsgWnd(hWnd)); }
void XR_SetNodeMac(const char* szMac) { XR_CALL(SetNodeMac(szMac)); }
void XR_SetGetUserIdCallback(RelayGetUserIdCallbackFn fn, void* ctx) { XR_CALL(SetGetUserIdCallback(fn, ctx)); }
void XR_SetRealReplayCallback(RelayRealReplayCallbackFn fn, void* ctx) { XR_CALL(SetRealReplayCallback(fn, ctx)); }
void XR_SetReplayByDateCallback(RelayReplayByDateCallbackFn fn, void* ctx) { XR_CALL(SetReplayByDateCallback(fn, ctx)); }
void XR_SetDownloadRealDataCallback(RelayDownloadDataCallbackFn fn, void* ctx)
{
    XR_CALL(SetDownloadRealDataCallback(fn, ctx));
}

int XR_StartXR(const char* szLocalAddr, int nPort, int nMaxForward, int nMaxUser)
{
    // 0 here stands for "not started" whether the instance is missing or the library refused.
    XR_CALL_RET(StartXR(szLocalAddr, nPort, nMaxForward, nMaxUser), 0);
}
void XR_StopXR() { XR_CALL(StopXR()); }
int XR_ModifyChannelCount(int nMaxForward, int nMaxUser) { XR_CALL_RET(ModifyChannelCount(nMaxForward, nMaxUser), 0); }

// The node handle comes back as a long; 0 means no node, which is also the answer without an
// instance.
long XR_Login(const char* szAddr, int nPort, const char* szUser, const char* szDigest)
{
    XR_CALL_RET(Login(szAddr, nPort, szUser, szDigest), 0);
}
void XR_LoginOut(long hNode) { XR_CALL(LoginOut(hNode)); }
int XR_IsInnerIp(long hNode) { XR_CALL_RET(IsInnerIp(hNode), 0); }
int XR_InviteDeviceList(long hNode) { XR_CALL_RET(InviteDeviceList(hNode), 0); }
void XR_RspDeviceList(int nResult, int nSession, const XrDeviceItem* pItems, int nCount)
{
    XR_CALL(RspDeviceList(nResult, nSession, pItems, nCount));
}
void XR_NotifyUpdateDeviceList() { XR_CALL(NotifyUpdateDeviceList()); }
void XR_ReportDeviceState(const char* szDevKey, int nChannel, int nState)
{
    XR_CALL(ReportDeviceState(szDevKey, nChannel, nState));
}
// Unlike the other exports, this one also needs a listening relay server, judged by a non-zero
// ListenPort().
void XR_ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm)
{
    auto lib = Lib();
    // The log line survives a null device key or alarm record: the key prints as empty and the
    // alarm type as -1.
    if (!lib || lib->ListenPort() == 0) {
        // No relay server runs: the alarm reaches no downstream client.
        WriteLog(6, "XR_ReportAlarmInfo: no relay server runs, DevKey=%s, channel=%d, AlarmType=%d",
                 szDevKey ? szDevKey : "", nChannel, pAlarm ? pAlarm->nAlarmType : -1);
        return;
    }
    // Uses the copy taken above, so the instance stays alive through this call even if XR_Release
    // runs in between.
    lib->ReportAlarmInfo(szDevKey, nChannel, pAlarm);
}

void XR_SetRealDataCallback(RelayRealDataCallbackFn fn, const char* szDevKey, int nStream, int nChannel, void* pContext)
{
    XR_CALL(SetRealDataCallback(fn, szDevKey, nStream, nChannel, pContext));
}
void XR_InviteDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel)
{
    XR_CALL(InviteDeviceVideo(hNode, szDevKey, nStream, nChannel));
}
void XR_InviteCloseDeviceVideo(long hNode, const char* szDevKey, int nStream, int nChannel)
{
    XR_CALL(InviteCloseDeviceVideo(hNode, szDevKey, nStream, nChannel));
}
int XR_RspDeviceVideo(int nResult, const char* szDevKey, int nStream, int nChannel, int nValue, int nSession,
                      const VideoParamRecord* pVideo, const AudioParamRecord* pAudio)
{
    XR_CALL_RET(RspDeviceVideo(nResult, szDevKey, nStream, nChannel, nValue, nSession, pVideo, pAudio), 0);
}
// The three unnamed parameters after the handle are ignored; hForward alone picks the forwarding
// the data goes to.
void XR_ReportAVData(int hForward, const char*, int, int, int nMedia, const unsigned char* pData, int nLen,
                     const RelayFrameInfo* pInfo)
{
    XR_CALL(ReportAVData(hForward, nMedia, pData, nLen, pInfo));
}
void XR_CloseDeviceVideo(int hForward) { XR_CALL(CloseDeviceVideo(hForward)); }

void XR_SetPtzDirection(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode, int nPan, int nTilt)
{
    XR_CALL(SetPtzDirection(hNode, szDevKey, nMainStream, nChannel, nCode, nPan, nTilt));
}
void XR_SetPtzAdvance(long hNode, const char* szDevKey, int nMainStream, int nChannel, int nCode)
{
    XR_CALL(SetPtzAdvance(hNode, szDevKey, nMainStream, nChannel, nCode));
}
// The stream argument is accepted but not passed on; the preset is addressed by node, device key
// and channel.
void XR_SetPtzPreset(long hNode, const char* szDevKey, int, int nChannel, int nOperation, const char* szPreset)
{
    XR_CALL(SetPtzPreset(hNode, szDevKey, nChannel, nOperation, szPreset));
}
void XR_InvitePreset(long hNode, const char* szDevKey, int, int nChannel) { XR_CALL(InvitePreset(hNode, szDevKey, nChannel)); }
void XR_RspInvitePreset(const char* szDevKey, int, int nChannel, const char* szList)
{
    XR_CALL(RspInvitePreset(szDevKey, nChannel, szList));
}

int XR_InviteReplaySearch(long hNode, const char* szDevKey, int nStream, int nChannel, int nMedia, int nKind,
                          int nWhere, int nPage, const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int64_t nMinSize,
                          int64_t nMaxSize)
{
    XR_CALL_RET(InviteReplaySearch(hNode, szDevKey, nStream, nChannel, nMedia, nKind, nWhere, nPage, pStart, pEnd,
                                   nMinSize, nMaxSize),
                0);
}
void XR_RspReplaySearch(int nResult, int nClientId, int nSession, const XrSearchRequest* pReq, int, int, int nCount,
                        const char* szText)
{
    XR_CALL(RspReplaySearch(nResult, nClientId, nSession, pReq, nCount, szText));
}
void XR_InviteReplaySearchByDate(long hNode, const char* szDevKey, int nChannel, const SYSTEMTIME* pDay)
{
    XR_CALL(InviteReplaySearchByDate(hNode, szDevKey, nChannel, pDay));
}
void XR_RspReplaySearchByDate(int nResult, int nClientId, int nSession, const XrByDateRequest* pReq, int nChannel,
                              const char* szMinuteMap, const XrAutomationDate* pDay)
{
    XR_CALL(RspReplaySearchByDate(nResult, nClientId, nSession, pReq, nChannel, szMinuteMap, pDay));
}

void XR_InviteReplayStart(long hNode, const char* szDevKey, int nStream, int nChannel, int, const char* szPath)
{
    XR_CALL(InviteReplayStart(hNode, szDevKey, nStream, nChannel, szPath));
}
// Each playback control below differs only in the control code it passes with REPLAY_CTRL.
void XR_InviteReplayStop(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlStop, szPath));
}
void XR_InviteReplayPause(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlPause, szPath));
}
void XR_InvitePeplayContinue(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlContinue, szPath));
}
void XR_InviteReplayPre(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlBack, szPath));
}
void XR_InviteReplayNext(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlForward, szPath));
}
void XR_InviteModuleReplayPause(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlModulePause, szPath));
}
void XR_InviteModulePeplayContinue(long hNode, const void* pBlock, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_CTRL, hNode, pBlock, nStream, nChannel, kXrCtrlModuleContinue, szPath));
}
void XR_InviteReplaySpeed(long hNode, const void* pBlock, int nStream, int nChannel, int nSpeed, const char* szPath)
{
    // Speed and seek use their own operation codes and put their value where the other controls
    // put the control code.
    XR_CALL(InviteReplayControl(xrw::REPLAY_SPEED, hNode, pBlock, nStream, nChannel, nSpeed, szPath));
}
void XR_InviteReplaySeek(long hNode, const void* pBlock, int nStream, int nChannel, int nSecond, const char* szPath)
{
    XR_CALL(InviteReplayControl(xrw::REPLAY_SEEK, hNode, pBlock, nStream, nChannel, nSecond, szPath));
}
void XR_RspReplayStart(int nResult, int, int nSession, const XrRequest* pReq, int nStream, int nChannel,
                       const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, const char* szPath, int nLength)
{
    XR_CALL(RspReplayStart(nResult, nSession, pReq, nStream, nChannel, pVideo, pAudio, szPath, nLength));
}
// Only the session, media kind, data, frame info and path reach the library; the request pointer
// and the other ints are ignored.
void XR_ReportReplayData(int, int nSession, const XrRequest*, int, int, int nMedia, const unsigned char* pData, int nLen,
                         const ReplayFrameInfo* pInfo, const char* szPath)
{
    XR_CALL(ReportReplayData(nSession, nMedia, pData, nLen, pInfo, szPath));
}
void XR_NotifyReplayStop(int, int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(NotifyReplayStop(nSession, pReq, nStream, nChannel, szPath));
}

void XR_InviteReplayStartByDate(long hNode, const char* szDevKey, int nChannel, const XrAutomationDate* pDay, int nSecond)
{
    XR_CALL(InviteReplayStartByDate(hNode, szDevKey, nChannel, pDay, nSecond));
}
// The by-date controls follow the same pattern, addressed by device key and channel instead of a
// block pointer, path and stream.
void XR_InviteReplayStopByDate(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlStop));
}
void XR_InviteReplayPauseByDate(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlPause));
}
void XR_InvitePeplayContinueByDate(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlContinue));
}
void XR_InviteReplayPreByDate(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlBack));
}
void XR_InviteReplayNextByDate(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlForward));
}
void XR_InviteModuleReplayByDatePause(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlModulePause));
}
void XR_InviteModulePeplayByDateContinue(long hNode, const char* szDevKey, int nChannel)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_CTRL, hNode, szDevKey, nChannel, kXrCtrlModuleContinue));
}
void XR_InviteReplaySpeedByDate(long hNode, const char* szDevKey, int nChannel, int nSpeed)
{
    // As with the block-based replay, the speed value takes the control code's place, under
    // BYDATE_SPEED.
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_SPEED, hNode, szDevKey, nChannel, nSpeed));
}
void XR_InviteReplaySeekByDate(long hNode, const char* szDevKey, int nChannel, int nSecond)
{
    XR_CALL(InviteReplayByDateControl(xrw::BYDATE_SEEK, hNode, szDevKey, nChannel, nSecond));
}
// The first unnamed int is dropped; the first-frame flag and file length and start second go
// through unchanged.
void XR_ReportReplayDataByDate(int, int nSession, const XrByDateRequest* pReq, int nChannel, int nMedia,
                               const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo,
                               const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, int bFirstFrame,
                               int nFileLength, int nFileStartSecond)
{
    XR_CALL(ReportReplayDataByDate(nSession, pReq, nChannel, nMedia, pData, nLen, pInfo, pVideo, pAudio, bFirstFrame,
                                   nFileLength, nFileStartSecond));
}
void XR_NotifyReplayStopByDate(int, int nSession, const XrByDateRequest* pReq, int nChannel)
{
    XR_CALL(NotifyReplayStopByDate(nSession, pReq, nChannel));
}

int XR_InviteDloadStart(long hNode, const char* szDevKey, int nStream, int nChannel, int, const char* szPath)
{
    XR_CALL_RET(InviteDloadStart(hNode, szDevKey, nStream, nChannel, szPath), 0);
}
void XR_InviteDloadStop(long hNode, const char* szDevKey, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(InviteDloadStop(hNode, szDevKey, nStream, nChannel, szPath));
}
// The file size arrives split into low and high 32-bit halves and is passed on still split; the
// unnamed ints are ignored.
void XR_RspDloadStart(int nResult, int, int nSession, const XrRequest* pReq, int nStream, int nChannel, int,
                      uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath)
{
    XR_CALL(RspDloadStart(nResult, nSession, pReq, nStream, nChannel, nSizeLow, nSizeHigh, szPath));
}
// Offset and size both travel as low/high halves; of the leading arguments only the session is
// used.
void XR_ReportDloadData(int, int nSession, const XrRequest*, int, int, int, const unsigned char* pData, int nLen,
                        uint32_t nOffsetLow, uint32_t nOffsetHigh, uint32_t nSizeLow, uint32_t nSizeHigh,
                        const char* szPath)
{
    XR_CALL(ReportDloadData(nSession, pData, nLen, nOffsetLow, nOffsetHigh, nSizeLow, nSizeHigh, szPath));
}
void XR_NotifyDloadStop(int, int nSession, const XrRequest* pReq, int nStream, int nChannel, const char* szPath)
{
    XR_CALL(NotifyDloadStop(nSession, pReq, nStream, nChannel, szPath));
}

// 0L both when there is no instance and when the library reports no client for the session.
long XR_GetSessionClient(int nSession) { XR_CALL_RET(SessionClient(nSession), 0L); }

// Memory handed out by the library is released with std::free, so this pairs only with
// malloc-family allocations; the int argument is ignored and a null pointer is a no-op.
void XR_Delete(void* p, int) { std::free(p); }
