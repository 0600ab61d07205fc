// The 24-hour time bar of the record search page's by-time view: one row per playback slot with
// the channel's recorded minutes in colour, a play cursor and a name; above the rows a scale in
// hours, minutes or seconds with a slider through the day. A double click on a row asks the page
// (WM_TIMEBAR_PLAY) to play that channel from the clicked second.
#pragma once

#include "platform/Wnd.h"

#include <QImage>
#include <QPixmap>
#include <map>

class CSkinStatic;
class CSkinSlider;

// One row: its colour band (one column per minute), name, map and cursor.
struct ChannelRecordRow {
    QImage band;           // 1440 x 12, drawn once per map
    char szName[32] = {};  // "video%d" with the row number when none was given
    char szMap[1441] = {};
    int nRow = -1;         // -1 once cleared
    int nPlayPos = -1;     // second of the day of the play cursor, -1 none
    int nYear = 0, nMonth = 0, nDay = 0;
};

class CPlayBackTollBar : public CDialog {
public:
    enum { IDD = 338, IDC_ZOOM_H = 1391, IDC_ZOOM_M = 1392, IDC_ZOOM_S = 1393, IDC_SLIDER = 1394 };
    enum { kLevelHours = 1, kLevelMinutes = 2, kLevelSeconds = 3 };
    static constexpr int kNameWidth = 84;    // the names column
    static constexpr int kScaleHeight = 28;  // the scale strip above the rows
    static constexpr int kRowHeight = 24;
    static constexpr int kMaxRows = 64;      // the rows area holds no more rows than this
    static constexpr int kDaySeconds = 86400;

    explicit CPlayBackTollBar(QWidget* pParentPage);
    ~CPlayBackTollBar() override;

    BOOL OnInitDialog() override;

    // 0; -1 row below 0, -2 row beyond the rows area, -3 row not below the row count.
    int SetRowMap(const char* szMap, const char* szName, int nRow);
    int ClearRow(int nRow);
    int SetRowDate(int nRow, int nYear, int nMonth, int nDay);
    // 0; -1 second outside 0..86400, -2 no such row or a cleared one.
    int SetPlayPos(int nRow, int nSecond);
    int GetPlayPos(int nRow) const;
    void RedrawAll();
    // The zoom labels' action: 1 hours, 2 minutes, 3 seconds.
    void SetZoomLevel(int nLevel);

    int ZoomLevel() const { return m_nLevel; }
    int WindowStart() const { return m_nWindowStart; }
    int CursorSecond() const { return m_nCursorSecond; }
    int BarWidth() const { return m_nBarWidth; }
    int RowCount() const { return m_nRowCount; }
    const ChannelRecordRow* Row(int nRow) const;
    CSkinSlider* Slider() const { return m_pSlider; }
    // The texts of the bottom-left areas: clicked time, last clicked row.
    const QString& ClickedTimeText() const { return m_strClicked; }
    const QString& ClickedRowText() const { return m_strRowInfo; }
    // What a left-button release and a double click at (x, y) of the bar do (the mouse handlers).
    void OnLButtonUp(int x, int y);
    void OnLButtonDblClk(int x, int y);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnSliderAction(int nAction);
    void MakeRowsArea();
    void DrawRowIntoArea(const ChannelRecordRow& row);
    void DrawRowName(int nRow, const char* szName);
    void MakeScales();
    void SetLabelFonts();
    void PlaceSlider();
    int ClampStart(int nStart, int nVisible) const;
    void DrawScale(class QPainter& p) const;
    void DrawRows(class QPainter& p) const;
    // Where a row's name is written in the names column.
    QRect NameRect(int nRow) const;

    QWidget* m_pPage;
    std::map<int, ChannelRecordRow> m_rows;
    int m_nLevel = kLevelHours;
    int m_nWindowStart = 0;
    int m_nCursorSecond = 0;
    int m_nBarWidth = 0;
    int m_nRowCount = 0;
    int m_bInited = 0;
    // The rows area (1440 columns, one row of 24 pixels per bar row) and the names column, drawn
    // when a row changes; a redraw only scales and copies them.
    QImage m_rowsArea;
    QImage m_namesArea;
    // Scale strips: the hour level at the bar's width, the minute level for the whole day (4
    // pixels a minute), and one minute of the second level (120 pixels) whose labels are written
    // at each redraw.
    QPixmap m_scaleHours;
    QPixmap m_scaleMinutes;
    QPixmap m_scaleSecondTile;
    QString m_strClicked;
    QString m_strRowInfo;
    CSkinStatic* m_pZoom[3] = {};
    CSkinSlider* m_pSlider = nullptr;
};
