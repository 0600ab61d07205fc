// The storage page of the system settings: the folder where manual recordings and snapshots go,
// kept in the logged-in user's login record. Other panels read m_strSavePath.
#pragma once

#include "mainwnd/ChildPageDlg.h"

#include <QString>
#include <functional>
#include <string>

class CGdipButton;
class CTransparentStatic;
class QLineEdit;

class CSettingSavePath : public CChildPageDlg {
public:
    enum { IDD = 277, IDC_STATIC_PATH = 1004, IDC_EDIT_PATH = 1048, IDC_BTN_BROWSE = 1189, IDC_BTN_SAVE = 1312, IDC_BTN_CANCEL = 1001 };

    explicit CSettingSavePath(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    void OnBnClickedBtnBrowse();
    void OnBnClickedBtnSave();
    void OnBnClickedBtnCancel();
    // The path box shows the saved path again (a browsed path that was not saved is dropped).
    void RestoreSavedPath();
    QLineEdit* PathBox() const { return m_pEditPath; }

    // The save path as last loaded or saved ("" means the program folder).
    std::string m_strSavePath;

    // The folder browser (owner, title, folder to start in); "" when cancelled. The desktop's
    // folder dialog unless replaced.
    static std::function<QString(QWidget* pOwner, const QString& title, const QString& start)> s_fnBrowseFolder;

private:
    CTransparentStatic* m_pLabel;
    QLineEdit* m_pEditPath;
    CGdipButton* m_pBtnBrowse;
    CGdipButton* m_pBtnSave;
    CGdipButton* m_pBtnCancel;
};
