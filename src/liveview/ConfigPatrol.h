// The patrol page (tab 1 of the system settings frame): the patrols of the video windows of every
// screen and of the TV-wall decoders, one target at a time, edited row by row with the point
// editor and stored by Save in "Config/PatrolInfo.xml". The video managers and the TV wall read
// m_lstPatrolInfo when they start a patrol.
#pragma once

#include "liveview/PatrolConfig.h"
#include "platform/Wnd.h"

#include <QRect>
#include <list>
#include <string>

class CReportCtrl;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabBar;

class CConfigPatrol : public CDialog {
public:
    enum {
        IDD = 236,
        IDC_ADD = 1144,
        IDC_DELETE = 1145,
        IDC_MODIFY = 1171,
        IDC_SAVE = 1312,
        IDC_LIST = 1313,
        IDC_REPORT = 1314,
        IDC_LABEL = 1347,
        IDC_TAB = 1351,
        IDC_SCREEN = 1386,
        IDC_SCREEN_EX1 = 1385,
        IDC_SCREEN_EX2 = 1387,
        IDC_SCREEN_EX3 = 1388,
    };

    explicit CConfigPatrol(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    int LoadPatrolInfo();
    int SavePatrolInfo();
    // Rebuilds the page for the selected tab (the frame calls it each time it is shown).
    void ShowTabPage();
    void ShowPlayerTab();
    void ShowDecoderTab();
    // The windows of screen nScreen (0 main, 1..3 extended) in the list.
    void OnScreenRadio(int nScreen);
    void OnSelchangeList();
    void OnTabChanged();
    void OnBnClickedAdd();
    void OnBnClickedModify();
    void OnBnClickedDelete();
    void OnBnClickedSave();
    void OnClickReport();

    std::list<PatrolConfig> m_lstPatrolInfo;
    std::string m_szCurName;
    QRect m_rcList;
    QListWidget* m_pList = nullptr;
    CReportCtrl* m_pReport = nullptr;
    QTabBar* m_pTab = nullptr;
    QPushButton* m_pBtnAdd = nullptr;
    QPushButton* m_pBtnDelete = nullptr;
    QPushButton* m_pBtnModify = nullptr;
    QPushButton* m_pBtnSave = nullptr;
    QRadioButton* m_pRadio[4] = {};
    QLabel* m_pLabel = nullptr;

    // The rows of the report list, cell by cell.
    std::vector<std::vector<std::string>> Rows() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void FillList(int nScreen);
    void FillPlayerList();
    void FillDecoderList();
    void AddRowsOf(const std::string& strName);
    int SelectedRow() const;
    int m_nScreen = 0;
};
