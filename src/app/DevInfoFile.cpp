/*
 * Loads and saves the device file. LoadDevInfo loads it through LoadConfigFile with
 * kDefaultDevInfo as the default document. It then checks with DevInfoFits that every text fits
 * its record field before reading anything. The Read functions build fresh lists and swap them
 * into the globals under g_csGlobalLists. A save rebuilds the document: BuildDevInfo fills
 * DevList, GroupList and AlarmAudio from the lists through ConfigSave and numbers the result from
 * g_devBuilt. WriteDevInfoBytes writes it under g_devWriteLock, skipping a build older than the
 * last one on disk. The kDevFields and kAlarmLinkFields tables drive both reading and writing.
 */
#include "app/DevInfoFile.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "platform/FileIo.h"
#include "platform/TsanAnnotate.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

static const char kDefaultDevInfo[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
    "<DevInfo>\n"
    "\t<DevList />\n"
    "\t<GroupList>\n"
    "\t\t<Group>\n"
    "\t\t\t<GroupName nType=\"1\" >Default</GroupName>\n"
    "\t\t</Group>\n"
    "\t</GroupList>\n"
    "\t<AlarmAudio/>\n"
    "</DevInfo>";

constexpr size_t kDefaultDevInfoSize = 2048;

// These bind an element name to the DevInfoRecord member of the same name, as text or integer.
#define DEV_TEXT(Name) QV_TEXT_FIELD(DevInfoRecord, Name)
#define DEV_INT(Name) QV_INT_FIELD(DevInfoRecord, Name)

// The stored fields of a device, in the order the writer emits them.
static const XmlField kDevFields[] = {
    DEV_INT(DevType),      DEV_TEXT(DevSN),        DEV_TEXT(DevId),         DEV_TEXT(DevName),
    DEV_TEXT(GroupName),   DEV_TEXT(LoginName),    DEV_TEXT(LoginPsw),      DEV_TEXT(MACAddr),
    DEV_TEXT(IPAddr),      DEV_TEXT(NetMask),      DEV_TEXT(GateWay),       DEV_TEXT(DNS1),
    DEV_TEXT(DNS2),        DEV_TEXT(ProtocolType), DEV_TEXT(Resolution),    DEV_TEXT(DefRes),
    DEV_TEXT(Status),      DEV_INT(VisitMod),      DEV_INT(Online),         DEV_INT(UseP2P),
    DEV_INT(KmdNvr),       DEV_TEXT(p2pSvr),       DEV_TEXT(p2pSvrList),    DEV_INT(Auth),
    DEV_INT(EnableDHCP),   DEV_INT(PtzPort),       DEV_INT(CfgPort),        DEV_INT(NVRChannels),
    DEV_INT(CurNVRChannel), DEV_INT(PtzAddr),      DEV_INT(RtpOverRtsp),    DEV_INT(nPltDev),
    DEV_TEXT(DevDomainName), DEV_INT(VideoPort),   DEV_INT(WebPort),        DEV_INT(CurStoragePath),
    DEV_INT(OnvifDev),     DEV_TEXT(OnvifSerAddr),
};

// The fields read from and written to the children of each "AlarmLink<k>" element of a device.
static const XmlField kAlarmLinkFields[] = {
    QV_INT_FIELD(AlarmLinkageEntry, AlarmType),
    QV_INT_FIELD(AlarmLinkageEntry, OnOff),
    QV_INT_FIELD(AlarmLinkageEntry, CauseType),
    QV_INT_FIELD(AlarmLinkageEntry, AlarmTime),
    QV_TEXT_FIELD(AlarmLinkageEntry, VoiceFilePath),
};

// N of an element named "AlarmLink0" .. "AlarmLink8", else -1.
static int AlarmLinkIndex(const std::string& name)
{
    static const char kPrefix[] = "AlarmLink";
    constexpr size_t n = sizeof kPrefix - 1;
    // The name must be the prefix plus exactly one character, so "AlarmLink10" (11 characters) is
    // -1.
    if (name.size() != n + 1 || name.compare(0, n, kPrefix) != 0)
        return -1;
    char d = name[n];
    // "AlarmLink3" gives 3; "AlarmLink9" gives -1 because only digits below kAlarmLinkCount (9)
    // count.
    return d >= '0' && d < '0' + kAlarmLinkCount ? d - '0' : -1;
}

// True when every text of the file fits its field; else the first that does not.
static bool DevInfoFits(const TiXmlElement* root, TextOverLimit& over)
{
    const XmlFieldTable& table = TableOf<kDevFields>();
    const XmlFieldTable& linkTable = TableOf<kAlarmLinkFields>();
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (c->ValueStr() == "DevList") {
            // EntriesFit checks the stored fields of every "Dev"; the loop below then checks the
            // alarm linkage children, which kDevFields does not cover.
            if (!EntriesFit(c, "Dev", table, over))
                return false;
            // n counts devices from 1, so the report reads like "Dev 2, AlarmLink0, " followed by
            // what linkTable.Fits put in over.element.
            int n = 0;
            for (const TiXmlElement* dev = c->FirstChildElement("Dev"); dev; dev = dev->NextSiblingElement("Dev")) {
                ++n;
                for (const TiXmlElement* link = dev->FirstChildElement(); link; link = link->NextSiblingElement()) {
                    if (AlarmLinkIndex(link->ValueStr()) >= 0 && !linkTable.Fits(link, over)) {
                        over.element = "Dev " + std::to_string(n) + ", " + link->ValueStr() + ", " + over.element;
                        return false;
                    }
                }
            }
        } else if (c->ValueStr() == "GroupList") {
            int n = 0;
            for (const TiXmlElement* g = c->FirstChildElement("Group"); g; g = g->NextSiblingElement("Group")) {
                ++n;
                for (const TiXmlElement* name = g->FirstChildElement("GroupName"); name;
                     name = name->NextSiblingElement("GroupName")) {
                    // The limit is worked out from the array size of the record field, so file and
                    // record agree on the longest GroupName.
                    constexpr size_t kFileSize = FileSizeOfRoom(sizeof(DevGroupInfoRecord::GroupName));
                    if (!FitsFileField(GetElementText(name), kFileSize)) {
                        over = {"Group " + std::to_string(n) + ", GroupName", kFileSize - 1};
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

void ReadDevList(const TiXmlElement* list)
{
    const XmlFieldTable& table = TableOf<kDevFields>();
    const XmlField* online = table.Find("Online");
    const XmlField* onvifDev = table.Find("OnvifDev");
    // Records go into a local list that replaces g_lstDevInfo whole at the end, so the lock is
    // held only for the swap.
    std::list<DevInfoRecord> devs;
    for (const TiXmlElement* dev = list->FirstChildElement("Dev"); dev; dev = dev->NextSiblingElement("Dev")) {
        DevInfoRecord& rec = devs.emplace_back();
        for (const TiXmlElement* c = dev->FirstChildElement(); c; c = c->NextSiblingElement()) {
            // Read returns the table field the element matched, or null for an element not in the
            // table; the pointer tests below rely on this.
            const XmlField* f = table.Read(&rec, c);
            if (f == online) {
                // The stored state is a hint only: -1 (cloud or ONVIF failure) starts offline.
                rec.Online = rec.Online > 0 ? 1 : 0;
            } else if (f == onvifDev) {
                // An ONVIF device starts offline.
                if (rec.OnvifDev == 1)
                    rec.Online = 0;
            } else if (!f) {
                // Elements that are neither stored fields nor "AlarmLink0".."AlarmLink8" are
                // ignored.
                int k = AlarmLinkIndex(c->ValueStr());
                if (k >= 0) {
                    for (const TiXmlElement* a = c->FirstChildElement(); a; a = a->NextSiblingElement())
                        TableOf<kAlarmLinkFields>().Read(&rec.AlarmLink[k], a);
                }
            }
            // This runs after every child, so a recorder channel (DevType 4, CurNVRChannel above
            // 0) ends offline whatever order its Online and channel fields come in.
            if (rec.DevType == 4 && rec.CurNVRChannel > 0)
                rec.Online = 0;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    g_lstDevInfo.swap(devs);
}

void ReadDevGroupList(const TiXmlElement* list)
{
    std::list<DevGroupInfoRecord> groups;
    for (const TiXmlElement* g = list->FirstChildElement("Group"); g; g = g->NextSiblingElement("Group")) {
        DevGroupInfoRecord& rec = groups.emplace_back();
        // The group record has no constructor; zeroing it leaves nType 0 when the attribute is
        // absent.
        memset(&rec, 0, sizeof rec);
        // With several GroupName elements in one group, the last one's text and type win.
        for (const TiXmlElement* c = g->FirstChildElement("GroupName"); c; c = c->NextSiblingElement("GroupName")) {
            CopyText(rec.GroupName, GetElementText(c));
            if (const char* type = c->Attribute("nType"))
                rec.nType = XmlAtoi(type);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    g_lstDevGroupInfo.swap(groups);
}

void WriteDevList(TiXmlElement* list, ConfigSave& save)
{
    // The element's old children are dropped; the list is rebuilt wholly from g_lstDevInfo.
    list->Clear();
    const XmlFieldTable& table = TableOf<kDevFields>();
    const XmlFieldTable& linkTable = TableOf<kAlarmLinkFields>();
    for (const DevInfoRecord& rec : g_lstDevInfo) {
        // A channel beyond the recorder's present channel count is not kept.
        if (rec.DevType == 4 && rec.NVRChannels < rec.CurNVRChannel)
            continue;
        auto* dev = new TiXmlElement("Dev");
        list->LinkEndChild(dev);
        table.Write(&rec, dev, save);
        // All nine linkage elements are written for every device, even those left at zero, so a
        // reload finds each one.
        for (int k = 0; k < kAlarmLinkCount; ++k) {
            char name[24];
            snprintf(name, sizeof name, "AlarmLink%d", k);
            auto* link = new TiXmlElement(name);
            dev->LinkEndChild(link);
            linkTable.Write(&rec.AlarmLink[k], link, save);
        }
    }
}

void WriteDevGroupList(TiXmlElement* list, ConfigSave& save)
{
    list->Clear();
    for (const DevGroupInfoRecord& rec : g_lstDevGroupInfo) {
        auto* group = new TiXmlElement("Group");
        list->LinkEndChild(group);
        TiXmlElement* name =
            AddTextElement(group, "GroupName", save.Text("GroupName", FieldText(rec.GroupName), FieldFileSize(rec.GroupName)));
        name->SetAttribute("nType", rec.nType);
    }
}

int LoadDevInfo()
{
    WriteLog(6, "AppInit: Get device info...");
    std::string path = ConfigFilePath("DevInfo.xml");
    TiXmlDocument doc;
    // Any result but Loaded returns here, before the lists are touched.
    if (LoadConfigFile(path, doc, kDefaultDevInfo, kDefaultDevInfoSize, kSecretFileMode) != ConfigLoad::Loaded)
        return -1;
    WriteLog(6, "AppInit: Get Device Info, load xml file OK, parse filed.");
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return -1;
    // A text longer than its field is never cut: the file is not used at all and stays as it is.
    TextOverLimit over;
    // The check runs before any Read call, so a refused file leaves the lists as they were.
    if (!DevInfoFits(root, over)) {
        RefuseConfigFile(path, over);
        return -1;
    }
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        if (name == "DevList") {
            ReadDevList(c);
        } else if (name == "GroupList") {
            ReadDevGroupList(c);
        } else if (name == "AlarmAudio") {
            if (const char* audio = c->Attribute("AudioInfo"))
                g_nAlarmAudio = XmlAtoi(audio);
        }
    }
    // There is always a default group to put found devices into once any group exists.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    bool hasDefault = false;
    for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
        hasDefault = hasDefault || g.nType == 1;
    // With groups "A" (type 0) and "B" (type 0), "A" becomes the default; an empty list stays
    // empty.
    if (!hasDefault && !g_lstDevGroupInfo.empty())
        g_lstDevGroupInfo.front().nType = 1;
    return 0;
}

namespace {

// Saves of the device file land in the order they were built: a later one holds everything an
// earlier one did, so an earlier write that finds a later one already on disk is skipped.
std::mutex g_devWriteLock;
// g_devBuilt numbers each built save; g_devWritten is the number of the save last on disk;
// g_devPending counts background saves whose result has not been delivered.
std::atomic<uint64_t> g_devBuilt{0};
uint64_t g_devWritten = 0;   // under g_devWriteLock
std::atomic<int> g_devPending{0};

// The file's bytes rebuilt from the lists, and their place in the order of saves.
bool BuildDevInfo(std::string& path, std::string& bytes, uint64_t& seq)
{
    // Begin gives the file's root to rebuild, or null when the file cannot be loaded, and then
    // nothing is saved.
    ConfigSave save(ConfigFilePath("DevInfo.xml"));
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc);
    if (!root)
        return false;
    for (TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        if (name == "DevList")
            WriteDevList(c, save);
        else if (name == "GroupList")
            WriteDevGroupList(c, save);
        else if (name == "AlarmAudio")
            c->SetAttribute("AudioInfo", g_nAlarmAudio);
    }
    if (!save.Prepare(doc, bytes))
        return false;
    path = save.Path();
    // The number is taken only once bytes exist, so a build that failed takes no place in the
    // order.
    seq = ++g_devBuilt;
    return true;
}

bool WriteDevInfoBytes(uint64_t seq, const std::string& path, const std::string& bytes)
{
    std::lock_guard<std::mutex> lk(g_devWriteLock);
    // If build 6 is written before build 5, then 5 < 6 and build 5 is dropped but reported as a
    // success, since build 6 already holds its content.
    if (seq < g_devWritten)
        return true;
    // A failed write leaves g_devWritten unchanged, so an earlier build can still be written
    // afterwards.
    if (!WriteFileAtomic(path, bytes, kSecretFileMode)) {
        WriteLog(3, "Failed to save file, %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    g_devWritten = seq;
    return true;
}

} // namespace

bool SaveDevInfo()
{
    std::string path, bytes;
    uint64_t seq = 0;
    if (!BuildDevInfo(path, bytes, seq))
        return false;
    return WriteDevInfoBytes(seq, path, bytes);
}

void SaveDevInfoInBackground(QObject* context, std::function<void(bool)> done)
{
    std::string path, bytes;
    uint64_t seq = 0;
    if (!BuildDevInfo(path, bytes, seq)) {
        if (done)
            done(false);
        return;
    }
    // The count goes up before the task is queued, so DevInfoWritesPending is true from now until
    // the result reaches the application thread.
    ++g_devPending;
    // The QPointer turns null when `context` is destroyed, which the queued call below checks
    // before calling `done`.
    QPointer<QObject> ctx(context);
    QThreadPool::globalInstance()->start([ctx, seq, path = std::move(path), bytes = std::move(bytes),
                                          done = std::move(done)]() mutable {
        const bool ok = WriteDevInfoBytes(seq, path, bytes);
        // The result goes through the application object: `context` may be gone by then, which
        // only the thread that owns it can tell.
        QMetaObject::invokeMethod(QCoreApplication::instance(), tsan::Posted([ctx, ok, done = std::move(done)] {
            // The count goes down on the application thread even when `done` is not called.
            --g_devPending;
            if (done && ctx)
                done(ok);
        }), Qt::QueuedConnection);
    });
}

bool DevInfoWritesPending()
{
    return g_devPending.load() != 0;
}
