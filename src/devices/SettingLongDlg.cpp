/*
 * Hosts an HTML page and relays its two click handlers: each handler reads its request from hidden
 * page elements, handles it, and answers by writing a result element or by calling a script
 * function of the page. Save requests are either answered here (the language query) or passed to
 * the device command channel. Play requests send each matching device's connection data to the
 * page's OnInviteEvent function. The page text is loaded in OnInitDialog from a resource named
 * after IDR_HTML.
 */
#include "devices/SettingLongDlg.h"

#include "app/AppHelpers.h"
#include "platform/StringTable.h"
#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkObjects.h"
#include "ui/ResMsgDlg.h"

#include <QFile>
#include <QKeyEvent>

CSettingLongDlg::CSettingLongDlg(QWidget* pParent) : CDialog(pParent)
{
    // Qt::Widget lets the dialog sit as a child page inside its parent instead of opening its own
    // window.
    setWindowFlags(Qt::Widget);
    resize(382, 316);
    m_page.BindClick("SaveButton", [this] { OnSaveButton(); });
    m_page.BindClick("StartPlay", [this] { OnStartPlay(); });
}

// m_pMsgDlg is made in OnInitDialog and stays null before it, so deleting it here is fine in both
// cases.
CSettingLongDlg::~CSettingLongDlg() { delete m_pMsgDlg; }

BOOL CSettingLongDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pMsgDlg = new CResMsgDlg(this);
    m_pMsgDlg->Create();
    // With IDR_HTML 1309 this opens ":/qv/html/1309.html"; when it is missing, the page stays
    // empty and only a log line is written.
    QFile f(QString(":/qv/html/%1.html").arg(int(IDR_HTML)));
    if (f.open(QIODevice::ReadOnly))
        m_page.Load(QString::fromUtf8(f.readAll()));
    else
        WriteLog(3, "CSettingLongDlg::OnInitDialog: the page %d is missing.", int(IDR_HTML));
    return 1;
}

void CSettingLongDlg::keyPressEvent(QKeyEvent* e)
{
    // Esc, Enter and Alt+F4 never close the page.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape ||
        (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier)))
        return;
    CDialog::keyPressEvent(e);
}

void CSettingLongDlg::OnSaveButton()
{
    // The five request fields come from hidden page elements; a handler result of kNoResult leaves
    // __ActionResult__ as the handler itself set it.
    const int r = OnSaveButtonMessage(m_page.GetElementText("__DevId__"), m_page.GetElementText("__MsgType__"),
                                      m_page.GetElementText("__MsgCode__"), m_page.GetElementText("__MsgStatus__"),
                                      m_page.GetElementText("__MsgXml__"));
    if (r != kNoResult)
        m_page.SetElementText("__ActionResult__", QString::number(r));
}

int CSettingLongDlg::OnSaveButtonMessage(const QString& devId, const QString& msgType, const QString& msgCode,
                                         const QString& msgStatus, const QString& msgText)
{
    if (msgType == "STOP_STREAM")
        return OnStopStream(devId, msgCode);
    // Only the exact query (device "0", GET_CONFIG, code and status "0") is answered here: "1" for
    // LanguageIsEnglish with an English interface, "0" with any other language, and "" for any
    // other text.
    if (devId == "0" && msgType == "GET_CONFIG" && msgCode == "0" && msgStatus == "0") {
        m_page.SetElementText("__ActionResult__", msgText == "LanguageIsEnglish" ? (StringTable::Language() == StringTable::LANG_ENGLISH ? "1" : "0") : "");
        return kNoResult;
    }
    // With no command channel the page gets 0.
    if (!g_pDevLinkCtrl)
        return 0;
    // devId and msgCode are parsed with toInt, so text that is not a number is sent as 0.
    return g_pDevLinkCtrl->WriteAUXStringEx(devId.toInt(), msgType.toLocal8Bit().constData(), msgCode.toInt(), 0,
                                            msgText.toLocal8Bit().constData());
}

int CSettingLongDlg::OnStopStream(const QString&, const QString&) { return 0; }

void CSettingLongDlg::OnStartPlay()
{
    const int r = OnStartPlayRequest(m_page.GetElementText("__InviteVideoId__"), m_page.GetElementText("__InviteStreamType__"),
                                     m_page.GetElementText("__InviteVideoPort__"), m_page.GetElementText("__InviteGroupType__"));
    m_page.SetElementText("__InviteVideoResult__", QString::number(r));
}

int CSettingLongDlg::OnStartPlayRequest(const QString& videoId, const QString& streamType, const QString&, const QString&)
{
    const int id = videoId.toInt();
    for (const DevInfoRecord& r : g_lstDevInfo) {
        if (r.lDevLinkId != id)
            continue;
        // Five CRLF-separated lines: address, video port, login name, password and the requested
        // stream type.
        const QString text = QString("%1\r\n%2\r\n%3\r\n%4\r\n%5")
                                 .arg(QString::fromUtf8(r.IPAddr))
                                 .arg(r.VideoPort)
                                 .arg(QString::fromUtf8(r.LoginName), QString::fromUtf8(r.LoginPsw), streamType);
        // One event goes out for every record with this link id, and the page's result is 0
        // whether or not any record matched.
        CallOnInviteEvent(81, text.toLocal8Bit().constData());
    }
    return 0;
}

int CSettingLongDlg::CallOnInviteEvent(int code, const char* text)
{
    // Codes other than 81 never reach the script and give 0.
    if (code != 81)
        return 0;
    return CallScript("OnInviteEvent", {QString::number(code), QString::fromLocal8Bit(text ? text : "")});
}

int CSettingLongDlg::CallOnAUXResponse(const char* a, const char* b, const char* c)
{
    CallScript("OnAUXResponse", {QString::fromLocal8Bit(a ? a : ""), QString::fromLocal8Bit(b ? b : ""),
                                 QString::fromLocal8Bit(c ? c : "")});
    return 0;
}

int CSettingLongDlg::CallScript(const QString& name, const QStringList& args, QString* result)
{
    // The script's own return value goes into result when it is given; the int only says whether
    // the call was made.
    return m_page.CallFunction(name, args, result) ? 1 : 0;
}
