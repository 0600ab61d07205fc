// The rules of the users, groups and roles page without its widgets: each handler takes what the
// page's boxes and lists hold, changes g_lstUserGroupInfo, g_lstUserInfo and g_lstRoleInfo, saves
// the user file after every success and returns the number of the message to show, with what the
// page must refill, rebuild or empty afterwards.
#pragma once

#include "app/UserRecords.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The six right check boxes of the role box (TVWallMap has none).
struct RoleChecks {
    int SurPTZ;       // 1006
    int Alarm;        // 1090
    int Record;       // 1011
    int PTZ;          // 1091
    int UserManager;  // 1092
    int HighLeve;     // 1093
};

// What the page's controls hold when a button is pressed; texts in UTF-8 as typed.
struct UserPageBoxes {
    std::string groupName;   // box 1099
    std::string groupRole;   // list 1079
    std::string userName;    // box 1083
    std::string userGroup;   // list 1085
    std::string password;    // box 1084
    std::string confirm;     // box 1086
    // A password box left as ShowUser filled it (empty, with a placeholder) stands for the stored
    // password of the user shown; typing in it, or any other Show, ends that.
    bool passwordAsShown = false;
    bool confirmAsShown = false;
    std::string roleName;    // box 1106
    RoleChecks rights{};
};

// What the page does after a handler, besides showing the message.
enum UserPageEffect : unsigned {
    UPE_FILL_ROLES = 1u << 0,    // refill list 1079
    UPE_FILL_GROUPS = 1u << 1,   // refill list 1085
    UPE_USER_TREE = 1u << 2,     // rebuild the user tree
    UPE_ROLE_TREE = 1u << 3,     // rebuild the role tree
    UPE_CLEAR_GROUP = 1u << 4,   // empty box 1099, select the first entry of list 1079
    UPE_CLEAR_USER = 1u << 5,    // empty boxes 1083, 1084, 1086, select the first entry of list 1085
    UPE_CLEAR_ROLE = 1u << 6,    // empty box 1106, clear the six check boxes
};

struct UserPageOutcome {
    UINT nMsg = 0;             // string to show; 0 when nothing is shown (a question answered Cancel)
    unsigned nEffects = 0;     // UserPageEffect bits
    bool bSaveFailed = false;  // the change stands in memory, but the user file was not written
    // A text too long for its stored field (nMsg is then IDS_TEXT_TOO_LONG): the label of its box
    // and the most bytes the field takes in the file.
    UINT nFieldLabel = 0;
    size_t nLimit = 0;
};

class CUserInfoStore {
public:
    CUserInfoStore();

    // The selection copies: set by the Select operations and by Add, left alone by Modify and
    // Remove. An empty name means nothing is selected.
    UserRecord m_curUser{};
    UserGroupRecord m_curGroup{};
    RoleRecord m_curRole{};

    // The page's question before a cascading removal (message number); true to go on. Without
    // one the removal goes on.
    std::function<bool(UINT nMsg)> m_fnConfirm;
    // Writes the user file; SaveUserInfo unless replaced.
    std::function<bool()> m_fnSave;

    void SelectUser(const UserRecord* pUser);
    void SelectGroup(const UserGroupRecord* pGroup);
    void SelectRole(const RoleRecord* pRole);

    UserPageOutcome GroupAdd(const UserPageBoxes& b);
    UserPageOutcome GroupDel(const UserPageBoxes& b);
    UserPageOutcome GroupModify(const UserPageBoxes& b);
    UserPageOutcome UserAdd(const UserPageBoxes& b);
    UserPageOutcome UserDel(const UserPageBoxes& b);
    UserPageOutcome UserModify(const UserPageBoxes& b);
    UserPageOutcome RoleAdd(const UserPageBoxes& b);
    UserPageOutcome RoleDel(const UserPageBoxes& b);
    UserPageOutcome RoleModify(const UserPageBoxes& b);

    static bool RoleExists(const std::string& name);
    static bool GroupExists(const std::string& name);
    static bool UserExists(const std::string& name);
    // The RoleName of the group of that name, or "".
    static std::string GetGroupRoleName(const std::string& name);
    // Removes every group of the role with all their users.
    static void RemoveGroupsOfRole(const std::string& role);

    // The role and group names as the page's sorted lists show them: without regard to case
    // (names equal but for case in code order), so the first is what "the first entry" means.
    static std::vector<std::string> SortedRoleNames();
    static std::vector<std::string> SortedGroupNames();
    static bool SortsBefore(const std::string& a, const std::string& b);

private:
    UserPageOutcome Done(UINT nMsg, unsigned nEffects);
    static UserPageOutcome TooLong(UINT nLabel, size_t nFieldSize);
    bool Confirm(UINT nMsg) const { return !m_fnConfirm || m_fnConfirm(nMsg); }
};

// Leading and trailing blanks (space, tab, line ends) removed.
std::string TrimBlanks(const std::string& s);
