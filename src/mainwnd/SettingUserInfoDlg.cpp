/*
 * Builds the user, group and role management page and passes each edit to m_store. The page's
 * control arrays are filled from parallel id and string-id tables by index, so each pair of tables
 * must keep its order. A click reads every box into UserPageBoxes, and the store decides what
 * happens. Apply then turns the returned effect bits, message and save failure into changes to the
 * boxes, lists, trees and message window. The Show methods select a record in the store and copy
 * it to the boxes; a stored password is represented by a placeholder mark and two flags, never
 * loaded into a box. resizeEvent lays the page out from its height once OnInitDialog has run.
 */
#include "mainwnd/SettingUserInfoDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UserInfoFile.h"
#include "app/XmlFieldTable.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WndFit.h"
#include "platform/Text.h"
#include "ui/GdipButton.h"
#include "ui/ResMsgDlg.h"
#include "ui/TGroupBox.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <vector>

namespace {

// What a password box shows while it stands for the stored password: never the digest itself.
const QString kStoredPasswordMark = QStringLiteral("\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");

// Each id table pairs by index with the string-id table after it. kButtonIds also pairs with the
// handler table in the constructor.
constexpr int kFrameIds[4] = {CSettingUserInfoDlg::IDC_FRAME_GROUP, CSettingUserInfoDlg::IDC_FRAME_USER,
                              CSettingUserInfoDlg::IDC_FRAME_ROLE, CSettingUserInfoDlg::IDC_FRAME_TITLE};
constexpr UINT kFrameTexts[4] = {650, 656, 664, 720};
constexpr int kLabelIds[9] = {CSettingUserInfoDlg::IDC_STATIC_GROUPNAME, CSettingUserInfoDlg::IDC_STATIC_GROUPROLE,
                              CSettingUserInfoDlg::IDC_STATIC_USERNAME,  CSettingUserInfoDlg::IDC_STATIC_USERGROUP,
                              CSettingUserInfoDlg::IDC_STATIC_NEWPSW,    CSettingUserInfoDlg::IDC_STATIC_CONFIRMPSW,
                              CSettingUserInfoDlg::IDC_STATIC_ROLENAME,  CSettingUserInfoDlg::IDC_STATIC_RIGHTS,
                              CSettingUserInfoDlg::IDC_STATIC_TITLE};
constexpr UINT kLabelTexts[9] = {651, 652, 657, 658, 659, 660, 665, 666, 721};
constexpr int kButtonIds[10] = {CSettingUserInfoDlg::IDC_BTN_GROUP_MODIFY, CSettingUserInfoDlg::IDC_BTN_GROUP_DEL,
                                CSettingUserInfoDlg::IDC_BTN_GROUP_ADD,    CSettingUserInfoDlg::IDC_BTN_USER_MODIFY,
                                CSettingUserInfoDlg::IDC_BTN_USER_DEL,     CSettingUserInfoDlg::IDC_BTN_USER_ADD,
                                CSettingUserInfoDlg::IDC_BTN_ROLE_MODIFY,  CSettingUserInfoDlg::IDC_BTN_ROLE_DEL,
                                CSettingUserInfoDlg::IDC_BTN_ROLE_ADD,     CSettingUserInfoDlg::IDC_BTN_SAVE_TITLE};
constexpr UINT kButtonTexts[10] = {653, 654, 655, 661, 662, 663, 673, 674, 675, 722};
// Play, Record, Alarm, PTZ, Config management, Advanced operation.
constexpr int kCheckIds[6] = {CSettingUserInfoDlg::IDC_CHECK_PLAY, CSettingUserInfoDlg::IDC_CHECK_RECORD,
                              CSettingUserInfoDlg::IDC_CHECK_ALARM, CSettingUserInfoDlg::IDC_CHECK_PTZ,
                              CSettingUserInfoDlg::IDC_CHECK_CONFIG, CSettingUserInfoDlg::IDC_CHECK_ADVANCED};
constexpr UINT kCheckTexts[6] = {667, 668, 669, 670, 671, 672};
// Indices into m_pChecks, in the order of kCheckIds.
enum { CHK_PLAY, CHK_RECORD, CHK_ALARM, CHK_PTZ, CHK_CONFIG, CHK_ADVANCED };

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
// A null pointer gives an empty string.
QString Wide(const char* s) { return QString::fromUtf8(s ? s : ""); }

QLineEdit* MakeUserEdit(QWidget* parent, int id)
{
    auto* e = new QLineEdit(parent);
    CWndCore::SetDlgCtrlID(e, id);
    e->setMaxLength(256);
    return e;
}

// Selects the entry of exactly that text; the selection stays when there is none.
void SelectExact(QComboBox* box, const char* text)
{
    // Example: with entries "ops" and "Ops", the text "ops" selects only the first. A name not in
    // the list leaves the current entry.
    const int i = box->findText(Wide(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

void Fill(QComboBox* box, const std::vector<std::string>& names)
{
    box->clear();
    for (const std::string& n : names)
        box->addItem(QString::fromStdString(n));
    // An empty list leaves index -1, so currentText then reads as an empty name.
    if (box->count() > 0)
        box->setCurrentIndex(0);
}

} // namespace

CSettingUserInfoDlg::CSettingUserInfoDlg(QWidget* pParent) : CChildPageDlg(pParent)
{
    for (int i = 0; i < 4; ++i) {
        m_pFrames[i] = new CTGroupBox(this);
        SetDlgCtrlID(m_pFrames[i], kFrameIds[i]);
    }
    for (int i = 0; i < 9; ++i) {
        m_pLabels[i] = new CTransparentStatic(this);
        SetDlgCtrlID(m_pLabels[i], kLabelIds[i]);
    }
    for (int i = 0; i < 10; ++i) {
        m_pButtons[i] = new CGdipButton(this);
        SetDlgCtrlID(m_pButtons[i], kButtonIds[i]);
    }
    m_pCmbRole = new QComboBox(this);
    SetDlgCtrlID(m_pCmbRole, IDC_COMBO_GROUPROLE);
    m_pCmbGroup = new QComboBox(this);
    SetDlgCtrlID(m_pCmbGroup, IDC_COMBO_USERGROUP);
    m_pEditGroup = MakeUserEdit(this, IDC_EDIT_GROUPNAME);
    m_pEditUser = MakeUserEdit(this, IDC_EDIT_USERNAME);
    m_pEditPsw = MakeUserEdit(this, IDC_EDIT_NEWPSW);
    m_pEditPsw->setEchoMode(QLineEdit::Password);
    m_pEditConfirm = MakeUserEdit(this, IDC_EDIT_CONFIRMPSW);
    m_pEditConfirm->setEchoMode(QLineEdit::Password);
    m_pEditRole = MakeUserEdit(this, IDC_EDIT_ROLENAME);
    m_pEditTitle = new QLineEdit(this);
    SetDlgCtrlID(m_pEditTitle, IDC_EDIT_TITLE);
    for (int i = 0; i < 6; ++i) {
        m_pChecks[i] = new QCheckBox(this);
        SetDlgCtrlID(m_pChecks[i], kCheckIds[i]);
        m_pChecks[i]->setAutoFillBackground(false);
    }
    m_pChecks[CHK_ADVANCED]->hide(); // HighLeve gates nothing

    // Typing in a password box ends its standing for the stored password.
    connect(m_pEditPsw, &QLineEdit::textEdited, this, [this]() {
        // textEdited fires only for typing, not for clear() or setText(). SetPasswordBoxesShown
        // can therefore clear the boxes without dropping the flags it sets.
        m_bPswAsShown = 0;
        m_pEditPsw->setPlaceholderText(QString());
    });
    connect(m_pEditConfirm, &QLineEdit::textEdited, this, [this]() {
        m_bConfirmAsShown = 0;
        m_pEditConfirm->setPlaceholderText(QString());
    });
    // The order matches kButtonIds, so button i calls handler i.
    void (CSettingUserInfoDlg::*handlers[10])() = {
        &CSettingUserInfoDlg::OnBnClickedBtnGroupModify, &CSettingUserInfoDlg::OnBnClickedBtnGroupDel,
        &CSettingUserInfoDlg::OnBnClickedBtnGroupAdd,    &CSettingUserInfoDlg::OnBnClickedBtnUserModify,
        &CSettingUserInfoDlg::OnBnClickedBtnUserDel,     &CSettingUserInfoDlg::OnBnClickedBtnUserAdd,
        &CSettingUserInfoDlg::OnBnClickedBtnRoleModify,  &CSettingUserInfoDlg::OnBnClickedBtnRoleDel,
        &CSettingUserInfoDlg::OnBnClickedBtnRoleAdd,     &CSettingUserInfoDlg::OnBnClickedBtnSaveTitle};
    for (int i = 0; i < 10; ++i) {
        auto handler = handlers[i];
        connect(m_pButtons[i], &QPushButton::clicked, this, [this, handler]() { (this->*handler)(); });
    }
    // The store asks through this callback; the answer is true only when the user clicks OK.
    m_store.m_fnConfirm = [this](UINT nMsg) {
        return ShowMessageBox(this, LoadStringW(nMsg), QStringLiteral("QV"), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
    };
}

CSettingUserInfoDlg::~CSettingUserInfoDlg() { delete m_pResMsgDlg; }

BOOL CSettingUserInfoDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetBackground("Pagebk.jpg");
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();
    FillRoleCombo();
    FillGroupCombo();
    for (int i = 0; i < 4; ++i)
        SetCtrlTextW(this, kFrameIds[i], LoadStringW(kFrameTexts[i]));
    for (int i = 0; i < 9; ++i)
        SetCtrlTextW(this, kLabelIds[i], LoadStringW(kLabelTexts[i]));
    for (int i = 0; i < 6; ++i)
        SetCtrlTextW(this, kCheckIds[i], LoadStringW(kCheckTexts[i]));
    for (int i = 0; i < 10; ++i) {
        m_pButtons[i]->LoadImageFromResource(190, "PNG");
        m_pButtons[i]->SetCaption(LoadStringW(kButtonTexts[i]));
    }
    m_pEditTitle->setText(Wide(g_strDispInfo.c_str()));
    // resizeEvent does nothing before this flag. The call below then lays the page out with the
    // captions just loaded, which NeededWidth measures.
    m_bInited = 1;
    resizeEvent(nullptr);
    return 1;
}

void CSettingUserInfoDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    const int W = width(), H = height();
    // q, r and c are a quarter, a half and three quarters of H-55. Example: H 655 gives q 150, r
    // 300 and c 450, so the group, user and role frames start at 0, 175 and 350, and the title
    // frame starts at 525.
    const int q = (H - 55) / 4;
    const int r = (2 * H - 110) / 4;
    const int c = (3 * H - 165) / 4;
    auto at = [this](int id, int x, int y, int w, int h = 23) {
        if (QWidget* ctl = GetDlgItem(id))
            ctl->setGeometry(x, y, w, h);
    };
    at(IDC_FRAME_GROUP, 3, 0, W - 14, q);
    at(IDC_FRAME_USER, 3, q + 25, W - 14, q);
    at(IDC_FRAME_ROLE, 3, r + 50, W - 14, q);
    // Captions and boxes at their places where the captions fit; a longer caption moves what
    // follows it to the right (the user rows keep their columns lined up).
    using WndFit::Spot;
    auto spot = [this](int id, int x, int y, int w, int h = 23) { return Spot{GetDlgItem(id), x, y, w, h}; };
    WndFit::FlowRows({{spot(IDC_STATIC_GROUPNAME, 10, 30, 130), spot(IDC_EDIT_GROUPNAME, 145, 30, 130),
                       spot(IDC_STATIC_GROUPROLE, 290, 30, 160), spot(IDC_COMBO_GROUPROLE, 450, 30, 150)}},
                     0, QPoint(0, 0));
    WndFit::FlowRows({{spot(IDC_STATIC_USERNAME, 14, q + 55, 60), spot(IDC_EDIT_USERNAME, 95, q + 55, 150),
                       spot(IDC_STATIC_USERGROUP, 250, q + 55, 150), spot(IDC_COMBO_USERGROUP, 385, q + 55, 150)},
                      {spot(IDC_STATIC_NEWPSW, 14, q + 85, 80), spot(IDC_EDIT_NEWPSW, 95, q + 85, 150),
                       spot(IDC_STATIC_CONFIRMPSW, 250, q + 85, 150), spot(IDC_EDIT_CONFIRMPSW, 385, q + 85, 150)}},
                     4, QPoint(0, 0), 6);
    WndFit::FlowRows({{spot(IDC_STATIC_ROLENAME, 14, r + 80, 100), spot(IDC_EDIT_ROLENAME, 120, r + 80, 150)}}, 0,
                     QPoint(0, 0));
    // The rights in a row; where the page is too narrow for their places, side by side as they fit.
    const bool wide = g_nScreenWidth >= 1280;
    std::vector<Spot> rights = {spot(IDC_STATIC_RIGHTS, 14, r + 110, wide ? 150 : 100)};
    // Two column sets, chosen by the screen width rather than the page width.
    const int checkX[5] = {wide ? 170 : 120, wide ? 320 : 220, wide ? 470 : 320, wide ? 660 : 460, wide ? 850 : 600};
    const int checkW[5] = {wide ? 150 : 100, wide ? 150 : 100, wide ? 150 : 100, wide ? 190 : 140, wide ? 190 : 140};
    // The row order differs from kCheckIds: configuration comes before PTZ, and the hidden
    // advanced box is left out.
    const int checkIds[5] = {IDC_CHECK_PLAY, IDC_CHECK_RECORD, IDC_CHECK_ALARM, IDC_CHECK_CONFIG, IDC_CHECK_PTZ};
    // Example: on a wide screen the last box ends at 850+190=1040, so W must be at least 1060.
    // Otherwise each x and width is passed as 0, with a spacing of 12 instead of 4.
    const bool roomy = checkX[4] + checkW[4] <= W - 20;
    for (int i = 0; i < 5; ++i)
        rights.push_back(spot(checkIds[i], roomy ? checkX[i] : 0, r + 110, roomy ? checkW[i] : 0));
    WndFit::FlowRows({rights}, 0, QPoint(0, 0), roomy ? 4 : 12);
    // The add, delete and modify buttons of each section share one row below that section's
    // fields.
    const int rows[3] = {70, q + 125, r + 150};
    const int addIds[3] = {IDC_BTN_GROUP_ADD, IDC_BTN_USER_ADD, IDC_BTN_ROLE_ADD};
    const int delIds[3] = {IDC_BTN_GROUP_DEL, IDC_BTN_USER_DEL, IDC_BTN_ROLE_DEL};
    const int modIds[3] = {IDC_BTN_GROUP_MODIFY, IDC_BTN_USER_MODIFY, IDC_BTN_ROLE_MODIFY};
    for (int i = 0; i < 3; ++i)
        WndFit::FlowRows({{spot(addIds[i], 19, rows[i], 77, 28), spot(delIds[i], 101, rows[i], 77, 28),
                           spot(modIds[i], 183, rows[i], 77, 28)}},
                         0, QPoint(0, 0));
    at(IDC_FRAME_TITLE, 3, c + 75, W - 14, 100);
    const int titleW = std::max(80, WndFit::NeededWidth(GetDlgItem(IDC_STATIC_TITLE), WndFit::PageFont(GetDlgItem(IDC_STATIC_TITLE))));
    at(IDC_STATIC_TITLE, 14, c + 103, titleW, 25);
    // The title box starts at x 95 at least and always past the caption plus 4 pixels. It ends 75
    // pixels before the right edge, leaving room for the save button at W-70.
    at(IDC_EDIT_TITLE, std::max(95, 14 + titleW + 4), c + 105, W - 75 - std::max(95, 14 + titleW + 4));
    at(IDC_BTN_SAVE_TITLE, W - 70, c + 105, 50);
}

// ---- what the tree shows ----

void CSettingUserInfoDlg::SetPasswordBoxesShown(bool shown)
{
    m_pEditPsw->clear();
    m_pEditConfirm->clear();
    // Both flags and both placeholders are set together, so both boxes represent the stored
    // password or neither does.
    m_bPswAsShown = m_bConfirmAsShown = shown ? 1 : 0;
    m_pEditPsw->setPlaceholderText(shown ? kStoredPasswordMark : QString());
    m_pEditConfirm->setPlaceholderText(shown ? kStoredPasswordMark : QString());
}

void CSettingUserInfoDlg::ShowUser(const UserRecord* pUser)
{
    // The boxes are filled from the store's m_curUser after SelectUser, not from pUser directly.
    m_store.SelectUser(pUser);
    const UserRecord& u = m_store.m_curUser;
    m_pEditUser->setText(Wide(u.UserName));
    SelectExact(m_pCmbGroup, u.GroupName);
    // The stored digest is never put into a box: the boxes stand for it while left alone.
    SetPasswordBoxesShown(pUser && u.Password[0]);
    // The user named "admin" keeps its name and group: both controls are disabled.
    const bool admin = std::string(u.UserName) == "admin";
    m_pEditUser->setEnabled(!admin);
    m_pCmbGroup->setEnabled(!admin);
}

void CSettingUserInfoDlg::ShowUserGroup(const UserGroupRecord* pGroup)
{
    m_store.SelectGroup(pGroup);
    const UserGroupRecord& g = m_store.m_curGroup;
    m_pEditGroup->setText(Wide(g.GroupName));
    SelectExact(m_pCmbRole, g.RoleName);
    // The user group list also moves to this group, and the user boxes are emptied and re-enabled.
    SelectExact(m_pCmbGroup, g.GroupName);
    m_pEditUser->clear();
    SetPasswordBoxesShown(false);
    m_pEditUser->setEnabled(true);
    m_pCmbGroup->setEnabled(true);
    // The group named "default" can't be modified or deleted here; ShowRole keeps the same rule
    // for the role named "default".
    const bool builtIn = std::string(g.GroupName) == "default";
    GetDlgItem(IDC_BTN_GROUP_MODIFY)->setEnabled(!builtIn);
    GetDlgItem(IDC_BTN_GROUP_DEL)->setEnabled(!builtIn);
}

void CSettingUserInfoDlg::ShowRole(const RoleRecord* pRole)
{
    m_store.SelectRole(pRole);
    const RoleRecord& r = m_store.m_curRole;
    m_pEditRole->setText(Wide(r.RoleName));
    // The play check shows SurPTZ and the configuration check shows UserManager; ReadBoxes writes
    // them back the same way.
    m_pChecks[CHK_PLAY]->setChecked(r.SurPTZ != 0);
    m_pChecks[CHK_RECORD]->setChecked(r.Record != 0);
    m_pChecks[CHK_ALARM]->setChecked(r.Alarm != 0);
    m_pChecks[CHK_PTZ]->setChecked(r.PTZ != 0);
    m_pChecks[CHK_CONFIG]->setChecked(r.UserManager != 0);
    m_pChecks[CHK_ADVANCED]->setChecked(r.HighLeve != 0);
    const bool builtIn = std::string(r.RoleName) == "default";
    GetDlgItem(IDC_BTN_ROLE_MODIFY)->setEnabled(!builtIn);
    GetDlgItem(IDC_BTN_ROLE_DEL)->setEnabled(!builtIn);
}

void CSettingUserInfoDlg::FillRoleCombo() { Fill(m_pCmbRole, CUserInfoStore::SortedRoleNames()); }

void CSettingUserInfoDlg::FillGroupCombo() { Fill(m_pCmbGroup, CUserInfoStore::SortedGroupNames()); }

// ---- the buttons ----

UserPageBoxes CSettingUserInfoDlg::ReadBoxes() const
{
    UserPageBoxes b;
    b.groupName = Utf8(m_pEditGroup->text());
    b.groupRole = Utf8(m_pCmbRole->currentText());
    b.userName = Utf8(m_pEditUser->text());
    b.userGroup = Utf8(m_pCmbGroup->currentText());
    b.password = Utf8(m_pEditPsw->text());
    b.confirm = Utf8(m_pEditConfirm->text());
    // The texts are empty while these flags are set, because typing clears the flags.
    b.passwordAsShown = m_bPswAsShown != 0;
    b.confirmAsShown = m_bConfirmAsShown != 0;
    b.roleName = Utf8(m_pEditRole->text());
    b.rights.SurPTZ = m_pChecks[CHK_PLAY]->isChecked() ? 1 : 0;
    b.rights.Record = m_pChecks[CHK_RECORD]->isChecked() ? 1 : 0;
    b.rights.Alarm = m_pChecks[CHK_ALARM]->isChecked() ? 1 : 0;
    b.rights.PTZ = m_pChecks[CHK_PTZ]->isChecked() ? 1 : 0;
    b.rights.UserManager = m_pChecks[CHK_CONFIG]->isChecked() ? 1 : 0;
    b.rights.HighLeve = m_pChecks[CHK_ADVANCED]->isChecked() ? 1 : 0;
    return b;
}

void CSettingUserInfoDlg::ShowMsg(UINT id)
{
    if (m_pResMsgDlg)
        m_pResMsgDlg->ShowMsg(LoadStringW(id), RESMSG_NOTICE);
}

void CSettingUserInfoDlg::Apply(const UserPageOutcome& out)
{
    // Effects run in a fixed order: the lists are refilled before the user part resets the group
    // list to its first entry.
    const unsigned e = out.nEffects;
    if (e & UPE_CLEAR_GROUP) {
        m_pEditGroup->clear();
        if (m_pCmbRole->count() > 0)
            m_pCmbRole->setCurrentIndex(0);
    }
    if (e & UPE_FILL_ROLES)
        FillRoleCombo();
    if (e & UPE_FILL_GROUPS)
        FillGroupCombo();
    if (g_pMainDlg && (e & UPE_USER_TREE))
        g_pMainDlg->RefreshUserTree();
    if (g_pMainDlg && (e & UPE_ROLE_TREE))
        g_pMainDlg->RefreshRoleTree();
    if (e & UPE_CLEAR_USER) {
        m_pEditUser->clear();
        SetPasswordBoxesShown(false);
        if (m_pCmbGroup->count() > 0)
            m_pCmbGroup->setCurrentIndex(0);
    }
    if (e & UPE_CLEAR_ROLE) {
        m_pEditRole->clear();
        for (QCheckBox* c : m_pChecks)
            c->setChecked(false);
    }
    // The too-long message takes two arguments, the field's caption and its limit; other messages
    // show as loaded.
    if (out.nMsg == IDS_TEXT_TOO_LONG) {
        if (m_pResMsgDlg)
            m_pResMsgDlg->ShowMsg(LoadStringW(IDS_TEXT_TOO_LONG).arg(LoadStringW(out.nFieldLabel)).arg(out.nLimit),
                                  RESMSG_NOTICE);
    } else if (out.nMsg != 0) {
        ShowMsg(out.nMsg);
    }
    if (out.bSaveFailed)
        ShowConfigSaveFailure(this, "UserInfo.xml");
}

// Each button follows the same path: read all boxes, let the store act, then apply its outcome.
void CSettingUserInfoDlg::OnBnClickedBtnGroupAdd() { Apply(m_store.GroupAdd(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnGroupDel() { Apply(m_store.GroupDel(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnGroupModify() { Apply(m_store.GroupModify(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnUserAdd() { Apply(m_store.UserAdd(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnUserDel() { Apply(m_store.UserDel(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnUserModify() { Apply(m_store.UserModify(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnRoleAdd() { Apply(m_store.RoleAdd(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnRoleDel() { Apply(m_store.RoleDel(ReadBoxes())); }
void CSettingUserInfoDlg::OnBnClickedBtnRoleModify() { Apply(m_store.RoleModify(ReadBoxes())); }

void CSettingUserInfoDlg::OnBnClickedBtnSaveTitle()
{
    const std::string text = Utf8(m_pEditTitle->text());
    // With the main window, its marquee setter takes the text. Otherwise only g_strDispInfo is
    // set, which OnInitDialog shows next time.
    if (g_pMainDlg)
        g_pMainDlg->SetMarqueeText(text.c_str());
    else
        g_strDispInfo = text;
    const bool saved = SaveUserInfo();
    // The saved message shows whatever the result; on failure the failure message follows it.
    ShowMsg(723);
    if (!saved)
        ShowConfigSaveFailure(this, "UserInfo.xml");
}
