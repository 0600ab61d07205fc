// The four players: which one takes a playback, the result list's double click, a camera's file
// played through the command channel, the replay media of cameras and NVRs, the players' events,
// the "Play Status" column and the player area's count and tools.
#include "playback/SearchRecDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "playback/DeviceAnswer.h"
#include "playback/PlayBackTollBar.h"
#include "playback/PlaybackHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of a child element, "" when there is none.
std::string ChildText(const TiXmlElement* root, const char* name)
{
    const TiXmlElement* e = root ? root->FirstChildElement(name) : nullptr;
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

constexpr int kPacketHeader = 20;

} // namespace

// ---- choice of a player ----

bool CSearchRecDlg::IsPlayerFree(int nPlayer) const
{
    const CPlayBackAtl* p = Player(nPlayer);
    return p && const_cast<CPlayBackAtl*>(p)->PlayBackGetState() == 0;
}

int CSearchRecDlg::IsPlayerInUse(int nPlayer) const
{
    for (int i = 0; i < kSlotTable; ++i)
        if (m_oPBStatus[i].nPlayer == nPlayer || m_oTimeReplay[i].nPlayer == nPlayer)
            return 1;
    return 0;
}

int CSearchRecDlg::HasFreeShownPlayer() const
{
    // The players the layout shows: the selected one alone, the first two, or all four.
    if (m_nShownPlayers == 1)
        return IsPlayerFree(m_nSelPlayer) ? 1 : 0;
    for (int i = 0; i < m_nShownPlayers && i < kPlayers; ++i)
        if (IsPlayerFree(i))
            return 1;
    return 0;
}

int CSearchRecDlg::ChoosePlayer(int nKind) const
{
    const int S = m_nChooseNoSelection ? -1 : m_nSelPlayer;
    bool F = S >= 0 && IsPlayerFree(S);
    if (nKind == CHOOSE_CAMERA_FILE && S >= m_nShownPlayers)
        F = false;
    // A player that a row names is not free for another row, even before its media come (an
    // NVR's answer takes a moment): two rows never share a player.
    if ((nKind == CHOOSE_NVR || nKind == CHOOSE_LOCAL_DAY) && F && IsPlayerInUse(S))
        F = false;
    for (int k = 0; k < kPlayers; ++k) {
        const bool free = IsPlayerFree(k);
        bool take = false;
        switch (nKind) {
        case CHOOSE_LOCAL_FILE: take = F ? k == S : free; break;
        case CHOOSE_CAMERA_FILE:
        case CHOOSE_RELAY_FILE: take = (free && !F) || (F && k == S); break;
        case CHOOSE_NVR:
        case CHOOSE_LOCAL_DAY: take = (free && !IsPlayerInUse(k) && !F) || (F && k == S); break;
        default: break;
        }
        if (take)
            return k;
    }
    return -1;
}

void CSearchRecDlg::SetPlayerRowStatus(int nPlayer, const QString& text)
{
    const int row = nPlayer >= 0 && nPlayer < kPlayers ? m_nPlayerRow[nPlayer] : -1;
    if (row >= 0 && row < m_ctrlList.rowCount() && m_ctrlList.GetItemText(row, 3) != text)
        m_ctrlList.SetCellText(row, 3, text);
}

void CSearchRecDlg::ReleasePlayerRow(int nPlayer)
{
    if (nPlayer < 0 || nPlayer >= kPlayers)
        return;
    SetPlayerRowStatus(nPlayer, QString());
    m_nPlayerRow[nPlayer] = -1;
}

QString CSearchRecDlg::PlayStatusText(int nPlayer) const
{
    const CPlayBackAtl* p = Player(nPlayer);
    const QString status = p ? p->StatusText() : QString();
    return LoadStringW(497) + QString::number(nPlayer + 1) + QStringLiteral(":") + (status.isEmpty() ? LoadStringW(504) : status);
}

// ---- the result list's double click ----

void CSearchRecDlg::OnNMDblclkListRecord()
{
    // A free shown player and a selected row are needed.
    if (!HasFreeShownPlayer())
        return;
    const QList<QTableWidgetItem*> sel = m_ctrlList.selectedItems();
    if (sel.isEmpty())
        return;
    int row = sel.front()->row();
    for (const QTableWidgetItem* it : sel)
        row = std::min(row, it->row());
    std::string path = m_ctrlList.GetItemText(row, 0).toUtf8().toStdString();
    path.resize(Utf8FitLength(path, 1023));
    // A relayed file.
    if (m_bRelayDevice && !path.empty()) {
        StartRelayFile(path);
        return;
    }
    // A file on a camera: its downloaded copy, or the camera plays it. Every row of a device's
    // answer is the device's file, whatever its path looks like: a name without a leading '/'
    // is never opened as a file of this machine.
    if (m_bDeviceRows && !path.empty()) {
        const std::string local = LocalPathOfRow(path);
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".jpg") == 0) {
            std::ifstream probe(local, std::ios::binary);
            if (!probe) {
                Notice(493);
                return;
            }
            const PlaybackHooks& h = GetPlaybackHooks();
            if (PlaybackHookWired(static_cast<bool>(h.MinimizeMainWnd), "CSearchRecDlg::OnNMDblclkListRecord", "MinimizeMainWnd"))
                h.MinimizeMainWnd();
            if (s_fnOpenFile)
                s_fnOpenFile(local);
            return;
        }
        if (FileExists(local)) {
            OpenLocalFile(row, local);
        } else if (ReplayDevFile(path.c_str(), row) != 0) {
            Notice(493);
            return;
        }
        SetTimer(TIMER_PLAY_STATUS, 1000);
        return;
    }
    // A local file opens in a free player; the status timer follows its playing.
    OpenLocalFile(row, path);
    SetTimer(TIMER_PLAY_STATUS, 1000);
}

void CSearchRecDlg::OpenLocalFile(int nRow, const std::string& path)
{
    for (CPlayBackAtl* p : m_pPlayer)
        if (!p)
            return;
    const int k = ChoosePlayer(CHOOSE_LOCAL_FILE);
    if (k < 0)
        return;
    m_pPlayer[k]->PlayBackSetMode(kPlayModeFile, 0);
    m_pPlayer[k]->PlayBackSetMode(kPlayModeFileKind, 0);
    m_pPlayer[k]->PlayBackOpenFile(path.c_str());
    SetPlayerRowStatus(k, QString());
    m_nPlayerRow[k] = nRow;
}

// ---- a camera's file ----

int CSearchRecDlg::ReplayDevFile(const char* szRemotePath, int nRow)
{
    // The device's link by its name, read under the lock the other threads write the list
    // under; without a link there is nothing to replay.
    CDevLinkCtrl* link = nullptr;
    int id = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, m_DevInfo.DevName) == 0) {
                link = r.DevLinkCtrl;
                id = r.lDevLinkId;
                break;
            }
    }
    if (!link)
        return 0;
    // The camera must allow a replay now; its stream mode sets the player's mode.
    if (link->DevLinkCheckReplay(id) == 0)
        return -1;
    const uint32_t mode = link->DevLinkGetReplayStreamMode(id);
    // A player for the file.
    m_bDisplaced = 0;
    const int k = ChoosePlayer(CHOOSE_CAMERA_FILE);
    if (k < 0)
        return 0;
    // A playback of the same device in another player gives way.
    auto it = m_map.find(id);
    if (it != m_map.end() && it->second != k) {
        const int j = it->second;
        if (m_pPlayer[j])
            m_pPlayer[j]->PlayBackClose();
        m_bDisplaced = 1;
        link->DevLinkFileReplayControl(id, 7, 0);
        SetPlayerRowStatus(j, QString());
        m_nPlayerRow[j] = -1;
        m_map.erase(it);
    }
    // The player plays the camera's stream of the file.
    m_map[id] = k;
    ReleasePlayerRow(k);
    m_nPlayerRow[k] = nRow;
    m_pPlayer[k]->PlayBackClose();
    m_pPlayer[k]->PlayBackSetMode(kPlayModeStream, static_cast<int>(mode));
    if (link->DevLinkReplayFile(id, szRemotePath) != 0) {
        // The request could not go (the device went away meanwhile): nothing plays.
        WriteLog(3, "ReplayDevFile: replay request not sent, DevLinkId=%ld, File=%s", static_cast<long>(id), szRemotePath);
        m_map.erase(id);
        m_nPlayerRow[k] = -1;
        m_pPlayer[k]->PlayBackClose();
        return -1;
    }
    WatchDeviceReplay(k);
    return 0;
}

void CSearchRecDlg::OnMediaParamRecv(int id, char* szText, int nKind)
{
    std::unique_ptr<char[]> text(szText);   // the page frees the text in every case
    TiXmlDocument doc;
    const TiXmlElement* root = ParseDeviceAnswer(szText, doc, "CSearchRecDlg::OnMediaParamRecv()");
    const std::string video = ChildText(root, "VideoParam"), audio = ChildText(root, "AudioParam");
    auto found = m_map.find(id);
    CPlayBackAtl* p = found != m_map.end() ? Player(found->second) : nullptr;
    if (p)
        NoteDeviceReplayData(found->second);
    if (nKind == 4) {
        // An NVR's replay by time: the parameters of a new decoder; the window is 600 seconds.
        if (!p || !root)
            return;
        if (root->FirstChildElement("VideoParam") && p->PlayBackGetParamState(0) <= 0) {
            p->PlayBackClose();
            SendMessage(WM_PLAYER_STREAM_INPUT, static_cast<WPARAM>(found->second), 0);
            p->PlayBackSetTime(0, 600);
            p->PlayBackSetMediaParam(video.c_str(), kVideoParamLen, 0);
            p->PlayBackSetTime(1, 0);
            p->PlayBackStartDecode();
            p->PlayBackSetStreamFlag(1);
        }
        if (root->FirstChildElement("AudioParam") && p->PlayBackGetParamState(1) <= 0)
            p->PlayBackSetMediaParam(audio.c_str(), kAudioParamLen, 1);
        return;
    }
    // A camera's file.
    WriteLog(6, "CSearchRecDlg: receive media param, DevLinkId=%ld, MediaData=%s", static_cast<long>(id), szText ? szText : "");
    uint32_t mode = 0;
    for (DevInfoRecord& r : g_lstDevInfo)
        if (r.lDevLinkId == id) {
            if (r.DevLinkCtrl)
                mode = r.DevLinkCtrl->DevLinkGetReplayStreamMode(id);
            break;
        }
    if (!p)
        return;
    p->PlayBackClose();
    p->PlayBackSetMode(kPlayModeStream, static_cast<int>(mode));
    p->PlayBackSetMediaParam(video.c_str(), static_cast<int>(video.size() * 3 / 4), 0);
    const int audioLen = static_cast<int>(audio.size() * 3 / 4);
    if (audioLen > 0)
        p->PlayBackSetMediaParam(audio.c_str(), audioLen, 1);
    p->PlayBackSetTime(0, std::atoi(ChildText(root, "VideoSeconds").c_str()));
    p->PlayBackSetTime(1, 0);
    p->PlayBackStartDecode();
    p->PlayBackSetStreamFlag(1);
    m_bDisplaced = 0;
    WriteLog(6, "CSearchRecDlg: set media param success.");
}

void CSearchRecDlg::OnMediaDataRecv(int id, const unsigned char* pData, int nLength, const DevLinkFrameInfo* pInfo)
{
    auto found = m_map.find(id);
    if (found == m_map.end() || !pData || !pInfo)
        return;
    CPlayBackAtl* p = Player(found->second);
    // A packet shorter than its header carries nothing to play.
    if (!p || nLength < kPacketHeader)
        return;
    NoteDeviceReplayData(found->second);
    const unsigned char* payload = pData + kPacketHeader;
    const int len = nLength - kPacketHeader;
    const unsigned char* info = reinterpret_cast<const unsigned char*>(pInfo);
    switch (pData[14]) {
    case 0: p->PlayBackInputVideo(payload, len, info, 16); break;
    case 1: p->PlayBackInputAudio(payload, len, info, 16); break;
    case 2: {
        // NVR video: the position places a 600-second window in the day.
        const int64_t pos = static_cast<int64_t>(pInfo->dTimeMs);
        const int64_t w = pos % 600000;
        const int windowStart = static_cast<int>(pos / 1000 - w / 1000);
        for (PlaybackSlot& s : m_oPBStatus)
            if (s.bInUse && s.nPlayer == found->second) {
                s.nBaseSecond = windowStart;
                break;
            }
        if (p->PlayBackGetParamState(2) == -1)
            p->PlayBackSetTime(1, static_cast<int>(w / 1000));
        DevLinkFrameInfo fi = *pInfo;
        fi.dTimeMs = static_cast<double>(w);
        p->PlayBackInputVideo(payload, len, reinterpret_cast<const unsigned char*>(&fi), 16);
        break;
    }
    case 3: {
        // NVR audio after the slot stopped is dropped.
        if (p->PlayBackGetParamState(1) <= 0) {
            const PlaybackSlot* slot = nullptr;
            for (const DevInfoRecord& r : g_lstDevInfo) {
                if (r.lDevLinkId != id || r.DevType != 4 || r.CurNVRChannel <= 0)
                    continue;
                for (int i = 0; i < kSlotCount && !slot; ++i)
                    if (std::strcmp(m_oPBStatus[i].day.szDevAddr, r.IPAddr) == 0 && m_oPBStatus[i].day.nChannel == r.CurNVRChannel)
                        slot = &m_oPBStatus[i];
                if (slot)
                    break;
            }
            if (slot && !slot->bInUse && slot->nPlayer < 0) {
                WriteLog(6, "OnMediaDataRecv: player stop, refuse input media data.");
                return;
            }
        }
        p->PlayBackInputAudio(payload, len, info, 16);
        break;
    }
    default: break;
    }
}

void CSearchRecDlg::OnDevReplayEnd(int id, int nType, int nValue)
{
    auto it = m_map.find(id);
    if (nType == DEVLINK_REPLAY_TIME_ENDED) {
        // An NVR's replay by time that ended (the recordings of the day ran out) or failed: as
        // a camera's file, it frees its player, and its row for the next double click; a failed
        // one says so in the player.
        if (it == m_map.end())
            return;
        const int k = it->second;
        m_bReplayWatch[k] = 0;
        if (nValue != 0)
            WriteLog(3, "OnDevReplayEnd: the NVR's replay failed, DevLinkId=%ld, Value=%d", static_cast<long>(id), nValue);
        else
            WriteLog(6, "OnDevReplayEnd: the NVR's replay ended, DevLinkId=%ld", static_cast<long>(id));
        for (PlaybackSlot& s : m_oPBStatus)
            if (s.bInUse && s.nPlayer == k) {
                s.bInUse = 0;
                s.nPlayer = -1;
                s.nBaseSecond = 0;
                if (m_pTimeBar)
                    m_pTimeBar->SetPlayPos(s.nRow, 0);
            }
        m_map.erase(it);
        if (CPlayBackAtl* p = Player(k)) {
            p->PlayBackClose();
            if (nValue != 0)
                p->SetStatusText(LoadStringW(490));
        }
        return;
    }
    if (nType != DEVLINK_REPLAY_FILE_ENDED || m_bDisplaced)
        return;
    if (it == m_map.end())
        return;
    const int k = it->second;
    SetPlayerRowStatus(k, QString());
    m_map.erase(it);
    if (CPlayBackAtl* p = Player(k)) {
        p->PlayBackClose();
        // The camera could not play the file.
        if (nValue != 0) {
            WriteLog(3, "OnDevReplayEnd: the camera's replay failed, DevLinkId=%ld, Value=%d", static_cast<long>(id), nValue);
            p->SetStatusText(LoadStringW(493));
        }
    }
}

// ---- device replays that get no data ----

void CSearchRecDlg::WatchDeviceReplay(int k)
{
    if (k < 0 || k >= kPlayers)
        return;
    m_bReplayWatch[k] = 1;
    m_bReplayStalled[k] = 0;
    m_nReplayDataMs[k] = Clock::NowMs();
    SetTimer(TIMER_REPLAY_WATCH, static_cast<UINT>(std::clamp(m_nReplayStallMs / 4, 50, 1000)));
}

void CSearchRecDlg::NoteDeviceReplayData(int k)
{
    if (k < 0 || k >= kPlayers)
        return;
    m_nReplayDataMs[k] = Clock::NowMs();
    if (m_bReplayStalled[k]) {
        m_bReplayStalled[k] = 0;
        WriteLog(6, "CSearchRecDlg: the device replay of player%d gets data again", k + 1);
        if (m_pPlayer[k])
            m_pPlayer[k]->SetStatusText(QString());
    }
}

void CSearchRecDlg::CheckDeviceReplays()
{
    const uint64_t now = Clock::NowMs();
    bool watching = false;
    for (int k = 0; k < kPlayers; ++k) {
        if (!m_bReplayWatch[k])
            continue;
        // Watched while the player plays a device's replay: not after a stop, an end or when the
        // device's playback went to another player.
        const bool mapped = std::any_of(m_map.begin(), m_map.end(), [k](const auto& e) { return e.second == k; });
        CPlayBackAtl* p = m_pPlayer[k];
        if (!p || !mapped || p->PlayBackGetState() == 0) {
            m_bReplayWatch[k] = 0;
            m_bReplayStalled[k] = 0;
            continue;
        }
        watching = true;
        if (p->IsPaused()) {
            m_nReplayDataMs[k] = now;   // a paused replay waits for nothing
            continue;
        }
        if (!m_bReplayStalled[k] && now - m_nReplayDataMs[k] >= static_cast<uint64_t>(std::max(0, m_nReplayStallMs))) {
            m_bReplayStalled[k] = 1;
            WriteLog(3, "CSearchRecDlg: the device replay of player%d got no data for %d ms", k + 1, m_nReplayStallMs);
            p->SetStatusText(LoadStringW(490));
        }
    }
    if (!watching)
        KillTimer(TIMER_REPLAY_WATCH);
}

// ---- the players' events ----

int CSearchRecDlg::OnPlayerCommand(int nCtrlId, int nCode, int nValue)
{
    const int p = PlayerOf(nCtrlId);
    for (int i = 0; i < kSlotCount; ++i) {
        PlaybackSlot& s = m_oPBStatus[i];
        if (s.bInUse && s.nPlayer == p) {
            if (nCode == PBC_STOP) {
                s.bInUse = 0;
                s.nPlayer = -1;
                s.nBaseSecond = 0;
                if (m_pTimeBar)
                    m_pTimeBar->SetPlayPos(s.nRow, 0);
            }
            // An NVR takes the command (next and previous file move its window by 600 seconds);
            // a player of local files acts by itself.
            if (FindSlotNvr(s)) {
                if (nCode == PBC_NEXT_FILE)
                    OnCtrolNVRReplay(PBC_SEEK, 600, i);
                else if (nCode == PBC_PREV_FILE)
                    OnCtrolNVRReplay(PBC_SEEK, -600, i);
                else
                    OnCtrolNVRReplay(nCode, nValue, i);
            }
            return 0;
        }
        if (m_oTimeReplay[i].bInUse && m_oTimeReplay[i].nPlayer == p) {
            RelayPlayerCommand(p, nCode, nValue);
            return 0;
        }
    }
    RelayPlayerCommand(p, nCode, nValue);
    return 0;
}

int CSearchRecDlg::OnPlayerStatus(int nCtrlId, int nType, const char* szText)
{
    const int p = PlayerOf(nCtrlId);
    if (nType == kPlayerStatusProgress) {
        const int seconds = szText ? std::atoi(szText) : 0;
        for (int i = 0; i < kSlotCount; ++i) {
            if (m_oPBStatus[i].bInUse && m_oPBStatus[i].nPlayer == p) {
                if (m_pTimeBar)
                    m_pTimeBar->SetPlayPos(m_oPBStatus[i].nRow, seconds + m_oPBStatus[i].nBaseSecond);
                return 0;
            }
            if (m_oTimeReplay[i].bInUse && m_oTimeReplay[i].nPlayer == p) {
                if (m_pTimeBar)
                    m_pTimeBar->SetPlayPos(m_oTimeReplay[i].nRow, seconds + m_oTimeReplay[i].nFileStartSecond);
                return 0;
            }
        }
        return 0;
    }
    if (nType == kPlayerStatusEnded) {
        for (int i = 0; i < kSlotCount; ++i) {
            PlaybackSlot& s = m_oPBStatus[i];
            if (s.nPlayer != p)
                continue;
            // The next file of the day, else the slot is done.
            int count = 0;
            for (const RecDayFile& f : s.day.lstDayFiles) {
                ++count;
                if (count > s.day.nPlayIndex) {
                    s.day.nPlayIndex = count;
                    s.nBaseSecond = f.nStartSecond;
                    m_pPlayer[p]->PlayBackOpenFile(f.strPath.c_str());
                    return 0;
                }
            }
            m_pPlayer[p]->PlayBackClose();
            s.day.nPlayIndex = 0;
            s.nBaseSecond = 0;
            s.bInUse = 0;
            s.nPlayer = -1;
            if (m_pTimeBar)
                m_pTimeBar->SetPlayPos(s.nRow, 0);
            return 0;
        }
    }
    return 0;
}

int CSearchRecDlg::OnPlayerPicture(int, int, int, int) { return 0; }

int CSearchRecDlg::OnPlayerMouse(int nCtrlId, int nMsg, int, int)
{
    const int p = PlayerOf(nCtrlId);
    CPlayBackAtl* pl = Player(p);
    if (!pl || pl->PlayBackMouseBusy() != 0)
        return 0;
    if (nMsg == kPlayerMouseLButtonUp) {
        OutlinePlayer(m_nSelPlayer, false);
        m_nSelPlayer = p;
        OutlinePlayer(m_nSelPlayer, true);
    } else if (nMsg == kPlayerMouseLButtonDblClk) {
        if (m_bPlayerFullScreen && p == m_nFullScreenPlayer && m_bFullScreen && !IsPlayerFree(p)) {
            SwitchFullScreen();
            LayoutPage();
        }
    }
    return 0;
}

// ---- player area ----

void CSearchRecDlg::SetPlayerWndCount(int n)
{
    if (n == m_nShownPlayers || (n != 1 && n != 2 && n != 4))
        return;
    OutlinePlayer(m_nSelPlayer, false);
    m_nShownPlayers = n;
    if (n != 1 && m_nSelPlayer >= n)
        m_nSelPlayer = n - 1;
    LayoutPage();
    OutlinePlayer(m_nSelPlayer, true);
}

void CSearchRecDlg::SetMouseTool(int nTool)
{
    m_nMouseTool = nTool;
    for (CPlayBackAtl* p : m_pPlayer)
        if (p) {
            p->PlayBackSetMouseTool(nTool);
            p->setCursor(nTool >= 0 && nTool < 4 ? m_hCursor[nTool] : QCursor(Qt::ArrowCursor));
        }
}

void CSearchRecDlg::DestroyPlayers()
{
    KillTimer(TIMER_PLAY_STATUS);
    KillTimer(TIMER_REPLAY_WATCH);
    std::fill(std::begin(m_bReplayWatch), std::end(m_bReplayWatch), 0);
    for (CPlayBackAtl*& p : m_pPlayer) {
        if (!p)
            continue;
        p->removeEventFilter(this);
        p->Advise(nullptr);
        delete p;
        p = nullptr;
    }
    m_map.clear();
}
