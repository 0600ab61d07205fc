#include "alarms/emap/MapManagerDlg.h"

#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/AppHelpers.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "devices/DeviceListDlg.h"
#include "platform/AppFolder.h"

#include <QKeyEvent>
#include <QPainter>

CMapManagerDlg::CMapManagerDlg(const QRect& rcPage, QWidget* pParent) : CDialog(pParent), m_rcPage(rcPage)
{
    setWindowFlags(Qt::Widget);
    setGeometry(m_rcPage);
}

CMapManagerDlg::~CMapManagerDlg()
{
    // The tool bar (not part of the program yet), the device list, then the map view.
    delete m_pDeviceList;
    m_pDeviceList = nullptr;
    delete m_pMapDlg;
    m_pMapDlg = nullptr;
}

BOOL CMapManagerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // 1.
    m_pMapDlg = new CMapDlg(this, this);
    m_pMapDlg->Create();
    m_pMapDlg->show();
    // 2.
    m_pDeviceList = new CDeviceListDlg(this);
    m_pDeviceList->Create();
    m_pDeviceList->m_nHostKind = 5;
    m_pDeviceList->hide();
    // 3. The video tool bar of mode 2 (its e-PTZ tools reach CMapDlg::SetMouseTool) comes with
    // the live-view tool bar; the page keeps its 40-pixel strip on an extension screen.
    WriteLog(6, "CVideoToolbarDlg (the e-map page's tool bar): not available, its subsystem is not part of this program yet");
    // 4.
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
        area = QRect(QPoint(area.left() + 225, area.top() + 40), area.bottomRight());
    } else if (m_pDeviceList) {
        m_pDeviceList->hide();
    }
    m_pMapDlg->SetPlacement(area);
}

void CMapManagerDlg::SetPagePos(int bMaximized)
{
    const int top = g_nLayoutScreenHeight * 52 / 768 + 39;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    m_rcPage = QRect(QPoint(235, top), QPoint(right - 1, bottom - 1));
    setGeometry(m_rcPage);
    LayoutPage();
}

void CMapManagerDlg::SetOnExtScreen(int bFlag)
{
    m_bOnExtScreen = bFlag ? 1 : 0;
    if (m_pMapDlg)
        m_pMapDlg->SetOnExtScreen(m_bOnExtScreen);
    LayoutPage();
}

void CMapManagerDlg::resizeEvent(QResizeEvent*) { LayoutPage(); }

void CMapManagerDlg::moveEvent(QMoveEvent*)
{
    if (!m_bInited)
        return;
    if (m_nExtScreen == 0) {
        if (parentWidget() && geometry() != m_rcPage)
            setGeometry(m_rcPage);
        LayoutPage();
    } else {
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
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}
