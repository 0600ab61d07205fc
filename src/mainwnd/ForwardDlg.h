// The relay server page of the system settings ("Forward Service Setting"): the local address and
// port the server listens on, the number of forwarded videos and of users, and starting or
// stopping the server. The settings live in "Config/ForwardInfo.xml"; a server that was running
// starts again 10 s after a local login.
#pragma once

#include "mainwnd/ChildPageDlg.h"

#include <QString>
#include <QStringList>

class CTransparentStatic;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CForwardDlg : public CChildPageDlg {
public:
    enum {
        IDD = 336,
        IDC_STATIC_PORT = 1009,
        IDC_EDIT_PORT = 1010,
        IDC_STATIC_USERCOUNT = 1011,
        IDC_EDIT_USERCOUNT = 1012,
        IDC_EDIT_CHANNELCOUNT = 1050,
        IDC_STATIC_RUN = 1368,
        IDC_CHECK_RUN = 1369,
        IDC_STATIC_IP = 1370,
        IDC_COMBO_IP = 1371,
        IDC_STATIC_CHANNELCOUNT = 1372,
        IDC_BTN_OK = 1373,
        IDC_BTN_MODIFY = 1390,
    };
    static constexpr UINT_PTR TIMER_LOAD_FORWARD = 1001;

    explicit CForwardDlg(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    void OnBnClickedOk();
    void OnBnClickedBtnModify();
    void OnEnChangeChannelCount();
    void OnEnChangeUserCount();
    // Timer 1001, once: reads the file and starts the server when it was running.
    void LoadForwardInfo();
    // Writes the page's values into "Config/ForwardInfo.xml" when that file can be loaded.
    void SaveForwardInfo();

    // The workstation's IPv4 addresses of every interface that is up, loopback last.
    static QStringList LocalAddresses();

    int m_bRunning = 0;


private:
    // Controls to values and back.
    void TakeValues();
    void ShowValues();
    // The pulls that only relay clients used end; every relay session of a stream object closes.
    void StopForwardedStreams();
    void ShowMsg(UINT id);

    QString m_strAddress;
    QString m_strPort;
    QString m_strUserCount;
    QString m_strChannelCount;
    int m_bRunChecked = 0;

    CTransparentStatic* m_pLblRun;
    QCheckBox* m_pChkRun;
    CTransparentStatic* m_pLblIp;
    QComboBox* m_pCmbIp;
    CTransparentStatic* m_pLblPort;
    QLineEdit* m_pEditPort;
    CTransparentStatic* m_pLblChannelCount;
    QLineEdit* m_pEditChannelCount;
    CTransparentStatic* m_pLblUserCount;
    QLineEdit* m_pEditUserCount;
    QPushButton* m_pBtnOk;
    QPushButton* m_pBtnModify;
};
