/*
 * Turns the cloud service's XML answers into CloudDevEntry values and those into DevInfoRecord
 * values. ReadCloudAnswer walks the root's children in document order and passes each `ls` element
 * to ReadEntry, which passes the `devreginfo` text to ReadRegInfo; the answer's `ip`, `p2pserver`
 * and `relaysvrlist` seen so far are copied into each entry as it starts. BuildCloudRecord checks
 * an entry with CloudEntryFits and fills a record by the rules of its CloudRecordUse.
 * BuildLoginRecords runs it over a whole answer and adds one CloudChannelRecord per recorder
 * channel.
 */
#include "cloud/CloudAnswer.h"

#include "app/AppHelpers.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "cloud/CloudXml.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

// atoi gives 0 for a missing or non-numeric text, so a port or count element without digits reads
// as 0.
int Number(const char* text) { return std::atoi(text); }

bool Is(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

// The `network` block of a device's registration text.
void ReadRegInfo(const char* text, CloudDevEntry& e)
{
    // An empty, unparsable or rootless text, or one without a `network` block, leaves every bReg
    // flag false, so the Add and Notify records keep the answer's own address and ports.
    if (!*text)
        return;
    TiXmlDocument doc;
    if (!CloudParseXml(text, std::strlen(text), doc) || !doc.RootElement())
        return;
    const TiXmlElement* net = doc.RootElement()->FirstChildElement("network");
    if (!net)
        return;
    for (const TiXmlElement* c = net->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* v = GetElementText(c);
        // A flag is set whenever its element is present, even with empty text (the value then
        // reads 0 or ""); a repeated element overwrites the earlier one.
        if (Is(c, "ip")) {
            e.bRegIp = true;
            e.strRegIp = v;
        } else if (Is(c, "web")) {
            e.bRegWeb = true;
            e.nRegWeb = Number(v);
        } else if (Is(c, "ptz")) {
            e.bRegPtz = true;
            e.nRegPtz = Number(v);
        } else if (Is(c, "video")) {
            e.bRegVideo = true;
            e.nRegVideo = Number(v);
        } else if (Is(c, "ph")) {
            e.bRegPh = true;
            e.nRegPh = Number(v);
        }
    }
}

void ReadEntry(const TiXmlElement* ls, CloudDevEntry& e, std::string& p2pServer)
{
    for (const TiXmlElement* c = ls->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* v = GetElementText(c);
        const char* name = c->Value();
        // Most devices list these first; the names are compared exactly.
        if (std::strcmp(name, "DevID") == 0)
            e.strDevId = v;
        else if (std::strcmp(name, "devsn") == 0)
            e.strDevSn = v;
        else if (std::strcmp(name, "devname") == 0)
            e.strDevName = v;
        else if (std::strcmp(name, "devtype") == 0)
            e.nDevType = Number(v);
        else if (std::strcmp(name, "devip") == 0)
            e.strDevIp = v;
        else if (std::strcmp(name, "devwebport") == 0)
            e.nWebPort = Number(v);
        else if (std::strcmp(name, "devptzport") == 0)
            e.nPtzPort = Number(v);
        else if (std::strcmp(name, "devvideoport") == 0)
            e.nVideoPort = Number(v);
        else if (std::strcmp(name, "devisonline") == 0)
            e.nOnline = Number(v);
        else if (std::strcmp(name, "devloginuser") == 0)
            e.strLoginUser = v;
        else if (std::strcmp(name, "devloginpass") == 0)
            e.strLoginPass = v;
        else if (std::strcmp(name, "devchannelcount") == 0)
            e.nChannelCount = Number(v);
        else if (std::strcmp(name, "devchannelstate") == 0)
            e.strChannelState.assign(v, strnlen(v, 64));
        else if (std::strcmp(name, "devreginfo") == 0)
            ReadRegInfo(v, e);
        else if (std::strcmp(name, "p2pserver") == 0)
            p2pServer = v;
    }
    // `p2pServer` belongs to ReadCloudAnswer and outlives this entry, so a `p2pserver` anywhere
    // inside this `ls` counts here and is also carried into every later entry until the root names
    // another.
    e.strP2pServer = p2pServer;
}

} // namespace

bool ReadCloudAnswer(const char* text, size_t len, CloudAnswer& out)
{
    // Reset first, so a false return leaves an empty answer with nErr 0.
    out = CloudAnswer{};
    TiXmlDocument doc;
    if (!CloudParseXml(text, len, doc) || !doc.RootElement())
        return false;
    // Running values: each `ls` takes only those set by elements before it; an `ip` after the
    // first `ls` reaches only the entries that follow it.
    std::string ip, p2p, rootP2p, relay;
    for (const TiXmlElement* c = doc.RootElement()->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* v = GetElementText(c);
        if (Is(c, "ls")) {
            // Past the bound a device is only counted; its `ls` is not read, so a `p2pserver`
            // inside it is not carried on.
            if (out.entries.size() >= kCloudMaxAnswerRecords) {
                ++out.nLeftOut;
                continue;
            }
            CloudDevEntry& e = out.entries.emplace_back();
            e.strIp = ip;
            e.strRelaySvrList = relay;
            e.strRootP2pServer = rootP2p;
            ReadEntry(c, e, p2p);
        } else if (Is(c, "err")) {
            out.nErr = Number(v);
        } else if (Is(c, "ip")) {
            ip = v;
        } else if (Is(c, "p2pserver")) {
            // A root `p2pserver` sets both the running value that `ls` elements may change and the
            // root-only value that Notify records use.
            p2p = rootP2p = v;
        } else if (Is(c, "relaysvrlist")) {
            relay = v;
        }
        // Checked after every child: a zero `err` lets the walk go on, a non-zero one ends it with
        // the entries read so far kept.
        if (out.nErr != 0)
            break;
    }
    if (out.nLeftOut > 0)
        WriteLog(3, "CloudAnswer: %zu devices of one answer left out, an answer makes at most %zu device records",
                 out.nLeftOut, kCloudMaxAnswerRecords);
    return true;
}

int CloudDevType(int nCode)
{
    switch (nCode) {
    case 100: return 1;
    case 200:
    case 400: return 4;
    default: return 0;  // 300 (encoder) and anything unknown
    }
}

std::string CloudDevPassword(const std::string& text)
{
    if (g_szQuenzNumber[0] == 0)
        return text;
    char digest[33];
    PasswordDigest(text.c_str(), digest);
    return digest;
}

bool CloudEntryFits(const CloudDevEntry& e, const char* szCaller, bool bAnswerLogin)
{
    // The service, the P2P pull and the notifications all know a cloud device by its id.
    if (e.strDevId.empty()) {
        WriteLog(3, "%s: a device without DevID left out", szCaller);
        return false;
    }
    const std::string password = CloudDevPassword(e.strLoginPass);
    // The password is checked in the form the record stores. Rows hold references, and the loop
    // below finds the login rows by address, not by name.
    const struct {
        const char* name;
        const std::string& text;
        size_t fileSize;
    } fields[] = {
        {"DevID", e.strDevId, FileSizeOfRoom(sizeof(DevInfoRecord::DevId))},
        {"devsn", e.strDevSn, FileSizeOfRoom(sizeof(DevInfoRecord::DevSN))},
        {"devip", e.strDevIp, FileSizeOfRoom(sizeof(DevInfoRecord::IPAddr))},
        {"devreginfo ip", e.strRegIp, FileSizeOfRoom(sizeof(DevInfoRecord::IPAddr))},
        {"devloginuser", e.strLoginUser, FileSizeOfRoom(sizeof(DevInfoRecord::LoginName))},
        {"devloginpass", password, FileSizeOfRoom(sizeof(DevInfoRecord::LoginPsw))},
        {"p2pserver", e.strP2pServer, FileSizeOfRoom(sizeof(DevInfoRecord::p2pSvr))},
        {"relaysvrlist", e.strRelaySvrList, FileSizeOfRoom(sizeof(DevInfoRecord::p2pSvrList))},
    };
    for (const auto& f : fields) {
        // Without bAnswerLogin (the Add use) the answer's user and password never reach the
        // record, so their length cannot refuse the device.
        if (!bAnswerLogin && (&f.text == &e.strLoginUser || &f.text == &password))
            continue;
        // The first field that does not fit ends the check; the log shows fileSize minus one as
        // the limit and at most 64 characters of the id.
        if (!FitsFileField(f.text, f.fileSize)) {
            WriteLog(3, "%s: device %.64s left out, its %s does not fit %zu bytes", szCaller, e.strDevId.c_str(), f.name,
                     f.fileSize - 1);
            return false;
        }
    }
    return true;
}

void SetCloudDevicePorts(DevInfoRecord& r)
{
    // For a recorder with PtzPort 6000 and VideoPort 554: CfgPort becomes 6000, PtzPort 554 and
    // VideoPort 553. Any other type keeps its ports.
    if (r.DevType == 4) {
        r.CfgPort = r.PtzPort;
        r.PtzPort = r.VideoPort;
        r.VideoPort = r.VideoPort - 1;
        r.RtpOverRtsp = 2;
    } else {
        r.RtpOverRtsp = 1;
    }
}

namespace {

const char* CallerOf(CloudRecordUse use)
{
    // These names appear in the log lines of CloudEntryFits and BuildCloudRecord; the fallback
    // below serves a value outside the enumerators.
    switch (use) {
    case CloudRecordUse::Login: return "CLoginDlg::CloudLogin";
    case CloudRecordUse::Notify: return "COrvaneDlg::OnCloudNotify";
    case CloudRecordUse::Add: return "CSettingDevInfoDlg::AddP2pDevice()";
    }
    return "cloud";
}

} // namespace

bool BuildCloudRecord(const CloudDevEntry& e, CloudRecordUse use, DevInfoRecord& r)
{
    const char* caller = CallerOf(use);
    // A device without address is dropped with no log line. For Add the answer's login is not
    // checked, since the form supplies it.
    if (e.strDevIp.empty() || !CloudEntryFits(e, caller, use != CloudRecordUse::Add))
        return false;
    // Starting from a default record leaves every field not set below at its default, the login
    // fields of an Add included.
    r = DevInfoRecord();
    CopyText(r.DevId, e.strDevId);
    CopyText(r.DevSN, e.strDevSn);
    CopyText(r.DevName, e.strDevName.empty() ? e.strDevId : e.strDevName);
    r.DevType = CloudDevType(e.nDevType);
    CopyText(r.IPAddr, e.strDevIp);
    r.WebPort = e.nWebPort;
    r.PtzPort = e.nPtzPort;
    r.VideoPort = e.nVideoPort;
    r.Online = e.nOnline > 0 ? 1 : 0;
    // The add keeps the login typed in its form; the others take the answer's.
    if (use != CloudRecordUse::Add) {
        CopyText(r.LoginName, e.strLoginUser);
        CopyText(r.LoginPsw, CloudDevPassword(e.strLoginPass));
    }
    // A notification's device brings no channels.
    if (use != CloudRecordUse::Notify) {
        int channels = e.nChannelCount;
        // A count such as 300 or -1 is logged at level 6 and becomes 0, so BuildLoginRecords makes
        // no channel records for it.
        if (channels > kCloudMaxNvrChannels || channels < 0) {
            WriteLog(6, "%s: channel count %d of device %s refused", caller, channels, r.DevId);
            channels = 0;
        }
        r.NVRChannels = channels;
    }
    r.nPltDev = 1;
    // The service knows the device at its registered address when it answers from there.
    switch (use) {
    case CloudRecordUse::Login:
        // Login replaces the values even when the `network` block lacked them, which gives an
        // empty address or port 0.
        if (e.strDevIp == e.strIp) {
            CopyText(r.IPAddr, e.strRegIp);
            r.PtzPort = e.nRegPtz;
            r.WebPort = e.nRegWeb;
            r.VideoPort = e.nRegVideo;
        }
        break;
    case CloudRecordUse::Add:
        // Only what the registration holds replaces the answer's values.
        if (e.strDevIp == e.strIp) {
            if (e.bRegIp)
                CopyText(r.IPAddr, e.strRegIp);
            if (e.bRegPtz)
                r.PtzPort = e.nRegPtz;
            if (e.bRegWeb)
                r.WebPort = e.nRegWeb;
            if (e.bRegVideo)
                r.VideoPort = e.nRegVideo;
        }
        break;
    case CloudRecordUse::Notify:
        // Notify also needs the registered address itself to match the answer's `ip`, and it takes
        // the video port from `ph`, not from `video`.
        if (e.bRegIp && e.strRegIp == e.strIp) {
            CopyText(r.IPAddr, e.strRegIp);
            r.PtzPort = e.nRegPtz;
            r.WebPort = e.nRegWeb;
            r.VideoPort = e.nRegPh;
        }
        break;
    }
    // Only Notify keeps the ports as read. Login and Add reshuffle a recorder's ports with
    // SetCloudDevicePorts and always go through P2P.
    if (use == CloudRecordUse::Notify) {
        // Reached at its address when it has a command port, else through P2P.
        r.UseP2P = r.PtzPort == 0 ? 1 : 0;
        if (r.DevType == 4) {
            r.VisitMod = 1;
            r.RtpOverRtsp = 2;
        } else {
            r.RtpOverRtsp = 1;
        }
    } else {
        SetCloudDevicePorts(r);
        r.UseP2P = 1;
    }
    CopyText(r.Resolution, "cif");
    CopyText(r.DefRes, "cif");
    CopyText(r.GroupName, "Default");
    // VisitMod 3 overrides the 1 that a Notify recorder got above.
    if (r.UseP2P) {
        r.VisitMod = 3;
        // A notification's device takes the answer's own P2P server, not one named inside a device.
        CopyText(r.p2pSvr, use == CloudRecordUse::Notify ? e.strRootP2pServer : e.strP2pServer);
        CopyText(r.p2pSvrList, e.strRelaySvrList);
    }
    return true;
}

DevInfoRecord CloudChannelRecord(const DevInfoRecord& nvr, const std::string& states, int i)
{
    DevInfoRecord ch = nvr;
    std::snprintf(ch.DevName, sizeof ch.DevName, "Channel-%d", i + 1);
    ch.CurNVRChannel = i + 1;
    const char c = static_cast<size_t>(i) < states.size() ? states[static_cast<size_t>(i)] : 0;
    // With states "1031": i 0 gives Online 1, i 1 gives 0, i 2 gives 3, and i 7 (past the end)
    // gives 0; a non-digit such as 'x' also gives 0.
    ch.Online = c >= '0' && c <= '9' ? c - '0' : 0;
    return ch;
}

void BuildLoginRecords(const CloudAnswer& answer, std::list<DevInfoRecord>& out)
{
    // The serials listed so far (a recorder's channels share its serial).
    std::unordered_set<std::string> serials;
    // Seeded from the list, so a device already listed is skipped. Channels copy their recorder's
    // serial, so one serial covers a recorder and all its channels, and a serial repeated within
    // the answer is kept once.
    for (const DevInfoRecord& r : out)
        serials.insert(r.DevSN);
    // leftOut starts with the devices ReadCloudAnswer did not read, so one log line counts both.
    size_t made = 0, leftOut = answer.nLeftOut;
    for (const CloudDevEntry& e : answer.entries) {
        if (serials.count(e.strDevSn))
            continue;
        DevInfoRecord r;
        if (!BuildCloudRecord(e, CloudRecordUse::Login, r))
            continue;
        // A device comes with all its channels or not at all.
        const size_t records = 1 + (r.DevType == 4 ? static_cast<size_t>(r.NVRChannels) : 0);
        // With 990 records made, a recorder of 16 channels needs 17 and is left out, yet a later
        // camera needing 1 still fits.
        if (made + records > kCloudMaxAnswerRecords) {
            ++leftOut;
            continue;
        }
        made += records;
        serials.insert(r.DevSN);
        out.push_back(r);
        if (r.DevType != 4)
            continue;
        // An offline recorder gets every channel offline, whatever the states text says.
        const std::string states = r.Online ? e.strChannelState : std::string();
        for (int i = 0; i < r.NVRChannels; ++i)
            out.push_back(CloudChannelRecord(r, states, i));
    }
    if (leftOut > 0)
        WriteLog(3, "CLoginDlg::CloudLogin: %zu devices of the account left out, one answer makes at most %zu device records",
                 leftOut, kCloudMaxAnswerRecords);
}
