/*
 * Settings page for device groups, device records and a camera search list. The constructor builds
 * every control from kControls and connects the buttons to their handlers. OnInitDialog fills
 * texts, lists and defaults, then sets m_bInited so that resizeEvent starts laying out.
 * DisplayDevInfo and FormOfRecord turn a record into the form, ReadForm reads the form back, and
 * the type and access-mode handlers adjust the enabled fields and default ports. The search list's
 * rows own heap FoundDeviceEntry objects, which are refreshed on TIMER_SEARCH and deleted by the
 * destructor, while TIMER_REOPEN reopens queued video windows. The page never closes itself.
 */
#include "devices/SettingDevInfoDlg.h"

#include "app/AppHelpers.h"
#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/XmlFieldTable.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "devices/DeviceHooks.h"
#include "liveview/VideoManagerDlg.h"
#include "platform/AppFolder.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"
#include "ui/ResMsgDlg.h"
#include "ui/TGroupBox.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <cstdio>
#include <cstring>

namespace {

// Colour of the brush behind the count label and the cloud radio.
const COLORREF kPageBk = RGB(230, 229, 227);

enum CtlKind { K_FRAME, K_LABEL, K_EDIT, K_NUMEDIT, K_PSWEDIT, K_COMBO, K_RADIO, K_CHECK, K_IMGBTN, K_PUSH, K_LINE, K_IPEDIT };

// One control: its id, its kind, a string number for its text (0 for none) and, for K_IMGBTN only,
// its image resource.
struct CtlDef {
    int id;
    CtlKind kind;
    UINT text;   // string number, 0 none
    UINT png;    // image of an image button
};

using D = CSettingDevInfoDlg;
// Creation order follows this table. OnInitDialog sets the text of every entry with a non-zero
// text number except image buttons, which get that text as their caption instead. The two DNS
// labels have 0 and receive literal text.
const CtlDef kControls[] = {
    {D::IDC_FRAME_TOP, K_FRAME, 560, 0},
    {D::IDC_FRAME_BOTTOM, K_FRAME, 560, 0},
    {D::IDC_STATIC_GROUP_TITLE, K_LABEL, 561, 0},
    {D::IDC_STATIC_GROUPNAME, K_LABEL, 562, 0},
    {D::IDC_EDIT_GROUPNAME, K_EDIT, 0, 0},
    {D::IDC_BTN_GROUP_ADD, K_IMGBTN, 563, 189},
    {D::IDC_BTN_GROUP_DEL, K_IMGBTN, 564, 189},
    {D::IDC_BTN_GROUP_MODIFY, K_IMGBTN, 565, 189},
    {D::IDC_STATIC_DEV_TITLE, K_LABEL, 566, 0},
    {D::IDC_STATIC_SOURCE, K_LABEL, 1435, 0},
    {D::IDC_RADIO_LOCAL, K_RADIO, 1436, 0},
    {D::IDC_RADIO_P2P, K_RADIO, 1437, 0},
    {D::IDC_STATIC_DEVGROUP, K_LABEL, 567, 0},
    {D::IDC_COMBO_GROUP, K_COMBO, 0, 0},
    {D::IDC_STATIC_DEVNAME, K_LABEL, 568, 0},
    {D::IDC_EDIT_DEVNAME, K_EDIT, 0, 0},
    {D::IDC_STATIC_PROTOCOL, K_LABEL, 569, 0},
    {D::IDC_COMBO_PROTOCOL, K_COMBO, 0, 0},
    {D::IDC_STATIC_DEVTYPE, K_LABEL, 570, 0},
    {D::IDC_COMBO_DEVTYPE, K_COMBO, 0, 0},
    {D::IDC_STATIC_STREAM, K_LABEL, 571, 0},
    {D::IDC_COMBO_STREAM, K_COMBO, 0, 0},
    {D::IDC_STATIC_VISITMOD, K_LABEL, 627, 0},
    {D::IDC_COMBO_VISITMOD, K_COMBO, 0, 0},
    {D::IDC_STATIC_ADDRESS, K_LABEL, 572, 0},
    {D::IDC_EDIT_ADDRESS, K_EDIT, 0, 0},
    {D::IDC_STATIC_VIDEOPORT, K_LABEL, 573, 0},
    {D::IDC_EDIT_VIDEOPORT, K_NUMEDIT, 0, 0},
    {D::IDC_STATIC_PTZPORT, K_LABEL, 574, 0},
    {D::IDC_EDIT_PTZPORT, K_NUMEDIT, 0, 0},
    {D::IDC_STATIC_PTZADDR, K_LABEL, 636, 0},
    {D::IDC_EDIT_PTZADDR, K_NUMEDIT, 0, 0},
    {D::IDC_STATIC_LOGINNAME, K_LABEL, 575, 0},
    {D::IDC_EDIT_LOGINNAME, K_EDIT, 0, 0},
    {D::IDC_STATIC_PASSWORD, K_LABEL, 576, 0},
    {D::IDC_EDIT_PASSWORD, K_PSWEDIT, 0, 0},
    {D::IDC_STATIC_NOTE, K_LABEL, 577, 0},
    {D::IDC_BTN_DEV_ADD, K_IMGBTN, 563, 189},
    {D::IDC_BTN_DEV_DEL, K_IMGBTN, 564, 189},
    {D::IDC_BTN_DEV_MODIFY, K_IMGBTN, 565, 189},
    {D::IDC_STATIC_PLATFORM, K_LABEL, 1431, 0},
    {D::IDC_STATIC_DOMAIN, K_LABEL, 1430, 0},
    {D::IDC_EDIT_DOMAIN, K_EDIT, 0, 0},
    {D::IDC_STATIC_P2P_LOGIN, K_LABEL, 575, 0},
    {D::IDC_EDIT_P2P_LOGIN, K_EDIT, 0, 0},
    {D::IDC_STATIC_P2P_PASSWORD, K_LABEL, 576, 0},
    {D::IDC_EDIT_P2P_PASSWORD, K_PSWEDIT, 0, 0},
    {D::IDC_BTN_P2P_ADD, K_IMGBTN, 563, 189},
    {D::IDC_LINE_1, K_LINE, 0, 0},
    {D::IDC_LINE_2, K_LINE, 0, 0},
    {D::IDC_LINE_3, K_LINE, 0, 0},
    {D::IDC_STATIC_IP, K_LABEL, 578, 0},
    {D::IDC_IP_ADDRESS, K_IPEDIT, 0, 0},
    {D::IDC_STATIC_MASK, K_LABEL, 579, 0},
    {D::IDC_IP_MASK, K_IPEDIT, 0, 0},
    {D::IDC_STATIC_GATEWAY, K_LABEL, 580, 0},
    {D::IDC_IP_GATEWAY, K_IPEDIT, 0, 0},
    {D::IDC_STATIC_DNS1, K_LABEL, 0, 0},
    {D::IDC_IP_DNS1, K_IPEDIT, 0, 0},
    {D::IDC_STATIC_DNS2, K_LABEL, 0, 0},
    {D::IDC_IP_DNS2, K_IPEDIT, 0, 0},
    {D::IDC_BTN_AUTO_GET, K_IMGBTN, 631, 190},
    {D::IDC_BTN_MODIFY_CAMERA, K_IMGBTN, 581, 190},
    {D::IDC_BTN_DEFAULT_CONFIG, K_IMGBTN, 827, 190},
    {D::IDC_BTN_BATCH_MODIFY_IP, K_IMGBTN, 1498, 190},
    {D::IDC_BTN_SEARCH, K_IMGBTN, 582, 190},
    {D::IDC_BTN_BATCH_ADD, K_IMGBTN, 583, 190},
    {D::IDC_BTN_ONVIF_SEARCH, K_PUSH, 0, 0},
    {D::IDC_STATIC_COUNT_TITLE, K_LABEL, 584, 0},
    {D::IDC_STATIC_COUNT, K_LABEL, 0, 0},
    {D::IDC_CHECK_ALL, K_CHECK, 585, 0},
    {D::IDC_CHECK_INVERT, K_CHECK, 586, 0},
};

// A null pointer becomes an empty string.
QString Wide(const char* s) { return QString::fromUtf8(s ? s : ""); }
std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Selects the entry of exactly that text (byte compare); the selection stays when none is equal.
void SelectExact(QComboBox* box, const char* text)
{
    const int i = box->findText(Wide(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

// Returns the first group whose nType is 1, otherwise the first group's name, and an empty string
// when there are no groups.
std::string DefaultDeviceGroupName()
{
    for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
        if (g.nType == 1)
            return g.GroupName;
    return g_lstDevGroupInfo.empty() ? std::string() : std::string(g_lstDevGroupInfo.front().GroupName);
}

CSettingDevInfoDlg::CSettingDevInfoDlg(QWidget* pParent) : CDialog(pParent), m_brushBk(ColorRefToQColor(kPageBk))
{
    setWindowFlags(Qt::Widget);
    QFont f = font();
    // A pixel size keeps the page's text the same height in pixels whatever the screen's point
    // scaling.
    f.setPixelSize(11);
    setFont(f);
    // Each control is a child of the page and is registered under its id. They must all exist
    // before the GetDlgItemAs lookups below.
    for (const CtlDef& c : kControls) {
        QWidget* w = nullptr;
        switch (c.kind) {
        case K_FRAME: w = new CTGroupBox(this); break;
        case K_LABEL: w = new CTransparentStatic(this); break;
        case K_EDIT:
        case K_NUMEDIT:
        case K_PSWEDIT:
        case K_IPEDIT: {
            auto* e = new QLineEdit(this);
            if (c.kind == K_NUMEDIT)
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
            if (c.kind == K_PSWEDIT)
                e->setEchoMode(QLineEdit::Password);
            if (c.kind == K_IPEDIT)
                e->setMaxLength(15);
            w = e;
            break;
        }
        case K_COMBO: w = new QComboBox(this); break;
        case K_RADIO: {
            auto* r = new QRadioButton(this);
            // The page sets both radios itself.
            r->setAutoExclusive(false);
            w = r;
            break;
        }
        case K_CHECK: w = new QCheckBox(this); break;
        case K_IMGBTN: w = new CGdipButton(this); break;
        case K_PUSH: w = new QPushButton(this); break;
        case K_LINE: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            w = line;
            break;
        }
        }
        SetDlgCtrlID(w, c.id);
    }
    // The search list is not in the table; it gets its own id.
    m_pListSearch = new CReportCtrl(this);
    SetDlgCtrlID(m_pListSearch, IDC_LIST_SEARCH);

    m_pCmbGroup = GetDlgItemAs<QComboBox>(IDC_COMBO_GROUP);
    m_pCmbProtocol = GetDlgItemAs<QComboBox>(IDC_COMBO_PROTOCOL);
    m_pCmbType = GetDlgItemAs<QComboBox>(IDC_COMBO_DEVTYPE);
    m_pCmbStream = GetDlgItemAs<QComboBox>(IDC_COMBO_STREAM);
    m_pCmbVisitMod = GetDlgItemAs<QComboBox>(IDC_COMBO_VISITMOD);
    m_pEditGroupName = GetDlgItemAs<QLineEdit>(IDC_EDIT_GROUPNAME);
    m_pEditName = GetDlgItemAs<QLineEdit>(IDC_EDIT_DEVNAME);
    m_pEditAddress = GetDlgItemAs<QLineEdit>(IDC_EDIT_ADDRESS);
    m_pEditVideoPort = GetDlgItemAs<QLineEdit>(IDC_EDIT_VIDEOPORT);
    m_pEditPtzPort = GetDlgItemAs<QLineEdit>(IDC_EDIT_PTZPORT);
    m_pEditPtzAddr = GetDlgItemAs<QLineEdit>(IDC_EDIT_PTZADDR);
    m_pEditLogin = GetDlgItemAs<QLineEdit>(IDC_EDIT_LOGINNAME);
    m_pEditPassword = GetDlgItemAs<QLineEdit>(IDC_EDIT_PASSWORD);
    m_pRadioLocal = GetDlgItemAs<QRadioButton>(IDC_RADIO_LOCAL);
    m_pRadioP2p = GetDlgItemAs<QRadioButton>(IDC_RADIO_P2P);
    m_pChkAll = GetDlgItemAs<QCheckBox>(IDC_CHECK_ALL);
    m_pChkInvert = GetDlgItemAs<QCheckBox>(IDC_CHECK_INVERT);
    m_pAddressLabel = GetDlgItemAs<CTransparentStatic>(IDC_STATIC_ADDRESS);
    m_pPtzPortLabel = GetDlgItemAs<CTransparentStatic>(IDC_STATIC_PTZPORT);
    m_pCountLabel = GetDlgItemAs<CTransparentStatic>(IDC_STATIC_COUNT);

    // Connects a button's clicked signal to a member handler. clicked fires only on user clicks or
    // click(), not on setChecked, so the page's own setChecked calls do not run these handlers.
    auto button = [this](int id, void (CSettingDevInfoDlg::*handler)()) {
        connect(GetDlgItemAs<QAbstractButton>(id), &QAbstractButton::clicked, this, [this, handler]() { (this->*handler)(); });
    };
    button(IDC_BTN_GROUP_ADD, &CSettingDevInfoDlg::OnBnClickedBtnGroupAdd);
    button(IDC_BTN_GROUP_DEL, &CSettingDevInfoDlg::OnBnClickedBtnGroupDel);
    button(IDC_BTN_GROUP_MODIFY, &CSettingDevInfoDlg::OnBnClickedBtnGroupModify);
    button(IDC_BTN_DEV_ADD, &CSettingDevInfoDlg::OnBnClickedBtnDevAdd);
    button(IDC_BTN_DEV_DEL, &CSettingDevInfoDlg::OnBnClickedBtnDevDel);
    button(IDC_BTN_DEV_MODIFY, &CSettingDevInfoDlg::OnBnClickedBtnDevModify);
    button(IDC_BTN_AUTO_GET, &CSettingDevInfoDlg::OnBnClickedBtnAutoGet);
    button(IDC_RADIO_LOCAL, &CSettingDevInfoDlg::OnBnClickedRadioLocal);
    button(IDC_RADIO_P2P, &CSettingDevInfoDlg::OnBnClickedRadioP2p);
    button(IDC_CHECK_ALL, &CSettingDevInfoDlg::OnBnClickedChkAll);
    button(IDC_CHECK_INVERT, &CSettingDevInfoDlg::OnBnClickedChkInvert);
    // The camera search of the page's lower half.
    button(IDC_BTN_SEARCH, &CSettingDevInfoDlg::OnBnClickedBtnIpcSearch);
    button(IDC_BTN_BATCH_ADD, &CSettingDevInfoDlg::OnBnClickedBtnIpcAdd);
    button(IDC_BTN_ONVIF_SEARCH, &CSettingDevInfoDlg::OnBnClickedBtnOnvifSearch);
    button(IDC_BTN_MODIFY_CAMERA, &CSettingDevInfoDlg::OnBnClickedBtnIpcModify);
    button(IDC_BTN_DEFAULT_CONFIG, &CSettingDevInfoDlg::OnBnClickedBtnIpcRestore);
    button(IDC_BTN_BATCH_MODIFY_IP, &CSettingDevInfoDlg::OnBnClickedBtnBatchModifyIp);
    // Shows a message box titled with g_strTitle, or "QV" when that is empty.
    m_fnNotifySn = [this](const QString& text) {
        ShowMessageBox(this, text, QString::fromUtf8(g_strTitle.empty() ? "QV" : g_strTitle.c_str()), MB_OK);
    };
    // activated is emitted only for user choices. The setCurrentIndex calls in OnInitDialog and
    // DisplayDevInfo therefore do not run these handlers or reset the ports.
    connect(m_pCmbType, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeDevType(); });
    connect(m_pCmbVisitMod, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeVisitMod(); });
    connect(m_pListSearch, &QTableWidget::cellClicked, this, [this](int, int) { OnNMClickListSearch(); });

    // Returns the message box's result; Ask gives IDOK while this is unset.
    m_fnAsk = [this](const QString& text, int kind) {
        return ShowMessageBox(this, text, QString::fromUtf8(g_strTitle.empty() ? "QV" : g_strTitle.c_str()), kind);
    };
}

CSettingDevInfoDlg::~CSettingDevInfoDlg()
{
    // A batch add still running ends now, so every checked device is in the list and the file.
    m_batchAdd.Finish();
    // Timers stop before the rows are freed, so no search refresh or reopen tick reaches the page
    // while it is being destroyed.
    KillTimer(TIMER_SEARCH);
    KillTimer(TIMER_REOPEN);
    // A running ONVIF discovery ends within its wait; its rows are dropped with the page.
    JoinOnvifSearch();
    // Every row owns its entry.
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row)
        delete reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
    // Rows are removed after their entries are deleted, so no row keeps a freed pointer.
    m_pListSearch->setRowCount(0);
    delete m_pMsgDlg;
    m_pMsgDlg = nullptr;
    EndNetworkCall();
}

BOOL CSettingDevInfoDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Background image drawn by paintEvent.
    m_strBkImage = QString::fromStdString(GetAppFolder() + "Images/Pagebk.jpg");
    // Texts, the group list, the fixed lists and the port defaults.
    for (const CtlDef& c : kControls)
        if (c.text && c.kind != K_IMGBTN)
            SetCtrlTextW(this, c.id, LoadStringW(c.text));
    SetCtrlTextW(this, IDC_STATIC_DNS1, QStringLiteral("DNS1"));
    SetCtrlTextW(this, IDC_STATIC_DNS2, QStringLiteral("DNS2"));
    FillGroupCombo();
    m_pCmbType->clear();
    // The index order must match the TYPE_ constants, and FormOfRecord sets it from DevType.
    m_pCmbType->addItems({QStringLiteral("DVS"), QStringLiteral("IPC"), QStringLiteral("Decoder"), LoadStringW(1082),
                          QStringLiteral("NVR/DVR"), QStringLiteral("NVR-KMD")});
    m_pCmbType->setCurrentIndex(TYPE_IPC);
    FillStreamSubMain(1);
    m_pCmbStream->setEnabled(true);
    m_pCmbStream->setCurrentIndex(0);
    FillProtocol(false);
    // Index 1 in the non-KMD list (UDP, TCP) is TCP.
    m_pCmbProtocol->setCurrentIndex(1);
    m_pCmbVisitMod->clear();
    m_pCmbVisitMod->addItems({QStringLiteral("RTSP"), QStringLiteral("KMD")});
    // NAT is added as index 2 only when g_bSelectLoginServer is set. DisplayDevInfo checks a
    // record's VisitMod against the count for this reason.
    if (g_bSelectLoginServer)
        m_pCmbVisitMod->addItem(QStringLiteral("NAT"));
    m_pCmbVisitMod->setCurrentIndex(0);
    m_pEditVideoPort->setText(QStringLiteral("554"));
    m_pEditPtzPort->setText(QStringLiteral("8091"));
    // Image buttons.
    for (const CtlDef& c : kControls) {
        if (c.kind != K_IMGBTN)
            continue;
        auto* b = GetDlgItemAs<CGdipButton>(c.id);
        b->LoadImageFromResource(c.png, "PNG");
        b->SetCaption(LoadStringW(c.text));
    }
    // These camera buttons start disabled, and OnStopSearch disables them again.
    for (int id : {IDC_BTN_MODIFY_CAMERA, IDC_BTN_DEFAULT_CONFIG, IDC_BTN_AUTO_GET, IDC_BTN_BATCH_MODIFY_IP})
        Enable(id, false);
    // Text limits.
    for (int id : {IDC_EDIT_GROUPNAME, IDC_EDIT_DEVNAME, IDC_EDIT_ADDRESS, IDC_EDIT_LOGINNAME, IDC_EDIT_PASSWORD,
                   IDC_EDIT_P2P_LOGIN, IDC_EDIT_P2P_PASSWORD})
        GetDlgItemAs<QLineEdit>(id)->setMaxLength(64);
    m_pEditVideoPort->setMaxLength(5);
    m_pEditPtzPort->setMaxLength(5);
    // Message box.
    m_pMsgDlg = new CResMsgDlg(this);
    // Created once; ShowMsg and ShowTooLong do nothing while it is null.
    m_pMsgDlg->Create();
    // The device search control.
    m_pSearchCtrl = new CDevFinderCtrl;
    // The search list, once the page counts as set up.
    m_bInited = 1;
    InitSearchList();
    // A cloud login adds no device and no group here.
    if (LoginType != 0)
        for (int id : {IDC_BTN_SEARCH, IDC_BTN_DEV_ADD, IDC_BTN_GROUP_ADD, IDC_BTN_GROUP_MODIFY, IDC_BTN_P2P_ADD})
            Enable(id, false);
    // Local devices are the default kind to add.
    m_pRadioLocal->setChecked(true);
    m_pRadioP2p->setChecked(false);
    // The cloud row and the ONVIF search button are never shown.
    for (int id : {IDC_STATIC_DOMAIN, IDC_EDIT_DOMAIN, IDC_STATIC_P2P_LOGIN, IDC_EDIT_P2P_LOGIN, IDC_STATIC_P2P_PASSWORD,
                   IDC_EDIT_P2P_PASSWORD, IDC_BTN_P2P_ADD, IDC_LINE_3, IDC_STATIC_PLATFORM, IDC_BTN_ONVIF_SEARCH})
        GetDlgItem(id)->hide();
    GetDlgItem(IDC_STATIC_NOTE)->setEnabled(false);
    // The count label and the cloud radio stand on the page colour.
    for (int id : {IDC_STATIC_COUNT, IDC_RADIO_P2P}) {
        QWidget* w = GetDlgItem(id);
        QPalette pal = w->palette();
        pal.setBrush(QPalette::Window, m_brushBk);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
    // resizeEvent ignores its argument, so calling it with null lays the page out at its current
    // size.
    resizeEvent(nullptr);
    return 1;
}

void CSettingDevInfoDlg::InitSearchList()
{
    // The widths follow the list's real width: made now, taken again once the page is laid out.
    const std::string ip = LoadStringA(578), mask = LoadStringA(579), gateway = LoadStringA(580), type = LoadStringA(570),
                      serial = LoadStringA(593);
    // Column widths come from the list's width w. For w = 800 (w/4 = 200), the widths are IP 180,
    // mask 170, gateway 170, DNS1 165, DNS2 165, type 210, serial 200 and MAC 200. Columns 0 to 4
    // are the ones OnNMClickListSearch copies into the address fields.
    m_pListSearch->SetColumnsForWidth([=](int w) {
        char columns[1024];
        snprintf(columns, sizeof columns, "%s,%d; %s,%d; %s,%d; DNS1,%d; DNS2,%d;%s,%d;%s,%d;MAC,%d", ip.c_str(), w / 4 - 20,
                 mask.c_str(), w / 4 - 30, gateway.c_str(), w / 4 - 30, w / 4 - 35, w / 4 - 35, type.c_str(), w / 4 + 10,
                 serial.c_str(), w / 4, w / 4);
        return std::string(columns);
    });
    m_pListSearch->SetCheckboxStyle(CReportCtrl::RC_CHKBOX_NORMAL);
    m_pListSearch->EnableEdit(1);
    m_pListSearch->ShowGridLines(1);
    m_pListSearch->m_bSortEnabled = 1;
}

// ---- helpers ----

void CSettingDevInfoDlg::ShowMsg(UINT id)
{
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(LoadStringW(id), RESMSG_NOTICE);
}

void CSettingDevInfoDlg::ShowTooLong(UINT nLabel, size_t nFieldSize)
{
    // A trailing colon is dropped from the label. The number shown is nFieldSize - 1, so a 64-byte
    // field reports 63.
    QString label = LoadStringW(nLabel);
    if (label.endsWith(QLatin1Char(':')))
        label.chop(1);
    if (m_pMsgDlg)
        m_pMsgDlg->ShowMsg(LoadStringW(IDS_TEXT_TOO_LONG).arg(label).arg(nFieldSize - 1), RESMSG_NOTICE);
}

void CSettingDevInfoDlg::ReportSaveFailure(const char* szFile) { ShowConfigSaveFailure(this, szFile); }

int CSettingDevInfoDlg::Ask(UINT nText, int kind) { return m_fnAsk ? m_fnAsk(LoadStringW(nText), kind) : IDOK; }

void CSettingDevInfoDlg::Enable(int id, bool on)
{
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(on);
}

void CSettingDevInfoDlg::SetLabelText(CTransparentStatic* label, UINT id, bool onlyWhenDifferent)
{
    const QString text = LoadStringW(id);
    // The comparison ignores case, so a label differing only in case keeps its text when
    // onlyWhenDifferent is set.
    if (onlyWhenDifferent && label->text().compare(text, Qt::CaseInsensitive) == 0)
        return;
    label->setText(text);
    // The transparent label's area is drawn again with the page behind it.
    update(label->geometry());
}

void CSettingDevInfoDlg::FillProtocol(bool kmd)
{
    m_pCmbProtocol->clear();
    // The KMD list has three entries with TCP at index 2; the other list is UDP 0, TCP 1.
    // OnCbnSelchangeVisitMod and the NVR branch rely on these indices.
    if (kmd)
        m_pCmbProtocol->addItems({LoadStringW(632), LoadStringW(633), QStringLiteral("TCP")});
    else
        m_pCmbProtocol->addItems({QStringLiteral("UDP"), QStringLiteral("TCP")});
}

void CSettingDevInfoDlg::FillStreamSubMain(int index)
{
    m_pCmbStream->clear();
    // Index 0 of this list stands for DefRes "cif" in FormOfRecord and DisplayDevInfo.
    m_pCmbStream->addItems({LoadStringW(594), LoadStringW(598)});
    m_pCmbStream->setCurrentIndex(index);
}

void CSettingDevInfoDlg::FillStreamDvs()
{
    m_pCmbStream->clear();
    // The six DVS entries are shown with the first one selected and the combo disabled.
    for (UINT id : {587u, 588u, 589u, 590u, 591u, 592u})
        m_pCmbStream->addItem(LoadStringW(id));
    m_pCmbStream->setCurrentIndex(0);
    m_pCmbStream->setEnabled(false);
}

void CSettingDevInfoDlg::ApplyLocalRadio()
{
    // OnCbnSelchangeDevType reads m_bLocalDevice to choose the NVR video port: 555 for local, 556
    // for cloud.
    m_bLocalDevice = 1;
    for (int id : {IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT, IDC_COMBO_GROUP, IDC_COMBO_PROTOCOL, IDC_COMBO_DEVTYPE,
                   IDC_COMBO_VISITMOD, IDC_EDIT_PTZADDR, IDC_EDIT_DEVNAME, IDC_COMBO_STREAM})
        Enable(id, true);
    SetLabelText(m_pAddressLabel, 572);
}

void CSettingDevInfoDlg::ApplyP2pRadio()
{
    m_bLocalDevice = 0;
    // The group combo is not in this list and stays usable for cloud devices.
    for (int id : {IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT, IDC_COMBO_PROTOCOL, IDC_COMBO_DEVTYPE, IDC_COMBO_VISITMOD,
                   IDC_EDIT_PTZADDR, IDC_EDIT_DEVNAME, IDC_COMBO_STREAM})
        Enable(id, false);
    SetLabelText(m_pAddressLabel, 1430);
    // Overwrites the login and password with the default device credentials. For a cloud record,
    // DisplayDevInfo then replaces only the login.
    m_pEditLogin->setText(QString::fromStdString(g_DeviceSettings.strDefaultDevUser));
    m_pEditPassword->setText(QString::fromStdString(g_DeviceSettings.strDefaultDevPassword));
}

CSettingDevInfoDlg::Form CSettingDevInfoDlg::ReadForm() const
{
    // The fields are read as typed, and ports stay text. An empty combo gives index -1.
    Form f;
    f.group = Utf8(m_pCmbGroup->currentText());
    f.name = Utf8(m_pEditName->text());
    f.address = Utf8(m_pEditAddress->text());
    f.videoPort = Utf8(m_pEditVideoPort->text());
    f.ptzPort = Utf8(m_pEditPtzPort->text());
    f.ptzAddr = Utf8(m_pEditPtzAddr->text());
    f.login = Utf8(m_pEditLogin->text());
    f.password = Utf8(m_pEditPassword->text());
    f.protocol = m_pCmbProtocol->currentIndex();
    f.visitMod = m_pCmbVisitMod->currentIndex();
    f.type = m_pCmbType->currentIndex();
    f.stream = m_pCmbStream->currentIndex();
    return f;
}

CSettingDevInfoDlg::Form CSettingDevInfoDlg::FormOfRecord(const DevInfoRecord& r)
{
    Form f;
    f.group = r.GroupName;
    f.name = r.DevName;
    // An access mode of 2 addresses the device by DevSN instead of IPAddr.
    f.address = r.VisitMod == 2 ? r.DevSN : r.IPAddr;
    f.videoPort = r.VideoPort == 0 ? "554" : std::to_string(r.VideoPort);
    // A PtzPort of 0 gives "8091" even for DevType 4; otherwise DevType 4 shows CfgPort. For
    // example, PtzPort 8000 with CfgPort 556 gives "556", while PtzPort 0 with CfgPort 556 gives
    // "8091".
    if (r.PtzPort == 0)
        f.ptzPort = "8091";
    else
        f.ptzPort = std::to_string(r.DevType == 4 ? r.CfgPort : r.PtzPort);
    // Types 2 and 5 show an empty video port, matching the field that DisplayDevInfo disables for
    // them.
    if (r.DevType == 2 || r.DevType == 5)
        f.videoPort.clear();
    f.ptzAddr = std::to_string(r.PtzAddr);
    f.login = r.LoginName;
    f.password = r.LoginPsw;
    f.protocol = r.RtpOverRtsp;
    f.visitMod = r.VisitMod;
    // DevType is used directly as the type index, except that DevType 4 with KmdNvr 1 becomes
    // TYPE_NVR_KMD.
    f.type = r.DevType == 4 && r.KmdNvr == 1 ? TYPE_NVR_KMD : r.DevType;
    // Only DefRes exactly "cif" (case-sensitive) selects index 0; anything else selects 1.
    f.stream = std::strcmp(r.DefRes, "cif") == 0 ? 0 : 1;
    return f;
}

// ---- the form ----

void CSettingDevInfoDlg::DisplayDevInfo(const DevInfoRecord* pDev)
{
    WriteLog(6, "CSettingDevInfoDlg::DisplayDevInfo(): Begin...");
    for (int id : {IDC_EDIT_ADDRESS, IDC_EDIT_VIDEOPORT, IDC_EDIT_LOGINNAME, IDC_EDIT_PASSWORD, IDC_COMBO_VISITMOD,
                   IDC_EDIT_PTZADDR, IDC_COMBO_DEVTYPE, IDC_COMBO_GROUP})
        Enable(id, true);
    // The stored record is cleared first, so a null pointer leaves an empty record behind.
    m_stCurDevInfo = DevInfoRecord();
    // The null path resets only the device fields; the radios and the group choice keep their
    // state.
    if (!pDev) {
        // A new device: the form's defaults.
        m_pEditAddress->clear();
        m_pCmbVisitMod->setCurrentIndex(0);
        FillProtocol(false);
        m_pCmbProtocol->setCurrentIndex(1);
        m_pCmbType->setCurrentIndex(TYPE_IPC);
        m_pEditVideoPort->setText(QStringLiteral("554"));
        m_pEditPtzPort->setText(QStringLiteral("8091"));
        m_pEditName->clear();
        m_pEditLogin->clear();
        m_pEditPassword->clear();
        for (int id : {IDC_COMBO_STREAM, IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT})
            Enable(id, true);
        return;
    }
    m_stCurDevInfo = *pDev;
    const DevInfoRecord& r = m_stCurDevInfo;
    // A cloud record fills only the address (its domain name), the login and the group. The
    // password keeps the default that ApplyP2pRadio wrote.
    if (r.nPltDev != 0) {
        ApplyP2pRadio();
        m_pRadioP2p->setChecked(true);
        m_pRadioLocal->setChecked(false);
        m_pEditAddress->setText(Wide(r.DevDomainName));
        m_pEditLogin->setText(Wide(r.LoginName));
        SelectExact(m_pCmbGroup, r.GroupName);
        return;
    }
    ApplyLocalRadio();
    m_pRadioLocal->setChecked(true);
    m_pRadioP2p->setChecked(false);
    // A VisitMod that is not below the count, such as 2 when NAT was not added, leaves no access
    // mode selected.
    m_pCmbVisitMod->setCurrentIndex(r.VisitMod < m_pCmbVisitMod->count() ? r.VisitMod : -1);
    if (r.VisitMod == 2) {
        // Label 628 and DevSN are shown for access mode 2; every other mode shows label 572 and
        // IPAddr.
        SetLabelText(m_pAddressLabel, 628, true);
        m_pEditAddress->setText(Wide(r.DevSN));
    } else {
        SetLabelText(m_pAddressLabel, 572, true);
        m_pEditAddress->setText(Wide(r.IPAddr));
    }
    // The protocol list is rebuilt for the access mode before its index is set, because the KMD
    // list is one entry longer.
    FillProtocol(r.VisitMod == 1);
    m_pCmbProtocol->setCurrentIndex(r.RtpOverRtsp);
    SelectExact(m_pCmbGroup, r.GroupName);
    m_pEditName->setText(Wide(r.DevName));
    const Form shown = FormOfRecord(r);
    m_pEditVideoPort->setText(QString::fromStdString(r.VideoPort == 0 ? std::string("554") : std::to_string(r.VideoPort)));
    m_pEditPtzPort->setText(QString::fromStdString(shown.ptzPort));
    m_pEditPtzAddr->setText(QString::number(r.PtzAddr));
    m_pEditLogin->setText(Wide(r.LoginName));
    m_pEditPassword->setText(Wide(r.LoginPsw));
    m_pCmbStream->clear();
    // Setting the index here does not run OnCbnSelchangeDevType, so its default ports do not
    // overwrite the record's ports.
    m_pCmbType->setCurrentIndex(shown.type);
    // DevType 4 locks the access mode and uses label 1445 for the PTZ port, the same label the
    // type handler gives the NVR types.
    if (r.DevType == 4) {
        Enable(IDC_COMBO_VISITMOD, false);
        SetLabelText(m_pPtzPortLabel, 1445);
    } else {
        Enable(IDC_COMBO_VISITMOD, true);
        SetLabelText(m_pPtzPortLabel, 574);
    }
    if (r.DevType == 0) {
        FillStreamDvs();
        Enable(IDC_EDIT_VIDEOPORT, true);
        Enable(IDC_EDIT_PTZPORT, true);
    } else {
        FillStreamSubMain(std::strcmp(r.DefRes, "cif") == 0 ? 0 : 1);
        m_pCmbStream->setEnabled(true);
        // Types 2 and 5 get an empty, disabled video port and a disabled stream combo.
        if (r.DevType == 2 || r.DevType == 5) {
            m_pEditVideoPort->clear();
            Enable(IDC_EDIT_VIDEOPORT, false);
            Enable(IDC_COMBO_STREAM, false);
        } else {
            for (int id : {IDC_COMBO_STREAM, IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT})
                Enable(id, true);
        }
    }
    WriteLog(6, "CSettingDevInfoDlg::DisplayDevInfo(): End.");
}

void CSettingDevInfoDlg::DisplayGroupInfo(const DevGroupInfoRecord* pGroup)
{
    for (int id : {IDC_EDIT_ADDRESS, IDC_EDIT_VIDEOPORT, IDC_EDIT_LOGINNAME, IDC_EDIT_PASSWORD, IDC_COMBO_DEVTYPE,
                   IDC_COMBO_GROUP})
        Enable(id, true);
    // Reset first, so a null group shows an empty name and leaves the group combo's selection
    // unchanged.
    m_stCurGroupInfo = DevGroupInfoRecord{};
    if (pGroup)
        m_stCurGroupInfo = *pGroup;
    m_pEditGroupName->setText(Wide(m_stCurGroupInfo.GroupName));
    SelectExact(m_pCmbGroup, m_stCurGroupInfo.GroupName);
    // A group of nType 1, the one DefaultDeviceGroupName prefers, cannot be deleted.
    Enable(IDC_BTN_GROUP_DEL, m_stCurGroupInfo.nType != 1);
    Enable(IDC_BTN_GROUP_MODIFY, true);
    // For a cloud login, the device fields enabled above are disabled again.
    if (LoginType != 0)
        for (int id : {IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT, IDC_EDIT_ADDRESS, IDC_COMBO_GROUP, IDC_COMBO_PROTOCOL,
                       IDC_COMBO_DEVTYPE})
            Enable(id, false);
}

void CSettingDevInfoDlg::ClearDevInfo()
{
    for (int id : {IDC_EDIT_ADDRESS, IDC_EDIT_VIDEOPORT, IDC_EDIT_LOGINNAME, IDC_EDIT_PASSWORD, IDC_COMBO_DEVTYPE})
        Enable(id, true);
    // The group combo is disabled here; the PTZ fields and the other combos keep their state.
    Enable(IDC_COMBO_GROUP, false);
    for (QLineEdit* e : {m_pEditName, m_pEditAddress, m_pEditVideoPort, m_pEditLogin, m_pEditPassword})
        e->clear();
}

void CSettingDevInfoDlg::OnCbnSelchangeDevType()
{
    const int n = m_pCmbType->currentIndex();
    // The stream list is emptied first. The ZEL branch and any index with no case below leave it
    // empty.
    m_pCmbStream->clear();
    SetLabelText(m_pPtzPortLabel, n == TYPE_NVR || n == TYPE_NVR_KMD ? 1445 : 574);
    // ZEL returns early with video port 8899 and the access mode, PTZ, stream and group controls
    // disabled.
    if (n == TYPE_ZEL) {
        for (int id : {IDC_COMBO_VISITMOD, IDC_EDIT_PTZPORT, IDC_EDIT_PTZADDR, IDC_COMBO_STREAM, IDC_COMBO_GROUP})
            Enable(id, false);
        Enable(IDC_EDIT_VIDEOPORT, true);
        m_pEditVideoPort->setText(QStringLiteral("8899"));
        return;
    }
    for (int id : {IDC_COMBO_PROTOCOL, IDC_EDIT_PTZADDR, IDC_COMBO_VISITMOD, IDC_EDIT_PTZPORT, IDC_COMBO_STREAM, IDC_COMBO_GROUP})
        Enable(id, true);
    // Every type other than ZEL starts from video port 554, which some cases below then change.
    m_pEditVideoPort->setText(QStringLiteral("554"));
    switch (n) {
    case TYPE_DVS:
        FillStreamDvs();
        Enable(IDC_EDIT_VIDEOPORT, true);
        Enable(IDC_EDIT_PTZPORT, true);
        m_pEditPtzPort->setText(QStringLiteral("8091"));
        break;
    case TYPE_IPC:
        FillStreamSubMain(1);
        for (int id : {IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT, IDC_COMBO_STREAM})
            Enable(id, true);
        m_pEditPtzPort->setText(QStringLiteral("8091"));
        break;
    case TYPE_DECODER:
        FillStreamSubMain(1);
        m_pEditVideoPort->clear();
        Enable(IDC_EDIT_VIDEOPORT, false);
        Enable(IDC_COMBO_STREAM, false);
        m_pEditPtzPort->setText(QStringLiteral("8091"));
        break;
    case TYPE_NVR:
    case TYPE_NVR_KMD:
        FillStreamSubMain(1);
        // NVR types force access mode 1 and TCP (index 2 of the KMD list) and lock both combos.
        // The video port is 555 for a local device and 556 otherwise, and the PTZ port is 556.
        m_pCmbVisitMod->setCurrentIndex(1);
        Enable(IDC_COMBO_VISITMOD, false);
        FillProtocol(true);
        m_pCmbProtocol->setCurrentIndex(2);
        Enable(IDC_COMBO_PROTOCOL, false);
        m_pEditVideoPort->setText(m_bLocalDevice == 1 ? QStringLiteral("555") : QStringLiteral("556"));
        m_pEditPtzPort->setText(QStringLiteral("556"));
        for (int id : {IDC_EDIT_VIDEOPORT, IDC_EDIT_PTZPORT, IDC_COMBO_STREAM})
            Enable(id, true);
        break;
    default: break;
    }
}

void CSettingDevInfoDlg::OnCbnSelchangeVisitMod()
{
    // Keeps TCP across the list change: TCP becomes index 2 in the KMD list and 1 in the other
    // list. Anything else becomes 0, so UDP switched to KMD gives the first KMD entry. Access mode
    // 2 (NAT) uses the non-KMD list.
    const bool wasTcp = m_pCmbProtocol->currentText() == QLatin1String("TCP");
    const bool kmd = m_pCmbVisitMod->currentIndex() == 1;
    FillProtocol(kmd);
    m_pCmbProtocol->setCurrentIndex(wasTcp ? (kmd ? 2 : 1) : 0);
}

void CSettingDevInfoDlg::GetDefaultGroupName(char* szName)
{
    // Leaves the buffer untouched when it is null or there are no groups. The buffer must hold 260
    // characters.
    if (!szName || g_lstDevGroupInfo.empty())
        return;
    CopyTextN(szName, 260, DefaultDeviceGroupName());
}

void CSettingDevInfoDlg::FillGroupCombo()
{
    m_pCmbGroup->clear();
    for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
        m_pCmbGroup->addItem(Wide(g.GroupName));
    // Selects the first group, or nothing when there are none.
    m_pCmbGroup->setCurrentIndex(m_pCmbGroup->count() > 0 ? 0 : -1);
}

// ---- the result list ----

void CSettingDevInfoDlg::OnNMClickListSearch()
{
    const QList<QTableWidgetSelectionRange> ranges = m_pListSearch->selectedRanges();
    if (ranges.isEmpty())
        return;
    // With several selected ranges, the row used is the smallest top row.
    int row = ranges.front().topRow();
    for (const auto& r : ranges)
        row = std::min(row, r.topRow());
    const int fields[5] = {IDC_IP_ADDRESS, IDC_IP_MASK, IDC_IP_GATEWAY, IDC_IP_DNS1, IDC_IP_DNS2};
    // Columns 0 to 4 (IP, mask, gateway, DNS1, DNS2) go into the matching address fields in the
    // same order.
    for (int col = 0; col < 5; ++col) {
        char cell[256];
        CopyText(cell, Utf8(m_pListSearch->GetItemText(row, col)).c_str());
        GetDlgItemAs<QLineEdit>(fields[col])->setText(Wide(cell));
    }
    // The page keeps the row's entry without owning it; the row deletes it.
    m_pSelFound = reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
    m_nSelFoundRow = row;
}

void CSettingDevInfoDlg::OnBnClickedChkAll()
{
    // Checking or unchecking "all" clears the invert box, so the two are never checked together.
    m_pChkInvert->setChecked(false);
    const bool on = m_pChkAll->isChecked();
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row)
        m_pListSearch->SetRowCheck(row, on);
}

void CSettingDevInfoDlg::OnBnClickedChkInvert()
{
    m_pChkAll->setChecked(false);
    // Each row is flipped once when the box becomes checked; unchecking it changes no row.
    if (!m_pChkInvert->isChecked())
        return;
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row)
        m_pListSearch->SetRowCheck(row, !m_pListSearch->GetCheck(row));
}

void CSettingDevInfoDlg::OnBnClickedBtnAutoGet()
{
    if (!m_pSearchCtrl)
        return;
    GetDlgItemAs<QLineEdit>(IDC_IP_ADDRESS)->setText(QString::fromStdString(m_pSearchCtrl->DeviceSearchGetFreeIp()));
    const int fields[4] = {IDC_IP_MASK, IDC_IP_GATEWAY, IDC_IP_DNS1, IDC_IP_DNS2};
    // Network items 1 to 4 fill the mask, gateway, DNS1 and DNS2 fields, in that order.
    for (unsigned i = 0; i < 4; ++i)
        GetDlgItemAs<QLineEdit>(fields[i])->setText(QString::fromStdString(m_pSearchCtrl->DeviceSearchGetLocalNetwork(i + 1)));
}

void CSettingDevInfoDlg::OnStopSearch()
{
    WriteLog(6, "CSettingDevInfoDlg::OnStopSearch(): Stop IPC search.");
    // The timer and the ONVIF search stop even when there is no search control.
    KillTimer(TIMER_SEARCH);
    OVF_StopSearch();
    if (!m_pSearchCtrl)
        return;
    m_pSearchCtrl->DeviceSearchStop();
    // The shown-result counts go back to 0 along with the stop.
    m_nShownSearch = 0;
    m_nShownOnvif = 0;
    m_bSearching = 0;
    if (auto* b = GetDlgItemAs<CGdipButton>(IDC_BTN_SEARCH))
        b->SetCaption(LoadStringW(616));
    for (int id : {IDC_BTN_MODIFY_CAMERA, IDC_BTN_DEFAULT_CONFIG, IDC_BTN_AUTO_GET, IDC_BTN_BATCH_MODIFY_IP})
        Enable(id, false);
}

void CSettingDevInfoDlg::OnTimer(UINT_PTR id)
{
    if (id == TIMER_REOPEN) {
        // Killed first, so each queued batch is handled by a single tick.
        KillTimer(TIMER_REOPEN);
        const DeviceHooks& h = GetDeviceHooks();
        CVideoManagerDlg* m = h.GetMainVideoManager ? h.GetMainVideoManager() : nullptr;
        // The entry is a copy without stream objects: the window opens the live record of that
        // id and name, if it is still there.
        while (!m_lstReopen.empty()) {
            ReopenEntry& e = m_lstReopen.front();
            // Without a video manager nothing is opened, but every entry is still dropped, so the
            // queue is always emptied.
            if (m) {
                // Only this thread adds or erases records: the pointer holds through the open.
                DevInfoRecord* live = nullptr;
                for (DevInfoRecord& r : g_lstDevInfo)
                    if (std::strcmp(r.DevId, e.rec.DevId) == 0 && std::strcmp(r.DevName, e.rec.DevName) == 0) {
                        live = &r;
                        break;
                    }
                if (!live || m->AddWatch(e.nWnd, live, 1, 0, 0, 1, 0, 1) != 0)
                    WriteLog(6, "CSettingDevInfoDlg::OnTimer(): window %d not reopened, DevName=%s", e.nWnd, e.rec.DevName);
            }
            m_lstReopen.pop_front();
        }
    } else if (id == TIMER_SEARCH) {
        // Each tick shows new results from the ordinary search, then from the ONVIF search, then
        // updates the count.
        ShowSearchResults();
        ShowOnvifSearchResults();
        SetCountText();
    }
}

// ---- layout, drawing and keys ----

void CSettingDevInfoDlg::resizeEvent(QResizeEvent*)
{
    if (!m_bInited)
        return;
    const int W = width(), H = height(), R = W;
    // Y splits the page into a top half and a bottom half. For H = 625, Y is 300: the top frame is
    // 300 high, and the bottom frame starts at 315. The rows below sit at 335, 363 and 392, and
    // the list starts at 425 with height 625 - 300 - 142 = 183.
    const int Y = (H - 25) / 2;
    auto at = [this](int id, int x, int y, int w, int h) {
        if (QWidget* c = GetDlgItem(id))
            c->setGeometry(x, y, w, h);
    };
    at(IDC_FRAME_TOP, 3, 0, W - 14, Y);
    at(IDC_FRAME_BOTTOM, 3, Y + 15, W - 14, Y);
    at(IDC_STATIC_GROUP_TITLE, 14, 20, 150, 23);
    at(IDC_STATIC_DEV_TITLE, 14, 84, 200, 23);
    // With Russian text, the title lines start at 214 (the third at 254) instead of 114 and 184.
    if (StringTable::Language() == StringTable::LANG_RUSSIAN) {
        at(IDC_LINE_1, 214, 25, W - 229, 2);
        at(IDC_LINE_2, 214, 89, W - 229, 2);
        at(IDC_LINE_3, 254, 259, W - 229, 2);
    } else {
        at(IDC_LINE_1, 114, 25, W - 129, 2);
        at(IDC_LINE_2, 114, 89, W - 129, 2);
        at(IDC_LINE_3, 184, 259, W - 159, 2);
    }
    at(IDC_STATIC_GROUPNAME, 30, 40, 100, 23);
    at(IDC_EDIT_GROUPNAME, 130, 38, 150, 23);
    at(IDC_BTN_GROUP_ADD, 285, 36, 57, 28);
    at(IDC_BTN_GROUP_DEL, 342, 36, 57, 28);
    at(IDC_BTN_GROUP_MODIFY, 399, 36, 57, 28);
    at(IDC_STATIC_SOURCE, 30, 109, 105, 23);
    at(IDC_RADIO_LOCAL, 135, 104, 150, 25);
    at(IDC_RADIO_P2P, 297, 102, 150, 25);
    // The device grid: label 30 / field 135, label 297 / field 360, label 520 / field 615.
    at(IDC_STATIC_DEVGROUP, 30, 134, 105, 23);
    at(IDC_COMBO_GROUP, 135, 134, 150, 100);
    at(IDC_STATIC_DEVNAME, 297, 132, 60, 25);
    at(IDC_EDIT_DEVNAME, 360, 134, 150, 23);
    at(IDC_STATIC_PROTOCOL, 520, 134, 100, 23);
    at(IDC_COMBO_PROTOCOL, 615, 134, 150, 100);
    at(IDC_STATIC_DEVTYPE, 30, 162, 105, 23);
    at(IDC_COMBO_DEVTYPE, 135, 162, 150, 100);
    at(IDC_STATIC_STREAM, 297, 162, 60, 23);
    at(IDC_COMBO_STREAM, 360, 162, 150, 100);
    at(IDC_STATIC_VISITMOD, 520, 162, 100, 23);
    at(IDC_COMBO_VISITMOD, 615, 162, 150, 100);
    at(IDC_STATIC_ADDRESS, 30, 190, 105, 23);
    at(IDC_EDIT_ADDRESS, 135, 190, 150, 23);
    at(IDC_STATIC_VIDEOPORT, 297, 190, 60, 23);
    at(IDC_EDIT_VIDEOPORT, 360, 190, 150, 23);
    at(IDC_STATIC_PTZPORT, 520, 190, 60, 23);
    at(IDC_EDIT_PTZPORT, 615, 190, 150, 23);
    at(IDC_STATIC_LOGINNAME, 30, 218, 105, 23);
    at(IDC_EDIT_LOGINNAME, 135, 218, 150, 23);
    at(IDC_STATIC_PASSWORD, 297, 218, 60, 23);
    at(IDC_EDIT_PASSWORD, 360, 218, 150, 23);
    at(IDC_STATIC_PTZADDR, 520, 218, 60, 23);
    at(IDC_EDIT_PTZADDR, 615, 218, 150, 23);
    at(IDC_STATIC_NOTE, 130, 265, 150, 23);
    at(IDC_BTN_DEV_ADD, 289, 256, 57, 28);
    at(IDC_BTN_DEV_DEL, 346, 256, 57, 28);
    at(IDC_BTN_DEV_MODIFY, 403, 256, 57, 28);
    at(IDC_STATIC_PLATFORM, 15, 280, 180, 23);
    at(IDC_STATIC_DOMAIN, 30, 285, 80, 28);
    at(IDC_EDIT_DOMAIN, 135, 282, 140, 23);
    at(IDC_STATIC_P2P_LOGIN, 297, 285, 60, 28);
    at(IDC_EDIT_P2P_LOGIN, 360, 282, 150, 23);
    at(IDC_STATIC_P2P_PASSWORD, 520, 285, 80, 28);
    at(IDC_EDIT_P2P_PASSWORD, 615, 282, 150, 23);
    at(IDC_BTN_P2P_ADD, 770, 281, 57, 28);
    const int y1 = Y + 35, y2 = Y + 63, y3 = Y + 92;
    at(IDC_STATIC_IP, 24, y1, 60, 23);
    at(IDC_IP_ADDRESS, 84, y1, 140, 23);
    at(IDC_STATIC_MASK, 246, y1, 65, 23);
    at(IDC_IP_MASK, 309, y1, 140, 23);
    at(IDC_STATIC_GATEWAY, 469, y1, 100, 25);
    at(IDC_IP_GATEWAY, 554, y1, 140, 23);
    at(IDC_STATIC_DNS1, 24, y2, 60, 23);
    at(IDC_IP_DNS1, 84, y2, 140, 23);
    at(IDC_STATIC_DNS2, 246, y2, 60, 23);
    at(IDC_IP_DNS2, 309, y2, 140, 23);
    at(IDC_BTN_AUTO_GET, 452, y2, 77, 28);
    at(IDC_BTN_MODIFY_CAMERA, 531, y2, 77, 28);
    at(IDC_BTN_DEFAULT_CONFIG, 610, y2, 77, 28);
    at(IDC_BTN_BATCH_MODIFY_IP, 689, y2, 77, 28);
    at(IDC_STATIC_COUNT_TITLE, 14, y3, 110, 25);
    at(IDC_STATIC_COUNT, 124, y3, 35, 18);
    // These four are aligned to the right edge; the last one ends 20 pixels from it.
    at(IDC_CHECK_INVERT, R - 324, y3, 80, 28);
    at(IDC_CHECK_ALL, R - 244, y3, 70, 28);
    at(IDC_BTN_SEARCH, R - 174, y3, 77, 28);
    at(IDC_BTN_BATCH_ADD, R - 97, y3, 77, 28);
    at(IDC_LIST_SEARCH, 14, Y + 125, W - 33, H - Y - 142);
}

void CSettingDevInfoDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    CGdiManger gdi;
    // The background image is drawn over the whole page on every paint.
    gdi.DrawImageInRect(m_strBkImage.toUtf8().constData(), rect(), &p);
}

void CSettingDevInfoDlg::keyPressEvent(QKeyEvent* e)
{
    // The page never closes itself on Escape, Enter or Alt+F4.
    const bool altF4 = e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier);
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || altF4) {
        // The accepted event returns before the base handler sees it.
        e->accept();
        return;
    }
    CDialog::keyPressEvent(e);
}

// Ignoring every close request keeps the page open.
void CSettingDevInfoDlg::closeEvent(QCloseEvent* e) { e->ignore(); }
