// The small dialog that sets the TV wall's grid counts ("TV Wall layout"): rows and columns from 1
// to 20. OK rebuilds the wall, which removes every monitor; a new choice in a list takes effect
// with OK only.
#pragma once

#include "platform/Wnd.h"

class CTVWallDlg;
class QComboBox;
class QLabel;
class QPushButton;

class CDrawTVwallDlg : public CDialog {
public:
    enum {
        IDD = 241,
        IDC_LBL_ROWS = 1325,
        IDC_LBL_COLUMNS = 1326,
        IDC_COMBO_ROWS = 1327,
        IDC_COMBO_COLUMNS = 1328,
        IDC_BTN_OK = 1000,
        IDC_BTN_CANCEL = 1001,
    };

    // pWall: the wall whose counts it edits.
    explicit CDrawTVwallDlg(CTVWallDlg* pWall, QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;
    void OnBnClickedOk();
    void OnBnClickedCancel();
    // Both lists show the wall's current counts.
    void SelectCurrentCounts();

    CTVWallDlg* m_pWall = nullptr;
    QLabel* m_pLblRows;
    QComboBox* m_pCmbRows;
    QLabel* m_pLblColumns;
    QComboBox* m_pCmbColumns;
    QPushButton* m_pBtnOk;
    QPushButton* m_pBtnCancel;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
