/*
 * Collects a map's name and JPEG path. Add refuses an empty name, an empty path or a path too long
 * for the map file, with a message. Otherwise it hides the dialog and hands both texts as UTF-8 to
 * CMapDlg::AddMap. OnInitDialog must run first because it creates the message dialog. Cancel and
 * Escape only hide, so the same object can be shown again.
 */
#include "alarms/emap/AddMapDlg.h"

#include "alarms/emap/MapData.h"
#include "alarms/emap/MapDlg.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"

#include <QFileDialog>
#include <QKeyEvent>

QString MapPictureTooLongText()
{
    // QString::arg fills the lowest-numbered marker first: the "Map File" label, then the limit.
    return LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(1012)).arg(static_cast<qulonglong>(kMapPictureLimit));
}

CAddMapDlg::CAddMapDlg(CMapDlg* pMap, QWidget* pParent) : CDialog(pParent), m_pMap(pMap)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    struct {
        QWidget* w;
        int id;
    } controls[] = {{&m_lblName, IDC_LBL_NAME}, {&m_editName, IDC_NAME},   {&m_lblFile, IDC_LBL_FILE}, {&m_editFile, IDC_FILE},
                    {&m_btnBrowse, IDC_BROWSE}, {&m_btnAdd, IDC_ADD},      {&m_btnCancel, IDC_CANCEL}};
    for (auto& c : controls) {
        c.w->setParent(this);
        SetDlgCtrlID(c.w, c.id);
    }
    m_lblName.setGeometry(10, 12, 80, 22);
    m_editName.setGeometry(95, 12, 220, 22);
    m_lblFile.setGeometry(10, 42, 80, 22);
    m_editFile.setGeometry(95, 42, 220, 22);
    m_btnBrowse.setGeometry(320, 42, 70, 22);
    m_btnAdd.setGeometry(170, 76, 70, 24);
    m_btnCancel.setGeometry(250, 76, 70, 24);
    resize(400, 110);
    connect(&m_btnBrowse, &QPushButton::clicked, this, [this] { OnBnClickedBrowse(); });
    connect(&m_btnAdd, &QPushButton::clicked, this, [this] { OnBnClickedAdd(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this] { OnBnClickedCancel(); });
}

CAddMapDlg::~CAddMapDlg() { delete m_pMsgDlg; }

BOOL CAddMapDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Until this runs m_pMsgDlg is null, so OnBnClickedAdd needs OnInitDialog first.
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    setWindowTitle(LoadStringW(1010));
    m_lblName.setText(LoadStringW(1011));
    m_lblFile.setText(LoadStringW(1012));
    m_btnBrowse.setText(LoadStringW(1013));
    m_btnAdd.setText(LoadStringW(1014));
    m_btnCancel.setText(LoadStringW(1015));
    m_editName.setMaxLength(30);
    // The path field is disabled, so a path can only come from the browser.
    m_editFile.setEnabled(false);
    return 1;
}

void CAddMapDlg::OnBnClickedBrowse()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("File(*.jpg)"));
    // A cancelled browse returns an empty path and keeps the one chosen before.
    if (!path.isEmpty())
        m_editFile.setText(path);
}

void CAddMapDlg::OnBnClickedAdd()
{
    if (m_editName.text().isEmpty()) {
        m_pMsgDlg->ShowMsg(LoadStringW(1008), 2);
        return;
    }
    if (m_editFile.text().isEmpty()) {
        m_pMsgDlg->ShowMsg(LoadStringW(1009), 2);
        return;
    }
    // The byte arrays live until the method returns, so the constData pointers stay valid through
    // AddMap.
    const QByteArray name = m_editName.text().toUtf8(), path = m_editFile.text().toUtf8();
    // Refused here, with the dialog still open, rather than cut when the map is saved.
    if (!MapPictureFits(path.toStdString())) {
        m_pMsgDlg->ShowMsg(MapPictureTooLongText(), 2);
        return;
    }
    // The fields are not cleared, so a reopened dialog shows the last name and path.
    hide();
    if (m_pMap)
        m_pMap->AddMap(name.constData(), path.constData());
}

void CAddMapDlg::OnBnClickedCancel() { hide(); }

void CAddMapDlg::keyPressEvent(QKeyEvent* e)
{
    // Return and Enter are swallowed so that no default button fires; Escape hides the dialog
    // rather than rejecting it.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    if (e->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    CDialog::keyPressEvent(e);
}
