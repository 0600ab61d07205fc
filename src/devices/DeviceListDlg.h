// The device list panel beside a page: the device tree in its views (by group, by online state,
// map list, record strategies), the text search, and what the operator does on the tree (click,
// double click, drag and drop), routed to the main window and the pages.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"

#include <QLineEdit>
#include <QPoint>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CResMsgDlg;
class QMenu;
class QPixmap;
class QTreeWidgetItem;

struct DevInfoRecord;
struct DevGroupInfoRecord;
struct XrDeviceItem;
struct UpstreamItem;
class RecSchemeInfo;

// Where the panel routes the operator's acts: the main window fills this table when its device
// tree starts (the panel sits below the main window, so it cannot name it). An empty entry means
// the main window is not there; the act then does nothing.
struct DeviceListRoutes {
    std::function<void(DevGroupInfoRecord*)> ShowDevGroup;
    std::function<void(DevInfoRecord*)> OnDevTreeSelDevice;
    std::function<void(RecSchemeInfo*)> OnDevTreeSelRecScheme;
    std::function<void(DevInfoRecord*)> OnDevTreeDblClk;
    std::function<void(QWidget*, DevInfoRecord*)> DropToVideoWnd;
    std::function<void(int, int, DevInfoRecord*)> DropDecoderOnTVWall;
    std::function<void(int, int, DevInfoRecord*)> DropCameraOnTVWall;
    std::function<void(int, int, DevInfoRecord*)> DropDeviceOnMap;
    // A channel of an upstream relay node chosen in the tree.
    std::function<void(UpstreamItem*)> OnDevTreeSelRemote;
    // A relay channel dropped on a window of an extension screen (1) or of the main screen (0).
    std::function<void(int)> SetRelayDropOnExtScreen;
    // The record search page's choice of a channel.
    std::function<void(DevInfoRecord*)> SetSearchDevInfo;
    // The e-map page's map view: its maps as (name, parent) in list order, its device points as
    // (device, map), the name of the map on view ("" when none), and showing a map by name.
    std::function<std::vector<std::pair<std::string, std::string>>()> GetMapList;
    std::function<std::vector<std::pair<std::string, std::string>>()> GetMapPoints;
    std::function<std::string()> GetCurrentMap;
    std::function<void(const char*)> ShowMap;
};
DeviceListRoutes& DeviceListRouteTable();

class CDeviceListDlg : public CDialog {
public:
    enum {
        IDD = 135,
        IDC_EDIT_SEARCH = 1048,
        IDC_BTN_SEARCH = 1218,
        IDC_TREE = 1031,
        IDC_BTN_ORIGINAL = 1032,
        IDC_BTN_PROPERTIES = 1033,
        IDC_BTN_SCENELIST = 1255,
    };

    explicit CDeviceListDlg(QWidget* pParent = nullptr);
    ~CDeviceListDlg() override;

    BOOL OnInitDialog() override;

    void RefreshTree();
    void RefreshDeviceStates();
    void RefreshRelayItemStates();
    void SetAlarmIcon(const char* szName, int bAlarm);
    void SetRelayAlarmIcon(const char* szName, const char* szOwnerMac, int bAlarm);
    void SelectRelayItem(const XrDeviceItem& item);
    // The login handle of the upstream node that lists the item (same address and owner MAC);
    // -1 when none.
    static long FindRelayNodeHandle(const XrDeviceItem& item);
    // Asks the item's node for its live video; the answer opens it later. bDrop: a video
    // server's channel is the last character of its name.
    static void InviteRelayItem(const XrDeviceItem& item, bool bDrop);
    void OnBnClickedBtnOriginal();
    void OnBnClickedBtnProperties();
    void OnBnClickedBtnSceneList();
    void ShowMapList();
    void AddMapItem(const char* szText, const char* szParentText);
    void ShowRecordStrategyTree();
    void SelectItemByText(const char* szText);
    void SelectGroupItem(const char* szName);
    int SelectTopItem(const char* szText);
    void OnSearch();

    // The operator's acts on an item (the tree's signals and the drag reach these).
    void OnClickItem(QTreeWidgetItem* item);
    void OnDblClkItem(QTreeWidgetItem* item);
    void OnBeginDrag(QTreeWidgetItem* item);
    // The drop at a point of the screen; pTarget is the window under it (null: none).
    void OnDrop(const QPoint& ptScreen, QWidget* pTarget);

    // ---- the context menus and their commands (DeviceListDlgCommands.cpp) ----
    // A right click on the tree (a point of its viewport): chooses and shows one of the menus.
    void OnRClickTree(const QPoint& ptViewport);
    void OnInitMenuPopup(QMenu* pMenu);
    void OnMenuCommand(UINT nId);
    void OnAutoPlayGroup();
    void AutoPlayRelayGroup(QTreeWidgetItem* group);
    void OnSortAscending();
    void OnSortDescending();
    // Moves the group's records to the end of the device list in name order; the records moved.
    static int SortGroupDevices(const char* szGroup, int bDescending);
    void OnDeleteAllInGroup();
    void OnMoveUp();
    void OnMoveDown();
    // -1 nothing selected, 1 already first (moving up), 0 done or nothing to move.
    int MoveDevice(int bDown);
    void OnModifyName();
    static bool IsGroupName(const char* szName);
    // Shows a popup at a point of the screen and gives the command chosen, 0 for none (tests
    // choose themselves).
    std::function<UINT(QMenu*, const QPoint&)> m_fnTrackPopup;
    // The delete-all question, Yes (IDYES) or No (tests answer it).
    std::function<int(const QString& text)> m_fnAskYesNo;

    int m_nHostKind = 0;
    int m_nViewMode = 1;
    int m_bRecStrategyTree = 0;
    int m_bInitDone = 0;
    int m_bDragging = 0;
    CGdiManger m_gdiManager;
    CResMsgDlg* m_pMsgDlg = nullptr;
    QTreeWidgetItem* m_hCurGroupItem = nullptr;
    QTreeWidget m_tree;
    QLineEdit m_editSearch;
    CGdipButton m_btnOriginal;
    CGdipButton m_btnProperties;
    CGdipButton m_btnSceneList;
    CGdipButton m_btnSearch;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void SetViewButtons(int active);
    void ShowMsg(unsigned id);
    bool IsTopItem(QTreeWidgetItem* item) const;
    bool IsUnderRelayRoot(QTreeWidgetItem* item) const;
    // A relay channel asked to open (double click or drop): refused offline, a window that
    // already shows it stops first.
    void OpenRelayItem(const XrDeviceItem& item, bool bDrop);
    // A channel may be opened: online (or on a cloud platform) and with credentials under a cloud login.
    bool CanOpen(const struct DevInfoRecord& rec);

    bool m_bPressed = false;
    QPoint m_ptPress;
};
