// The PTZ panel: a floating top-most window owned by the main window from which the operator
// steers the camera in the selected video window of the current screen. The direction pad starts
// a movement or lens action on a left-button press and stops it on the release; the call row calls
// presets; the advanced row sends camera functions; the four PTZ pages (presets, timed homing,
// patrol and line scan) sit in its tab control. Commands go to ONVIF devices through the ONVIF
// library, to the others as command texts (or protocol frames of the PTZ protocol library) through
// the main window, and to the relay when the window shows an upstream channel.
#pragma once

#include "liveview/OnvifCameraWorker.h"
#include "platform/Wnd.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzPresetReply.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"
#include "ui/TransparentStatic.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <string>
#include <vector>

class CPTZPresetDlg;
class CPTZHomingDlg;
class CPTZPatrolDlg;
class CPTZScanDlg;

// 1 until the first panel has given its buttons their tool tips.
extern int g_bPtzTipsPending;

class CPTZDlg : public CDialog {
public:
    enum {
        IDD = 136,
        IDC_PAN_SPEED = 1044, IDC_TILT_SPEED = 1045, IDC_LABEL_PAN = 1046, IDC_LABEL_TILT = 1047,
        IDC_EDIT_ADD_PRESET = 1048, IDC_BTN_ADD_PRESET = 1049, IDC_CALL_PRESET = 1050, IDC_BTN_CALL_PRESET = 1051,
        IDC_DEL_PRESET = 1052, IDC_BTN_DEL_PRESET = 1053, IDC_ADVANCE = 1054, IDC_BTN_ADVANCE = 1055,
        IDC_LABEL_ADD = 1056, IDC_LABEL_CALL = 1057, IDC_LABEL_DEL = 1058, IDC_LABEL_ADVANCE = 1059,
        IDC_TAB_PAGES = 1366,
    };

    explicit CPTZDlg(QWidget* pParent = nullptr);
    ~CPTZDlg() override;

    BOOL OnInitDialog() override;

    // A left-button press (bDown 1) or release (0) at screen point (x, y): -1 on no pad button,
    // -2 when the auto button finds no device record, else 0.
    int OnMousePTZ(int bDown, int x, int y);
    // Stops a pad movement that still runs (the live-view tool bar calls it on every release).
    void StopPtzMove();
    // WM_PTZ_RESPONSE: lParam is the PtzResponseRecord the message owns.
    LRESULT OnPtzResponse(WPARAM wParam, LPARAM lParam);
    // GO of the call row.
    void OnBnClickedBtnCallPreset();
    // 2 raw protocol text, 0 number, 1 timed rule, -1 malformed, -2 bad time, -3 conflict.
    int CheckPresetText(const char* szText);
    static bool IsNumber(const char* szText);
    // Empties the preset inputs (the lists and pages keep their contents).
    void ClearPresetInput();
    // Asks an ONVIF camera for its presets on the camera's worker; the answer fills m_vecPreset
    // and the preset page, unless another camera was chosen meanwhile.
    void RequestOnvifPresets(const OnvifTarget& target);
    // Puts the 40 standard entries into the advanced list (without emptying it) and selects the first.
    void FillAdvanceCombo();
    // GO of the advanced row.
    void OnBnClickedBtnAdvancePtz();
    // The tab of that index was selected; returns 0.
    int OnTcnSelchangeTabPages(int nTab);
    void SetButtonTips();
    // The caption's close: hidden, not destroyed.
    void OnCancel();

    // The screen rectangle of a pad button's control (empty when it does not exist).
    QRect PadButtonScreenRect(int nButton) const;

    int m_bPtzMoving = 0;
    int m_bHoverTracked = 0;
    int m_bShowCentered = 0;

    QComboBox m_cbPanSpeed;
    QComboBox m_cbTiltSpeed;
    CGdipButton m_btnPad[PAD_COUNT];
    CGdipButton m_btnAddPreset;
    CGdipButton m_btnCallPreset;
    CGdipButton m_btnDelPreset;
    CGdipButton m_btnAdvance;
    CTransparentStatic m_lblPan, m_lblTilt, m_lblAdd, m_lblCall, m_lblDel, m_lblAdvance;
    QLineEdit m_editAddPreset;
    QComboBox m_cbCallPreset;
    QComboBox m_cbDelPreset;
    QComboBox m_cbAdvance;
    QTabBar m_tabPages;

    std::vector<PtzPresetEntry> m_vecPreset;
    std::vector<PtzTimedEntry> m_vecHoming;
    std::vector<PtzTimedEntry> m_vecPatrol;
    std::vector<PtzTimedEntry> m_vecScan;
    int m_nCallPresetSel = -1;

    CPTZPresetDlg* m_pPresetPage = nullptr;
    CPTZHomingDlg* m_pHomingPage = nullptr;
    CPTZPatrolDlg* m_pPatrolPage = nullptr;
    CPTZScanDlg* m_pScanPage = nullptr;

protected:
    // The message filter of the panel and its controls (keys, hover, the pad's mouse presses).
    bool eventFilter(QObject* obj, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    void reject() override { OnCancel(); }

private:
    int OnAutoButton(int bDown, int nPan, int nTilt);
    // The pressed pad button's release when the mouse was lost or the panel hides.
    void ReleasePressedButton();
    void CenterOverOwner();
    void LayoutControls();

    CGdiManger m_gdiManager;
    // The width of the column under the pad (the pad's picture is 225 wide; longer captions and
    // items widen it, and the panel with it).
    int m_nLeftWidth = 225;
    // The pad button whose release (its stop) is still due; -1 when none.
    int m_nPressedButton = -1;
    // The last mouse event handled, so that a press the controls pass up to the panel is handled once.
    int m_nLastMouseType = 0;
    quint64 m_nLastMouseStamp = 0;
    QPointF m_ptLastMouse;
};
