// The rules of the users, groups and roles page without its widgets, on a user file with several
// groups, users and roles: every handler's checks in their order with the message each answers,
// the lists it leaves and the file that holds them after a reload; cascades that never take the
// administrator; renames reaching groups and users; stale selections; the built-in "default"
// against an ordinary "Default"; password digests; names too long for their field; the sort order
// of the page's lists; and the user and role trees built from the lists.
#include "MainWndTestEnv.h"

#include "devices/DevTree.h"
#include "mainwnd/UserInfoStore.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

namespace {

// Reads a fixture from $QV_SOURCE_DIR/tests/mainwnd/fixtures/. Without that variable it uses the
// folder of this source file: __FILE__ is cut after its last '/', for example
// "/src/tests/mainwnd/user_store_test.cpp" becomes "/src/tests/mainwnd/".
std::string Fixture(const char* name)
{
    std::string dir = getenv("QV_SOURCE_DIR") ? std::string(getenv("QV_SOURCE_DIR")) + "/tests/mainwnd/" : std::string(__FILE__);
    if (!getenv("QV_SOURCE_DIR"))
        dir = dir.substr(0, dir.rfind('/') + 1);
    return ReadAll(dir + "fixtures/" + name);
}

// The three lists as one line: groups "name/role", users "name@group/role", roles "name=rights"
// (SurPTZ Alarm Record PTZ UserManager HighLeve TVWallMap).
std::string Lists()
{
    // Writes groups, then users, then roles, each in list order, so the string also checks the
    // order of the lists. The rights are seven digits in the fixed order above, for example
    // default=1111100.
    std::string s = "G:";
    for (const UserGroupRecord& g : g_lstUserGroupInfo)
        s += std::string(" ") + g.GroupName + "/" + g.RoleName;
    s += " U:";
    for (const UserRecord& u : g_lstUserInfo)
        s += std::string(" ") + u.UserName + "@" + u.GroupName + "/" + u.RoleName;
    s += " R:";
    for (const RoleRecord& r : g_lstRoleInfo)
        s += std::string(" ") + r.RoleName + "=" + std::to_string(r.SurPTZ) + std::to_string(r.Alarm) + std::to_string(r.Record) +
             std::to_string(r.PTZ) + std::to_string(r.UserManager) + std::to_string(r.HighLeve) + std::to_string(r.TVWallMap);
    return s;
}

// Finds a record by exact, case-sensitive name ("Default" is not "default"). It returns a pointer
// into the global list, or null when the name is absent.
const UserRecord* User(const char* name)
{
    for (const UserRecord& u : g_lstUserInfo)
        if (std::string(u.UserName) == name)
            return &u;
    return nullptr;
}
const UserGroupRecord* Group(const char* name)
{
    for (const UserGroupRecord& g : g_lstUserGroupInfo)
        if (std::string(g.GroupName) == name)
            return &g;
    return nullptr;
}
const RoleRecord* Role(const char* name)
{
    for (const RoleRecord& r : g_lstRoleInfo)
        if (std::string(r.RoleName) == name)
            return &r;
    return nullptr;
}

std::string Pd(const char* password)
{
    // 33 chars: the digest text PasswordDigest writes, plus its terminator.
    char d[33];
    PasswordDigest(password, d);
    return d;
}

// Each helper fills only the boxes its handler reads and leaves the other fields of UserPageBoxes
// at their defaults.
UserPageBoxes GroupBoxes(const char* name, const char* role)
{
    UserPageBoxes b;
    b.groupName = name;
    b.groupRole = role;
    return b;
}
UserPageBoxes UserBoxes(const char* name, const char* group, const char* password, const char* confirm)
{
    UserPageBoxes b;
    b.userName = name;
    b.userGroup = group;
    b.password = password;
    b.confirm = confirm;
    return b;
}
// The RoleChecks values become the first digits of the role's rights in Lists. For example {1, 1,
// 0, 1, 1, 1} gives boss=1101110, with TVWallMap still 0.
UserPageBoxes RoleBoxes(const char* name, RoleChecks rights = {})
{
    UserPageBoxes b;
    b.roleName = name;
    b.rights = rights;
    return b;
}

using Act = std::function<UserPageOutcome(CUserInfoStore&)>;

// SetUp writes the fixture to the test home's user file, loads it and logs in as admin. The
// store's confirmation question is replaced by a lambda that records each message id and returns
// answer.
class UserStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteAll(path, Fixture("UserInfo_users.xml"));
        ASSERT_NO_FATAL_FAILURE(Reload());
        CopyText(g_szLoginUser, "admin");
        store.m_fnConfirm = [this](UINT msg) {
            asked.push_back(msg);
            return answer;
        };
    }
    void Reload()
    {
        // All three lists are cleared first, so the lists after a reload come from the file alone.
        g_lstUserInfo.clear();
        g_lstUserGroupInfo.clear();
        g_lstRoleInfo.clear();
        ASSERT_EQ(LoadUserInfo(), 0);
    }
    // A refusal: the message, and neither the lists nor the file changed.
    void Refused(const char* what, const Act& act, UINT msg)
    {
        SCOPED_TRACE(what);
        const std::string before = Lists();
        const std::string file = ReadAll(path);
        const UserPageOutcome out = act(store);
        EXPECT_EQ(out.nMsg, msg);
        EXPECT_EQ(out.nEffects, 0u);
        EXPECT_EQ(Lists(), before);
        EXPECT_EQ(ReadAll(path), file);
    }
    // A success: the message, the lists it leaves, and the same lists read back from the file.
    void Done(const char* what, const Act& act, UINT msg, const std::string& after)
    {
        SCOPED_TRACE(what);
        const UserPageOutcome out = act(store);
        EXPECT_EQ(out.nMsg, msg);
        EXPECT_FALSE(out.bSaveFailed);
        EXPECT_EQ(Lists(), after);
        ASSERT_NO_FATAL_FAILURE(Reload());
        EXPECT_EQ(Lists(), after) << "the user file holds the change";
    }

    MainWndTestEnv env;
    // The file that LoadUserInfo reads and the handlers write.
    const std::string path = env.Home().File("Config/UserInfo.xml");
    CUserInfoStore store;
    std::vector<UINT> asked;
    // True by default, so any question a handler asks is accepted; a test sets it to false to play
    // Cancel.
    bool answer = true;
};

// eve's group "nowhere" does not exist. The capital "Default" group and role sit beside the
// built-in lower-case "default".
const std::string kStart = "G: default/default operators/viewer guards/viewer Default/Default audit/auditor"
                           " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
                           " dave@Default/Default frank@guards/viewer eve@nowhere/viewer"
                           " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000";

} // namespace

TEST_F(UserStore, FixtureLoads) { EXPECT_EQ(Lists(), kStart); }

TEST_F(UserStore, GroupsAreAddedRemovedAndModifiedInTheirOrderOfChecks)
{
    // The checks come in this order: a name that is blank after trimming, an unknown role, an
    // existing name (" guards " is trimmed), and the built-in name.
    Refused("add: blank name", [](CUserInfoStore& s) { return s.GroupAdd(GroupBoxes("  ", "viewer")); }, 676);
    Refused("add: no such role", [](CUserInfoStore& s) { return s.GroupAdd(GroupBoxes("night", "nobody")); }, 677);
    Refused("add: exists", [](CUserInfoStore& s) { return s.GroupAdd(GroupBoxes(" guards ", "viewer")); }, 678);
    Refused("add: the built-in name", [](CUserInfoStore& s) { return s.GroupAdd(GroupBoxes("default", "viewer")); }, 678);
    Done("add", [](CUserInfoStore& s) { return s.GroupAdd(GroupBoxes(" night ", "auditor")); }, 679,
         "G: default/default operators/viewer guards/viewer Default/Default audit/auditor night/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " dave@Default/Default frank@guards/viewer eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000");
    // Adding a group also selects it, which the remove checks below rely on.
    EXPECT_STREQ(store.m_curGroup.GroupName, "night") << "the new group is the selection";

    Refused("remove: empty", [](CUserInfoStore& s) { return s.GroupDel(GroupBoxes("", "")); }, 680);
    Refused("remove: built-in", [](CUserInfoStore& s) { return s.GroupDel(GroupBoxes("default", "")); }, 719);
    // Remove compares the name as typed, so " night" with its leading space matches no group and
    // gets message 683.
    Refused("remove: as typed, not trimmed", [](CUserInfoStore& s) { return s.GroupDel(GroupBoxes(" night", "")); }, 683);
    // With Cancel as the answer, only question 681 is asked, the handler returns 0, and nothing
    // changes.
    answer = false;
    asked.clear();
    const std::string before = Lists();
    EXPECT_EQ(store.GroupDel(GroupBoxes("operators", "")).nMsg, 0u) << "Cancel in the question";
    EXPECT_EQ(asked, std::vector<UINT>{681});
    EXPECT_EQ(Lists(), before);
    answer = true;
    // The removal acts on the name typed, not on the selection ("night"); the users go with it.
    const UserPageOutcome out = store.GroupDel(GroupBoxes("operators", ""));
    EXPECT_EQ(out.nMsg, 682u);
    EXPECT_EQ(out.nEffects, unsigned(UPE_CLEAR_GROUP | UPE_FILL_GROUPS | UPE_USER_TREE));
    ASSERT_NO_FATAL_FAILURE(Reload());
    EXPECT_EQ(Lists(), "G: default/default guards/viewer Default/Default audit/auditor night/auditor"
                       " U: admin@default/default dave@Default/Default frank@guards/viewer eve@nowhere/viewer"
                       " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000");

    // With no group selected, modify refuses before it looks at any box.
    Refused("modify: nothing selected", [](CUserInfoStore& s) {
        s.SelectGroup(nullptr);
        return s.GroupModify(GroupBoxes("x", "viewer"));
    }, 684);
    // guards stays selected after this lambda, and the next two refusals rely on that selection.
    Refused("modify: empty name", [](CUserInfoStore& s) {
        s.SelectGroup(Group("guards"));
        return s.GroupModify(GroupBoxes("", "viewer"));
    }, 685);
    Refused("modify: the name of another group", [](CUserInfoStore& s) { return s.GroupModify(GroupBoxes("audit", "viewer")); }, 678);
    Refused("modify: into the built-in name", [](CUserInfoStore& s) { return s.GroupModify(GroupBoxes("default", "viewer")); }, 678);
    // Once the built-in group is selected, the answer is 718 even when the name is left unchanged.
    Refused("modify: the built-in group", [](CUserInfoStore& s) {
        s.SelectGroup(Group("default"));
        return s.GroupModify(GroupBoxes("default", "viewer"));
    }, 718);
    Refused("modify: no such role", [](CUserInfoStore& s) {
        s.SelectGroup(Group("guards"));
        return s.GroupModify(GroupBoxes("watch", "nobody"));
    }, 686);
    // The rename and the new role carry over to frank, the only user of guards.
    Done("modify: rename and new role reach the users", [](CUserInfoStore& s) { return s.GroupModify(GroupBoxes("watch", "auditor")); },
         687,
         "G: default/default watch/auditor Default/Default audit/auditor night/auditor"
         " U: admin@default/default dave@Default/Default frank@watch/auditor eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000");
    // The selection still holds the old name.
    Refused("modify: stale selection", [](CUserInfoStore& s) { return s.GroupModify(GroupBoxes("watch2", "viewer")); }, 688);
}

TEST_F(UserStore, UsersAreAddedRemovedAndModifiedInTheirOrderOfChecks)
{
    // Users are checked in this order: blank name, blank password (spaces only count as blank),
    // empty confirmation, unknown group, passwords that differ (229), and an existing name.
    Refused("add: blank name", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes(" ", "guards", "p", "p")); }, 689);
    Refused("add: no password", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes("zed", "guards", "  ", "p")); }, 690);
    Refused("add: no confirmation", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes("zed", "guards", "p", "")); }, 690);
    Refused("add: no such group", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes("zed", "nowhere", "p", "p")); }, 691);
    Refused("add: passwords differ", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes("zed", "guards", "p", "q")); }, 229);
    Refused("add: exists", [](CUserInfoStore& s) { return s.UserAdd(UserBoxes(" alice ", "guards", "p", "p")); }, 692);
    // " 口令 pw " is trimmed to "口令 pw", which matches the confirmation. The digest is taken of the
    // trimmed text, and the role comes from the group: audit gives auditor.
    Done("add: the group's role, the trimmed password's digest", [](CUserInfoStore& s) {
        return s.UserAdd(UserBoxes(" zed ", "audit", " 口令 pw ", "口令 pw"));
    }, 693,
         "G: default/default operators/viewer guards/viewer Default/Default audit/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " dave@Default/Default frank@guards/viewer eve@nowhere/viewer zed@audit/auditor"
         " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000");
    EXPECT_EQ(User("zed")->Password, Pd("口令 pw")) << "digest of the password's code page bytes";
    EXPECT_STREQ(store.m_curUser.UserName, "zed");

    Refused("remove: empty", [](CUserInfoStore& s) { return s.UserDel(UserBoxes("", "", "", "")); }, 694);
    Refused("remove: the administrator", [](CUserInfoStore& s) { return s.UserDel(UserBoxes("admin", "", "", "")); }, 695);
    // Remove compares the name as typed, so "zed " with its trailing space is an unknown user and
    // gets 697.
    Refused("remove: no such user (as typed)", [](CUserInfoStore& s) { return s.UserDel(UserBoxes("zed ", "", "", "")); }, 697);
    asked.clear();
    // Removing a user asks no question, unlike removing a group or a role.
    const UserPageOutcome del = store.UserDel(UserBoxes("bob", "", "", ""));
    EXPECT_EQ(del.nMsg, 696u);
    EXPECT_EQ(del.nEffects, unsigned(UPE_USER_TREE | UPE_CLEAR_USER));
    EXPECT_TRUE(asked.empty()) << "no question before removing a user";
    EXPECT_EQ(User("bob"), nullptr);

    Refused("modify: nothing selected", [](CUserInfoStore& s) {
        s.SelectUser(nullptr);
        return s.UserModify(UserBoxes("x", "guards", "p", "p"));
    }, 698);
    Refused("modify: empty name", [](CUserInfoStore& s) {
        s.SelectUser(User("alice"));
        return s.UserModify(UserBoxes("  ", "guards", "p", "p"));
    }, 699);
    // Both password boxes are empty and neither is flagged as shown, so modify answers 700.
    Refused("modify: typed boxes empty", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("alice", "guards", "", "")); }, 700);
    Refused("modify: no such group", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("alice", "nowhere", "p", "p")); }, 701);
    Refused("modify: passwords differ", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("alice", "guards", "p", "q")); }, 229);
    Refused("modify: the name of another user", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("carol", "guards", "p", "p")); }, 692);
    // The boxes left as shown stand for the stored password: the digest stays.
    const std::string aliceDigest = User("alice")->Password;
    Done("modify: boxes as shown keep the digest", [](CUserInfoStore& s) {
        UserPageBoxes b = UserBoxes("alicia", "guards", "", "");
        b.passwordAsShown = b.confirmAsShown = true;
        return s.UserModify(b);
    }, 702,
         "G: default/default operators/viewer guards/viewer Default/Default audit/auditor"
         " U: admin@default/default alicia@guards/viewer carol@operators/viewer"
         " dave@Default/Default frank@guards/viewer eve@nowhere/viewer zed@audit/auditor"
         " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000");
    EXPECT_EQ(User("alicia")->Password, aliceDigest);
    // The selection still holds the old name.
    Refused("modify: stale selection", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("ally", "guards", "n", "n")); }, 703);
    // Only one box typed: it is compared with the stored password the other stands for, and differs.
    store.SelectUser(User("alicia"));
    UserPageBoxes half = UserBoxes("alicia", "guards", "new", "");
    half.confirmAsShown = true;
    // The typed "new" is compared with the stored password that the shown box stands for; they
    // differ, so the answer is 229.
    Refused("modify: one box typed", [&](CUserInfoStore& s) { return s.UserModify(half); }, 229);
    // A typed digest is a password like any other: it is hashed.
    ASSERT_EQ(store.UserModify(UserBoxes("alicia", "audit", aliceDigest.c_str(), aliceDigest.c_str())).nMsg, 702u);
    EXPECT_EQ(User("alicia")->Password, Pd(aliceDigest.c_str()));
    EXPECT_STREQ(User("alicia")->RoleName, "auditor") << "the role of the new group";
}

TEST_F(UserStore, TheAdministratorIsKeptAndModifiedOnlyByHimself)
{
    // With alice logged in, any change that targets admin, by selection or by renaming someone to
    // admin, answers 715.
    CopyText(g_szLoginUser, "alice");
    store.SelectUser(User("admin"));
    Refused("another user modifies admin", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("admin", "default", "x", "x")); }, 715);
    store.SelectUser(User("frank"));
    Refused("another user renames someone admin", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("admin", "guards", "x", "x")); }, 715);
    // After admin was shown, showing a group leaves the user selection on admin.
    store.SelectUser(User("admin"));
    store.SelectGroup(Group("guards"));
    Refused("the selection stays on admin", [](CUserInfoStore& s) { return s.UserModify(UserBoxes("admin", "guards", "x", "x")); }, 715);
    CopyText(g_szLoginUser, "admin");
    // Logged in as admin, the change goes through: a new digest and the group guards, whose role
    // is viewer.
    ASSERT_EQ(store.UserModify(UserBoxes("admin", "guards", "new", "new")).nMsg, 702u);
    EXPECT_EQ(User("admin")->Password, Pd("new"));
    EXPECT_STREQ(User("admin")->GroupName, "guards");

    // A cascade never takes the administrator: refused before the question, nothing changes.
    asked.clear();
    Refused("remove admin's group", [](CUserInfoStore& s) { return s.GroupDel(GroupBoxes("guards", "")); }, 695);
    Refused("remove the role of admin's group", [](CUserInfoStore& s) { return s.RoleDel(RoleBoxes("viewer")); }, 695);
    EXPECT_TRUE(asked.empty());
}

TEST_F(UserStore, RolesAreAddedRemovedAndModifiedAndRenamesReachGroupsAndUsers)
{
    // Roles are checked in this order: a blank name after trimming, then an existing name ("
    // viewer " is trimmed).
    Refused("add: blank", [](CUserInfoStore& s) { return s.RoleAdd(RoleBoxes(" ")); }, 704);
    Refused("add: exists", [](CUserInfoStore& s) { return s.RoleAdd(RoleBoxes(" viewer ")); }, 705);
    Done("add", [](CUserInfoStore& s) { return s.RoleAdd(RoleBoxes(" boss ", {1, 1, 0, 1, 1, 1})); }, 706,
         "G: default/default operators/viewer guards/viewer Default/Default audit/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " dave@Default/Default frank@guards/viewer eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 Default=0100000 auditor=0010000 boss=1101110");
    EXPECT_STREQ(store.m_curRole.RoleName, "boss");

    Refused("modify: nothing selected", [](CUserInfoStore& s) {
        s.SelectRole(nullptr);
        return s.RoleModify(RoleBoxes("x"));
    }, 711);
    Refused("modify: empty", [](CUserInfoStore& s) {
        s.SelectRole(Role("viewer"));
        return s.RoleModify(RoleBoxes(""));
    }, 712);
    Refused("modify: another role's name", [](CUserInfoStore& s) { return s.RoleModify(RoleBoxes("auditor")); }, 705);
    // Renaming into "default" is refused as an existing name (705); modifying the built-in role
    // itself answers 717.
    Refused("modify: into the built-in", [](CUserInfoStore& s) { return s.RoleModify(RoleBoxes("default")); }, 705);
    Refused("modify: the built-in", [](CUserInfoStore& s) {
        s.SelectRole(Role("default"));
        return s.RoleModify(RoleBoxes("default", {0, 0, 0, 0, 0, 0}));
    }, 717);
    // A rename reaches both groups of the role and every user holding it (eve's group is gone).
    Done("modify: rename", [](CUserInfoStore& s) {
        s.SelectRole(Role("viewer"));
        return s.RoleModify(RoleBoxes("watcher", {1, 1, 0, 0, 0, 0}));
    }, 713,
         "G: default/default operators/watcher guards/watcher Default/Default audit/auditor"
         " U: admin@default/default alice@operators/watcher bob@operators/watcher carol@operators/watcher"
         " dave@Default/Default frank@guards/watcher eve@nowhere/watcher"
         " R: default=1111100 watcher=1100000 Default=0100000 auditor=0010000 boss=1101110");
    // The selection still holds "viewer", which no longer exists, so modify answers 714.
    Refused("modify: stale selection", [](CUserInfoStore& s) { return s.RoleModify(RoleBoxes("viewer")); }, 714);

    Refused("remove: empty", [](CUserInfoStore& s) { return s.RoleDel(RoleBoxes("")); }, 707);
    Refused("remove: built-in", [](CUserInfoStore& s) { return s.RoleDel(RoleBoxes("default")); }, 716);
    // "viewer" was renamed, so removing it finds no role and answers 710.
    Refused("remove: no such role", [](CUserInfoStore& s) { return s.RoleDel(RoleBoxes("viewer")); }, 710);
    asked.clear();
    // One question (708) is asked. operators and guards, which hold the role, go with their users;
    // eve keeps her record with watcher because she is in no existing group.
    const UserPageOutcome out = store.RoleDel(RoleBoxes("watcher"));
    EXPECT_EQ(asked, std::vector<UINT>{708});
    EXPECT_EQ(out.nMsg, 709u);
    EXPECT_EQ(out.nEffects, unsigned(UPE_USER_TREE | UPE_FILL_ROLES | UPE_FILL_GROUPS | UPE_ROLE_TREE | UPE_CLEAR_ROLE));
    ASSERT_NO_FATAL_FAILURE(Reload());
    // Every group of the role and their users go; a user of no group keeps his record.
    EXPECT_EQ(Lists(), "G: default/default Default/Default audit/auditor"
                       " U: admin@default/default dave@Default/Default eve@nowhere/watcher"
                       " R: default=1111100 Default=0100000 auditor=0010000 boss=1101110");
}

// Only the lower-case "default" is protected. The capital Default can be modified, and both its
// group and its role can be removed; removing the group also removes dave.
TEST_F(UserStore, ACapitalDefaultIsAnOrdinaryGroupAndRole)
{
    Done("modify the role Default", [](CUserInfoStore& s) {
        s.SelectRole(Role("Default"));
        return s.RoleModify(RoleBoxes("Default", {0, 0, 0, 1, 0, 0}));
    }, 713,
         "G: default/default operators/viewer guards/viewer Default/Default audit/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " dave@Default/Default frank@guards/viewer eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 Default=0001000 auditor=0010000");
    Done("remove the group Default", [](CUserInfoStore& s) { return s.GroupDel(GroupBoxes("Default", "")); }, 682,
         "G: default/default operators/viewer guards/viewer audit/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " frank@guards/viewer eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 Default=0001000 auditor=0010000");
    Done("remove the role Default", [](CUserInfoStore& s) { return s.RoleDel(RoleBoxes("Default")); }, 709,
         "G: default/default operators/viewer guards/viewer audit/auditor"
         " U: admin@default/default alice@operators/viewer bob@operators/viewer carol@operators/viewer"
         " frank@guards/viewer eve@nowhere/viewer"
         " R: default=1111100 viewer=1000000 auditor=0010000");
}

TEST_F(UserStore, NamesTooLongForTheirFieldAreRefusedWithTheLimit)
{
    // Fields of 256 bytes hold 255 bytes in the file: 127 Chinese characters fit, 128 do not.
    std::string fits, over;
    for (int i = 0; i < 127; ++i)
        fits += "组";
    over = fits + "组";
    // label is the field label id that the too-long refusal reports for that name box.
    struct Case {
        const char* what;
        std::function<UserPageOutcome(const std::string&)> act;
        UINT label;
    } cases[] = {
        {"group add", [this](const std::string& n) { return store.GroupAdd(GroupBoxes(n.c_str(), "viewer")); }, 651},
        {"group modify", [this](const std::string& n) {
             store.SelectGroup(Group("guards"));
             return store.GroupModify(GroupBoxes(n.c_str(), "viewer"));
         }, 651},
        {"user add", [this](const std::string& n) { return store.UserAdd(UserBoxes(n.c_str(), "audit", "p", "p")); }, 657},
        {"user modify", [this](const std::string& n) {
             store.SelectUser(User("carol"));
             return store.UserModify(UserBoxes(n.c_str(), "audit", "p", "p"));
         }, 657},
        {"role add", [this](const std::string& n) { return store.RoleAdd(RoleBoxes(n.c_str())); }, 665},
        {"role modify", [this](const std::string& n) {
             store.SelectRole(Role("auditor"));
             return store.RoleModify(RoleBoxes(n.c_str()));
         }, 665},
    };
    // Each case must refuse the longer name with its label and the limit 255, then accept the
    // longest name and find it after a reload. The fixture is then rewritten and reloaded, so
    // every case starts from kStart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Lists();
        const UserPageOutcome refused = c.act(over);
        EXPECT_EQ(refused.nMsg, IDS_TEXT_TOO_LONG);
        EXPECT_EQ(refused.nFieldLabel, c.label);
        EXPECT_EQ(refused.nLimit, 255u);
        EXPECT_EQ(Lists(), before);
        // The same lambda runs again, so modify cases select their record afresh and do not depend
        // on what the refusal left.
        const UserPageOutcome taken = c.act(fits);
        EXPECT_NE(taken.nMsg, IDS_TEXT_TOO_LONG);
        EXPECT_FALSE(taken.bSaveFailed);
        ASSERT_NO_FATAL_FAILURE(Reload());
        EXPECT_NE(Lists().find(fits), std::string::npos) << "the longest name fits the file";
        // Back to the fixture for the next case.
        WriteAll(path, Fixture("UserInfo_users.xml"));
        ASSERT_NO_FATAL_FAILURE(Reload());
    }
}

TEST_F(UserStore, AFailedSaveKeepsTheChangeAndSaysSo)
{
    // The file size limit lets no new user file be written (the log stays under it).
    struct rlimit old{};
    // The soft file-size limit drops to 1024 bytes, with SIGXFSZ ignored so a write over it fails
    // instead of ending the process. Both are put back right after the handler returns, before any
    // expectation.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string file = ReadAll(path);
    const UserPageOutcome out = store.RoleAdd(RoleBoxes("late"));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    // The handler still answers the success message 706, but sets bSaveFailed; the role stays in
    // memory and the file keeps its old bytes.
    EXPECT_EQ(out.nMsg, 706u);
    EXPECT_TRUE(out.bSaveFailed);
    EXPECT_NE(Role("late"), nullptr) << "the change stands in memory";
    EXPECT_EQ(ReadAll(path), file);
}

TEST_F(UserStore, ListsSortWithoutRegardToCase)
{
    // Names compare without regard to case, so "Default" and "default" sort next to each other
    // between "audit" and "guards".
    EXPECT_EQ(CUserInfoStore::SortedGroupNames(), (std::vector<std::string>{"audit", "Default", "default", "guards", "operators"}));
    EXPECT_EQ(CUserInfoStore::SortedRoleNames(), (std::vector<std::string>{"auditor", "Default", "default", "viewer"}));
    // "Admins" goes first because "ad" comes before "au" when case is ignored; this shows the
    // sorted list is built again after an add.
    ASSERT_EQ(store.RoleAdd(RoleBoxes("Admins")).nMsg, 706u);
    EXPECT_EQ(CUserInfoStore::SortedRoleNames().front(), "Admins") << "the first entry after a refill";
}

TEST_F(UserStore, UserAndRoleTreesFollowTheLists)
{
    QTreeWidget users, roles;
    CDevTree* tree = CDevTree::GetInstance();
    // A null tree is accepted, and the call still returns 0.
    EXPECT_EQ(tree->InitUserTree(nullptr), 0);
    EXPECT_EQ(tree->InitRoleTree(nullptr), 0);
    ASSERT_EQ(tree->InitUserTree(&users), 0);
    ASSERT_EQ(tree->InitRoleTree(&roles), 0);
    // Flattens a tree in iteration order: one '-' per level of depth, the item text, and '+' for
    // an item that has children and is expanded. For example "-default+ --admin" is the group
    // default holding admin.
    auto shape = [](QTreeWidget& t) {
        std::string s;
        for (QTreeWidgetItemIterator it(&t); *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
                ++depth;
            s += std::string(static_cast<size_t>(depth), '-') + (*it)->text(0).toStdString() + ((*it)->childCount() && (*it)->isExpanded() ? "+ " : " ");
        }
        return s;
    };
    // Groups in list order with their users; eve's group does not exist, so she has no item.
    EXPECT_EQ(shape(users), "User List+ -default+ --admin -operators+ --alice --bob --carol -guards+ --frank -Default+ --dave -audit ");
    EXPECT_EQ(shape(roles), "Role List+ -default -viewer -Default -auditor ");
    // Items are looked up by name when asked: a renamed entry is not found through a stale item.
    QTreeWidgetItem* alice = users.topLevelItem(0)->child(1)->child(0);
    ASSERT_EQ(CDevTree::GetItemUser(alice), User("alice"));
    EXPECT_EQ(CDevTree::GetItemUserGroup(users.topLevelItem(0)->child(1)), Group("operators"));
    EXPECT_EQ(CDevTree::GetItemRole(roles.topLevelItem(0)->child(3)), Role("auditor"));
    // The root stands for no record, so the lookup gives null.
    EXPECT_EQ(CDevTree::GetItemUser(users.topLevelItem(0)), nullptr) << "the root stands for nothing";
    store.SelectUser(User("alice"));
    ASSERT_EQ(store.UserModify(UserBoxes("alicia", "operators", "p", "p")).nMsg, 702u);
    // The old item is looked up by its text "alice", which no user has any more, so it gives null
    // rather than the renamed record.
    EXPECT_EQ(CDevTree::GetItemUser(alice), nullptr);
    tree->InitUserTree(&users);
    EXPECT_EQ(users.topLevelItem(0)->child(1)->child(0)->text(0), "alicia");

    // Empty lists: the roots alone.
    g_lstUserInfo.clear();
    g_lstUserGroupInfo.clear();
    g_lstRoleInfo.clear();
    tree->InitUserTree(&users);
    tree->InitRoleTree(&roles);
    EXPECT_EQ(shape(users), "User List ");
    EXPECT_EQ(shape(roles), "Role List ");
}
