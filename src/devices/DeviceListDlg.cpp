/*
 * Runs the device list panel: a tree of devices shown by group, by online state, as a map list or
 * as record strategies, with a search box and three view tabs along the bottom. The tree's click,
 * double-click and context-menu signals arrive through the constructor's connections. A drag is
 * detected by an event filter on the tree's viewport and finished in mouseReleaseEvent while the
 * mouse is grabbed. Most acts go out through the shared DeviceListRouteTable and the device hooks,
 * and an empty route makes an act do nothing. m_nViewMode and m_bRecStrategyTree decide which
 * branch of each handler applies, and OnInitDialog must run before any layout happens.
 */
#include "devices/DeviceListDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/MemoryGuard.h"
#include "app/Settings.h"
#include "devices/DevTree.h"
#include "devices/DeviceHooks.h"
#include "devices/SettingDevInfoDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Text colour of the active view tab, set by SetViewButtons; inactive tabs get 0.
constexpr COLORREF kActiveText = 0x2171F7;

} // namespace

// One table for the whole program, built on the first call. The panel reads its entries on every
// act, so routes filled in after the panel exists still take effect.
DeviceListRoutes& DeviceListRouteTable()
{
    static DeviceListRoutes routes;
    return routes;
}

CDeviceListDlg::CDeviceListDlg(QWidget* pParent) : CDialog(pParent)
{
    // Qt::Widget lays the dialog out inside its parent as a child, instead of opening it as its
    // own top-level window.
    setWindowFlags(Qt::Widget);
    // Each child control is parented to the panel and given its dialog control id, so lookups by
    // id find it.
    const struct {
        QWidget* w;
        int id;
    } controls[] = {{&m_editSearch, IDC_EDIT_SEARCH}, {&m_btnSearch, IDC_BTN_SEARCH},         {&m_tree, IDC_TREE},
                    {&m_btnOriginal, IDC_BTN_ORIGINAL}, {&m_btnProperties, IDC_BTN_PROPERTIES}, {&m_btnSceneList, IDC_BTN_SCENELIST}};
    for (const auto& c : controls) {
        c.w->setParent(this);
        SetDlgCtrlID(c.w, c.id);
    }
    connect(&m_btnOriginal, &QPushButton::clicked, this, [this]() { OnBnClickedBtnOriginal(); });
    connect(&m_btnProperties, &QPushButton::clicked, this, [this]() { OnBnClickedBtnProperties(); });
    connect(&m_btnSceneList, &QPushButton::clicked, this, [this]() { OnBnClickedBtnSceneList(); });
    connect(&m_btnSearch, &QPushButton::clicked, this, [this]() { OnSearch(); });
    connect(&m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnClickItem(item); });
    connect(&m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OnDblClkItem(item); });
    // Presses and moves on the viewport reach eventFilter first, and that is where a drag from the
    // tree starts; the tree still receives the same events.
    m_tree.viewport()->installEventFilter(this);
    m_tree.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) { OnRClickTree(pt); });
}

// The filter is removed while the tree member still exists. m_pMsgDlg stays null until
// OnInitDialog, so deleting it before then does nothing.
CDeviceListDlg::~CDeviceListDlg()
{
    m_tree.viewport()->removeEventFilter(this);
    delete m_pMsgDlg;
}

BOOL CDeviceListDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The message popup exists only from here on; before this, ShowMsg finds it null and shows
    // nothing.
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    m_btnSearch.LoadImageFromResource(172, "PNG");
    m_btnSearch.SetTooltipW(LoadStringW(331), 1);
    m_btnOriginal.SetCaption(LoadStringW(320));
    m_btnProperties.SetCaption(LoadStringW(321));
    m_btnSceneList.SetCaption(LoadStringW(329));
    // Tab 1 (by group) starts active, which matches the initial m_nViewMode of 1.
    SetViewButtons(1);
    CDevTree::GetInstance()->AttachImageList(&m_tree);
    // The flag is set before the forced resize so the layout runs now; resize events that come
    // earlier return at once.
    m_bInitDone = 1;
    m_btnSceneList.show();
    resizeEvent(nullptr);
    return 1;
}

void CDeviceListDlg::SetViewButtons(int active)
{
    CGdipButton* buttons[] = {&m_btnOriginal, &m_btnProperties, &m_btnSceneList};
    for (int i = 0; i < 3; ++i) {
        // i + 1 turns the loop index into the tab number 1..3. For example, active 2 gives the
        // second tab image 155 and the active colour, and gives the other two tabs image 156 and
        // colour 0.
        buttons[i]->LoadImageFromResource(i + 1 == active ? 155 : 156, "PNG");
        buttons[i]->SetTextColor(i + 1 == active ? kActiveText : 0);
    }
}

void CDeviceListDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInitDone)
        return;
    // b is the panel's height; the tabs sit in its bottom 23 pixels.
    const int w = width(), b = height();
    // Three equal tabs across the panel's inside.
    const int tab = std::max(1, (w - 2) / 3);
    // Worked sizes: w = 303 gives tab = 100, so the tabs start at x 1, 101 and 201. The last tab
    // is 303 - 2 - 200 = 101 wide and takes the remainder.
    m_btnOriginal.setGeometry(1, b - 23, tab, 23);
    m_btnProperties.setGeometry(1 + tab, b - 23, tab, 23);
    m_btnSceneList.setGeometry(1 + 2 * tab, b - 23, std::max(1, w - 2 - 2 * tab), 23);
    // The search edit and the 22-pixel button share the top row. The tree fills the space from y
    // 24 down to two pixels above the tabs.
    m_editSearch.setGeometry(1, 1, w - 24, 22);
    m_btnSearch.setGeometry(w - 22, 1, 22, 22);
    m_tree.setGeometry(1, 24, w - 2, b - 49);
    // The tabs' captions read on the panel's picture behind them.
    const QColor face = m_gdiManager.FaceColour((GetAppFolder() + "Images/DevlistBk.png").c_str(), size(),
                                                QRect(1, b - 23, std::max(1, w - 2), 23));
    // The palette changes only when the sampled colour differs, which avoids a palette change on
    // every resize that keeps the same face.
    if (face.isValid() && palette().color(QPalette::Window) != face) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, face);
        setPalette(pal);
    }
}

void CDeviceListDlg::paintEvent(QPaintEvent*)
{
    // The program folder's picture, else the built-in one: the panel's captions are drawn for a
    // light face.
    QPainter p(this);
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/DevlistBk.png").c_str(), rect(), &p);
}

void CDeviceListDlg::keyPressEvent(QKeyEvent* e)
{
    // Esc and Enter never close the panel; Enter in the search box searches.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter pressed outside the search box is swallowed as well.
        if (m_editSearch.hasFocus())
            OnSearch();
        return;
    }
    if (e->key() == Qt::Key_Escape)
        return;
    // Every other key goes to the base dialog.
    CDialog::keyPressEvent(e);
}

void CDeviceListDlg::ShowMsg(unsigned id)
{
    // The id is a string-table id. Before OnInitDialog there is no popup, so the message is
    // dropped.
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(LoadStringW(id), 2);
}

// ---- views ----

void CDeviceListDlg::RefreshTree()
{
    // Rebuilding leaves record-strategy mode: the tabs hidden by ShowRecordStrategyTree come back,
    // and clicks are routed as device clicks again.
    m_btnOriginal.show();
    m_btnProperties.show();
    m_btnSceneList.show();
    m_bRecStrategyTree = 0;
    // Map view (3) is not rebuilt here; the scene tab or ShowMapList builds it. The flag passed
    // tells whether the panel sits on host kind 4, which OnDrop treats as the TV-wall host.
    if (m_nViewMode == 1)
        CDevTree::GetInstance()->InitDevTree(&m_tree, m_nHostKind == 4);
    else if (m_nViewMode == 2)
        CDevTree::GetInstance()->InitOnlineTree(&m_tree, m_nHostKind == 4);
}

void CDeviceListDlg::RefreshDeviceStates()
{
    // Only the two device views carry state icons; a map tree is left as it is.
    if (m_nViewMode == 1 || m_nViewMode == 2)
        CDevTree::GetInstance()->UpdateItemImages(&m_tree);
}

// Relay item images are updated in whatever view the tree is in.
void CDeviceListDlg::RefreshRelayItemStates() { CDevTree::GetInstance()->UpdateRelayItemImages(&m_tree); }

void CDeviceListDlg::SetAlarmIcon(const char* szName, int bAlarm)
{
    // In map view the name is looked up among the maps; otherwise it is looked up among the device
    // items.
    if (m_nViewMode == 3)
        CDevTree::GetInstance()->SetMapAlarmIcon(&m_tree, szName, bAlarm);
    else
        CDevTree::GetInstance()->SetItemAlarmIcon(&m_tree, szName, bAlarm);
}

void CDeviceListDlg::OnBnClickedBtnOriginal()
{
    SetViewButtons(1);
    // The mode is set before RefreshTree, which reads it to choose which tree to build.
    m_nViewMode = 1;
    RefreshTree();
}

void CDeviceListDlg::OnBnClickedBtnProperties()
{
    // The tab highlight, the mode and the tree are changed together, so the tab always names the
    // tree shown.
    SetViewButtons(2);
    m_nViewMode = 2;
    RefreshTree();
}

void CDeviceListDlg::OnBnClickedBtnSceneList()
{
    SetViewButtons(3);
    m_nViewMode = 3;
    // The map tree is built before any selection, so SelectItemByText searches the maps.
    CDevTree::GetInstance()->InitMapTree(&m_tree);
    const DeviceListRoutes& r = DeviceListRouteTable();
    // Without the e-map routes, only the bare map tree is shown.
    if (!r.GetMapList || !r.GetCurrentMap)
        return;
    const auto maps = r.GetMapList();
    if (maps.empty())
        return;
    const std::string current = r.GetCurrentMap();
    // When no map is on view yet, the first map in list order is shown and selected, so the tree
    // and the e-map page agree.
    if (current.empty()) {
        const std::string first = maps.front().first;
        if (r.ShowMap)
            r.ShowMap(first.c_str());
        SelectItemByText(first.c_str());
    } else {
        SelectItemByText(current.c_str());
    }
}

void CDeviceListDlg::ShowMapList()
{
    SetViewButtons(3);
    m_nViewMode = 3;
    CDevTree::GetInstance()->InitMapTree(&m_tree);
    // No item is left current, so a later click on any map counts as a fresh choice; AddMapItem
    // then adds the maps one by one.
    m_tree.setCurrentItem(nullptr);
}

void CDeviceListDlg::AddMapItem(const char* szText, const char* szParentText)
{
    CDevTree::GetInstance()->AddChildItem(&m_tree, szText, szParentText);
}

void CDeviceListDlg::ShowRecordStrategyTree()
{
    // The strategy tree replaces the device tree. The view tabs are hidden, and m_bRecStrategyTree
    // reroutes clicks to schemes until RefreshTree clears it.
    CDevTree::GetInstance()->InitRecStrategyTree(&m_tree);
    m_btnOriginal.hide();
    m_btnProperties.hide();
    m_btnSceneList.hide();
    m_bRecStrategyTree = 1;
}

void CDeviceListDlg::SelectItemByText(const char* szText)
{
    QTreeWidgetItem* item = CDevTree::GetInstance()->FindItemByText(&m_tree, szText);
    // When no item has the text, the selection and the scroll position are left unchanged.
    if (!item)
        return;
    m_tree.scrollToItem(item, QAbstractItemView::PositionAtTop);
    m_tree.setCurrentItem(item);
}

void CDeviceListDlg::SelectGroupItem(const char* szName)
{
    // The tree has a single root, and its children are the groups.
    QTreeWidgetItem* root = m_tree.topLevelItemCount() ? m_tree.topLevelItem(0) : nullptr;
    if (!root || !szName)
        return;
    // The groups are expanded first because itemBelow walks only visible items. This makes every
    // group's devices reachable; deeper levels are searched only if they are already expanded.
    for (int i = 0; i < root->childCount(); ++i)
        root->child(i)->setExpanded(true);
    m_tree.scrollToTop();
    const QString name = QString::fromUtf8(szName);
    // The walk goes in display order from the root and stops at the first matching text, so of two
    // items with the same name the upper one wins.
    for (QTreeWidgetItem* it = root; it; it = m_tree.itemBelow(it))
        if (it->text(0) == name) {
            m_tree.scrollToItem(it, QAbstractItemView::PositionAtTop);
            m_tree.setCurrentItem(it);
            return;
        }
}

int CDeviceListDlg::SelectTopItem(const char* szText)
{
    QTreeWidgetItem* root = m_tree.topLevelItemCount() ? m_tree.topLevelItem(0) : nullptr;
    if (!root || !szText)
        return 0;
    const QString text = QString::fromUtf8(szText);
    // Only the groups directly under the root are matched. The group found is also remembered in
    // m_hCurGroupItem, which OnAutoPlayGroup uses.
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == text) {
            m_tree.setCurrentItem(root->child(i));
            m_hCurGroupItem = root->child(i);
            return 1;
        }
    return 0;
}

void CDeviceListDlg::OnSearch()
{
    const QByteArray text = m_editSearch.text().toUtf8();
    if (text.isEmpty())
        return;
    // FindNextItem answers -1 when no item matches, and that shows the not-found message 330.
    if (CDevTree::GetInstance()->FindNextItem(&m_tree, text.constData()) == -1)
        ShowMsg(330);
}

// ---- the operator's acts ----

bool CDeviceListDlg::IsTopItem(QTreeWidgetItem* item) const
{
    // A top item sits one level below the root, meaning it is a group: it has a parent, and that
    // parent has none.
    return item && item->parent() && !item->parent()->parent();
}

bool CDeviceListDlg::IsUnderRelayRoot(QTreeWidgetItem* item) const
{
    // Only ancestors are tested, not the item itself, so the ZEL root answers false and each of
    // its descendants answers true.
    for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
        if (p->text(0) == QLatin1String("ZEL"))
            return true;
    return false;
}

bool CDeviceListDlg::CanOpen(const DevInfoRecord& rec)
{
    // An offline record is refused unless it is a platform device (nPltDev nonzero).
    if (rec.Online == 0 && rec.nPltDev == 0) {
        ShowMsg(821);
        return false;
    }
    // Under any nonzero LoginType, both the login name and the password must be non-empty.
    if (LoginType != 0 && (!rec.LoginName[0] || !rec.LoginPsw[0])) {
        ShowMsg(1432);
        return false;
    }
    return true;
}

void CDeviceListDlg::OnClickItem(QTreeWidgetItem* item)
{
    const DeviceListRoutes& r = DeviceListRouteTable();
    // Clears the group page and the device selection, for clicks that choose nothing.
    auto none = [&]() {
        if (r.ShowDevGroup)
            r.ShowDevGroup(nullptr);
        if (r.OnDevTreeSelDevice)
            r.OnDevTreeSelDevice(nullptr);
    };
    // In map view any item except the root names a map to show, and nothing else happens.
    if (m_nViewMode == 3) {
        if (item && item->parent() && r.ShowMap)
            r.ShowMap(item->text(0).toUtf8().constData());
        return;
    }
    // In strategy mode, a top item picks its record scheme and any other item clears the
    // selection.
    if (m_bRecStrategyTree) {
        if (IsTopItem(item)) {
            if (r.OnDevTreeSelRecScheme)
                r.OnDevTreeSelRecScheme(CDevTree::GetItemScheme(item));
        } else {
            none();
        }
        return;
    }
    if (!item || !item->parent()) {
        none();
        return;
    }
    if (IsTopItem(item)) {
        if (r.ShowDevGroup)
            r.ShowDevGroup(CDevTree::GetItemGroup(item));
        if (r.OnDevTreeSelDevice)
            r.OnDevTreeSelDevice(nullptr);
        return;
    }
    // The record may be null for items that carry none, and each use below checks for that.
    DevInfoRecord* rec = CDevTree::GetItemRecord(item);
    // A relay node chosen while the device page is up fills the page's node fields.
    auto showRelayNode = [&]() {
        const DeviceHooks& h = GetDeviceHooks();
        if (!IsUnderRelayRoot(item) || g_nCfgPage != 0 || !(g_nCurPage == 3 || (h.IsCfgCentreShown && h.IsCfgCentreShown())))
            return;
        if (CSettingDevInfoDlg* page = h.GetDevicePage ? h.GetDevicePage() : nullptr)
            page->DisplayZelServer(item->text(0).toUtf8().constData());
    };
    // An item with children is a device node, such as a multi-channel device or a relay node. It
    // is chosen as the device and its record is copied into g_stCurDevInfo.
    if (item->childCount() > 0) {
        if (r.OnDevTreeSelDevice)
            r.OnDevTreeSelDevice(rec);
        if (r.ShowDevGroup)
            r.ShowDevGroup(nullptr);
        if (rec)
            g_stCurDevInfo = *rec;
        showRelayNode();
        return;
    }
    // The item is at least two levels down here, so its grandparent exists. A missing
    // great-grandparent means a leaf directly under a group.
    if (!item->parent()->parent()->parent()) {
        // A camera of a group, a channel of the online-state view.
        if (rec)
            g_stCurDevInfo = *rec;
        if (r.OnDevTreeSelDevice)
            r.OnDevTreeSelDevice(rec);
        // A platform device keeps the group page shown; other records clear it.
        if (rec && rec->nPltDev == 0 && r.ShowDevGroup)
            r.ShowDevGroup(nullptr);
        showRelayNode();
        return;
    }
    // Relay leaves sit at least three levels down; any other deeper leaf continues to the check
    // below.
    if (IsUnderRelayRoot(item)) {
        // A relay channel: the live item it was made from, else its copy.
        XrDeviceItem copy;
        if (item->childCount() == 0 && CDevTree::GetItemRelay(item, &copy) && r.OnDevTreeSelRemote) {
            UpstreamItem* live = CDevTree::FindUpstreamItemOf(copy);
            UpstreamItem shown;
            // Only the XrDeviceItem part of the local copy is filled, and it is passed on only
            // when no live item is found.
            static_cast<XrDeviceItem&>(shown) = copy;
            r.OnDevTreeSelRemote(live ? live : &shown);
        }
        return;
    }
    // Any other deeper leaf, such as a channel of a node, matters only on the record search page
    // (1).
    if (g_nCurPage == 1 && rec && r.SetSearchDevInfo)
        r.SetSearchDevInfo(rec);
}

void CDeviceListDlg::OnDblClkItem(QTreeWidgetItem* item)
{
    // Double-click opens video only on page 0.
    if (g_nCurPage != 0 || !item)
        return;
    if (IsMemoryOverLimit()) {
        ShowMsg(1424);
        return;
    }
    // A relay leaf opens through OpenRelayItem, and not through the device route.
    if (IsUnderRelayRoot(item)) {
        XrDeviceItem copy;
        if (item->childCount() == 0 && CDevTree::GetItemRelay(item, &copy))
            OpenRelayItem(copy, false);
        return;
    }
    // Only leaves below the group level can open.
    if (item->childCount() > 0 || !item->parent() || IsTopItem(item))
        return;
    DevInfoRecord* rec = CDevTree::GetItemRecord(item);
    if (!rec || !CanOpen(*rec))
        return;
    // For an NVR, an item text of the form Channel-n picks channel n. For example, "Channel-3"
    // with NVRChannels 8 sets CurNVRChannel to 3; a text that matches no channel keeps the earlier
    // channel.
    if (rec->DevType == 4) {
        char text[1024];
        CopyText(text, item->text(0).toUtf8().constData());
        if (std::strstr(text, "Channel"))
            for (int n = 1; n <= rec->NVRChannels; ++n) {
                char name[32];
                snprintf(name, sizeof name, "Channel-%d", n);
                if (std::strcmp(text, name) == 0) {
                    rec->CurNVRChannel = n;
                    break;
                }
            }
    } else if (rec->DevType == 1) {
        // A type-1 record opens at its default resolution.
        CopyText(rec->Resolution, rec->DefRes);
    }
    if (DeviceListRouteTable().OnDevTreeDblClk)
        DeviceListRouteTable().OnDevTreeDblClk(rec);
}

void CDeviceListDlg::OnBeginDrag(QTreeWidgetItem* item)
{
    // Only leaves below the group level can be dragged, and never in strategy mode.
    if (m_bRecStrategyTree || !item || item->childCount() > 0 || !item->parent() || IsTopItem(item))
        return;
    m_tree.setCurrentItem(item);
    m_bDragging = 1;
    // The grab routes the release to this panel's mouseReleaseEvent wherever the cursor is.
    grabMouse(Qt::DragMoveCursor);
}

void CDeviceListDlg::OnDrop(const QPoint& ptScreen, QWidget* pTarget)
{
    if (m_bRecStrategyTree || !m_bDragging)
        return;
    m_bDragging = 0;
    // The grab is released before any early return below.
    releaseMouse();
    // The dragged item is the one made current in OnBeginDrag.
    QTreeWidgetItem* item = m_tree.currentItem();
    if (!item)
        return;
    if (IsMemoryOverLimit()) {
        ShowMsg(1424);
        return;
    }
    if (IsUnderRelayRoot(item)) {
        XrDeviceItem copy;
        // Relay channels can be dropped only on host kind 0 and on page 0.
        if (m_nHostKind != 0 || g_nCurPage != 0 || !CDevTree::GetItemRelay(item, &copy))
            return;
        // The window under the cursor (or its grandparent) gives way to the relay channel.
        const DeviceHooks& h = GetDeviceHooks();
        // Each screen's manager is paired with whether it belongs to an extension screen.
        std::vector<std::pair<CVideoManagerDlg*, bool>> managers;
        if (CVideoManagerDlg* m = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr)
            managers.push_back({m, false});
        if (MonitorMode != 0 && h.GetExtVideoManagers)
            for (CVideoManagerDlg* m : h.GetExtVideoManagers())
                managers.push_back({m, true});
        bool onExt = false;
        if (pTarget) {
            // A target with no parent widget ends the drop without opening anything.
            if (!pTarget->parentWidget())
                return;
            QWidget* grand = pTarget->parentWidget()->parentWidget();
            bool done = false;
            for (auto& [m, ext] : managers) {
                for (int i = 0; i < kVideoWndCount && !done; ++i) {
                    CVideoWnd* w = m->m_pVideoWnd[i];
                    // A window matches when the drop hit the window itself, its parent or its
                    // grandparent, so drops on a video window's inner children count.
                    if (!w || (w != pTarget && w != grand && w != pTarget->parentWidget()))
                        continue;
                    m->SetSelWnd(i);
                    // Whatever the window shows, relay or normal video, stops so the channel can
                    // take the window.
                    if (w->m_bRelayWatching)
                        w->StopRelayWatch();
                    else if (w->m_bWatching)
                        w->StopWatch(1);
                    onExt = ext;
                    done = true;
                }
                if (done)
                    break;
            }
        }
        // The channel is requested even when no window matched, and onExt then stays false.
        OpenRelayItem(copy, true);
        if (DeviceListRouteTable().SetRelayDropOnExtScreen)
            DeviceListRouteTable().SetRelayDropOnExtScreen(onExt ? 1 : 0);
        return;
    }
    DevInfoRecord* rec = CDevTree::GetItemRecord(item);
    if (!rec || !CanOpen(*rec))
        return;
    if (rec->DevType == 1)
        CopyText(rec->Resolution, rec->DefRes);
    const DeviceListRoutes& r = DeviceListRouteTable();
    const int x = ptScreen.x(), y = ptScreen.y();
    auto tvWall = [&]() {
        // Types 2 and 5 use the decoder route; every other type uses the camera route.
        if (rec->DevType == 2 || rec->DevType == 5) {
            if (r.DropDecoderOnTVWall)
                r.DropDecoderOnTVWall(x, y, rec);
        } else if (r.DropCameraOnTVWall) {
            r.DropCameraOnTVWall(x, y, rec);
        }
    };
    auto map = [&]() {
        if (r.DropDeviceOnMap)
            r.DropDeviceOnMap(x, y, rec);
    };
    // The host kind decides first: 4 drops on the TV wall and 5 on the map. Otherwise the page
    // decides: 0 drops on the video window under the cursor, 4 on the TV wall and 5 on the map.
    // Any other page drops nothing.
    if (m_nHostKind == 4)
        tvWall();
    else if (m_nHostKind == 5)
        map();
    else if (g_nCurPage == 0) {
        if (pTarget && r.DropToVideoWnd)
            r.DropToVideoWnd(pTarget, rec);
    } else if (g_nCurPage == 4)
        tvWall();
    else if (g_nCurPage == 5)
        map();
}

bool CDeviceListDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (obj == m_tree.viewport()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            m_ptPress = me->position().toPoint();
            // Only a left press can start a drag.
            m_bPressed = me->button() == Qt::LeftButton;
        } else if (e->type() == QEvent::MouseMove && m_bPressed && !m_bDragging) {
            // The item is looked up now: the tree may have been rebuilt since the press.
            auto* me = static_cast<QMouseEvent*>(e);
            // A drag starts once the pointer has moved at least the system drag distance, in
            // Manhattan length, from the press. For example, 3 pixels right and 2 down counts as
            // 5.
            if ((me->buttons() & Qt::LeftButton) &&
                (me->position().toPoint() - m_ptPress).manhattanLength() >= QApplication::startDragDistance()) {
                m_bPressed = false;
                OnBeginDrag(m_tree.itemAt(m_ptPress));
            }
        } else if (e->type() == QEvent::MouseButtonRelease) {
            // A release ends any drag that has not started yet.
            m_bPressed = false;
        }
    }
    // Nothing is consumed here, so the tree still handles selection and clicks.
    return CDialog::eventFilter(obj, e);
}

void CDeviceListDlg::mouseReleaseEvent(QMouseEvent* e)
{
    // During a drag the grab sends the release here. The widget under the global point becomes the
    // drop target, and it is null over no widget of the application.
    if (m_bDragging) {
        const QPoint pt = e->globalPosition().toPoint();
        OnDrop(pt, QApplication::widgetAt(pt));
        return;
    }
    CDialog::mouseReleaseEvent(e);
}

// ---- relay channels ----

void CDeviceListDlg::SetRelayAlarmIcon(const char* szName, const char* szOwnerMac, int bAlarm)
{
    // Map view shows no relay items, so no alarm icon is set there.
    if (m_nViewMode != 3)
        CDevTree::GetInstance()->SetRelayAlarmIcon(&m_tree, szName, szOwnerMac, bAlarm);
}

void CDeviceListDlg::SelectRelayItem(const XrDeviceItem& item)
{
    // Every item in the tree is visited, and only leaves that carry relay data are compared.
    for (QTreeWidgetItemIterator it(&m_tree); *it; ++it) {
        XrDeviceItem copy;
        if ((*it)->childCount() != 0 || !CDevTree::GetItemRelay(*it, &copy))
            continue;
        // A leaf matches on owner MAC, address and name, each compared up to its field size. The
        // first match is scrolled into view and made current.
        if (strncmp(copy.szOwnerMac, item.szOwnerMac, sizeof copy.szOwnerMac) == 0 &&
            strncmp(copy.szIPAddr, item.szIPAddr, sizeof copy.szIPAddr) == 0 &&
            strncmp(copy.szDevName, item.szDevName, sizeof copy.szDevName) == 0) {
            m_tree.scrollToItem(*it);
            m_tree.setCurrentItem(*it);
            return;
        }
    }
}

long CDeviceListDlg::FindRelayNodeHandle(const XrDeviceItem& item)
{
    // The first node whose item list holds the same address and owner MAC wins; names are not
    // compared.
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (const UpstreamItem& it : *node.pItems)
            if (strncmp(it.szIPAddr, item.szIPAddr, sizeof it.szIPAddr) == 0 &&
                strncmp(it.szOwnerMac, item.szOwnerMac, sizeof it.szOwnerMac) == 0)
                return node.hNode;
    }
    return -1;
}

void CDeviceListDlg::InviteRelayItem(const XrDeviceItem& item, bool bDrop)
{
    const long hNode = FindRelayNodeHandle(item);
    const std::string key = RelayDevKey(item);
    int stream = item.nMainStream;
    int channel = RelayItemChannel(item);
    // When a type-0 item is dropped, the channel is the last character of its name if that
    // character is a digit, and 0 otherwise. For example, "Cam-12" gives 2 and an empty name gives
    // 0.
    if (bDrop && item.nDevType == 0) {
        const size_t n = strnlen(item.szDevName, sizeof item.szDevName);
        const char c = n ? item.szDevName[n - 1] : 0;
        channel = c >= '0' && c <= '9' ? c - '0' : 0;
    }
    const DeviceHooks& h = GetDeviceHooks();
    if (CVideoManagerDlg* m = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr) {
        const int shown = m->m_nShownCount;
        // With AutoSwitchStream on and the main screen showing 1, 4, 6 or 8 windows, stream 1 is
        // requested instead of the item's main stream.
        if (AutoSwitchStream && (shown == 1 || shown == 4 || shown == 6 || shown == 8))
            stream = 1;
    }
    WriteLog(6, "CDeviceListDlg: relay video asked, key=%s, stream=%d, channel=%d, node=%ld", key.c_str(), stream, channel,
             hNode);
    // This only requests the video; the node's answer opens it later.
    XR_InviteDeviceVideo(hNode, key.c_str(), stream, channel);
}

void CDeviceListDlg::OpenRelayItem(const XrDeviceItem& item, bool bDrop)
{
    const UpstreamItem* live = CDevTree::FindUpstreamItemOf(item);
    // The live item's state is preferred over the state in the tree's copy.
    const int state = live ? live->nState : item.nState;
    if (state == kRelayItemOffline) {
        ShowMsg(821);
        return;
    }
    // If the channel is already shown, the first main-screen window with the same owner MAC and
    // name stops, and the channel is then requested again. Extension screens are not searched.
    if (state == kRelayItemShown || state == kRelayItemRecordingShown) {
        const DeviceHooks& h = GetDeviceHooks();
        if (CVideoManagerDlg* m = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr)
            for (CVideoWnd* w : m->m_pVideoWnd)
                if (w && w->m_bRelayWatching &&
                    strncmp(w->m_RelayItem.szOwnerMac, item.szOwnerMac, sizeof item.szOwnerMac) == 0 &&
                    strncmp(w->m_RelayItem.szDevName, item.szDevName, sizeof item.szDevName) == 0) {
                    w->StopRelayWatch();
                    break;
                }
    }
    InviteRelayItem(item, bDrop);
}
