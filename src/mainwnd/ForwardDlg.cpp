/*
 * Runs the relay server's settings page: the listening address, port, channel and user limits, and
 * whether the server runs. Each value lives twice, in a control and in a field; TakeValues copies
 * controls to fields and ShowValues copies fields back, so the handlers work on the fields between
 * those calls. Under a local login a ten-second timer calls LoadForwardInfo once, which reads
 * Config/ForwardInfo.xml and starts the server again if it was saved as running. OK starts or
 * stops the server through XR_StartXR and XR_StopXR, Modify changes the limits, and each saves the
 * file when it succeeds.
 */
#include "mainwnd/ForwardDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/xr/XR.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/StringTable.h"
#include "platform/XmlFile.h"
#include "ui/ResMsgDlg.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// Written when the file cannot be loaded: a root with no entry, so a later save has a root to
// fill.
const char kDefaultForwardInfo[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<Forwarded>\n</Forwarded>";

std::string ForwardInfoPath() { return GetAppFolder() + "Config/ForwardInfo.xml"; }

CTransparentStatic* MakeLabel(QWidget* parent, int id, int x, int y, int w)
{
    auto* l = new CTransparentStatic(parent);
    CWndCore::SetDlgCtrlID(l, id);
    l->setGeometry(x, y, w, 23);
    return l;
}

// Only digits can be typed, and maxLength caps the value: the port takes at most 5 digits, the
// counts 3.
QLineEdit* MakeDigitsEdit(QWidget* parent, int id, int x, int y, int maxLength)
{
    auto* e = new QLineEdit(parent);
    CWndCore::SetDlgCtrlID(e, id);
    e->setGeometry(x, y, 120, 23);
    e->setMaxLength(maxLength);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    return e;
}

// Text that is not a number, such as an empty field, gives 0.
int ToInt(const QString& s) { return s.toInt(); }

} // namespace

CForwardDlg::CForwardDlg(QWidget* pParent) : CChildPageDlg(pParent)
{
    resize(600, 300);
    m_pChkRun = new QCheckBox(this);
    SetDlgCtrlID(m_pChkRun, IDC_CHECK_RUN);
    m_pChkRun->setGeometry(20, 20, 20, 23);
    m_pLblRun = MakeLabel(this, IDC_STATIC_RUN, 42, 20, 400);
    m_pLblIp = MakeLabel(this, IDC_STATIC_IP, 20, 60, 200);
    m_pCmbIp = new QComboBox(this);
    SetDlgCtrlID(m_pCmbIp, IDC_COMBO_IP);
    m_pCmbIp->setGeometry(230, 60, 160, 23);
    m_pLblPort = MakeLabel(this, IDC_STATIC_PORT, 20, 95, 200);
    m_pEditPort = MakeDigitsEdit(this, IDC_EDIT_PORT, 230, 95, 5);
    m_pLblChannelCount = MakeLabel(this, IDC_STATIC_CHANNELCOUNT, 20, 130, 200);
    m_pEditChannelCount = MakeDigitsEdit(this, IDC_EDIT_CHANNELCOUNT, 230, 130, 3);
    m_pLblUserCount = MakeLabel(this, IDC_STATIC_USERCOUNT, 20, 165, 200);
    m_pEditUserCount = MakeDigitsEdit(this, IDC_EDIT_USERCOUNT, 230, 165, 3);
    m_pBtnOk = new QPushButton(this);
    SetDlgCtrlID(m_pBtnOk, IDC_BTN_OK);
    m_pBtnOk->setGeometry(230, 215, 90, 26);
    m_pBtnModify = new QPushButton(this);
    SetDlgCtrlID(m_pBtnModify, IDC_BTN_MODIFY);
    m_pBtnModify->setGeometry(330, 215, 90, 26);
    connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
    connect(m_pBtnModify, &QPushButton::clicked, this, [this]() { OnBnClickedBtnModify(); });
    // textEdited fires only when the user types, not on setText, so ShowValues never enables
    // Modify.
    connect(m_pEditChannelCount, &QLineEdit::textEdited, this, [this]() { OnEnChangeChannelCount(); });
    connect(m_pEditUserCount, &QLineEdit::textEdited, this, [this]() { OnEnChangeUserCount(); });
}

BOOL CForwardDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pLblRun->setText(LoadStringW(1060));
    m_pLblIp->setText(LoadStringW(1061));
    m_pLblPort->setText(LoadStringW(1062));
    m_pLblChannelCount->setText(LoadStringW(1063));
    m_pLblUserCount->setText(LoadStringW(1064));
    m_pBtnOk->setText(LoadStringW(1065));
    m_pBtnModify->setText(LoadStringW(565));
    // The addresses the server can listen on; the first is the one chosen.
    m_pCmbIp->clear();
    m_pCmbIp->addItems(LocalAddresses());
    m_pCmbIp->setCurrentIndex(m_pCmbIp->count() > 0 ? 0 : -1);
    m_strAddress = m_pCmbIp->currentText();
    m_bRunning = 0;
    // Defaults until the saved file is read: port 8899, 10 users, 100 channels, not running.
    m_strPort = QStringLiteral("8899");
    m_strUserCount = QStringLiteral("10");
    m_strChannelCount = QStringLiteral("100");
    m_bRunChecked = 0;
    ShowValues();
    // Modify stays disabled until an edit differs from the held count.
    m_pBtnModify->setEnabled(false);
    // A server that was running starts again, under a local login only.
    if (LoginType == 0)
        SetTimer(TIMER_LOAD_FORWARD, 10000);
    return 1;
}

// Lists the IPv4 addresses of interfaces that are up, non-loopback first and loopback last, each
// once; a failed getifaddrs gives an empty list, and the combo box then has no selection (index
// -1).
QStringList CForwardDlg::LocalAddresses()
{
    QStringList addresses;
    QStringList loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        QStringList& to = (a->ifa_flags & IFF_LOOPBACK) ? loopback : addresses;
        const QString s = QString::fromLatin1(text);
        // A duplicate is dropped whichever of the two lists holds the first copy.
        if (!addresses.contains(s) && !loopback.contains(s))
            to << s;
    }
    freeifaddrs(list);
    return addresses + loopback;
}

void CForwardDlg::OnTimer(UINT_PTR id)
{
    if (id == TIMER_LOAD_FORWARD)
        LoadForwardInfo();
}

void CForwardDlg::TakeValues()
{
    // With no selection the address is empty, which OnBnClickedOk handles like an unticked box.
    m_strAddress = m_pCmbIp->currentIndex() >= 0 ? m_pCmbIp->currentText() : QString();
    m_strPort = m_pEditPort->text();
    m_strUserCount = m_pEditUserCount->text();
    m_strChannelCount = m_pEditChannelCount->text();
    m_bRunChecked = m_pChkRun->isChecked() ? 1 : 0;
}

void CForwardDlg::ShowValues()
{
    const int i = m_pCmbIp->findText(m_strAddress);
    if (i >= 0)
        m_pCmbIp->setCurrentIndex(i);
    m_pEditPort->setText(m_strPort);
    m_pEditUserCount->setText(m_strUserCount);
    m_pEditChannelCount->setText(m_strChannelCount);
    m_pChkRun->setChecked(m_bRunChecked != 0);
}

void CForwardDlg::ShowMsg(UINT id)
{
    if (g_pMainDlg && g_pMainDlg->m_pResMsgDlg)
        g_pMainDlg->m_pResMsgDlg->ShowMsg(LoadStringW(id), RESMSG_NOTICE);
}

void CForwardDlg::LoadForwardInfo()
{
    // The timer is one-shot: it is killed before the load, so the file is read once.
    KillTimer(TIMER_LOAD_FORWARD);
    const std::string path = ForwardInfoPath();
    TiXmlDocument doc;
    if (!LoadXmlFile(path, doc)) {
        // A missing or unreadable file is replaced with the empty default, and nothing starts.
        WriteDefaultXmlFile(path, kDefaultForwardInfo, 2048, kPlainFileMode);
        return;
    }
    const TiXmlElement* root = doc.RootElement();
    // Only the first child element is read; SaveForwardInfo writes exactly one.
    const TiXmlElement* e = root ? root->FirstChildElement() : nullptr;
    if (!e)
        return;
    // A missing attribute keeps the field's current value, which is the OnInitDialog default on
    // the first load.
    auto read = [e](const char* name, QString& to) {
        if (const char* v = e->Attribute(name))
            to = QString::fromUtf8(v);
    };
    read("IPAddr", m_strAddress);
    read("Port", m_strPort);
    read("ChannelCount", m_strChannelCount);
    read("UserCount", m_strUserCount);
    const char* running = e->Attribute("Running");
    // The saved address must still belong to this machine; if it does not, nothing starts and the
    // combo keeps its selection while m_strAddress holds the saved text.
    const int i = m_pCmbIp->findText(m_strAddress);
    if (i >= 0) {
        m_pCmbIp->setCurrentIndex(i);
        if (running && std::atoi(running) != 0) {
            const QByteArray addr = m_strAddress.toUtf8();
            // Only a return of 1 counts as started; any other value leaves the box unticked.
            if (XR_StartXR(addr.constData(), ToInt(m_strPort), ToInt(m_strChannelCount), ToInt(m_strUserCount)) == 1) {
                WriteLog(6, "CForwardDlg::LoadForwardInfo(): relay server started on %s:%s", addr.constData(),
                         m_strPort.toUtf8().constData());
                m_bRunning = 1;
                m_bRunChecked = 1;
            } else {
                WriteLog(3, "CForwardDlg::LoadForwardInfo(): relay server did not start on %s:%s", addr.constData(),
                         m_strPort.toUtf8().constData());
                m_bRunChecked = 0;
            }
        }
    } else if (!m_strAddress.isEmpty()) {
        WriteLog(3, "CForwardDlg::LoadForwardInfo(): %s is not an address of this workstation, server not started",
                 m_strAddress.toUtf8().constData());
    }
    // The controls now show what was read and whether the start succeeded.
    ShowValues();
}

void CForwardDlg::SaveForwardInfo()
{
    const std::string path = ForwardInfoPath();
    TiXmlDocument doc;
    // Saving rewrites an existing file only; a file that cannot be loaded is left as it is.
    if (!LoadXmlFile(path, doc)) {
        WriteLog(3, "CForwardDlg::SaveForwardInfo(): cannot load %s, nothing written", path.c_str());
        return;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    // All of the root's children are removed, so the file holds one Forward element built from the
    // fields.
    root->Clear();
    auto* e = new TiXmlElement("Forward");
    e->SetAttribute("IPAddr", m_strAddress.toUtf8().constData());
    e->SetAttribute("Port", m_strPort.toUtf8().constData());
    e->SetAttribute("ChannelCount", m_strChannelCount.toUtf8().constData());
    e->SetAttribute("UserCount", m_strUserCount.toUtf8().constData());
    // Running stores m_bRunning, whether the server actually runs, not the tick box.
    e->SetAttribute("Running", m_bRunning ? 1 : 0);
    root->LinkEndChild(e);
    if (!SaveXmlFile(doc, path, kPlainFileMode))
        WriteLog(3, "CForwardDlg::SaveForwardInfo(): cannot write %s (errno %d)", path.c_str(), errno);
}

void CForwardDlg::OnBnClickedOk()
{
    TakeValues();
    // A ticked box with an address starts the server only if it is not running; a running server
    // is left as it is, even if the port or counts changed.
    if (m_bRunChecked && !m_strAddress.isEmpty()) {
        if (!m_bRunning) {
            const QByteArray addr = m_strAddress.toUtf8();
            if (XR_StartXR(addr.constData(), ToInt(m_strPort), ToInt(m_strChannelCount), ToInt(m_strUserCount)) == 1) {
                m_bRunning = 1;
                ShowMsg(1057);
                SaveForwardInfo();
            }
        }
        if (!m_bRunning) {
            // A start the library refused leaves the box unticked, with no notice.
            m_bRunChecked = 0;
            ShowValues();
        }
        return;
    }
    // Unticked, or no address: only a running server is stopped, and its relay sessions are closed
    // before XR_StopXR.
    if (!m_bRunning)
        return;
    StopForwardedStreams();
    XR_StopXR();
    ShowMsg(1058);
    m_bRunning = 0;
    SaveForwardInfo();
    // With the server stopped, Modify is disabled until the next edit that differs from the held
    // count.
    m_pBtnModify->setEnabled(false);
}

void CForwardDlg::StopForwardedStreams()
{
    // The whole walk, and every stream reset in it, happens under g_csGlobalLists.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (DevInfoRecord& rec : g_lstDevInfo) {
        struct {
            CRtspEvents* ev;
            int* streamId;
        } streams[] = {{rec.pRtspEvent1, &rec.lStreamId1}, {rec.pRtspEvent2, &rec.lStreamId2}};
        for (auto& s : streams) {
            // A stream with neither a relay session nor an active relay flag is left untouched.
            if (!s.ev || (!s.ev->m_pRelaySession && !s.ev->m_bRelayActive))
                continue;
            // A pull that no window shows and nothing records was there for relay clients alone.
            if (!rec.bWatching && !s.ev->m_bRecording) {
                // The device record's stream ID is reset to 0 along with the stopped pull.
                s.ev->StopAllThread();
                *s.streamId = 0;
            }
            // Every relay stream loses its session and its request flag, whether or not its pull
            // goes on.
            s.ev->CloseRelaySession();
            s.ev->m_bRelayRequested = 0;
        }
    }
}

void CForwardDlg::OnBnClickedBtnModify()
{
    TakeValues();
    // A nonzero result counts as success: Modify is disabled again and the counts are saved. On
    // failure the button stays enabled and nothing is saved, though the fields already hold the
    // typed counts.
    if (XR_ModifyChannelCount(ToInt(m_strChannelCount), ToInt(m_strUserCount)) != 0) {
        m_pBtnModify->setEnabled(false);
        ShowMsg(1084);
        SaveForwardInfo();
    } else {
        ShowMsg(1085);
    }
}

void CForwardDlg::OnEnChangeChannelCount()
{
    // Compares with the count last taken or loaded, so typing back the held value does not disable
    // the button; only a successful Modify or a stop does.
    if (m_pEditChannelCount->text() != m_strChannelCount)
        m_pBtnModify->setEnabled(true);
}

void CForwardDlg::OnEnChangeUserCount()
{
    if (m_pEditUserCount->text() != m_strUserCount)
        m_pBtnModify->setEnabled(true);
}
