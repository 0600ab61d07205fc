// The user file: default document, load and save of every section, and a file in code page 936 with CR LF line ends.
#include "app/Md5.h"
#include "app/UserInfoFile.h"
#include "platform/XmlFile.h"
#include "fixtures/ConfigTestFixture.h"

#include <cstring>
#include <tinyxml.h>

namespace {

// The exact default user file, with the admin password digest spliced in. The test pads it to 3072
// bytes and compares byte for byte, so any change to the default's layout shows.
std::string DefaultUserText(const std::string& digest)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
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
           "\t\t\t<Password>" + digest + "</Password>\n"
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
}

const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";

// The text of the first element at `path` ("A/B/C") below the root of a saved file.
std::string SavedText(const std::string& file, const char* path)
{
    TiXmlDocument doc;
    std::string utf8;
    // Converted to UTF-8 first, so the returned texts compare with the UTF-8 literals in the
    // tests.
    Gb18030ToUtf8(ReadAll(file).c_str(), utf8);
    doc.Parse(utf8.c_str());
    // A TiXmlHandle over a missing element stays usable and yields null, so a path that breaks at
    // any step ends in "<missing>".
    TiXmlHandle h(doc.RootElement());
    std::string p = path;
    size_t start = 0;
    while (true) {
        // On the last step find gives npos and substr takes the rest. For
        // "DispInfoSetting/BufferTick", the slash at 15 gives "DispInfoSetting", then the rest
        // from 16 gives "BufferTick".
        size_t slash = p.find('/', start);
        h = h.FirstChildElement(p.substr(start, slash - start).c_str());
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const TiXmlElement* e = h.ToElement();
    if (!e)
        return "<missing>";
    // An element with no text gives "", which is kept distinct from "<missing>".
    return e->GetText() ? e->GetText() : "";
}

// Compares the whole bytes of each record, past the terminators too, so records from two loads
// match only if the loader fills them identically. Lists of different lengths never match.
template <class T>
bool SameRecords(const std::list<T>& a, const std::list<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (memcmp(&*i, &*j, sizeof(T)) != 0)
            return false;
    return true;
}

// A snapshot of everything the user file loads into globals, so a reload can be compared with the
// first load in a single check.
struct UserState {
    std::string dispInfo, title, version;
    // Fourteen int settings in the fixed order Take lists them. Both sides use that order, so
    // memcmp compares each setting with the same setting.
    int ints[14];
    std::list<LoginRecord> logins;
    std::list<UserRecord> users;
    std::list<UserGroupRecord> groups;
    std::list<RoleRecord> roles;

    static UserState Take()
    {
        // Copies the lists, so later resets and loads of the globals leave the snapshot as it was.
        UserState s{g_strDispInfo, g_strTitle, g_strVersion,
                    {AutoSwitchStream, ShowLastFrame, CapturePicFmt, DefDisplayMode, KbConfigMode, MonitorMode,
                     FullDisp, FilterAlarm, LoginType, ExitConfirm, SyncTime.enable, SyncTime.interval,
                     SyncTime.diff, AutoLogin},
                    g_lstLoginInfo, g_lstUserInfo, g_lstUserGroupInfo, g_lstRoleInfo};
        return s;
    }
    bool operator==(const UserState& o) const
    {
        return dispInfo == o.dispInfo && title == o.title && version == o.version &&
               memcmp(ints, o.ints, sizeof ints) == 0 && SameRecords(logins, o.logins) &&
               SameRecords(users, o.users) && SameRecords(groups, o.groups) && SameRecords(roles, o.roles);
    }
};

using UserInfoFile = ConfigTest;

TEST_F(UserInfoFile, MissingFileGetsExactDefaultWhichLoadsWithLogOn)
{
    const std::string path = Cfg("UserInfo.xml");
    // A missing file loads nothing and returns -1, but the call writes the default, which the next
    // load reads.
    EXPECT_EQ(LoadUserInfo(), -1);
    std::string bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 3072u);
    // Skips the ten characters of "<Password>", so the next 32 are the digest.
    size_t at = bytes.find("<Password>") + 10;
    std::string digest = bytes.substr(at, 32);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
    EXPECT_NE(digest, "D495655882F9D46F63A4F23FEACB0C09"); // not the digest of an empty password
    // The whole file is the default text padded to 3072 bytes.
    EXPECT_EQ(bytes, Padded(DefaultUserText(digest), 3072));
    // Mode 0600: read and write for the owner only.
    EXPECT_EQ(FileMode(path), 0600);
    EXPECT_TRUE(g_lstUserInfo.empty());

    // This second call reads the default the first call just wrote.
    ASSERT_EQ(LoadUserInfo(), 0);
    ASSERT_EQ(g_lstUserInfo.size(), 1u);
    EXPECT_STREQ(g_lstUserInfo.front().UserName, "admin");
    EXPECT_STREQ(g_lstUserInfo.front().RoleName, "default");
    EXPECT_EQ(std::string(g_lstUserInfo.front().Password), digest);
    ASSERT_EQ(g_lstRoleInfo.size(), 1u);
    const RoleRecord& r = g_lstRoleInfo.front();
    // TVWallMap is not in the default, so it stays 0.
    EXPECT_EQ((std::vector<int>{r.SurPTZ, r.Record, r.Alarm, r.PTZ, r.UserManager, r.HighLeve, r.TVWallMap}),
              (std::vector<int>{1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(g_lstUserGroupInfo.size(), 1u);
    EXPECT_TRUE(g_lstLoginInfo.empty());
    EXPECT_EQ(BufferTick, 300) << "BufferTick inside DispInfoSetting is not read";
    // The default's mlog of 1 opens the log, in a folder named after the Title QV.
    EXPECT_EQ(g_bLogOpen, 1);
    EXPECT_TRUE(FileExists(home.File("QV-Log/clientlog.txt")));

    // The first save rebuilds DispInfoSetting: its stray BufferTick is gone, the root's mlog stays.
    SaveUserInfo();
    EXPECT_EQ(SavedText(path, "DispInfoSetting/BufferTick"), "<missing>");
    EXPECT_EQ(SavedText(path, "DispInfoSetting/Title"), "QV");
    EXPECT_EQ(SavedText(path, "mlog"), "1");
    // The save keeps the owner-only mode.
    EXPECT_EQ(FileMode(path), 0600);
}

TEST_F(UserInfoFile, LogFolderFollowsTitle)
{
    struct Case { const char* title; const char* folder; } cases[] = {
        {"QV", "QV-Log"},
        {"", "-Log"},
        {"Site/A", "Site_A-Log"},   // a separator cannot move the log out of the program folder
        {"../up", ".._up-Log"},
    };
    for (const auto& c : cases) {
        // Closed before each case, so the load opens the log anew in the folder that this case's
        // Title names.
        CloseLog();
        WriteAll(Cfg("UserInfo.xml"), std::string(kHead) + "<UserInfo><DispInfoSetting><Title>" + c.title +
                                          "</Title></DispInfoSetting><mlog>1</mlog></UserInfo>");
        ASSERT_EQ(LoadUserInfo(), 0) << c.title;
        EXPECT_EQ(g_strTitle, c.title);
        EXPECT_TRUE(FileExists(home.File(std::string(c.folder) + "/clientlog.txt"))) << c.title;
    }
    // No up-Log was made under home from the "../up" title.
    EXPECT_FALSE(FileExists(home.File("up-Log")));
}

TEST_F(UserInfoFile, Gb2312FileLoadsAndSavesWithoutLoss)
{
    const std::string path = Cfg("UserInfo.xml");
    const std::string fixture = FixtureFile("UserInfo_gb2312.xml");
    // An empty read would mean the fixture is missing, and every later check would fail for that
    // reason alone.
    ASSERT_FALSE(fixture.empty());
    WriteAll(path, fixture);
    ASSERT_EQ(LoadUserInfo(), 0);

    EXPECT_EQ(g_strDispInfo, "欢迎使用监控系统");
    EXPECT_EQ(g_strVersion, "V2.0 版");
    // Fourteen settings in one comparison, so a single run shows every value that differs.
    EXPECT_EQ((std::vector<int>{AutoSwitchStream, ShowLastFrame, CapturePicFmt, DefDisplayMode, KbConfigMode,
                                MonitorMode, FilterAlarm, ExitConfirm, SyncTime.enable, SyncTime.interval,
                                SyncTime.diff, BufferCount, BufferTick, AutoLogin}),
              (std::vector<int>{0, 1, 2, 16, 1, 0, 1, 0, 1, 30, 5, 12, 400, 1}));
    EXPECT_EQ(g_bLogOpen, 0) << "mlog 0 leaves the log closed";
    ASSERT_EQ(g_lstLoginInfo.size(), 1u);
    EXPECT_STREQ(g_lstLoginInfo.front().UserName, "张三");
    EXPECT_STREQ(g_lstLoginInfo.front().SavePath, "D:\\录像\\张三");
    EXPECT_EQ(g_lstLoginInfo.front().SaveFlg, 1);
    ASSERT_EQ(g_lstUserInfo.size(), 1u);
    EXPECT_STREQ(g_lstUserInfo.front().GroupName, "值班组");
    EXPECT_STREQ(g_lstUserInfo.front().RoleName, "操作员");
    EXPECT_STREQ(g_lstUserInfo.front().Desc, "前台值班 喆");
    EXPECT_STREQ(g_lstRoleInfo.front().Desc, "只看不配");
    EXPECT_EQ(g_lstRoleInfo.front().Record, 0);
    // Taken before the save, so the reload below is compared with the first load and not with
    // itself.
    UserState first = UserState::Take();

    SaveUserInfo();
    std::string saved = ReadAll(path);
    // sizeof kHead counts the newline and the terminating NUL. Subtracting 2 compares the
    // declaration alone, so a CR LF after it still matches.
    EXPECT_EQ(saved.compare(0, sizeof kHead - 2, kHead, sizeof kHead - 2), 0) << "declaration kept";
    // Each text must appear in the file in the form Gb gives it, so a save in any other encoding
    // fails here.
    for (const char* text : {"欢迎使用监控系统", "张三", "D:\\录像\\张三", "值班组", "操作员", "前台值班 喆", "一楼值班",
                             "只看不配", "V2.0 版"})
        EXPECT_NE(saved.find(Gb(text)), std::string::npos) << text;
    EXPECT_EQ(SavedText(path, "BufferCount"), "12") << "not the saver's to change";

    ResetConfigGlobals();
    ASSERT_EQ(LoadUserInfo(), 0);
    // Every setting and record reads back as it was first loaded, byte for byte in the records.
    EXPECT_TRUE(UserState::Take() == first);

    // A second save of the same state writes the same bytes.
    SaveUserInfo();
    EXPECT_EQ(ReadAll(path), saved);
}

TEST_F(UserInfoFile, SaveWritesSectionsInOrderAndHashesClearPasswords)
{
    const std::string path = Cfg("UserInfo.xml");
    // The file mixes what the saver must keep (Extra), what it drops (Unknown, absent from the
    // order checked below), two logins that disagree on FullDisp, a clear and a hashed password,
    // and a TVWallMap.
    WriteAll(path, std::string(kHead) +
                       "<UserInfo><Extra keep=\"1\">x</Extra><DispInfoSetting><Unknown>1</Unknown></DispInfoSetting>"
                       "<LoginList><Login><UserName>a</UserName><FullDisp>0</FullDisp></Login>"
                       "<Login><UserName>b</UserName><FullDisp>1</FullDisp></Login></LoginList>"
                       "<UserList><User><UserName>clear</UserName><Password>secret</Password></User>"
                       "<User><UserName>hashed</UserName><Password>0123456789ABCDEF0123456789ABCDEF</Password></User>"
                       "</UserList><RoleList><Role><RoleName>r</RoleName><TVWallMap>1</TVWallMap></Role></RoleList>"
                       "</UserInfo>");
    ASSERT_EQ(LoadUserInfo(), 0);
    EXPECT_EQ(FullDisp, 1) << "the last login's FullDisp decides";
    EXPECT_EQ(g_lstRoleInfo.front().TVWallMap, 0) << "never read from the file";
    EXPECT_STREQ(g_lstUserInfo.front().Password, "secret") << "memory keeps what was read";
    // Set in memory, yet with no LoginSetting in the file, nothing is written for it.
    AutoLogin = 1;

    SaveUserInfo();
    // Room for 32 hex digits and the terminating NUL.
    char digest[33];
    // A clear password is saved as its upper-case MD5 digest.
    EXPECT_EQ(SavedText(path, "UserList/User/Password"), Md5HexUpper("secret", digest));
    TiXmlDocument doc;
    // Parsed through the program's own loader, unlike SavedText.
    ASSERT_TRUE(LoadXmlFile(path, doc));
    const TiXmlElement* root = doc.RootElement();
    EXPECT_STREQ(root->FirstChildElement()->Value(), "Extra") << "foreign elements stay where they were";
    EXPECT_STREQ(root->FirstChildElement("Extra")->Attribute("keep"), "1");
    EXPECT_EQ(root->FirstChildElement("LoginSetting"), nullptr) << "a missing section is not created";
    EXPECT_EQ(root->FirstChildElement("BufferCount"), nullptr);

    // Collects the children of the rebuilt DispInfoSetting in file order. Unknown is not among
    // them.
    std::string order;
    for (const TiXmlElement* e = root->FirstChildElement("DispInfoSetting")->FirstChildElement(); e;
         e = e->NextSiblingElement())
        order += std::string(e->Value()) + " ";
    EXPECT_EQ(order, "DispInfo Title Version AutoSwitchStream ShowLastFrame CapturePicFmt DefDisplayMode "
                     "KbConfigMode MonitorMode FilpMode FilterAlarm LoginType ExitConfirm SyncTime ");
    EXPECT_STREQ(root->FirstChildElement("DispInfoSetting")->FirstChildElement("FilpMode")->GetText(), "1");
    const TiXmlElement* sync = root->FirstChildElement("DispInfoSetting")->FirstChildElement("SyncTime");
    // SyncTime keeps its settings as attributes, with enable first and diff last.
    EXPECT_STREQ(sync->FirstAttribute()->Name(), "enable");
    EXPECT_STREQ(sync->LastAttribute()->Name(), "diff");

    // Every Login is written with the one global FullDisp, 1 here, whatever each Login held in the
    // file.
    int logins = 0;
    for (const TiXmlElement* l = root->FirstChildElement("LoginList")->FirstChildElement("Login"); l;
         l = l->NextSiblingElement("Login"), ++logins)
        EXPECT_STREQ(l->FirstChildElement("FullDisp")->GetText(), "1");
    EXPECT_EQ(logins, 2);

    const TiXmlElement* hashed = root->FirstChildElement("UserList")->FirstChildElement("User")->NextSiblingElement();
    // Already 32 hex digits, so it is saved unchanged instead of being hashed again.
    EXPECT_STREQ(hashed->FirstChildElement("Password")->GetText(), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(root->FirstChildElement("RoleList")->FirstChildElement("Role")->FirstChildElement("TVWallMap"), nullptr);
    // The role had no SurPTZ in the file, yet it is written, as 0.
    EXPECT_EQ(root->FirstChildElement("RoleList")->FirstChildElement("Role")->FirstChildElement("SurPTZ")->GetText(),
              std::string("0"));
}

TEST_F(UserInfoFile, LongTextsLeaveTheFileUnused)
{
    // A user name of 300 bytes does not fit its 256-byte field: never cut, the file is not read.
    const std::string bytes = std::string(kHead) + "<UserInfo><DispInfoSetting><Title>T</Title></DispInfoSetting>"
                              "<UserList><User><UserName>" + std::string(300, 'n') + "</UserName></User></UserList></UserInfo>";
    WriteAll(Cfg("UserInfo.xml"), bytes);
    EXPECT_EQ(LoadUserInfo(), -1);
    EXPECT_TRUE(g_lstUserInfo.empty());
    EXPECT_EQ(g_strTitle, "QV") << "no setting of the file is taken either";
    // The file was refused at load, so the save fails and the file keeps its bytes.
    EXPECT_FALSE(SaveUserInfo());
    EXPECT_EQ(ReadAll(Cfg("UserInfo.xml")), bytes);
}

TEST_F(UserInfoFile, BrokenFilesAndFailedSaves)
{
    const std::string path = Cfg("UserInfo.xml");
    const std::string broken = std::string(kHead) + "<UserInfo><UserList>";
    WriteAll(path, broken);
    // A parse failure: the broken file is kept aside, and the 3072-byte default is written
    // owner-only, as a save would be.
    EXPECT_EQ(LoadUserInfo(), -1);
    EXPECT_EQ(ReadAll(path + ".bad"), broken) << "the damaged file is kept";
    EXPECT_EQ(ReadAll(path).size(), 3072u);
    EXPECT_EQ(FileMode(path), 0600);

    // A document without a root element: nothing read, nothing written.
    WriteAll(path, kHead);
    EXPECT_EQ(LoadUserInfo(), -1);
    EXPECT_EQ(ReadAll(path), kHead);
    // A save after that refusal does not write into the file either.
    SaveUserInfo();
    EXPECT_EQ(ReadAll(path), kHead);

    // The saver never creates a missing file.
    std::filesystem::remove(path);
    // A record in memory gives the save something to write, and it still makes no file.
    g_lstUserInfo.emplace_back();
    SaveUserInfo();
    EXPECT_FALSE(FileExists(path));
}

} // namespace
