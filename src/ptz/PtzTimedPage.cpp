/*
 * Builds a timed page's pickers and buttons and turns the buttons into PTZ commands. Add checks
 * the picked range with CheckPtzRuleAdd against the panel's homing, patrol, scan and preset lists,
 * then sends the subclass's add text. Remove sends the remove text of the selected rule. Neither
 * button changes the panel's lists; sending is their only effect.
 */
#include "ptz/PtzTimedPage.h"

#include "app/Settings.h"
#include "app/Log.h"
#include "platform/StringTable.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzHooks.h"

CPtzTimedPage::CPtzTimedPage(CPTZDlg* pPanel, UINT nHeaderId, PtzRuleKind kind)
    : CPtzListPage(pPanel, nHeaderId), m_kind(kind)
{
    for (QWidget* w : std::initializer_list<QWidget*>{&m_lblStart, &m_lblEnd, &m_dtStart, &m_dtEnd})
        w->setParent(this);
    SetDlgCtrlID(&m_dtStart, IDC_START);
    SetDlgCtrlID(&m_dtEnd, IDC_END);
    m_lblStart.setGeometry(140, 10, 80, 22);
    m_dtStart.setGeometry(225, 8, 90, 24);
    m_lblEnd.setGeometry(140, 40, 80, 22);
    m_dtEnd.setGeometry(225, 38, 90, 24);
    m_pBtnAdd = MakeButton(IDC_BTN_ADD, QRect(140, 75, 80, 26));
    m_pBtnRemove = MakeButton(IDC_BTN_REMOVE, QRect(230, 75, 80, 26));
    connect(m_pBtnAdd, &QPushButton::clicked, this, [this]() { OnBnClickedButtonAdd(); });
    connect(m_pBtnRemove, &QPushButton::clicked, this, [this]() { OnBnClickedButtonRemove(); });
}

BOOL CPtzTimedPage::OnInitDialog()
{
    CPtzListPage::OnInitDialog();
    m_lblStart.setText(LoadStringW(1477));
    m_lblEnd.setText(LoadStringW(1478));
    for (QTimeEdit* t : {&m_dtStart, &m_dtEnd}) {
        t->setDisplayFormat(QStringLiteral("HH:mm"));
        t->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
    m_pBtnAdd->setText(LoadStringW(356));
    m_pBtnRemove->setText(LoadStringW(358));
    return 1;
}

void CPtzTimedPage::UpdateList(const std::vector<PtzTimedEntry>& rules)
{
    QStringList rows;
    // Rows follow the rule order, which Remove relies on to map a row back to its rule.
    for (const PtzTimedEntry& r : rules)
        rows << QString::fromUtf8(r.text);
    Refill(rows);
}

void CPtzTimedPage::OnBnClickedButtonAdd()
{
    const QTime a = m_dtStart.time(), b = m_dtEnd.time();
    // These are minutes of the day: 08:30 is 510 and 10:00 is 600.
    const int s = a.hour() * 60 + a.minute(), e = b.hour() * 60 + b.minute();
    const PtzRuleAddCheck c =
        CheckPtzRuleAdd(m_kind, s, e, m_pPanel->m_vecHoming, m_pPanel->m_vecPatrol, m_pPanel->m_vecScan,
                        m_pPanel->m_vecPreset.size());
    if (c.nMessage != 0) {
        QString text = LoadStringW(static_cast<UINT>(c.nMessage));
        if (!c.strConflict.empty())
            text = QStringLiteral("%1: %2").arg(text, QString::fromUtf8(c.strConflict.c_str()));
        // The program's name is the caption, the title for a time conflict.
        const QString caption = c.nMessage == 1511 ? QString::fromUtf8(g_strTitle.c_str()) : QStringLiteral("QV");
        ShowMsg(text, caption);
        return;
    }
    if (c.nNumber == 0)
        return;
    // The subclass builds the command from the free number and the picked times.
    const std::string cmd = AddText(c.nNumber, a.hour(), a.minute(), b.hour(), b.minute());
    WriteLog(6, "Action: set preset number, PtzCmd=%s", cmd.c_str());
    PtzSend(cmd.c_str());
}

void CPtzTimedPage::OnBnClickedButtonRemove()
{
    const int row = SelectionMark();
    const std::vector<PtzTimedEntry>& rules = OwnRules();
    // The selected row indexes OwnRules directly. No selection (-1), a row past 7 or a row past
    // the rule count sends nothing.
    if (row < 0 || row > 7 || row >= static_cast<int>(rules.size()))
        return;
    const std::string cmd = RemoveText(rules[static_cast<size_t>(row)]);
    WriteLog(6, "Action: delete preset, PtzCmd=%s", cmd.c_str());
    PtzSend(cmd.c_str());
}
