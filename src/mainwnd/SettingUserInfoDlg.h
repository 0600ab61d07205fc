// The users, groups and roles page of the configuration centre, with the text of the main
// window's scrolling caption. Its controls feed the rules of CUserInfoStore; what a rule answers is
// shown in the page's message box, and the lists, trees and boxes follow.
#pragma once

#include "mainwnd/ChildPageDlg.h"
#include "mainwnd/UserInfoStore.h"

class CGdipButton;
class CResMsgDlg;
class CTGroupBox;
class CTransparentStatic;
class QCheckBox;
class QComboBox;
class QLineEdit;

class CSettingUserInfoDlg : public CChildPageDlg {
public:
    enum {
        IDD = 144,
        IDC_FRAME_GROUP = 1076,
        IDC_FRAME_USER = 1077,
        IDC_FRAME_ROLE = 1078,
        IDC_STATIC_GROUPNAME = 1097,
        IDC_EDIT_GROUPNAME = 1099,
        IDC_STATIC_GROUPROLE = 1098,
        IDC_COMBO_GROUPROLE = 1079,
        IDC_BTN_GROUP_MODIFY = 1080,
        IDC_BTN_GROUP_DEL = 1081,
        IDC_BTN_GROUP_ADD = 1082,
        IDC_STATIC_USERNAME = 1100,
        IDC_EDIT_USERNAME = 1083,
        IDC_STATIC_USERGROUP = 1101,
        IDC_COMBO_USERGROUP = 1085,
        IDC_STATIC_NEWPSW = 1102,
        IDC_EDIT_NEWPSW = 1084,
        IDC_STATIC_CONFIRMPSW = 1103,
        IDC_EDIT_CONFIRMPSW = 1086,
        IDC_BTN_USER_MODIFY = 1087,
        IDC_BTN_USER_DEL = 1088,
        IDC_BTN_USER_ADD = 1089,
        IDC_STATIC_ROLENAME = 1104,
        IDC_EDIT_ROLENAME = 1106,
        IDC_STATIC_RIGHTS = 1105,
        IDC_CHECK_PLAY = 1006,
        IDC_CHECK_RECORD = 1011,
        IDC_CHECK_ALARM = 1090,
        IDC_CHECK_PTZ = 1091,
        IDC_CHECK_CONFIG = 1092,
        IDC_CHECK_ADVANCED = 1093,
        IDC_BTN_ROLE_MODIFY = 1094,
        IDC_BTN_ROLE_DEL = 1095,
        IDC_BTN_ROLE_ADD = 1096,
        IDC_FRAME_TITLE = 1353,
        IDC_STATIC_TITLE = 1354,
        IDC_EDIT_TITLE = 1048,
        IDC_BTN_SAVE_TITLE = 1352,
    };

    explicit CSettingUserInfoDlg(QWidget* pParent = nullptr);
    ~CSettingUserInfoDlg() override;

    BOOL OnInitDialog() override;

    // The entry clicked in the user tree (null: nothing selected).
    void ShowUser(const UserRecord* pUser);
    void ShowUserGroup(const UserGroupRecord* pGroup);
    void ShowRole(const RoleRecord* pRole);
    void FillRoleCombo();
    void FillGroupCombo();

    void OnBnClickedBtnGroupAdd();
    void OnBnClickedBtnGroupDel();
    void OnBnClickedBtnGroupModify();
    void OnBnClickedBtnUserAdd();
    void OnBnClickedBtnUserDel();
    void OnBnClickedBtnUserModify();
    void OnBnClickedBtnRoleAdd();
    void OnBnClickedBtnRoleDel();
    void OnBnClickedBtnRoleModify();
    void OnBnClickedBtnSaveTitle();

    // What the boxes and lists hold now.
    UserPageBoxes ReadBoxes() const;

    // The rules and the selection copies (m_curUser, m_curGroup, m_curRole).
    CUserInfoStore m_store;
    CResMsgDlg* m_pResMsgDlg = nullptr;
    int m_bInited = 0;
    // 1 while a password box still stands for the stored password of the user shown.
    int m_bPswAsShown = 0;
    int m_bConfirmAsShown = 0;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Apply(const UserPageOutcome& out);
    void ShowMsg(UINT id);
    void SetPasswordBoxesShown(bool shown);

    CTGroupBox* m_pFrames[4];
    CTransparentStatic* m_pLabels[9];
    CGdipButton* m_pButtons[10];
    QComboBox* m_pCmbRole;
    QComboBox* m_pCmbGroup;
    QLineEdit* m_pEditGroup;
    QLineEdit* m_pEditUser;
    QLineEdit* m_pEditPsw;
    QLineEdit* m_pEditConfirm;
    QLineEdit* m_pEditRole;
    QLineEdit* m_pEditTitle;
    QCheckBox* m_pChecks[6];
};
