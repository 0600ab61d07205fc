/*
 * Holds the rules behind the users, groups and roles page, working directly on the global lists
 * g_lstUserInfo, g_lstUserGroupInfo and g_lstRoleInfo. Each Add, Del and Modify method takes the
 * page's box texts and checks them in a fixed order. It then either returns a refusal carrying
 * only a message id, or changes the lists and goes through Done, which saves and reports which
 * parts of the page to refill or clear. Modify methods act on the selection copies m_curUser,
 * m_curGroup and m_curRole set by the Select methods. Del methods act on the box names and may
 * cascade.
 */
#include "mainwnd/UserInfoStore.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QString>
#include <algorithm>
#include <cstring>

namespace {

// The built-in entries, named by these literals and compared exactly.
constexpr const char* kAdmin = "admin";
constexpr const char* kDefault = "default";

// Labels of the boxes whose texts are stored (named in the too-long message).
constexpr UINT IDS_GROUP_NAME = 651;
constexpr UINT IDS_USER_NAME = 657;
constexpr UINT IDS_ROLE_NAME = 665;

// File sizes of the stored name fields.
constexpr size_t kGroupNameSize = FileSizeOfRoom(sizeof(UserGroupRecord::GroupName));
constexpr size_t kUserNameSize = FileSizeOfRoom(sizeof(UserRecord::UserName));
constexpr size_t kRoleNameSize = FileSizeOfRoom(sizeof(RoleRecord::RoleName));

// Exact, case-sensitive match of a stored char field against a name, so "Admin" is not "admin".
bool Is(const char* field, const std::string& name) { return name == field; }

// First record in list order with that exact name, as a pointer into the global list so callers
// edit it in place; null when none matches.
UserRecord* FindUser(const std::string& name)
{
    for (UserRecord& u : g_lstUserInfo)
        if (Is(u.UserName, name))
            return &u;
    return nullptr;
}

UserGroupRecord* FindGroup(const std::string& name)
{
    for (UserGroupRecord& g : g_lstUserGroupInfo)
        if (Is(g.GroupName, name))
            return &g;
    return nullptr;
}

RoleRecord* FindRole(const std::string& name)
{
    for (RoleRecord& r : g_lstRoleInfo)
        if (Is(r.RoleName, name))
            return &r;
    return nullptr;
}

// Any nonzero check becomes 1, so the stored rights are only ever 0 or 1.
void SetRights(RoleRecord& role, const RoleChecks& c)
{
    role.SurPTZ = c.SurPTZ ? 1 : 0;
    role.Alarm = c.Alarm ? 1 : 0;
    role.Record = c.Record ? 1 : 0;
    role.PTZ = c.PTZ ? 1 : 0;
    role.UserManager = c.UserManager ? 1 : 0;
    role.HighLeve = c.HighLeve ? 1 : 0;
}

std::string Digest(const std::string& password)
{
    // PasswordDigest writes its text into this buffer; the returned string is what goes into the
    // Password field, so a typed password is never stored as typed.
    char digest[33];
    PasswordDigest(password.c_str(), digest);
    return digest;
}

// True when removing the groups named by `inGroup` would take the account "admin" with them.
template <class Pred>
bool CascadeTakesAdmin(Pred inGroup)
{
    // Only the account named exactly "admin" counts; its group name goes to the predicate, which
    // GroupDel matches by name and RoleDel by that group's role.
    for (const UserRecord& u : g_lstUserInfo)
        if (Is(u.UserName, kAdmin) && inGroup(std::string(u.GroupName)))
            return true;
    return false;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    // stable_sort keeps the list order of names that SortsBefore does not separate.
    std::stable_sort(names.begin(), names.end(), CUserInfoStore::SortsBefore);
    return names;
}

} // namespace

std::string TrimBlanks(const std::string& s)
{
    // Example: "  ann\t" gives "ann"; an empty or all-blank text gives an empty string, which the
    // Add rules refuse.
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// By default each successful change saves through SaveUserInfo; an empty m_fnSave skips saving and
// leaves bSaveFailed false.
CUserInfoStore::CUserInfoStore() : m_fnSave([]() { return SaveUserInfo(); }) {}

// A null pointer resets the copy to an empty record, whose empty name makes the matching Modify
// refuse until something is selected again.
void CUserInfoStore::SelectUser(const UserRecord* pUser) { m_curUser = pUser ? *pUser : UserRecord{}; }
void CUserInfoStore::SelectGroup(const UserGroupRecord* pGroup) { m_curGroup = pGroup ? *pGroup : UserGroupRecord{}; }
void CUserInfoStore::SelectRole(const RoleRecord* pRole) { m_curRole = pRole ? *pRole : RoleRecord{}; }

bool CUserInfoStore::RoleExists(const std::string& name) { return FindRole(name) != nullptr; }
bool CUserInfoStore::GroupExists(const std::string& name) { return FindGroup(name) != nullptr; }
bool CUserInfoStore::UserExists(const std::string& name) { return FindUser(name) != nullptr; }

// Empty when no group has that name; a user's role is copied from his group's role whenever he is
// added or modified.
std::string CUserInfoStore::GetGroupRoleName(const std::string& name)
{
    const UserGroupRecord* g = FindGroup(name);
    return g ? std::string(g->RoleName) : std::string();
}

// Removes every group using `role` together with each user in such a group. The group name is
// copied first because the record goes away with erase, and erase returns the next group, so the
// loop advances by itself only when nothing was removed.
void CUserInfoStore::RemoveGroupsOfRole(const std::string& role)
{
    for (auto g = g_lstUserGroupInfo.begin(); g != g_lstUserGroupInfo.end();) {
        if (!Is(g->RoleName, role)) {
            ++g;
            continue;
        }
        const std::string group = g->GroupName;
        g_lstUserInfo.remove_if([&](const UserRecord& u) { return Is(u.GroupName, group); });
        g = g_lstUserGroupInfo.erase(g);
    }
}

// Case-insensitive order first, exact QString order to break ties. Example: "alice" sorts before
// "Bob" because a precedes b ignoring case; "Bob" sorts before "bob" because they fold equal and
// 'B' (66) precedes 'b' (98).
bool CUserInfoStore::SortsBefore(const std::string& a, const std::string& b)
{
    const QString qa = QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    const QString qb = QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
    const int folded = qa.compare(qb, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : qa < qb;
}

std::vector<std::string> CUserInfoStore::SortedRoleNames()
{
    std::vector<std::string> names;
    for (const RoleRecord& r : g_lstRoleInfo)
        names.emplace_back(r.RoleName);
    return Sorted(std::move(names));
}

std::vector<std::string> CUserInfoStore::SortedGroupNames()
{
    std::vector<std::string> names;
    for (const UserGroupRecord& g : g_lstUserGroupInfo)
        names.emplace_back(g.GroupName);
    return Sorted(std::move(names));
}

UserPageOutcome CUserInfoStore::Done(UINT nMsg, unsigned nEffects)
{
    UserPageOutcome out;
    out.nMsg = nMsg;
    out.nEffects = nEffects;
    // The change stands in memory even when the file cannot take it; the page tells the operator.
    if (m_fnSave && !m_fnSave()) {
        out.bSaveFailed = true;
        WriteLog(3, "CSettingUserInfoDlg: the change (message %u) was made but UserInfo.xml could not be saved", nMsg);
    }
    return out;
}

UserPageOutcome CUserInfoStore::TooLong(UINT nLabel, size_t nFieldSize)
{
    UserPageOutcome out;
    out.nMsg = IDS_TEXT_TOO_LONG;
    out.nFieldLabel = nLabel;
    // The reported limit is one below the field size: a size of 32 is shown as 31.
    out.nLimit = nFieldSize - 1;
    return out;
}

// A refusal carries only its message id; nothing has changed and Done is not called, so nothing is
// saved.
static UserPageOutcome Refused(UINT nMsg)
{
    UserPageOutcome out;
    out.nMsg = nMsg;
    return out;
}

// ---- groups ----

UserPageOutcome CUserInfoStore::GroupAdd(const UserPageBoxes& b)
{
    // Only the new name is trimmed; the role must match an existing role exactly. The checks run
    // as empty, length, role, duplicate, so the first failing one is the one reported.
    const std::string name = TrimBlanks(b.groupName);
    const std::string& role = b.groupRole;
    if (name.empty())
        return Refused(676);
    if (!FitsFileField(name, kGroupNameSize))
        return TooLong(IDS_GROUP_NAME, kGroupNameSize);
    if (!RoleExists(role))
        return Refused(677);
    if (GroupExists(name))
        return Refused(678);
    UserGroupRecord g{};
    CopyText(g.GroupName, name);
    CopyText(g.RoleName, role);
    g_lstUserGroupInfo.push_back(g);
    // The new group becomes the selection, so a following Modify acts on it.
    m_curGroup = g;
    return Done(679, UPE_FILL_GROUPS | UPE_USER_TREE);
}

UserPageOutcome CUserInfoStore::GroupDel(const UserPageBoxes& b)
{
    const std::string& name = b.groupName;
    if (name.empty())
        return Refused(680);
    if (name == kDefault)
        return Refused(719);
    if (!GroupExists(name))
        return Refused(683);
    // The administrator is never removed, not even with his group.
    if (CascadeTakesAdmin([&](const std::string& group) { return group == name; }))
        return Refused(695);
    // Declining the confirmation returns an empty outcome with no change and no save.
    if (!Confirm(681))
        return {};
    // Users of the group are removed first, then the group itself.
    g_lstUserInfo.remove_if([&](const UserRecord& u) { return Is(u.GroupName, name); });
    g_lstUserGroupInfo.remove_if([&](const UserGroupRecord& g) { return Is(g.GroupName, name); });
    return Done(682, UPE_CLEAR_GROUP | UPE_FILL_GROUPS | UPE_USER_TREE);
}

UserPageOutcome CUserInfoStore::GroupModify(const UserPageBoxes& b)
{
    const std::string& name = b.groupName;
    const std::string& role = b.groupRole;
    // The group changed is the one in the selected copy; the box text is only its new name.
    const std::string old = m_curGroup.GroupName;
    if (old.empty())
        return Refused(684);
    if (name.empty())
        return Refused(685);
    if (!FitsFileField(name, kGroupNameSize))
        return TooLong(IDS_GROUP_NAME, kGroupNameSize);
    if (name != old && GroupExists(name))
        return Refused(678);
    // The "default" group cannot be renamed or become a rename's target; the duplicate check runs
    // first, so renaming to an existing "default" is reported as a duplicate.
    if (name == kDefault || old == kDefault)
        return Refused(718);
    if (!RoleExists(role))
        return Refused(686);
    UserGroupRecord* g = FindGroup(old);
    if (!g)
        return Refused(688);
    CopyText(g->GroupName, name);
    CopyText(g->RoleName, role);
    // Every member is moved to the new group name and takes the group's new role.
    for (UserRecord& u : g_lstUserInfo) {
        if (!Is(u.GroupName, old))
            continue;
        CopyText(u.GroupName, name);
        CopyText(u.RoleName, role);
    }
    return Done(687, UPE_FILL_GROUPS | UPE_USER_TREE);
}

// ---- users ----

UserPageOutcome CUserInfoStore::UserAdd(const UserPageBoxes& b)
{
    const std::string name = TrimBlanks(b.userName);
    const std::string& group = b.userGroup;
    // Both password boxes are trimmed before they are compared, so " abc" and "abc" match and give
    // the same digest.
    const std::string password = TrimBlanks(b.password);
    const std::string confirm = TrimBlanks(b.confirm);
    if (name.empty())
        return Refused(689);
    if (!FitsFileField(name, kUserNameSize))
        return TooLong(IDS_USER_NAME, kUserNameSize);
    if (password.empty() || confirm.empty())
        return Refused(690);
    if (!GroupExists(group))
        return Refused(691);
    if (password != confirm)
        return Refused(229);
    if (UserExists(name))
        return Refused(692);
    UserRecord u{};
    CopyText(u.UserName, name);
    CopyText(u.Password, Digest(password));
    CopyText(u.RoleName, GetGroupRoleName(group));
    CopyText(u.GroupName, group);
    g_lstUserInfo.push_back(u);
    m_curUser = u;
    return Done(693, UPE_USER_TREE);
}

UserPageOutcome CUserInfoStore::UserDel(const UserPageBoxes& b)
{
    const std::string& name = b.userName;
    if (name.empty())
        return Refused(694);
    if (name == kAdmin)
        return Refused(695);
    if (!UserExists(name))
        return Refused(697);
    g_lstUserInfo.remove_if([&](const UserRecord& u) { return Is(u.UserName, name); });
    return Done(696, UPE_USER_TREE | UPE_CLEAR_USER);
}

UserPageOutcome CUserInfoStore::UserModify(const UserPageBoxes& b)
{
    const std::string old = m_curUser.UserName;
    if (old.empty())
        return Refused(698);
    const std::string name = TrimBlanks(b.userName);
    const std::string& group = b.userGroup;
    // A box left as shown stands for the stored password; what is typed is a password.
    const std::string stored = m_curUser.Password;
    const std::string password = b.passwordAsShown ? stored : TrimBlanks(b.password);
    const std::string confirm = b.confirmAsShown ? stored : TrimBlanks(b.confirm);
    if (name.empty())
        return Refused(699);
    if (!FitsFileField(name, kUserNameSize))
        return TooLong(IDS_USER_NAME, kUserNameSize);
    if (password.empty() || confirm.empty())
        return Refused(700);
    if (!GroupExists(group))
        return Refused(701);
    // Changing the "admin" account, or renaming anyone to "admin", is allowed only while the
    // logged-in user is "admin".
    if ((old == kAdmin || name == kAdmin) && std::strcmp(g_szLoginUser, kAdmin) != 0)
        return Refused(715);
    if (password != confirm)
        return Refused(229);
    if (name != old && UserExists(name))
        return Refused(692);
    UserRecord* u = FindUser(old);
    if (!u)
        return Refused(703);
    CopyText(u->UserName, name);
    CopyText(u->GroupName, group);
    CopyText(u->RoleName, GetGroupRoleName(group));
    // The digest is rewritten only when the first box was typed; left as shown, it keeps the
    // stored value.
    if (!b.passwordAsShown)
        CopyText(u->Password, Digest(password));
    return Done(702, UPE_USER_TREE);
}

// ---- roles ----

UserPageOutcome CUserInfoStore::RoleAdd(const UserPageBoxes& b)
{
    const std::string name = TrimBlanks(b.roleName);
    if (name.empty())
        return Refused(704);
    if (!FitsFileField(name, kRoleNameSize))
        return TooLong(IDS_ROLE_NAME, kRoleNameSize);
    if (RoleExists(name))
        return Refused(705);
    RoleRecord r{};
    CopyText(r.RoleName, name);
    SetRights(r, b.rights);
    // A new role starts with TVWallMap 0 whatever the checks say.
    r.TVWallMap = 0;
    m_curRole = r;
    g_lstRoleInfo.push_back(r);
    return Done(706, UPE_FILL_ROLES | UPE_ROLE_TREE);
}

UserPageOutcome CUserInfoStore::RoleDel(const UserPageBoxes& b)
{
    const std::string& name = b.roleName;
    if (name.empty())
        return Refused(707);
    if (name == kDefault)
        return Refused(716);
    if (!RoleExists(name))
        return Refused(710);
    // Refused when the admin account's group uses this role, since removing the role would remove
    // that group and its users.
    if (CascadeTakesAdmin([&](const std::string& group) { return GetGroupRoleName(group) == name; }))
        return Refused(695);
    if (!Confirm(708))
        return {};
    // Groups using the role and their users go first, then the role itself.
    RemoveGroupsOfRole(name);
    g_lstRoleInfo.remove_if([&](const RoleRecord& r) { return Is(r.RoleName, name); });
    return Done(709, UPE_USER_TREE | UPE_FILL_ROLES | UPE_FILL_GROUPS | UPE_ROLE_TREE | UPE_CLEAR_ROLE);
}

UserPageOutcome CUserInfoStore::RoleModify(const UserPageBoxes& b)
{
    const std::string old = m_curRole.RoleName;
    if (old.empty())
        return Refused(711);
    const std::string& name = b.roleName;
    if (name.empty())
        return Refused(712);
    if (!FitsFileField(name, kRoleNameSize))
        return TooLong(IDS_ROLE_NAME, kRoleNameSize);
    if (name != old && RoleExists(name))
        return Refused(705);
    // The "default" role is refused before SetRights, so neither its name nor its rights can be
    // changed here.
    if (name == kDefault || old == kDefault)
        return Refused(717);
    RoleRecord* r = FindRole(old);
    if (!r)
        return Refused(714);
    CopyText(r->RoleName, name);
    SetRights(*r, b.rights);
    // The new name is copied into every user and group that named the old role; the rights live
    // only in the role record.
    for (UserRecord& u : g_lstUserInfo)
        if (Is(u.RoleName, old))
            CopyText(u.RoleName, name);
    for (UserGroupRecord& g : g_lstUserGroupInfo)
        if (Is(g.RoleName, old))
            CopyText(g.RoleName, name);
    return Done(713, UPE_FILL_ROLES | UPE_ROLE_TREE);
}
