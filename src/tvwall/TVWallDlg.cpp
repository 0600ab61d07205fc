/*
 * Keeps the wall as a vector of cells and a list of monitors; each monitor names its first and
 * last cell and caches its pixel corners. The mouse handlers drive two gestures. A press on a free
 * cell starts a rubber band that moves extend cell by cell and a release turns into a monitor. A
 * press on a monitor selects it and starts a drag that a release turns into a swap of places.
 * Drawing, swapping, deleting, binding and rebuilding each end in SaveTVWallInfoOrTell and update,
 * and painting reads the same lists. With no cells built, CellAt finds none and no band can start.
 */
#include "tvwall/TVWallDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "liveview/LiveViewHooks.h"
#include "platform/StringTable.h"
#include "platform/TextColour.h"
#include "tvwall/TVWallManager.h"
#include "ui/ResMsgDlg.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

namespace {

// Strings of the labels.
constexpr UINT IDS_TVWALL_DECODER = 958;
constexpr UINT IDS_TVWALL_ENCODER = 959;
constexpr UINT IDS_TVWALL_ENCODER_PATROL = 964;

// Edges count as outside, so a point on a grid line hits no cell, and monitors that only share an
// edge do not overlap.
bool StrictlyInside(const QPoint& pt, int left, int top, int right, int bottom)
{
    return left < pt.x() && pt.x() < right && top < pt.y() && pt.y() < bottom;
}

} // namespace

CTVWallDlg::CTVWallDlg(CTVWallManager* pManager, QWidget* pParent) : CDialog(pParent), m_pManager(pManager)
{
    // Qt::Widget makes the dialog an embedded child; without mouse tracking, mouseMoveEvent
    // arrives only while a button is held, which is when a band or drag is live.
    setWindowFlags(Qt::Widget);
    setMouseTracking(false);
}

CTVWallDlg::~CTVWallDlg()
{
    delete m_pMsgDlg;
    m_pMsgDlg = nullptr;
}

BOOL CTVWallDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LoadTVWallInfo();
    // m_bInited is set last, so a MoveWall before this point only records the rectangle.
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    m_bInited = 1;
    return 1;
}

// ---- grid ----

int CTVWallDlg::CellHeight() const { return m_nTVWallX > 0 ? height() / m_nTVWallX : 0; }
// Rows divide the height and columns the width; a zero count gives 0 instead of a division by
// zero.
int CTVWallDlg::CellWidth() const { return m_nTVWallY > 0 ? width() / m_nTVWallY : 0; }

// Cells keep exclusive right and bottom corners while QRect's two-point form is inclusive, hence
// the -1: a cell from x 0 to 50 gives left 0, right 49, width 50.
QRect CTVWallDlg::CellRect(int nIndex) const
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_lstCell.size())
        return QRect();
    const TVWallCell& c = m_lstCell[static_cast<size_t>(nIndex)];
    return QRect(QPoint(c.ptBx, c.ptBy), QPoint(c.ptEx - 1, c.ptEy - 1));
}

QRect CTVWallDlg::MonitorCellRect(const TVWallMonitor& m) const
{
    const QRect b = CellRect(m.nBegin), e = CellRect(m.nEnd);
    // A file may name cells the grid does not have: such a monitor stays where its corners are.
    if (b.isNull() || e.isNull())
        return QRect(QPoint(m.ptBx, m.ptBy), QPoint(m.ptEx - 1, m.ptEy - 1));
    return QRect(b.topLeft(), e.bottomRight());
}

void CTVWallDlg::MakeCells(int nWidth, int nHeight)
{
    m_lstCell.clear();
    // Both counts must be at least 1 here. Example: 3 rows and 2 columns over 205 by 100 give
    // cells 102 wide and 33 high; cell 4 is column 1, row 1, from (102,33) to (204,66), while
    // pixel column 204 and row 99 lie outside every cell.
    const int h = nHeight / m_nTVWallX, w = nWidth / m_nTVWallY;
    // Numbering runs down each column, the columns from left to right; the remainder at the right
    // and bottom edge belongs to no cell.
    for (int c = 0; c < m_nTVWallY; ++c) {
        for (int r = 0; r < m_nTVWallX; ++r) {
            TVWallCell cell;
            cell.nIndex = c * m_nTVWallX + r;
            cell.ptBx = c * w;
            cell.ptBy = r * h;
            cell.ptEx = (c + 1) * w;
            cell.ptEy = (r + 1) * h;
            m_lstCell.push_back(cell);
        }
    }
}

void CTVWallDlg::BuildCells()
{
    // m_pDragMonitor points into m_lstMonitor, so it is cleared together with the list; the patrol
    // picture goes off because no monitor stays selected.
    m_lstMonitor.clear();
    m_pDragMonitor = nullptr;
    m_bDragging = 0;
    m_rcSelected = QRect();
    m_nSelectedIndex = -1;
    MakeCells(width(), height());
    SetPatrolImage(kPicPatrolOff);
    SaveTVWallInfoOrTell();
    update();
}

void CTVWallDlg::MoveWall(int left, int top, int right, int bottom)
{
    // right and bottom are exclusive. Monitor corners are not rebuilt here; UpdateMonitorRects
    // derives them from the new cells.
    m_rcWall = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    if (!m_bInited)
        return;
    resize(right - left, bottom - top);
    // The cells follow the new size; the monitors are kept.
    MakeCells(right - left, bottom - top);
    update();
}

void CTVWallDlg::UpdateMonitorRects()
{
    for (TVWallMonitor& m : m_lstMonitor) {
        const QRect b = CellRect(m.nBegin), e = CellRect(m.nEnd);
        if (b.isNull() || e.isNull())
            continue;
        m.ptBx = b.left();
        m.ptBy = b.top();
        // +1 turns QRect's inclusive right and bottom back into the exclusive corners the monitors
        // store.
        m.ptEx = e.right() + 1;
        m.ptEy = e.bottom() + 1;
        if (m.nIndex == m_nSelectedIndex)
            m_rcSelected = QRect(QPoint(m.ptBx, m.ptBy), QPoint(m.ptEx, m.ptEy));
    }
}

int CTVWallDlg::IsAreaFree(int left, int top, int right, int bottom) const
{
    // Overlap is found by corners: any corner of the area strictly inside a monitor, or any
    // monitor corner strictly inside the area. With no monitors every area is free.
    for (const TVWallMonitor& m : m_lstMonitor) {
        const QPoint area[4] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
        for (const QPoint& p : area)
            if (StrictlyInside(p, m.ptBx, m.ptBy, m.ptEx, m.ptEy))
                return 0;
        const QPoint corners[4] = {{m.ptBx, m.ptBy}, {m.ptEx, m.ptBy}, {m.ptBx, m.ptEy}, {m.ptEx, m.ptEy}};
        for (const QPoint& p : corners)
            if (StrictlyInside(p, left, top, right, bottom))
                return 0;
    }
    return 1;
}

TVWallMonitor* CTVWallDlg::MonitorAt(const QPoint& pt)
{
    for (TVWallMonitor& m : m_lstMonitor)
        if (StrictlyInside(pt, m.ptBx, m.ptBy, m.ptEx, m.ptEy))
            return &m;
    return nullptr;
}

int CTVWallDlg::CellAt(const QPoint& pt) const
{
    // Returns the cell's nIndex, or -1 on a grid line or in the unused remainder at the right and
    // bottom.
    for (const TVWallCell& c : m_lstCell)
        if (StrictlyInside(pt, c.ptBx, c.ptBy, c.ptEx, c.ptEy))
            return c.nIndex;
    return -1;
}

void CTVWallDlg::Select(const TVWallMonitor& m)
{
    m_rcSelected = QRect(QPoint(m.ptBx, m.ptBy), QPoint(m.ptEx, m.ptEy));
    m_nSelectedIndex = m.nIndex;
}

void CTVWallDlg::SetPatrolImage(int nImage)
{
    if (m_pManager)
        m_pManager->SetPatrolImage(nImage);
}

// ---- mouse ----

void CTVWallDlg::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(pt);
    else if (e->button() == Qt::RightButton)
        OnRButtonDown(pt);
}

void CTVWallDlg::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CTVWallDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(e->position().toPoint());
}

void CTVWallDlg::OnLButtonDown(const QPoint& pt)
{
    // A press on a free cell starts a band at that cell's top-left with its end equal to its
    // start, so a release without a move creates nothing.
    TVWallMonitor* m = MonitorAt(pt);
    if (!m) {
        setCursor(Qt::SizeAllCursor);
        const int cell = CellAt(pt);
        if (cell < 0)
            return;   // on a grid line: nothing starts
        const QRect r = CellRect(cell);
        m_nBeginCell = cell;
        m_nEndCell = 0;
        m_ptStart = m_ptEnd = r.topLeft();
        m_bDrawing = 1;
        m_bBandShown = 0;
        return;
    }
    Select(*m);
    // The patrol button shows on for a monitor whose decoder patrol runs and off for any other.
    SetPatrolImage(m->Status == TVWALL_MONITOR_PATROL ? kPicPatrolOn : kPicPatrolOff);
    update();
    // The wall keeps the mouse while the button is down (Qt's implicit grab).
    m_bDragging = 1;
    // The pointer into m_lstMonitor stays valid until its element is erased; OnRButtonDown and
    // BuildCells drop it when that happens.
    m_pDragMonitor = m;
    setCursor(Qt::SizeAllCursor);
}

void CTVWallDlg::CancelRubberBand()
{
    m_bDrawing = 0;
    m_bBandShown = 0;
    update();
}

void CTVWallDlg::OnMouseMove(const QPoint& pt)
{
    if (!m_bDrawing)
        return;
    setCursor(Qt::SizeAllCursor);
    // Touching any monitor ends the band for good rather than clipping it.
    if (MonitorAt(pt)) {
        CancelRubberBand();
        return;
    }
    const int cell = CellAt(pt);
    if (cell >= 0) {
        // A cell left of or above the first one cancels: monitors grow right and down only.
        const int rows = m_nTVWallX > 0 ? m_nTVWallX : 1;
        // The column is cell / rows and the row is cell % rows. Example with 3 rows and first cell
        // 4 (column 1, row 1): cell 6 (column 2, row 0) lies above it and cancels, while cell 8
        // (column 2, row 2) becomes the end, and its exclusive bottom-right corner becomes the
        // band's end.
        if (cell / rows < m_nBeginCell / rows || cell % rows < m_nBeginCell % rows) {
            CancelRubberBand();
            return;
        }
        m_nEndCell = cell;
        const QRect r = CellRect(cell);
        m_ptEnd = QPoint(r.right() + 1, r.bottom() + 1);
    }
    // On a grid line no cell is found, so the end from the last cell stays and is checked again.
    if (m_ptEnd.x() < m_ptStart.x() || m_ptEnd.y() < m_ptStart.y()) {
        CancelRubberBand();
        return;
    }
    if (!IsAreaFree(m_ptStart.x(), m_ptStart.y(), m_ptEnd.x(), m_ptEnd.y())) {
        CancelRubberBand();
        return;
    }
    // The band shows from the first move onto any cell, the first cell included.
    m_bBandShown = m_ptEnd != m_ptStart;
    update();
}

void CTVWallDlg::EndRubberBand()
{
    m_bDrawing = 0;
    m_bBandShown = 0;
    // Start equal to end means no move ever reached a cell; the area is checked once more before
    // the monitor is added.
    if (m_ptEnd != m_ptStart && IsAreaFree(m_ptStart.x(), m_ptStart.y(), m_ptEnd.x(), m_ptEnd.y())) {
        TVWallMonitor m;
        m.nIndex = static_cast<int32_t>(m_lstMonitor.size());
        m.nBegin = m_nBeginCell;
        m.nEnd = m_nEndCell;
        m.Status = TVWALL_MONITOR_EMPTY;
        m.ptBx = m_ptStart.x();
        m.ptBy = m_ptStart.y();
        m.ptEx = m_ptEnd.x();
        m.ptEy = m_ptEnd.y();
        m_lstMonitor.push_back(m);
        WriteLog(6, "CTVWallDlg: monitor %d drawn over cells %d to %d", m.nIndex, m.nBegin, m.nEnd);
        update();
        SaveTVWallInfoOrTell();
        return;
    }
    update();
}

void CTVWallDlg::OnLButtonUp(const QPoint& pt)
{
    setCursor(Qt::ArrowCursor);
    if (m_bDragging) {
        m_bDragging = 0;
        TVWallMonitor* dragged = m_pDragMonitor;
        m_pDragMonitor = nullptr;
        TVWallMonitor* target = MonitorAt(pt);
        // A swap needs a second monitor that differs from the dragged one in both its first and
        // its last cell; any other release just ends the drag.
        if (dragged && target && target != dragged && target->nBegin != dragged->nBegin && target->nEnd != dragged->nEnd) {
            // The places change hands; number, status, decoder and camera stay with each monitor.
            std::swap(dragged->nBegin, target->nBegin);
            std::swap(dragged->nEnd, target->nEnd);
            std::swap(dragged->ptBx, target->ptBx);
            std::swap(dragged->ptBy, target->ptBy);
            std::swap(dragged->ptEx, target->ptEx);
            std::swap(dragged->ptEy, target->ptEy);
            Select(*dragged);
            SaveTVWallInfoOrTell();
            update();
        }
        return;
    }
    if (m_bDrawing)
        EndRubberBand();
}

// Lets the main window finish a band whose release it received, so the band does not stay live.
void CTVWallDlg::AddMonitor()
{
    if (m_bDrawing)
        EndRubberBand();
}

void CTVWallDlg::OnRButtonDown(const QPoint& pt)
{
    for (auto it = m_lstMonitor.begin(); it != m_lstMonitor.end(); ++it) {
        // Hit testing here uses the cells' rectangle rather than the stored corners, and the +1
        // makes right and bottom exclusive again.
        const QRect r = MonitorCellRect(*it);
        if (!StrictlyInside(pt, r.left(), r.top(), r.right() + 1, r.bottom() + 1))
            continue;
        if (m_rcSelected == QRect(r.topLeft(), r.bottomRight() + QPoint(1, 1)))
            m_rcSelected = QRect();
        // The drag pointer is dropped before the erase, which would otherwise leave it dangling.
        if (m_pDragMonitor == &*it) {
            m_pDragMonitor = nullptr;
            m_bDragging = 0;
        }
        WriteLog(6, "CTVWallDlg: monitor %d deleted", it->nIndex);
        // Only the first monitor hit is deleted; returning at once keeps the erased iterator from
        // being advanced.
        m_lstMonitor.erase(it);
        SetPatrolImage(kPicPatrolOff);
        update();
        SaveTVWallInfoOrTell();
        return;
    }
}

void CTVWallDlg::keyPressEvent(QKeyEvent* e)
{
    if (SwallowCloseKey(e))
        return;
    // Alt+F4 is accepted and dropped so the embedded wall cannot be closed from the keyboard;
    // reject() is empty for the same reason.
    if (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier)) {
        e->accept();
        return;
    }
    CDialog::keyPressEvent(e);
}

// ---- decoders and cameras ----

int CTVWallDlg::BindDecoder(int x, int y, DevInfoRecord* pDecoder)
{
    if (!pDecoder)
        return 0;
    // x and y are screen coordinates and are mapped into the wall before the hit test.
    TVWallMonitor* m = MonitorAt(mapFromGlobal(QPoint(x, y)));
    if (!m)
        return 0;
    // Releasing the decoder from every monitor first keeps it on at most one monitor; a drop on
    // its own monitor releases it and binds it again.
    UnbindDecoder(*pDecoder, 1);
    Select(*m);
    m->Status = TVWALL_MONITOR_BOUND;
    m->pDecoder = pDecoder;
    WriteLog(6, "CTVWallDlg::BindDecoder(): monitor %d, decoder %s", m->nIndex, pDecoder->DevName);
    SetPatrolImage(kPicPatrolOff);
    update();
    SaveTVWallInfoOrTell();
    return 1;
}

int CTVWallDlg::UnbindDecoder(const DevInfoRecord& decoder, int bRelease)
{
    int found = 0;
    for (TVWallMonitor& m : m_lstMonitor) {
        // Decoders match by DevName, not by record, so another record with the same name counts
        // too; a release also drops the camera.
        if (!m.pDecoder || std::strcmp(m.pDecoder->DevName, decoder.DevName) != 0)
            continue;
        found = 1;
        if (!bRelease)
            continue;
        m.Status = TVWALL_MONITOR_EMPTY;
        m.pDecoder = nullptr;
        m.pCamera = nullptr;
        update();
    }
    return found;
}

void CTVWallDlg::RemoveCamera(const char* szDevId)
{
    if (!szDevId)
        return;
    // Every channel sharing the DevId is cleared, unlike in RemoveCameraRecord, and nothing is
    // redrawn or saved.
    for (TVWallMonitor& m : m_lstMonitor)
        if (m.pCamera && std::strcmp(m.pCamera->DevId, szDevId) == 0)
            m.pCamera = nullptr;
}

void CTVWallDlg::RemoveCameraRecord(const DevInfoRecord* pCamera)
{
    if (!pCamera)
        return;
    for (TVWallMonitor& m : m_lstMonitor)
        if (m.pCamera == pCamera)
            m.pCamera = nullptr;
}

// ---- painting ----

QString CTVWallDlg::MonitorLabel(const TVWallMonitor& m) const
{
    // An empty status gives no label, and a missing decoder or camera leaves its part of the label
    // empty.
    const QString decoder = m.pDecoder ? LoadStringW(IDS_TVWALL_DECODER) + QString::fromUtf8(m.pDecoder->DevName) : QString();
    switch (m.Status) {
    case TVWALL_MONITOR_BOUND:
        return decoder;
    case TVWALL_MONITOR_DECODING:
        return decoder + "\n" +
               (m.pCamera ? LoadStringW(IDS_TVWALL_ENCODER) + QString::fromUtf8(m.pCamera->DevName) : QString());
    case TVWALL_MONITOR_PATROL:
        return decoder + "\n" + LoadStringW(IDS_TVWALL_ENCODER_PATROL);
    default:
        return QString();
    }
}

void CTVWallDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int h = CellHeight(), w = CellWidth();
    // Grid: the cells' lines, the closing ones on the last cells' own edge pixels, so that the
    // bottom row and the right column show whole inside the wall.
    p.setPen(QPen(Qt::black, 1));
    // max(1) keeps the lines drawable when a size is 0, and min puts each closing line on the last
    // cell's pixel. Example: 10 rows in 305 pixels give h 30 and gridH 300, and the eleventh line
    // lands at 299.
    const int gridW = std::max(1, m_nTVWallY * w), gridH = std::max(1, m_nTVWallX * h);
    for (int i = 0; i <= m_nTVWallX; ++i)
        p.drawLine(0, std::min(i * h, gridH - 1), gridW - 1, std::min(i * h, gridH - 1));
    for (int j = 0; j <= m_nTVWallY; ++j)
        p.drawLine(std::min(j * w, gridW - 1), 0, std::min(j * w, gridW - 1), gridH - 1);
    // Selection.
    if (!m_rcSelected.isNull() && m_rcSelected.topLeft() != m_rcSelected.bottomRight()) {
        p.setPen(QPen(QColor(255, 0, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(m_rcSelected);
    }
    // Monitors.
    for (const TVWallMonitor& m : m_lstMonitor) {
        const QRect r = MonitorCellRect(m);
        // The body sits one pixel inside the cells; the extra -1 allows for the pen, which draws
        // one pixel past a rectangle's right and bottom.
        const QRect inner(r.left() + 1, r.top() + 1, r.width() - 2, r.height() - 2);
        QColor fill = Qt::white;
        if (m.Status == TVWALL_MONITOR_BOUND)
            fill = Qt::black;
        else if (m.Status == TVWALL_MONITOR_DECODING || m.Status == TVWALL_MONITOR_PATROL)
            fill = QColor(255, 255, 0);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(fill);
        p.drawRect(inner.adjusted(0, 0, -1, -1));
        const QString label = MonitorLabel(m);
        if (!label.isEmpty()) {
            // Red, in the shade that reads on the monitor's fill.
            p.setPen(TextColour::ReadableOn(QColor(255, 0, 0), fill));
            p.drawText(r.adjusted(3, 3, -3, -3), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label);
        }
    }
    // The rubber band: a monitor of no status.
    if (m_bDrawing && m_bBandShown) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        // m_ptEnd is exclusive; the offsets draw the band one pixel inside its cells, like a
        // monitor's body.
        p.drawRect(QRect(m_ptStart + QPoint(1, 1), m_ptEnd - QPoint(2, 2)));
    }
}
