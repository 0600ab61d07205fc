// The map view of the e-map page: one map at a time, its picture stretched over the view, the
// link points of its sub-maps and the points of the devices placed on it with their names. The
// operator adds and deletes maps from a right-click menu, drops devices from the device tree,
// opens a sub-map or a device's live video with a click, and zooms or moves the picture with the
// e-PTZ tools. Device points blink while their device is in alarm. Every change is saved to the
// two map files at once.
#pragma once

#include "alarms/emap/MapData.h"
#include "platform/Wnd.h"

#include <QCursor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class CAddMapDlg;
class CDeviceListDlg;
class CMapManagerDlg;
class CMapVideodlg;
class CResMsgDlg;
class QMenu;
struct DevInfoRecord;

// Commands of the right-click menu.
enum : UINT {
    ID_MAP_ADD = 32835, ID_MAP_ADD_SUB = 32836, ID_MAP_DELETE = 32860, ID_MAP_DELETE_DEVICE = 32862,
    ID_MAP_PROPERTY = 32854, ID_MAP_BACK = 32837,
};

// A rectangle with the edges a zoom step moves (right and bottom exclusive).
struct MapRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const MapRect& o) const = default;
};

class CMapDlg : public CDialog {
public:
    enum { IDD = 318 };

    // pPage: the e-map page that holds the view (its own device list and screen); may be null.
    explicit CMapDlg(CMapManagerDlg* pPage, QWidget* pParent = nullptr);
    ~CMapDlg() override;

    BOOL OnInitDialog() override;

    void ShowMap(const char* szName);
    void AddMap(const char* szName, const char* szPath);
    void DropDevice(int xScreen, int yScreen, DevInfoRecord* rec);
    void SetDeviceAlarmState(const char* szDevName, int nState);
    void RemoveDevicePoint(const char* szDevName);
    void SetMouseTool(int nTool);
    void SaveMapData();
    void LoadMapData();

    // The operator's acts (the mouse events reach these; tests call them directly).
    void OnLButtonDown(const QPoint& pt);
    void OnMouseMove(const QPoint& pt);
    void OnLButtonUp();
    // Right click at a client point: remembers what is under it and fills the property text.
    void OnRButtonDown(const QPoint& pt);
    // The menu as it opens: texts and enabled states (built once, kept).
    QMenu* ContextMenu();
    void OnMenuCommand(UINT nId);
    void ZoomIn();
    void ZoomOut();
    // The view's placement in the page, and the page's extension-screen flag (kept, unused).
    void SetPlacement(const QRect& rc);
    void SetOnExtScreen(int bFlag) { m_bOnExtScreen = bFlag; }

    // Asks OK or Cancel (text, caption); tests answer for the operator.
    std::function<int(const QString& text, const QString& caption)> m_fnConfirm;

    std::list<MapRecord> m_lstMap;
    std::list<MapDevicePoint> m_lstDevPoint;
    std::string m_strCurMap;
    std::string m_strCurPicture;
    MapRect m_rcDisplay;
    int m_nPicWidth = 0;
    int m_nPicHeight = 0;
    QPoint m_ptOffset;
    int m_nMouseTool = 0;
    int m_bToolChosen = 0;
    int m_bMoving = 0;
    QPoint m_ptMoveLast;
    std::string m_strRemDevice;
    QString m_strProperty;
    QPoint m_ptRightClick;
    int m_nAddKind = 0;
    int m_bOnExtScreen = 0;
    int m_bInited = 0;
    QRect m_rcPlace;
    CAddMapDlg* m_pAddMapDlg = nullptr;
    CMapVideodlg* m_pMapVideoDlg = nullptr;
    CResMsgDlg* m_pMsgDlg = nullptr;
    CMapManagerDlg* m_pPage = nullptr;
    std::mutex m_csShowMap;
    std::string m_strPointIcon, m_strCameraIcon, m_strAlarmIcon;
    QCursor m_hCursor[4];

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    MapRect ClientRect() const;
    const MapRecord* FindMap(const std::string& name) const;
    MapDevicePoint* FindPoint(const std::string& device);
    static bool Hit(int x, int y, const QPoint& pt);
    void SelectInLists(const std::string& name);
    // The device list the map tree lives in: the page's own on an extension screen, else the
    // main window's.
    CDeviceListDlg* TreeList() const;
    int Confirm(UINT nStringId);
    void DeleteCurrentMap();
    void ApplyCursor(const QPoint& pt);
    void PlaceVideoDlg();
    const QPixmap& Icon(const std::string& path);
    const QPixmap& Picture();

    QMenu* m_pMenu = nullptr;
    // Decoded pictures: the icons by path, and the map picture scaled to the display size.
    std::list<std::pair<std::string, QPixmap>> m_icons;
    std::string m_strCachedPicture;
    QSize m_sizeCached;
    QPixmap m_pixPicture;
    // Device names laid out once for drawing, by name.
    std::unordered_map<std::string, QStaticText> m_labels;
    // Points whose icon changed since the last paint: one repaint covers them all.
    QRect m_rcBlinkDirty;
};
