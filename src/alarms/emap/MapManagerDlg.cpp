/*
 * Hosts the e-map page. OnInitDialog builds the map view, a hidden device list and a hidden tool
 * bar, then LayoutPage places them from the current flags. SetOnExtScreen, SetPagePos, resizeEvent
 * and moveEvent all end in LayoutPage, which does nothing until m_bInited is set at the end of
 * initialisation. On an extension screen the list takes a 220-pixel strip on the left, the tool
 * bar a 40-pixel band on top, and the map gets the rest; otherwise the map fills the page.
 */
#include "alarms/emap/MapManagerDlg.h"

#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/AppHelpers.h"
#include "app/Settings.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "platform/AppFolder.h"

#include <QKeyEvent>
#include <QPainter>

CMapManagerDlg::CMapManagerDlg(const QRect& rcPage, QWidget* pParent) : CDialog(pParent), m_rcPage(rcPage)
{
    setWindowFlags(Qt::Widget);
    setGeometry(m_rcPage);
}

// Each pointer is reset after deletion, so the null checks in LayoutPage and SetOnExtScreen skip a
// deleted child.
CMapManagerDlg::~CMapManagerDlg()
{
    // The tool bar, the device list, then the map view.
    delete m_pVideoToolbarDlg;
    m_pVideoToolbarDlg = nullptr;
    delete m_pDeviceList;
    m_pDeviceList = nullptr;
    delete m_pMapDlg;
    m_pMapDlg = nullptr;
}

BOOL CMapManagerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The second argument gives the map its page pointer, which the video window later reads to
    // find m_bOnExtScreen.
    m_pMapDlg = new CMapDlg(this, this);
    m_pMapDlg->Create();
    m_pMapDlg->show();
    m_pDeviceList = new CDeviceListDlg(this);
    m_pDeviceList->Create();
    m_pDeviceList->m_nHostKind = 5;
    m_pDeviceList->hide();
    // The page's own tool bar: its mouse tools zoom and move the map; shown only while the page
    // sits on an extension screen, where the main window's tool bar is out of reach.
    m_pVideoToolbarDlg = new CVideoToolbarDlg(this, TOOLBAR_EMAP);
    m_pVideoToolbarDlg->Create();
    // The bar is 40 pixels high, matching the 40-pixel band that LayoutPage reserves at the top.
    m_pVideoToolbarDlg->setGeometry(10, 0, g_nScreenWidth - 18, 40);
    m_pVideoToolbarDlg->ShowPageButtons(0, 1);
    // The record search page's group is not the map's: only the mouse tools stay.
    m_pVideoToolbarDlg->ShowFullButtons(0);
    m_pVideoToolbarDlg->hide();
    // This is set before the first LayoutPage call so that the guard there lets that call through.
    m_bInited = 1;
    LayoutPage();
    return 1;
}

void CMapManagerDlg::LayoutPage()
{
    if (!m_bInited || !m_pMapDlg)
        return;
    QRect area = rect();
    if (m_bOnExtScreen) {
        if (m_pDeviceList) {
            m_pDeviceList->setGeometry(area.left(), area.top() + 40, 220, area.height() - 40);
            m_pDeviceList->OnBnClickedBtnSceneList();
            m_pDeviceList->show();
        }
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->show();
        // For an 800×600 page at the origin, the map gets the rectangle from (225,40) to
        // (799,599), which leaves five pixels between it and the 220-wide list.
        area = QRect(QPoint(area.left() + 225, area.top() + 40), area.bottomRight());
    } else {
        if (m_pDeviceList)
            m_pDeviceList->hide();
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->hide();
    }
    m_pMapDlg->SetPlacement(area);
}

void CMapManagerDlg::SetPagePos(int bMaximized)
{
    // 52 pixels of a 768-line layout are scaled to the layout height, plus 39. At a height of 1080
    // this is 1080*52/768 = 73 (integer division) + 39 = 112.
    const int top = g_nLayoutScreenHeight * 52 / 768 + 39;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    // QRect's bottom-right corner is inclusive, so one is taken off. At 1024×768 the page spans x
    // 235..1015 and y top..757 in both modes.
    m_rcPage = QRect(QPoint(235, top), QPoint(right - 1, bottom - 1));
    setGeometry(m_rcPage);
    LayoutPage();
}

void CMapManagerDlg::SetOnExtScreen(int bFlag)
{
    m_bOnExtScreen = bFlag ? 1 : 0;
    if (m_pMapDlg)
        m_pMapDlg->SetOnExtScreen(m_bOnExtScreen);
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->SetOnExtScreen(m_bOnExtScreen);
    LayoutPage();
}

void CMapManagerDlg::resizeEvent(QResizeEvent*) { LayoutPage(); }

void CMapManagerDlg::moveEvent(QMoveEvent*)
{
    if (!m_bInited)
        return;
    // On the main screen a parented page is pinned to m_rcPage: any move away from it is undone.
    if (m_nExtScreen == 0) {
        if (parentWidget() && geometry() != m_rcPage)
            setGeometry(m_rcPage);
        LayoutPage();
    } else {
        // On an extension screen the page moves freely, and the device list is switched to its map
        // list after the re-layout.
        LayoutPage();
        if (m_pDeviceList)
            m_pDeviceList->ShowMapList();
    }
}

void CMapManagerDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
}

void CMapManagerDlg::keyPressEvent(QKeyEvent* e)
{
    // Escape, Return and Enter are swallowed, so the dialog's default key handling never acts on
    // them.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}
