/*
 * Loads and saves the user file by walking the root's child elements by name and handing each
 * section to a reader or writer. The four record lists go through field tables that map element
 * names to record fields or globals. Load refuses the whole file before reading anything if any
 * list text is longer than its field. Save reloads the file from disk, rebuilds only the sections
 * it finds there, and writes the file only if ConfigSave accepts every text.
 */
#include "app/UserInfoFile.h"

#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <filesystem>
#include <iterator>

#ifndef QV_DEFAULT_ADMIN_PASSWORD
#error "QV_DEFAULT_ADMIN_PASSWORD must be set by the build"
#endif

// The placeholder in kDefaultUserInfo that DefaultUserInfoText replaces with the administrator
// password's digest.
static const char kDigestMark[] = "@ADMIN_DIGEST@";

static const char kDefaultUserInfo[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
    "<UserInfo>\n"
    "\t<DispInfoSetting>\n"
    "\t\t<DispInfo></DispInfo>\n"
    "\t\t<Title>QV</Title>\n"
    "\t\t<Version></Version>\n"
    "\t\t<AutoSwitchStream>1</AutoSwitchStream>\n"
    "\t\t<ShowLastFrame>0</ShowLastFrame>\n"
    "\t\t<BufferTick>500</BufferTick>\n"
    "\t\t<ExitConfirm>1</ExitConfirm>\n"
    "\t</DispInfoSetting>\n"
    "\t<mlog>1</mlog>\n"
    "\t<LoginSetting>\n"
    "\t\t<AutoLogin>0</AutoLogin>\n"
    "\t</LoginSetting>\n"
    "\t<LoginList />\n"
    "\t<UserList>\n"
    "\t\t<User>\n"
    "\t\t\t<UserName>admin</UserName>\n"
    "\t\t\t<Password>@ADMIN_DIGEST@</Password>\n"
    "\t\t\t<GroupName>default</GroupName>\n"
    "\t\t\t<RoleName>default</RoleName>\n"
    "\t\t\t<Desc></Desc>\n"
    "\t\t</User>\n"
    "\t</UserList>\n"
    "\t<GroupList>\n"
    "\t\t<Group>\n"
    "\t\t\t<GroupName>default</GroupName>\n"
    "\t\t\t<RoleName>default</RoleName>\n"
    "\t\t\t<Desc></Desc>\n"
    "\t\t</Group>\n"
    "\t</GroupList>\n"
    "\t<RoleList>\n"
    "\t\t<Role>\n"
    "\t\t\t<RoleName>default</RoleName>\n"
    "\t\t\t<SurPTZ>1</SurPTZ>\n"
    "\t\t\t<Record>1</Record>\n"
    "\t\t\t<Alarm>1</Alarm>\n"
    "\t\t\t<PTZ>1</PTZ>\n"
    "\t\t\t<UserManager>1</UserManager>\n"
    "\t\t\t<HighLeve>0</HighLeve>\n"
    "\t\t\t<Desc></Desc>\n"
    "\t\t</Role>\n"
    "\t</RoleList>\n"
    "</UserInfo>";

// Passed to LoadConfigFile as padTo for the default document.
constexpr size_t kDefaultUserInfoSize = 3072;

// The default document carries only the digest of the administrator password of the build.
static std::string DefaultUserInfoText()
{
    char digest[33];
    PasswordDigest(QV_DEFAULT_ADMIN_PASSWORD, digest);
    std::string text = kDefaultUserInfo;
    // sizeof minus one leaves out the terminator, so only the 14 characters of the mark are
    // replaced. The buffer holds the 32 hex digits plus the terminator. The default document
    // contains the mark once, so find succeeds.
    text.replace(text.find(kDigestMark), sizeof kDigestMark - 1, digest);
    return text;
}

// A Setting has no offset or size; Read and Write go through the pointer to the global, so tables
// made only of Settings are used with a null record.
static constexpr XmlField Setting(const char* name, int* value)
{
    return XmlField{name, XmlFieldKind::Setting, 0, 0, value};
}

// The integer display settings, in the order the writer emits them after the three texts.
static const XmlField kDispFields[] = {
    Setting("AutoSwitchStream", &AutoSwitchStream), Setting("ShowLastFrame", &ShowLastFrame),
    Setting("CapturePicFmt", &CapturePicFmt),       Setting("DefDisplayMode", &DefDisplayMode),
    Setting("KbConfigMode", &KbConfigMode),         Setting("MonitorMode", &MonitorMode),
    Setting("FilpMode", &FullDisp),                 Setting("FilterAlarm", &FilterAlarm),
    Setting("LoginType", &LoginType),               Setting("ExitConfirm", &ExitConfirm),
};

// Each Login entry also carries FullDisp, which is written from and read into the global.
// kDispFields' FilpMode targets the same global, so whichever of these elements is read last sets
// it.
static const XmlField kLoginFields[] = {
    QV_TEXT_FIELD(LoginRecord, UserName),   QV_TEXT_FIELD(LoginRecord, Password),
    QV_TEXT_FIELD(LoginRecord, SvrIp),      QV_TEXT_FIELD(LoginRecord, SvrPort),
    QV_INT_FIELD(LoginRecord, LoginSvrFlg), QV_INT_FIELD(LoginRecord, SaveFlg),
    QV_INT_FIELD(LoginRecord, LastUsingFlg), Setting("FullDisp", &FullDisp),
    QV_TEXT_FIELD(LoginRecord, SavePath),
};

// Password is a Digest field: it is read as plain text, but Write hashes it unless it is already
// 32 characters long.
static const XmlField kUserFields[] = {
    QV_TEXT_FIELD(UserRecord, UserName),
    XmlField{"Password", XmlFieldKind::Digest, offsetof(UserRecord, Password), sizeof(UserRecord::Password), nullptr},
    QV_TEXT_FIELD(UserRecord, GroupName),
    QV_TEXT_FIELD(UserRecord, RoleName),
    QV_TEXT_FIELD(UserRecord, Desc),
};

static const XmlField kGroupFields[] = {
    QV_TEXT_FIELD(UserGroupRecord, GroupName),
    QV_TEXT_FIELD(UserGroupRecord, RoleName),
    QV_TEXT_FIELD(UserGroupRecord, Desc),
};

// TVWallMap has no element: a role read from the file never grants it.
static const XmlField kRoleFields[] = {
    QV_TEXT_FIELD(RoleRecord, RoleName), QV_INT_FIELD(RoleRecord, SurPTZ),
    QV_INT_FIELD(RoleRecord, Record),    QV_INT_FIELD(RoleRecord, Alarm),
    QV_INT_FIELD(RoleRecord, PTZ),       QV_INT_FIELD(RoleRecord, UserManager),
    QV_INT_FIELD(RoleRecord, HighLeve),  QV_TEXT_FIELD(RoleRecord, Desc),
};

// The list is cleared first, so a list element in the file replaces the whole list; two such
// elements leave only the second one's entries. emplace_back() value-initialises each record, so
// fields that are absent stay zero or empty. Child elements with unknown names are skipped because
// Read finds no field for them. If a field appears twice, the later one wins.
template <class Rec>
static void ReadRecords(const TiXmlElement* list, const char* entry, const XmlFieldTable& table,
                        std::list<Rec>& out)
{
    out.clear();
    for (const TiXmlElement* e = list->FirstChildElement(entry); e; e = e->NextSiblingElement(entry)) {
        Rec& rec = out.emplace_back();
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            table.Read(&rec, c);
    }
}

// Clear drops every existing child, unknown ones included, and then writes one entry per record in
// list order, with fields in table order. LinkEndChild gives the element to the document to own.
template <class Rec>
static void WriteRecords(TiXmlElement* list, const char* entry, const XmlFieldTable& table,
                         const std::list<Rec>& in, ConfigSave& save)
{
    list->Clear();
    for (const Rec& rec : in) {
        auto* e = new TiXmlElement(entry);
        list->LinkEndChild(e);
        table.Write(&rec, e, save);
    }
}

// These read and write the global lists, in place of their whole contents.
void ReadLoginList(const TiXmlElement* list) { ReadRecords(list, "Login", TableOf<kLoginFields>(), g_lstLoginInfo); }
void ReadUserList(const TiXmlElement* list) { ReadRecords(list, "User", TableOf<kUserFields>(), g_lstUserInfo); }
void ReadUserGroupList(const TiXmlElement* list) { ReadRecords(list, "Group", TableOf<kGroupFields>(), g_lstUserGroupInfo); }
void ReadRoleList(const TiXmlElement* list) { ReadRecords(list, "Role", TableOf<kRoleFields>(), g_lstRoleInfo); }
void WriteLoginList(TiXmlElement* list, ConfigSave& save) { WriteRecords(list, "Login", TableOf<kLoginFields>(), g_lstLoginInfo, save); }
void WriteUserList(TiXmlElement* list, ConfigSave& save) { WriteRecords(list, "User", TableOf<kUserFields>(), g_lstUserInfo, save); }
void WriteUserGroupList(TiXmlElement* list, ConfigSave& save) { WriteRecords(list, "Group", TableOf<kGroupFields>(), g_lstUserGroupInfo, save); }
void WriteRoleList(TiXmlElement* list, ConfigSave& save) { WriteRecords(list, "Role", TableOf<kRoleFields>(), g_lstRoleInfo, save); }

// True when every text of the four lists fits its field; else the first that does not.
static bool UserInfoFits(const TiXmlElement* root, TextOverLimit& over)
{
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        bool fits = true;
        if (name == "LoginList")
            fits = EntriesFit(c, "Login", TableOf<kLoginFields>(), over);
        else if (name == "UserList")
            fits = EntriesFit(c, "User", TableOf<kUserFields>(), over);
        else if (name == "GroupList")
            fits = EntriesFit(c, "Group", TableOf<kGroupFields>(), over);
        else if (name == "RoleList")
            fits = EntriesFit(c, "Role", TableOf<kRoleFields>(), over);
        if (!fits)
            return false;
    }
    return true;
}

// Any other element name goes to the display table, which ignores names it does not know. A
// SyncTime attribute that is missing leaves that value as it was.
static void ReadDispInfoSetting(const TiXmlElement* section)
{
    for (const TiXmlElement* c = section->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        if (name == "DispInfo") {
            g_strDispInfo = GetElementText(c);
        } else if (name == "Title") {
            g_strTitle = GetElementText(c);
        } else if (name == "Version") {
            g_strVersion = GetElementText(c);
        } else if (name == "SyncTime") {
            if (const char* v = c->Attribute("interval"))
                SyncTime.interval = XmlAtoi(v);
            if (const char* v = c->Attribute("diff"))
                SyncTime.diff = XmlAtoi(v);
            if (const char* v = c->Attribute("enable"))
                SyncTime.enable = XmlAtoi(v);
        } else {
            TableOf<kDispFields>().Read(nullptr, c);
        }
    }
}

// The section is rebuilt in a fixed order: the three texts, the table's integers, and SyncTime
// last. The three texts go through save.Text without a size, so they are repaired to UTF-8 but
// never limited.
static void WriteDispInfoSetting(TiXmlElement* section, ConfigSave& save)
{
    section->Clear();
    AddTextElement(section, "DispInfo", save.Text("DispInfo", g_strDispInfo));
    AddTextElement(section, "Title", save.Text("Title", g_strTitle));
    AddTextElement(section, "Version", save.Text("Version", g_strVersion));
    TableOf<kDispFields>().Write(nullptr, section, save);
    auto* sync = new TiXmlElement("SyncTime");
    sync->SetAttribute("enable", SyncTime.enable);
    sync->SetAttribute("interval", SyncTime.interval);
    sync->SetAttribute("diff", SyncTime.diff);
    section->LinkEndChild(sync);
}

// Opens the program log in "<program folder><title>-Log/". The title becomes one path part, so a
// separator in it cannot move the log elsewhere.
static void OpenProgramLog()
{
    // An empty title passes an empty part to LogFolderForTitle.
    std::string folder = LogFolderForTitle(g_strTitle.empty() ? "" : SafePathPart(g_strTitle).c_str());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    OpenLog((folder + "clientlog.txt").c_str());
}

// Globals whose elements are missing keep their current values. DefaultWritten also returns -1:
// the default document is written to disk but is not read in this call.
int LoadUserInfo()
{
    std::string path = ConfigFilePath("UserInfo.xml");
    TiXmlDocument doc;
    if (LoadConfigFile(path, doc, DefaultUserInfoText().c_str(), kDefaultUserInfoSize, kSecretFileMode) != ConfigLoad::Loaded)
        return -1;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return -1;
    // A text longer than its field is never cut: the file is not used at all and stays as it is.
    TextOverLimit over;
    if (!UserInfoFits(root, over)) {
        RefuseConfigFile(path, over);
        return -1;
    }
    // Elements are handled in file order. mlog uses g_strTitle, so the log folder reflects the
    // file's Title only when DispInfoSetting comes before mlog, as it does in the default
    // document.
    for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        if (name == "DispInfoSetting") {
            ReadDispInfoSetting(c);
        } else if (name == "BufferCount") {
            BufferCount = XmlAtoi(GetElementText(c));
        } else if (name == "BufferTick") {
            BufferTick = XmlAtoi(GetElementText(c));
        } else if (name == "mlog") {
            if (XmlAtoi(GetElementText(c)) != 0)
                OpenProgramLog();
        } else if (name == "LoginSetting") {
            // With several AutoLogin elements, the last one's value is kept.
            for (const TiXmlElement* a = c->FirstChildElement("AutoLogin"); a; a = a->NextSiblingElement("AutoLogin"))
                AutoLogin = XmlAtoi(GetElementText(a));
        } else if (name == "LoginList") {
            ReadLoginList(c);
        } else if (name == "UserList") {
            ReadUserList(c);
        } else if (name == "GroupList") {
            ReadUserGroupList(c);
        } else if (name == "RoleList") {
            ReadRoleList(c);
        }
    }
    return 0;
}

// Only sections already in the file are rewritten; a section that is missing from it is not added.
// BufferCount, BufferTick and mlog keep their text as it is in the file.
bool SaveUserInfo()
{
    ConfigSave save(ConfigFilePath("UserInfo.xml"));
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc);
    if (!root)
        return false;
    for (TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string& name = c->ValueStr();
        if (name == "DispInfoSetting") {
            WriteDispInfoSetting(c, save);
        } else if (name == "LoginSetting") {
            c->Clear();
            AddIntElement(c, "AutoLogin", AutoLogin);
        } else if (name == "LoginList") {
            WriteLoginList(c, save);
        } else if (name == "UserList") {
            WriteUserList(c, save);
        } else if (name == "GroupList") {
            WriteUserGroupList(c, save);
        } else if (name == "RoleList") {
            WriteRoleList(c, save);
        }
    }
    // This fails, writing nothing, when any text passed to save.Text was over its limit or when
    // the write itself fails.
    return save.Finish(doc, kSecretFileMode);
}
