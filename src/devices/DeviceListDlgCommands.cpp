// The device panel's context menus and their commands: auto-play of a group in the video windows,
// sort, delete-all and move on the configuration centre's device page, and the cloud rename.
#include "devices/DeviceListDlg.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/MemoryGuard.h"
#include "app/Settings.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudWorker.h"
#include "devices/DevTree.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "devices/DlgModifyName.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "app/XmlFieldTable.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTreeWidgetItemIterator>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Menu commands.
constexpr UINT ID_AUTO_PLAY_GROUP = 32784;
constexpr UINT ID_SORT_ASCENDING = 32887;
constexpr UINT ID_SORT_DESCENDING = 32888;
constexpr UINT ID_DELETE_ALL = 32889;
constexpr UINT ID_MOVE_UP = 32895;
constexpr UINT ID_MOVE_DOWN = 32896;
constexpr UINT ID_MODIFY_NAME = 32898;

// The popups: menu 210's popup 1, menu 344's popups 0, 1 and 2.
enum Popup { POPUP_AUTOPLAY, POPUP_GROUP, POPUP_DEVICE, POPUP_RENAME };

// Builds one of the four popups with empty-text actions whose data holds the command id.
// OnInitMenuPopup fills in the texts; the menu is parented to owner, and its caller deletes it
// after use.
QMenu* BuildPopup(Popup p, QWidget* owner)
{
    auto* menu = new QMenu(owner);
    auto add = [menu](UINT id) { menu->addAction(QString())->setData(id); };
    switch (p) {
    case POPUP_AUTOPLAY: add(ID_AUTO_PLAY_GROUP); break;
    case POPUP_GROUP:
        add(ID_SORT_ASCENDING);
        add(ID_SORT_DESCENDING);
        add(ID_DELETE_ALL);
        break;
    case POPUP_DEVICE:
        add(ID_MOVE_UP);
        add(ID_MOVE_DOWN);
        break;
    case POPUP_RENAME: add(ID_MODIFY_NAME); break;
    }
    return menu;
}

// Asks the main window, through the device hooks, to rebuild its device trees; without the hook
// nothing is rebuilt.
void RefreshTrees()
{
    if (GetDeviceHooks().RefreshDevTree)
        GetDeviceHooks().RefreshDevTree();
}

using RecList = std::list<DevInfoRecord>;

// The first channel of an encoder carries the channel number 1 in its last character (the
// number the relay reports use); its name's stream text follows the language.
bool IsLaterDvsStream(const DevInfoRecord& r) { return r.DevType == 0 && RecordRelayChannel(r) != 1; }

// The key of a device item, so a command can find its record again after the tree changed.
struct ItemKey {
    std::string id, name;
};

} // namespace

// An exact, case-sensitive match against the configured groups; null is never a group.
bool CDeviceListDlg::IsGroupName(const char* szName)
{
    if (!szName)
        return false;
    for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
        if (std::strcmp(g.GroupName, szName) == 0)
            return true;
    return false;
}

// ---- which menu ----

void CDeviceListDlg::OnRClickTree(const QPoint& ptViewport)
{
    QTreeWidgetItem* item = m_tree.itemAt(ptViewport);
    const QPoint ptScreen = m_tree.viewport()->mapToGlobal(ptViewport);
    Popup popup;
    // A cloud login (LoginType 1) on page 0 allows only the rename menu. This case is tested
    // first, so such a login never reaches the auto-play menu.
    if (LoginType == 1 && g_nCurPage == 0) {
        if (item)
            m_tree.setCurrentItem(item);
        if (!item || !item->parent())
            return;
        // The text is kept for OnModifyName before the checks below, so it is set even when no
        // menu follows.
        g_strRenameItemText = item->text(0).toUtf8().toStdString();
        if (IsTopItem(item) || IsUnderRelayRoot(item))
            return;
        const DevInfoRecord* rec = CDevTree::GetItemRecord(item);
        // NVR channel items (CurNVRChannel above 0) cannot be renamed; only the NVR itself can.
        if (!rec || (rec->DevType == 4 && rec->CurNVRChannel > 0))
            return;
        popup = POPUP_RENAME;
    } else if (g_nCurPage == 3 && g_nCfgPage == 0) {
        if (item)
            m_tree.setCurrentItem(item);
        if (!item || !item->parent())
            return;
        if (IsTopItem(item)) {
            // A top item opens the group menu only if its text names a configured group.
            if (!IsGroupName(item->text(0).toUtf8().constData()))
                return;
            popup = POPUP_GROUP;
        } else {
            if (IsUnderRelayRoot(item))
                return;
            const DevInfoRecord* rec = CDevTree::GetItemRecord(item);
            if (!rec)
                return;
            const int t = rec->DevType;
            // Movable types are 0, 1, 2, 3 and 5, plus type 4 only as the NVR itself (channel 0).
            if (!(t == 0 || t == 1 || t == 2 || t == 3 || t == 5 || (t == 4 && rec->CurNVRChannel == 0)))
                return;
            popup = POPUP_DEVICE;
        }
    } else if (g_nCurPage == 0) {
        // Auto-play needs an item with children that is not the ZEL root itself.
        if (!item || item->childCount() == 0 || item->text(0) == QLatin1String("ZEL"))
            return;
        const bool underRelay = IsUnderRelayRoot(item);
        if (!IsTopItem(item) && !underRelay)
            return;
        if (underRelay) {
            auto isZel = [](const QTreeWidgetItem* i) { return i && i->text(0) == QLatin1String("ZEL"); };
            const QTreeWidgetItem* parent = item->parent();
            // In the online-state view (2), the node may have ZEL neither as its parent nor as its
            // great-grandparent. In every other view it must sit directly under ZEL.
            if (m_nViewMode == 2) {
                const QTreeWidgetItem* p3 = parent && parent->parent() ? parent->parent()->parent() : nullptr;
                if (isZel(parent) || isZel(p3))
                    return;
            } else if (!isZel(parent)) {
                return;   // only an upstream node itself
            }
        }
        // The item pointer is remembered here and checked again in OnAutoPlayGroup, because the
        // tree can be rebuilt in between.
        m_hCurGroupItem = item;
        popup = POPUP_AUTOPLAY;
    } else {
        return;
    }
    QMenu* menu = BuildPopup(popup, this);
    OnInitMenuPopup(menu);
    UINT chosen = 0;
    // The test hook replaces the real popup when it is set.
    if (m_fnTrackPopup) {
        chosen = m_fnTrackPopup(menu, ptScreen);
    } else if (QAction* a = menu->exec(ptScreen)) {
        // The chosen action's data gives back the command id; a dismissed menu leaves 0.
        chosen = a->data().toUInt();
    }
    // The menu is deleted before the command runs, so a command that rebuilds the tree does not
    // meet a live popup.
    delete menu;
    if (chosen)
        OnMenuCommand(chosen);
}

void CDeviceListDlg::OnInitMenuPopup(QMenu* pMenu)
{
    if (!pMenu)
        return;
    // Texts come from the string table by command id; actions with any other id are left as they
    // are.
    for (QAction* a : pMenu->actions()) {
        switch (a->data().toUInt()) {
        case ID_AUTO_PLAY_GROUP: a->setText(LoadStringW(869)); break;
        case ID_SORT_ASCENDING: a->setText(LoadStringW(1473)); break;
        case ID_SORT_DESCENDING: a->setText(LoadStringW(1474)); break;
        case ID_DELETE_ALL: a->setText(LoadStringW(1475)); break;
        case ID_MOVE_UP: a->setText(LoadStringW(1483)); break;
        case ID_MOVE_DOWN: a->setText(LoadStringW(1484)); break;
        case ID_MODIFY_NAME: a->setText(LoadStringW(1485)); break;
        default: break;
        }
    }
}

void CDeviceListDlg::OnMenuCommand(UINT nId)
{
    switch (nId) {
    case ID_AUTO_PLAY_GROUP: OnAutoPlayGroup(); break;
    case ID_SORT_ASCENDING: OnSortAscending(); break;
    case ID_SORT_DESCENDING: OnSortDescending(); break;
    case ID_DELETE_ALL: OnDeleteAllInGroup(); break;
    case ID_MOVE_UP: OnMoveUp(); break;
    case ID_MOVE_DOWN: OnMoveDown(); break;
    case ID_MODIFY_NAME: OnModifyName(); break;
    default: break;
    }
}

// ---- auto-play ----

void CDeviceListDlg::OnAutoPlayGroup()
{
    if (g_nCurPage != 0)
        return;
    // The remembered group item must still be one of the tree's (the tree may have been rebuilt).
    QTreeWidgetItem* group = nullptr;
    // The remembered item is compared by pointer against every item still in the tree.
    for (QTreeWidgetItemIterator it(&m_tree); *it; ++it)
        if (*it == m_hCurGroupItem) {
            group = *it;
            break;
        }
    if (!group)
        return;
    if (IsUnderRelayRoot(group) || group->text(0) == QLatin1String("ZEL")) {
        AutoPlayRelayGroup(group);
        return;
    }
    // What to open, by key, before anything opens (an open may rebuild the tree).
    struct Child {
        ItemKey key;
        std::vector<ItemKey> nodeChannels;   // a DVS or NVR node's channels
        bool node = false;
    };
    std::vector<Child> children;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* c = group->child(i);
        const DevInfoRecord* rec = CDevTree::GetItemRecord(c);
        if (!rec)
            continue;
        Child child;
        child.key = {rec->DevId, rec->DevName};
        // Types 0 and 4 are nodes. Their child items' records are opened, not the node's own
        // record.
        child.node = rec->DevType == 0 || rec->DevType == 4;
        if (child.node)
            for (int j = 0; j < c->childCount(); ++j)
                if (const DevInfoRecord* ch = CDevTree::GetItemRecord(c->child(j)))
                    child.nodeChannels.push_back({ch->DevId, ch->DevName});
        children.push_back(std::move(child));
    }
    // Records are found again by both id and name, and a record removed in the meantime is
    // skipped.
    auto find = [](const ItemKey& k) -> DevInfoRecord* {
        for (DevInfoRecord& r : g_lstDevInfo)
            if (k.id == r.DevId && k.name == r.DevName)
                return &r;
        return nullptr;
    };
    const DeviceHooks& h = GetDeviceHooks();
    CVideoManagerDlg* main = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr;
    const std::vector<CVideoManagerDlg*> ext =
        MonitorMode != 0 && h.GetExtVideoManagers ? h.GetExtVideoManagers() : std::vector<CVideoManagerDlg*>();
    // Level 0 is the main screen and levels 1 to 3 are the extension screens ext[0..2]; wnd is the
    // next window index on that screen.
    int level = 0, wnd = 0;
    // Opens one candidate at the current level; false once every screen is full.
    auto open = [&](DevInfoRecord* r) {
        for (;;) {
            CVideoManagerDlg* m = level == 0 ? main : (level - 1 < static_cast<int>(ext.size()) ? ext[level - 1] : nullptr);
            if (!m)
                return true;   // no such screen: nothing placed, the next candidate tries again
            // Trace with a main screen of 4 windows: candidates 1 to 4 land in windows 0 to 3. The
            // fifth gets kAddWatchOutsideLayout, so level becomes 1 and it is tried again in
            // window 0 of ext[0]. Once level 3 is full, false ends the whole auto-play.
            if (m->AddWatch(wnd, r, 1, 0, 0, 1, 1, 1) != kAddWatchOutsideLayout) {
                ++wnd;
                return true;
            }
            if (level >= 3)
                return false;
            ++level;
            wnd = 0;
        }
    };
    for (const Child& child : children) {
        DevInfoRecord* rec = find(child.key);
        if (!rec)
            continue;
        // The memory and credential checks end the whole run, not just the current child.
        if (IsMemoryOverLimit()) {
            ShowMsg(1424);
            return;
        }
        if (LoginType != 0 && (!rec->LoginName[0] || !rec->LoginPsw[0])) {
            ShowMsg(1432);
            return;
        }
        if (child.node) {
            for (const ItemKey& k : child.nodeChannels) {
                DevInfoRecord* ch = find(k);
                // Offline channels are skipped without using up a window.
                if (!ch || ch->Online == 0)
                    continue;
                if (!open(ch))
                    return;
            }
            continue;
        }
        if (rec->DevType == 1)
            CopyText(rec->Resolution, rec->DefRes);
        // A device counts as online when any record with the same device name is online, not only
        // this record.
        bool online = false;
        for (const DevInfoRecord& r : g_lstDevInfo)
            if (std::strcmp(r.DevName, rec->DevName) == 0 && r.Online != 0) {
                online = true;
                break;
            }
        if (online && !open(rec))
            return;
    }
}

// ---- sort ----

int CDeviceListDlg::SortGroupDevices(const char* szGroup, int bDescending)
{
    if (!szGroup)
        return 0;
    // The group's records leave g_lstDevInfo for three lists by splice, so no record is copied and
    // iterators to them stay valid.
    RecList sorted, channels, streams;
    int count = 0;
    for (auto it = g_lstDevInfo.begin(); it != g_lstDevInfo.end();) {
        auto next = std::next(it);
        if (std::strcmp(it->GroupName, szGroup) == 0) {
            ++count;
            // NVR channel records wait for their NVR; streams after a DVS's first wait for their
            // encoder; all other records are sorted by name.
            if (it->DevType == 4 && it->CurNVRChannel > 0) {
                channels.splice(channels.end(), g_lstDevInfo, it);
            } else if (IsLaterDvsStream(*it)) {
                streams.splice(streams.end(), g_lstDevInfo, it);
            } else {
                // The insertion keeps equal names in list order. Ascending stops before the first
                // greater name, and descending stops before the first smaller one.
                auto at = sorted.begin();
                for (; at != sorted.end(); ++at) {
                    const int c = std::strcmp(at->DevName, it->DevName);
                    if (bDescending ? c < 0 : c > 0)
                        break;
                }
                sorted.splice(at, g_lstDevInfo, it);
            }
        }
        it = next;
    }
    // An unknown group moves nothing and returns 0, so callers neither save nor refresh.
    if (count == 0)
        return 0;
    // A channel or stream follows its device; one whose device is not here goes to the end.
    auto place = [&](RecList& from, auto before) {
        // Each waiting record goes after those of its own device that sort before it. For example,
        // with an NVR (channel 0) followed by channels 1 and 3, channel 2 stops at channel 3. A
        // record whose device is not in the group ends up at the end.
        while (!from.empty()) {
            auto item = from.begin();
            auto at = sorted.begin();
            while (at != sorted.end() && std::strcmp(at->DevId, item->DevId) != 0)
                ++at;
            if (at != sorted.end())
                while (at != sorted.end() && std::strcmp(at->DevId, item->DevId) == 0 && before(*at, *item))
                    ++at;
            sorted.splice(at, from, item);
        }
    };
    place(channels, [](const DevInfoRecord& a, const DevInfoRecord& ch) { return a.CurNVRChannel < ch.CurNVRChannel; });
    place(streams, [](const DevInfoRecord& a, const DevInfoRecord& s) { return std::strcmp(a.DevName, s.DevName) < 0; });
    // The whole sorted group is appended after every other group's records.
    g_lstDevInfo.splice(g_lstDevInfo.end(), sorted);
    return count;
}

void CDeviceListDlg::OnSortAscending()
{
    QTreeWidgetItem* item = m_tree.currentItem();
    if (!item)
        return;
    // The current item's text is taken as the group name, so only a group item sorts anything.
    const std::string name = item->text(0).toUtf8().toStdString();
    int n;
    {
        // The lock covers only the list change; the save and refresh run after it is released.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        n = SortGroupDevices(name.c_str(), 0);
    }
    // The list is saved and the trees refreshed only when some record moved.
    if (n > 0) {
        if (!SaveDevInfo())
            ShowConfigSaveFailure(this, "DevInfo.xml");
        RefreshTrees();
    }
}

void CDeviceListDlg::OnSortDescending()
{
    QTreeWidgetItem* item = m_tree.currentItem();
    if (!item)
        return;
    const std::string name = item->text(0).toUtf8().toStdString();
    int n;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        n = SortGroupDevices(name.c_str(), 1);
    }
    if (n > 0) {
        if (!SaveDevInfo())
            ShowConfigSaveFailure(this, "DevInfo.xml");
        RefreshTrees();
    }
}

// ---- delete all ----

void CDeviceListDlg::OnDeleteAllInGroup()
{
    QTreeWidgetItem* item = m_tree.currentItem();
    if (!item)
        return;
    const std::string group = item->text(0).toUtf8().toStdString();
    // Deletion covers types 0, 1, 2, 4 and 5; the group's type-3 records stay.
    auto inGroup = [&](const DevInfoRecord& r) {
        const int t = r.DevType;
        return group == r.GroupName && (t == 0 || t == 1 || t == 2 || t == 4 || t == 5);
    };
    bool inUse = false;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        // The in-use check covers every record of the group whatever its type: being watched,
        // recording manually, or holding a stream id.
        for (const DevInfoRecord& r : g_lstDevInfo) {
            if (group != r.GroupName)
                continue;
            if (r.bWatching || (r.pRtspEvent1 && (r.pRtspEvent1->m_bManualRecord || r.pRtspEvent1->m_lStreamId != 0))) {
                inUse = true;
                break;
            }
        }
    }
    if (inUse) {
        const QString text = LoadStringW(1466);
        // The test hook answers the question in place of the message box.
        const int answer = m_fnAskYesNo ? m_fnAskYesNo(text)
                                        : ShowMessageBox(this, text, QString::fromStdString(g_strTitle), MB_YESNO);
        if (answer != IDYES)
            return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DeviceRemovalOptions opt;
    opt.szCaller = "CSettingDevInfoDlg::OnBnClickedBtnDevDel()";
    opt.bRelayReportNow = false;
    opt.bOnvif = true;
    opt.bRepeatAll = true;
    opt.bDropSchemeEntries = true;
    const DeviceRemovalResult res = RemoveDeviceRecords(inGroup, opt);
    QApplication::restoreOverrideCursor();
    // Relay reports are sent from the result before the nothing-removed check, so they go out in
    // every case.
    SendRelayReports(res);
    if (res.nRemoved == 0)
        return;
    // The save result is kept, and any failure is reported after the success message.
    const bool saved = SaveDevInfo();
    RefreshTrees();
    ShowMsg(610);
    if (!saved)
        ShowConfigSaveFailure(this, "DevInfo.xml");
    if (res.bSchemeSaveFailed)
        ShowConfigSaveFailure(this, "RecInfo.xml");
}

// ---- move ----

int CDeviceListDlg::MoveDevice(int bDown)
{
    QTreeWidgetItem* item = m_tree.currentItem();
    // Returns -1 when the current item carries no record.
    const DevInfoRecord* sel = CDevTree::GetItemRecord(item);
    if (!sel)
        return -1;
    const int t = sel->DevType;
    if (!(t == 0 || t == 1 || t == 2 || t == 3 || t == 5 || (t == 4 && sel->CurNVRChannel == 0)))
        return 0;
    // Every record that shares the selected DevId moves together, meaning the device and its
    // channels.
    const std::string id = sel->DevId;
    RecList taken;
    std::string prevId, nextId;
    bool havePrev = false;
    auto afterLast = g_lstDevInfo.end();
    for (auto it = g_lstDevInfo.begin(); it != g_lstDevInfo.end();) {
        if (id != it->DevId) {
            ++it;
            continue;
        }
        // On the first match when moving up, the device just before it becomes the anchor; a first
        // match at the head of the list returns 1.
        if (!bDown && taken.empty()) {
            // Already first: nothing changes.
            if (it == g_lstDevInfo.begin())
                return 1;
            prevId = std::prev(it)->DevId;
            havePrev = true;
        }
        auto next = std::next(it);
        if (bDown) {
            // afterLast ends up as the record just after the last match.
            afterLast = next;
            nextId = next != g_lstDevInfo.end() ? next->DevId : "";
        }
        taken.splice(taken.end(), g_lstDevInfo, it);
        it = next;
    }
    if (taken.empty())
        return 0;
    auto at = g_lstDevInfo.end();
    if (bDown) {
        // Past every record of the device that followed.
        at = afterLast;
        // Moving down skips the whole run of the following device's id. For example, moving A in
        // A, B, B1, C gives B, B1, A, C.
        while (at != g_lstDevInfo.end() && nextId == at->DevId)
            ++at;
    } else if (havePrev) {
        // Moving up inserts before the first record of the previous device. For example, moving B
        // in A, B, B1 gives B, B1, A.
        for (auto it = g_lstDevInfo.begin(); it != g_lstDevInfo.end(); ++it)
            if (prevId == it->DevId) {
                at = it;
                break;
            }
    }
    g_lstDevInfo.splice(at, taken);
    // Moving down when already last splices the records back at the end, so the order is unchanged
    // but 0 is still returned.
    return 0;
}

void CDeviceListDlg::OnMoveUp()
{
    int r;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        r = MoveDevice(0);
    }
    // Only a 0 result saves and refreshes; -1 (no record) and 1 (already first) change nothing.
    if (r == 0) {
        if (!SaveDevInfo())
            ShowConfigSaveFailure(this, "DevInfo.xml");
        RefreshTrees();
    }
}

void CDeviceListDlg::OnMoveDown()
{
    int r;
    {
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        r = MoveDevice(1);
    }
    if (r == 0) {
        if (!SaveDevInfo())
            ShowConfigSaveFailure(this, "DevInfo.xml");
        RefreshTrees();
    }
}

// ---- cloud rename ----

void CDeviceListDlg::OnModifyName()
{
    char name[256] = {};
    CopyText(name, g_strRenameItemText);
    // The dialog edits the 256-byte buffer in place, starting from the text kept by OnRClickTree.
    CDlgModifyName dlg(name, sizeof name, this);
    if (dlg.DoModal() != IDOK)
        return;
    // The record is taken from the item that is current once the dialog closes.
    const DevInfoRecord* sel = CDevTree::GetItemRecord(m_tree.currentItem());
    if (!sel)
        return;
    // The values are copied into strings so the worker's closure holds its own data and no
    // pointers into the record.
    const std::string id = sel->DevId, user = sel->LoginName, password = sel->LoginPsw, newName = name;
    // The service renames first; the tree follows once it has said yes.
    CloudWorker::Post(this, [this, id, user, password, newName]() -> CloudWorker::Delivery {
        // A nonzero code from the cloud only writes a log line and returns an empty delivery.
        const int rc = CloudSetDevName(id.c_str(), newName.c_str(), user.c_str(), password.c_str(), 0);
        if (rc != 0) {
            WriteLog(6, "CDeviceListDlg::OnModifyName(): the cloud did not rename %s, code=%d", id.c_str(), rc);
            return {};
        }
        // On success the returned callable finds the record by DevId again and renames only the
        // first match, and only if the new name fits the field. It then rebuilds the tree.
        return [this, id, newName] {
            for (DevInfoRecord& r : g_lstDevInfo) {
                if (id != r.DevId)
                    continue;
                if (FitsField(r.DevName, newName))
                    CopyText(r.DevName, newName);
                break;
            }
            RefreshTree();
        };
    });
}

// The relay node's channels: every window is emptied, then as many channels as the screens have
// windows are asked for; each answer opens later in a free window.
void CDeviceListDlg::AutoPlayRelayGroup(QTreeWidgetItem* group)
{
    const DeviceHooks& h = GetDeviceHooks();
    CVideoManagerDlg* main = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr;
    std::vector<CVideoManagerDlg*> managers;
    if (main)
        managers.push_back(main);
    if (MonitorMode != 0 && h.GetExtVideoManagers)
        for (CVideoManagerDlg* m : h.GetExtVideoManagers())
            managers.push_back(m);
    // Capacity is the number of windows shown across the screens. For example, a main screen of 4
    // and one extension screen of 9 give 13.
    int capacity = 0;
    for (CVideoManagerDlg* m : managers) {
        // Every window on every screen is emptied first, whichever group is played.
        for (CVideoWnd* w : m->m_pVideoWnd) {
            if (!w)
                continue;
            if (w->m_bRelayWatching)
                w->StopRelayWatch();
            else if (w->m_bWatching)
                w->StopWatch(1);
        }
        capacity += m->m_nShownCount;
    }
    // The items first: an invitation may rebuild the tree.
    std::vector<XrDeviceItem> items;
    // The leaves directly under the group and the leaves of its children, one level down, are
    // collected in tree order.
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* c = group->child(i);
        XrDeviceItem it;
        if (c->childCount() == 0) {
            if (CDevTree::GetItemRelay(c, &it))
                items.push_back(it);
            continue;
        }
        for (int j = 0; j < c->childCount(); ++j)
            if (CDevTree::GetItemRelay(c->child(j), &it))
                items.push_back(it);
    }
    int sent = 0;
    for (const XrDeviceItem& it : items) {
        // Offline items are skipped without counting, so up to capacity online items are
        // requested.
        if (sent >= capacity)
            break;
        if (IsMemoryOverLimit()) {
            ShowMsg(1424);
            return;
        }
        const UpstreamItem* live = CDevTree::FindUpstreamItemOf(it);
        if ((live ? live->nState : it.nState) == kRelayItemOffline)
            continue;
        // Requests go out in collected order, and each answer opens later in a free window.
        InviteRelayItem(it, false);
        ++sent;
    }
}
