// The device page's group commands: add, remove (its devices move to the default group) and
// rename (its devices follow).
#include "devices/SettingDevInfoDlg.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/DeviceHooks.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <QLineEdit>
#include <cstring>

namespace {

// An exact, case-sensitive match on the first group with that name; the pointer stays valid only
// until the group list changes.
DevGroupInfoRecord* FindGroup(const std::string& name)
{
    for (DevGroupInfoRecord& g : g_lstDevGroupInfo)
        if (name == g.GroupName)
            return &g;
    return nullptr;
}

void RefreshGroupTrees()
{
    if (GetDeviceHooks().RefreshDevTree)
        GetDeviceHooks().RefreshDevTree();
}

} // namespace

// Checks run in this order: empty (595), taken name (596), '#' (630), too long (562).
void CSettingDevInfoDlg::OnBnClickedBtnGroupAdd()
{
    const std::string name = m_pEditGroupName->text().toUtf8().toStdString();
    if (name.empty()) {
        ShowMsg(595);
        return;
    }
    if (FindGroup(name)) {
        ShowMsg(596);
        return;
    }
    if (name.find('#') != std::string::npos) {
        ShowMsg(630);
        return;
    }
    DevGroupInfoRecord g{};
    if (!FitsField(g.GroupName, name)) {
        ShowTooLong(562, FieldFileSize(g.GroupName));
        return;
    }
    CopyText(g.GroupName, name);
    // New groups are created with nType 0.
    g.nType = 0;
    g_lstDevGroupInfo.push_back(g);
    FillGroupCombo();
    RefreshGroupTrees();
    ShowMsg(597);
    // The group is in memory and shown before the save, so a failed save leaves it listed until
    // restart.
    if (!SaveDevInfo())
        ReportSaveFailure("DevInfo.xml");
}

void CSettingDevInfoDlg::OnBnClickedBtnGroupDel()
{
    const std::string name = m_pEditGroupName->text().toUtf8().toStdString();
    if (name.empty()) {
        ShowMsg(599);
        return;
    }
    if (!FindGroup(name)) {
        ShowMsg(602);
        return;
    }
    // The default group stays: the removed group's devices move into it.
    const std::string defaultName = DefaultDeviceGroupName();
    // Message 1442 refuses removal of the default group.
    if (name == defaultName) {
        ShowMsg(1442);
        return;
    }
    // Nothing changes unless the operator confirms message 600 with OK.
    if (Ask(600, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
        return;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        // Devices are moved to the default group under g_csGlobalLists before the group itself is
        // erased.
        for (DevInfoRecord& rec : g_lstDevInfo)
            if (name == rec.GroupName)
                CopyText(rec.GroupName, defaultName);
    }
    // Only the first match is erased; add and rename refuse duplicate names.
    for (auto it = g_lstDevGroupInfo.begin(); it != g_lstDevGroupInfo.end(); ++it)
        if (name == it->GroupName) {
            g_lstDevGroupInfo.erase(it);
            break;
        }
    FillGroupCombo();
    RefreshGroupTrees();
    ShowMsg(601);
    const bool saved = SaveDevInfo();
    // The page's selected group is cleared after the save, so a later modify shows 603.
    m_stCurGroupInfo = DevGroupInfoRecord{};
    m_pEditGroupName->clear();
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
}

void CSettingDevInfoDlg::OnBnClickedBtnGroupModify()
{
    // The old name comes from the page's selected group, not from the edit box.
    const std::string oldName = m_stCurGroupInfo.GroupName;
    if (oldName.empty()) {
        ShowMsg(603);
        return;
    }
    // A group literally named "Default" cannot be renamed (1442).
    if (oldName == "Default") {
        ShowMsg(1442);
        return;
    }
    const std::string name = m_pEditGroupName->text().toUtf8().toStdString();
    if (name.empty()) {
        ShowMsg(604);
        return;
    }
    if (name.find('#') != std::string::npos) {
        ShowMsg(630);
        return;
    }
    if (FindGroup(name)) {
        ShowMsg(596);
        return;
    }
    // Any group record has this field size, so the selected group's field is used to test the new
    // name.
    if (!FitsField(m_stCurGroupInfo.GroupName, name)) {
        ShowTooLong(562, FieldFileSize(m_stCurGroupInfo.GroupName));
        return;
    }
    // Nothing is renamed unless the group is still there.
    DevGroupInfoRecord* group = FindGroup(oldName);
    if (!group) {
        ShowMsg(606);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        // Devices take the new name under g_csGlobalLists before the group record is renamed.
        for (DevInfoRecord& rec : g_lstDevInfo)
            if (oldName == rec.GroupName)
                CopyText(rec.GroupName, name);
    }
    CopyText(group->GroupName, name);
    FillGroupCombo();
    RefreshGroupTrees();
    ShowMsg(605);
    const bool saved = SaveDevInfo();
    // The selected group takes the new name, so a second rename starts from it.
    CopyText(m_stCurGroupInfo.GroupName, name);
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
}
