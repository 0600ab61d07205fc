/*
 * A dialog edits the keyboard's serial settings and saves them to KeyboardParams.txt as one
 * comma-separated line. OnInitDialog fills the lists and selects the items the file names.
 * ParamsText turns the selections back into the same line format. OnBnClickedBtnSave checks the
 * port, writes the file, sets KbConfigMode and restarts keyboard handling on the running
 * controller. The switch combo's first item means on: it enables the other fields and is written
 * as Switch=1.
 */
#include "ptz/KbConfig.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/StringTable.h"
#include "ptz/PTZKeyboardCtrl.h"
#include "ptz/PtzHooks.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set from the file's Switch value when the dialog opens.
int g_nKeyboardSwitch = 0;

namespace {

const char* const kBaudRates[] = {"2400", "4800", "9600", "19200"};
const char* const kDataBits[] = {"5", "6", "7", "8"};
const char* const kStopBitTexts[] = {"1", "1.5", "2"};
// These parallel kStopBitTexts: the file stores ten times the stop bits, so "1.5" is stored as 15.
const int kStopBitValues[] = {10, 15, 20};
const char* const kParityValues[] = {"NONE", "ODD", "EVEN"};
const char* const kFlowValues[] = {"NONE", "HARDWARE", "SOFTWARE"};

std::string ParamsPath() { return GetAppFolder() + "KeyboardParams.txt"; }

template <size_t N>
int IndexOf(const char* const (&table)[N], const char* value)
{
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(table[i], value) == 0)
            return static_cast<int>(i);
    // -1 passed to setCurrentIndex leaves the combo with no selection.
    return -1;
}

} // namespace

CKbConfig::CKbConfig(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    resize(360, 330);
    QWidget* fields[] = {&m_cbSwitch, &m_editComPort, &m_cbBaudRate, &m_cbDataBits, &m_cbStopBits, &m_cbParity, &m_cbFlow};
    const int ids[] = {IDC_SWITCH, IDC_COM_PORT, IDC_BAUD, IDC_DATA_BITS, IDC_STOP_BITS, IDC_PARITY, IDC_FLOW};
    // Labels at x 15, fields at x 119 (dialog units), one row each, in the order of the file.
    for (int i = 0; i < 7; ++i) {
        m_lbl[i].setParent(this);
        m_lbl[i].setGeometry(22, 20 + 36 * i, 150, 24);
        fields[i]->setParent(this);
        SetDlgCtrlID(fields[i], ids[i]);
        fields[i]->setGeometry(178, 18 + 36 * i, 134, 24);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{&m_rbFocus, &m_rbAll, &m_btnSave})
        w->setParent(this);
    SetDlgCtrlID(&m_rbFocus, IDC_RADIO_FOCUS);
    SetDlgCtrlID(&m_rbAll, IDC_RADIO_ALL);
    SetDlgCtrlID(&m_btnSave, IDC_BTN_SAVE);
    m_rbFocus.setGeometry(22, 272, 160, 24);
    m_rbAll.setGeometry(182, 272, 160, 24);
    m_btnSave.setGeometry(250, 300, 90, 26);
    m_btnSave.setAutoDefault(false);
    // A port number has at most three digits.
    m_editComPort.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
    connect(&m_cbSwitch, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeSwitch(); });
    connect(&m_btnSave, &QPushButton::clicked, this, [this]() { OnBnClickedBtnSave(); });
}

BOOL CKbConfig::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Lists and captions.
    m_cbSwitch.addItem(LoadStringW(243));
    m_cbSwitch.addItem(LoadStringW(244));
    for (const char* t : kBaudRates)
        m_cbBaudRate.addItem(QString::fromLatin1(t));
    for (const char* t : kDataBits)
        m_cbDataBits.addItem(QString::fromLatin1(t));
    for (const char* t : kStopBitTexts)
        m_cbStopBits.addItem(QString::fromLatin1(t));
    for (UINT id : {245u, 246u, 247u})
        m_cbParity.addItem(LoadStringW(id));
    for (UINT id : {245u, 248u, 249u})
        m_cbFlow.addItem(LoadStringW(id));
    for (QComboBox* cb : {&m_cbSwitch, &m_cbBaudRate, &m_cbDataBits, &m_cbStopBits, &m_cbParity, &m_cbFlow})
        cb->setCurrentIndex(-1);
    for (int i = 0; i < 7; ++i)
        m_lbl[i].SetTextW(LoadStringW(262 + static_cast<UINT>(i)));
    m_rbFocus.setText(LoadStringW(1417));
    m_rbAll.setText(LoadStringW(1418));
    m_btnSave.setText(LoadStringW(269));
    setWindowTitle(LoadStringW(270));
    // The settings file, when there is one.
    std::string bytes;
    if (ReadFileBytes(ParamsPath(), bytes)) {
        int nSwitch = 0, nPort = 0, nBaud = 0, nData = 0, nStop = 0;
        char szVerify[10] = {}, szFlow[10] = {};
        // Field names must match exactly; any value not read keeps its zero or empty start, and
        // the list lookups then find nothing.
        std::sscanf(bytes.c_str(), "Switch=%d,COMPort=%d,BandRate=%d,DataBits=%d,StopBits=%d,Verify=%9[^,],FlowControl=%9[^,]",
                    &nSwitch, &nPort, &nBaud, &nData, &nStop, szVerify, szFlow);
        g_nKeyboardSwitch = nSwitch;
        // Switch=0 selects the second item (off), and any other value selects the first.
        m_cbSwitch.setCurrentIndex(nSwitch == 0 ? 1 : 0);
        m_editComPort.setText(QString::number(nPort));
        m_cbBaudRate.setCurrentIndex(IndexOf(kBaudRates, std::to_string(nBaud).c_str()));
        m_cbDataBits.setCurrentIndex(IndexOf(kDataBits, std::to_string(nData).c_str()));
        int stop = -1;
        for (int i = 0; i < 3; ++i)
            if (kStopBitValues[i] == nStop)
                stop = i;
        m_cbStopBits.setCurrentIndex(stop);
        m_cbParity.setCurrentIndex(IndexOf(kParityValues, szVerify));
        m_cbFlow.setCurrentIndex(IndexOf(kFlowValues, szFlow));
        // The fields stay enabled when there is no file.
        EnableFields(nSwitch != 0);
    }
    (KbConfigMode != 0 ? m_rbAll : m_rbFocus).setChecked(true);
    return 1;
}

void CKbConfig::EnableFields(bool bEnable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{&m_editComPort, &m_cbBaudRate, &m_cbDataBits, &m_cbStopBits,
                                                      &m_cbParity, &m_cbFlow, &m_rbFocus, &m_rbAll})
        w->setEnabled(bEnable);
}

void CKbConfig::OnCbnSelchangeSwitch() { EnableFields(m_cbSwitch.currentIndex() == 0); }

std::string CKbConfig::ParamsText() const
{
    // The baud and data-bit texts are all numbers, so atoi of the selected text gives the value;
    // no selection gives 0.
    auto number = [](const QComboBox& cb) { return cb.currentIndex() >= 0 ? std::atoi(cb.currentText().toLatin1().constData()) : 0; };
    const int stop = m_cbStopBits.currentIndex() >= 0 ? kStopBitValues[m_cbStopBits.currentIndex()] : 0;
    const char* verify = m_cbParity.currentIndex() >= 0 ? kParityValues[m_cbParity.currentIndex()] : "";
    // An empty list is written as an empty value after "Verify=" or "FlowControl=".
    const char* flow = m_cbFlow.currentIndex() >= 0 ? kFlowValues[m_cbFlow.currentIndex()] : "";
    char text[512];
    std::snprintf(text, sizeof text, "Switch=%d,COMPort=%s,BandRate=%d,DataBits=%d,StopBits=%d,Verify=%s,FlowControl=%s",
                  m_cbSwitch.currentIndex() == 0 ? 1 : 0, m_editComPort.text().toLatin1().constData(), number(m_cbBaudRate),
                  number(m_cbDataBits), stop, verify, flow);
    return text;
}

void CKbConfig::OnBnClickedBtnSave()
{
    // The port number.
    const long port = std::strtol(m_editComPort.text().toLatin1().constData(), nullptr, 10);
    // The validator allows up to three digits, so "300" is possible and rejected here; an empty
    // field parses as 0 and is rejected too.
    if (port < 1 || port > 255) {
        PtzNotice(LoadStringW(277));
        m_editComPort.setText(QStringLiteral("1"));
        return;
    }
    // The settings file.
    const std::string text = ParamsText();
    // An unwritten file returns before KbConfigMode and the running keyboard change, so nothing is
    // applied that would be lost.
    if (!WriteFileAtomic(ParamsPath(), text)) {
        WriteLog(3, "CKbConfig::OnBnClickedBtnSave: %s not written, errno=%d", ParamsPath().c_str(), errno);
        // The operator learns that the settings are not kept.
        PtzNotice(LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(ParamsPath())));
        return;
    }
    // Keyboard commands go to the selected window (0) or to every watching window (1).
    KbConfigMode = m_rbFocus.isChecked() ? 0 : 1;
    // The running keyboard follows.
    const PtzHooks& h = GetPtzHooks();
    if (CPTZKeyboardCtrl* ctrl = h.GetKeyboardCtrl ? h.GetKeyboardCtrl() : nullptr) {
        ctrl->StopHandleKBMsg();
        // Handling is always stopped, and it is started again only when the switch is on.
        if (m_cbSwitch.currentIndex() == 0) {
            ctrl->StartHandleKCMsg();
            std::string params;
            ctrl->GetKeyboardControlParams(params);
            ctrl->SetKeyboardControlParams(params.c_str());
        }
    }
    // The operator is told the settings are saved.
    PtzNotice(LoadStringW(261));
}

void CKbConfig::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
