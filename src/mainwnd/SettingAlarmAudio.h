// The time and alarm page of the system settings: when an alarm sounds, whether device online and
// offline messages are dropped, and the devices' clock synchronisation, sent to every device at OK.
#pragma once

#include "mainwnd/ChildPageDlg.h"

class CGdipButton;
class CTGroupBox;
class CTransparentStatic;
class QCheckBox;
class QLineEdit;
class QRadioButton;

class CSettingAlarmAudio : public CChildPageDlg {
public:
    enum {
        IDD = 339,
        IDC_BTN_OK = 1000,
        IDC_RADIO_ALARM_RECV = 1368,
        IDC_RADIO_ALARM_LINK = 1369,
        IDC_CHECK_FILTER = 1383,
        IDC_CHECK_SYNCTIME = 1399,
        IDC_STATIC_INTERVAL = 1400,
        IDC_STATIC_DIFF = 1401,
        IDC_STATIC_SEC_DIFF = 1402,
        IDC_STATIC_SEC_INTERVAL = 1403,
        IDC_FRAME_TIME = 1404,
        IDC_EDIT_DIFF = 1048,
        IDC_EDIT_INTERVAL = 1049,
    };

    explicit CSettingAlarmAudio(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    void OnBnClickedRadioAlarmRecv();
    void OnBnClickedRadioAlarmLink();
    void OnBnClickedCheckFilter();
    void OnBnClickedCheckSyncTime();
    void OnBnClickedOk();

private:
    QRadioButton* m_pRadioRecv;
    QRadioButton* m_pRadioLink;
    QCheckBox* m_pChkFilter;
    CTGroupBox* m_pFrameTime;
    QCheckBox* m_pChkSyncTime;
    CTransparentStatic* m_pLblDiff;
    CTransparentStatic* m_pLblInterval;
    CTransparentStatic* m_pLblSecDiff;
    CTransparentStatic* m_pLblSecInterval;
    QLineEdit* m_pEditDiff;
    QLineEdit* m_pEditInterval;
    CGdipButton* m_pBtnOk;
};
