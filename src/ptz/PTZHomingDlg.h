// The timed homing page (dialog 361): rules that send the camera to a preset during a daily range.
#pragma once

#include "ptz/PtzTimedPage.h"

class CPTZHomingDlg : public CPtzTimedPage {
public:
    enum { IDD = 361 };
    explicit CPTZHomingDlg(CPTZDlg* pPanel);
    void UpdateHomingList(const std::vector<PtzTimedEntry>& rules) { UpdateList(rules); }

protected:
    const std::vector<PtzTimedEntry>& OwnRules() const override;
    std::string AddText(int nRule, int sh, int sm, int eh, int em) const override;
    // The rule as the device listed it goes back inside the preset element.
    std::string RemoveText(const PtzTimedEntry& rule) const override;
};
