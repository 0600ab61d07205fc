// The configuration centre: the page of the main window's configuration tab. A tool bar of
// sub-page buttons across the top, a side panel (the device list, or the user tree) on the left
// and the page area on the right, where it shows the device, user, record, remote configuration or
// maintenance sub-page. It can sit in the main window or on an extension screen.
#pragma once

#include "mainwnd/ChildPageDlg.h"

#include <QRect>
#include <string>

class CConfigToolDlg;
class CDeviceListDlg;
class CGdipButton;
class CUserListDlg;
class CSettingUserInfoDlg;
// Sub-pages that come with the device, recording and maintenance subsystems; their places stay
// null until they exist.
class CSettingDevInfoDlg;
class CSettingRecordDlg;
class CDlgRemoteConfig;
class CSettingMaintDlg;
class CSettingLongDlg;
class RecSchemeInfo;

class CCfgManagerDlg : public CChildPageDlg {
public:
    enum { IDD = 324, IDC_BTN_DEFAULT_REC = 1297, IDC_BTN_REC_DETAIL = 1298 };

    // `rcNormal`: the centre's rectangle in the main window.
    CCfgManagerDlg(const QRect& rcNormal, QWidget* pParent);
    ~CCfgManagerDlg() override;

    BOOL OnInitDialog() override;

    void ShowDevicePage();
    void ShowUserPage();
    void ShowRecordPage();
    void ShowRemoteConfigPage();
    void ShowMaintPage();
    // The tool bar, side panels, record buttons and pages inside m_rcNormal moved to the origin.
    void LayoutPages();
    // 0 restored, 1 maximised main window.
    void SetPlacement(int bMaximized);
    // 1: the centre stands as a window of its own on an extension screen; 0: back in the main window.
    void SetOnExtScreen(int bFlag);
    void OnBnClickedBtnDefaultRec();
    void OnBnClickedBtnRecDetail();
    // The main window's page switch leaves the configuration tab: the centre is hidden, the device
    // page's camera search stops and any remote configuration closes.
    void HideForPageSwitch();
    // The caption of button 1297 for a default scheme that records (1) or not (0).
    void SetDefaultRecCaption(int bRecording);
    // The record page shows a scheme (a click in the record-strategy tree, or button 1297).
    void ShowRecScheme(RecSchemeInfo* pScheme);

    CConfigToolDlg* m_pConfigToolDlg = nullptr;
    CDeviceListDlg* m_pDeviceListDlg = nullptr;
    CUserListDlg* m_pUserListDlg = nullptr;
    CSettingUserInfoDlg* m_pSettingUserInfoDlg = nullptr;
    CSettingDevInfoDlg* m_pSettingDevInfoDlg = nullptr;
    CSettingRecordDlg* m_pSettingRecordDlg = nullptr;
    CDlgRemoteConfig* m_pDlgRemoteConfig = nullptr;
    CSettingMaintDlg* m_pSettingMaintDlg = nullptr;
    CSettingLongDlg* m_pSettingLongDlg = nullptr;   // the HTML page, hidden
    CGdipButton* m_pBtnDefaultRec = nullptr;
    CGdipButton* m_pBtnRecDetail = nullptr;
    int m_bInited = 0;
    int m_bOnExtScreen = 0;
    int m_nMonitor = 0;
    QRect m_rcPage;
    QRect m_rcNormal;

protected:
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void OnWindowPosChanged();
    void Layout(int W, int H, int nRecordPageTop);
    void HideDevicePage();
    void HideRecordPage();
    void HideRemoteConfig();
};

// The name of the default record strategy in the current language (string 260).
std::string DefaultSchemeName();
