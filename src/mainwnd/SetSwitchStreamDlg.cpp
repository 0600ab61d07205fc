/*
 * Builds the display settings page in code and binds each control to a global setting.
 * OnInitDialog loads the captions and current values, and each click handler writes its setting
 * back at once. The layout list pairs kDispModes with the string ids in kDispModeTexts by index,
 * so both twelve-entry arrays must keep the same order. The last-frame and extension-screen
 * options also push the change to the main window's video manager and to those of the extension
 * screens. The exit-password box is read again from ExitConfirm each time the page is shown.
 */
#include "mainwnd/SetSwitchStreamDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/VideoManagerDlg.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/StringTable.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

// Cell counts of the layouts in list order. Index i here and in kDispModeTexts describe the same
// entry.
const int CSetSwitchStreamDlg::kDispModes[12] = {1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64};

namespace {

constexpr UINT kDispModeTexts[12] = {878, 879, 894, 895, 896, 960, 961, 897, 898, 899, 962, 963};

QCheckBox* MakeCheck(QWidget* parent, int id, int y)
{
    auto* c = new QCheckBox(parent);
    CWndCore::SetDlgCtrlID(c, id);
    c->setGeometry(20, y, 560, 23);
    return c;
}

} // namespace

CSetSwitchStreamDlg::CSetSwitchStreamDlg(QWidget* pParent) : CChildPageDlg(pParent)
{
    resize(600, 300);
    m_pChkMainStream = MakeCheck(this, IDC_CHECK_MAINSTREAM, 20);
    m_pChkLastFrame = MakeCheck(this, IDC_CHECK_LASTFRAME, 55);
    m_pLblFormat = new CTransparentStatic(this);
    SetDlgCtrlID(m_pLblFormat, IDC_STATIC_FORMAT);
    m_pLblFormat->setGeometry(20, 90, 200, 23);
    const int radioIds[3] = {IDC_RADIO_BMP, IDC_RADIO_JPG, IDC_RADIO_RAW};
    // Radio i gets radioIds[i]. The id captured by each lambda tells OnBnClickedRadioFormat which
    // format was clicked.
    for (int i = 0; i < 3; ++i) {
        m_pRadio[i] = new QRadioButton(this);
        SetDlgCtrlID(m_pRadio[i], radioIds[i]);
        m_pRadio[i]->setGeometry(230 + 110 * i, 90, 105, 23);
        const int id = radioIds[i];
        connect(m_pRadio[i], &QRadioButton::clicked, this, [this, id]() { OnBnClickedRadioFormat(id); });
    }
    m_pLblDispMode = new CTransparentStatic(this);
    SetDlgCtrlID(m_pLblDispMode, IDC_STATIC_DISPMODE);
    m_pLblDispMode->setGeometry(20, 125, 250, 23);
    m_pCmbDispMode = new QComboBox(this);
    SetDlgCtrlID(m_pCmbDispMode, IDC_COMBO_DISPMODE);
    m_pCmbDispMode->setGeometry(280, 125, 100, 23);
    m_pChkExtScreen = MakeCheck(this, IDC_CHECK_EXTSCREEN, 160);
    m_pChkExitPsw = MakeCheck(this, IDC_CHECK_EXITPSW, 195);
    connect(m_pChkMainStream, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckMainStream(); });
    connect(m_pChkLastFrame, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckLastFrame(); });
    connect(m_pCmbDispMode, &QComboBox::activated, this, [this]() { OnCbnSelchangeDispMode(); });
    connect(m_pChkExtScreen, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckExtScreen(); });
    connect(m_pChkExitPsw, &QCheckBox::clicked, this, [this]() { OnBnClickedCheckExitPsw(); });
}

BOOL CSetSwitchStreamDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pChkMainStream->setText(LoadStringW(1051));
    m_pChkLastFrame->setText(LoadStringW(1412));
    m_pLblFormat->setText(LoadStringW(1413));
    m_pRadio[0]->setText(QStringLiteral(".BMP"));
    m_pRadio[1]->setText(QStringLiteral(".JPG"));
    m_pRadio[2]->setText(LoadStringW(1414));
    m_pLblDispMode->setText(LoadStringW(1416));
    m_pChkExtScreen->setText(LoadStringW(1422));
    m_pChkExitPsw->setText(LoadStringW(1465));

    m_pChkMainStream->setChecked(AutoSwitchStream != 0);
    m_pChkLastFrame->setChecked(ShowLastFrame != 0);
    // 0 raw data, 1 JPG, 2 and anything else BMP.
    m_pRadio[CapturePicFmt == 0 ? 2 : CapturePicFmt == 1 ? 1 : 0]->setChecked(true);
    int selected = 1; // a layout not in the list shows "4"
    for (int i = 0; i < 12; ++i) {
        m_pCmbDispMode->addItem(LoadStringW(kDispModeTexts[i]));
        // Example: DefDisplayMode 9 matches kDispModes[4], so the fifth entry is selected. A value
        // of 12 matches none, and index 1 stays.
        if (kDispModes[i] == DefDisplayMode)
            selected = i;
    }
    m_pCmbDispMode->setCurrentIndex(selected);
    m_pChkExtScreen->setChecked(MonitorMode != 0);
    return 1;
}

void CSetSwitchStreamDlg::OnBnClickedCheckMainStream() { AutoSwitchStream = m_pChkMainStream->isChecked() ? 1 : 0; }

void CSetSwitchStreamDlg::OnBnClickedCheckLastFrame()
{
    ShowLastFrame = m_pChkLastFrame->isChecked() ? 1 : 0;
    // Without the main window or its video manager, only the setting changes, and no window is
    // told.
    if (!g_pMainDlg || !g_pMainDlg->m_pVideoManagerDlg)
        return;
    g_pMainDlg->m_pVideoManagerDlg->ApplyShowLastFrame();
    for (const ExtScreenInfo& screen : g_pMainDlg->m_lstExtScreen)
        if (screen.pVideoManager)
            screen.pVideoManager->ApplyShowLastFrame();
}

void CSetSwitchStreamDlg::OnBnClickedRadioFormat(int nId)
{
    switch (nId) {
    // The stored codes run opposite to the radio order (BMP 2, JPG 1, raw 0), the same codes
    // OnInitDialog reads.
    case IDC_RADIO_BMP: CapturePicFmt = 2; break;
    case IDC_RADIO_JPG: CapturePicFmt = 1; break;
    case IDC_RADIO_RAW: CapturePicFmt = 0; break;
    default: break;
    }
}

void CSetSwitchStreamDlg::OnCbnSelchangeDispMode()
{
    const int i = m_pCmbDispMode->currentIndex();
    // An empty list gives index -1, which stores 4, the same as an unknown layout in OnInitDialog.
    DefDisplayMode = i >= 0 && i < 12 ? kDispModes[i] : 4;
}

void CSetSwitchStreamDlg::OnBnClickedCheckExtScreen()
{
    MonitorMode = m_pChkExtScreen->isChecked() ? 1 : 0;
    WriteLog(6, "CSetSwitchStreamDlg: extension screens %s", MonitorMode ? "on" : "off");
    if (!g_pMainDlg)
        return;
    for (ExtScreenInfo& screen : g_pMainDlg->m_lstExtScreen) {
        // Turning the option on only shows the screens' windows again; no page is moved back to
        // them.
        if (MonitorMode) {
            if (screen.pVideoManager)
                screen.pVideoManager->show();
            continue;
        }
        if (screen.pVideoManager) {
            screen.pVideoManager->hide();
            // Turning the option off hides each screen and removes every video it watches.
            screen.pVideoManager->RemoveAllWatch();
        }
        // A page shown on the screen comes back into the main window.
        if (screen.nPage != 0) {
            g_pMainDlg->CloseExtScreens(screen.nPage);
            // nPage 0 marks a screen without a page, so a later turn-off skips it.
            screen.nPage = 0;
        }
    }
}

void CSetSwitchStreamDlg::OnBnClickedCheckExitPsw() { ExitConfirm = m_pChkExitPsw->isChecked() ? 1 : 0; }

void CSetSwitchStreamDlg::OnShowWindow(int, int)
{
    // The exit confirmation may have changed the setting since.
    m_pChkExitPsw->setChecked(ExitConfirm != 0);
}

void CSetSwitchStreamDlg::showEvent(QShowEvent* e)
{
    CChildPageDlg::showEvent(e);
    // Passes shown as 1, so the page takes ExitConfirm every time it appears.
    OnShowWindow(1, 0);
}
