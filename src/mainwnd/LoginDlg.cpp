/*
 * Checks a user name and password either against the in-memory user list (local login) or against
 * a cloud service (cloud login), then records the result in the login history and in the global
 * login user, digest and rights. In confirm mode it only checks the already logged-in user's
 * password again. The constructor builds and wires the controls, and OnInitDialog fills them from
 * the history, possibly logging in at once. OnBnClickedBtnLogin validates the input and settles
 * the digest, then hands off to LocalLogin or to CloudLogin, whose answer comes back later through
 * OnCloudLoginAnswer. A successful login ends with SaveLoginHistory and EndDialog(IDOK), and
 * m_bEnded with m_nEndResult carries the result when the dialog ends outside the modal loop.
 */
#include "mainwnd/LoginDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UserInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/XmlFieldTable.h"
#include "cloud/CloudAnswer.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudWorker.h"
#include "mainwnd/MainWndIds.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"
#include "ui/TransparentStatic.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "watch/WatchLink.h"

namespace {

// The dialog face in pixels (235 x 127 dialog units).
constexpr int kDlgWidth = 360;
constexpr int kDlgHeight = 262;
// What the password box shows while it stands for a saved password.
const QString kSavedPasswordMark = QStringLiteral("\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
// Texts that say which login-server box is empty (the two boxes are named by strings 231, 232).
constexpr UINT IDS_EMPTY_SVR_ADDRESS = 60001;
constexpr UINT IDS_EMPTY_SVR_PORT = 60002;

// Every name, password and digest is compared and stored as UTF-8 bytes, so all texts taken from
// controls pass through here.
std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// The digest of a typed password's UTF-8 bytes, where those differ from the bytes PasswordDigest
// hashes; "" for ASCII.
std::string Utf8Digest(const std::string& password)
{
    // A password with no byte of 0x80 or above gives "", so callers can treat an empty result as
    // "no second digest form".
    bool ascii = true;
    for (char c : password)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return {};
    // An MD5 digest in hex is 32 characters, plus the terminating null.
    char digest[33];
    Md5HexUpper(password.c_str(), digest);
    return digest;
}

// Returns the first history record with exactly this name. With savedOnly set, records without
// SaveFlg are skipped. Returns nullptr when nothing matches, and the pointer refers into
// g_lstLoginInfo, so it is used before that list changes.
const LoginRecord* FindHistory(const std::string& user, bool savedOnly)
{
    for (const LoginRecord& rec : g_lstLoginInfo)
        if (user == rec.UserName && (!savedOnly || rec.SaveFlg))
            return &rec;
    return nullptr;
}

// The first history record marked as last used, or nullptr; OnInitDialog prefills the dialog from
// it.
const LoginRecord* LastLogin()
{
    for (const LoginRecord& rec : g_lstLoginInfo)
        if (rec.LastUsingFlg == 1)
            return &rec;
    return nullptr;
}

// Texts of the login dialog stand in white on its dark picture.
template <class T>
T* MakeWhiteTextControl(QWidget* parent, int id)
{
    // The control gets its dialog id so that id-based calls such as SetCtrlTextW can find it; only
    // the WindowText colour of its palette is changed.
    auto* ctrl = new T(parent);
    CWndCore::SetDlgCtrlID(ctrl, id);
    QPalette pal = ctrl->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    ctrl->setPalette(pal);
    return ctrl;
}

QCheckBox* MakeCheck(QWidget* parent, int id) { return MakeWhiteTextControl<QCheckBox>(parent, id); }

CTransparentStatic* MakeLabel(QWidget* parent, int id) { return MakeWhiteTextControl<CTransparentStatic>(parent, id); }

// Edit boxes keep the default palette, since they draw their own background.
QLineEdit* MakeEdit(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    CWndCore::SetDlgCtrlID(edit, id);
    return edit;
}

} // namespace

// nMode chooses between a full login and a confirmation of the logged-in user; bUnlock only
// changes the confirm layout and caption.
CLoginDlg::CLoginDlg(QWidget* pParent, int nMode, int bUnlock) : CDialog(pParent), m_nMode(nMode), m_bUnlock(bUnlock)
{
    // A borderless pop-up: the picture draws the whole face.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // LayoutLoginForm places every control at fixed pixels, which only fit this fixed size.
    setFixedSize(kDlgWidth, kDlgHeight);

    m_pBtnLogin = new CGdipButton(this);
    m_pBtnCancel = new CGdipButton(this);
    SetDlgCtrlID(m_pBtnLogin, IDC_BTN_LOGIN);
    SetDlgCtrlID(m_pBtnCancel, IDC_BTN_CANCEL);
    m_pLblUser = MakeLabel(this, IDC_STATIC_USER);
    m_pLblPsw = MakeLabel(this, IDC_STATIC_PSW);
    m_pLblCloudSvr = MakeLabel(this, IDC_STATIC_CLOUDSVR);
    m_pLblSvrIp = MakeLabel(this, IDC_STATIC_SVRIP);
    m_pLblSvrPort = MakeLabel(this, IDC_STATIC_SVRPORT);
    m_pCmbUser = new QComboBox(this);
    m_pCmbUser->setEditable(true);
    m_pCmbUser->setInsertPolicy(QComboBox::NoInsert);
    SetDlgCtrlID(m_pCmbUser, IDC_COMBO_USER);
    m_pEditPsw = MakeEdit(this, IDC_EDIT_PSW);
    m_pEditPsw->setEchoMode(QLineEdit::Password);
    m_pEditCloudSvr = MakeEdit(this, IDC_EDIT_CLOUDSVR);
    m_pEditSvrIp = MakeEdit(this, IDC_EDIT_SVRIP);
    m_pEditSvrPort = MakeEdit(this, IDC_EDIT_SVRPORT);
    // The port box takes digits only, at most nine of them.
    m_pEditSvrPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pEditSvrPort));
    m_pEditSvrPort->setMaxLength(9);
    m_pChkSavePsw = MakeCheck(this, IDC_CHECK_SAVEPSW);
    m_pChkAutoLogin = MakeCheck(this, IDC_CHECK_AUTOLOGIN);
    m_pChkCloud = MakeCheck(this, IDC_CHECK_CLOUD);
    m_pChkLoginSvr = MakeCheck(this, IDC_CHECK_LOGINSVR);
    m_pChkNoPrompt = MakeCheck(this, IDC_CHECK_NOPROMPT);
    // The login-server check box and the address and port row start hidden;
    // OnBnClickedCheckLoginSvr is what makes that row visible.
    m_pChkLoginSvr->hide();
    for (QWidget* w : {static_cast<QWidget*>(m_pLblSvrIp), static_cast<QWidget*>(m_pEditSvrIp),
                       static_cast<QWidget*>(m_pLblSvrPort), static_cast<QWidget*>(m_pEditSvrPort)})
        w->hide();
    LayoutLoginForm();

    connect(m_pBtnLogin, &QPushButton::clicked, this, [this]() { OnBnClickedBtnLogin(); });
    connect(m_pBtnCancel, &QPushButton::clicked, this, [this]() { OnBnClickedBtnCancel(); });
    connect(m_pChkAutoLogin, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckAutoLogin(); });
    connect(m_pChkSavePsw, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckSavePsw(); });
    connect(m_pChkCloud, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckCloud(); });
    connect(m_pChkLoginSvr, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckLoginSvr(); });
    connect(m_pChkNoPrompt, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckNoPrompt(); });
    // activated fires only when an entry is picked from the list, not while a name is typed.
    connect(m_pCmbUser, QOverload<int>::of(&QComboBox::activated), this, [this](int) { OnCbnSelchangeUser(); });
    // Typing in the password box replaces the saved password.
    connect(m_pEditPsw, &QLineEdit::textEdited, this, [this](const QString&) { DropSavedPassword(); });

    // Keys reach the dialog before any of its controls.
    qApp->installEventFilter(this);
}

CLoginDlg::~CLoginDlg()
{
    // The filter was installed on the whole application, so it has to be removed before the dialog
    // is gone.
    qApp->removeEventFilter(this);
    // Stays null if OnInitDialog never ran, and deleting null does nothing.
    delete m_pResMsgDlg;
}

int CLoginDlg::DoModal()
{
    Create(); // set-up; an automatic login may end the dialog here
    // An automatic cloud login waits for the service before the dialog is seen.
    while (m_bCloudLoginRunning && !m_bEnded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (m_bEnded)
        return m_nEndResult;
    // With no one to answer, the dialog cancels itself, which in login mode also tells the watch
    // to end.
    if (getenv("QV_AUTOANSWER")) {
        fprintf(stderr, "login dialog: no operator to answer (QV_AUTOANSWER), Cancel\n");
        OnBnClickedBtnCancel();
        return m_nEndResult;
    }
    // When EndDialog was called, its recorded result wins over what the modal loop returned.
    int result = CDialog::DoModal();
    return m_bEnded ? m_nEndResult : result;
}

void CLoginDlg::EndDialog(int result)
{
    // DoModal and closeEvent both read these two fields.
    m_bEnded = true;
    m_nEndResult = result;
    CDialog::EndDialog(result);
}

BOOL CLoginDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Centres the dialog on the primary screen's free area; without a screen, it keeps its
    // position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center().x() - width() / 2, area.center().y() - height() / 2);
    }
    // Until this box exists, ShowMsgText drops every message.
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();

    SetCtrlTextW(this, IDC_STATIC_USER, LoadStringW(217));
    SetCtrlTextW(this, IDC_STATIC_PSW, LoadStringW(218));
    m_pChkCloud->setText(LoadStringW(1434));
    m_pBtnCancel->LoadImageFromResource(131, "PNG");
    m_pBtnCancel->SetCaption(LoadStringW(222));
    m_pBtnLogin->LoadImageFromResource(131, "PNG");
    m_pCmbUser->setEnabled(true);

    // In confirm mode the name is fixed to the logged-in user and only the password is asked for.
    if (m_nMode == LOGINDLG_CONFIRM) {
        m_pCmbUser->setEditText(QString::fromUtf8(g_szLoginUser));
        m_pCmbUser->setEnabled(false);
        if (m_bUnlock) {
            m_pBtnLogin->SetCaption(LoadStringW(291));
            m_pChkNoPrompt->hide();
        } else {
            m_pChkNoPrompt->show();
            m_pBtnLogin->SetCaption(LoadStringW(271));
        }
        for (QWidget* w : {static_cast<QWidget*>(m_pChkAutoLogin), static_cast<QWidget*>(m_pChkSavePsw),
                           static_cast<QWidget*>(m_pChkCloud), static_cast<QWidget*>(m_pLblCloudSvr),
                           static_cast<QWidget*>(m_pEditCloudSvr)})
            w->hide();
        m_pChkNoPrompt->setText(LoadStringW(1464));
        // The check box means "no prompt", so it is shown checked when ExitConfirm is 0;
        // OnBnClickedCheckNoPrompt writes the inverse back.
        m_pChkNoPrompt->setChecked(ExitConfirm == 0);
        // The constructor's layout is for login mode, so OnSize puts the confirm layout and its
        // rounded mask in place.
        OnSize();
        RedrawButtons();
        return 1;
    }

    m_pBtnLogin->SetCaption(LoadStringW(221));
    // LoginType is global, so this box shows the cloud choice of the last run.
    m_pChkCloud->setChecked(LoginType != 0);
    m_pEditCloudSvr->setEnabled(LoginType != 0);
    m_pChkNoPrompt->hide();
    m_pChkAutoLogin->setText(LoadStringW(219));
    m_pChkSavePsw->setText(LoadStringW(220));
    SetCtrlTextW(this, IDC_STATIC_CLOUDSVR, LoadStringW(231));
    m_pChkLoginSvr->setText(LoadStringW(230));
    SetCtrlTextW(this, IDC_STATIC_SVRIP, LoadStringW(231));
    SetCtrlTextW(this, IDC_STATIC_SVRPORT, LoadStringW(232));
    FillUserCombo();

    // An automatic login may only start when a saved password is ready to stand in for the empty
    // box.
    bool canLogInAlone = false;
    if (const LoginRecord* last = LastLogin()) {
        m_pCmbUser->setEditText(QString::fromUtf8(last->UserName));
        // An automatic-login start argument fills the server fields even when no password was
        // saved.
        if (g_bAutoLoginArg == 1) {
            m_pEditCloudSvr->setText(QString::fromUtf8(last->SvrIp));
            m_pEditSvrPort->setText(QString::fromUtf8(last->SvrPort));
        }
        // Only a saved password is ever used again; the box never holds the stored digest.
        if (last->SaveFlg == 1) {
            UseSavedPassword(*last);
            m_pChkSavePsw->setChecked(true);
            m_pChkLoginSvr->setChecked(last->LoginSvrFlg != 0);
            m_pEditCloudSvr->setText(QString::fromUtf8(last->SvrIp));
            m_pEditSvrPort->setText(QString::fromUtf8(last->SvrPort));
            // Applies the restored check state to the visibility of the server row and to
            // g_bSelectLoginServer.
            OnBnClickedCheckLoginSvr();
            // UseSavedPassword drops a record whose stored password is empty, and then no
            // automatic login follows.
            canLogInAlone = m_bSavedPswInUse;
        }
    }
    if (AutoLogin == 1)
        m_pChkAutoLogin->setChecked(true);
    // Either the setting or the start argument triggers a login. If that login fails, its message
    // shows and the dialog stays open for the operator.
    if ((AutoLogin == 1 || g_bAutoLoginArg == 1) && canLogInAlone)
        OnBnClickedBtnLogin();
    RedrawButtons();
    return 1;
}

void CLoginDlg::FillUserCombo()
{
    for (const LoginRecord& rec : g_lstLoginInfo)
        m_pCmbUser->addItem(QString::fromUtf8(rec.UserName));
    // With no entry chosen, the name can be set freely afterwards as edit text.
    m_pCmbUser->setCurrentIndex(-1); // listed, not chosen
}

void CLoginDlg::UseSavedPassword(const LoginRecord& entry)
{
    // An empty stored password gives nothing to log in with.
    if (!entry.Password[0]) {
        DropSavedPassword();
        return;
    }
    m_bSavedPswInUse = true;
    m_strSavedPswUser = entry.UserName;
    m_strSavedDigest = entry.Password;
    // The box is emptied and only the placeholder hints at the saved password; SettleDigest uses
    // the saved digest only while the box stays empty.
    m_pEditPsw->clear();
    m_pEditPsw->setPlaceholderText(kSavedPasswordMark);
}

void CLoginDlg::DropSavedPassword()
{
    // The typed text is left as it is, because this runs on every edit of the password box.
    m_bSavedPswInUse = false;
    m_strSavedPswUser.clear();
    m_strSavedDigest.clear();
    m_pEditPsw->setPlaceholderText(QString());
}

// Leading and trailing spaces are ignored in both name and password.
QString CLoginDlg::UserText() const { return m_pCmbUser->currentText().trimmed(); }

QString CLoginDlg::PasswordText() const { return m_pEditPsw->text().trimmed(); }

std::string CLoginDlg::SettleDigest(const std::string& user, const std::string& password) const
{
    // The saved digest stands in for the password only while the box is untouched and only for
    // the user it was saved with; a typed password is always hashed (a typed digest is just text).
    if (m_nMode == LOGINDLG_LOGIN && m_bSavedPswInUse && password.empty() && user == m_strSavedPswUser) {
        // The history is read again, so a digest changed there since the dialog opened is not
        // used. For example, with a digest saved for "op", the box empty and "op" still chosen,
        // the saved digest is returned; changing the name to "op2" returns "" instead.
        const LoginRecord* entry = FindHistory(user, false);
        if (entry && entry->SaveFlg && m_strSavedDigest == entry->Password)
            return m_strSavedDigest;
    }
    // "" tells OnBnClickedBtnLogin that there is no password at all (message 224).
    if (password.empty())
        return {};
    char digest[33];
    PasswordDigest(password.c_str(), digest);
    return digest;
}

void CLoginDlg::OnBnClickedBtnLogin()
{
    const QString userText = UserText();
    const QString pswText = PasswordText();
    const std::string user = ToUtf8(userText);
    // Both digest forms are worked out before the running check below, so a click during a cloud
    // login still computes them.
    const std::string digest = SettleDigest(user, ToUtf8(pswText));
    const std::string utf8Digest = Utf8Digest(ToUtf8(pswText));

    // A cloud login on its way is answered first.
    if (m_bCloudLoginRunning)
        return;
    if (m_nMode == LOGINDLG_CONFIRM) {
        // The logged-in user may have logged in with a digest of either form.
        auto matches = [](const std::string& d) { return !d.empty() && strcasecmp(d.c_str(), g_szLoginPsw) == 0; };
        // In confirm mode the name must equal the logged-in user exactly, or message 227 is shown.
        if (user != g_szLoginUser)
            ShowMsg(227);
        else if (matches(digest) || matches(utf8Digest))
            EndDialog(IDOK);
        else
            ShowMsg(226);
        return;
    }

    if (userText.isEmpty()) {
        ShowMsg(223);
        return;
    }
    // size() counts UTF-16 code units, not UTF-8 bytes, so a limit of 32 allows up to 32 such
    // units.
    if (userText.size() > 32) {
        ShowMsg(233);
        return;
    }
    // Checked before the password length, since an empty digest means nothing was typed and no
    // saved password applies.
    if (digest.empty()) {
        ShowMsg(224);
        return;
    }
    if (pswText.size() > 32) {
        ShowMsg(234);
        return;
    }
    // The server address is kept in the login history: what does not fit there is refused, never cut.
    if (!FitsFileField(ToUtf8(m_pEditCloudSvr->text()), FileSizeOfRoom(sizeof(LoginRecord::SvrIp)))) {
        ShowMsg(235);
        return;
    }
    // A cloud login skips the login-server check and the local user list.
    if (LoginType != 0) {
        CloudLogin(user, digest);
        return;
    }
    if (g_bSelectLoginServer == 1 && !CheckLoginServer())
        return;
    LocalLogin(user, digest, utf8Digest);
}

bool CLoginDlg::CheckLoginServer()
{
    // Reads the address box, not the cloud server box that SaveLoginHistory stores.
    const std::string address = ToUtf8(m_pEditSvrIp->text());
    const std::string port = ToUtf8(m_pEditSvrPort->text());
    if (address.empty()) {
        ShowMsg(IDS_EMPTY_SVR_ADDRESS);
        return false;
    }
    if (port.empty()) {
        ShowMsg(IDS_EMPTY_SVR_PORT);
        return false;
    }
    // Addresses longer than 63 characters are refused with the same message as an overlong cloud
    // server address.
    if (address.size() > 63) {
        ShowMsg(235);
        return false;
    }
    WriteLog(6, "begin get login host by name, input address=%s", address.c_str());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Resolves IPv4 only. On failure, text 236 is shown followed by "=" and getaddrinfo's error
    // code.
    int err = getaddrinfo(address.c_str(), nullptr, &hints, &found);
    if (err != 0 || !found) {
        ShowMsgText(QStringLiteral("%1=%2").arg(LoadStringW(236)).arg(err));
        return false;
    }
    char ip[INET_ADDRSTRLEN] = "";
    // Turns the first IPv4 result into dotted text, which is written only to the log.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, ip, sizeof ip);
    freeaddrinfo(found);
    WriteLog(6, "get host by name success, svrIP=%s", ip);
    WriteLog(6, "begin get login host by name end");
    return true;
}

void CLoginDlg::CloudLogin(const std::string& user, const std::string& digest)
{
    // One login at a time: the button stays off until the service has answered.
    if (m_bCloudLoginRunning)
        return;
    const std::string server = ToUtf8(m_pEditCloudSvr->text());
    // An empty server box just gets the focus, with no message.
    if (server.empty()) {
        m_pEditCloudSvr->setFocus();
        return;
    }
    CopyText(g_szCloudServer, server);
    // host is read back from the global, so the worker uses exactly the text stored there.
    const std::string host = g_szCloudServer;
    // Set before posting, so a second click or an Enter returns at once until OnCloudLoginAnswer
    // clears it.
    SetCloudLoginRunning(true);
    WriteLog(6, "CLoginDlg: cloud login of %s at %s", user.c_str(), host.c_str());
    // The request and the reading of the account's device list run on the cloud worker; the
    // dialog takes the answer when it comes.
    CloudWorker::Post(this, [this, host, user, digest]() -> CloudWorker::Delivery {
        auto result = std::make_shared<CloudLoginResult>();
        std::vector<char> answer(kCloudAnswerSize);
        // len goes in as the buffer size and comes back as the answer's length, which
        // ReadCloudAnswer then reads.
        int len = kCloudAnswerSize;
        // The cloud service is always reached on port 80.
        result->nResult = ::CloudLogin(host.c_str(), 80, user.c_str(), digest.c_str(), answer.data(), &len);
        if (result->nResult == CLOUD_OK) {
            CloudAnswer read;
            ReadCloudAnswer(answer.data(), static_cast<size_t>(len), read);
            result->nErr = read.nErr;
            BuildLoginRecords(read, result->records);
            // The usage report is posted as a job of its own, and only after a successful request.
            CloudWorker::Post([] { CloudReportUsage(); });
        }
        // The shared result outlives the worker job and is handed to OnCloudLoginAnswer on the
        // dialog's side.
        return [this, result, user, digest] { OnCloudLoginAnswer(*result, user, digest); };
    });
}

void CLoginDlg::SetCloudLoginRunning(bool bRunning)
{
    m_bCloudLoginRunning = bRunning;
    m_pBtnLogin->setEnabled(!bRunning);
    if (bRunning)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CLoginDlg::OnCloudLoginAnswer(CloudLoginResult& result, const std::string& user, const std::string& digest)
{
    // Runs first, so the button and cursor come back even when the dialog has already ended.
    SetCloudLoginRunning(false);
    // A dialog that has already ended, for instance by Cancel, ignores the answer.
    if (m_bEnded)
        return;
    if (result.nResult != CLOUD_OK) {
        WriteLog(6, "CLoginDlg: cloud login failed, code=%d", result.nResult);
        QString text = LoadStringW(1443);
        // The numeric code is appended only for Simplified Chinese.
        if (StringTable::Language() == StringTable::LANG_SIMPLIFIED_CHINESE)
            text += QString::fromUtf8(",错误代码%1").arg(result.nResult);
        ShowMsgText(text);
        return;
    }
    // The account's devices take the place of the list; the record schemes are read again so
    // that they refer to the new records.
    {
        // splice moves the records from the result into the global list without copying them,
        // under the shared list lock.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        g_lstDevInfo.clear();
        g_lstDevInfo.splice(g_lstDevInfo.end(), result.records);
    }
    // The device list and the schemes are replaced before nErr is checked, so a refused account
    // still leaves its records in place.
    ReleaseRecSchemes();
    LoadRecInfo();
    if (result.nErr != 0) {
        WriteLog(6, "CLoginDlg: cloud login refused, err=%d", result.nErr);
        ShowMsg(226);
        return;
    }
    WriteLog(6, "CLoginDlg: cloud login of %s, %zu device records", user.c_str(), g_lstDevInfo.size());
    m_strLoginDigest = digest;
    SaveLoginHistory();
    CopyText(g_szLoginUser, user);
    CopyText(g_szLoginPsw, digest);
    // A cloud user gets all seven rights.
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    EndDialog(IDOK);
}

void CLoginDlg::LocalLogin(const std::string& user, const std::string& digest, const std::string& utf8Digest)
{
    UserRecord* found = nullptr;
    // The first user with exactly this name is used.
    for (UserRecord& rec : g_lstUserInfo) {
        if (user == rec.UserName) {
            found = &rec;
            break;
        }
    }
    if (!found) {
        ShowMsg(227);
        return;
    }
    // True only when the typed form fails, the password has non-ASCII bytes, and the stored digest
    // is the one of its UTF-8 bytes.
    const bool utf8Form = digest != found->Password && !utf8Digest.empty() && utf8Digest == found->Password;
    if (digest != found->Password && !utf8Form) {
        ShowMsg(226);
        return;
    }
    // The name "admin" gets all rights, whatever its role says.
    if (user != "admin") {
        SetUserRights(found->RoleName);
        const UserRights& r = g_UserRights;
        // A role without any right is refused. g_UserRights then stays as SetUserRights left it.
        if (!r.SurPTZ && !r.Alarm && !r.Record && !r.PTZ && !r.UserManager && !r.HighLeve && !r.TVWallMap) {
            ShowMsg(225);
            return;
        }
    } else {
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    }
    if (utf8Form) {
        // A digest of the UTF-8 bytes: from now on the code page form, saved with the history.
        CopyText(found->Password, digest);
        WriteLog(6, "CLoginDlg: password digest of user %s stored anew", user.c_str());
    }
    m_strLoginDigest = digest;
    SaveLoginHistory();
    CopyText(g_szLoginUser, user);
    CopyText(g_szLoginPsw, digest);
    EndDialog(IDOK);
}

void CLoginDlg::SetUserRights(const char* roleName)
{
    // Starts with no rights, so an unknown role gets none; a null role name is compared as "".
    g_UserRights = UserRights{};
    for (const RoleRecord& role : g_lstRoleInfo) {
        if (strcmp(role.RoleName, roleName ? roleName : "") == 0) {
            g_UserRights = UserRights{role.SurPTZ, role.Alarm,    role.Record,   role.PTZ,
                                      role.UserManager, role.HighLeve, role.TVWallMap};
            return;
        }
    }
}

void CLoginDlg::SaveLoginHistory()
{
    const std::string user = ToUtf8(UserText());
    const std::string svrIp = ToUtf8(m_pEditCloudSvr->text());
    const std::string svrPort = ToUtf8(m_pEditSvrPort->text());
    int saveFlag;
    // At automatic start the password is always kept and the AutoLogin setting is left as it was.
    if (g_bAutoStart == 1) {
        saveFlag = 1;
    } else {
        saveFlag = m_pChkSavePsw->isChecked() ? 1 : 0;
        AutoLogin = m_pChkAutoLogin->isChecked() ? 1 : 0;
    }
    // Without Save Password no password is kept at all.
    const std::string stored = saveFlag ? m_strLoginDigest : std::string();
    const int loginSvr = m_pChkLoginSvr->isChecked() ? 1 : 0;

    // Records met before the matching one lose the last-used mark; the loop returns at the first
    // match.
    for (LoginRecord& rec : g_lstLoginInfo) {
        if (user != rec.UserName) {
            rec.LastUsingFlg = 0;
            continue;
        }
        rec.SaveFlg = saveFlag;
        rec.LastUsingFlg = 1;
        CopyText(rec.SvrIp, svrIp);
        CopyText(rec.SvrPort, svrPort);
        CopyText(rec.Password, stored);
        rec.LoginSvrFlg = loginSvr;
        // A failed write is only reported; the login itself still goes on.
        if (!SaveUserInfo())
            ShowConfigSaveFailure(this, "UserInfo.xml");
        return;
    }

    LoginRecord rec{};
    rec.SaveFlg = saveFlag;
    CopyText(rec.UserName, user);
    CopyText(rec.Password, stored);
    CopyText(rec.SvrIp, svrIp);
    CopyText(rec.SvrPort, svrPort);
    rec.LoginSvrFlg = loginSvr;
    rec.LastUsingFlg = 1;
    // The history holds at most five logins; the oldest give way.
    while (g_lstLoginInfo.size() >= 5)
        g_lstLoginInfo.pop_front();
    g_lstLoginInfo.push_back(rec);
    if (!SaveUserInfo())
        ShowConfigSaveFailure(this, "UserInfo.xml");
}

void CLoginDlg::OnBnClickedBtnCancel()
{
    // Only a cancelled start-up login ends the watch: closing and unlocking carry on running.
    if (m_nMode == LOGINDLG_LOGIN)
        WatchLink::TellEnd(getpid());
    EndDialog(IDCANCEL);
}

void CLoginDlg::OnBnClickedCheckAutoLogin()
{
    // An automatic login needs a saved password, so checking it also checks Save Password.
    if (m_pChkAutoLogin->isChecked())
        m_pChkSavePsw->setChecked(true);
}

void CLoginDlg::OnBnClickedCheckSavePsw()
{
    // Unchecking Save Password also turns automatic login off.
    if (!m_pChkSavePsw->isChecked())
        m_pChkAutoLogin->setChecked(false);
}

void CLoginDlg::OnBnClickedCheckCloud()
{
    // Writes the global at once, so the choice stays even if the dialog is cancelled.
    LoginType = m_pChkCloud->isChecked() ? 1 : 0;
    m_pEditCloudSvr->setEnabled(LoginType != 0);
}

void CLoginDlg::OnBnClickedCheckLoginSvr()
{
    const bool on = m_pChkLoginSvr->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_pLblSvrIp), static_cast<QWidget*>(m_pEditSvrIp),
                       static_cast<QWidget*>(m_pLblSvrPort), static_cast<QWidget*>(m_pEditSvrPort)})
        w->setVisible(on);
    // OnBnClickedBtnLogin reads this global to decide whether CheckLoginServer runs.
    g_bSelectLoginServer = on ? 1 : 0;
}

// Checked "no prompt" stores 0 in ExitConfirm; unchecked stores 1.
void CLoginDlg::OnBnClickedCheckNoPrompt() { ExitConfirm = m_pChkNoPrompt->isChecked() ? 0 : 1; }

void CLoginDlg::OnCbnSelchangeUser()
{
    const std::string user = ToUtf8(m_pCmbUser->currentText());
    // Only a history record with a saved password counts; otherwise the box is cleared and Save
    // Password is unchecked.
    const LoginRecord* entry = FindHistory(user, true);
    if (entry) {
        UseSavedPassword(*entry);
        m_pChkSavePsw->setChecked(true);
    } else {
        DropSavedPassword();
        m_pEditPsw->clear();
        m_pChkSavePsw->setChecked(false);
    }
}

void CLoginDlg::ShowMsg(UINT id) { ShowMsgText(LoadStringW(id)); }

void CLoginDlg::ShowMsgText(const QString& text)
{
    // Messages from before OnInitDialog are dropped.
    if (m_pResMsgDlg)
        m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
}

bool CLoginDlg::eventFilter(QObject* obj, QEvent* e)
{
    // The filter sees events for the whole application, so only key presses aimed at this dialog
    // or its children are handled.
    if (e->type() != QEvent::KeyPress || !obj->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(obj);
    if (w != this && !isAncestorOf(w))
        return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Escape is swallowed, so it cannot close the dialog.
    if (key == Qt::Key_Escape)
        return true;
    // Return or Enter starts a login from any control, including the name box.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        OnBnClickedBtnLogin();
        return true;
    }
    return false;
}

void CLoginDlg::paintEvent(QPaintEvent*)
{
    // The picture depends on the mode and the language; Simplified Chinese is the default.
    const char* picture = "Login_ch.jpg";
    if (m_nMode == LOGINDLG_CONFIRM)
        picture = "LoginOut.jpg";
    else if (StringTable::Language() == StringTable::LANG_TRADITIONAL_CHINESE)
        picture = "Login_tc.jpg";
    else if (StringTable::Language() == StringTable::LANG_ENGLISH)
        picture = "Login_en.jpg";
    else if (StringTable::Language() == StringTable::LANG_RUSSIAN)
        picture = "Login_rus.jpg";
    else if (StringTable::Language() == StringTable::LANG_TURKISH)
        picture = "Login_tk.jpg";
    QPainter painter(this);
    // The dark fill shows wherever the picture does not cover the face.
    painter.fillRect(rect(), QColor(0x1d, 0x29, 0x36));
    m_gdiManager.DrawImageInRect((GetAppFolder() + "Images/" + picture).c_str(), rect(), &painter);
}

void CLoginDlg::RedrawButtons()
{
    // Called after texts and visibility are settled, so each button takes the finished background
    // behind it.
    for (CGdipButton* b : {m_pBtnLogin, m_pBtnCancel}) {
        b->CaptureParentBackground();
        b->LoadImageFromResource(131, "PNG");
    }
}

void CLoginDlg::LayoutLoginForm()
{
    m_pLblUser->setGeometry(40, 66, 95, 22);
    m_pCmbUser->setGeometry(140, 66, 180, 22);
    m_pLblPsw->setGeometry(40, 96, 95, 22);
    m_pEditPsw->setGeometry(140, 96, 180, 22);
    m_pChkSavePsw->setGeometry(40, 124, 130, 20);
    m_pChkAutoLogin->setGeometry(180, 124, 140, 20);
    m_pChkCloud->setGeometry(40, 148, 150, 20);
    m_pLblCloudSvr->setGeometry(40, 174, 95, 22);
    m_pEditCloudSvr->setGeometry(140, 174, 180, 22);
    m_pChkLoginSvr->setGeometry(40, 200, 150, 20);
    m_pLblSvrIp->setGeometry(40, 202, 60, 20);
    m_pEditSvrIp->setGeometry(100, 201, 110, 21);
    m_pLblSvrPort->setGeometry(220, 202, 40, 20);
    m_pEditSvrPort->setGeometry(262, 201, 53, 21);
    // Both buttons are 62 pixels wide and centred on the 360-pixel face: login runs from x = 103
    // to 165, cancel from 195 to 257.
    m_pBtnLogin->setGeometry(kDlgWidth / 2 - 77, 230, 62, 23);
    m_pBtnCancel->setGeometry(kDlgWidth / 2 + 15, 230, 62, 23);
}

void CLoginDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    OnSize();
}

// Only confirm mode has a layout that depends on size; the guard covers calls made before the
// password box exists.
void CLoginDlg::OnSize()
{
    if (m_nMode != LOGINDLG_CONFIRM || !m_pEditPsw)
        return;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height()), 4.5, 4.5);
    // Rounds the corners of the borderless window with a 4.5-pixel radius.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    // For 360 x 262: y0 = 131 - 35 = 96 and x0 = 180 - 99 = 81, so x1 = 139 and y1 = 91. The
    // password box then sits at y = 128, and the buttons at y = 163 for unlock or y = 196
    // otherwise.
    const int w = width(), h = height();
    const int y0 = h / 2 - 20 - 15;
    const int x0 = w / 2 - 24 - 70 - 5;
    // The Russian label is 24 pixels wider and starts 24 pixels further left.
    if (StringTable::Language() == StringTable::LANG_RUSSIAN)
        m_pLblUser->setGeometry(x0 - 24, y0, 72, 20);
    else
        m_pLblUser->setGeometry(x0, y0, 48, 20);
    m_pLblPsw->setGeometry(x0, y0 + 37, 48, 20);
    const int x1 = x0 + 58, y1 = y0 - 5;
    m_pCmbUser->setGeometry(x1, y1, 140, 20);
    m_pEditPsw->setGeometry(x1, y1 + 37, 140, 20);
    if (m_bUnlock) {
        m_pBtnLogin->setGeometry(w / 2 - 77, y1 + 72, 62, 23);
        m_pBtnCancel->setGeometry(w / 2 + 15, y1 + 72, 62, 23);
    } else {
        m_pChkNoPrompt->setGeometry(x0 + 28, y1 + 70, 170, 23);
        m_pBtnLogin->setGeometry(w / 2 - 77, y1 + 105, 62, 23);
        m_pBtnCancel->setGeometry(w / 2 + 15, y1 + 105, 62, 23);
    }
}

void CLoginDlg::closeEvent(QCloseEvent* e)
{
    // Only Login and Cancel end the dialog.
    if (!m_bEnded)
        e->ignore();
}
