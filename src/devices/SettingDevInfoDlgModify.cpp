// The device page's modify button. Four roads: a cloud device is removed and added again through
// the cloud; a new group or name is applied in place (the device stays online); a change of how
// the device is reached rebuilds it (its records go, a new record logs in, its windows reopen 4 s
// later); a relay node is renamed.
//
// The modify works on the page's own device: the live record with the DevId and DevName of
// m_stCurDevInfo, never on a copy that a click in another panel may have replaced since.
#include "devices/SettingDevInfoDlg.h"

#include "components/xr/XR.h"
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QComboBox>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kCaller = "CSettingDevInfoDlg::OnBnClickedBtnDevModify()";

int Num(const std::string& s) { return s.empty() ? 0 : std::atoi(s.c_str()); }

bool HasHash(const std::string& s) { return s.find('#') != std::string::npos; }

// The kinds whose own name the form edits (not the stream channels of an encoder or a recorder).
bool NameEditable(const DevInfoRecord& r)
{
    return r.DevType == 1 || r.DevType == 2 || r.DevType == 5 || (r.DevType == 4 && r.CurNVRChannel == 0);
}

std::vector<CVideoManagerDlg*> AllManagers()
{
    const DeviceHooks& h = GetDeviceHooks();
    std::vector<CVideoManagerDlg*> out;
    if (h.GetMainVideoManager && h.GetMainVideoManager())
        out.push_back(h.GetMainVideoManager());
    if (h.GetExtVideoManagers)
        for (CVideoManagerDlg* m : h.GetExtVideoManagers())
            out.push_back(m);
    return out;
}

// The run-time state a rebuilt record does not take over from the old one.
void ResetRunTime(DevInfoRecord& r)
{
    r.bRecording = r.bWatching = r.bAlarmFlash = 0;
    std::memset(r.szRecordPath, 0, sizeof r.szRecordPath);
    std::memset(r.szSchemeName, 0, sizeof r.szSchemeName);
    r.nFlashCount = r.nFlashPhase = 0;
    r.nTime = 0;
    r.nRecStreamType = r.nWatchStreamType = r.nRecAudio = 0;
    r.nMotionAlarmCode = r.nIoAlarmCode = 0;
    r.nBroadcastStatus = 0;
    r.lDevLinkId = r.lStreamId1 = r.lStreamId2 = 0;
    std::memset(r.szNvrChannelState, 0, sizeof r.szNvrChannelState);
    r.pRtspEvent1 = r.pRtspEvent2 = nullptr;
}

} // namespace

int CSettingDevInfoDlg::FindVideoWindow(const DevInfoRecord* pDev)
{
    if (!pDev || (pDev->DevType != 1 && pDev->DevType != 4))
        return -1;
    const DeviceHooks& h = GetDeviceHooks();
    CVideoManagerDlg* m = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr;
    if (!m)
        return -1;
    for (int i = 0; i < kVideoWndCount; ++i) {
        const CVideoWnd* w = m->m_pVideoWnd[i];
        if (!w || !w->m_bWatching || std::strcmp(w->m_DevInfo.DevId, pDev->DevId) != 0)
            continue;
        if (pDev->DevType == 4 && w->m_DevInfo.CurNVRChannel != pDev->CurNVRChannel)
            continue;
        return i;
    }
    return -1;
}

void CSettingDevInfoDlg::RenameInSchemes(const DevInfoRecord& rec)
{
    bool failed = false;
    RenameSchemeEntries(rec, &failed);
    if (failed)
        ReportSaveFailure("RecInfo.xml");
}

void CSettingDevInfoDlg::OnBnClickedBtnDevModify()
{
    if (m_bLocalDevice == 0) {
        ModifyCloudDevice();
        return;
    }
    const Form f = ReadForm();
    DevInfoRecord base = m_stCurDevInfo;
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, m_stCurDevInfo.DevId) == 0 && std::strcmp(r.DevName, m_stCurDevInfo.DevName) == 0) {
            base = r;
            break;
        }
    if (!m_stCurDevInfo.DevName[0] && f.type != TYPE_ZEL) {
        ShowMsg(612);
        return;
    }
    // A relay node has no device type to change.
    if (f.type != TYPE_ZEL && f.type != base.DevType + base.KmdNvr && Ask(629, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
        return;
    if (f.group.empty() || f.name.empty() || f.address.empty() || f.login.empty() || f.password.empty()) {
        ShowMsg(613);
        return;
    }
    if (f.type == TYPE_ZEL) {
        ModifyZelServer(f);
        return;
    }
    // Changed: the form differs from what it showed of the device in how the device is reached.
    const Form shown = FormOfRecord(base);
    const bool changed = f.address != shown.address || Num(f.videoPort) != Num(shown.videoPort) ||
                         Num(f.ptzPort) != Num(shown.ptzPort) || Num(f.ptzAddr) != Num(shown.ptzAddr) ||
                         f.login != shown.login || f.password != shown.password || f.protocol != shown.protocol ||
                         f.visitMod != shown.visitMod || f.type != shown.type ||
                         (base.DevType != 0 && f.stream != shown.stream);
    if (changed)
        ModifyRebuild(f, base);
    else
        ModifyInPlace(f, base);
}

void CSettingDevInfoDlg::ModifyCloudDevice()
{
    for (QLineEdit* e : {m_pEditAddress, m_pEditLogin, m_pEditPassword})
        if (e->text().isEmpty()) {
            e->setFocus();
            return;
        }
    char id[256];
    CopyText(id, m_pEditAddress->text().toUtf8().constData());
    if (char* dot = std::strchr(id, '.'))
        *dot = 0;
    bool found = false;
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (r.nPltDev != 0 && std::strcmp(r.DevId, id) == 0) {
            found = true;
            break;
        }
    if (!found)
        return;
    // The device is removed once the service's answer brings it back, never before.
    StartCloudAdd(id);
}

void CSettingDevInfoDlg::ModifyZelServer(const Form& f)
{
    const int port = Num(f.videoPort);
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (f.name != node.DevName)
            continue;
        if (f.address == node.IPAddr && node.nPort == port)
            return;
        ShowMsg(608);
        return;
    }
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (f.address != node.IPAddr || node.nPort != port)
            continue;
        if (f.name.size() >= sizeof node.DevName) {
            ShowTooLong(568, sizeof node.DevName);
            return;
        }
        CopyText(node.DevName, f.name);
        if (GetDeviceHooks().RefreshDevTree)
            GetDeviceHooks().RefreshDevTree();
        ShowMsg(614);
        // The node list keeps the new name for the next start.
        if (SaveZelInfo() != 0)
            ReportSaveFailure("ZelInfo.xml");
        return;
    }
}

void CSettingDevInfoDlg::ModifyInPlace(const Form& f, const DevInfoRecord& base)
{
    if (f.group == base.GroupName && f.name == base.DevName)
        return;
    const bool rename = f.name != base.DevName && NameEditable(base);
    if (rename) {
        if (HasHash(f.name)) {
            ShowMsg(630);
            return;
        }
        if (!FitsField(base.DevName, f.name)) {
            ShowTooLong(568, FieldFileSize(base.DevName));
            return;
        }
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevId, base.DevId) != 0 && f.name == r.DevName) {
                ShowMsg(608);
                return;
            }
    }
    std::string selectName;
    int nRecords = 0;
    bool recoverChanged = false;
    std::vector<CVideoManagerDlg*> managers = AllManagers();
    std::vector<bool> managerChanged(managers.size(), false);
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (std::strcmp(rec.DevId, base.DevId) != 0)
                continue;
            ++nRecords;
            const std::string oldName = rec.DevName;
            CopyText(rec.GroupName, f.group);
            if (NameEditable(rec)) {
                CopyText(rec.DevName, f.name);
                selectName = f.name;
                if (f.name != base.DevName) {
                    MaintRenameDeviceRow(rec);
                    // The device is asked for its system information again, for the new name.
                    if (base.OnvifDev != 1 && rec.DevLinkCtrl)
                        rec.DevLinkCtrl->WriteAUXStringEx(rec.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1012, 0, "");
                    RenameInSchemes(rec);
                }
            }
            // Every window that shows the record follows it: a window finds its record by name.
            for (size_t m = 0; m < managers.size(); ++m) {
                for (CVideoWnd* w : managers[m]->m_pVideoWnd) {
                    if (!w || !w->m_bWatching || std::strcmp(w->m_DevInfo.DevId, rec.DevId) != 0 ||
                        oldName != w->m_DevInfo.DevName)
                        continue;
                    CopyText(w->m_DevInfo.GroupName, rec.GroupName);
                    CopyText(w->m_DevInfo.DevName, rec.DevName);
                    managerChanged[m] = true;
                }
            }
        }
    }
    if (nRecords == 0) {
        ShowMsg(615);
        return;
    }
    for (size_t m = 0; m < managers.size(); ++m)
        if (managerChanged[m]) {
            managers[m]->CollectRecoverInfo();
            recoverChanged = true;
        }
    if (recoverChanged)
        SaveRecoverInfo();
    CopyText(m_stCurDevInfo.GroupName, f.group);
    if (NameEditable(m_stCurDevInfo))
        CopyText(m_stCurDevInfo.DevName, f.name);
    const bool saved = SaveDevInfo();
    const DeviceHooks& h = GetDeviceHooks();
    if (h.RefreshDevTree)
        h.RefreshDevTree();
    if (h.SelectDevTreeItem)
        h.SelectDevTreeItem(selectName.c_str());
    ShowMsg(614);
    XR_NotifyUpdateDeviceList();
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
}

void CSettingDevInfoDlg::ModifyRebuild(const Form& f, const DevInfoRecord& base)
{
    if (!RebuildAllowed(f, base))
        return;
    const std::string oldId = base.DevId;
    NoteNvrChannelWindows(base);
    const DeviceRemovalResult res = RemoveForRebuild(f, oldId);
    if (res.nRemoved == 0) {
        ShowMsg(615);
        return;
    }
    const DevInfoRecord first = AddRebuiltRecords(RebuiltRecord(f, base), f, res);
    FinishRebuild(oldId, first);
}

// The form's checks of a rebuild: false, with the operator told why, when it is refused.
bool CSettingDevInfoDlg::RebuildAllowed(const Form& f, const DevInfoRecord& base)
{
    if (f.type != TYPE_DECODER && (f.videoPort.empty() || f.ptzPort.empty())) {
        ShowMsg(613);
        return false;
    }
    if ((f.type == TYPE_DECODER || base.DevType == 2 || base.DevType == 5) && TVWallUnbindDecoder(base, 0) != 0) {
        ShowMsg(634);
        return false;
    }
    if (HasHash(f.name) || HasHash(f.address) || HasHash(f.login)) {
        ShowMsg(630);
        return false;
    }
    const int videoPort = Num(f.videoPort), ptzPort = Num(f.ptzPort);
    // Records of the device itself (its other channels) are not another device.
    for (const DevInfoRecord& r : g_lstDevInfo) {
        if (std::strcmp(r.DevId, base.DevId) == 0)
            continue;
        if (f.name == r.DevName ||
            (r.DevType != 4 && f.address == r.IPAddr && r.VideoPort == videoPort && r.PtzPort == ptzPort)) {
            ShowMsg(608);
            return false;
        }
    }
    const int newType = f.type == TYPE_NVR_KMD ? 4 : f.type;
    DevInfoRecord probe;
    const std::string longestName = newType == 0 ? f.address + "-" + LoadStringA(588) : f.name;
    if (!FitsField(probe.DevName, longestName) || !FitsField(probe.DevId, f.address)) {
        ShowTooLong(newType == 0 ? 572 : 568, FieldFileSize(probe.DevName));
        return false;
    }
    if (!FitsField(probe.IPAddr, f.address) || (f.visitMod == 2 && !FitsField(probe.DevSN, f.address))) {
        const bool sn = f.visitMod == 2 && !FitsField(probe.DevSN, f.address);
        ShowTooLong(sn ? 628 : 572, sn ? FieldFileSize(probe.DevSN) : FieldFileSize(probe.IPAddr));
        return false;
    }
    if (!FitsField(probe.LoginName, f.login)) {
        ShowTooLong(575, FieldFileSize(probe.LoginName));
        return false;
    }
    // A typed password that is stored as typed must fit (a kept or digested one always does).
    if (f.password != base.LoginPsw && g_szQuenzNumber[0] == 0 && !FitsField(probe.LoginPsw, f.password)) {
        ShowTooLong(576, FieldFileSize(probe.LoginPsw));
        return false;
    }
    return true;
}

// An NVR's channel windows close first and are noted for reopening.
void CSettingDevInfoDlg::NoteNvrChannelWindows(const DevInfoRecord& base)
{
    if (base.DevType != 4)
        return;
    const DeviceHooks& h = GetDeviceHooks();
    std::vector<std::pair<std::string, std::string>> watched;
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(base.DevId, r.DevId) == 0 && r.bWatching)
            watched.emplace_back(r.DevId, r.DevName);
    for (const auto& [id, name] : watched) {
        for (DevInfoRecord& r : g_lstDevInfo) {
            if (id != r.DevId || name != r.DevName)
                continue;
            const int wnd = FindVideoWindow(&r);
            DevInfoRecord copy = r;
            if (h.StopDeviceViews)
                h.StopDeviceViews(r, 1);
            if (wnd >= 0) {
                copy.pRtspEvent1 = copy.pRtspEvent2 = nullptr;
                m_lstReopen.push_back({copy, wnd});
            }
            break;
        }
    }
}

// Removes every record of the device; the windows that showed it are noted for reopening (a
// camera's under its new name and address).
DeviceRemovalResult CSettingDevInfoDlg::RemoveForRebuild(const Form& f, const std::string& oldId)
{
    DeviceRemovalOptions opt;
    opt.szCaller = kCaller;
    opt.nStopViewsFlag = 1;
    opt.bRelayReport = false;
    opt.bLoginStream = false;
    opt.bRepeatAll = true;
    opt.fnBeforeStop = [&](const DevInfoRecord& r) {
        if (!r.bWatching)
            return;
        const int wnd = FindVideoWindow(&r);
        if (wnd < 0)
            return;
        ReopenEntry e{r, wnd};
        e.rec.pRtspEvent1 = e.rec.pRtspEvent2 = nullptr;
        if (r.DevType == 1) {
            CopyText(e.rec.DevName, f.name);
            CopyText(e.rec.IPAddr, f.address);
            CopyText(e.rec.DevId, f.address);
        }
        m_lstReopen.push_back(e);
    };
    return RemoveDeviceRecords([&](const DevInfoRecord& r) { return oldId == r.DevId; }, opt);
}

// The new record: the device as it was, reached the way the form says.
DevInfoRecord CSettingDevInfoDlg::RebuiltRecord(const Form& f, const DevInfoRecord& base)
{
    DevInfoRecord rec = base;
    ResetRunTime(rec);
    // A password left as shown is the stored one (a digest stays a digest); a typed one is
    // digested when the deployment stores digests.
    if (f.password == base.LoginPsw) {
        CopyText(rec.LoginPsw, base.LoginPsw);
    } else if (g_szQuenzNumber[0] != 0) {
        char md5[33];
        PasswordDigest(f.password.c_str(), md5);
        CopyText(rec.LoginPsw, md5);
    } else {
        CopyText(rec.LoginPsw, f.password);
    }
    CopyText(rec.DevName, f.name);
    CopyText(rec.GroupName, f.group);
    CopyText(rec.IPAddr, f.address);
    CopyText(rec.LoginName, f.login);
    CopyText(rec.DevId, f.address);
    rec.VideoPort = Num(f.videoPort);
    rec.PtzPort = Num(f.ptzPort);
    rec.PtzAddr = Num(f.ptzAddr);
    rec.RtpOverRtsp = f.protocol;
    rec.VisitMod = f.visitMod;
    if (f.visitMod == 2)
        CopyText(rec.DevSN, f.address);
    rec.DevType = f.type == TYPE_NVR_KMD ? 4 : f.type;
    rec.KmdNvr = f.type == TYPE_NVR_KMD ? 1 : 0;
    rec.DevLinkCtrl = g_pDevLinkCtrl;
    rec.pDevLinkEvents = g_pDevLinkEvents;
    return rec;
}

// Brings the new record up (a DVS as its five channel records) where the old ones stood; the
// first record made.
DevInfoRecord CSettingDevInfoDlg::AddRebuiltRecords(DevInfoRecord rec, const Form& f, const DeviceRemovalResult& res)
{
    auto insertAt = [&](const DevInfoRecord& r) {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        auto at = g_lstDevInfo.end();
        if (res.bHasNext)
            for (auto it = g_lstDevInfo.begin(); it != g_lstDevInfo.end(); ++it)
                if (res.strNextDevId == it->DevId && res.strNextDevName == it->DevName) {
                    at = it;
                    break;
                }
        g_lstDevInfo.insert(at, r);
    };
    if (rec.DevType == 0) {
        static const struct {
            UINT nText;
            const char* szRes;
        } kChannels[5] = {{588, "10"}, {589, "20"}, {590, "30"}, {591, "40"}, {592, "cif"}};
        DevInfoRecord first;
        bool firstSet = false;
        for (const auto& ch : kChannels) {
            DevInfoRecord c = rec;
            CopyText(c.DevName, std::string(c.DevId) + "-" + LoadStringA(ch.nText));
            CopyText(c.Resolution, ch.szRes);
            c.Online = 0;
            LoginNewRecord(c, kCaller, false);
            insertAt(c);
            if (!firstSet) {
                first = c;
                firstSet = true;
            }
        }
        return first;
    }
    const char* stream = f.stream == 0 ? "cif" : "";
    CopyText(rec.Resolution, stream);
    CopyText(rec.DefRes, stream);
    if (rec.DevType == 4) {
        rec.CfgPort = rec.PtzPort;
        rec.PtzPort = rec.VideoPort + 1;
    }
    rec.NVRChannels = 0;
    rec.CurNVRChannel = 0;
    if (rec.OnvifDev == 1) {
        GiveStreamObjects(rec);
        rec.pRtspEvent1->m_bOnvifDevice = 1;
        rec.pRtspEvent2->m_bOnvifDevice = 1;
        // The alarm subscriber subscribes the new record again from its information.
        if (rec.lOnvifSubscription != 0) {
            OVF_UnSetCallBackAlarmInfo(rec.lOnvifSubscription);
            rec.lOnvifSubscription = 0;
        }
        std::memset(&rec.OnvifInfo, 0, sizeof rec.OnvifInfo);
        rec.nOnvifInfoTries = 0;
    } else {
        // Its state comes with the new login.
        rec.Online = 0;
        LoginNewRecord(rec, kCaller, rec.DevType != 2 && rec.DevType != 5);
    }
    insertAt(rec);
    return rec;
}

// The record schemes keep the device under its new id and name; the tree, the device file, the
// relay clients and the operator learn of the change, and the noted windows reopen.
void CSettingDevInfoDlg::FinishRebuild(const std::string& oldId, const DevInfoRecord& first)
{
    m_stCurDevInfo = first;
    bool schemeFailed = false, failed = false;
    MoveSchemeEntries(oldId.c_str(), first.DevId, &failed);
    schemeFailed = failed;
    if (first.DevType == 1) {
        RenameSchemeEntries(first, &failed);
        schemeFailed = schemeFailed || failed;
    }
    const DeviceHooks& h = GetDeviceHooks();
    if (h.RefreshDevTree)
        h.RefreshDevTree();
    const bool saved = SaveDevInfo();
    ShowMsg(614);
    XR_NotifyUpdateDeviceList();
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
    if (schemeFailed)
        ReportSaveFailure("RecInfo.xml");
    if (!m_lstReopen.empty())
        SetTimer(TIMER_REOPEN, 4000);
}
