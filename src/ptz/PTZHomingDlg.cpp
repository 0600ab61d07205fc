/*
 * Gives the timed homing page the panel's homing rules and builds its add and remove command texts
 * with the shared homing text functions.
 */
#include "ptz/PTZHomingDlg.h"

#include "ptz/PTZDlg.h"
#include "ptz/PtzCommands.h"

CPTZHomingDlg::CPTZHomingDlg(CPTZDlg* pPanel) : CPtzTimedPage(pPanel, 1488, PTZ_RULE_HOMING) {}

const std::vector<PtzTimedEntry>& CPTZHomingDlg::OwnRules() const { return m_pPanel->m_vecHoming; }

std::string CPTZHomingDlg::AddText(int nRule, int sh, int sm, int eh, int em) const
{
    return PtzHomingAddText(nRule, sh, sm, eh, em);
}

std::string CPTZHomingDlg::RemoveText(const PtzTimedEntry& rule) const { return PtzHomingRemoveText(rule.text); }
