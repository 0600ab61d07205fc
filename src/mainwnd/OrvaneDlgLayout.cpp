// The main window's surface: where the caption buttons, the tab bar, the left column and the page
// area sit, the page switches, the maximised and restored sizes, the alarm list pane, the
// background, and pages moved to extension screens and back.
#include "mainwnd/OrvaneDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoToolbarDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/PageDlg.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "playback/SearchRecDlg.h"
#include "ptz/PTZDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/UiTypes.h"

#include <QPainter>

int COrvaneDlg::LayoutTop() const { return g_nLayoutScreenHeight * 52 / 768; }

QRect COrvaneDlg::PageRect() const
{
    const int T = LayoutTop();
    return QRect(QPoint(235, T + 39), QPoint(g_nScreenWidth - 8 - 1, g_nScreenHeight - 10 - 1));
}

void COrvaneDlg::InvalidatePageStrip(int right)
{
    const int T = LayoutTop();
    update(QRect(QPoint(15, T - 4), QPoint(right - 1, T - 2)));
}

void COrvaneDlg::PlaceCaptionButtons()
{
    const int W = g_nScreenWidth;
    const bool max = m_bMaximized != 0;
    m_btnClose.setGeometry(max ? W - 32 : 992, 2, 26, 17);
    m_btnMax.setGeometry(max ? W - 58 : 966, 2, 26, 17);
    m_btnMin.setGeometry(max ? W - 84 : 940, 2, 26, 17);
    m_btnSetting.setGeometry(max ? W - 110 : 914, 2, 26, 17);
}

// The left column of the live view: device panel over the two buttons, or over the alarm list.
void COrvaneDlg::PlaceLeftColumn()
{
    const int H = g_nLayoutScreenHeight;
    const int T = LayoutTop();
    if (m_bAlarmListShown) {
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->setGeometry(10, T + 39, 219, H - T - 395);
        m_btnPtz.setGeometry(10, H - 356, 219, 23);
        m_btnAlarm.setGeometry(10, H - 333, 219, 23);
    } else {
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->setGeometry(10, T + 39, 219, H - T - 95);
        m_btnPtz.setGeometry(10, H - 56, 219, 23);
        m_btnAlarm.setGeometry(10, H - 33, 219, 23);
    }
}

// The device panel of the pages other than live view and configuration, in a view.
void COrvaneDlg::ShowDevicePanelForPage(bool mapList)
{
    if (!m_pDeviceListDlg)
        return;
    if (mapList)
        m_pDeviceListDlg->OnBnClickedBtnSceneList();
    else
        m_pDeviceListDlg->OnBnClickedBtnOriginal();
    const int T = LayoutTop();
    m_pDeviceListDlg->setGeometry(10, T + 39, 219, g_nLayoutScreenHeight - T - 49);
    m_pDeviceListDlg->show();
}

QWidget* COrvaneDlg::PageWindow(int nPage) const
{
    if (nPage == PAGE_ALARM_SEARCH)
        return m_pSearchAlarmDlg;
    if (nPage == PAGE_REC_SEARCH)
        return m_pSearchRecDlg;
    if (nPage == PAGE_EMAP)
        return m_pMapManagerDlg;
    if (nPage == PAGE_CONFIG)
        return m_pCfgManagerDlg;
    if (nPage == PAGE_TVWALL)
        return m_pTVWallManager;
    return nullptr;
}

// Hides the record search, alarm, e-map and TV wall pages that the new page does not use (a page
// on an extension screen stays), the e-map closing its map video first; the alarm list goes too.
static void HideAlarmPages(COrvaneDlg* d, int nKeep)
{
    if (d->m_pTVWallManager && nKeep != PAGE_TVWALL && d->GetPageExtScreen(PAGE_TVWALL) == 0)
        d->m_pTVWallManager->hide();
    if (d->m_pAlarmListDlg)
        d->m_pAlarmListDlg->hide();
    if (d->m_pSearchRecDlg && nKeep != PAGE_REC_SEARCH && d->GetPageExtScreen(PAGE_REC_SEARCH) == 0)
        d->m_pSearchRecDlg->hide();
    if (d->m_pSearchAlarmDlg && nKeep != PAGE_ALARM_SEARCH && d->GetPageExtScreen(PAGE_ALARM_SEARCH) == 0)
        d->m_pSearchAlarmDlg->hide();
    if (d->m_pMapManagerDlg && nKeep != PAGE_EMAP && d->GetPageExtScreen(PAGE_EMAP) == 0) {
        if (CMapVideodlg* v = d->MapVideo())
            v->OnClose();
        d->m_pMapManagerDlg->hide();
    }
}

int COrvaneDlg::GetPageExtScreen(int nPage) const
{
    if (nPage <= PAGE_LIVE)
        return 0;
    for (size_t i = 0; i < m_lstExtScreen.size(); ++i)
        if (m_lstExtScreen[i].nPage == nPage)
            return static_cast<int>(i) + 1;
    return 0;
}

// Every switch returns at once when its page is shown already; the pages and panels of later
// subsystems are hidden and shown at the places named in each switch once they exist (a page on
// an extension screen is never hidden).
void COrvaneDlg::ShowLivePage(int)
{
    if (g_nCurPage == PAGE_LIVE)
        return;
    InvalidatePageStrip(g_nScreenWidth);
    g_nCurPage = PAGE_LIVE;
    // Hidden: log tool bar, alarm list, configuration centre, alarm search, record search, TV
    // wall, e-map. The tool bar shows its live-view buttons.
    HideCfgCentre();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_LIVE);
    PlaceLeftColumn();
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->OnBnClickedBtnOriginal();
    m_btnPtz.show();
    m_btnAlarm.show();
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->show();
    if (m_pVideoToolbarDlg) {
        m_pVideoToolbarDlg->ShowFullButtons(0);
        m_pVideoToolbarDlg->ShowPageButtons(0, 0);
        m_pVideoToolbarDlg->show();
    }
    WriteLog(6, "COrvaneDlg: video manager dialog recover video windows.");
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->show();
}

// The main video manager leaves the window when another page is shown.
static void HideMainVideoManager(CVideoManagerDlg* m)
{
    if (m)
        m->hide();
}

void COrvaneDlg::ShowRecSearchPage(int)
{
    if (g_nCurPage == PAGE_REC_SEARCH)
        return;
    InvalidatePageStrip(g_nScreenWidth);
    g_nCurPage = PAGE_REC_SEARCH;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->hide();
    HideMainVideoManager(m_pVideoManagerDlg);
    // Hidden first: tool bar and main video manager; then alarm search, log tool bar, the two
    // buttons, PTZ panel, alarm list, configuration centre, TV wall, e-map. The tool bar shows
    // its record-search buttons; the device panel and the record search page are shown.
    HideCfgCentre();
    m_btnPtz.hide();
    if (m_pPTZDlg)
        m_pPTZDlg->hide();
    m_btnAlarm.hide();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_REC_SEARCH);
    if (m_pVideoToolbarDlg) {
        m_pVideoToolbarDlg->ShowPageButtons(0, 0);
        m_pVideoToolbarDlg->ShowFullButtons(1);
        m_pVideoToolbarDlg->show();
    }
    ShowDevicePanelForPage(false);
    if (m_pSearchRecDlg && GetPageExtScreen(PAGE_REC_SEARCH) == 0)
        m_pSearchRecDlg->show();
}

void COrvaneDlg::ShowAlarmSearchPage(int)
{
    if (g_nCurPage == PAGE_ALARM_SEARCH)
        return;
    InvalidatePageStrip(g_nScreenWidth);
    g_nCurPage = PAGE_ALARM_SEARCH;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->hide();
    HideMainVideoManager(m_pVideoManagerDlg);
    // Hidden: tool bar, main video manager, record search, log tool bar, the two buttons, PTZ
    // panel, alarm list, configuration centre, TV wall, e-map; shown: device panel and the alarm
    // search page.
    HideCfgCentre();
    m_btnPtz.hide();
    if (m_pPTZDlg)
        m_pPTZDlg->hide();
    m_btnAlarm.hide();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_ALARM_SEARCH);
    ShowDevicePanelForPage(false);
    if (m_pSearchAlarmDlg)
        m_pSearchAlarmDlg->show();
}

void COrvaneDlg::ShowConfigPage(int)
{
    if (g_nCurPage == PAGE_CONFIG)
        return;
    if (g_nCfgPage == 2)
        ShowCfgRecordPage();
    InvalidatePageStrip(g_nScreenWidth);
    g_nCurPage = PAGE_CONFIG;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->hide();
    HideMainVideoManager(m_pVideoManagerDlg);
    // Hidden: tool bar, main video manager, log tool bar, the two buttons, PTZ panel, alarm list,
    // device panel, alarm search, record search, TV wall, e-map.
    m_btnPtz.hide();
    if (m_pPTZDlg)
        m_pPTZDlg->hide();
    m_btnAlarm.hide();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_CONFIG);
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->hide();
    if (g_nCfgPage >= 0 && g_nCfgPage <= 4) {
        // The centre comes back with its sub-page (for 3 the remote configuration host as well,
        // once that host exists).
        if (m_pCfgManagerDlg)
            m_pCfgManagerDlg->show();
    } else if (LoginType != 0) {
        ShowCfgRecordPage();
    } else {
        ShowCfgDevicePage();
    }
    if (m_pDeviceListDlg)
        m_pDeviceListDlg->OnBnClickedBtnOriginal();
}

void COrvaneDlg::ShowTVWallPage(int)
{
    if (g_nCurPage == PAGE_TVWALL)
        return;
    InvalidatePageStrip(width());
    g_nCurPage = PAGE_TVWALL;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->hide();
    HideMainVideoManager(m_pVideoManagerDlg);
    // Hidden: tool bar, main video manager, alarm search, record search, log tool bar, the two
    // buttons, PTZ panel, alarm list, configuration centre, e-map; the tool bar shows its TV-wall
    // buttons; the device panel and the TV wall page (over the client area's page rectangle) are
    // shown, even when it sat on an extension screen.
    HideCfgCentre();
    m_btnPtz.hide();
    if (m_pPTZDlg)
        m_pPTZDlg->hide();
    m_btnAlarm.hide();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_TVWALL);
    if (m_pVideoToolbarDlg) {
        m_pVideoToolbarDlg->ShowPageButtons(1, 0);
        m_pVideoToolbarDlg->ShowFullButtons(0);
        m_pVideoToolbarDlg->show();
    }
    ShowDevicePanelForPage(false);
    if (!m_pTVWallManager)
        return;
    // In the main window the page takes the page rectangle of the client area and keeps it; on an
    // extension screen it stays where it is.
    if (GetPageExtScreen(PAGE_TVWALL) == 0) {
        const int T = LayoutTop();
        m_pTVWallManager->m_rcPage = QRect(QPoint(235, T + 39), QPoint(width() - 8 - 1, height() - 10 - 1));
        m_pTVWallManager->setGeometry(m_pTVWallManager->m_rcPage);
    }
    m_pTVWallManager->show();
    m_pTVWallManager->raise();
}

void COrvaneDlg::ShowEMapPage(int)
{
    if (g_nCurPage == PAGE_EMAP)
        return;
    InvalidatePageStrip(g_nScreenWidth);
    g_nCurPage = PAGE_EMAP;
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->hide();
    HideMainVideoManager(m_pVideoManagerDlg);
    // Hidden: tool bar, main video manager, alarm search, record search, log tool bar, the two
    // buttons, PTZ panel, alarm list, configuration centre, TV wall; the device panel shows its
    // map-list view; the e-map page is shown.
    HideCfgCentre();
    m_btnPtz.hide();
    if (m_pPTZDlg)
        m_pPTZDlg->hide();
    m_btnAlarm.hide();
    m_bAlarmListShown = 0;
    HideAlarmPages(this, PAGE_EMAP);
    if (m_pVideoToolbarDlg) {
        m_pVideoToolbarDlg->ShowPageButtons(0, 0);
        m_pVideoToolbarDlg->ShowFullButtons(0);
        m_pVideoToolbarDlg->show();
    }
    if (m_pMapManagerDlg)
        m_pMapManagerDlg->show();
    ShowDevicePanelForPage(true);
}

void COrvaneDlg::ApplyWindowSize(int bMaximized)
{
    m_bMaximized = bMaximized;
    if (bMaximized) {
        g_nLayoutScreenHeight = g_nScreenHeight;
        setGeometry(0, 0, g_nScreenWidth, g_nScreenHeight);
    } else {
        g_nLayoutScreenHeight = 768;
        setGeometry(x(), y(), 1024, 768);
    }
    PlaceCaptionButtons();
    show();
    if (m_pPageDlg)
        m_pPageDlg->PlaceBar();
    if (m_pCfgManagerDlg)
        m_pCfgManagerDlg->SetPlacement(bMaximized);
    if (m_pVideoToolbarDlg)
        m_pVideoToolbarDlg->SetPagePos(bMaximized);
    if (m_pVideoManagerDlg)
        m_pVideoManagerDlg->SetPagePos(bMaximized);
    // The record search page follows 200 ms later (timer 2001); then alarm search, TV wall and
    // e-map, and the alarm list at (10, H - 310, 219, 277).
    SetTimer(TIMER_RELAYOUT, 200);
    if (m_pSearchAlarmDlg && GetPageExtScreen(PAGE_ALARM_SEARCH) == 0)
        m_pSearchAlarmDlg->SetPagePos(bMaximized);
    if (m_pTVWallManager && GetPageExtScreen(PAGE_TVWALL) == 0)
        m_pTVWallManager->ResizePage(bMaximized);
    if (m_pMapManagerDlg && GetPageExtScreen(PAGE_EMAP) == 0)
        m_pMapManagerDlg->SetPagePos(bMaximized);
    if (m_pAlarmListDlg)
        m_pAlarmListDlg->setGeometry(10, g_nLayoutScreenHeight - 310, 219, 277);
    if (g_nCurPage == PAGE_LIVE) {
        PlaceLeftColumn();
    } else if (m_pDeviceListDlg) {
        const int T = LayoutTop();
        m_pDeviceListDlg->setGeometry(10, T + 39, 219, g_nLayoutScreenHeight - T - 49);
    }
    m_pixBackground = QPixmap();
    update();
}

void COrvaneDlg::OnBnClickedBtnMax()
{
    ApplyWindowSize(m_bMaximized ? 0 : 1);
    m_btnMax.SetTooltipW(LoadStringW(m_bMaximized ? 1510 : 1509), 1);
}

void COrvaneDlg::OnBnClickedBtnMin()
{
    m_bMinimized = 1;
    showMinimized();
}

void COrvaneDlg::OnBnClickedBtnAlarm()
{
    m_bAlarmListShown = m_bAlarmListShown ? 0 : 1;
    // Showing the alarm list hides the PTZ panel.
    if (m_bAlarmListShown && m_pPTZDlg)
        m_pPTZDlg->hide();
    PlaceLeftColumn();
    if (m_pAlarmListDlg) {
        if (m_bAlarmListShown) {
            m_pAlarmListDlg->setGeometry(10, g_nLayoutScreenHeight - 310, 219, 277);
            m_pAlarmListDlg->show();
        } else {
            m_pAlarmListDlg->hide();
        }
    }
}

void COrvaneDlg::MovePageToExtScreen(int nScreen)
{
    if (MonitorMode == 0 || nScreen < 1 || nScreen > static_cast<int>(m_lstExtScreen.size()) || !m_pPageDlg)
        return;
    const int page = CPageDlg::PageOfTab(CWndCore::GetDlgCtrlID(m_pPageDlg->m_hMenuTab));
    if (page <= PAGE_LIVE)
        return;
    QWidget* pageWnd = PageWindow(page);
    if (!pageWnd) {
        WriteLog(6, "COrvaneDlg::MovePageToExtScreen: page %d has no window, nothing moved", page);
        return;
    }
    ExtScreenInfo& screen = m_lstExtScreen[static_cast<size_t>(nScreen - 1)];
    // The screen shows the page already: it comes back.
    if (screen.nPage == page) {
        CloseExtScreens(page);
        screen.nPage = 0;
        if (screen.pVideoManager)
            screen.pVideoManager->show();
        return;
    }
    // The screen gives up its video manager, or the page it shows.
    if (screen.nPage == 0) {
        if (screen.pVideoManager)
            screen.pVideoManager->hide();
    } else {
        CloseExtScreens(screen.nPage);
    }
    // The page leaves the screen it sat on.
    if (const int other = GetPageExtScreen(page); other != 0 && other != nScreen)
        ShowExtScreen(other);
    // The page stands on that monitor: the centre with its device management sub-page, the
    // alarm pages as windows of their own.
    if (page == PAGE_CONFIG) {
        m_pCfgManagerDlg->m_nMonitor = nScreen;
        m_pCfgManagerDlg->SetOnExtScreen(1);
        m_pCfgManagerDlg->setGeometry(screen.rcMonitor);
        m_pCfgManagerDlg->show();
        m_pCfgManagerDlg->ShowDevicePage();
    } else {
        // A window of its own on that monitor, still owned by the main window: the main window
        // runs modally, and a window without an owner would take no clicks or drops.
        pageWnd->hide();
        pageWnd->setParent(this, Qt::Window | Qt::FramelessWindowHint);
        if (page == PAGE_ALARM_SEARCH) {
            m_pSearchAlarmDlg->m_nExtScreen = nScreen;
            m_pSearchAlarmDlg->SetOnExtScreen(1);
        } else if (page == PAGE_TVWALL) {
            m_pTVWallManager->m_nExtScreen = nScreen;
            m_pTVWallManager->SetDisplayMode(1);
            const QRect& mon = screen.rcMonitor;
            m_pTVWallManager->MoveWall(mon.left(), mon.top(), mon.right() + 1, mon.bottom() + 1);
        } else if (page == PAGE_REC_SEARCH) {
            m_pSearchRecDlg->m_nExtScreen = nScreen;
            m_pSearchRecDlg->SetOnExtScreen(1);
        } else {
            m_pMapManagerDlg->m_nExtScreen = nScreen;
            m_pMapManagerDlg->SetOnExtScreen(1);
            if (CMapVideodlg* v = MapVideo())
                v->OnClose();
        }
        pageWnd->setGeometry(screen.rcMonitor);
        pageWnd->show();
        if (page == PAGE_REC_SEARCH)
            m_pSearchRecDlg->RedrawTimeBar();
    }
    // The screen now shows the page.
    screen.nPage = page;
}

void COrvaneDlg::CloseExtScreens(int nPage)
{
    if (nPage < 1 || nPage > 5)
        return;
    for (ExtScreenInfo& screen : m_lstExtScreen)
        if (screen.nPage == nPage)
            screen.nPage = 0;
    // The page is hidden, told it is in the main window and placed there again; it stays hidden
    // until the main window switches to it.
    QWidget* pageWnd = PageWindow(nPage);
    if (!pageWnd)
        return;
    if (nPage == PAGE_CONFIG) {
        if (m_pCfgManagerDlg->m_bOnExtScreen) {
            m_pCfgManagerDlg->hide();
            m_pCfgManagerDlg->m_nMonitor = 0;
            m_pCfgManagerDlg->SetOnExtScreen(0);
            m_pCfgManagerDlg->setGeometry(m_pCfgManagerDlg->m_rcNormal);
            m_pCfgManagerDlg->LayoutPages();
        }
        return;
    }
    pageWnd->hide();
    if (nPage == PAGE_ALARM_SEARCH) {
        m_pSearchAlarmDlg->m_nExtScreen = 0;
        m_pSearchAlarmDlg->SetOnExtScreen(0);
    } else if (nPage == PAGE_TVWALL) {
        m_pTVWallManager->m_nExtScreen = 0;
        m_pTVWallManager->SetDisplayMode(0);
    } else if (nPage == PAGE_REC_SEARCH) {
        // A page that fills its screen leaves its full screen first.
        if (m_pSearchRecDlg->m_bFullScreen)
            m_pSearchRecDlg->SwitchFullScreen();
        m_pSearchRecDlg->hide();
        m_pSearchRecDlg->m_nExtScreen = 0;
        m_pSearchRecDlg->SetOnExtScreen(0);
    } else {
        m_pMapManagerDlg->m_nExtScreen = 0;
        m_pMapManagerDlg->SetOnExtScreen(0);
        if (CMapVideodlg* v = MapVideo())
            v->OnClose();
    }
    if (pageWnd->isWindow())
        pageWnd->setParent(this, Qt::Widget);
    if (nPage == PAGE_ALARM_SEARCH) {
        m_pSearchAlarmDlg->SetPagePos(m_bMaximized);
    } else if (nPage == PAGE_TVWALL) {
        // Back at the page rectangle, the wall is laid out there.
        const QRect P = PageRect();
        m_pTVWallManager->m_rcPage = P;
        m_pTVWallManager->setGeometry(P);
        m_pTVWallManager->MoveWall(0, 0, P.width(), P.height());
    } else if (nPage == PAGE_REC_SEARCH) {
        m_pSearchRecDlg->SetPagePos(m_bMaximized);
        m_pSearchRecDlg->RedrawTimeBar();
    } else {
        m_pMapManagerDlg->SetPagePos(m_bMaximized);
    }
}

void COrvaneDlg::ShowExtScreen(int nScreen)
{
    if (nScreen < 1 || nScreen > static_cast<int>(m_lstExtScreen.size()))
        return;
    m_lstExtScreen[nScreen - 1].nPage = 0;
    if (m_lstExtScreen[nScreen - 1].pVideoManager)
        m_lstExtScreen[nScreen - 1].pVideoManager->show();
}

void COrvaneDlg::paintEvent(QPaintEvent*)
{
    if (m_pixBackground.size() != size()) {
        m_pixBackground = QPixmap(size());
        m_pixBackground.fill(QColor(0x1d, 0x29, 0x36));
        QPainter bg(&m_pixBackground);
        m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/Maindlgbk.png").c_str(), rect(), &bg);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixBackground);
    if (m_bMarqueeShown && !g_strDispInfo.empty()) {
        const int h = painter.fontMetrics().height();
        if (!m_bmpMarquee.isNull())
            painter.drawPixmap(0, 10, m_bmpMarquee);
        painter.setPen(ColorRefToQColor(0x804000));
        painter.drawText(QRect(0, 10, m_nMarqueeX, h), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromUtf8(g_strDispInfo.c_str()));
    }
}
