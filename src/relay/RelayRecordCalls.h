// The relay library calls of record searches, replays and downloads, both as a server of relay
// clients and as a client of upstream nodes, gathered in one table. Every entry is the library's
// own export; a test swaps single entries to see what the library is asked to send.
#pragma once

#include "components/xr/XR.h"

struct RelayRecordCalls {
    // Serving relay clients.
    decltype(&XR_RspReplaySearch) RspReplaySearch = &XR_RspReplaySearch;
    decltype(&XR_RspReplaySearchByDate) RspReplaySearchByDate = &XR_RspReplaySearchByDate;
    decltype(&XR_RspReplayStart) RspReplayStart = &XR_RspReplayStart;
    decltype(&XR_ReportReplayData) ReportReplayData = &XR_ReportReplayData;
    decltype(&XR_NotifyReplayStop) NotifyReplayStop = &XR_NotifyReplayStop;
    decltype(&XR_ReportReplayDataByDate) ReportReplayDataByDate = &XR_ReportReplayDataByDate;
    decltype(&XR_NotifyReplayStopByDate) NotifyReplayStopByDate = &XR_NotifyReplayStopByDate;
    decltype(&XR_RspDloadStart) RspDloadStart = &XR_RspDloadStart;
    decltype(&XR_ReportDloadData) ReportDloadData = &XR_ReportDloadData;
    decltype(&XR_NotifyDloadStop) NotifyDloadStop = &XR_NotifyDloadStop;
    decltype(&XR_GetSessionClient) GetSessionClient = &XR_GetSessionClient;

    // Asking upstream nodes.
    decltype(&XR_InviteReplaySearch) InviteReplaySearch = &XR_InviteReplaySearch;
    decltype(&XR_InviteReplaySearchByDate) InviteReplaySearchByDate = &XR_InviteReplaySearchByDate;
    decltype(&XR_InviteReplayStart) InviteReplayStart = &XR_InviteReplayStart;
    decltype(&XR_InviteReplayStop) InviteReplayStop = &XR_InviteReplayStop;
    decltype(&XR_InviteReplayPause) InviteReplayPause = &XR_InviteReplayPause;
    decltype(&XR_InvitePeplayContinue) InviteReplayContinue = &XR_InvitePeplayContinue;
    decltype(&XR_InviteReplayPre) InviteReplayPre = &XR_InviteReplayPre;
    decltype(&XR_InviteReplayNext) InviteReplayNext = &XR_InviteReplayNext;
    decltype(&XR_InviteModuleReplayPause) InviteModuleReplayPause = &XR_InviteModuleReplayPause;
    decltype(&XR_InviteModulePeplayContinue) InviteModuleReplayContinue = &XR_InviteModulePeplayContinue;
    decltype(&XR_InviteReplaySpeed) InviteReplaySpeed = &XR_InviteReplaySpeed;
    decltype(&XR_InviteReplaySeek) InviteReplaySeek = &XR_InviteReplaySeek;
    decltype(&XR_InviteReplayStartByDate) InviteReplayStartByDate = &XR_InviteReplayStartByDate;
    decltype(&XR_InviteReplaySeekByDate) InviteReplaySeekByDate = &XR_InviteReplaySeekByDate;
    decltype(&XR_InviteReplayStopByDate) InviteReplayStopByDate = &XR_InviteReplayStopByDate;
    decltype(&XR_InviteReplayPauseByDate) InviteReplayPauseByDate = &XR_InviteReplayPauseByDate;
    decltype(&XR_InvitePeplayContinueByDate) InviteReplayContinueByDate = &XR_InvitePeplayContinueByDate;
    decltype(&XR_InviteReplayPreByDate) InviteReplayPreByDate = &XR_InviteReplayPreByDate;
    decltype(&XR_InviteReplayNextByDate) InviteReplayNextByDate = &XR_InviteReplayNextByDate;
    decltype(&XR_InviteModuleReplayByDatePause) InviteModuleReplayByDatePause = &XR_InviteModuleReplayByDatePause;
    decltype(&XR_InviteModulePeplayByDateContinue) InviteModuleReplayByDateContinue =
        &XR_InviteModulePeplayByDateContinue;
    decltype(&XR_InviteReplaySpeedByDate) InviteReplaySpeedByDate = &XR_InviteReplaySpeedByDate;
    decltype(&XR_InviteDloadStart) InviteDloadStart = &XR_InviteDloadStart;
    decltype(&XR_InviteDloadStop) InviteDloadStop = &XR_InviteDloadStop;
};

// The one table the program calls through (set the entries before any relay traffic starts).
RelayRecordCalls& RelayRecord();
