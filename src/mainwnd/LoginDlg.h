// The login dialog: the start-up login against the local users (or the cloud account), the
// confirmation of the logged-in user's password before the program closes, and the unlock of a
// locked screen. It keeps the history of the last five logins and may log in by itself with the
// last one when its password was saved.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include "app/DevInfoRecord.h"

#include <QString>
#include <list>
#include <string>

class CGdipButton;
class CResMsgDlg;
class CTransparentStatic;
class QCheckBox;
class QComboBox;
class QLineEdit;
struct LoginRecord;

// The uses of the dialog (constructor arguments mode and unlock).
enum LoginDlgMode { LOGINDLG_LOGIN = 0, LOGINDLG_CONFIRM = 1 };

class CLoginDlg : public CDialog {
public:
    enum { IDD = 130 };

    CLoginDlg(QWidget* pParent, int nMode, int bUnlock);
    ~CLoginDlg() override;

    // Runs the dialog modally. An automatic login that succeeds ends it before it is shown. With
    // QV_AUTOANSWER set (no operator: headless runs) a dialog that would wait ends with Cancel.
    int DoModal();
    BOOL OnInitDialog() override;
    // Ends the dialog, also while it is still being set up.
    void EndDialog(int result);

    void OnBnClickedBtnLogin();
    void OnBnClickedBtnCancel();
    void OnBnClickedCheckAutoLogin();
    void OnBnClickedCheckSavePsw();
    void OnBnClickedCheckCloud();
    void OnBnClickedCheckLoginSvr();
    void OnBnClickedCheckNoPrompt();
    void OnCbnSelchangeUser();

    // Fills g_UserRights from the role of that name (all 0 when there is none).
    static void SetUserRights(const char* roleName);
    // Records the current login in the history (at most five entries) and saves the user file.
    void SaveLoginHistory();

    // True while the password box stands for the saved password of the history (the box itself
    // shows only a placeholder; typing in it drops the saved password).
    bool IsSavedPasswordInUse() const { return m_bSavedPswInUse; }

    int m_nMode;
    int m_bUnlock;
    CResMsgDlg* m_pResMsgDlg = nullptr;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override {}

private:
    void FillUserCombo();
    void RedrawButtons();
    void LayoutLoginForm();
    void OnSize();
    void ShowMsg(UINT id);
    void ShowMsgText(const QString& text);
    void UseSavedPassword(const LoginRecord& entry);
    void DropSavedPassword();
    // The digest to log in with: the saved one while the box is untouched, else the typed
    // password's. Empty when there is neither.
    std::string SettleDigest(const std::string& user, const std::string& password) const;
    bool CheckLoginServer();
    // The cloud branch of the login: the request runs on the cloud worker, its answer comes back
    // to OnCloudLoginAnswer.
    void CloudLogin(const std::string& user, const std::string& digest);
    struct CloudLoginResult {
        int nResult = 0;                      // the client's result code
        int nErr = 0;                         // the answer's err
        std::list<DevInfoRecord> records;     // the account's device records
    };
    void OnCloudLoginAnswer(CloudLoginResult& result, const std::string& user, const std::string& digest);
    void SetCloudLoginRunning(bool bRunning);
    // `utf8Digest`: the digest of the typed password's UTF-8 bytes when they differ from its code
    // page bytes ("" otherwise); a user record may hold a digest of that form.
    void LocalLogin(const std::string& user, const std::string& digest, const std::string& utf8Digest);
    QString UserText() const;
    QString PasswordText() const;

    CGdiManger m_gdiManager;
    CGdipButton* m_pBtnLogin;
    CGdipButton* m_pBtnCancel;
    CTransparentStatic* m_pLblUser;
    CTransparentStatic* m_pLblPsw;
    CTransparentStatic* m_pLblCloudSvr;
    CTransparentStatic* m_pLblSvrIp;
    CTransparentStatic* m_pLblSvrPort;
    QComboBox* m_pCmbUser;
    QLineEdit* m_pEditPsw;
    QLineEdit* m_pEditCloudSvr;
    QLineEdit* m_pEditSvrIp;
    QLineEdit* m_pEditSvrPort;
    QCheckBox* m_pChkSavePsw;
    QCheckBox* m_pChkAutoLogin;
    QCheckBox* m_pChkCloud;
    QCheckBox* m_pChkLoginSvr;
    QCheckBox* m_pChkNoPrompt;

    bool m_bSavedPswInUse = false;
    std::string m_strSavedPswUser;   // the history user the saved password belongs to
    std::string m_strSavedDigest;
    std::string m_strLoginDigest;    // the digest of the login being recorded
    bool m_bEnded = false;
    bool m_bCloudLoginRunning = false;
    int m_nEndResult = IDCANCEL;
};
