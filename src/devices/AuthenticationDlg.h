// The device credential prompt: asks for a device's user name and password before the network
// settings of a camera found by the ONVIF search are written. The confirmed entries are kept in
// g_szAuthUser and g_szAuthPassword for the rest of the run (they start as DefaultDevUser and
// DefaultDevPassword).
#pragma once

#include "platform/Wnd.h"

class QLineEdit;

class AuthenticationDlg : public CDialog {
public:
    enum { IDD = 366, IDC_STATIC_USER = 1482, IDC_STATIC_PASSWORD = 1483, IDC_EDIT_USER = 1048, IDC_EDIT_PASSWORD = 1049 };

    explicit AuthenticationDlg(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;
    // OK (button 1 or Enter): the entries become the kept credentials.
    void OnOK();

private:
    QLineEdit* m_pEditUser;
    QLineEdit* m_pEditPassword;
};
