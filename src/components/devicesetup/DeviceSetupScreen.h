// One configuration screen: a form of the device's own parameters over a command session of its
// own. It logs in, reads the parameters (CMD_GET_DEVICE_CONFIG) and writes them on Save
// (CMD_SET_DEVICE_CONFIG), saying in its status line what happened.
#pragma once

#include "components/devicesetup/DeviceConfigParams.h"
#include "components/devicesetup/DeviceSetupTexts.h"

#include <QWidget>
#include <memory>
#include <string>

class CDevLinkCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

class CDeviceSetupScreen : public QWidget {
public:
    // Why a screen cannot reach its device (it then shows the reason and no form).
    enum class Blocked { None, NotLoggedIn, P2p };

    CDeviceSetupScreen(QWidget* pHost, bool bNvr, int nLanguage, Blocked blocked);
    ~CDeviceSetupScreen() override;

    // Logs in and reads the parameters (not for a blocked screen).
    void Connect(const std::string& address, int port, const std::string& user, const std::string& password);
    void Refresh();
    void Save();

    // What the form holds; what the device last answered.
    DeviceConfigParams FormParams() const;
    void SetFormParams(const DeviceConfigParams& p);
    bool HasDeviceParams() const { return m_bHaveParams; }
    QString StatusText() const;
    int SessionId() const { return m_nSession; }

    // Called from the session's events (user-interface thread).
    void OnStatus(int status);
    void OnAnswer(int code, int result, const char* text);

private:
    struct Sink;
    void SetStatus(DeviceSetupText id, const QString& arg = QString());
    void Send(int code, const std::string& text);
    void BuildForm();
    QString T(DeviceSetupText id) const;

    bool m_bNvr = false;
    int m_nLanguage = 0;
    Blocked m_blocked = Blocked::None;
    std::unique_ptr<CDevLinkCtrl> m_pCtrl;
    std::unique_ptr<Sink> m_pSink;
    int m_nSession = -1;
    std::string m_strAddress;     // for log lines
    bool m_bOnline = false;
    bool m_bHaveParams = false;
    int m_nWaitCode = 0;          // the command whose answer is awaited, 0 none
    QTimer* m_pAnswerTimer = nullptr;
    QLabel* m_pStatus = nullptr;
    QComboBox* m_pMainRes = nullptr;
    QSpinBox* m_pMainFps = nullptr;
    QSpinBox* m_pMainKbps = nullptr;
    QComboBox* m_pSubRes = nullptr;
    QSpinBox* m_pSubFps = nullptr;
    QSpinBox* m_pSubKbps = nullptr;
    QLineEdit* m_pTitle = nullptr;
    QComboBox* m_pTimeZone = nullptr;
    QSpinBox* m_pCmdPort = nullptr;
    QSpinBox* m_pVideoPort = nullptr;
    QSpinBox* m_pWebPort = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QPushButton* m_pSave = nullptr;
};
