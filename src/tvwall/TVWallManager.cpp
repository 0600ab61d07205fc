/*
 * Hosts the TV wall page. OnInitDialog creates the wall dialog, a video tool bar and a device
 * list, and LayoutPage places them. In display mode 1 the list and the bar are shown and the wall
 * takes the area to the right of and below them; otherwise the wall fills the whole page. Resize
 * events, move events and the mode and page-size setters all end in LayoutPage, which does nothing
 * until OnInitDialog has set m_bInited. The remaining methods forward to the wall dialog and
 * return a neutral result (0, -1 or nothing) while it does not exist.
 */
#include "tvwall/TVWallManager.h"

#include "app/AppHelpers.h"
#include "app/Log.h"
#include "devices/DeviceListDlg.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoToolbarDlg.h"
#include "platform/AppFolder.h"
#include "tvwall/TVWallDlg.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr int kToolbarHeight = 40;
constexpr int kDeviceListWidth = 220;
// The wall starts 5 px to the right of the 220 px device list.
constexpr int kWallLeftOnExtScreen = 225;

} // namespace

CTVWallManager::CTVWallManager(const QRect& rcPage, QWidget* pParent) : CDialog(pParent), m_rcPage(rcPage)
{
    setWindowFlags(Qt::Widget);
    setGeometry(m_rcPage);
}

CTVWallManager::~CTVWallManager()
{
    // The wall, the tool bar, then the device list.
    delete m_pTVWallDlg;
    m_pTVWallDlg = nullptr;
    delete m_pVideoToolbarDlg;
    m_pVideoToolbarDlg = nullptr;
    delete m_pDeviceListDlg;
    m_pDeviceListDlg = nullptr;
}

BOOL CTVWallManager::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pTVWallDlg = new CTVWallDlg(this, this);
    m_pTVWallDlg->Create();
    m_pTVWallDlg->show();
    m_pVideoToolbarDlg = new CVideoToolbarDlg(this, TOOLBAR_TVWALL);
    m_pVideoToolbarDlg->Create();
    // The bar starts 10 px in from the left and is 18 px narrower than the screen. For example, a
    // 1024 px wide screen gives a 1006 px bar.
    m_pVideoToolbarDlg->setGeometry(10, 0, g_nScreenWidth - 18, kToolbarHeight);
    m_pVideoToolbarDlg->ShowPageButtons(1, 0);
    // The tool bar and the device list both start hidden; LayoutPage shows them only in display
    // mode 1.
    m_pVideoToolbarDlg->hide();
    m_pDeviceListDlg = new CDeviceListDlg(this);
    m_pDeviceListDlg->Create();
    m_pDeviceListDlg->m_nHostKind = 4;
    m_pDeviceListDlg->hide();
    // This is set before LayoutPage is called, because LayoutPage returns early while it is 0.
    m_bInited = 1;
    LayoutPage();
    return 1;
}

void CTVWallManager::LayoutPage()
{
    if (!m_bInited || !m_pTVWallDlg)
        return;
    QRect area(0, 0, width(), height());
    if (m_nDisplayMode == 1) {
        if (m_pDeviceListDlg) {
            m_pDeviceListDlg->setGeometry(0, kToolbarHeight, kDeviceListWidth, area.height() - kToolbarHeight);
            m_pDeviceListDlg->show();
        }
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->show();
        // For example, an 800 x 600 page gives a wall from (225, 40) to (799, 599), which is 575 x
        // 560 pixels.
        area = QRect(QPoint(kWallLeftOnExtScreen, kToolbarHeight), area.bottomRight());
    } else {
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->hide();
        if (m_pVideoToolbarDlg)
            m_pVideoToolbarDlg->hide();
    }
    // MoveWall is given a right and bottom one past the last pixel, hence the +1 on QRect's
    // inclusive right() and bottom().
    m_pTVWallDlg->MoveWall(area.left(), area.top(), area.right() + 1, area.bottom() + 1);
    m_pTVWallDlg->setGeometry(area);
    // Monitors are hit where they are drawn: at their cells on the new grid.
    m_pTVWallDlg->UpdateMonitorRects();
    m_pTVWallDlg->update();
}

void CTVWallManager::resizeEvent(QResizeEvent*) { LayoutPage(); }

void CTVWallManager::moveEvent(QMoveEvent*)
{
    // Moves that happen before initialisation are ignored, so the page is not snapped back before
    // its children exist.
    if (!m_bInited)
        return;
    // In the main window the page keeps its placement.
    if (m_nExtScreen == 0 && parentWidget() && geometry() != m_rcPage)
        setGeometry(m_rcPage);
    LayoutPage();
}

void CTVWallManager::ResizePage(int bMaximized)
{
    // The top edge scales with the screen height. For example, a 768 px screen gives 52 + 39 = 91;
    // a 1080 px screen gives 73 + 39 = 112.
    const int top = g_nScreenHeight * 52 / 768 + 39;
    const int right = bMaximized ? g_nScreenWidth - 8 : 1016;
    const int bottom = bMaximized ? g_nScreenHeight - 10 : 758;
    // QRect built from two points includes both corners, so the restored page is 1016 - 235 = 781
    // px wide and 758 - top px high.
    m_rcPage = QRect(QPoint(235, top), QPoint(right - 1, bottom - 1));
    setGeometry(m_rcPage);
    // This can run before OnInitDialog; the geometry is still stored in m_rcPage for later moves.
    if (!m_pTVWallDlg)
        return;
    LayoutPage();
}

void CTVWallManager::SetDisplayMode(int nMode)
{
    // Any mode other than 1 is stored as 0.
    m_nDisplayMode = nMode == 1 ? 1 : 0;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->SetOnExtScreen(m_nDisplayMode);
    // The page's own device list shows the devices as they are now, decoders included.
    if (m_nDisplayMode == 1 && m_pDeviceListDlg)
        m_pDeviceListDlg->OnBnClickedBtnOriginal();
    LayoutPage();
}

void CTVWallManager::SetPatrolImage(int nImage)
{
    CVideoToolbarDlg* bar = nullptr;
    // The page's own bar is used only in mode 1 on an extension screen. Otherwise the main
    // window's bar is used, found through the live-view hook; if that hook is absent, nothing
    // changes.
    if (m_nDisplayMode == 1 && m_nExtScreen != 0) {
        bar = m_pVideoToolbarDlg;
    } else {
        const LiveViewHooks& h = GetLiveViewHooks();
        bar = h.GetMainToolbar ? h.GetMainToolbar() : nullptr;
    }
    if (bar)
        bar->SetButtonImage(IDC_TB_PATROL, static_cast<UINT>(nImage));
}

void CTVWallManager::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The background picture is stretched over the whole page on every paint.
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
}

void CTVWallManager::keyPressEvent(QKeyEvent* e)
{
    if (SwallowCloseKey(e))
        return;
    CDialog::keyPressEvent(e);
}

// ---- forwarders ----

int CTVWallManager::UnbindDecoder(const DevInfoRecord& decoder, int bRelease)
{
    // With no wall yet, 0 is returned, meaning nothing was unbound.
    return m_pTVWallDlg ? m_pTVWallDlg->UnbindDecoder(decoder, bRelease) : 0;
}

void CTVWallManager::RemoveCamera(const char* szDevId)
{
    if (m_pTVWallDlg)
        m_pTVWallDlg->RemoveCamera(szDevId);
}

void CTVWallManager::RemoveCameraRecord(const DevInfoRecord* pCamera)
{
    if (m_pTVWallDlg)
        m_pTVWallDlg->RemoveCameraRecord(pCamera);
}

int CTVWallManager::BindDecoder(int x, int y, DevInfoRecord* pDecoder)
{
    return m_pTVWallDlg ? m_pTVWallDlg->BindDecoder(x, y, pDecoder) : 0;
}

void CTVWallManager::DecodeStreaming(int x, int y, DevInfoRecord* pCamera)
{
    if (m_pTVWallDlg)
        m_pTVWallDlg->OnDecodeStreaming(x, y, pCamera);
}

// With no wall yet, -1 is returned, the same result OnPatrol gives when it changes nothing.
int CTVWallManager::SwitchPatrol() { return m_pTVWallDlg ? m_pTVWallDlg->OnPatrol() : -1; }

void CTVWallManager::EndDrawMonitor()
{
    if (m_pTVWallDlg)
        m_pTVWallDlg->AddMonitor();
}

void CTVWallManager::MoveWall(int left, int top, int right, int bottom)
{
    if (!m_pTVWallDlg)
        return;
    m_pTVWallDlg->MoveWall(left, top, right, bottom);
    // Monitor hit rectangles are recomputed right after the grid moves, as LayoutPage also does.
    m_pTVWallDlg->UpdateMonitorRects();
}
