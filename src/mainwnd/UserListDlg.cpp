#include "mainwnd/UserListDlg.h"

#include "app/Globals.h"
#include "devices/DevTree.h"
#include "mainwnd/OrvaneDlg.h"

CUserListDlg::CUserListDlg(QWidget* pParent) : CChildPageDlg(pParent)
{
    m_treeUser.setParent(this);
    m_treeRole.setParent(this);
    SetDlgCtrlID(&m_treeUser, IDC_TREE_USER);
    SetDlgCtrlID(&m_treeRole, IDC_TREE_ROLE);
    m_treeUser.setMouseTracking(true); // hot tracking of the item under the mouse
    connect(&m_treeUser, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnNMClickUserTree(item); });
    connect(&m_treeRole, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnNMClickRoleTree(item); });
}

BOOL CUserListDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetBackground("DevlistBk.png");
    CDevTree* tree = CDevTree::GetInstance();
    tree->AttachImageList(&m_treeUser);
    tree->AttachImageList(&m_treeRole);
    tree->InitUserTree(&m_treeUser);
    tree->InitRoleTree(&m_treeRole);
    m_bInited = 1;
    resizeEvent(nullptr);
    return 1;
}

void CUserListDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    const int W = width(), H = height();
    m_treeUser.setGeometry(1, 1, W - 2, H / 2 - 12);
    m_treeRole.setGeometry(1, H / 2 + 10, W - 2, H / 2 - 12);
}

void CUserListDlg::RefreshUserTree() { CDevTree::GetInstance()->InitUserTree(&m_treeUser); }

void CUserListDlg::RefreshRoleTree() { CDevTree::GetInstance()->InitRoleTree(&m_treeRole); }

void CUserListDlg::OnNMClickUserTree(QTreeWidgetItem* item)
{
    if (!item || !g_pMainDlg)
        return;
    QTreeWidgetItem* parent = item->parent();
    if (!parent) {
        // The root: the users page forgets both selections.
        g_pMainDlg->ShowUser(nullptr);
        g_pMainDlg->ShowUserGroup(nullptr);
    } else if (item->childCount() == 0 && parent->parent()) {
        g_pMainDlg->ShowUser(CDevTree::GetItemUser(item));
    } else if (!parent->parent()) {
        g_pMainDlg->ShowUserGroup(CDevTree::GetItemUserGroup(item));
    }
}

void CUserListDlg::OnNMClickRoleTree(QTreeWidgetItem* item)
{
    if (!item || !g_pMainDlg)
        return;
    if (!item->parent())
        g_pMainDlg->ShowRole(nullptr);
    else if (!item->parent()->parent())
        g_pMainDlg->ShowRole(CDevTree::GetItemRole(item));
}
