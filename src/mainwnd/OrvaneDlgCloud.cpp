// The main window's side of the cloud account: the connection-status sender's start and stop,
// the alarm session (start, the next one after a loss, logout at close) and the account's device
// notifications (a device added, online, offline, re-addressed, deleted).
#include "mainwnd/OrvaneDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "cloud/CloudAnswer.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudWorker.h"
#include "cloud/ConnectStatus.h"
#include "cloud/UdpLogin.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCloudAlarmPort = 6060;
// The wait before the next session after a failure: 1 s, doubling up to a minute.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60000;

// Notification types of the alarm server.
constexpr int kNotifyAdded = 100001001;
constexpr int kNotifyAddedToo = 200000001;
constexpr int kNotifyOnline = 100001002;
constexpr int kNotifyOffline = 100001003;
constexpr int kNotifyReaddress = 100001004;
constexpr int kNotifyDeleted = 200000003;

// The text after the first ":" of a piece, up to a further ":".
std::string ValueOf(const std::string& piece)
{
    const size_t colon = piece.find(':');
    if (colon == std::string::npos)
        return {};
    const size_t next = piece.find(':', colon + 1);
    return piece.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
}

// A port text of 1 to 65535, else 0.
int PortOf(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535 ? port : 0;
}

// The address and ports of a re-address text: five lines, the first the address, the second the
// command port, the fourth the video port. False, with the reason, when it does not parse.
bool ParseReaddress(const std::string& text, std::string& ip, int& ptzPort, int& videoPort, std::string& why)
{
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
        const size_t end = text.find("\r\n", at);
        pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    if (pieces.size() != 5) {
        why = std::to_string(pieces.size()) + " lines instead of 5";
        return false;
    }
    ip = ValueOf(pieces[0]);
    in_addr addr{};
    if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
        why = "no IPv4 address in \"" + pieces[0] + "\"";
        return false;
    }
    ptzPort = PortOf(ValueOf(pieces[1]));
    videoPort = PortOf(ValueOf(pieces[3]));
    if (!ptzPort || !videoPort) {
        why = "no port in \"" + (ptzPort ? pieces[3] : pieces[1]) + "\"";
        return false;
    }
    return true;
}

// A cloud device record's stream objects and, when it is not reached through P2P and has a
// login, its command-channel login.
void BringUpCloudRecord(DevInfoRecord& r, bool bLogin)
{
    r.DevLinkCtrl = g_pDevLinkCtrl;
    r.pDevLinkEvents = g_pDevLinkEvents;
    GiveStreamObjects(r);
    if (bLogin && r.LoginName[0] && r.LoginPsw[0] && g_pDevLinkCtrl) {
        if (r.VisitMod == 2)
            r.lDevLinkId = g_pDevLinkCtrl->DevLinkLoginNat(r.IPAddr, static_cast<uint16_t>(r.PtzPort), r.LoginName, r.LoginPsw);
        else
            r.lDevLinkId = g_pDevLinkCtrl->DevLinkLogin(r.IPAddr, r.PtzPort, r.LoginName, r.LoginPsw);
        g_pDevLinkCtrl->DevLinkSetTiming(r.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
    }
    WriteLog(6, "COrvaneDlg::OnCloudNotify(): Add a device channel, DevName=%s, DevLinkId=%ld, ip=%s, port=%d, name=%s",
             r.DevName, static_cast<long>(r.lDevLinkId), r.IPAddr, r.PtzPort, r.LoginName);
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    g_lstDevInfo.push_back(r);
}

} // namespace

void COrvaneDlg::MapCloudMessages()
{
    MapMessage(WM_CLOUD_LINK_LOST, [this](WPARAM w, LPARAM l) { return OnCloudLinkLost(w, l); });
    MapMessage(WM_CLOUD_NOTIFY, [this](WPARAM w, LPARAM l) { return OnCloudNotify(w, l); });
}

void COrvaneDlg::StartCloudSession()
{
    StopCloudSession();
    WriteLog(6, "COrvaneDlg: CUdpLogin for %s at %s:%d", g_szLoginUser, g_szCloudServer, kCloudAlarmPort);
    m_pUdpLogin = new CUdpLogin(g_szLoginUser, g_szLoginPsw, g_szCloudServer, kCloudAlarmPort);
    m_pUdpLogin->SetMsgWnd(GetSafeHwnd());
    m_pUdpLogin->Start();
}

void COrvaneDlg::StopCloudSession()
{
    KillTimer(TIMER_UDP_RETRY);
    if (!m_pUdpLogin)
        return;
    m_pUdpLogin->Stop();
    delete m_pUdpLogin;
    m_pUdpLogin = nullptr;
}

void COrvaneDlg::StopCloudWork()
{
    if (m_pUdpLogin && LoginType != 0)
        m_pUdpLogin->Logout();
    StopCloudSession();
    StopConnectStatusSender();
    // A notification's device fetch or a rename still on its way ends with the window.
    CloudWorker::Stop();
}

LRESULT COrvaneDlg::OnCloudLinkLost(WPARAM wParam, LPARAM)
{
    const int status = static_cast<int>(wParam);
    // Messages of a session this window has already let go of change nothing.
    if (!m_pUdpLogin) {
        WriteLog(6, "COrvaneDlg::OnCloudLinkLost(): status %d of an ended session ignored", status);
        return 0;
    }
    const bool accepted = m_pUdpLogin->WasAccepted();
    StopCloudSession();
    if (status == CLOUD_LINK_REFUSED) {
        // The alarm session stays off until the next start of the program.
        WriteLog(6, "COrvaneDlg::OnCloudLinkLost(): the alarm server refused the login");
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(LoadStringW(1433), RESMSG_NOTICE);
        return 0;
    }
    if (accepted)
        m_nCloudRetryMs = 0;
    if (status == CLOUD_LINK_SILENT) {
        WriteLog(6, "COrvaneDlg::OnCloudLinkLost(): no answer for 22 s, a new session");
        StartCloudSession();
        return 0;
    }
    m_nCloudRetryMs = m_nCloudRetryMs ? std::min(m_nCloudRetryMs * 2, kLastRetryMs) : kFirstRetryMs;
    WriteLog(6, "COrvaneDlg::OnCloudLinkLost(): status %d, next session in %d ms", status, m_nCloudRetryMs);
    SetTimer(TIMER_UDP_RETRY, static_cast<UINT>(m_nCloudRetryMs));
    return 0;
}

LRESULT COrvaneDlg::OnCloudNotify(WPARAM, LPARAM lParam)
{
    const auto* n = reinterpret_cast<const CHS_DevAlarmNotify*>(lParam);
    if (!n)
        return 0;
    char id[32];
    std::snprintf(id, sizeof id, "%" PRIu64, static_cast<uint64_t>(n->qwDevId));
    const int type = n->nType;
    WriteLog(6, "COrvaneDlg: recv CHSMSG_DEVALARM_NOTIFY devid=%s, AlarmType=%d.", id, type);
    switch (type) {
    case kNotifyAdded:
    case kNotifyAddedToo:
        FetchNotifiedDevice(id);
        break;
    case kNotifyOnline:
    case kNotifyOffline:
        for (DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevId, id) == 0) {
                r.Online = type == kNotifyOnline ? 1 : 0;
                break;
            }
        RefreshDevTree();
        break;
    case kNotifyReaddress:
        ReaddressCloudDevice(id, std::string(n->szText, strnlen(n->szText, sizeof n->szText)));
        RefreshDevTree();
        break;
    case kNotifyDeleted:
        if (CSettingDevInfoDlg* page = m_pCfgManagerDlg ? m_pCfgManagerDlg->m_pSettingDevInfoDlg : nullptr) {
            page->DeleteDeviceById(id, 0);
        } else {
            RemoveDevice(id);
            RefreshDevTree();
        }
        break;
    default:
        break;
    }
    return 0;
}

void COrvaneDlg::FetchNotifiedDevice(const char* szDevId)
{
    const std::string host = g_szCloudServer, user = g_szLoginUser, psw = g_szLoginPsw, id = szDevId;
    // The fetch and the reading of its answer run on the cloud worker; the records are added here.
    CloudWorker::Post(this, [this, host, user, psw, id]() -> CloudWorker::Delivery {
        std::vector<char> answer(kCloudAnswerSize);
        int len = kCloudAnswerSize;
        const int rc = CloudLoginWithDevId(host.c_str(), 80, user.c_str(), psw.c_str(), id.c_str(), answer.data(), &len);
        if (rc != CLOUD_OK) {
            WriteLog(6, "COrvaneDlg::OnCloudNotify(): device %s not fetched, code=%d", id.c_str(), rc);
            return {};
        }
        auto read = std::make_shared<CloudAnswer>();
        ReadCloudAnswer(answer.data(), static_cast<size_t>(len), *read);
        return [this, read, id] { AddNotifiedDevices(*read, id); };
    });
}

void COrvaneDlg::AddNotifiedDevices(const CloudAnswer& answer, const std::string& devId)
{
    if (m_bCanClose)
        return;
    for (const CloudDevEntry& e : answer.entries) {
        // The answer may list more of the account: only the device notified about is added.
        if (e.strDevId != devId) {
            WriteLog(6, "COrvaneDlg::OnCloudNotify(): device %.64s of the answer was not notified, left out",
                     e.strDevId.c_str());
            continue;
        }
        DevInfoRecord r;
        if (!BuildCloudRecord(e, CloudRecordUse::Notify, r) || DevSNExists(r.DevSN))
            continue;
        BringUpCloudRecord(r, !r.UseP2P);
    }
    RefreshDevTree();
}

void COrvaneDlg::ReaddressCloudDevice(const char* szDevId, const std::string& text)
{
    DevInfoRecord copy;
    bool found = false;
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, szDevId) == 0) {
            copy = r;
            found = true;
            break;
        }
    if (!found)
        return;
    std::string ip, why;
    int ptzPort = 0, videoPort = 0;
    if (!ParseReaddress(text, ip, ptzPort, videoPort, why) || !FitsField(copy.IPAddr, ip)) {
        WriteLog(6, "COrvaneDlg::OnCloudNotify(): device %s not re-addressed, %s", szDevId,
                 why.empty() ? "address too long" : why.c_str());
        return;
    }
    RemoveDevice(szDevId);
    CopyText(copy.IPAddr, ip);
    copy.PtzPort = ptzPort;
    copy.VideoPort = videoPort;
    // The copy's run-time state belonged to the records just removed.
    copy.bRecording = copy.bWatching = copy.bAlarmFlash = 0;
    copy.nTime = 0;
    copy.szSchemeName[0] = 0;
    copy.nFlashCount = copy.nFlashPhase = 0;
    copy.lDevLinkId = copy.lStreamId1 = copy.lStreamId2 = copy.lLoginStreamId = 0;
    copy.pRtspEvent1 = copy.pRtspEvent2 = nullptr;
    BringUpCloudRecord(copy, true);
}
