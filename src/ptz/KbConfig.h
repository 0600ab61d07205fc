// The "Joystick" tab of the system settings (dialog 234): edits "KeyboardParams.txt", the PTZ
// keyboard's settings, chooses whether keyboard commands go to the selected video window or to
// every watching window (`KbConfigMode`), and stops or restarts the running keyboard after a save.
// Its start publishes the file's Switch as g_nKeyboardSwitch, which decides at the main window's
// start whether a keyboard controller is made at all.
#pragma once

#include "platform/Wnd.h"
#include "ui/TransparentStatic.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>

// The Switch of "KeyboardParams.txt" as the page read it at its start; 0 without the file.
extern int g_nKeyboardSwitch;

class CKbConfig : public CDialog {
public:
    enum {
        IDD = 234, IDC_SWITCH = 1001, IDC_COM_PORT = 1002, IDC_BAUD = 1003, IDC_DATA_BITS = 1004, IDC_STOP_BITS = 1005,
        IDC_PARITY = 1006, IDC_FLOW = 1007, IDC_RADIO_FOCUS = 1008, IDC_RADIO_ALL = 1009, IDC_BTN_SAVE = 1010,
    };

    explicit CKbConfig(QWidget* pParent = nullptr);
    BOOL OnInitDialog() override;
    void OnCbnSelchangeSwitch();
    void OnBnClickedBtnSave();

    // The settings text a save would write (at most 511 characters), from the controls.
    std::string ParamsText() const;

    QComboBox m_cbSwitch;
    QLineEdit m_editComPort;
    QComboBox m_cbBaudRate;
    QComboBox m_cbDataBits;
    QComboBox m_cbStopBits;
    QComboBox m_cbParity;
    QComboBox m_cbFlow;
    QRadioButton m_rbFocus;
    QRadioButton m_rbAll;
    QPushButton m_btnSave;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void EnableFields(bool bEnable);
    CTransparentStatic m_lbl[7];
};
