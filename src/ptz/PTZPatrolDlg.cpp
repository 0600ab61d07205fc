/*
 * Builds the timed patrol page on top of the shared timed-rule page. It adds Run and Stop buttons
 * and points the base page's rule handling at the panel's patrol list and the orbit add and remove
 * texts. Run and Stop send fixed orbit texts to the current window's device.
 */
#include "ptz/PTZPatrolDlg.h"

#include "app/Log.h"
#include "platform/StringTable.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzHooks.h"

CPTZPatrolDlg::CPTZPatrolDlg(CPTZDlg* pPanel) : CPtzTimedPage(pPanel, 1489, PTZ_RULE_PATROL)
{
    m_pBtnRun = MakeButton(IDC_BTN_RUN, QRect(140, 110, 80, 26));
    m_pBtnStop = MakeButton(IDC_BTN_STOP, QRect(230, 110, 80, 26));
    connect(m_pBtnRun, &QPushButton::clicked, this, [this]() { OnBnClickedButtonRun(); });
    connect(m_pBtnStop, &QPushButton::clicked, this, [this]() { OnBnClickedButtonStop(); });
}

BOOL CPTZPatrolDlg::OnInitDialog()
{
    CPtzTimedPage::OnInitDialog();
    m_pBtnRun->setText(LoadStringW(359));
    m_pBtnStop->setText(LoadStringW(940));
    return 1;
}

// Returns a reference into the panel, so the base page reads the panel's current patrol rules
// rather than a copy.
const std::vector<PtzTimedEntry>& CPTZPatrolDlg::OwnRules() const { return m_pPanel->m_vecPatrol; }

std::string CPTZPatrolDlg::AddText(int nRule, int sh, int sm, int eh, int em) const
{
    return PtzPatrolAddText(nRule, sh, sm, eh, em);
}

// Only the rule's preset number goes into the removal text; its time range is not sent.
std::string CPTZPatrolDlg::RemoveText(const PtzTimedEntry& rule) const { return PtzPatrolRemoveText(rule.preset); }

void CPTZPatrolDlg::OnBnClickedButtonRun()
{
    // An orbit runs between presets: it needs two.
    if (m_pPanel->m_vecPreset.size() < 2) {
        ShowMsg(LoadStringW(1493), QStringLiteral("QV"));
        return;
    }
    WriteLog(6, "Action: PtzCmd=%s", kPtzPatrolRun);
    PtzSend(kPtzPatrolRun);
}

void CPTZPatrolDlg::OnBnClickedButtonStop()
{
    WriteLog(6, "Action: PtzCmd=%s", kPtzPatrolStop);
    PtzSend(kPtzPatrolStop);
}
