// The program's own message box: every window that reports to the operator owns one hidden,
// modeless box and shows its messages in it. The box sizes itself to the text, shows itself
// topmost over its owner and returns at once. Kind 9 asks whether to stop all live video.
#pragma once

#include "platform/Wnd.h"

#include <QString>

class QLabel;
class QPushButton;

constexpr int RESMSG_NOTICE = 2;
constexpr int RESMSG_CONFIRM_STOPALL = 9;

class CResMsgDlg : public CDialog {
public:
    enum { IDD = 209, IDC_OK = 1000, IDC_CANCEL = 1001, IDC_TEXT = 1284 };

    // The owner passes itself; the box is then created with Create() and stays hidden.
    explicit CResMsgDlg(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;
    void ShowMsg(const QString& text, int kind);
    void ShowMsg(const wchar_t* text, int kind) { ShowMsg(QString::fromWCharArray(text ? text : L""), kind); }
    // The same for a narrow (UTF-8) text; each line is measured by its own extent.
    void ShowMsgA(const char* text, int kind);
    void OnBnClickedOk();
    void OnBnClickedCancel();

    // The live-view tool bar's "stop all screens": installed by the main window once its tool
    // bar exists. Until then the question's OK only hides the box (and says so in the log).
    static void SetStopAllScreensHandler(void (*handler)());

    BOOL m_bConfirmStopAll = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Place(const QString& text, int width, int height, int kind);

    QPushButton* m_pBtnOk;
    QPushButton* m_pBtnCancel;
    QLabel* m_pText;
};
