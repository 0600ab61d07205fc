// The device page's add button: a local device becomes its records (five stream channels of an
// encoder, one record otherwise), each brought up at once and stored; a relay node goes to its
// own branch; the cloud form to the cloud service.
#include "devices/SettingDevInfoDlg.h"
#include "devices/FoundDeviceAdd.h"

#include "components/xr/XR.h"
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudSettings.h"
#include "cloud/CloudWorker.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "liveview/RtspEvents.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Empty text gives 0; otherwise std::atoi reads the leading digits, so "554x" gives 554 and text
// with no leading number gives 0, the same value an empty port stores.
int PortValue(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

// Counts UTF-16 units of the text rather than UTF-8 bytes, so the 260 limit on the address is a
// character limit: a two-character Chinese name is 6 bytes but counts as 2.
size_t CharCount(const std::string& utf8) { return static_cast<size_t>(QString::fromStdString(utf8).size()); }

} // namespace

// An empty replace id means OnCloudAddAnswer removes nothing before it applies the answer.
void CSettingDevInfoDlg::AddP2pDevice() { StartCloudAdd(std::string()); }

// A non-empty replaceDevId makes this a modify: that cloud device is removed only when the answer
// arrives and would add it again.
void CSettingDevInfoDlg::StartCloudAdd(const std::string& replaceDevId)
{
    // One query at a time: a second click waits for the first answer.
    if (m_bCloudAddRunning) {
        WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): a cloud query is still on its way");
        return;
    }
    // The four fields are read once here; the worker and the answer both use this copy, so later
    // edits to the page do not change a query already sent.
    CloudAddForm form{m_pEditAddress->text().toStdString(), m_pEditLogin->text().toStdString(),
                      m_pEditPassword->text().toStdString(), m_pCmbGroup->currentText().toStdString()};
    CloudAddTarget target;
    // Each refused case returns before m_bCloudAddRunning is set, so a refused form never blocks
    // the next click; NoGroup returns with no focus change.
    switch (PrepareCloudAdd(form, GetCloudSettings().strDomainName, target)) {
    case CloudAddCheck::Ok: break;
    case CloudAddCheck::NoGroup: return;
    case CloudAddCheck::FocusDomain: m_pEditAddress->setFocus(); return;
    case CloudAddCheck::FocusLogin: m_pEditLogin->setFocus(); return;
    case CloudAddCheck::FocusPassword: m_pEditPassword->setFocus(); return;
    // The limits shown are the sizes of the matching fields in m_stCurDevInfo.
    case CloudAddCheck::LoginTooLong: ShowTooLong(575, FieldFileSize(m_stCurDevInfo.LoginName)); return;
    case CloudAddCheck::PasswordTooLong: ShowTooLong(576, FieldFileSize(m_stCurDevInfo.LoginPsw)); return;
    }
    // Cleared only at the start of OnCloudAddAnswer, so the button stays blocked from here until
    // the answer is taken.
    m_bCloudAddRunning = true;
    WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): asking %s for device %s", target.strServer.c_str(),
             target.strDevId.c_str());
    // The query runs on the cloud worker; the page takes the answer when it comes.
    CloudWorker::Post(this, [this, form, target, replaceDevId]() -> CloudWorker::Delivery {
        // RequestCloudAdd runs on the worker thread; only the returned callable touches the page.
        auto answer = std::make_shared<CloudAddAnswer>(RequestCloudAdd(target, form));
        return [this, answer, form, target, replaceDevId] { OnCloudAddAnswer(*answer, form, target, replaceDevId); };
    });
}

void CSettingDevInfoDlg::OnCloudAddAnswer(const CloudAddAnswer& answer, const CloudAddForm& form,
                                          const CloudAddTarget& target, const std::string& replaceDevId)
{
    // Cleared before anything else, so every answer, including one that adds nothing, reopens the
    // add button.
    m_bCloudAddRunning = false;
    // A modify removes the device only when the answer brings it back.
    if (!replaceDevId.empty()) {
        // bShow is 0, so DeleteDeviceById refreshes the tree but neither saves nor shows a
        // message; saving comes from sink.Added if the answer adds.
        if (CloudAddWouldAdd(answer, target, replaceDevId))
            DeleteDeviceById(replaceDevId.c_str(), 0);
        else
            WriteLog(6, "CSettingDevInfoDlg::ModifyCloudDevice(): device %s kept, the answer adds nothing",
                     replaceDevId.c_str());
    }
    // ApplyCloudAdd reports back only through these four callbacks.
    CloudAddSink sink;
    sink.ShowNotice = [this](const QString& text) {
        // With no message dialog the notice is dropped.
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(text, RESMSG_NOTICE);
    };
    sink.BringUp = [](DevInfoRecord& r, bool bLoginStream) { BringUpCloudRecord(r, bLoginStream); };
    sink.AddToDefaultScheme = [](const DevInfoRecord& r) { RecordPageAddDevToDefaultScheme(r); };
    // The file is saved before the default scheme is built and the tree refreshed; a save failure
    // is reported after the success message 609.
    sink.Added = [this]() {
        const bool saved = SaveDevInfo();
        RecordPageCreateDefaultScheme();
        if (GetDeviceHooks().RefreshDevTree)
            GetDeviceHooks().RefreshDevTree();
        ShowMsg(609);
        if (!saved)
            ReportSaveFailure("DevInfo.xml");
    };
    ApplyCloudAdd(answer, form, target, sink);
}

// Every cloud record gets the shared device-link controller, its events and its stream objects;
// only a record marked for it also gets the login-only stream.
void CSettingDevInfoDlg::BringUpCloudRecord(DevInfoRecord& r, bool bLoginStream)
{
    r.DevLinkCtrl = g_pDevLinkCtrl;
    r.pDevLinkEvents = g_pDevLinkEvents;
    GiveStreamObjects(r);
    if (!bLoginStream)
        return;
    // The login-only P2P stream; an address over 255 characters would name another device once
    // cut, so such a record gets none.
    char url[4096];
    // snprintf returns the full length it would have written, including the trailing
    // "\r\nonlylogin=true", so an address cut at 4096 bytes still shows as too long at the next
    // check.
    const int len = std::snprintf(url, sizeof url, "p2p://%s@%s/mpeg4%s#%s\r\nonlylogin=true", r.DevId, r.p2pSvr, "cif",
                                  r.p2pSvrList);
    // A negative length or a missing stream fetcher leaves the record without a login stream and
    // writes no log.
    if (len > 255)
        WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): P2P address too long, DevName=%s", r.DevName);
    else if (len > 0 && g_pStreamFetchCtrl)
        r.lLoginStreamId = g_pStreamFetchCtrl->StreamFetchAddStream(url, r.LoginName, r.LoginPsw, r.RtpOverRtsp);
}

// Attaches the shared link objects, logs the record in and optionally sets its clock sync; the
// caller name only prefixes the log line.
void CSettingDevInfoDlg::LoginNewRecord(DevInfoRecord& rec, const char* szCaller, bool bTiming)
{
    rec.DevLinkCtrl = g_pDevLinkCtrl;
    rec.pDevLinkEvents = g_pDevLinkEvents;
    // Decoders pull no stream: they get no stream objects.
    if (rec.DevType != 2 && rec.DevType != 5) {
        GiveStreamObjects(rec);
    }
    // Without a controller lDevLinkId is left as it was and no timing is set; the log line still
    // runs.
    if (g_pDevLinkCtrl) {
        // A decoder always logs in the plain way.
        if (rec.VisitMod == 2 && rec.DevType != 2 && rec.DevType != 5)
            rec.lDevLinkId = g_pDevLinkCtrl->DevLinkLoginNat(rec.IPAddr, static_cast<uint16_t>(rec.PtzPort), rec.LoginName,
                                                             rec.LoginPsw);
        else
            rec.lDevLinkId = g_pDevLinkCtrl->DevLinkLogin(rec.IPAddr, rec.PtzPort, rec.LoginName, rec.LoginPsw);
        // Timing uses the global SyncTime settings: enable flag, difference and interval.
        if (bTiming)
            g_pDevLinkCtrl->DevLinkSetTiming(rec.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
    }
    if (rec.DevType == 2 || rec.DevType == 5)
        WriteLog(6, "%s:Add a device channel, DevName=%s, DevLinkId=%ld, ip=%s, port=%d, name=%s", szCaller, rec.DevName,
                 static_cast<long>(rec.lDevLinkId), rec.IPAddr, rec.PtzPort, rec.LoginName);
    else
        WriteLog(6, "%s:Add a device channel, DevLinkId=%ld, ip=%s, port=%d, name=%s", szCaller,
                 static_cast<long>(rec.lDevLinkId), rec.IPAddr, rec.PtzPort, rec.LoginName);
}

// Checks run in this order: blank or too-long fields (607), missing ports (607), a '#' (630), then
// duplicates (608); the first failure shows its message and stops.
void CSettingDevInfoDlg::OnBnClickedBtnDevAdd()
{
    // Cloud form: the usage report is posted at once on every click, whether or not StartCloudAdd
    // sends a query.
    if (m_bLocalDevice == 0) {
        AddP2pDevice();
        CloudWorker::Post([] { CloudReportUsage(); });
        return;
    }
    const Form f = ReadForm();
    if (f.group.empty() || f.name.empty() || f.address.empty() || f.login.empty() || f.password.empty() ||
        CharCount(f.address) >= 260) {
        ShowMsg(607);
        return;
    }
    // A decoder or a relay node may leave both ports empty.
    if (f.type != TYPE_DECODER && f.type != TYPE_ZEL && (f.videoPort.empty() || f.ptzPort.empty())) {
        ShowMsg(607);
        return;
    }
    // Only name, address and login are checked for '#'; the password and group are not.
    if (f.name.find('#') != std::string::npos || f.address.find('#') != std::string::npos ||
        f.login.find('#') != std::string::npos) {
        ShowMsg(630);
        return;
    }
    const int videoPort = PortValue(f.videoPort), ptzPort = PortValue(f.ptzPort);
    for (const DevInfoRecord& r : g_lstDevInfo) {
        if (f.name == r.DevName || (f.address == r.IPAddr && r.VideoPort == videoPort && r.PtzPort == ptzPort)) {
            ShowMsg(608);
            return;
        }
    }
    // A relay node is checked against device records only, then handed to AddZelServer.
    if (f.type == TYPE_ZEL) {
        AddZelServer(f);
        return;
    }
    AddLocalDevice(f);
}

// Every field is checked for length before any is copied, so a refused device leaves no partial
// record.
void CSettingDevInfoDlg::AddLocalDevice(const Form& f)
{
    DevInfoRecord rec;
    // Nothing typed is cut to fit: a text too long for its stored field is refused here.
    const std::string dvsLongest = f.type == TYPE_DVS ? f.name + "-" + LoadStringA(588) : f.name;
    if (!FitsField(rec.DevName, dvsLongest) || !FitsField(rec.DevId, f.name)) {
        ShowTooLong(568, FieldFileSize(rec.DevName));
        return;
    }
    // The test is repeated only to choose the message: 628 with the DevSN size when the serial
    // field is too small, else 572 with the IPAddr size.
    if (!FitsField(rec.IPAddr, f.address) || (f.visitMod == 2 && !FitsField(rec.DevSN, f.address))) {
        const bool sn = f.visitMod == 2 && !FitsField(rec.DevSN, f.address);
        ShowTooLong(sn ? 628 : 572, sn ? FieldFileSize(rec.DevSN) : FieldFileSize(rec.IPAddr));
        return;
    }
    if (!FitsField(rec.LoginName, f.login)) {
        ShowTooLong(575, FieldFileSize(rec.LoginName));
        return;
    }
    // When g_szQuenzNumber is set the stored password is PasswordDigest's output, not the typed
    // text, so the typed length is not checked.
    const bool digest = g_szQuenzNumber[0] != 0;
    if (!digest && !FitsField(rec.LoginPsw, f.password)) {
        ShowTooLong(576, FieldFileSize(rec.LoginPsw));
        return;
    }
    // A local device's DevId is its name; deletes and modifies find all of its records by this id.
    CopyText(rec.DevId, f.name);
    CopyText(rec.DevName, f.name);
    CopyText(rec.GroupName, f.group);
    CopyText(rec.IPAddr, f.address);
    // Mode 2 also stores the address as the serial number; the same mode picks the NAT login in
    // LoginNewRecord.
    if (f.visitMod == 2)
        CopyText(rec.DevSN, f.address);
    CopyText(rec.LoginName, f.login);
    if (digest) {
        char md5[33];
        PasswordDigest(f.password.c_str(), md5);
        CopyText(rec.LoginPsw, md5);
    } else {
        CopyText(rec.LoginPsw, f.password);
    }
    rec.VideoPort = PortValue(f.videoPort);
    rec.PtzPort = PortValue(f.ptzPort);
    rec.PtzAddr = PortValue(f.ptzAddr);
    rec.RtpOverRtsp = f.protocol;
    rec.VisitMod = f.visitMod;
    // Type index TYPE_NVR_KMD becomes DevType 4 with KmdNvr 1; any other index is stored as the
    // DevType itself.
    if (f.type == TYPE_NVR_KMD) {
        rec.DevType = 4;
        rec.KmdNvr = 1;
    } else {
        rec.DevType = f.type;
    }
    // An NVR keeps its PTZ port as its configuration port as well.
    if (rec.DevType == 4)
        rec.CfgPort = rec.PtzPort;
    // For types 1 and 4 stream choice 0 stores "cif" as both current and default resolution; any
    // other choice stores an empty string.
    if (rec.DevType == 1 || rec.DevType == 4) {
        const char* res = f.stream == 0 ? "cif" : "";
        CopyText(rec.Resolution, res);
        CopyText(rec.DefRes, res);
    }

    static const char kCaller[] = "CSettingDevInfoDlg::OnBnClickedBtnDevAdd()";
    // Each record is pushed under g_csGlobalLists; decoders (types 2 and 5) are not added to the
    // default scheme.
    auto append = [](const DevInfoRecord& r) {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        g_lstDevInfo.push_back(r);
        if (r.DevType != 2 && r.DevType != 5)
            RecordPageAddDevToDefaultScheme(r);
    };
    // Type 0 becomes one record per kDvsChannels entry, each a copy named DevId-channel text with
    // its own resolution, logged in separately without timing.
    if (rec.DevType == 0) {
        for (const DvsChannel& ch : kDvsChannels) {
            DevInfoRecord c = rec;
            CopyText(c.DevName, std::string(c.DevId) + "-" + LoadStringA(ch.nText));
            CopyText(c.Resolution, ch.szResolution);
            LoginNewRecord(c, kCaller, false);
            append(c);
        }
    } else {
        // Any other type is one record; it gets clock sync unless it is a decoder.
        LoginNewRecord(rec, kCaller, rec.DevType != 2 && rec.DevType != 5);
        append(rec);
    }
    // Saved only after all records are appended; the failure report comes after the success
    // message and the XR update notice.
    const bool saved = SaveDevInfo();
    RecordPageCreateDefaultScheme();
    if (GetDeviceHooks().RefreshDevTree)
        GetDeviceHooks().RefreshDevTree();
    ShowMsg(609);
    XR_NotifyUpdateDeviceList();
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
}
