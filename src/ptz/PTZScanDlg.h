// The timed line-scan page (dialog 1292): the camera's scan rules, its start and end points, and
// running or stopping the scan (through the PTZ protocol library when one is loaded).
#pragma once

#include "ptz/PtzTimedPage.h"

class CPTZScanDlg : public CPtzTimedPage {
public:
    enum { IDD = 1292, IDC_BTN_BEGIN = 1005, IDC_BTN_END = 1006, IDC_BTN_RUN = 1007, IDC_BTN_STOP = 1008 };
    explicit CPTZScanDlg(CPTZDlg* pPanel);
    void UpdateScanList(const std::vector<PtzTimedEntry>& rules) { UpdateList(rules); }
    void OnBnClickedButtonScanBegin();
    void OnBnClickedButtonScanEnd();
    void OnBnClickedButtonScanRun();
    void OnBnClickedButtonScanStop();

    QPushButton* m_pBtnBegin;
    QPushButton* m_pBtnEnd;
    QPushButton* m_pBtnRun;
    QPushButton* m_pBtnStop;

protected:
    BOOL OnInitDialog() override;
    const std::vector<PtzTimedEntry>& OwnRules() const override;
    std::string AddText(int nRule, int sh, int sm, int eh, int em) const override;
    std::string RemoveText(const PtzTimedEntry& rule) const override;

private:
    void SendScan(bool bRun);
};
