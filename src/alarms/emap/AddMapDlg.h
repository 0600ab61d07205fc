// The dialog that adds a map or a sub-map: a name of at most 30 characters and a JPEG picture
// chosen with the file browser.
#pragma once

#include "platform/Wnd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class CMapDlg;
class CResMsgDlg;

// The refusal of a picture path too long for its field in the map file (string 60013 with the
// label "Map File" and the limit).
QString MapPictureTooLongText();

class CAddMapDlg : public CDialog {
public:
    enum { IDD = 319, IDC_LBL_NAME = 1357, IDC_NAME = 1048, IDC_LBL_FILE = 1356, IDC_FILE = 1049, IDC_BROWSE = 1189,
           IDC_ADD = 1359, IDC_CANCEL = 1360 };

    explicit CAddMapDlg(CMapDlg* pMap, QWidget* pParent = nullptr);
    ~CAddMapDlg() override;

    BOOL OnInitDialog() override;
    void OnBnClickedBrowse();
    void OnBnClickedAdd();
    void OnBnClickedCancel();

    CMapDlg* m_pMap = nullptr;
    CResMsgDlg* m_pMsgDlg = nullptr;
    QLabel m_lblName, m_lblFile;
    QLineEdit m_editName, m_editFile;
    QPushButton m_btnBrowse, m_btnAdd, m_btnCancel;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};
