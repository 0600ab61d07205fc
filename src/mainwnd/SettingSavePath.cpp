/*
 * Lets the logged-in user choose the folder for recordings and snapshots. OnInitDialog copies the
 * path from that user's login record into m_strSavePath and into the read-only box. Browse fills
 * the box through s_fnBrowseFolder. Save checks the trimmed text, stores it in the record and the
 * user file, and hands it to the record search page's players. m_strSavePath changes only on load
 * and save, so RestoreSavedPath can undo an unsaved browse.
 */
#include "mainwnd/SettingSavePath.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UserInfoFile.h"
#include "app/XmlFieldTable.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/UserInfoStore.h"
#include "playback/SearchRecDlg.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"
#include "ui/TransparentStatic.h"

#include <QFileDialog>
#include <QLineEdit>
#include <cstring>

// A replaceable function object, so another folder picker can be set; OnBnClickedBtnBrowse does
// nothing while it is empty.
std::function<QString(QWidget*, const QString&, const QString&)> CSettingSavePath::s_fnBrowseFolder =
    [](QWidget* pOwner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(pOwner, title, start, QFileDialog::ShowDirsOnly);
    };

namespace {

// Derived from the size of LoginRecord::SavePath; the too-long message reports one less as the
// limit.
constexpr size_t kSavePathSize = FileSizeOfRoom(sizeof(LoginRecord::SavePath));

// Matches g_szLoginUser by exact byte comparison. Returns nullptr when no record matches; load and
// save then skip the record.
LoginRecord* LoggedInRecord()
{
    for (LoginRecord& rec : g_lstLoginInfo)
        if (std::strcmp(rec.UserName, g_szLoginUser) == 0)
            return &rec;
    return nullptr;
}

void MainMsg(const QString& text)
{
    if (g_pMainDlg && g_pMainDlg->m_pResMsgDlg)
        g_pMainDlg->m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
}

} // namespace

CSettingSavePath::CSettingSavePath(QWidget* pParent) : CChildPageDlg(pParent)
{
    resize(600, 200);
    m_pLabel = new CTransparentStatic(this);
    SetDlgCtrlID(m_pLabel, IDC_STATIC_PATH);
    m_pEditPath = new QLineEdit(this);
    SetDlgCtrlID(m_pEditPath, IDC_EDIT_PATH);
    m_pEditPath->setReadOnly(true); // a path comes only from the folder browser
    m_pBtnBrowse = new CGdipButton(this);
    m_pBtnSave = new CGdipButton(this);
    m_pBtnCancel = new CGdipButton(this);
    SetDlgCtrlID(m_pBtnBrowse, IDC_BTN_BROWSE);
    SetDlgCtrlID(m_pBtnSave, IDC_BTN_SAVE);
    SetDlgCtrlID(m_pBtnCancel, IDC_BTN_CANCEL);
    m_pLabel->setGeometry(20, 20, 560, 23);
    m_pEditPath->setGeometry(20, 50, 470, 23);
    m_pBtnBrowse->setGeometry(500, 48, 80, 26);
    m_pBtnSave->setGeometry(400, 100, 80, 26);
    m_pBtnCancel->setGeometry(500, 100, 80, 26);
    connect(m_pBtnBrowse, &QPushButton::clicked, this, [this]() { OnBnClickedBtnBrowse(); });
    connect(m_pBtnSave, &QPushButton::clicked, this, [this]() { OnBnClickedBtnSave(); });
    connect(m_pBtnCancel, &QPushButton::clicked, this, [this]() { OnBnClickedBtnCancel(); });
}

BOOL CSettingSavePath::OnInitDialog()
{
    CDialog::OnInitDialog();
    setWindowTitle(LoadStringW(950));
    m_pLabel->setText(LoadStringW(951));
    const UINT captions[3] = {952, 953, 954};
    CGdipButton* buttons[3] = {m_pBtnBrowse, m_pBtnSave, m_pBtnCancel};
    for (int i = 0; i < 3; ++i) {
        buttons[i]->LoadImageFromResource(190, "PNG");
        buttons[i]->SetCaption(LoadStringW(captions[i]));
    }
    if (const LoginRecord* rec = LoggedInRecord()) {
        m_strSavePath = rec->SavePath;
        m_pEditPath->setText(QString::fromUtf8(rec->SavePath));
    }
    return 1;
}

void CSettingSavePath::OnBnClickedBtnBrowse()
{
    if (!s_fnBrowseFolder)
        return;
    const QString folder = s_fnBrowseFolder(this, LoadStringW(955), m_pEditPath->text());
    // An empty result, as from a cancelled browse, keeps the old text.
    if (!folder.isEmpty())
        m_pEditPath->setText(folder);
}

void CSettingSavePath::OnBnClickedBtnSave()
{
    // Blanks are trimmed first, so a box holding only spaces counts as empty.
    const std::string path = TrimBlanks(m_pEditPath->text().toUtf8().toStdString());
    if (path.empty()) {
        MainMsg(LoadStringW(956));
        return;
    }
    // The login record keeps the path in a field of its own size: a longer path is refused.
    if (!FitsFileField(path, kSavePathSize)) {
        MainMsg(LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(951)).arg(kSavePathSize - 1));
        return;
    }
    // The path is kept even without a matching login record. In that case nothing is written, and
    // the saved message still shows.
    m_strSavePath = path;
    bool saved = true;
    if (LoginRecord* rec = LoggedInRecord()) {
        CopyText(rec->SavePath, path);
        // The user file keeps the path: it is written now, not at the next clean exit.
        saved = SaveUserInfo();
    }
    // The record search page's first two players take the new picture folder.
    if (g_pMainDlg && g_pMainDlg->m_pSearchRecDlg)
        for (int i = 0; i < 2; ++i)
            if (CPlayBackAtl* p = g_pMainDlg->m_pSearchRecDlg->Player(i))
                p->PlayBackSetPicturePath(PlayerLanguageFlag(StringTable::Language()), path.c_str());
    // "Saved" only when it is on the disk; otherwise the operator learns where it failed.
    MainMsg(saved ? LoadStringW(723)
                  : LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(ConfigFilePath("UserInfo.xml"))));
}

// Only empties the box; m_strSavePath and the record keep the saved path.
void CSettingSavePath::OnBnClickedBtnCancel() { m_pEditPath->clear(); }

void CSettingSavePath::RestoreSavedPath() { m_pEditPath->setText(QString::fromStdString(m_strSavePath)); }
