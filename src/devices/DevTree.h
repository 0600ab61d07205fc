// The one model of the device tree: it creates the shared device objects, brings every device
// record up (stream objects, login-only P2P stream, command-channel login) and fills the tree
// controls of the panels and pages from the live lists.
//
// Tree items never hold pointers into the lists: each item keeps the key of what it shows
// (device id and name, group name, scheme name, user, user group or role name) and GetItemRecord looks the record up when it is
// needed, so a record removed from g_lstDevInfo leaves no dangling item behind.
#pragma once

#include "app/DevInfoRecord.h"
#include "platform/WinTypes.h"

#include <QIcon>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class RecSchemeInfo;
struct UserRecord;
struct UserGroupRecord;
struct RoleRecord;
struct XrDeviceItem;
struct UpstreamItem;

// Image indices of the tree items.
enum DeviceIcon {
    ICON_NODE = 0,
    ICON_GROUP = 1,
    ICON_OFFLINE = 2,
    ICON_ONLINE = 3,
    ICON_RECORDING = 6,
    ICON_WATCHING = 7,
    ICON_WATCH_REC = 10,
    ICON_ALARM = 11,
    ICON_NVR_UNREACHABLE = 12,
    ICON_UNREACHABLE = 13,
    ICON_COUNT = 14
};

// What an item of a device tree stands for.
enum DevTreeItemKind {
    DTI_NONE = 0,    // root, "Online"/"Offline", "ZEL", map items
    DTI_DEVICE = 1,  // a device record (key: DevId and DevName)
    DTI_GROUP = 2,   // a device group (key: group name)
    DTI_SCHEME = 3,  // a record scheme (key: scheme name)
    DTI_USER = 4,       // a local user (key: user name)
    DTI_USERGROUP = 5,  // a user group (key: group name)
    DTI_ROLE = 6,       // a role (key: role name)
    DTI_RELAY = 7,      // a channel or node of an upstream relay node (its XrDeviceItem as received)
};

// Posted by workers to the main window: rebuild the device trees, redraw their state icons.
constexpr UINT WM_REFRESH_TREE = WM_USER + 10;
constexpr UINT WM_REFRESH_DEVICES = WM_USER + 11;

class CDevTree {
public:
    static CDevTree* GetInstance();
    virtual ~CDevTree();
    CDevTree(const CDevTree&) = delete;
    CDevTree& operator=(const CDevTree&) = delete;

    // Start-up: the shared objects, InitDevice for every record, then the P2P online check.
    int Init();
    // Bring-up of one record; every path that makes a device record runs it.
    void InitDevice(DevInfoRecord& rec);
    // The window told when the P2P online check has changed states (the main window).
    void SetMainWindow(HWND hWnd) { m_hMainWnd = hWnd; }
    // Ends the P2P online check if it still runs (shut-down and tests).
    void StopP2pPoll();

    // Tree filling (user-interface thread). Every operation returns 0 and does nothing without a tree.
    int InitDevTree(QTreeWidget* tree, int bAll);
    int InitOnlineTree(QTreeWidget* tree, int bAll);
    int InitFlatDevTree(QTreeWidget* tree);
    int InitRecStrategyTree(QTreeWidget* tree);
    int InitChannelList(QTreeWidget* tree);
    int InitMapTree(QTreeWidget* tree);
    int UpdateItemImages(QTreeWidget* tree);
    int UpdateRelayItemImages(QTreeWidget* tree);
    int SetRelayAlarmIcon(QTreeWidget* tree, const char* szName, const char* szOwnerMac, int bAlarm);
    // The items of an upstream node's list whose parent index is nParent, under `parent`
    // (sub-servers with their own items below them).
    void AddRelayItems(const std::list<UpstreamItem>& list, QTreeWidgetItem* parent, int nParent, bool bOffline,
                       int nDepth = 0);
    // The items of an upstream node's list sorted under its "Online" and "Offline" items.
    void AddRelayItemsByState(const std::list<UpstreamItem>& list, QTreeWidgetItem* online, QTreeWidgetItem* offline);
    int RebuildNvrNode(QTreeWidget* tree, const char* szDevId);
    int SetItemAlarmIcon(QTreeWidget* tree, const char* szDevName, int bAlarm);
    int SetMapAlarmIcon(QTreeWidget* tree, const char* szDevName, int bAlarm);
    QTreeWidgetItem* FindItemByText(QTreeWidget* tree, const char* szText);
    int AddChildItem(QTreeWidget* tree, const char* szText, const char* szParentText);
    int FindNextItem(QTreeWidget* tree, const char* szText);
    // The users page's trees: user groups with their users, and the roles.
    int InitUserTree(QTreeWidget* tree);
    int InitRoleTree(QTreeWidget* tree);

    // Gives a tree control the image list and the item height of 20.
    void AttachImageList(QTreeWidget* tree);
    // A page's own device list: a new root item (image 0) in place of the tree's items, and a
    // device item with the record's state image, found again by DevId and DevName as every item.
    QTreeWidgetItem* AddRootItem(QTreeWidget* tree, const QString& text);
    QTreeWidgetItem* AddDeviceItem(QTreeWidgetItem* parent, const char* text, const DevInfoRecord& rec);

    // Item helpers.
    static DevTreeItemKind GetItemKind(const QTreeWidgetItem* item);
    // The live record of a device item, found by its key; null for other items and removed records.
    static DevInfoRecord* GetItemRecord(const QTreeWidgetItem* item);
    static DevGroupInfoRecord* GetItemGroup(const QTreeWidgetItem* item);
    static RecSchemeInfo* GetItemScheme(const QTreeWidgetItem* item);
    static UserRecord* GetItemUser(const QTreeWidgetItem* item);
    static UserGroupRecord* GetItemUserGroup(const QTreeWidgetItem* item);
    static RoleRecord* GetItemRole(const QTreeWidgetItem* item);
    static int GetItemImage(const QTreeWidgetItem* item);
    // The XrDeviceItem a relay item was made from; false for other items.
    static bool GetItemRelay(const QTreeWidgetItem* item, XrDeviceItem* pOut);
    // The live upstream item with the same owner MAC, address and name, or null.
    static UpstreamItem* FindUpstreamItemOf(const XrDeviceItem& item);
    // Image of a relay item's state: 3, 2, 7, 6, 10; -1 for another state.
    static int RelayStateIcon(int nState);
    // State icon of a record: 10, 7, 6, 3, else 2 (13 for Online -1 when asked).
    static int StateIcon(const DevInfoRecord& rec, bool unreachableIcon = false);

    std::vector<QIcon> m_imgList;
    std::list<DevInfoRecord> m_lstP2pPoll;

    // One pass of the P2P online check (the thread's body, without the first pause).
    void P2pOnlinePoll();

private:
    CDevTree();
    void SetItemImage(QTreeWidgetItem* item, int image);
    QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const QString& text, int image);
    QTreeWidgetItem* DeviceItem(QTreeWidgetItem* parent, const char* text, int image, const DevInfoRecord& rec);
    QTreeWidgetItem* BeginTree(QTreeWidget* tree, unsigned rootString);
    void ExpandAndSelectRoot(QTreeWidget* tree, bool select = true);
    QTreeWidgetItem* RelayItem(QTreeWidgetItem* parent, const QString& text, int image, const XrDeviceItem& item);
    // The "ZEL" part of a tree: one item per upstream node with its items.
    void AddRelayPart(QTreeWidgetItem* root, bool bOffline);
    void P2pOnlinePollThread();

    char m_szLastDvsAddr[256] = {};
    std::thread m_p2pThread;
    std::mutex m_p2pMutex;
    std::condition_variable m_p2pWake;
    bool m_bP2pStop = false;
    // Devices whose last online answer could not be read; only the poll thread, one at a time.
    std::set<std::string> m_p2pUnreadable;
    // Set by the stop: the cloud query in hand ends and no further one starts.
    std::atomic<bool> m_bP2pAbort{false};
    std::atomic<HWND> m_hMainWnd{0};
};
