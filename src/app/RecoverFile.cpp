/*
 * Reads and writes the logged-in user's watched windows in Recover.xml, each one a "SurStauts"
 * element whose attributes hold the user name, the device and its screen position. Loading checks
 * every entry of the user before any is appended to g_lstRecoverInfo. Saving removes this user's
 * elements, keeps those of other users and appends g_lstRecoverInfo again, so several users share
 * one file.
 */
#include "app/RecoverFile.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

// The default holds a "DispStatus" element and no "SurStauts", so loading it appends nothing.
static const char kDefaultRecover[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
    "<RecoverInfo>\n"
    "\t<DispStatus UserName=\"admin\" DispMode=\"4\" />\n"
    "</RecoverInfo>";

constexpr size_t kDefaultRecoverSize = 2048;

// Turns a missing attribute into an empty text, so the checks and copies below treat both alike.
static const char* AttrText(const TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? v : "";
}

void LoadRecoverInfo()
{
    WriteLog(6, "AppInit: Get surveillance status.");
    std::string path = ConfigFilePath("Recover.xml");
    TiXmlDocument doc;
    if (LoadConfigFile(path, doc, kDefaultRecover, kDefaultRecoverSize, kPlainFileMode) != ConfigLoad::Loaded)
        return;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    std::string_view user = FieldText(g_szLoginUser);
    // An entry without a user name belongs to nobody.
    auto mine = [user](const TiXmlElement* e) {
        const char* owner = e->Attribute("UserName");
        return owner && user == owner;
    };
    // A text longer than its field is never cut: the file is not used at all and stays as it is.
    int n = 0;
    // This first pass only checks, so a refused file leaves g_lstRecoverInfo untouched; n counts
    // every entry, other users' too, so the refusal names the entry's position in the file.
    for (const TiXmlElement* e = root->FirstChildElement("SurStauts"); e; e = e->NextSiblingElement("SurStauts")) {
        ++n;
        if (!mine(e))
            continue;
        for (const char* name : {"DevId", "DevName"}) {
            // Both fields have one size, which the static_assert holds, so one limit serves the
            // two names.
            constexpr size_t kFileSize = FileSizeOfRoom(sizeof(RecoverEntry::DevName));
            static_assert(sizeof(RecoverEntry::DevId) == sizeof(RecoverEntry::DevName));
            if (!FitsFileField(AttrText(e, name), kFileSize)) {
                RefuseConfigFile(path, {"SurStauts " + std::to_string(n) + ", " + name, kFileSize - 1});
                return;
            }
        }
    }
    for (const TiXmlElement* e = root->FirstChildElement("SurStauts"); e; e = e->NextSiblingElement("SurStauts")) {
        if (!mine(e))
            continue;
        RecoverEntry& entry = g_lstRecoverInfo.emplace_back();
        CopyText(entry.DevName, AttrText(e, "DevName"));
        CopyText(entry.DevId, AttrText(e, "DevId"));
        entry.WndNo = XmlAtoi(AttrText(e, "WndNo"));
        entry.MonitorNum = XmlAtoi(AttrText(e, "MonitorNum"));
        entry.DispMode = XmlAtoi(AttrText(e, "DispMode"));
    }
}

bool SaveRecoverInfo()
{
    ConfigSave save(ConfigFilePath("Recover.xml"));
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc, false);
    if (!root)
        return false;
    // The user name goes through save.Text like the attributes it is compared with and written
    // into.
    std::string user = save.Text("UserName", FieldText(g_szLoginUser));
    // The next sibling is taken before RemoveChild, which deletes the element; elements of other
    // users or other names stay.
    for (TiXmlElement* e = root->FirstChildElement(); e;) {
        TiXmlElement* next = e->NextSiblingElement();
        const std::string& name = e->ValueStr();
        if ((name == "SurStauts" || name == "DispStatus") && user == AttrText(e, "UserName"))
            root->RemoveChild(e);
        e = next;
    }
    for (const RecoverEntry& entry : g_lstRecoverInfo) {
        auto* e = new TiXmlElement("SurStauts");
        e->SetAttribute("UserName", user.c_str());
        e->SetAttribute("DevId", save.Text("DevId", FieldText(entry.DevId), FieldFileSize(entry.DevId)).c_str());
        e->SetAttribute("DevName", save.Text("DevName", FieldText(entry.DevName), FieldFileSize(entry.DevName)).c_str());
        e->SetAttribute("WndNo", entry.WndNo);
        e->SetAttribute("MonitorNum", entry.MonitorNum);
        e->SetAttribute("DispMode", entry.DispMode);
        root->LinkEndChild(e);
    }
    return save.Finish(doc, kPlainFileMode);
}

bool WriteDefaultRecoverFile()
{
    const std::string path = ConfigFilePath("Recover.xml");
    // An existing file counts as success without being read.
    if (FileExists(path))
        return true;
    TiXmlDocument doc;
    // A load that is not refused writes the default when the file is missing; the second
    // FileExists tells whether that write happened.
    return LoadConfigFile(path, doc, kDefaultRecover, kDefaultRecoverSize, kPlainFileMode) != ConfigLoad::Refused &&
           FileExists(path);
}
