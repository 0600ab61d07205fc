// The main window's side of the configuration centre: its sub-page switches, the place of the
// centre, and the users page and user tree reached through it.
#include "mainwnd/OrvaneDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/SettingUserInfoDlg.h"
#include "mainwnd/UserListDlg.h"

QRect COrvaneDlg::CfgCentreRect() const
{
    const int T = LayoutTop();
    return QRect(QPoint(10, T - 1), QPoint(g_nScreenWidth - 8 - 1, g_nScreenHeight - 10 - 1));
}

void COrvaneDlg::HideCfgCentre()
{
    if (m_pCfgManagerDlg && !m_pCfgManagerDlg->m_bOnExtScreen)
        m_pCfgManagerDlg->HideForPageSwitch();
}

// Each sub-page switch places the centre (unless it sits on an extension screen), shows the
// sub-page in it and shows the centre.
void COrvaneDlg::ShowCfgDevicePage()
{
    if (!m_pCfgManagerDlg)
        return;
    CCfgManagerDlg* c = m_pCfgManagerDlg;
    if (!c->m_bOnExtScreen) {
        // The rectangle comes from the main window's client area and is kept by the centre.
        const int T = LayoutTop();
        c->m_rcNormal = QRect(QPoint(10, T - 1), QPoint(width() - 8 - 1, height() - 10 - 1));
        c->setGeometry(c->m_rcNormal);
        c->LayoutPages();
    }
    c->ShowDevicePage();
    c->show();
}

void COrvaneDlg::ShowCfgUserPage()
{
    g_nCfgPage = 1;
    if (!m_pCfgManagerDlg)
        return;
    if (!m_pCfgManagerDlg->m_bOnExtScreen)
        m_pCfgManagerDlg->setGeometry(m_pCfgManagerDlg->m_rcNormal);
    m_pCfgManagerDlg->ShowUserPage();
    m_pCfgManagerDlg->show();
}

void COrvaneDlg::ShowCfgRecordPage()
{
    g_nCfgPage = 2;
    if (!m_pCfgManagerDlg)
        return;
    if (!m_pCfgManagerDlg->m_bOnExtScreen)
        m_pCfgManagerDlg->setGeometry(m_pCfgManagerDlg->m_rcNormal);
    m_pCfgManagerDlg->ShowRecordPage();
    m_pCfgManagerDlg->show();
}

void COrvaneDlg::ShowCfgRemoteConfigPage()
{
    if (!m_pCfgManagerDlg)
        return;
    if (!m_pCfgManagerDlg->m_bOnExtScreen)
        m_pCfgManagerDlg->setGeometry(m_pCfgManagerDlg->m_rcNormal);
    m_pCfgManagerDlg->ShowRemoteConfigPage();
    m_pCfgManagerDlg->show();
}

void COrvaneDlg::ShowCfgMaintPage()
{
    if (!m_pCfgManagerDlg)
        return;
    if (!m_pCfgManagerDlg->m_bOnExtScreen)
        m_pCfgManagerDlg->setGeometry(m_pCfgManagerDlg->m_rcNormal);
    m_pCfgManagerDlg->ShowMaintPage();
    m_pCfgManagerDlg->show();
}

// ---- users page and user tree ----

void COrvaneDlg::ShowUser(UserRecord* pUser)
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingUserInfoDlg)
        m_pCfgManagerDlg->m_pSettingUserInfoDlg->ShowUser(pUser);
}

void COrvaneDlg::ShowUserGroup(UserGroupRecord* pGroup)
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingUserInfoDlg)
        m_pCfgManagerDlg->m_pSettingUserInfoDlg->ShowUserGroup(pGroup);
}

void COrvaneDlg::ShowRole(RoleRecord* pRole)
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pSettingUserInfoDlg)
        m_pCfgManagerDlg->m_pSettingUserInfoDlg->ShowRole(pRole);
}

void COrvaneDlg::RefreshUserTree()
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pUserListDlg)
        m_pCfgManagerDlg->m_pUserListDlg->RefreshUserTree();
}

void COrvaneDlg::RefreshRoleTree()
{
    if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pUserListDlg)
        m_pCfgManagerDlg->m_pUserListDlg->RefreshRoleTree();
}
