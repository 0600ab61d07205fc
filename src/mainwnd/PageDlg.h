// The tab bar of the main window: six page tabs (live view, record search, alarm information,
// configuration, TV wall, e-map) between image pieces. A tab checks the logged-in user's right
// before the main window switches its page; a right click on a page tab offers to move that page
// to an extension screen.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <QString>
#include <string>

class CXImageButton;
class QMenu;

class CPageDlg : public CDialog {
public:
    enum { IDD = 133 };

    explicit CPageDlg(QWidget* pParent);
    ~CPageDlg() override;

    BOOL OnInitDialog() override;

    void OnBnClickedBtnLive();
    void OnBnClickedBtnRecSearch();
    void OnBnClickedBtnAlarmSearch();
    void OnBnClickedBtnConfig();
    void OnBnClickedBtnTVWall();
    void OnBnClickedBtnEMap();

    // Moves the bar to (0, layout height x 52 / 768 - 35), 1030 x 34.
    void PlaceBar();
    // The move menu's item texts and check marks for the tab it was opened on.
    void OnInitMenuPopup(QMenu* menu);
    // Whether a right press on this tab opens the move menu now.
    bool CanOpenMoveMenu(int tabId) const;
    // The page of a tab control (-1 for none).
    static int PageOfTab(int tabId);

    CXImageButton* GetTab(int k) const { return m_pTabs[k - 1]; }
    CXImageButton* GetPiece(int i) const { return m_pPieces[i]; }

    int m_bInited = 0;
    // The tab the move menu was last opened on.
    QWidget* m_hMenuTab = nullptr;
    int m_nCurTab = 1;
    std::string m_strTabImage[9];

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void reject() override {}

private:
    // Checks the right, switches the main window's page and highlights tab k (1..6).
    void ClickTab(int k);
    void DrawTabs(int k);
    void OpenMoveMenu(QWidget* tab);

    CGdiManger m_gdiManager;
    CXImageButton* m_pTabs[6];
    // Left end, the five pieces between the tabs, right end.
    CXImageButton* m_pPieces[7];
};
