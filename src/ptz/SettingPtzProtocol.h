// The "PTZ" tab of the system settings (dialog 332): whether PTZ commands come from the PTZ
// protocol library instead of the built-in command texts. It loads and frees the library into the
// main window (m_hPtzDllInst, PTZ_GetPtzProtocolData), adds the library's 18 assist functions to
// the PTZ panel's advanced list, and keeps the choice in "Config/PtzProtocol.xml", whose root
// attribute Protocol ("PELCO-D", the default, or "PELCO-P") it hands to the library.
#pragma once

#include "platform/Wnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <string>

class CSettingPtzProtocol : public CDialog {
public:
    enum { IDD = 332, IDC_CHECK = 1001, IDC_LIST = 1002, IDC_BTN_SAVE = 1003, IDC_BTN_CANCEL = 1004 };
    enum { TIMER_LOAD_PTZ_PROTOCOL = 1001 };

    explicit CSettingPtzProtocol(QWidget* pParent = nullptr);
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnBnClickedCheck();
    void OnBnClickedBtnSave();
    void OnBnClickedBtnCancel();
    // Loads the library (freeing one already loaded) and puts the assist entries into the panel.
    void LoadProtocolLibrary();
    // "<program folder>Config/PtzProtocol.xml".
    static std::string ProtocolFilePath();

    QCheckBox m_chkProtocol;
    QComboBox m_cbProtocol;
    QPushButton m_btnSave;
    QPushButton m_btnCancel;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void FreeProtocolLibrary();
};
