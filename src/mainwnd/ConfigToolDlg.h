// The configuration centre's tool bar: one button per sub-page (device, user, record, remote
// configuration, maintenance). A button checks what its sub-page needs, then asks the main window
// to show it, and highlights itself.
#pragma once

#include "mainwnd/ChildPageDlg.h"

class CGdipButton;
class CResMsgDlg;

class CConfigToolDlg : public CChildPageDlg {
public:
    enum {
        IDD = 140,
        IDC_BTN_DEVICE = 1065,
        IDC_BTN_USER = 1068,
        IDC_BTN_RECORD = 1013,
        IDC_BTN_REMOTECFG = 1069,
        IDC_BTN_MAINT = 1070,
        IDC_BTN_ALARMLINK = 1014,
    };

    explicit CConfigToolDlg(QWidget* pParent = nullptr);
    ~CConfigToolDlg() override;

    BOOL OnInitDialog() override;

    // The device management button highlighted, the other five black.
    void ResetButtons();
    void OnBnClickedBtnDevice();
    void OnBnClickedBtnUser();
    void OnBnClickedBtnRecord();
    void OnBnClickedBtnRemoteCfg();
    void OnBnClickedBtnMaint();
    void OnBnClickedBtnAlarmLink();

    CGdipButton* Button(int id) const;

    int m_bInited = 0;
    // Shows the buttons' refusals (the device page's box serves once that page exists).
    CResMsgDlg* m_pResMsgDlg = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Highlight(int id);

    CGdipButton* m_pButtons[6];
};
