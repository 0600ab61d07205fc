// The preset page (dialog 360): the device's presets, with Add (the lowest free number), Remove and
// Call; an ONVIF device's presets go through the ONVIF library and the page reads them back.
#pragma once

#include "ptz/PtzListPage.h"
#include "ptz/PtzPresetReply.h"

#include <vector>

struct DevInfoRecord;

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

private:
    // The ONVIF device's presets read again into the panel's list and shown.
    void ReloadOnvifPresets(const DevInfoRecord* pDev);
};
