// The base of the three timed pages (homing, patrol, line scan): the list, a start and an end time
// picker ("HH:mm") with their labels, and the Add and Remove buttons; Add checks the new rule
// against the panel's lists and sends the page's add text with the lowest free number.
#pragma once

#include "ptz/PtzListPage.h"
#include "ptz/PtzPresetReply.h"

#include <QLabel>
#include <QTimeEdit>
#include <string>
#include <vector>

class CPtzTimedPage : public CPtzListPage {
public:
    enum { IDC_START = 1001, IDC_END = 1002, IDC_BTN_ADD = 1003, IDC_BTN_REMOVE = 1004 };

    CPtzTimedPage(CPTZDlg* pPanel, UINT nHeaderId, PtzRuleKind kind);

    void OnBnClickedButtonAdd();
    void OnBnClickedButtonRemove();

    QTimeEdit m_dtStart;
    QTimeEdit m_dtEnd;
    QPushButton* m_pBtnAdd;
    QPushButton* m_pBtnRemove;

protected:
    BOOL OnInitDialog() override;
    void UpdateList(const std::vector<PtzTimedEntry>& rules);
    // The page's own rules in the panel, and its add and remove texts.
    virtual const std::vector<PtzTimedEntry>& OwnRules() const = 0;
    virtual std::string AddText(int nRule, int sh, int sm, int eh, int em) const = 0;
    virtual std::string RemoveText(const PtzTimedEntry& rule) const = 0;

    PtzRuleKind m_kind;

private:
    QLabel m_lblStart;
    QLabel m_lblEnd;
};
