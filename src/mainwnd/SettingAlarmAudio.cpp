/*
 * Builds the time and alarm settings page in code. The alarm choice and the filter change their
 * globals at the click. The clock synchronisation fields are stored only by OK, which compares
 * them with SyncTime. On a change, OK stores them and sends them to each device that has a link
 * control. The number boxes take at most three digits, so each value lies between 0 and 999.
 */
#include "mainwnd/SettingAlarmAudio.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "platform/StringTable.h"
#include "ui/GdipButton.h"
#include "ui/TGroupBox.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace {

QLineEdit* MakeNumberBox(QWidget* parent, int id)
{
    auto* e = new QLineEdit(parent);
    CWndCore::SetDlgCtrlID(e, id);
    e->setMaxLength(3);
    // The pattern also allows an empty box, which OnBnClickedOk reads as 0.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), e));
    return e;
}

// Creates a control of type T, gives it its dialog id and places it; the height defaults to 23.
template <class T>
T* Make(QWidget* parent, int id, int x, int y, int w, int h = 23)
{
    auto* c = new T(parent);
    CWndCore::SetDlgCtrlID(c, id);
    c->setGeometry(x, y, w, h);
    return c;
}

} // namespace

CSettingAlarmAudio::CSettingAlarmAudio(QWidget* pParent) : CChildPageDlg(pParent)
{
    resize(600, 330);
    m_pRadioRecv = Make<QRadioButton>(this, IDC_RADIO_ALARM_RECV, 20, 20, 560);
    m_pRadioLink = Make<QRadioButton>(this, IDC_RADIO_ALARM_LINK, 20, 50, 560);
    m_pChkFilter = Make<QCheckBox>(this, IDC_CHECK_FILTER, 20, 85, 560);
    m_pFrameTime = Make<CTGroupBox>(this, IDC_FRAME_TIME, 10, 125, 580, 150);
    m_pChkSyncTime = Make<QCheckBox>(this, IDC_CHECK_SYNCTIME, 25, 150, 540);
    m_pLblDiff = Make<CTransparentStatic>(this, IDC_STATIC_DIFF, 25, 185, 300);
    m_pEditDiff = MakeNumberBox(this, IDC_EDIT_DIFF);
    m_pEditDiff->setGeometry(330, 185, 60, 23);
    m_pLblSecDiff = Make<CTransparentStatic>(this, IDC_STATIC_SEC_DIFF, 400, 185, 60);
    m_pLblInterval = Make<CTransparentStatic>(this, IDC_STATIC_INTERVAL, 25, 220, 300);
    m_pEditInterval = MakeNumberBox(this, IDC_EDIT_INTERVAL);
    m_pEditInterval->setGeometry(330, 220, 60, 23);
    m_pLblSecInterval = Make<CTransparentStatic>(this, IDC_STATIC_SEC_INTERVAL, 400, 220, 60);
    m_pBtnOk = Make<CGdipButton>(this, IDC_BTN_OK, 500, 290, 80, 26);
    connect(m_pRadioRecv, &QRadioButton::clicked, this, [this]() { OnBnClickedRadioAlarmRecv(); });
    connect(m_pRadioLink, &QRadioButton::clicked, this, [this]() { OnBnClickedRadioAlarmLink(); });
    connect(m_pChkFilter, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckFilter(); });
    connect(m_pChkSyncTime, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckSyncTime(); });
    connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
}

BOOL CSettingAlarmAudio::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pRadioRecv->setText(LoadStringW(278));
    m_pRadioLink->setText(LoadStringW(279));
    m_pChkFilter->setText(LoadStringW(1425));
    m_pFrameTime->setTitle(LoadStringW(1438));
    m_pLblDiff->setText(LoadStringW(1439));
    m_pLblInterval->setText(LoadStringW(1440));
    m_pChkSyncTime->setText(LoadStringW(1441));
    m_pBtnOk->LoadImageFromResource(190, "PNG");
    m_pBtnOk->SetCaption(LoadStringW(850));
    m_pLblSecDiff->setText(LoadStringW(749));
    m_pLblSecInterval->setText(LoadStringW(749));

    (g_nAlarmAudio != 0 ? m_pRadioRecv : m_pRadioLink)->setChecked(true);
    m_pChkFilter->setChecked(FilterAlarm != 0);
    m_pEditInterval->setText(QString::number(SyncTime.interval));
    m_pEditDiff->setText(QString::number(SyncTime.diff));
    m_pChkSyncTime->setChecked(SyncTime.enable != 0);
    // The number boxes are editable only while synchronisation is on.
    m_pEditInterval->setEnabled(SyncTime.enable != 0);
    m_pEditDiff->setEnabled(SyncTime.enable != 0);
    return 1;
}

void CSettingAlarmAudio::OnBnClickedRadioAlarmRecv()
{
    // The two radios are kept opposite by hand: unchecking one checks the other. g_nAlarmAudio is
    // 1 only while the receive radio is checked.
    if (m_pRadioRecv->isChecked()) {
        g_nAlarmAudio = 1;
        m_pRadioLink->setChecked(false);
    } else {
        g_nAlarmAudio = 0;
        m_pRadioLink->setChecked(true);
    }
}

void CSettingAlarmAudio::OnBnClickedRadioAlarmLink()
{
    m_pRadioRecv->setChecked(false);
    g_nAlarmAudio = 0;
}

void CSettingAlarmAudio::OnBnClickedCheckFilter() { FilterAlarm = m_pChkFilter->isChecked() ? 1 : 0; }

void CSettingAlarmAudio::OnBnClickedCheckSyncTime()
{
    const bool on = m_pChkSyncTime->isChecked();
    // Only the boxes follow the check; SyncTime.enable changes when OK is clicked.
    m_pEditInterval->setEnabled(on);
    m_pEditDiff->setEnabled(on);
}

void CSettingAlarmAudio::OnBnClickedOk()
{
    const int enable = m_pChkSyncTime->isChecked() ? 1 : 0;
    const int interval = m_pEditInterval->text().toInt(); // an empty box gives 0
    const int diff = m_pEditDiff->text().toInt();
    // A changed switch is stored and sent; with synchronisation on, changed numbers are too.
    const bool switched = enable != SyncTime.enable;
    // Example: sync is off, and the interval box goes from 60 to 90. Both switched and renumbered
    // are false, so nothing is stored. Going from off to on with the same numbers stores and
    // sends, because switched is true.
    const bool renumbered = enable == 1 && (interval != SyncTime.interval || diff != SyncTime.diff);
    if (!switched && !renumbered)
        return;
    SyncTime.enable = enable;
    SyncTime.interval = interval;
    SyncTime.diff = diff;
    WriteLog(6, "CSettingAlarmAudio::OnBnClickedOk(): time synchronisation enable=%d, interval=%d, diff=%d", enable,
             interval, diff);
    // Devices without a link control are skipped. Note the argument order: enable, diff, interval.
    for (const DevInfoRecord& rec : g_lstDevInfo)
        if (rec.DevLinkCtrl)
            rec.DevLinkCtrl->DevLinkSetTiming(rec.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
}
