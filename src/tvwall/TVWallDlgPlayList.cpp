// What the wall sends to a monitor's decoder: one camera dropped on the monitor, or the decoder's
// patrol started and stopped by the patrol button. The decoder pulls the streams itself; its
// answers are not read.
#include "tvwall/TVWallDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "app/Log.h"
#include "components/devlink/DevLinkCtrl.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/PatrolConfig.h"
#include "platform/StringTable.h"
#include "tvwall/DecoderPlayList.h"
#include "ui/ResMsgDlg.h"

#ifndef QV_TVWALL_COMMAND_VALUE
// When the build does not define the value, 0 is used.
#define QV_TVWALL_COMMAND_VALUE 0
#endif

namespace {

// These are string table ids for the two notices OnPatrol shows.
constexpr UINT IDS_PATROL_EMPTY = 920;
constexpr UINT IDS_BIND_DECODER_FIRST = 921;

// The fixed value both play-list commands carry (a build setting).
constexpr int kPlayListCommandValue = QV_TVWALL_COMMAND_VALUE;

bool HasDecoderStatus(const TVWallMonitor& m)
{
    // These are the statuses under which a monitor is meant to have a decoder. EMPTY, and 0 as in
    // a grid cell or a field missing from the file, are not among them.
    return m.Status == TVWALL_MONITOR_BOUND || m.Status == TVWALL_MONITOR_DECODING || m.Status == TVWALL_MONITOR_PATROL;
}

} // namespace

bool CTVWallDlg::SendToDecoder(const char* szCaller, DevInfoRecord* pDecoder, int nCode, const std::string& text)
{
    CDevLinkCtrl* ctrl = pDecoder->DevLinkCtrl;
    // A record with no link control counts as result -1. Any nonzero result is logged and returns
    // false, so callers change no state.
    const int result = ctrl ? ctrl->WriteAUXStringEx(pDecoder->lDevLinkId, "SYSTEM_CONTROL_MESSAGE", nCode,
                                                     kPlayListCommandValue, text.c_str())
                            : -1;
    if (result != 0) {
        WriteLog(3, "%s: command %d not sent, the decoder is not connected, DevName=%s, lDevLinkId=%ld, result=%d", szCaller,
                 nCode, pDecoder->DevName, static_cast<long>(pDecoder->lDevLinkId), result);
        return false;
    }
    return true;
}

void CTVWallDlg::OnDecodeStreaming(int x, int y, DevInfoRecord* pCamera)
{
    if (!pCamera)
        return;
    // The drop point arrives in global coordinates and is mapped to the wall before the hit test.
    TVWallMonitor* m = MonitorAt(mapFromGlobal(QPoint(x, y)));
    if (!m)
        return;
    // The monitor is selected even when nothing will be sent to its decoder.
    Select(*m);
    update();
    // A monitor whose decoder record is gone (a name the file held that no device has) has no
    // decoder to send to, whatever its status says.
    if (HasDecoderStatus(*m) && m->pDecoder) {
        DevInfoRecord* decoder = m->pDecoder;
        // A link id of 0 or below returns here, before the save, so the new selection is not
        // written to the file.
        if (decoder->lDevLinkId <= 0) {
            WriteLog(3, " CTVWallDlg::OnDecodeStreaming() failed, lDevLinkId=%ld", static_cast<long>(decoder->lDevLinkId));
            return;
        }
        const std::string list = MakeCameraPlayList(pCamera->DevName, g_lstDevInfo);
        WriteLog(6, "CTVWallDlg::OnDecodeStreaming(): monitor %d, decoder %s plays %s", m->nIndex, decoder->DevName,
                 pCamera->DevName);
        if (SendToDecoder("CTVWallDlg::OnDecodeStreaming()", decoder, CMD_PLAY_LIST, list)) {
            // The camera and the status change only after a successful send, but the wall is saved
            // either way.
            m->pCamera = pCamera;
            m->Status = TVWALL_MONITOR_DECODING;
            SetPatrolImage(kPicPatrolOff);
        }
    }
    update();
    SaveTVWallInfoOrTell();
}

int CTVWallDlg::OnPatrol()
{
    TVWallMonitor* m = nullptr;
    // The monitor sought is the one whose four corners match the selection rectangle exactly.
    for (TVWallMonitor& t : m_lstMonitor) {
        if (t.ptBx == m_rcSelected.left() && t.ptBy == m_rcSelected.top() && t.ptEx == m_rcSelected.right() &&
            t.ptEy == m_rcSelected.bottom()) {
            m = &t;
            break;
        }
    }
    if (!m || m_rcSelected.isNull())
        return -1;
    if (!HasDecoderStatus(*m) || !m->pDecoder) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(LoadStringW(IDS_BIND_DECODER_FIRST), RESMSG_NOTICE);
        return -1;
    }
    DevInfoRecord* decoder = m->pDecoder;
    if (decoder->lDevLinkId < 1) {
        WriteLog(3, " CTVWallDlg::OnPatrol() failed, lDevLinkId=%ld", static_cast<long>(decoder->lDevLinkId));
        return -1;
    }
    if (m->Status == TVWALL_MONITOR_PATROL) {
        if (!SendToDecoder("CTVWallDlg::OnPatrol()", decoder, CMD_STOP_PLAY_LIST, std::string()))
            return -1;
        WriteLog(6, "CTVWallDlg::OnPatrol(): stop patrol, decoder %s", decoder->DevName);
        m->Status = TVWALL_MONITOR_BOUND;
        SetPatrolImage(kPicPatrolOff);
    } else {
        // This empty list is used when the hook is absent or returns null, so MakePatrolPlayList
        // always gets a list.
        static const std::list<PatrolConfig> kNoPatrols;
        const LiveViewHooks& h = GetLiveViewHooks();
        const std::list<PatrolConfig>* patrols = h.GetPatrolInfo ? h.GetPatrolInfo() : nullptr;
        const std::string list = MakePatrolPlayList(decoder->DevName, patrols ? *patrols : kNoPatrols, g_lstDevInfo);
        // A list with no PlayEntry has nothing to play, so the notice is shown and nothing is
        // sent.
        if (list.empty() || list.find("PlayEntry") == std::string::npos) {
            if (m_pMsgDlg)
                m_pMsgDlg->ShowMsg(LoadStringW(IDS_PATROL_EMPTY), RESMSG_NOTICE);
            return -1;
        }
        if (!SendToDecoder("CTVWallDlg::OnPatrol()", decoder, CMD_PLAY_LIST, list))
            return -1;
        // The list is logged only after the send succeeds, with its passwords blanked.
        WriteLog(6, "CTVWallDlg::OnPatrol(): begin patrol xml: %s", BlankPlayListPasswords(list).c_str());
        m->Status = TVWALL_MONITOR_PATROL;
        SetPatrolImage(kPicPatrolOn);
    }
    SaveTVWallInfoOrTell();
    update();
    return 0;
}
