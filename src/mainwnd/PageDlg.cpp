/*
 * Builds the main window's tab strip: six clickable page tabs and seven disabled image pieces,
 * laid out left to right as end, tab, piece, and so on. Each tab maps through kTabs to a control
 * id, caption and refusal strings, a UserRights member and a page. A click goes through ClickTab,
 * which checks that right, leaves pages shown on an extension screen alone, asks the main window
 * to show the page and then redraws the strip. An event filter swallows Escape and Enter and turns
 * a right press on an eligible tab into a menu that moves that page to extension screen 1 to 3.
 */
#include "mainwnd/PageDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "devices/DeviceListDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"
#include "ui/UiTypes.h"
#include "ui/XImageButton.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {

// One row per tab. caption and refusal are string ids, right points at the UserRights field that
// must be non-zero, and showChannels is written to g_bShowChannels when the tab switches pages.
struct TabInfo {
    int id;
    UINT caption;
    int UserRights::*right;
    UINT refusal;
    int showChannels;
    int page;
};

// The row order is the tab order: row k-1 is m_pTabs[k-1] and ClickTab(k).
const TabInfo kTabs[6] = {
    {IDC_BTN_LIVE, 280, &UserRights::SurPTZ, 284, 1, PAGE_LIVE},
    {IDC_BTN_RECSEARCH, 281, &UserRights::Record, 285, 1, PAGE_REC_SEARCH},
    {IDC_BTN_ALARMSEARCH, 282, &UserRights::Alarm, 286, 1, PAGE_ALARM_SEARCH},
    {IDC_BTN_CONFIG, 283, &UserRights::UserManager, 287, 0, PAGE_CONFIG},
    {IDC_BTN_TVWALL, 289, &UserRights::TVWallMap, 290, 0, PAGE_TVWALL},
    {IDC_BTN_EMAP, 292, &UserRights::TVWallMap, 293, 0, PAGE_EMAP},
};

// Left end, pieces between tabs 1-2 ... 5-6, right end.
const int kPieceIds[7] = {IDC_TAB_LEFT_END,  IDC_TAB_PIECE_1_2, IDC_TAB_PIECE_2_3, IDC_TAB_PIECE_3_4,
                          IDC_TAB_PIECE_4_5, IDC_TAB_PIECE_5_6, IDC_TAB_RIGHT_END};

constexpr int kTabWidth = 136;
constexpr int kPieceWidth = 29;
constexpr int kTallHeight = 34;
constexpr int kShortHeight = 31;

} // namespace

CPageDlg::CPageDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_NoSystemBackground);
    for (int i = 0; i < 6; ++i) {
        m_pTabs[i] = new CXImageButton(this);
        SetDlgCtrlID(m_pTabs[i], kTabs[i].id);
        // The filter on each tab lets eventFilter see right presses aimed at a tab before the
        // button handles them.
        m_pTabs[i]->installEventFilter(this);
    }
    for (int i = 0; i < 7; ++i) {
        m_pPieces[i] = new CXImageButton(this);
        SetDlgCtrlID(m_pPieces[i], kPieceIds[i]);
        m_pPieces[i]->setEnabled(false); // the pieces never react
    }
    connect(m_pTabs[0], &QPushButton::clicked, this, [this]() { OnBnClickedBtnLive(); });
    connect(m_pTabs[1], &QPushButton::clicked, this, [this]() { OnBnClickedBtnRecSearch(); });
    connect(m_pTabs[2], &QPushButton::clicked, this, [this]() { OnBnClickedBtnAlarmSearch(); });
    connect(m_pTabs[3], &QPushButton::clicked, this, [this]() { OnBnClickedBtnConfig(); });
    connect(m_pTabs[4], &QPushButton::clicked, this, [this]() { OnBnClickedBtnTVWall(); });
    connect(m_pTabs[5], &QPushButton::clicked, this, [this]() { OnBnClickedBtnEMap(); });
    // Filtering the dialog itself catches Escape, Return and Enter, which would otherwise reach
    // the dialog's default key handling.
    installEventFilter(this);
}

CPageDlg::~CPageDlg() = default;

BOOL CPageDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (int i = 0; i < 9; ++i)
        m_strTabImage[i] = GetAppFolder() + "Images/tab" + std::to_string(i + 1) + ".png";
    for (int i = 0; i < 6; ++i)
        m_pTabs[i]->SetCaption(LoadStringW(kTabs[i].caption));
    // The strip as the template has it: live view highlighted.
    DrawTabs(1);
    m_pTabs[5]->show();
    m_pPieces[6]->show();
    // Set last: until now ClickTab only redraws the strip and never switches pages.
    m_bInited = 1;
    return 1;
}

// Worked example: a layout height of 768 puts the bar at y = 52 - 35 = 17, and 1080 gives 56160 /
// 768 = 73, so y = 38.
void CPageDlg::PlaceBar() { setGeometry(0, g_nLayoutScreenHeight * 52 / 768 - 35, 1030, 34); }

int CPageDlg::PageOfTab(int tabId)
{
    for (const TabInfo& t : kTabs)
        if (t.id == tabId)
            return t.page;
    return -1;
}

void CPageDlg::OnBnClickedBtnLive() { ClickTab(1); }
void CPageDlg::OnBnClickedBtnRecSearch() { ClickTab(2); }
void CPageDlg::OnBnClickedBtnAlarmSearch() { ClickTab(3); }
void CPageDlg::OnBnClickedBtnConfig() { ClickTab(4); }
void CPageDlg::OnBnClickedBtnTVWall() { ClickTab(5); }
void CPageDlg::OnBnClickedBtnEMap() { ClickTab(6); }

void CPageDlg::ClickTab(int k)
{
    const TabInfo& tab = kTabs[k - 1];
    // Without the right, a notice is shown, and neither the page nor the highlight changes.
    if (!(g_UserRights.*tab.right)) {
        if (g_pMainDlg && g_pMainDlg->m_pResMsgDlg)
            g_pMainDlg->m_pResMsgDlg->ShowMsg(LoadStringW(tab.refusal), RESMSG_NOTICE);
        return;
    }
    // A page that sits on an extension screen stays there; its tab is not highlighted.
    if (k > 1 && g_pMainDlg && g_pMainDlg->GetPageExtScreen(tab.page) != 0)
        return;
    if (m_bInited == 1) {
        g_bShowChannels = tab.showChannels;
        if (g_pMainDlg) {
            switch (tab.page) {
            case PAGE_LIVE: g_pMainDlg->ShowLivePage(0); break;
            case PAGE_REC_SEARCH: g_pMainDlg->ShowRecSearchPage(0); break;
            case PAGE_ALARM_SEARCH: g_pMainDlg->ShowAlarmSearchPage(0); break;
            case PAGE_CONFIG: g_pMainDlg->ShowConfigPage(0); break;
            case PAGE_TVWALL: g_pMainDlg->ShowTVWallPage(0); break;
            case PAGE_EMAP: g_pMainDlg->ShowEMapPage(0); break;
            }
        }
    }
    m_nCurTab = k;
    DrawTabs(k);
    if (g_pMainDlg && g_pMainDlg->m_pDeviceListDlg)
        g_pMainDlg->m_pDeviceListDlg->m_btnSceneList.setEnabled(g_nCurPage == PAGE_EMAP);
    if (g_pMainDlg)
        g_pMainDlg->ResetMarqueeBk();
}

void CPageDlg::DrawTabs(int k)
{
    const std::string* img = m_strTabImage;
    // img[n] is tab(n+1).png.
    m_pPieces[0]->SetImageFile(img[k == 1 ? 0 : 7].c_str());
    for (int n = 1; n <= 6; ++n)
        m_pTabs[n - 1]->SetImageFile(img[n == k ? 1 : 3].c_str());
    for (int p = 1; p <= 5; ++p) {
        // Piece p lies between tabs p and p + 1.
        int image = 4;
        if (p + 1 == k)
            image = 6; // left of the highlighted tab
        else if (p == k)
            image = 2; // right of the highlighted tab
        m_pPieces[p]->SetImageFile(img[image].c_str());
    }
    // The right end uses tab9.png next to a highlighted e-map tab and tab6.png otherwise.
    m_pPieces[6]->SetImageFile(img[k == 6 ? 8 : 5].c_str());

    const int x0 = -8;
    const int y = 0;
    // Widgets are placed from x = 7. Seven pieces of 29 and six tabs of 136 end at x = 1026,
    // inside the 1030-wide bar. With k = 3, the third tab spans x 366 to 502.
    int x = x0 + 15;
    auto place = [&](QWidget* w, int width, bool tall) {
        w->setGeometry(x, y, width, tall ? kTallHeight : kShortHeight);
        x += width;
    };
    place(m_pPieces[0], kPieceWidth, k == 1);
    for (int n = 1; n <= 6; ++n) {
        place(m_pTabs[n - 1], kTabWidth, n == k);
        // The highlighted tab and the pieces on both sides of it are 34 high. All the others are
        // 31.
        place(m_pPieces[n], kPieceWidth, n == k || n + 1 == k);
    }
    for (int n = 1; n <= 6; ++n)
        m_pTabs[n - 1]->SetTextColor(n == k ? ACTIVE_CAPTION_COLOUR : 0);
    for (CXImageButton* b : m_pTabs)
        b->update();
    for (CXImageButton* b : m_pPieces)
        b->update();
}

bool CPageDlg::CanOpenMoveMenu(int tabId) const
{
    int page = PageOfTab(tabId);
    // The move menu is never offered for the live tab, for a control that is not a tab, with no
    // extension screens, or when MonitorMode is 0.
    if (page <= PAGE_LIVE || !g_pMainDlg || g_pMainDlg->m_lstExtScreen.empty() || MonitorMode == 0)
        return false;
    // The page currently shown in the main window cannot be moved from here.
    if (page == g_nCurPage)
        return false;
    return g_UserRights.*kTabs[page].right != 0;
}

void CPageDlg::OpenMoveMenu(QWidget* tab)
{
    // Stored first, because OnInitMenuPopup reads it to find the tab's page.
    m_hMenuTab = tab;
    QMenu menu(this);
    const UINT commands[3] = {ID_MOVE_TO_EXTSCREEN1, ID_MOVE_TO_EXTSCREEN2, ID_MOVE_TO_EXTSCREEN3};
    for (int i = 0; i < 3; ++i)
        menu.addAction(QString())->setData(commands[i]);
    OnInitMenuPopup(&menu);
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen && g_pMainDlg)
        g_pMainDlg->MovePageToExtScreen(static_cast<int>(chosen->data().toUInt() - ID_MOVE_TO_EXTSCREEN1 + 1));
}

void CPageDlg::OnInitMenuPopup(QMenu* menu)
{
    const UINT texts[3] = {948, 949, 957};
    QList<QAction*> actions = menu->actions();
    for (int i = 0; i < 3 && i < actions.size(); ++i) {
        actions[i]->setText(LoadStringW(texts[i]));
        actions[i]->setCheckable(true);
        actions[i]->setChecked(false);
    }
    // Every item starts unchecked, and then the screen that holds the page now is checked. A page
    // on no extension screen (0) leaves all three unchecked.
    const int page = PageOfTab(GetDlgCtrlID(m_hMenuTab));
    const int monitor = g_pMainDlg ? g_pMainDlg->GetPageExtScreen(page) : 0;
    switch (page) {
    case PAGE_REC_SEARCH: WriteLog(6, "CPageDlg: init record button menu, nMonitor=%d", monitor); break;
    case PAGE_ALARM_SEARCH: WriteLog(6, "CPageDlg: init alarm button menu, nMonitor=%d", monitor); break;
    case PAGE_CONFIG: WriteLog(6, "CPageDlg: init config button menu, nMonitor=%d", monitor); break;
    case PAGE_TVWALL: WriteLog(6, "CPageDlg: init tvwall button menu, nMonitor=%d", monitor); break;
    case PAGE_EMAP: WriteLog(6, "CPageDlg: init map button menu, nMonitor=%d", monitor); break;
    default: break;
    }
    if (monitor >= 1 && monitor <= 3 && monitor <= actions.size())
        actions[monitor - 1]->setChecked(true);
}

bool CPageDlg::eventFilter(QObject* obj, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // These keys are swallowed for the dialog and its tabs. Together with the empty reject,
        // they keep the strip from closing itself.
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton &&
        obj->isWidgetType()) {
        auto* w = static_cast<QWidget*>(obj);
        // A right press on a piece or on the dialog gives page -1, so it falls through to the base
        // filter.
        if (CanOpenMoveMenu(GetDlgCtrlID(w))) {
            OpenMoveMenu(w);
            return true;
        }
    }
    return CDialog::eventFilter(obj, e);
}
