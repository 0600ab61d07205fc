// The alarm search page: one channel chosen in the device tree, a time range and a set of alarm
// types; the page reads the alarm log's day files of the range and lists the matching alarms.
// Moved to an extension screen it shows a device list of its own.
#pragma once

#include "app/DevInfoRecord.h"
#include "platform/Wnd.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QRect>
#include <list>
#include <vector>

class CDeviceListDlg;
class CResMsgDlg;
struct UpstreamItem;

// One alarm found: the four attribute texts of its log line, each cut to fit; the name has the
// room of a device record's name, so a found line shows the whole name it was searched by.
struct AlarmSearchEntry {
    char DevName[sizeof(DevInfoRecord::DevName)];
    char DateTime[50];
    char Type[20];
    char AlarmInfo[50];
};

class CSearchAlarmDlg : public CDialog {
public:
    enum {
        IDD = 148,
        IDC_GROUP = 1223, IDC_LBL_NAME = 1126, IDC_KEY = 1233, IDC_LBL_TIME = 1224, IDC_START = 1221, IDC_LBL_TO = 1243,
        IDC_END = 1222, IDC_LBL_ALL = 1194, IDC_ALL = 1225, IDC_LBL_HUMAN = 1195, IDC_LBL_DEVICE = 1196,
        IDC_LBL_MEMORY = 1197, IDC_QUERY = 1218, IDC_RESULTS = 1060,
    };
    static constexpr int kTypeBoxes = 14;
    // The type boxes and the alarm code each selects, in the order of m_nTypeCodes.
    static const int kTypeBoxIds[kTypeBoxes];
    static const int kTypeBoxCodes[kTypeBoxes];

    // rcPage: the page's place in the main window.
    CSearchAlarmDlg(const QRect& rcPage, QWidget* pParent = nullptr);
    ~CSearchAlarmDlg() override;

    BOOL OnInitDialog() override;

    int SetSearchDevInfo(DevInfoRecord* rec);
    void SetSearchRelayDevInfo(UpstreamItem* item);
    void SetOnExtScreen(int bFlag);
    void SetPagePos(int bMaximized);
    void OnBnClickedQuery();
    int SearchAlarmLogs();
    void ShowResults();
    void OnBnClickedAll();
    void OnBnClickedType(int index);
    void LayoutControls();

    // Controls (their numbers are their object names).
    QCheckBox* TypeBox(int index) { return &m_chkType[index]; }

    CResMsgDlg* m_pMsgDlg = nullptr;
    CDeviceListDlg* m_pDeviceList = nullptr;
    CGdiManger m_gdiManager;
    int m_bInited = 0;
    QRect m_rcPage;
    std::list<AlarmSearchEntry> m_lstResult;
    DevInfoRecord m_DevInfo;
    int m_nTypeCodes[kTypeBoxes] = {};
    int m_bOnExtScreen = 0;
    int m_nExtScreen = 0;

    QGroupBox m_grpQuery;
    QLabel m_lblName, m_lblTime, m_lblTo, m_lblAll, m_lblHuman, m_lblDevice, m_lblMemory;
    QLabel m_lblKey;
    QDateTimeEdit m_dtStart, m_dtEnd;
    QCheckBox m_chkAll;
    QCheckBox m_chkType[kTypeBoxes];
    CGdipButton m_btnQuery;
    CReportCtrl m_ctrlResult;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void ClearResults();
    void BackToPagePlace();
};
