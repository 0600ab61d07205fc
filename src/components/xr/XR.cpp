// The relay library's exports. The library is being built: until then every export logs "relay
// not available" once per export and answers as "nothing happened" (no node, no forwarding
// handle, a refused login check).
#include "components/xr/XR.h"

#include "app/Log.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace {

void NotAvailable(const char* what)
{
    static std::mutex mu;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mu);
    if (said.insert(what).second)
        WriteLog(6, "%s: relay not available", what);
}

} // namespace

struct XrLoginCheck::State {};
XrLoginCheck::XrLoginCheck(std::shared_ptr<State> state) : m_state(std::move(state)) {}
XrLoginCheck::~XrLoginCheck() = default;
const char* XrLoginCheck::User() const { return ""; }
bool XrLoginCheck::Verify(const char*) const { return false; }
void XrLoginCheck::Reply(int) {}

int XR_Init() { return 0; }
int XR_Release() { return 0; }
void XR_SetMsgWnd(HWND) {}
void XR_SetGetUserIdCallback(RelayGetUserIdCallbackFn, void*) {}
void XR_SetRealReplayCallback(RelayRealReplayCallbackFn, void*) {}
void XR_SetReplayByDateCallback(RelayReplayByDateCallbackFn, void*) {}
void XR_SetDownloadRealDataCallback(RelayDownloadDataCallbackFn, void*) {}
int XR_StartXR(const char*, int, int, int) { NotAvailable("XR_StartXR"); return 0; }
void XR_StopXR() {}
int XR_ModifyChannelCount(int, int) { NotAvailable("XR_ModifyChannelCount"); return 0; }
long XR_Login(const char*, int, const char*, const char*) { NotAvailable("XR_Login"); return 0; }
void XR_LoginOut(long) { NotAvailable("XR_LoginOut"); }
int XR_IsInnerIp(long) { return 0; }
int XR_InviteDeviceList(long) { NotAvailable("XR_InviteDeviceList"); return 0; }
void XR_RspDeviceList(int, int, const XrDeviceItem*, int) { NotAvailable("XR_RspDeviceList"); }
void XR_NotifyUpdateDeviceList() { NotAvailable("XR_NotifyUpdateDeviceList"); }
void XR_ReportDeviceState(const char*, int, int) { NotAvailable("XR_ReportDeviceState"); }
void XR_ReportAlarmInfo(const char* szDevKey, int nChannel, const AlarmInfoRecord* pAlarm)
{
    WriteLog(6, "XR_ReportAlarmInfo: relay not available, DevKey=%s, channel=%d, AlarmType=%d", szDevKey ? szDevKey : "",
             nChannel, pAlarm ? pAlarm->nAlarmType : -1);
}
void XR_SetRealDataCallback(RelayRealDataCallbackFn, const char*, int, int, void*) { NotAvailable("XR_SetRealDataCallback"); }
void XR_InviteDeviceVideo(long, const char*, int, int) { NotAvailable("XR_InviteDeviceVideo"); }
void XR_InviteCloseDeviceVideo(long, const char*, int, int) { NotAvailable("XR_InviteCloseDeviceVideo"); }
int XR_RspDeviceVideo(int, const char*, int, int, int, int, const VideoParamRecord*, const AudioParamRecord*)
{
    NotAvailable("XR_RspDeviceVideo");
    return 0;
}
void XR_ReportAVData(int, const char*, int, int, int, const unsigned char*, int, const RelayFrameInfo*) {}
void XR_CloseDeviceVideo(int) {}
void XR_SetPtzDirection(long, const char*, int, int, int, int, int) { NotAvailable("XR_SetPtzDirection"); }
void XR_SetPtzAdvance(long, const char*, int, int, int) { NotAvailable("XR_SetPtzAdvance"); }
void XR_SetPtzPreset(long, const char*, int, int, int, const char*) { NotAvailable("XR_SetPtzPreset"); }
void XR_InvitePreset(long, const char*, int, int) { NotAvailable("XR_InvitePreset"); }
void XR_RspInvitePreset(const char*, int, int, const char*) { NotAvailable("XR_RspInvitePreset"); }
void XR_InviteReplaySearch(long, const char*, int, int, int, int, int, int, const SYSTEMTIME*, const SYSTEMTIME*, int64_t, int64_t)
{
    NotAvailable("XR_InviteReplaySearch");
}
void XR_RspReplaySearch(int, int, int, const XrSearchRequest*, int, int, int, const char*) { NotAvailable("XR_RspReplaySearch"); }
void XR_InviteReplaySearchByDate(long, const char*, int, const SYSTEMTIME*) { NotAvailable("XR_InviteReplaySearchByDate"); }
void XR_RspReplaySearchByDate(int, int, int, const XrByDateRequest*, int, const char*, const XrAutomationDate*)
{
    NotAvailable("XR_RspReplaySearchByDate");
}
void XR_InviteReplayStart(long, const char*, int, int, int, const char*) { NotAvailable("XR_InviteReplayStart"); }
void XR_InviteReplayStop(long, const void*, int, int, const char*) { NotAvailable("XR_InviteReplayStop"); }
void XR_InviteReplayPause(long, const void*, int, int, const char*) { NotAvailable("XR_InviteReplayPause"); }
void XR_InvitePeplayContinue(long, const void*, int, int, const char*) { NotAvailable("XR_InvitePeplayContinue"); }
void XR_InviteReplayPre(long, const void*, int, int, const char*) { NotAvailable("XR_InviteReplayPre"); }
void XR_InviteReplayNext(long, const void*, int, int, const char*) { NotAvailable("XR_InviteReplayNext"); }
void XR_InviteModuleReplayPause(long, const void*, int, int, const char*) { NotAvailable("XR_InviteModuleReplayPause"); }
void XR_InviteModulePeplayContinue(long, const void*, int, int, const char*) { NotAvailable("XR_InviteModulePeplayContinue"); }
void XR_InviteReplaySpeed(long, const void*, int, int, int, const char*) { NotAvailable("XR_InviteReplaySpeed"); }
void XR_InviteReplaySeek(long, const void*, int, int, int, const char*) { NotAvailable("XR_InviteReplaySeek"); }
void XR_RspReplayStart(int, int, int, const XrRequest*, int, int, const VideoParamRecord*, const AudioParamRecord*, const char*, int)
{
    NotAvailable("XR_RspReplayStart");
}
void XR_ReportReplayData(int, int, const XrRequest*, int, int, int, const unsigned char*, int, const ReplayFrameInfo*, const char*) {}
void XR_NotifyReplayStop(int, int, const XrRequest*, int, int, const char*) { NotAvailable("XR_NotifyReplayStop"); }
void XR_InviteReplayStartByDate(long, const char*, int, const XrAutomationDate*, int) { NotAvailable("XR_InviteReplayStartByDate"); }
void XR_InviteReplayStopByDate(long, const char*, int) { NotAvailable("XR_InviteReplayStopByDate"); }
void XR_InviteReplayPauseByDate(long, const char*, int) { NotAvailable("XR_InviteReplayPauseByDate"); }
void XR_InvitePeplayContinueByDate(long, const char*, int) { NotAvailable("XR_InvitePeplayContinueByDate"); }
void XR_InviteReplayPreByDate(long, const char*, int) { NotAvailable("XR_InviteReplayPreByDate"); }
void XR_InviteReplayNextByDate(long, const char*, int) { NotAvailable("XR_InviteReplayNextByDate"); }
void XR_InviteModuleReplayByDatePause(long, const char*, int) { NotAvailable("XR_InviteModuleReplayByDatePause"); }
void XR_InviteModulePeplayByDateContinue(long, const char*, int) { NotAvailable("XR_InviteModulePeplayByDateContinue"); }
void XR_InviteReplaySpeedByDate(long, const char*, int, int) { NotAvailable("XR_InviteReplaySpeedByDate"); }
void XR_InviteReplaySeekByDate(long, const char*, int, int) { NotAvailable("XR_InviteReplaySeekByDate"); }
void XR_ReportReplayDataByDate(int, int, const XrByDateRequest*, int, int, const unsigned char*, int, const ReplayFrameInfo*,
                               const VideoParamRecord*, const AudioParamRecord*, int, int, int)
{
}
void XR_NotifyReplayStopByDate(int, int, const XrByDateRequest*, int) { NotAvailable("XR_NotifyReplayStopByDate"); }
int XR_InviteDloadStart(long, const char*, int, int, int, const char*) { NotAvailable("XR_InviteDloadStart"); return 0; }
void XR_InviteDloadStop(long, const char*, int, int, const char*) { NotAvailable("XR_InviteDloadStop"); }
void XR_RspDloadStart(int, int, int, const XrRequest*, int, int, int, uint32_t, uint32_t, const char*) { NotAvailable("XR_RspDloadStart"); }
void XR_ReportDloadData(int, int, const XrRequest*, int, int, int, const unsigned char*, int, uint32_t, uint32_t, uint32_t, uint32_t, const char*) {}
void XR_NotifyDloadStop(int, int, const XrRequest*, int, int, const char*) { NotAvailable("XR_NotifyDloadStop"); }
void XR_Delete(void* p, int) { std::free(p); }
