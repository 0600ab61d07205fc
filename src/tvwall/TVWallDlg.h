// The TV wall editor: a child window of the TV wall page that shows the wall as a grid of cells.
// The operator draws monitors by dragging over free cells, swaps two monitors by dragging one onto
// the other, deletes one with a right click, binds a decoder by dropping it from the device tree
// and then drops cameras or starts the decoder's patrol on it (play lists, TVWallDlgPlayList.cpp).
// Grid and monitors live in "Config/TVWall.xml", written after every change (TVWallDlgFile.cpp).
// User-interface thread only.
#pragma once

#include "platform/Wnd.h"
#include "tvwall/TVWallMonitor.h"

#include <QPoint>
#include <QRect>
#include <list>
#include <string>
#include <vector>

class CResMsgDlg;
class CTVWallManager;
struct DevInfoRecord;

// The grid counts a file may hold; anything else is read as the default.
constexpr int kTVWallMinLines = 1;
constexpr int kTVWallMaxLines = 20;
constexpr int kTVWallDefaultLines = 10;

class CTVWallDlg : public CDialog {
public:
    enum { IDD = 235 };

    // pManager: the page that holds the wall (its patrol button picture); may be null.
    explicit CTVWallDlg(CTVWallManager* pManager, QWidget* pParent = nullptr);
    ~CTVWallDlg() override;

    BOOL OnInitDialog() override;

    // "Config/TVWall.xml": read at initialisation; written after every change (false when it
    // could not be written; the change then stays in memory).
    void LoadTVWallInfo();
    bool SaveTVWallInfo();
    // Saves after a change and tells the operator when the file could not be written.
    void SaveTVWallInfoOrTell();

    // After a change of the grid counts: every monitor and the selection go, the cells are built
    // from the client area, and the file is saved.
    void BuildCells();
    // The wall's rectangle; once initialised the cells are built for its width and height.
    void MoveWall(int left, int top, int right, int bottom);
    // Every monitor's corners from its cells again (and the selection's).
    void UpdateMonitorRects();
    // Ends a rubber band whose button-up reached the main window instead of the wall.
    void AddMonitor();
    // A decoder dropped at a screen point: 1 when a monitor was there, else 0.
    int BindDecoder(int x, int y, DevInfoRecord* pDecoder);
    // 1 when a monitor carries a decoder of that DevName; with bRelease every such monitor goes
    // back to status 1 without decoder and camera.
    int UnbindDecoder(const DevInfoRecord& decoder, int bRelease);
    // Every monitor whose camera has that DevId forgets it (status, drawing and file unchanged).
    void RemoveCamera(const char* szDevId);
    // Every monitor showing that one record forgets it: one channel of an NVR leaves, the
    // others (same DevId) stay.
    void RemoveCameraRecord(const DevInfoRecord* pCamera);
    // A camera dropped at a screen point: its main stream to the monitor's decoder.
    void OnDecodeStreaming(int x, int y, DevInfoRecord* pCamera);
    // Starts the selected monitor's decoder patrol, or stops it when it runs: 0 when a command was
    // sent, -1 when refused.
    int OnPatrol();
    // 1 when no monitor overlaps the area (shared edges do not count), else 0.
    int IsAreaFree(int left, int top, int right, int bottom) const;

    // Grid: rows (horizontal strips) and columns.
    int m_nTVWallX = kTVWallDefaultLines;
    int m_nTVWallY = kTVWallDefaultLines;
    std::vector<TVWallCell> m_lstCell;        // in index order
    std::list<TVWallMonitor> m_lstMonitor;    // in drawing (or file) order
    // The rubber band of a monitor being drawn.
    int m_bDrawing = 0;
    int m_nBeginCell = 0;
    int m_nEndCell = 0;
    QPoint m_ptStart, m_ptEnd;
    int m_bBandShown = 0;
    // The selected monitor's rectangle (all zero when none) and its nIndex (-1 when none).
    QRect m_rcSelected;
    int m_nSelectedIndex = -1;
    // The monitor being dragged.
    int m_bDragging = 0;
    TVWallMonitor* m_pDragMonitor = nullptr;
    QRect m_rcWall;
    int m_bInited = 0;
    CResMsgDlg* m_pMsgDlg = nullptr;
    CTVWallManager* m_pManager = nullptr;

    // The cell size of the client area, and a cell's rectangle (right and bottom exclusive, as
    // the cells are numbered); an index outside the cells gives an empty rectangle.
    int CellHeight() const;
    int CellWidth() const;
    QRect CellRect(int nIndex) const;
    // A monitor's rectangle from its cells (its corners when its cells are not on the grid).
    QRect MonitorCellRect(const TVWallMonitor& m) const;
    // The label drawn in a monitor.
    QString MonitorLabel(const TVWallMonitor& m) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void OnLButtonDown(const QPoint& pt);
    void OnMouseMove(const QPoint& pt);
    void OnLButtonUp(const QPoint& pt);
    void OnRButtonDown(const QPoint& pt);
    void MakeCells(int nWidth, int nHeight);
    void EndRubberBand();
    void CancelRubberBand();
    // The first monitor that strictly contains the point (by its corners), or null.
    TVWallMonitor* MonitorAt(const QPoint& pt);
    // The cell that strictly contains the point, or -1.
    int CellAt(const QPoint& pt) const;
    void Select(const TVWallMonitor& m);
    void SetPatrolImage(int nImage);
    // Sends a command to the monitor's decoder; false (logged at level 3) when the command
    // channel did not take it.
    bool SendToDecoder(const char* szCaller, DevInfoRecord* pDecoder, int nCode, const std::string& text);
};

// "Config/TVWall.xml" under the program folder.
std::string TVWallFilePath();
// The document written where the file is missing, padded with NUL bytes to its size.
extern const char kDefaultTVWallXml[];
constexpr size_t kDefaultTVWallSize = 2048;
