/*
 * A fixed-size dialog with one line edit in a group box and OK and Cancel buttons. Every edit is
 * written straight into the caller's byte buffer, so the buffer already holds the last typed text
 * when the dialog ends. The constructor builds and wires the controls; OnInitDialog then sets
 * their texts, caps the edit and loads the buffer's current text into it.
 */
#include "devices/DlgModifyName.h"

#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CDlgModifyName::CDlgModifyName(char* pszName, size_t nSize, QWidget* pParent)
    : CDialog(pParent), m_pszName(pszName), m_nSize(nSize)
{
    auto* group = new QGroupBox(this);
    SetDlgCtrlID(group, IDC_GROUP);
    m_edName = new QLineEdit(group);
    SetDlgCtrlID(m_edName, IDC_EDIT_NAME);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(m_edName);
    auto* ok = new QPushButton(this);
    auto* cancel = new QPushButton(this);
    SetDlgCtrlID(ok, IDOK);
    SetDlgCtrlID(cancel, IDCANCEL);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this]() { EndDialog(IDOK); });
    connect(cancel, &QPushButton::clicked, this, [this]() { EndDialog(IDCANCEL); });
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    setFixedSize(275, 135);
    // Every change goes into the caller's text at once.
    connect(m_edName, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A null buffer or a zero size leaves edits uncopied, while the edit itself still works.
        if (m_pszName && m_nSize > 0)
            CopyTextN(m_pszName, m_nSize, text.toUtf8().toStdString());
    });
}

BOOL CDlgModifyName::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("QV"));
    GetDlgItemAs<QGroupBox>(IDC_GROUP)->setTitle(LoadStringW(1482));
    GetDlgItemAs<QPushButton>(IDOK)->setText(LoadStringW(850));
    GetDlgItemAs<QPushButton>(IDCANCEL)->setText(LoadStringW(851));
    // The cap counts QString characters; the byte limit comes from m_nSize through CopyTextN.
    m_edName->setMaxLength(kMaxChars);
    if (m_pszName)
        m_edName->setText(QString::fromUtf8(m_pszName, static_cast<int>(strnlen(m_pszName, m_nSize))));
    return 1;
}
