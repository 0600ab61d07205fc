// The timed patrol page (dialog 1291): the camera's orbit rules, and running or stopping the orbit.
#pragma once

#include "ptz/PtzTimedPage.h"

class CPTZPatrolDlg : public CPtzTimedPage {
public:
    enum { IDD = 1291, IDC_BTN_RUN = 1005, IDC_BTN_STOP = 1006 };
    explicit CPTZPatrolDlg(CPTZDlg* pPanel);
    void UpdatePatrolList(const std::vector<PtzTimedEntry>& rules) { UpdateList(rules); }
    void OnBnClickedButtonRun();
    void OnBnClickedButtonStop();

    QPushButton* m_pBtnRun;
    QPushButton* m_pBtnStop;

protected:
    BOOL OnInitDialog() override;
    const std::vector<PtzTimedEntry>& OwnRules() const override;
    std::string AddText(int nRule, int sh, int sm, int eh, int em) const override;
    std::string RemoveText(const PtzTimedEntry& rule) const override;
};
