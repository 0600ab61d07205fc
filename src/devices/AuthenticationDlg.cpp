/*
 * Shows and edits the shared login credentials held in g_szAuthUser and g_szAuthPassword. The
 * constructor builds the labels, edits and buttons and tags each with a control ID. OnInitDialog
 * then finds the widgets by those IDs to set their texts and fill both edits from the globals.
 * OnOK stores the typed values back only when both fit their buffers, then closes with IDOK;
 * Cancel closes without touching the globals.
 */
#include "devices/AuthenticationDlg.h"

#include "app/DeviceSettings.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

AuthenticationDlg::AuthenticationDlg(QWidget* pParent) : CDialog(pParent)
{
    auto* userLabel = new QLabel(this);
    auto* passwordLabel = new QLabel(this);
    // These control IDs are how OnInitDialog reaches the widgets later through GetDlgItemAs.
    SetDlgCtrlID(userLabel, IDC_STATIC_USER);
    SetDlgCtrlID(passwordLabel, IDC_STATIC_PASSWORD);
    userLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    passwordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pEditUser = new QLineEdit(this);
    m_pEditPassword = new QLineEdit(this);
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    SetDlgCtrlID(m_pEditUser, IDC_EDIT_USER);
    SetDlgCtrlID(m_pEditPassword, IDC_EDIT_PASSWORD);
    auto* ok = new QPushButton(this);
    auto* cancel = new QPushButton(this);
    SetDlgCtrlID(ok, IDOK);
    SetDlgCtrlID(cancel, IDCANCEL);
    // Because OK is the default button, Enter in either edit triggers OnOK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this]() { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this]() { EndDialog(IDCANCEL); });
    auto* grid = new QGridLayout(this);
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(m_pEditUser, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(m_pEditPassword, 1, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    grid->addWidget(buttons, 2, 0, 1, 2);
    setFixedSize(395, 160);
}

BOOL AuthenticationDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(LoadStringW(1507));
    GetDlgItemAs<QLabel>(IDC_STATIC_USER)->setText(LoadStringW(217));
    GetDlgItemAs<QLabel>(IDC_STATIC_PASSWORD)->setText(LoadStringW(218));
    GetDlgItemAs<QPushButton>(IDOK)->setText(LoadStringW(850));
    GetDlgItemAs<QPushButton>(IDCANCEL)->setText(LoadStringW(851));
    // The edits start from the current globals, so reopening the dialog shows the last stored
    // credentials.
    m_pEditUser->setText(QString::fromUtf8(g_szAuthUser));
    m_pEditPassword->setText(QString::fromUtf8(g_szAuthPassword));
    return 1;
}

void AuthenticationDlg::OnOK()
{
    const QByteArray user = m_pEditUser->text().toUtf8();
    const QByteArray password = m_pEditPassword->text().toUtf8();
    // A credential is never cut: one too long for its 255 bytes is refused where it was typed.
    const struct {
        const QByteArray& text;
        UINT label;
    } fields[] = {{user, 217}, {password, 218}};
    // A text of sizeof g_szAuthUser bytes or more is refused because the stored copy needs one
    // byte for its NUL; the message names the field and the byte limit, and the dialog stays open.
    for (const auto& f : fields) {
        if (static_cast<size_t>(f.text.size()) >= sizeof g_szAuthUser) {
            ShowMessageBox(this, LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(f.label)).arg(sizeof g_szAuthUser - 1),
                           QStringLiteral("QV"));
            return;
        }
    }
    // Clearing both buffers first leaves no tail of a longer earlier credential after the new
    // text's NUL.
    std::memset(g_szAuthUser, 0, sizeof g_szAuthUser);
    std::memset(g_szAuthPassword, 0, sizeof g_szAuthPassword);
    CopyText(g_szAuthUser, user.constData());
    CopyText(g_szAuthPassword, password.constData());
    // This is reached only when both fields have passed the check, so the globals change only on a
    // successful OK.
    EndDialog(IDOK);
}
