// Playback by time: a time-bar double click plays the row's channel from the clicked second: the
// local day's record files one after the other, or an NVR channel streamed from that time in
// windows of 600 seconds; a click on a row's name gives the row up.
#include "playback/SearchRecDlg.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "platform/StringTable.h"
#include "playback/PlayBackTollBar.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kNvrWindow = 600;

std::string TimeText(int y, int m, int d, int second)
{
    second = std::clamp(second, 0, 86399);
    char t[32];
    std::snprintf(t, sizeof t, "%04d%02d%02d%02d%02d%02d", y, m, d, second / 3600, second / 60 % 60, second % 60);
    return t;
}

} // namespace

DevInfoRecord* CSearchRecDlg::FindSlotNvr(const PlaybackSlot& slot) const
{
    // By the channel's address and channel, whatever key the slot shows under the login type.
    if (!slot.day.szDevAddr[0])
        return nullptr;
    for (DevInfoRecord& r : g_lstDevInfo)
        if (r.DevType == 4 && r.CurNVRChannel == slot.day.nChannel && slot.day.nChannel > 0 &&
            std::strcmp(r.IPAddr, slot.day.szDevAddr) == 0)
            return &r;
    return nullptr;
}

void CSearchRecDlg::FreeSlot(PlaybackSlot& slot)
{
    slot.bInUse = 0;
    slot.nPlayer = -1;
    slot.nBaseSecond = 0;
    if (m_pTimeBar)
        m_pTimeBar->SetPlayPos(slot.nRow, 0);
}

void CSearchRecDlg::FreeSlotsOfPlayer(int nPlayer)
{
    for (PlaybackSlot& s : m_oPBStatus)
        if (s.bInUse && s.nPlayer == nPlayer)
            FreeSlot(s);
}

LRESULT CSearchRecDlg::OnTimeBarPlay(WPARAM wParam, LPARAM lParam)
{
    const int row = static_cast<int>(wParam);
    const int second = static_cast<int>(lParam);
    // A click outside the time bar's rows is ignored.
    if (!m_pTimeBar || row < 0 || row > 7 || row >= kSlotTable)
        return 0;
    // A click on the row's name gives an idle row up.
    if (second < 0) {
        for (int i = 0; i < kSlotCount; ++i) {
            PlaybackSlot& s = m_oPBStatus[i];
            if (!s.bInUse && s.nRow == row) {
                m_pTimeBar->ClearRow(row);
                s.nPlayer = -1;
                s.szName[0] = 0;
                s.nRow = -1;
                return 0;
            }
            TimeReplaySlot& r = m_oTimeReplay[i];
            if (!r.bInUse && r.nRow == row) {
                m_pTimeBar->ClearRow(row);
                r.nPlayer = -1;
                r.szKey[0] = 0;
                r.nRow = -1;
                return 0;
            }
        }
        return 0;
    }
    // A click on the bar plays from that second, when a player is free or the row already plays.
    if (HasFreeShownPlayer() || m_oPBStatus[row].bInUse || m_oTimeReplay[row].bInUse)
        OpenReplay(row, second);
    return 0;
}

void CSearchRecDlg::OpenReplay(int nSlot, int nSecond)
{
    if (nSlot < 0 || nSlot >= kSlotTable)
        return;
    PlaybackSlot& slot = m_oPBStatus[nSlot];
    // A relayed day.
    if (m_oTimeReplay[nSlot].nRow == nSlot) {
        OpenRelayDay(nSlot, nSecond);
        return;
    }
    // An NVR channel.
    if (DevInfoRecord* nvr = FindSlotNvr(slot)) {
        if (slot.nRow == -1) {
            WriteLog(6, "OpenReplay:m_oPBStatus[%d].nIndex == -1, OpenReplay refused.", nSlot);
            return;
        }
        if (slot.bInUse) {
            const std::string t = TimeText(slot.nYear, slot.nMonth, slot.nDay, nSecond);
            for (DevInfoRecord& r : g_lstDevInfo)
                if (r.DevType == 4 && r.CurNVRChannel == nvr->CurNVRChannel && std::strcmp(r.IPAddr, nvr->IPAddr) == 0 &&
                    r.DevLinkCtrl)
                    r.DevLinkCtrl->DevLinkReplayControl(r.lDevLinkId, r.CurNVRChannel, PBC_SEEK, nSecond, t.c_str());
            slot.nBaseSecond = nSecond - nSecond % kNvrWindow;
            return;
        }
        const int k = OnNVRReplay(slot, nSecond);
        if (k >= 0) {
            slot.nPlayer = k;
            slot.bInUse = 1;
            slot.nBaseSecond = nSecond - nSecond % kNvrWindow;
        }
        return;
    }
    // A local day: the file that holds the second, else the next one after the gap.
    int count = 0, found = 0, offset = 0;
    const RecDayFile* file = nullptr;
    for (const RecDayFile& f : slot.day.lstDayFiles) {
        ++count;
        if (nSecond < f.nStartSecond) {
            file = &f;
            offset = 0;
        } else if (nSecond <= f.nStartSecond + f.nSeconds) {
            file = &f;
            // The file's last second at most: a position at its very end cannot be played.
            offset = std::min(nSecond - f.nStartSecond, std::max(0, f.nSeconds - 1));
        }
        if (file) {
            found = count;
            break;
        }
    }
    if (!file)
        return;
    if (found != slot.day.nPlayIndex) {
        slot.day.nPlayIndex = found;
        slot.nBaseSecond = file->nStartSecond;
    }
    if (slot.bInUse) {
        CPlayBackAtl* p = Player(slot.nPlayer);
        if (!p)
            return;
        p->PlayBackClose();
        p->PlayBackSetMode(kPlayModeFileKind, 1);
        p->PlayBackOpenFile(file->strPath.c_str());
        p->PlayBackSetTime(1, offset);
    } else {
        if (slot.nRow == -1)
            return;
        for (CPlayBackAtl* p : m_pPlayer)
            if (!p)
                return;
        const int k = ChoosePlayer(CHOOSE_LOCAL_DAY);
        if (k < 0)
            return;
        ReleasePlayerRow(k);
        m_pPlayer[k]->PlayBackSetMode(kPlayModeFile, 0);
        m_pPlayer[k]->PlayBackSetMode(kPlayModeFileKind, 1);
        m_pPlayer[k]->PlayBackOpenFile(file->strPath.c_str());
        m_pPlayer[k]->PlayBackSetTime(1, offset);
        slot.nPlayer = k;
        slot.bInUse = 1;
    }
    WriteLog(6, "OpenReplay: SetPlaySeconds. ProgressSeconds=%d,StartSeconds=%d", offset, slot.nBaseSecond);
}

int CSearchRecDlg::OnNVRReplay(PlaybackSlot slot, int nSecond)
{
    // The slot's NVR, the start time and a free player.
    DevInfoRecord* rec = FindSlotNvr(slot);
    if (!rec || !rec->DevLinkCtrl)
        return -1;
    const std::string start = TimeText(slot.nYear, slot.nMonth, slot.nDay, nSecond);
    const int k = ChoosePlayer(CHOOSE_NVR);
    if (k < 0)
        return -1;
    // The player drops what it showed before at once (picture, time, the row of a file) and
    // waits for the NVR's stream: it is taken from now on.
    ReleasePlayerRow(k);
    m_pPlayer[k]->PlayBackClose();
    m_pPlayer[k]->PlayBackSetMode(kPlayModeStream, 0);
    const int id = rec->lDevLinkId;
    const int channel = rec->CurNVRChannel;
    // One NVR plays one channel at a time: a playback of another of its channels gives way,
    // and its row is idle again.
    auto it = m_map.find(id);
    if (it != m_map.end() && it->second != k) {
        const int j = it->second;
        if (m_pPlayer[j])
            m_pPlayer[j]->PlayBackClose();
        rec->DevLinkCtrl->DevLinkReplayControl(id, channel, PBC_NEXT_FILE, 0, nullptr);
        m_map.erase(it);
        WriteLog(6, "OnNVRReplay: m_map erase player%d, DevLinkId=%ld", j + 1, static_cast<long>(id));
        FreeSlotsOfPlayer(j);
    }
    // The player is bound to the NVR's link, and the NVR replays from the start time.
    m_map[id] = k;
    const int r = rec->DevLinkCtrl->DevLinkReplayByTime(id, channel, start.c_str());
    if (r == DEVLINK_ERR_BUSY_DOWNLOADING)
        Notice(1481);
    WriteLog(6, "OnNVRReplay: m_map insert player%d, DevLinkId=%ld, Channel=%ld, PlayTime=%s", k + 1, static_cast<long>(id),
             static_cast<long>(channel), start.c_str());
    if (r != 0) {
        // A start the NVR refused leaves no player mapped to it, and the player free; unless the
        // NVR's download was the reason (its message says so), the player tells.
        m_map.erase(id);
        m_pPlayer[k]->PlayBackClose();
        if (r != DEVLINK_ERR_BUSY_DOWNLOADING)
            m_pPlayer[k]->SetStatusText(LoadStringW(490));
        return -1;
    }
    WatchDeviceReplay(k);
    return k;
}

void CSearchRecDlg::OnCtrolNVRReplay(int nCode, int nValue, int nSlot)
{
    if (nSlot < 0 || nSlot >= kSlotTable)
        return;
    PlaybackSlot& slot = m_oPBStatus[nSlot];
    DevInfoRecord* rec = FindSlotNvr(slot);
    if (!rec || !rec->DevLinkCtrl)
        return;
    if (nCode == PBC_SEEK) {
        const int pos = m_pTimeBar ? m_pTimeBar->GetPlayPos(slot.nRow) : 0;
        const int base = pos - pos % kNvrWindow;
        const std::string t = TimeText(slot.nYear, slot.nMonth, slot.nDay, base + nValue);
        rec->DevLinkCtrl->DevLinkReplayControl(rec->lDevLinkId, rec->CurNVRChannel, PBC_SEEK, nValue, t.c_str());
        WriteLog(6, "OnCtrolNVRReplay: seek time = %s", t.c_str());
        if (nValue >= kNvrWindow || nValue <= -kNvrWindow)
            slot.nBaseSecond += nValue;
        return;
    }
    rec->DevLinkCtrl->DevLinkReplayControl(rec->lDevLinkId, rec->CurNVRChannel, nCode, nValue, nullptr);
}
