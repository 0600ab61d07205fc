// The e-map page: the map view over the page, and, while the page sits on an extension screen,
// its own video tool bar (the e-PTZ tools of the map) above it and its own device list (map list)
// beside it.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <QRect>

class CDeviceListDlg;
class CMapDlg;
class CVideoToolbarDlg;

class CMapManagerDlg : public CDialog {
public:
    enum { IDD = 323 };

    CMapManagerDlg(const QRect& rcPage, QWidget* pParent = nullptr);
    ~CMapManagerDlg() override;

    BOOL OnInitDialog() override;

    void SetPagePos(int bMaximized);
    void SetOnExtScreen(int bFlag);
    void LayoutPage();

    CMapDlg* m_pMapDlg = nullptr;
    CDeviceListDlg* m_pDeviceList = nullptr;
    CVideoToolbarDlg* m_pVideoToolbarDlg = nullptr;
    CGdiManger m_gdiManager;
    int m_bInited = 0;
    int m_bOnExtScreen = 0;
    int m_nExtScreen = 0;
    QRect m_rcPage;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}
};
