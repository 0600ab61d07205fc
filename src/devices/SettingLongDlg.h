// The HTML configuration page of the configuration centre: it bridges its page's requests to the
// device command channel (send a command, ask a setting, ask the data to play a device's video)
// and answers through the page's elements and script functions. Created hidden by the centre.
#pragma once

#include "devices/HtmlPageHost.h"
#include "platform/Wnd.h"

#include <QString>

class CResMsgDlg;

class CSettingLongDlg : public CDialog {
public:
    enum { IDD = 213, IDR_HTML = 1309 };
    // What the save handler writes nothing for (the settings query has answered itself).
    static constexpr int kNoResult = -10000;

    explicit CSettingLongDlg(QWidget* pParent = nullptr);
    ~CSettingLongDlg() override;

    BOOL OnInitDialog() override;

    virtual int CallOnAUXResponse(const char* a, const char* b, const char* c);
    virtual int OnSaveButtonMessage(const QString& devId, const QString& msgType, const QString& msgCode,
                                    const QString& msgStatus, const QString& msgText);
    virtual int CallOnInviteEvent(int code, const char* text);
    virtual int OnStartPlayRequest(const QString& videoId, const QString& streamType, const QString& videoPort,
                                   const QString& groupType);
    virtual int OnStopStream(const QString& devId, const QString& msgCode);

    void OnSaveButton();
    void OnStartPlay();

    CHtmlPageHost m_page;
    CResMsgDlg* m_pMsgDlg = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    // Calls a page function with string arguments; 1 when called, else 0.
    int CallScript(const QString& name, const QStringList& args, QString* result = nullptr);
};
