/*
 * Draws the record search page's time bar: a name column, a time scale and one band per channel
 * row showing each minute's recording kind, with a red play cursor per row. Each row's band is
 * built once as one pixel per minute, copied into a shared rows image, then scaled into the bar at
 * paint time: the whole day in the hours level, 4 pixels a minute or 2 pixels a second in the
 * scrolling levels, with m_nWindowStart as the first second shown. Resizes rebuild the scales and
 * the rows image from m_rows, so rows must be set again only when their content changes. Clicks
 * move the clicked time and pick a zoom level from the three labels, and a double click posts the
 * row and second to the page. Texts are not baked into the images; each paint fits them to their
 * boxes, and the tool tip reuses that fitting for cut names.
 */
#include "playback/PlayBackTollBar.h"

#include "platform/StringTable.h"
#include "platform/WndFit.h"
#include "playback/PlaybackRecords.h"
#include "ui/SkinSlider.h"
#include "ui/SkinStatic.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstdio>

namespace {

// The palette of every picture of the bar.
const QColor kBlack(0, 0, 0);
const QColor kBackground(248, 255, 248);
const QColor kSchedule(0, 220, 0);
const QColor kAlarm(220, 0, 0);
const QColor kNoRecord(220, 220, 220);
const QColor kSeparator(255, 255, 255);
const QColor kCursor(255, 0, 0);

// The colour band lies 5 pixels below a row's top and is 12 pixels high.
constexpr int kBandTop = 5;
constexpr int kBandHeight = 12;

// "Arial" of a cell height (the bar's fonts are given as Windows cell heights, not pixel sizes).
QFont Arial(int cellHeight, int weight)
{
    // Only 1000 selects Black; every other weight, such as the 400 used across the bar, gives a
    // normal face.
    return WndFit::FontForCellHeight(QStringLiteral("Arial"), cellHeight, weight == 1000 ? QFont::Black : QFont::Normal);
}

// Draws a text in its box: the font steps down when the text is too wide, and at the smallest
// size the text is elided (the whole text is what the bar's tool tip shows).
void DrawFitted(QPainter& p, const QRect& box, int flags, const QString& text, const QFont& font)
{
    // Single-line is forced so the fit measures one line, the same way the text is then drawn.
    const WndFit::Fitted fit = WndFit::FitText(text, font, box, flags | Qt::TextSingleLine);
    p.setFont(fit.font);
    p.drawText(box, flags | Qt::TextSingleLine, fit.text);
}

QColor MinuteColour(char c)
{
    // Any minute character other than the schedule and alarm marks, including a gap in the map, is
    // shown as no record.
    return c == kMinuteSchedule ? kSchedule : c == kMinuteAlarm ? kAlarm : kNoRecord;
}

QString Hms(int s)
{
    char t[16];
    // Example: 3725 gives "01:02:05"; the hour field is not wrapped, so a second past the day's
    // end shows an hour of 24.
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return QString::fromLatin1(t);
}

} // namespace

CPlayBackTollBar::CPlayBackTollBar(QWidget* pParentPage) : CDialog(pParentPage), m_pPage(pParentPage)
{
    // Qt::Widget makes the dialog a child drawn inside the page rather than a window of its own.
    setWindowFlags(Qt::Widget);
    // The paint fills the whole bar: a redraw need not paint the page beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    for (int i = 0; i < 3; ++i) {
        m_pZoom[i] = new CSkinStatic(this);
        // Zoom level i + 1 belongs to label i, which the click test and SetLabelFonts both rely
        // on.
        SetDlgCtrlID(m_pZoom[i], IDC_ZOOM_H + i);
        // The bar itself tests the labels' rectangles on a button release.
        m_pZoom[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_pSlider = new CSkinSlider(this);
    SetDlgCtrlID(m_pSlider, IDC_SLIDER);
    m_pSlider->setFocusPolicy(Qt::NoFocus);
    // Hidden until a resize places it; PlaceSlider shows it only outside the hours level.
    m_pSlider->hide();
    // Only user actions arrive here; OnSliderAction then snaps the position and repaints.
    connect(m_pSlider, &QAbstractSlider::actionTriggered, this, [this](int a) { OnSliderAction(a); });
}

CPlayBackTollBar::~CPlayBackTollBar() = default;

BOOL CPlayBackTollBar::OnInitDialog()
{
    CDialog::OnInitDialog();
    // A full-day range until SetZoomLevel narrows it to the starts that keep a whole visible
    // window inside the day.
    m_pSlider->setRange(0, kDaySeconds);
    m_pSlider->setSingleStep(1);
    m_pSlider->setPageStep(600);
    static const UINT kTexts[3] = {1092, 1093, 1094};
    for (int i = 0; i < 3; ++i)
        m_pZoom[i]->setText(LoadStringW(kTexts[i]));
    // The fonts follow m_nLevel, so the current level's label is drawn in the heavy face.
    SetLabelFonts();
    // Set before the resize call, because resizeEvent returns early until the bar is initialised.
    m_bInited = 1;
    // Builds the scales, the rows image and the slider for the current size.
    resizeEvent(nullptr);
    return 1;
}

void CPlayBackTollBar::SetLabelFonts()
{
    for (int i = 0; i < 3; ++i)
        m_pZoom[i]->setFont(Arial(14, i + 1 == m_nLevel ? 1000 : 400));
}

const ChannelRecordRow* CPlayBackTollBar::Row(int nRow) const
{
    auto it = m_rows.find(nRow);
    // The entry may be a cleared row with nRow of -1; callers check that themselves.
    return it == m_rows.end() ? nullptr : &it->second;
}

// ---- geometry and prepared pictures ----

void CPlayBackTollBar::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    // The bar is the width left of the name column; 0 when the window is narrower, and the paint
    // helpers then draw nothing visible.
    m_nBarWidth = std::max(0, width() - kNameWidth);
    // Rows that fit the current height; SetRowMap refuses rows at or beyond this count.
    m_nRowCount = std::max(0, (height() - 62) / kRowHeight);
    // Scales first, then the rows image, which is rebuilt from m_rows for the new row count.
    MakeScales();
    MakeRowsArea();
    PlaceSlider();
    for (int i = 0; i < 3; ++i)
        m_pZoom[i]->setGeometry(12 + 18 * i, 16, 12, 14);
    update();
}

void CPlayBackTollBar::PlaceSlider()
{
    // A 14-pixel strip along the bottom, under the bar and not under the name column.
    m_pSlider->setGeometry(kNameWidth, height() - 14, m_nBarWidth, 14);
    m_pSlider->setVisible(m_nLevel != kLevelHours);
}

void CPlayBackTollBar::MakeScales()
{
    // At least 1 so the tick positions and the pixmap stay valid when the bar has no width.
    const int W = std::max(1, m_nBarWidth);
    // Ticks only: the labels are written at each paint, so that each lies whole inside the strip.
    auto strip = [&](int width) {
        QPixmap pm(std::max(1, width), kScaleHeight);
        pm.fill(kBackground);
        return pm;
    };
    // Hours: the whole day over the bar, a half hour every W / 48 pixels.
    m_scaleHours = strip(W);
    {
        QPainter p(&m_scaleHours);
        p.setPen(kBlack);
        for (int i = 0; i <= 48; ++i) {
            // Example with W = 960: tick i lands at i * 20, and tick 48 would be at 960, one past
            // the pixmap, so it is pulled back to 959.
            const int x = std::min(W - 1, i * W / 48);
            // Even ticks are hours (8 high), odd ticks half hours (4 high).
            const int len = i % 2 == 0 ? 8 : 4;
            p.drawLine(x, kScaleHeight - len, x, kScaleHeight - 1);
        }
    }
    // Minutes: 4 pixels a minute, 5760 for the day.
    m_scaleMinutes = strip(kRecMinutes * 4);
    {
        QPainter p(&m_scaleMinutes);
        p.setPen(kBlack);
        for (int m = 0; m < kRecMinutes; ++m) {
            const int x = m * 4;
            // A long tick every 10 minutes, a middle one every 5, a short one otherwise; DrawScale
            // copies the window's part of this whole-day strip.
            const int len = m % 10 == 0 ? 8 : m % 5 == 0 ? 6 : 3;
            p.drawLine(x, kScaleHeight - len, x, kScaleHeight - 1);
        }
    }
    // Seconds: 2 pixels a second; one minute of ticks, the labels follow the window.
    m_scaleSecondTile = strip(120);
    {
        QPainter p(&m_scaleSecondTile);
        p.setPen(kBlack);
        for (int s = 0; s < 60; ++s) {
            // Longest at 0 and 30 seconds, where DrawScale writes its two labels per tile.
            const int len = s % 30 == 0 ? 16 : s % 10 == 0 ? 8 : s % 5 == 0 ? 6 : 3;
            p.drawLine(s * 2, kScaleHeight - len, s * 2, kScaleHeight - 1);
        }
    }
}

void CPlayBackTollBar::MakeRowsArea()
{
    // Rows that fit the window and the row limit; at least one pixel high so the image is never
    // null when none fit.
    const int rows = std::min(kMaxRows, m_nRowCount);
    const int h = std::max(1, rows * kRowHeight);
    // One pixel per minute, the width the bands are built at; DrawRows scales it to each level.
    m_rowsArea = QImage(kRecMinutes, h, QImage::Format_RGB32);
    m_rowsArea.fill(kBackground);
    m_namesArea = QImage(kNameWidth, h, QImage::Format_RGB32);
    m_namesArea.fill(kBackground);
    QPainter pr(&m_rowsArea), pn(&m_namesArea);
    pr.setPen(kSeparator);
    pn.setPen(kSeparator);
    // The white separator sits on the last pixel line of each row, in both images.
    for (int y = kRowHeight - 1; y < h; y += kRowHeight) {
        pr.drawLine(0, y, kRecMinutes - 1, y);
        pn.drawLine(0, y, kNameWidth - 1, y);
    }
    pn.setPen(kBlack);
    // The black line closes the name column on its right edge.
    pn.drawLine(kNameWidth - 1, 0, kNameWidth - 1, h - 1);
    pr.end();
    pn.end();
    // Every live row inside the new height is copied back in; rows beyond it stay in m_rows but
    // are not drawn.
    for (auto& [n, row] : m_rows)
        if (row.nRow >= 0 && row.nRow < rows) {
            DrawRowIntoArea(row);
            DrawRowName(row.nRow, row.szName);
        }
}

// The row's band at its place, with a white line under it.
void CPlayBackTollBar::DrawRowIntoArea(const ChannelRecordRow& row)
{
    // The row must lie wholly inside the image, so a row beyond the current height is skipped
    // without error.
    if (row.nRow < 0 || (row.nRow + 1) * kRowHeight > m_rowsArea.height())
        return;
    QPainter p(&m_rowsArea);
    const int top = row.nRow * kRowHeight;
    // The last pixel line is left alone so the row separator drawn by MakeRowsArea survives.
    p.fillRect(0, top, kRecMinutes, kRowHeight - 1, kBackground);
    p.drawImage(0, top + kBandTop, row.band);
    p.setPen(kSeparator);
    // The white line sits just under the band, 17 pixels below the row's top.
    p.drawLine(0, top + kBandTop + kBandHeight, kRecMinutes - 1, top + kBandTop + kBandHeight);
}

void CPlayBackTollBar::DrawRowName(int nRow, const char* szName)
{
    // Same bounds rule as DrawRowIntoArea, against the names image.
    if (nRow < 0 || (nRow + 1) * kRowHeight > m_namesArea.height())
        return;
    // The name itself is written at each paint (fitted to the column).
    (void)szName;
    QPainter p(&m_namesArea);
    const int top = nRow * kRowHeight;
    p.fillRect(0, top, kNameWidth - 1, kRowHeight - 1, kBackground);
    p.setPen(kSeparator);
    // The name's underline is one pixel above the row separator, and stops short of the column's
    // black edge.
    p.drawLine(0, top + kRowHeight - 2, kNameWidth - 2, top + kRowHeight - 2);
}

// ---- rows ----

int CPlayBackTollBar::SetRowMap(const char* szMap, const char* szName, int nRow)
{
    // Distinct codes: -1 for a negative row, -2 for one beyond the row limit, -3 for one that does
    // not fit the current height.
    if (nRow < 0)
        return -1;
    if (nRow >= kMaxRows)
        return -2;
    if (nRow >= m_nRowCount)
        return -3;
    ChannelRecordRow& row = m_rows[nRow];
    row.nRow = nRow;
    // The whole map is zeroed first, so a shorter new map leaves no minutes of the previous one.
    std::memset(row.szMap, 0, sizeof row.szMap);
    if (szMap)
        std::memcpy(row.szMap, szMap, strnlen(szMap, kRecMinutes));
    if (szName && *szName)
        std::snprintf(row.szName, sizeof row.szName, "%s", szName);
    else
        std::snprintf(row.szName, sizeof row.szName, "video%d", nRow);
    // The band: background, then one rectangle per run of equal minutes.
    row.band = QImage(kRecMinutes, kBandHeight, QImage::Format_RGB32);
    row.band.fill(kBackground);
    if (szMap) {
        QPainter p(&row.band);
        const int n = static_cast<int>(strnlen(row.szMap, kRecMinutes));
        // One rectangle per run: a map whose first three minutes are schedule marks and whose
        // fourth is an alarm gives a 3-pixel green rectangle at 0 and a 1-pixel red one at 3.
        for (int first = 0; first < n;) {
            int last = first;
            while (last + 1 < n && row.szMap[last + 1] == row.szMap[first])
                ++last;
            p.fillRect(first, 0, last - first + 1, kBandHeight, MinuteColour(row.szMap[first]));
            first = last + 1;
        }
    }
    // A new map drops the row's play cursor until SetPlayPos sets it again.
    row.nPlayPos = -1;
    DrawRowIntoArea(row);
    DrawRowName(nRow, row.szName);
    update();
    return 0;
}

int CPlayBackTollBar::ClearRow(int nRow)
{
    auto it = m_rows.find(nRow);
    // Clearing an absent or already cleared row is not an error.
    if (it == m_rows.end() || it->second.nRow < 0)
        return 0;
    ChannelRecordRow& row = it->second;
    row.band.fill(kBackground);
    // Both redraws run while nRow is still valid, since they use it to find the row's place.
    DrawRowIntoArea(row);
    DrawRowName(nRow, "");
    // The entry stays in m_rows; nRow of -1 marks it empty for every other method.
    row.nRow = -1;
    row.nPlayPos = -1;
    row.szMap[0] = 0;
    update();
    return 0;
}

int CPlayBackTollBar::SetRowDate(int nRow, int nYear, int nMonth, int nDay)
{
    auto it = m_rows.find(nRow);
    if (it != m_rows.end()) {
        // A date for a row not yet set is dropped; the date only feeds the click text in
        // OnLButtonUp.
        it->second.nYear = nYear;
        it->second.nMonth = nMonth;
        it->second.nDay = nDay;
    }
    return 0;
}

int CPlayBackTollBar::SetPlayPos(int nRow, int nSecond)
{
    // Returns -1 for a second outside the day and -2 for a missing or cleared row.
    if (nSecond < 0 || nSecond > kDaySeconds)
        return -1;
    auto it = m_rows.find(nRow);
    if (it == m_rows.end() || it->second.nRow < 0)
        return -2;
    // Repaints only when the position changes, so repeated calls with the same second cost
    // nothing.
    if (it->second.nPlayPos != nSecond) {
        it->second.nPlayPos = nSecond;
        update();
    }
    return 0;
}

int CPlayBackTollBar::GetPlayPos(int nRow) const
{
    auto it = m_rows.find(nRow);
    // 0 for a missing row; a live row without a cursor gives -1.
    if (it == m_rows.end() || it->second.nRow < 0)
        return 0;
    return it->second.nPlayPos;
}

void CPlayBackTollBar::RedrawAll()
{
    MakeRowsArea();
    update();
}

// ---- zoom, slider, mouse ----

int CPlayBackTollBar::ClampStart(int nStart, int nVisible) const
{
    // Keeps a window of nVisible seconds inside the day; a window longer than the day starts at 0.
    return std::clamp(nStart, 0, std::max(0, kDaySeconds - nVisible));
}

void CPlayBackTollBar::SetZoomLevel(int nLevel)
{
    if (nLevel == kLevelMinutes) {
        // Seconds visible at 4 pixels a minute: a 960-pixel bar shows 240 minutes, 14400 seconds.
        const int v = (m_nBarWidth / 4) * 60;
        m_pSlider->setRange(0, std::max(0, kDaySeconds - v));
        m_pSlider->setPageStep(std::max(60, v));
        // The window is centred on the last clicked second and then clamped to the day.
        m_nWindowStart = ClampStart(m_nCursorSecond - v / 2, v);
        m_pSlider->setValue(m_nWindowStart);
    } else if (nLevel == kLevelSeconds) {
        // At 2 pixels a second a 960-pixel bar shows 480 seconds.
        const int v = m_nBarWidth / 2;
        m_pSlider->setRange(0, std::max(0, kDaySeconds - v));
        m_pSlider->setPageStep(std::max(1, v));
        // Half the visible seconds before the cursor, so it is centred as in the minutes level.
        m_nWindowStart = ClampStart(m_nCursorSecond - m_nBarWidth / 4, v);
        m_pSlider->setValue(m_nWindowStart);
    } else {
        // Any other value, the hours level included, shows the whole day and needs no window.
        nLevel = kLevelHours;
    }
    m_nLevel = nLevel;
    SetLabelFonts();
    PlaceSlider();
    update();
}

void CPlayBackTollBar::OnSliderAction(int nAction)
{
    const int pos = m_pSlider->sliderPosition();
    switch (nAction) {
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderMove:
        // In the minutes level the start snaps down to a whole minute, the unit the rows image is
        // drawn in.
        m_nWindowStart = m_nLevel == kLevelMinutes ? pos / 60 * 60 : pos;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        // A single step adds one second, which snapping down would undo, so it moves a whole
        // minute instead.
        m_nWindowStart = m_nLevel == kLevelMinutes ? pos / 60 * 60 + 60 : pos;
        break;
    default:
        return;
    }
    // Clamped to the slider's range so the window never runs past the day's end.
    m_nWindowStart = std::clamp(m_nWindowStart, 0, m_pSlider->maximum());
    m_pSlider->setSliderPosition(m_nWindowStart);
    update();
}

void CPlayBackTollBar::OnLButtonUp(int x, int y)
{
    // Coordinates relative to the bar's left edge and the top of the rows.
    const int xr = x - kNameWidth, yr = y - kScaleHeight;
    const int row = yr / kRowHeight;
    // Only the row's band region (more than 2 and under 20 pixels below the row's top) takes a
    // click; a click above the rows gives a negative yr that fails this test.
    if (yr > row * kRowHeight + 2 && yr < row * kRowHeight + 20 && xr > 0 && m_nBarWidth > 0) {
        int second = 0;
        // The 64-bit product keeps the position times the day's seconds from overflowing an int.
        if (m_nLevel == kLevelHours)
            second = static_cast<int>(int64_t(xr) * kDaySeconds / m_nBarWidth);
        else if (m_nLevel == kLevelMinutes)
            second = xr * 60 / 4 + m_nWindowStart;
        else
            second = xr / 2 + m_nWindowStart;
        m_nCursorSecond = second;
        m_strClicked = Hms(second);
        const ChannelRecordRow* r = Row(row);
        if (r && r->nRow >= 0) {
            char t[64];
            std::snprintf(t, sizeof t, "CH:%d %d-%02d-%02d", row, r->nYear, r->nMonth, r->nDay);
            m_strRowInfo = QString::fromLatin1(t);
        } else {
            m_strRowInfo.clear();
        }
        update();
    }
    // The labels pass mouse events through, so their hit test is done here, separately from the
    // row test above.
    for (int i = 0; i < 3; ++i)
        if (m_pZoom[i]->geometry().contains(x, y)) {
            SetZoomLevel(i + 1);
            break;
        }
}

void CPlayBackTollBar::OnLButtonDblClk(int x, int y)
{
    const int xr = x - kNameWidth, yr = y - kScaleHeight;
    const int row = yr / kRowHeight;
    if (!(yr > row * kRowHeight + 2 && yr < row * kRowHeight + 20) || m_nBarWidth <= 0)
        return;
    // A double click on the name column, where xr is not positive, sends this marker instead of a
    // second.
    LPARAM second = kTimeBarNameClick;
    if (xr > 0) {
        if (m_nLevel == kLevelHours)
            second = static_cast<LPARAM>(int64_t(xr) * kDaySeconds / m_nBarWidth);
        else if (m_nLevel == kLevelMinutes)
            second = (xr / 4) * 60 + m_nWindowStart;
        else
            second = xr / 2 + m_nWindowStart;
    }
    CWndCore* page = dynamic_cast<CWndCore*>(m_pPage);
    if (page && IsWindow(page->GetSafeHwnd()))
        ::PostMessage(page->GetSafeHwnd(), WM_TIMEBAR_PLAY, static_cast<WPARAM>(row), second);
}

void CPlayBackTollBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(e->position().toPoint().x(), e->position().toPoint().y());
    // The base class still sees every release, left button or not.
    CDialog::mouseReleaseEvent(e);
}

void CPlayBackTollBar::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(e->position().toPoint().x(), e->position().toPoint().y());
}

void CPlayBackTollBar::keyPressEvent(QKeyEvent* e)
{
    // Enter does not close the bar (nor does Escape: it is a part of the page).
    if (SwallowCloseKey(e))
        return;
    CDialog::keyPressEvent(e);
}

// ---- painting ----

void CPlayBackTollBar::DrawScale(QPainter& p) const
{
    const int W = m_nBarWidth;
    const QRect strip(kNameWidth, 0, W, kScaleHeight);
    p.save();
    p.setClipRect(strip);
    p.setPen(kBlack);
    p.setFont(Arial(12, 400));
    const QFontMetrics fm(p.font());
    // A label centred on its tick; at the strip's ends the hour labels move inside, the labels of
    // the scrolling levels show only where they fit whole.
    auto label = [&](int x, const QString& text, bool keepInside) {
        // Two spare pixels so the centred text is not clipped by its own box.
        const int w = fm.horizontalAdvance(text) + 2;
        QRect box(x - w / 2, 2, w, fm.height());
        if (keepInside)
            box.moveLeft(std::clamp(box.left(), strip.left(), strip.right() + 1 - w));
        // A label is drawn only when its box lies wholly inside the strip.
        if (box.left() >= strip.left() && box.right() <= strip.right())
            p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    };
    if (m_nLevel == kLevelHours) {
        p.drawPixmap(kNameWidth, 0, m_scaleHours);
        for (int h = 0; h <= 24; ++h)
            label(kNameWidth + std::min(W - 1, h * 2 * W / 48), QString::number(h), true);
    } else if (m_nLevel == kLevelMinutes) {
        // Copies the window's part of the whole-day minutes strip, 4 pixels for each minute from
        // the window's first minute.
        p.drawPixmap(kNameWidth, 0, m_scaleMinutes, m_nWindowStart / 60 * 4, 0, W, kScaleHeight);
        const int first = m_nWindowStart / 60;
        // From the ten-minute mark at or before the first visible minute to ten minutes past the
        // last, so partly visible labels are considered and dropped by the fit test.
        for (int m = first / 10 * 10; m <= std::min(kRecMinutes - 1, first + W / 4 + 10); m += 10) {
            char t[16];
            std::snprintf(t, sizeof t, "%02d:%02d", m / 60, m % 60);
            label(kNameWidth + (m - first) * 4, QString::fromLatin1(t), false);
        }
    } else {
        const int first = m_nWindowStart / 60;
        // Pixels the window start lies into its minute; each 120-pixel tile moves left by that
        // much.
        const int shift = (m_nWindowStart % 60) * 2;
        // One more tile than the bar holds covers the part uncovered by the shift.
        for (int m = 0; m <= W / 120 + 1 && first + m < kRecMinutes; ++m) {
            const int x = kNameWidth + m * 120 - shift;
            p.drawPixmap(x, 0, m_scaleSecondTile);
            for (int half = 0; half < 2; ++half) {
                // Left-aligned after its long tick, as far as it fits whole.
                const QString text = Hms((first + m) * 60 + half * 30);
                const QRect box(x + half * 60 + 2, 1, fm.horizontalAdvance(text) + 2, fm.height());
                if (box.left() >= strip.left() && box.right() <= strip.right())
                    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            }
        }
    }
    p.restore();
}

void CPlayBackTollBar::DrawRows(QPainter& p) const
{
    const int W = m_nBarWidth;
    const int H = m_rowsArea.height();
    const QRect area(kNameWidth, kScaleHeight, W, H);
    p.save();
    p.setClipRect(area);
    if (m_nLevel == kLevelHours) {
        // The whole 1440-pixel day is scaled into the bar's width.
        p.drawImage(area, m_rowsArea);
    } else if (m_nLevel == kLevelMinutes) {
        const int first = m_nWindowStart / 60;
        const int count = std::min(W / 4 + 1, kRecMinutes - first);
        // Each visible minute column is stretched to 4 pixels; one extra column covers a bar width
        // that is not a multiple of 4.
        p.drawImage(QRect(kNameWidth, kScaleHeight, count * 4, H), m_rowsArea, QRect(first, 0, count, H));
    } else {
        const int first = m_nWindowStart / 60;
        const int count = std::min(W / 120 + 2, kRecMinutes - first);
        const int shift = (m_nWindowStart % 60) * 2;
        // Each minute column is stretched to 120 pixels and shifted left by the seconds the window
        // starts into its minute.
        p.drawImage(QRect(kNameWidth - shift, kScaleHeight, count * 120, H), m_rowsArea, QRect(first, 0, count, H));
    }
    // The play cursors: one pixel over the row's 24.
    p.setPen(kCursor);
    for (const auto& [n, row] : m_rows) {
        if (row.nRow < 0 || row.nPlayPos < 0 || row.nRow >= m_nRowCount)
            continue;
        int x = -1;
        if (m_nLevel == kLevelHours)
            x = static_cast<int>(int64_t(row.nPlayPos) * W / kDaySeconds);
        else if (m_nLevel == kLevelMinutes)
            x = (row.nPlayPos - m_nWindowStart) / 15;
        else
            x = (row.nPlayPos - m_nWindowStart) * 2;
        // Cursors outside the visible window are skipped rather than drawn at an edge.
        if (x < 0 || x > W)
            continue;
        const int top = kScaleHeight + row.nRow * kRowHeight;
        p.drawLine(kNameWidth + x, top, kNameWidth + x, top + kRowHeight - 1);
    }
    p.restore();
}

QRect CPlayBackTollBar::NameRect(int nRow) const
{
    // The same box paintEvent fits the name into, so the tool tip's elision test matches what was
    // drawn.
    return QRect(2, kScaleHeight + nRow * kRowHeight + 1, kNameWidth - 5, kRowHeight - 4);
}

bool CPlayBackTollBar::event(QEvent* e)
{
    // A row name cut to the column shows whole in the tool tip.
    if (e->type() == QEvent::ToolTip) {
        const QPoint pos = static_cast<QHelpEvent*>(e)->pos();
        for (const auto& [n, row] : m_rows) {
            if (row.nRow < 0 || row.nRow >= m_nRowCount || !NameRect(row.nRow).contains(pos))
                continue;
            const QString name = QString::fromUtf8(row.szName);
            // The fit uses the same text, font, box and flags as paintEvent, so only names drawn
            // elided get a tool tip.
            if (WndFit::FitText(name, Arial(14, 400), NameRect(row.nRow), Qt::AlignLeft | Qt::AlignVCenter).elided) {
                QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), name, this);
                return true;
            }
        }
        QToolTip::hideText();
        // Hovering elsewhere hides any tip and the event counts as handled.
        e->ignore();
        return true;
    }
    return CDialog::event(e);
}

void CPlayBackTollBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The full fill is what the opaque-paint attribute set in the constructor relies on.
    p.fillRect(rect(), kBackground);
    // The window start (00:00:00 in the hour level).
    p.setPen(kBlack);
    // Shows the window's first second in the top left.
    DrawFitted(p, QRect(12, 1, 50, 16), Qt::AlignLeft | Qt::AlignVCenter, Hms(m_nLevel == kLevelHours ? 0 : m_nWindowStart),
               Arial(16, 400));
    // The names image carries only backgrounds and lines; the names are written over it next.
    p.drawImage(0, kScaleHeight, m_namesArea);
    p.setPen(kBlack);
    for (const auto& [n, row] : m_rows)
        if (row.nRow >= 0 && row.nRow < std::min(kMaxRows, m_nRowCount) && row.szName[0])
            DrawFitted(p, NameRect(row.nRow), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(row.szName), Arial(14, 400));
    DrawScale(p);
    // Rows are drawn after the scale; both clip themselves to their own strips.
    DrawRows(p);
    // Bottom left: the clicked time, and above it the last clicked row.
    p.setPen(kBlack);
    if (!m_strRowInfo.isEmpty())
        DrawFitted(p, QRect(1, height() - 16 - 13, kNameWidth - 3, 13), Qt::AlignLeft | Qt::AlignVCenter, m_strRowInfo,
                   Arial(14, 400));
    if (!m_strClicked.isEmpty())
        DrawFitted(p, QRect(1, height() - 16, kNameWidth - 3, 16), Qt::AlignLeft | Qt::AlignVCenter, m_strClicked,
                   Arial(14, 400));
}
