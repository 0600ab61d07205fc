#include "app/RecInfoFile.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <mutex>

static const char kDefaultRecInfo[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
    "<RecInfo />";

constexpr size_t kDefaultRecInfoSize = 2048;

// The plain fields of a scheme, in the order the writer emits them.
static const XmlField kSchemeFields[] = {
    QV_TEXT_FIELD(RecSchemeSettings, SchemeName),   QV_TEXT_FIELD(RecSchemeSettings, StoragePath1),
    QV_TEXT_FIELD(RecSchemeSettings, StoragePath2), QV_TEXT_FIELD(RecSchemeSettings, StoragePath3),
    QV_INT_FIELD(RecSchemeSettings, SaveDate),      QV_INT_FIELD(RecSchemeSettings, StorageScheme),
    QV_INT_FIELD(RecSchemeSettings, StartType),     QV_INT_FIELD(RecSchemeSettings, OnOff),
    QV_INT_FIELD(RecSchemeSettings, PreRecTime),    QV_INT_FIELD(RecSchemeSettings, RecFileTime),
    QV_INT_FIELD(RecSchemeSettings, DetRecTime),    QV_INT_FIELD(RecSchemeSettings, RecAudio),
    QV_INT_FIELD(RecSchemeSettings, RecStreamType),
};

static const XmlField kRecTimeFields[] = {
    QV_INT_FIELD(RecTime, TimeDuration),
    QV_INT_FIELD(RecTime, DayOfWeek),
};

// Binds each "DevName" to the first device of that name: with a "DevId" attribute the id must
// match too; without one a recorder or recorder channel is never taken.
static void BindDevices(RecSchemeInfo* scheme, const TiXmlElement* devs)
{
    for (const TiXmlElement* d = devs->FirstChildElement("DevName"); d; d = d->NextSiblingElement("DevName")) {
        std::string_view name = GetElementText(d);
        const char* id = d->Attribute("DevId");
        for (const DevInfoRecord& rec : g_lstDevInfo) {
            if (FieldText(rec.DevName) != name)
                continue;
            if (id ? FieldText(rec.DevId) != id : rec.DevType == 4)
                continue;
            scheme->lstDev.push_back(rec);
            break;
        }
    }
}

static void ReadRecTimes(RecSchemeInfo* scheme, const TiXmlElement* list)
{
    for (const TiXmlElement* t = list->FirstChildElement("RecTime"); t; t = t->NextSiblingElement("RecTime")) {
        RecTime& seg = scheme->lstRecTime.emplace_back();
        for (const TiXmlElement* c = t->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (TableOf<kRecTimeFields>().Read(&seg, c))
                continue;
            if (c->ValueStr() == "StartTime")
                seg.StartTime = ParseTimeOfDay(GetElementText(c));
            else if (c->ValueStr() == "EndTime")
                seg.EndTime = ParseTimeOfDay(GetElementText(c));
        }
    }
}

void LoadRecInfo()
{
    WriteLog(6, "AppInit: Get record info...");
    std::string path = ConfigFilePath("RecInfo.xml");
    TiXmlDocument doc;
    if (LoadConfigFile(path, doc, kDefaultRecInfo, kDefaultRecInfoSize, kPlainFileMode) != ConfigLoad::Loaded)
        return;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    // A text longer than its field is never cut: the file is not used at all and stays as it is.
    TextOverLimit over;
    if (!EntriesFit(root, "RecScheme", TableOf<kSchemeFields>(), over)) {
        RefuseConfigFile(path, over);
        return;
    }
    // The record scheme thread may already walk the schemes when a cloud login reloads them.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (const TiXmlElement* s = root->FirstChildElement("RecScheme"); s; s = s->NextSiblingElement("RecScheme")) {
        auto* scheme = new RecSchemeInfo;
        for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (TableOf<kSchemeFields>().Read(static_cast<RecSchemeSettings*>(scheme), c))
                continue;
            if (c->ValueStr() == "Dev")
                BindDevices(scheme, c);
            else if (c->ValueStr() == "RecTimeList")
                ReadRecTimes(scheme, c);
        }
        g_lstRecSchemeInfo.push_back(scheme);
    }
}

bool SaveRecInfo()
{
    ConfigSave save(ConfigFilePath("RecInfo.xml"));
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc);
    if (!root)
        return false;
    root->Clear();
    // The record engine writes the schemes (a full disk switches one off): the document is built
    // under the lock, and written to the disk without it.
    std::unique_lock<std::recursive_mutex> lock(g_csGlobalLists);
    for (const RecSchemeInfo* scheme : g_lstRecSchemeInfo) {
        auto* e = new TiXmlElement("RecScheme");
        root->LinkEndChild(e);
        TableOf<kSchemeFields>().Write(static_cast<const RecSchemeSettings*>(scheme), e, save);
        auto* devs = new TiXmlElement("Dev");
        e->LinkEndChild(devs);
        for (const DevInfoRecord& rec : scheme->lstDev) {
            TiXmlElement* name =
                AddTextElement(devs, "DevName", save.Text("DevName", FieldText(rec.DevName), FieldFileSize(rec.DevName)));
            name->SetAttribute("DevId", save.Text("DevId", FieldText(rec.DevId), FieldFileSize(rec.DevId)).c_str());
        }
        auto* times = new TiXmlElement("RecTimeList");
        e->LinkEndChild(times);
        for (const RecTime& seg : scheme->lstRecTime) {
            auto* t = new TiXmlElement("RecTime");
            times->LinkEndChild(t);
            TableOf<kRecTimeFields>().Write(&seg, t, save);
            char text[16];
            FormatTimeOfDay(seg.StartTime, text);
            AddTextElement(t, "StartTime", text);
            FormatTimeOfDay(seg.EndTime, text);
            AddTextElement(t, "EndTime", text);
        }
    }
    lock.unlock();
    return save.Finish(doc, kPlainFileMode);
}
