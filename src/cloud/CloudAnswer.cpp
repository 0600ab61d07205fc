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

int Number(const char* text) { return std::atoi(text); }

bool Is(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

// The `network` block of a device's registration text.
void ReadRegInfo(const char* text, CloudDevEntry& e)
{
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
    e.strP2pServer = p2pServer;
}

// The digit of a channel in a channel-state text: 0 beyond its end and for anything else.
int ChannelState(const std::string& states, int i)
{
    if (static_cast<size_t>(i) >= states.size())
        return 0;
    const char c = states[static_cast<size_t>(i)];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

} // namespace

bool ReadCloudAnswer(const char* text, size_t len, CloudAnswer& out)
{
    out = CloudAnswer{};
    TiXmlDocument doc;
    if (!CloudParseXml(text, len, doc) || !doc.RootElement())
        return false;
    std::string ip, p2p, rootP2p, relay;
    for (const TiXmlElement* c = doc.RootElement()->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* v = GetElementText(c);
        if (Is(c, "ls")) {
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
            p2p = rootP2p = v;
        } else if (Is(c, "relaysvrlist")) {
            relay = v;
        }
        if (out.nErr != 0)
            break;
    }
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

bool CloudEntryFits(const CloudDevEntry& e, const char* szCaller)
{
    // The service, the P2P pull and the notifications all know a cloud device by its id.
    if (e.strDevId.empty()) {
        WriteLog(3, "%s: a device without DevID left out", szCaller);
        return false;
    }
    const std::string password = CloudDevPassword(e.strLoginPass);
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
    if (r.DevType == 4) {
        r.CfgPort = r.PtzPort;
        r.PtzPort = r.VideoPort;
        r.VideoPort = r.VideoPort - 1;
        r.RtpOverRtsp = 2;
    } else {
        r.RtpOverRtsp = 1;
    }
}

void BuildLoginRecords(const CloudAnswer& answer, std::list<DevInfoRecord>& out)
{
    // The serials listed so far (a recorder's channels share its serial).
    std::unordered_set<std::string> serials;
    for (const DevInfoRecord& r : out)
        serials.insert(r.DevSN);
    for (const CloudDevEntry& e : answer.entries) {
        if (e.strDevIp.empty() || serials.count(e.strDevSn) || !CloudEntryFits(e, "CLoginDlg::CloudLogin"))
            continue;
        DevInfoRecord& r = out.emplace_back();
        CopyText(r.DevId, e.strDevId);
        CopyText(r.DevSN, e.strDevSn);
        CopyText(r.DevName, e.strDevName);
        r.DevType = CloudDevType(e.nDevType);
        CopyText(r.IPAddr, e.strDevIp);
        r.WebPort = e.nWebPort;
        r.PtzPort = e.nPtzPort;
        r.VideoPort = e.nVideoPort;
        r.Online = e.nOnline > 0 ? 1 : 0;
        CopyText(r.LoginName, e.strLoginUser);
        CopyText(r.LoginPsw, CloudDevPassword(e.strLoginPass));
        int channels = e.nChannelCount;
        if (channels > kCloudMaxNvrChannels || channels < 0) {
            WriteLog(6, "CLoginDlg::CloudLogin: channel count %d of device %s refused", channels, r.DevId);
            channels = 0;
        }
        r.NVRChannels = channels;
        // The service knows the device at its registered address when it answers from there.
        if (e.strDevIp == e.strIp) {
            CopyText(r.IPAddr, e.strRegIp);
            r.PtzPort = e.nRegPtz;
            r.WebPort = e.nRegWeb;
            r.VideoPort = e.nRegVideo;
        }
        r.nPltDev = 1;
        SetCloudDevicePorts(r);
        CopyText(r.Resolution, "cif");
        CopyText(r.DefRes, "cif");
        if (!r.DevName[0])
            CopyText(r.DevName, r.DevId);
        CopyText(r.GroupName, "Default");
        r.UseP2P = 1;
        r.VisitMod = 3;
        CopyText(r.p2pSvr, e.strP2pServer);
        CopyText(r.p2pSvrList, e.strRelaySvrList);
        serials.insert(r.DevSN);
        if (r.DevType != 4)
            continue;
        const std::string states = r.Online ? e.strChannelState : std::string();
        for (int i = 0; i < channels; ++i) {
            DevInfoRecord& ch = out.emplace_back(r);
            std::snprintf(ch.DevName, sizeof ch.DevName, "Channel-%d", i + 1);
            ch.CurNVRChannel = i + 1;
            ch.Online = ChannelState(states, i);
        }
    }
}

bool BuildNotifyRecord(const CloudDevEntry& e, DevInfoRecord& r)
{
    if (e.strDevIp.empty() || !CloudEntryFits(e, "COrvaneDlg::OnCloudNotify"))
        return false;
    r = DevInfoRecord();
    CopyText(r.DevId, e.strDevId);
    CopyText(r.DevSN, e.strDevSn);
    CopyText(r.DevName, e.strDevName.empty() ? e.strDevId : e.strDevName);
    r.DevType = CloudDevType(e.nDevType);
    CopyText(r.IPAddr, e.strDevIp);
    r.WebPort = e.nWebPort;
    r.PtzPort = e.nPtzPort;
    r.Online = e.nOnline > 0 ? 1 : 0;
    r.VideoPort = e.nVideoPort;
    CopyText(r.LoginName, e.strLoginUser);
    CopyText(r.LoginPsw, CloudDevPassword(e.strLoginPass));
    r.nPltDev = 1;
    if (e.bRegIp && e.strRegIp == e.strIp) {
        CopyText(r.IPAddr, e.strRegIp);
        r.PtzPort = e.nRegPtz;
        r.WebPort = e.nRegWeb;
        r.VideoPort = e.nRegPh;
    }
    if (r.PtzPort == 0)
        r.UseP2P = 1;
    if (r.DevType == 4) {
        r.VisitMod = 1;
        r.RtpOverRtsp = 2;
    } else {
        r.RtpOverRtsp = 1;
    }
    CopyText(r.Resolution, "cif");
    CopyText(r.DefRes, "cif");
    CopyText(r.GroupName, "Default");
    if (r.UseP2P) {
        r.VisitMod = 3;
        CopyText(r.p2pSvr, e.strRootP2pServer);
        CopyText(r.p2pSvrList, e.strRelaySvrList);
    }
    return true;
}
