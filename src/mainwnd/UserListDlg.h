// The user tree panel beside the users page: the user groups with their users above, the roles
// below. A click shows the entry on the users page through the main window; the users page has
// both trees rebuilt after every change.
#pragma once

#include "mainwnd/ChildPageDlg.h"

#include <QTreeWidget>

class QTreeWidgetItem;

class CUserListDlg : public CChildPageDlg {
public:
    enum { IDD = 142, IDC_TREE_USER = 1074, IDC_TREE_ROLE = 1075 };

    explicit CUserListDlg(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    void RefreshUserTree();
    void RefreshRoleTree();
    // The click on an item of a tree (null: no item hit).
    void OnNMClickUserTree(QTreeWidgetItem* item);
    void OnNMClickRoleTree(QTreeWidgetItem* item);

    QTreeWidget m_treeUser;
    QTreeWidget m_treeRole;
    int m_bInited = 0;

protected:
    void resizeEvent(QResizeEvent* e) override;
};
