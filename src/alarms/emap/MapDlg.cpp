/*
 * Runs the e-map view: OnInitDialog builds the helper dialogs and cursors and loads both map files
 * into m_lstMap and m_lstDevPoint, and paintEvent draws the current map's picture scaled to
 * m_rcDisplay, then its sub-map link points and its device points with their names. Mouse presses
 * go first to a link point (open the sub-map), then to a device point (open its video), then to
 * the chosen tool, which zooms by changing m_rcDisplay or drags by moving it together with
 * m_ptOffset. A right click records what lies under it before the menu opens, and each add, drop
 * or delete ends in SaveMapData, which writes both files together. Scaled pictures, icons and name
 * labels are cached so that blinks and drags only redraw.
 */
#include "alarms/emap/MapDlg.h"

#include "alarms/AlarmHooks.h"
#include "alarms/emap/AddMapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "devices/DeviceListDlg.h"
#include "platform/AppFolder.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"
#include "ui/SkinImage.h"

#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Icons are drawn with their top-left corner 14 pixels up and left of the point.
constexpr int kIconShift = 14;
// A point is hit within 10 pixels (strict) of its place.
constexpr int kHitRange = 10;

// Entry i of kCursors is the cursor of mouse tool i: m_hCursor[m_nMouseTool] picks it, and in
// OnLButtonDown tool 1 zooms in, tool 2 zooms out and tool 3 drags.
struct CursorSpec {
    const char* file;
    int hotX, hotY;
};
const CursorSpec kCursors[4] = {{"aero_arrow.cur", 1, 1}, {"big.cur", 10, 10}, {"small.cur", 10, 10}, {"hand.cur", 12, 12}};

// Builds two "label:value" lines from string-table ids a and b. For example, ids 1000 and 1001
// with a picture path and a map name give the label of 1000, a colon, the path, a newline, then
// the label of 1001, a colon and the name.
QString PropertyText(UINT a, const std::string& va, UINT b, const std::string& vb)
{
    return QStringLiteral("%1:%2\n%3:%4")
        .arg(LoadStringW(a), QString::fromUtf8(va.c_str()), LoadStringW(b), QString::fromUtf8(vb.c_str()));
}

// Linear search of g_lstDevInfo that returns the first record whose DevName matches. It is null
// for a point whose device is not in the list, and callers then skip the video or the IP line.
DevInfoRecord* FindRecordByName(const std::string& name)
{
    for (DevInfoRecord& r : g_lstDevInfo)
        if (name == r.DevName)
            return &r;
    return nullptr;
}

} // namespace

CMapDlg::CMapDlg(CMapManagerDlg* pPage, QWidget* pParent) : CDialog(pParent), m_pPage(pPage)
{
    setWindowFlags(Qt::Widget);
    // Mouse tracking delivers mouseMoveEvent with no button held, which ApplyCursor needs so the
    // cursor can change to the hand over points.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(230, 229, 227));
    setPalette(pal);
}

CMapDlg::~CMapDlg()
{
    // These dialogs are made in OnInitDialog; if it never ran they are still null, and delete on
    // null does nothing.
    delete m_pMapVideoDlg;
    delete m_pAddMapDlg;
    delete m_pMsgDlg;
}

BOOL CMapDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pAddMapDlg = new CAddMapDlg(this, this);
    m_pAddMapDlg->Create();
    m_pAddMapDlg->hide();
    m_pMapVideoDlg = new CMapVideodlg(this, this);
    m_pMapVideoDlg->Create();
    m_pMapVideoDlg->hide();
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    // Icon paths are only stored here; Icon() loads each one on first paint and falls back to a
    // built-in image of the same file name when the file is missing.
    const std::string app = GetAppFolder();
    m_strPointIcon = app + "MapData/Point.png";
    m_strCameraIcon = app + "MapData/camera.png";
    m_strAlarmIcon = app + "MapData/camera_alarm.png";
    // When a skin cursor file fails to load, a standard Qt cursor takes its place: the open hand
    // for the drag tool, the arrow for the rest.
    for (int i = 0; i < 4; ++i) {
        QImage img;
        const QString resolved = CSkinImage::Resolve(CSkinImage::ImagesFolder() + kCursors[i].file);
        if (CSkinImage::Load(resolved, img))
            m_hCursor[i] = QCursor(QPixmap::fromImage(img), kCursors[i].hotX, kCursors[i].hotY);
        else
            m_hCursor[i] = QCursor(i == 3 ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
    // LoadMapFiles appends to the lists, so this relies on them being empty at init.
    LoadMapData();
    m_rcDisplay = ClientRect();
    m_bInited = 1;
    return 1;
}

// The whole client area from the origin, with right and bottom exclusive; an 800x600 view gives
// {0,0,800,600}.
MapRect CMapDlg::ClientRect() const { return MapRect{0, 0, width(), height()}; }

const MapRecord* CMapDlg::FindMap(const std::string& name) const
{
    // Map names are unique, so the first match is the only one.
    for (const MapRecord& m : m_lstMap)
        if (m.szName == name)
            return &m;
    return nullptr;
}

MapDevicePoint* CMapDlg::FindPoint(const std::string& device)
{
    // DropDevice moves an existing point rather than adding a second one, so a device has at most
    // one point here.
    for (MapDevicePoint& p : m_lstDevPoint)
        if (p.szDevice == device)
            return &p;
    return nullptr;
}

bool CMapDlg::Hit(int x, int y, const QPoint& pt)
{
    // The test is strict on each axis: for a point at (100,100), a click at (109,100) hits and one
    // at (110,100) misses.
    return x - kHitRange < pt.x() && pt.x() < x + kHitRange && y - kHitRange < pt.y() && pt.y() < y + kHitRange;
}

void CMapDlg::SaveMapData()
{
    if (SaveMapFiles(MapDataFolder(), m_lstMap, m_lstDevPoint))
        return;
    // The change stays on view; the operator learns that it is not on disk (the log says why).
    std::string folder = MapDataFolder();
    // MapDataFolder ends with '/', which is dropped so the message shows the plain folder path.
    folder.pop_back();
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromUtf8(folder.c_str())), 2);
}

void CMapDlg::LoadMapData() { LoadMapFiles(MapDataFolder(), m_lstMap, m_lstDevPoint); }

CDeviceListDlg* CMapDlg::TreeList() const
{
    // The page's own list is used only while the page is on the extension screen; otherwise the
    // main list comes through the hook, and the result is null when the hook is not wired.
    if (m_pPage && m_pPage->m_bOnExtScreen)
        return m_pPage->m_pDeviceList;
    if (AlarmHookWired(bool(GetAlarmHooks().GetMainDeviceList), "CMapDlg", "GetMainDeviceList"))
        return GetAlarmHooks().GetMainDeviceList();
    return nullptr;
}

void CMapDlg::SelectInLists(const std::string& name)
{
    // Both lists are updated, but only those in view mode 3 (the mode in which AddMap also adds
    // map items) are told to select.
    CDeviceListDlg* lists[2] = {nullptr, m_pPage ? m_pPage->m_pDeviceList : nullptr};
    if (GetAlarmHooks().GetMainDeviceList)
        lists[0] = GetAlarmHooks().GetMainDeviceList();
    for (CDeviceListDlg* l : lists)
        if (l && l->m_nViewMode == 3)
            l->SelectItemByText(name.c_str());
}

int CMapDlg::Confirm(UINT nStringId)
{
    const QString caption = QString::fromUtf8(g_strTitle.c_str());
    // Tests set m_fnConfirm; otherwise a modal OK/Cancel box asks, and callers compare the answer
    // with IDOK.
    if (m_fnConfirm)
        return m_fnConfirm(LoadStringW(nStringId), caption);
    return ShowMessageBox(this, LoadStringW(nStringId), caption, MB_OKCANCEL);
}

void CMapDlg::SetPlacement(const QRect& rc)
{
    // Kept so that moveEvent can put the view back; the display rectangle is reset to the client
    // area, which drops any zoom.
    m_rcPlace = rc;
    setGeometry(rc);
    m_rcDisplay = ClientRect();
}

// ---- showing ----

void CMapDlg::ShowMap(const char* szName)
{
    // An unknown or null name keeps the current map and only repaints.
    std::lock_guard<std::mutex> lock(m_csShowMap);
    const MapRecord* m = FindMap(szName ? szName : "");
    if (m) {
        m_strCurPicture = m->szPicture;
        m_strCurMap = m->szName;
        // QImageReader reads the size without decoding the picture; an unreadable file gives width
        // and height 0.
        const QSize size = QImageReader(QString::fromUtf8(m_strCurPicture.c_str())).size();
        m_nPicWidth = size.isValid() ? size.width() : 0;
        m_nPicHeight = size.isValid() ? size.height() : 0;
        // Every ShowMap resets zoom and drag, so callers that only want a repaint also lose the
        // operator's view.
        m_ptOffset = QPoint(0, 0);
        m_rcDisplay = ClientRect();
    }
    update();
}

const QPixmap& CMapDlg::Icon(const std::string& path)
{
    // Entries are kept in a std::list, so references returned earlier stay valid as new paths are
    // added.
    for (auto& [p, pix] : m_icons)
        if (p == path)
            return pix;
    QString resolved = QString::fromUtf8(path.c_str());
    if (!QFileInfo(resolved).isFile())
        resolved = CSkinImage::BuiltIn(QFileInfo(resolved).fileName());
    QImage img;
    CSkinImage::Load(resolved, img);
    // Cached whatever Load returned, so each path is resolved and loaded only once.
    m_icons.emplace_back(path, QPixmap::fromImage(img));
    return m_icons.back().second;
}

const QPixmap& CMapDlg::Picture()
{
    const MapRect r = m_rcDisplay.IsEmpty() ? ClientRect() : m_rcDisplay;
    const QSize size(r.Width(), r.Height());
    // The cache key is the path plus the display size. A zoom step changes the size and rescales
    // the picture; a drag keeps the size and reuses the pixmap.
    if (m_strCachedPicture != m_strCurPicture || m_sizeCached != size) {
        // The picture is scaled once per size: blinks and moves only draw it.
        QImage img(QString::fromUtf8(m_strCurPicture.c_str()));
        // The picture is stretched without keeping its aspect ratio. A missing picture or an empty
        // size gives a null pixmap, which paintEvent skips.
        m_pixPicture = img.isNull() || size.isEmpty() ? QPixmap()
                                                      : QPixmap::fromImage(img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_strCachedPicture = m_strCurPicture;
        m_sizeCached = size;
    }
    return m_pixPicture;
}

void CMapDlg::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QRect dirty = e->rect();
    if (!m_strCurPicture.empty()) {
        const MapRect r = m_rcDisplay.IsEmpty() ? ClientRect() : m_rcDisplay;
        const QPixmap& pic = Picture();
        if (!pic.isNull()) {
            // Only the part that needs painting is copied.
            const QRect target = dirty.intersected(QRect(r.left, r.top, pic.width(), pic.height()));
            p.drawPixmap(target, pic, target.translated(-r.left, -r.top));
        }
    }
    const QPixmap& point = Icon(m_strPointIcon);
    for (const MapRecord& m : m_lstMap)
        if (m.nKind == 1 && m.szParent == m_strCurMap && !m_strCurMap.empty())
            p.drawPixmap(m.x - kIconShift, m.y - kIconShift, point);
    const QPixmap& camera = Icon(m_strCameraIcon);
    const QPixmap& alarm = Icon(m_strAlarmIcon);
    const int h = p.fontMetrics().height();
    for (const MapDevicePoint& d : m_lstDevPoint) {
        if (d.szMap != m_strCurMap)
            continue;
        auto label = m_labels.find(d.szDevice);
        if (label == m_labels.end()) {
            QStaticText text(QString::fromUtf8(d.szDevice.c_str()));
            text.setTextFormat(Qt::PlainText);
            text.prepare(QTransform(), p.font());
            label = m_labels.emplace(d.szDevice, text).first;
        }
        // Labels are laid out once per device name; later paints reuse the measured width.
        const int w = static_cast<int>(label->second.size().width());
        // The label sits above the icon, centred on the icon's left edge. For x=200 and a label
        // width of 60, left is 156 and top is y-14 minus the text height.
        const int left = d.x - kIconShift - w / 2, top = d.y - kIconShift - h;
        // A point and its name lie in this box; those outside what needs painting are skipped.
        if (!dirty.intersects(QRect(std::min(left, d.x - kIconShift), top, w + 2 * kIconShift + 1, h + 2 * kIconShift + 1)))
            continue;
        // Any nonzero nAlarm shows the alarm icon.
        p.drawPixmap(d.x - kIconShift, d.y - kIconShift, d.nAlarm ? alarm : camera);
        p.drawStaticText(left, top, label->second);
    }
}

// ---- changes ----

void CMapDlg::AddMap(const char* szName, const char* szPath)
{
    const std::string name = szName ? szName : "";
    // Message 1005 refuses a duplicate name, since maps are found by name everywhere.
    if (FindMap(name)) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(LoadStringW(1005), 2);
        return;
    }
    // A path longer than its field in the file would be cut there and name another file.
    if (!MapPictureFits(szPath ? szPath : "")) {
        if (m_pMsgDlg)
            m_pMsgDlg->ShowMsg(MapPictureTooLongText(), 2);
        return;
    }
    MapRecord rec;
    // A sub-map hangs on the current map at the last right-click point, which OnRButtonDown
    // recorded.
    rec.nKind = m_nAddKind == 1 ? 1 : 0;
    rec.szName = name;
    rec.szPicture = szPath ? szPath : "";
    if (rec.nKind == 1) {
        rec.szParent = m_strCurMap;
        rec.x = m_ptRightClick.x();
        rec.y = m_ptRightClick.y();
    }
    m_lstMap.push_back(rec);
    // The tree gets the item only in view mode 3; a top-level map is passed a null parent.
    if (CDeviceListDlg* list = TreeList(); list && list->m_nViewMode == 3)
        list->AddMapItem(name.c_str(), rec.nKind == 1 ? rec.szParent.c_str() : nullptr);
    // The new map is shown before saving, so a failed save leaves it on view with the failure
    // message.
    ShowMap(name.c_str());
    SaveMapData();
}

void CMapDlg::DropDevice(int xScreen, int yScreen, DevInfoRecord* rec)
{
    if (!rec)
        return;
    // The drop comes in screen coordinates; points are stored in view client coordinates.
    const QPoint pt = mapFromGlobal(QPoint(xScreen, yScreen));
    if (MapDevicePoint* p = FindPoint(rec->DevName)) {
        // Dropping a device that already has a point asks (1006) and then moves that point,
        // possibly onto another map, so no second point is made.
        if (Confirm(1006) != IDOK)
            return;
        p->szMap = m_strCurMap;
        p->x = pt.x();
        p->y = pt.y();
        SaveMapData();
        ShowMap(m_strCurMap.c_str());
        update();
        return;
    }
    MapDevicePoint p;
    p.szMap = m_strCurMap;
    p.szDevice = rec->DevName;
    p.x = pt.x();
    p.y = pt.y();
    m_lstDevPoint.push_back(p);
    update();
    SaveMapData();
}

void CMapDlg::SetDeviceAlarmState(const char* szDevName, int nState)
{
    if (!szDevName)
        return;
    for (MapDevicePoint& p : m_lstDevPoint) {
        // Only a point on the current map changes; the alarm state of points on other maps is left
        // as it was. The first match ends the search.
        if (p.szMap == m_strCurMap && p.szDevice == szDevName) {
            if (p.nAlarm != nState) {
                p.nAlarm = nState;
                // Only the points are drawn again, in one paint for the whole blink step; the
                // operator's zoom and move stay.
                const QRect icon(p.x - kIconShift, p.y - kIconShift, 2 * kIconShift + 1, 2 * kIconShift + 1);
                // Only the first change since the last flush posts the zero-delay timer; later
                // changes in the same turn widen the rectangle. Two points at (100,100) and
                // (300,100) give one update of (86,86) with width 229 and height 29.
                const bool first = m_rcBlinkDirty.isNull();
                m_rcBlinkDirty = m_rcBlinkDirty.united(icon);
                if (first)
                    QTimer::singleShot(0, this, [this] {
                        // The labels do not change, so only the icon boxes are repainted.
                        update(m_rcBlinkDirty);
                        m_rcBlinkDirty = QRect();
                    });
            }
            return;
        }
    }
}

void CMapDlg::RemoveDevicePoint(const char* szDevName)
{
    if (!szDevName)
        return;
    // Searches every map, not only the current one. Nothing is saved when the device has no point.
    for (auto it = m_lstDevPoint.begin(); it != m_lstDevPoint.end(); ++it) {
        if (it->szDevice == szDevName) {
            m_lstDevPoint.erase(it);
            SaveMapData();
            update();
            return;
        }
    }
}

void CMapDlg::DeleteCurrentMap()
{
    if (m_strCurMap.empty())
        return;
    // The map and every sub-map below it, at any depth.
    std::set<std::string> doomed{m_strCurMap};
    // The set grows until a full pass adds nothing, so sub-maps listed before their parent are
    // still caught. For A, then C below B, then B below A, with C listed first: pass one adds B,
    // pass two adds C, and pass three stops.
    for (bool grew = true; grew;) {
        grew = false;
        for (const MapRecord& m : m_lstMap)
            if (!m.szParent.empty() && doomed.count(m.szParent) && doomed.insert(m.szName).second)
                grew = true;
    }
    const bool hasPoints = std::any_of(m_lstDevPoint.begin(), m_lstDevPoint.end(),
                                       [&](const MapDevicePoint& p) { return doomed.count(p.szMap) != 0; });
    // The operator is asked (1007) only when device points would be lost with the maps.
    if (hasPoints && Confirm(1007) != IDOK)
        return;
    m_lstDevPoint.remove_if([&](const MapDevicePoint& p) { return doomed.count(p.szMap) != 0; });
    std::string parent;
    // The parent is copied before remove_if, which destroys the record that cur points to.
    if (const MapRecord* cur = FindMap(m_strCurMap))
        parent = cur->szParent;
    m_lstMap.remove_if([&](const MapRecord& m) { return doomed.count(m.szName) != 0; });
    m_strCurMap = parent;
    if (CDeviceListDlg* list = TreeList())
        list->ShowMapList();
    // Cleared so that deleting a top-level map leaves a blank view; ShowMap sets them again when
    // there is a parent.
    m_strCurPicture.clear();
    m_nPicWidth = m_nPicHeight = 0;
    if (!parent.empty()) {
        ShowMap(parent.c_str());
        SelectInLists(parent);
    }
    update();
    SaveMapData();
}

// ---- tools ----

void CMapDlg::SetMouseTool(int nTool)
{
    // Tools need a current map; values out of 0..3 fall back to 0, which also resets zoom and drag
    // through ShowMap.
    if (m_strCurMap.empty())
        return;
    m_nMouseTool = nTool >= 0 && nTool <= 3 ? nTool : 0;
    m_bToolChosen = 1;
    m_bMoving = 0;
    if (m_nMouseTool == 0)
        ShowMap(m_strCurMap.c_str());
    setCursor(m_hCursor[m_nMouseTool]);
}

void CMapDlg::ZoomIn()
{
    const MapRect c = ClientRect();
    // The step is a tenth of how much the picture exceeds the view. For a 1600x1200 picture in an
    // 800x600 view, each side moves by 80 and 60, so five steps reach the full picture size.
    const int dw = m_nPicWidth - c.Width(), dh = m_nPicHeight - c.Height();
    // It grows only while the display is smaller than the picture; a picture no larger than the
    // view never zooms in.
    if (m_rcDisplay.Width() < m_nPicWidth) {
        m_rcDisplay.left -= dw / 10;
        m_rcDisplay.right += dw / 10;
    }
    if (m_rcDisplay.Height() < m_nPicHeight) {
        m_rcDisplay.top -= dh / 10;
        m_rcDisplay.bottom += dh / 10;
    }
    // The offset follows the top-left corner, which is negative once zoomed in, so the enlarged
    // picture is centred on the view.
    m_ptOffset = QPoint(m_rcDisplay.left, m_rcDisplay.top);
    update();
}

void CMapDlg::ZoomOut()
{
    const MapRect c = ClientRect();
    const int dw = m_nPicWidth - c.Width(), dh = m_nPicHeight - c.Height();
    // It shrinks by the same step, only while the display is larger than the view.
    if (c.Width() < m_rcDisplay.Width()) {
        m_rcDisplay.left += dw / 10;
        m_rcDisplay.right -= dw / 10;
    }
    if (c.Height() < m_rcDisplay.Height()) {
        m_rcDisplay.top += dh / 10;
        m_rcDisplay.bottom -= dh / 10;
    }
    // A moved picture that shrank is pulled back, so that no strip of the view stays bare.
    const int w = m_rcDisplay.Width(), h = m_rcDisplay.Height();
    // The left edge is kept between view width minus display width and 0. For a width of 960 in an
    // 800 view that range is -160..0; when the display is no wider than the view, it is fixed at
    // 0.
    const int x = std::clamp(m_rcDisplay.left, std::min(c.Width() - w, 0), 0);
    const int y = std::clamp(m_rcDisplay.top, std::min(c.Height() - h, 0), 0);
    m_rcDisplay = MapRect{x, y, x + w, y + h};
    m_ptOffset = QPoint(m_rcDisplay.left, m_rcDisplay.top);
    update();
}

void CMapDlg::OnLButtonDown(const QPoint& pt)
{
    for (const MapRecord& m : m_lstMap) {
        // Link points take priority over device points, and both take priority over the tool; a
        // hit resets the tool to 0.
        if (m.nKind == 1 && !m_strCurMap.empty() && m.szParent == m_strCurMap && Hit(m.x, m.y, pt)) {
            const std::string name = m.szName;
            ShowMap(name.c_str());
            SelectInLists(name);
            m_nMouseTool = 0;
            return;
        }
    }
    for (const MapDevicePoint& p : m_lstDevPoint) {
        if (p.szMap != m_strCurMap || !Hit(p.x, p.y, pt))
            continue;
        // A device with no record opens nothing, but the tool is still reset.
        if (DevInfoRecord* rec = FindRecordByName(p.szDevice); rec && m_pMapVideoDlg) {
            m_pMapVideoDlg->ShowDevice(rec);
            PlaceVideoDlg();
            m_pMapVideoDlg->show();
            m_pMapVideoDlg->raise();
        }
        m_nMouseTool = 0;
        return;
    }
    switch (m_nMouseTool) {
    case 1: ZoomIn(); break;
    case 2: ZoomOut(); break;
    case 3:
        // A drag starts only with tool 3; OnMouseMove then moves the picture until button up or
        // leave.
        m_bMoving = 1;
        m_ptMoveLast = pt;
        break;
    default: break;
    }
}

void CMapDlg::OnMouseMove(const QPoint& pt)
{
    if (!m_bMoving || m_nMouseTool != 3)
        return;
    // Each move is measured from the last position, not from where the drag began.
    const QPoint d = pt - m_ptMoveLast;
    m_ptMoveLast = pt;
    if (d.isNull())
        return;
    const MapRect c = ClientRect();
    const int w = m_rcDisplay.Width(), h = m_rcDisplay.Height();
    // The same clamp as ZoomOut, so the picture always covers the view during a drag.
    const int x = std::clamp(m_ptOffset.x() + d.x(), std::min(c.Width() - w, 0), 0);
    const int y = std::clamp(m_ptOffset.y() + d.y(), std::min(c.Height() - h, 0), 0);
    // No repaint happens when the clamp leaves the picture where it was.
    if (x == m_ptOffset.x() && y == m_ptOffset.y())
        return;
    m_ptOffset = QPoint(x, y);
    m_rcDisplay = MapRect{x, y, x + w, y + h};
    update();
}

void CMapDlg::OnLButtonUp() { m_bMoving = 0; }

void CMapDlg::OnRButtonDown(const QPoint& pt)
{
    m_strProperty.clear();
    m_strRemDevice.clear();
    for (const MapRecord& m : m_lstMap) {
        // The current map's own text comes first; a link point under the cursor replaces it,
        // because later matches overwrite earlier ones.
        if (m.szName == m_strCurMap)
            m_strProperty = PropertyText(1000, m.szPicture, 1001, m.szName);
        else if (m.nKind == 1 && !m_strCurMap.empty() && m.szParent == m_strCurMap && Hit(m.x, m.y, pt))
            m_strProperty = PropertyText(1000, m.szPicture, 1002, m.szName);
    }
    for (const MapDevicePoint& p : m_lstDevPoint) {
        if (p.szMap != m_strCurMap || !Hit(p.x, p.y, pt))
            continue;
        // The device is remembered even without a record, so it can be deleted; its property text
        // needs the record's IP.
        m_strRemDevice = p.szDevice;
        if (const DevInfoRecord* rec = FindRecordByName(p.szDevice))
            m_strProperty = PropertyText(1003, p.szDevice, 1004, rec->IPAddr);
        break;
    }
    // AddMap places a new sub-map at this point.
    m_ptRightClick = pt;
}

QMenu* CMapDlg::ContextMenu()
{
    if (!m_pMenu) {
        m_pMenu = new QMenu(this);
        // Each action carries its command id as data, which OnMenuCommand receives.
        for (UINT id : {ID_MAP_ADD, ID_MAP_ADD_SUB, ID_MAP_DELETE, ID_MAP_DELETE_DEVICE, ID_MAP_PROPERTY, ID_MAP_BACK})
            m_pMenu->addAction(QString())->setData(id);
    }
    // Texts are reloaded at each open. Adding a sub-map needs a current map, and deleting a device
    // needs a point under the right click.
    for (QAction* a : m_pMenu->actions()) {
        switch (a->data().toUInt()) {
        case ID_MAP_ADD: a->setText(LoadStringW(942)); break;
        case ID_MAP_ADD_SUB:
            a->setText(LoadStringW(943));
            a->setEnabled(!m_strCurMap.empty());
            break;
        case ID_MAP_DELETE: a->setText(LoadStringW(944)); break;
        case ID_MAP_DELETE_DEVICE:
            a->setText(LoadStringW(945));
            a->setEnabled(!m_strRemDevice.empty());
            break;
        case ID_MAP_PROPERTY: a->setText(LoadStringW(946)); break;
        case ID_MAP_BACK: a->setText(LoadStringW(947)); break;
        default: break;
        }
    }
    return m_pMenu;
}

void CMapDlg::OnMenuCommand(UINT nId)
{
    switch (nId) {
    case ID_MAP_ADD:
    case ID_MAP_ADD_SUB:
        // The add dialog is cleared and centred on the view; AddMap reads m_nAddKind when the name
        // and file arrive.
        m_nAddKind = nId == ID_MAP_ADD_SUB ? 1 : 0;
        if (m_pAddMapDlg) {
            m_pAddMapDlg->m_editName.clear();
            m_pAddMapDlg->m_editFile.clear();
            const QPoint centre = mapToGlobal(rect().center());
            m_pAddMapDlg->move(centre.x() - m_pAddMapDlg->width() / 2, centre.y() - m_pAddMapDlg->height() / 2);
            m_pAddMapDlg->show();
            m_pAddMapDlg->raise();
        }
        break;
    case ID_MAP_DELETE: DeleteCurrentMap(); break;
    case ID_MAP_DELETE_DEVICE:
        if (!m_strRemDevice.empty()) {
            for (auto it = m_lstDevPoint.begin(); it != m_lstDevPoint.end(); ++it)
                if (it->szDevice == m_strRemDevice) {
                    m_lstDevPoint.erase(it);
                    break;
                }
            // ShowMap repaints after the removal, which also resets zoom and drag.
            ShowMap(m_strCurMap.c_str());
            SaveMapData();
        }
        break;
    case ID_MAP_PROPERTY:
        if (!m_strProperty.isEmpty() && m_pMsgDlg)
            m_pMsgDlg->ShowMsg(m_strProperty, 2);
        break;
    case ID_MAP_BACK:
        // On a top-level map, Back does nothing.
        if (const MapRecord* cur = FindMap(m_strCurMap); cur && !cur->szParent.empty()) {
            const std::string parent = cur->szParent;
            ShowMap(parent.c_str());
            SelectInLists(parent);
        }
        break;
    default: break;
    }
}

// ---- events ----

void CMapDlg::ApplyCursor(const QPoint& pt)
{
    bool overPoint = false;
    for (const MapRecord& m : m_lstMap)
        overPoint = overPoint || (m.nKind == 1 && !m_strCurMap.empty() && m.szParent == m_strCurMap && Hit(m.x, m.y, pt));
    for (const MapDevicePoint& p : m_lstDevPoint)
        overPoint = overPoint || (p.szMap == m_strCurMap && Hit(p.x, p.y, pt));
    // The hand cursor shows over any link or device point of the current map; elsewhere the
    // current tool's cursor shows.
    setCursor(overPoint ? QCursor(Qt::PointingHandCursor) : m_hCursor[m_nMouseTool]);
}

void CMapDlg::PlaceVideoDlg()
{
    if (!m_pMapVideoDlg)
        return;
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    // The 352x288 video box has its bottom-right corner at the centre of the view.
    m_pMapVideoDlg->setGeometry(topLeft.x() + width() / 2 - 352, topLeft.y() + height() / 2 - 288, 352, 288);
}

void CMapDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        OnLButtonDown(pt);
    } else if (e->button() == Qt::RightButton) {
        // The right click is recorded before the menu opens, so its texts and enabled states match
        // the spot. exec blocks and returns null when the menu is dismissed.
        OnRButtonDown(pt);
        if (QAction* a = ContextMenu()->exec(e->globalPosition().toPoint()))
            OnMenuCommand(a->data().toUInt());
    }
}

void CMapDlg::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    // A drag moves only while the left button is held; the cursor is updated on every move.
    if (e->buttons() & Qt::LeftButton)
        OnMouseMove(pt);
    ApplyCursor(pt);
}

void CMapDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp();
}

// Leaving the view ends any drag.
void CMapDlg::leaveEvent(QEvent*) { m_bMoving = 0; }

void CMapDlg::resizeEvent(QResizeEvent*)
{
    // A resize drops zoom and drag. The add dialog is centred across and starts at mid height; the
    // video box follows unless it fills the window.
    m_rcDisplay = ClientRect();
    m_ptOffset = QPoint(0, 0);
    if (m_pAddMapDlg) {
        const QPoint topLeft = mapToGlobal(QPoint(0, 0));
        m_pAddMapDlg->move(topLeft.x() + (width() - m_pAddMapDlg->width()) / 2, topLeft.y() + height() / 2);
    }
    if (m_pMapVideoDlg && m_pMapVideoDlg->isVisible() && !m_pMapVideoDlg->m_bFullWindow)
        PlaceVideoDlg();
}

void CMapDlg::moveEvent(QMoveEvent*)
{
    // After SetPlacement the view returns to its placement when moved; before that, m_rcPlace is a
    // default invalid QRect and moves stand.
    if (m_rcPlace.isValid() && geometry() != m_rcPlace)
        setGeometry(m_rcPlace);
}

void CMapDlg::keyPressEvent(QKeyEvent* e)
{
    // Escape and Enter are swallowed here and never reach CDialog's handling.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}
