// The display page of the system settings: stream switching, the last picture on video loss, the
// snapshot format, the start layout, the extension screens and the password asked on exit. Each
// control changes its setting in memory at the click.
#pragma once

#include "mainwnd/ChildPageDlg.h"

class CTransparentStatic;
class QCheckBox;
class QComboBox;
class QRadioButton;

class CSetSwitchStreamDlg : public CChildPageDlg {
public:
    enum {
        IDD = 335,
        IDC_CHECK_MAINSTREAM = 1367,
        IDC_CHECK_LASTFRAME = 1372,
        IDC_STATIC_FORMAT = 1373,
        IDC_RADIO_BMP = 1374,
        IDC_RADIO_JPG = 1375,
        IDC_RADIO_RAW = 1376,
        IDC_STATIC_DISPMODE = 1377,
        IDC_COMBO_DISPMODE = 1378,
        IDC_CHECK_EXTSCREEN = 1382,
        IDC_CHECK_EXITPSW = 1419,
    };

    explicit CSetSwitchStreamDlg(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    void OnBnClickedCheckMainStream();
    void OnBnClickedCheckLastFrame();
    // nId: 1374, 1375 or 1376.
    void OnBnClickedRadioFormat(int nId);
    void OnCbnSelchangeDispMode();
    void OnBnClickedCheckExtScreen();
    void OnBnClickedCheckExitPsw();
    // Also called by the settings frame each time it is shown or hidden.
    void OnShowWindow(int bShow, int nStatus);

    // The layouts of list 1378 in its order.
    static const int kDispModes[12];

protected:
    void showEvent(QShowEvent* e) override;

private:
    QCheckBox* m_pChkMainStream;
    QCheckBox* m_pChkLastFrame;
    CTransparentStatic* m_pLblFormat;
    QRadioButton* m_pRadio[3];
    CTransparentStatic* m_pLblDispMode;
    QComboBox* m_pCmbDispMode;
    QCheckBox* m_pChkExtScreen;
    QCheckBox* m_pChkExitPsw;
};
