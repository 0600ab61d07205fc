// Hosts of the devices' own configuration screens (components/devicesetup): the configuration
// centre's remote-configuration page, and the pop-up each video manager keeps for its windows'
// "remote configuration" command.
#pragma once

#include "platform/Wnd.h"

#include <QColor>
#include <QString>
#include <functional>

struct DevInfoRecord;

// The language text of the device screen for a language id ("zh-cn", "en", "zh-tw", "rs").
const char* RemoteConfigLanguageText(int nLanguage);
// The NVR screen's language code for a language id (0, 1 or 2).
int RemoteConfigNvrLanguageCode(int nLanguage);
// The device screen's address and port for a record on the page: a cloud device gets
// "p2p://<DevDomainName>" and port 0.
void RemoteConfigPageAddress(const DevInfoRecord& dev, QString& address, int& port);
// Lets the NVR screen reach the open command-channel login of an address (the logged-in records).
void InstallRemoteConfigLoginLookup();

class CDlgRemoteConfig : public CDialog {
public:
    enum { IDD = 340 };
    explicit CDlgRemoteConfig(QWidget* pParent = nullptr);
    ~CDlgRemoteConfig() override;

    BOOL OnInitDialog() override;
    // The device chosen in the centre's device tree (null: nothing).
    void ShowRemoteConfig(const DevInfoRecord* pDev);
    void HideRemoteConfig();
    // Where the page's messages go (the device list panel's message box).
    std::function<void(const QString& text)> m_fnShowMsg;

    int m_hCfgDlg = -1;
    int m_bNvrCfgShown = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void reject() override {}
};

class CRemoteConfigModel : public CDialog {
public:
    enum { IDD = 367 };
    // `pSizeFrom`: the centre's remote-configuration page, whose size the window takes (null: a
    // default size).
    explicit CRemoteConfigModel(QWidget* pParent = nullptr, QWidget* pSizeFrom = nullptr);
    ~CRemoteConfigModel() override;

    BOOL OnInitDialog() override;
    void ShowRemoteConfig(const DevInfoRecord& dev);
    void OnCancel();
    // Closes the open screen as the window goes (the video manager's destruction).
    void DestroyRemoteConfig();

    const DevInfoRecord* m_pDevInfo = nullptr;
    int m_hCfgDlg = 0;

protected:
    void reject() override { OnCancel(); }

private:
    QWidget* m_pSizeFrom = nullptr;
    int m_nDevType = -1;   // the shown record's DevType (the caller's copy may not outlive the call)
};
