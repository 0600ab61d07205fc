// The preset page (dialog 360): the device's presets, with Add (the lowest free number), Remove and
// Call; an ONVIF device's presets go through the ONVIF library on the camera's worker, and the
// page reads them back once the camera has answered.
#pragma once

#include "ptz/PtzListPage.h"
#include "ptz/PtzPresetReply.h"

#include <vector>

class CPTZPresetDlg : public CPtzListPage {
public:
    enum { IDD = 360, IDC_BTN_ADD = 1001, IDC_BTN_REMOVE = 1002, IDC_BTN_CALL = 1003 };
    explicit CPTZPresetDlg(CPTZDlg* pPanel);

    void UpdatePresetList(const std::vector<PtzPresetEntry>& presets);
    void OnBnClickedButtonAdd();
    void OnBnClickedButtonRemove();
    void OnBnClickedButtonCall();

    QPushButton* m_pBtnAdd;
    QPushButton* m_pBtnRemove;
    QPushButton* m_pBtnCall;

protected:
    BOOL OnInitDialog() override;

};
