/*
 * Turns the cloud form into device records. PrepareCloudAdd trims and checks the form and splits
 * its domain into device id and server. RequestCloudAdd makes the blocking device-information
 * query and parses its answer. CloudAddWouldAdd lets a modify see whether that answer would add
 * the device. ApplyCloudAdd turns the matching entries into records appended to g_lstDevInfo under
 * g_csGlobalLists, with one more record per recorder channel, while CloudAddSink carries out the
 * page's own steps.
 */
#include "cloud/CloudDeviceAdd.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "cloud/CloudClient.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string Trim(const std::string& s)
{
    // A text of nothing but blanks, tabs and line ends trims to empty, so " ab\t" gives "ab" and "
    // \r\n" gives "".
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool RecordExists(const char* devId, const char* devName)
{
    // A record counts only when both its id and its name match.
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, devId) == 0 && std::strcmp(r.DevName, devName) == 0)
            return true;
    return false;
}

// An entry that brings its own address and a serial nobody else has (the records of `exceptId`
// do not count).
bool EntryAddable(const CloudDevEntry& e, const std::string& exceptId)
{
    // An entry without an address is never added.
    if (e.strDevIp.empty())
        return false;
    // Any record with the same serial refuses the entry, except cloud records (nPltDev non-zero)
    // of `exceptId`, which a modify is about to replace.
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (e.strDevSn == r.DevSN && !(r.nPltDev != 0 && exceptId == r.DevId))
            return false;
    return true;
}

void Append(const DevInfoRecord& r)
{
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    g_lstDevInfo.push_back(r);
}

} // namespace

CloudAddCheck PrepareCloudAdd(CloudAddForm& form, const std::string& cloudDomain, CloudAddTarget& target)
{
    // Trimming comes first, so a login or password of blanks alone fails its emptiness check.
    form.strLogin = Trim(form.strLogin);
    form.strPassword = Trim(form.strPassword);
    if (form.strGroup.empty())
        return CloudAddCheck::NoGroup;
    if (form.strDomain.empty())
        return CloudAddCheck::FocusDomain;
    if (form.strLogin.empty())
        return CloudAddCheck::FocusLogin;
    if (form.strPassword.empty())
        return CloudAddCheck::FocusPassword;
    if (!FitsFileField(form.strLogin, FileSizeOfRoom(sizeof(DevInfoRecord::LoginName))))
        return CloudAddCheck::LoginTooLong;
    if (!FitsFileField(form.strPassword, FileSizeOfRoom(sizeof(DevInfoRecord::LoginPsw))))
        return CloudAddCheck::PasswordTooLong;
    std::string domain = Trim(form.strDomain);
    // With cloudDomain "x.y", the typed "A1" becomes "A1.x.y", and the first dot at index 2 gives
    // device id "A1" and server "x.y".
    if (domain.find('.') == std::string::npos)
        domain += "." + cloudDomain;
    // The split uses the first dot: ".x" has dot 0 and "A1." has nothing after its dot, so both
    // send the focus to the domain field.
    const size_t dot = domain.find('.');
    // No device id before the dot, no server after it, or a domain the record cannot keep whole.
    if (dot == 0 || dot + 1 >= domain.size() || !FitsFileField(domain, FileSizeOfRoom(sizeof(DevInfoRecord::DevDomainName))) ||
        !FitsFileField(domain.substr(0, dot), FileSizeOfRoom(sizeof(DevInfoRecord::DevId))))
        return CloudAddCheck::FocusDomain;
    form.strDomain = domain;
    target.strDomain = domain;
    target.strDevId = domain.substr(0, dot);
    target.strServer = domain.substr(dot + 1);
    return CloudAddCheck::Ok;
}

CloudAddAnswer RequestCloudAdd(const CloudAddTarget& target, const CloudAddForm& form)
{
    CloudAddAnswer a;
    std::vector<char> answer(kCloudAnswerSize);
    // In, the buffer's capacity; out, the body length the client wrote.
    int len = kCloudAnswerSize;
    a.nResult = CloudGetDevInfo(target.strServer.c_str(), 80, target.strDevId.c_str(), form.strLogin.c_str(),
                                form.strPassword.c_str(), answer.data(), &len);
    // The answer is parsed only after a successful exchange, so bParsed stays false on any client
    // failure.
    if (a.nResult == CLOUD_OK)
        a.bParsed = ReadCloudAnswer(answer.data(), static_cast<size_t>(len), a.answer);
    return a;
}

bool CloudAddWouldAdd(const CloudAddAnswer& a, const CloudAddTarget& target, const std::string& replaceDevId)
{
    if (a.nResult != CLOUD_OK || !a.bParsed)
        return false;
    // These are ApplyCloudAdd's checks, except that the replaced id's records are ignored for the
    // serial check and the entry must also pass CloudEntryFits.
    for (const CloudDevEntry& e : a.answer.entries)
        if (e.strDevId == target.strDevId && EntryAddable(e, replaceDevId) &&
            CloudEntryFits(e, "CSettingDevInfoDlg::ModifyCloudDevice()", false))
            return true;
    return false;
}

int ApplyCloudAdd(const CloudAddAnswer& a, const CloudAddForm& form, const CloudAddTarget& target, const CloudAddSink& sink)
{
    // A failed query shows a notice, but an unparsed answer returns 0 with no message.
    if (a.nResult != CLOUD_OK) {
        WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): the cloud query of %s failed, code=%d", target.strDevId.c_str(),
                 a.nResult);
        sink.ShowNotice(LoadStringW(1444));
        return 0;
    }
    if (!a.bParsed)
        return 0;
    int added = 0;
    for (const CloudDevEntry& e : a.answer.entries) {
        // The answer may list more than the device asked for: only that one is added.
        if (e.strDevId != target.strDevId) {
            WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): device %.64s of the answer was not asked for, left out",
                     e.strDevId.c_str());
            continue;
        }
        DevInfoRecord r;
        // With an empty exception id, a serial already held by any record blocks the entry.
        if (!EntryAddable(e, std::string()) || !BuildCloudRecord(e, CloudRecordUse::Add, r))
            continue;
        CopyText(r.LoginName, form.strLogin);
        CopyText(r.LoginPsw, form.strPassword);
        CopyText(r.GroupName, form.strGroup);
        CopyText(r.DevDomainName, target.strDomain);

        // No command-channel login: the device is reached through the P2P service.
        sink.BringUp(r, r.DevType == 1);
        Append(r);
        // A recorder (type 4) gets NVRChannels channel records, and any channel whose id and name
        // already exist is skipped.
        if (r.DevType == 4) {
            for (int i = 0; i < r.NVRChannels; ++i) {
                DevInfoRecord ch = CloudChannelRecord(r, e.strChannelState, i);
                if (RecordExists(ch.DevId, ch.DevName))
                    continue;
                // Cleared so that BringUp starts this channel without stream objects or a login
                // id.
                ch.pRtspEvent1 = ch.pRtspEvent2 = nullptr;
                ch.lLoginStreamId = 0;
                sink.BringUp(ch, false);
                ch.VisitMod = 3;
                CopyText(ch.p2pSvr, e.strP2pServer);
                CopyText(ch.p2pSvrList, e.strRelaySvrList);
                Append(ch);
            }
        }
        WriteLog(6, "CSettingDevInfoDlg::OnBnClickedBtnIpcAdd():Add a device channel, DevName=%s, DevLinkId=%ld, ip=%s, port=%d, name=%s",
                 r.DevName, static_cast<long>(r.lDevLinkId), r.IPAddr, r.PtzPort, r.LoginName);
        sink.AddToDefaultScheme(r);
        ++added;
    }
    // The service's error is reported even when entries were added, and a wrong login adds a
    // second text to the notice.
    if (a.answer.nErr != 0) {
        WriteLog(6, "CSettingDevInfoDlg::AddP2pDevice(): the service refused %s, err=%d", target.strDevId.c_str(),
                 a.answer.nErr);
        QString text = LoadStringW(1444);
        if (a.answer.nErr == kCloudErrWrongLogin)
            text += "," + LoadStringW(1505) + "!";
        sink.ShowNotice(text);
    }
    // Store and refresh run once, and only when something was added.
    if (added > 0)
        sink.Added();
    return added;
}
