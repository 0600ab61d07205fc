// The patrol point editor: adds or modifies one point in the patrol page's list. A window patrol
// point is one channel and a stay time; a decoder patrol point is a layout of 1, 4, 9 or 16 panes,
// the channel and stream of each pane, and a stay time. Channels are picked from a flat device
// tree or typed in. The editor writes the list only; the page's Save stores it.
#pragma once

#include "liveview/PatrolConfig.h"
#include "platform/Wnd.h"

class CReportCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class CAddPatrolDlg : public CDialog {
public:
    enum {
        IDD = 237,
        IDC_STAY = 1048,
        IDC_PANE1 = 1049,      // .. 1064 for pane 16
        IDC_OK = 1144,
        IDC_CANCEL = 1001,
        IDC_TREE = 1318,
        IDC_STAY_LABEL = 1297,
        IDC_ONE = 1408,
        IDC_FOUR = 1415,
        IDC_NINE = 1416,
        IDC_SIXTEEN = 1417,
    };
    // Stream lists of panes 1..9.
    static const int kStreamIds[9];

    CAddPatrolDlg(int nDevType, int bModify, int nRow, CReportCtrl* pList, QWidget* pParent);

    BOOL OnInitDialog() override;

    // Pane fields of the count enabled, the others disabled (their texts stay).
    void EnableSlots(int nCount);
    // A layout radio (1, 4, 9 or 16 panes).
    void OnLayoutRadio(int nCount);
    // Places the panes, the layout radios and the buttons for their texts.
    void PlacePanes();
    // A click on a tree item.
    void OnClickTree(QTreeWidgetItem* pItem);
    // OK: checks the point and writes the row; true when the row was written.
    bool OnOK();

    QLineEdit* PaneField(int k) const { return m_pPane[k]; }
    QLineEdit* StayField() const { return m_pStay; }
    QComboBox* StreamList(int k) const { return k < 9 ? m_pStream[k] : nullptr; }
    QRadioButton* LayoutRadio(int nCount) const;
    QTreeWidget* Tree() const { return m_pTree; }
    // The panes of the selected layout radio (1 when none).
    int SelectedPanes() const;

    int m_nDevType = 0;
    int m_bModify = 0;
    int m_nRow = 0;
    CReportCtrl* m_pList = nullptr;
    int m_nCurSlot = 0;
    int m_nNextSlot = 0;
    std::array<std::string, kPatrolPanes> m_strDev;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Refuse(const PatrolPointCheck& check);
    void WriteDecoderRow(int nRow, const PatrolPointInput& in);
    bool IsDecoder() const { return m_nDevType == 2 || m_nDevType == 5; }

    QTreeWidget* m_pTree = nullptr;
    QLineEdit* m_pPane[kPatrolPanes] = {};
    QLabel* m_pPaneLabel[kPatrolPanes] = {};
    QLineEdit* m_pStay = nullptr;
    QLabel* m_pStayLabel = nullptr;
    QComboBox* m_pStream[9] = {};
    QRadioButton* m_pOne = nullptr;
    QRadioButton* m_pFour = nullptr;
    QRadioButton* m_pNine = nullptr;
    QRadioButton* m_pSixteen = nullptr;
    QPushButton* m_pBtnOk = nullptr;
    QPushButton* m_pBtnCancel = nullptr;
};
