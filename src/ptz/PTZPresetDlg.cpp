/*
 * Drives the preset page's three buttons against the current device. The selected row indexes the
 * panel's m_vecPreset, and CurDevice supplies the device record. The device's OnvifDev field picks
 * the road. ONVIF devices get a library call queued on the camera's worker through
 * COnvifCameraWorkers, with the preset list requested again afterwards. Other devices get an XML
 * command text through PtzSend, with a log line.
 */
#include "ptz/PTZPresetDlg.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "components/onvifagent/OnvifAgent.h"
#include "liveview/OnvifCameraWorker.h"
#include "platform/StringTable.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzHooks.h"

#include <string>

namespace {

// Returns null both when the hook is missing (PtzHookWired logs that) and when the hook reports a
// non-zero result, so each handler just stops on null.
DevInfoRecord* CurDevice()
{
    const PtzHooks& h = GetPtzHooks();
    if (!PtzHookWired(bool(h.GetCurDevInfo), "CPTZPresetDlg", "GetCurDevInfo"))
        return nullptr;
    DevInfoRecord* dev = nullptr;
    return h.GetCurDevInfo(&dev) == 0 ? dev : nullptr;
}

} // namespace

CPTZPresetDlg::CPTZPresetDlg(CPTZDlg* pPanel) : CPtzListPage(pPanel, 1487)
{
    m_pBtnAdd = MakeButton(IDC_BTN_ADD, QRect(140, 10, 80, 26));
    m_pBtnRemove = MakeButton(IDC_BTN_REMOVE, QRect(140, 45, 80, 26));
    m_pBtnCall = MakeButton(IDC_BTN_CALL, QRect(140, 80, 80, 26));
    connect(m_pBtnAdd, &QPushButton::clicked, this, [this]() { OnBnClickedButtonAdd(); });
    connect(m_pBtnRemove, &QPushButton::clicked, this, [this]() { OnBnClickedButtonRemove(); });
    connect(m_pBtnCall, &QPushButton::clicked, this, [this]() { OnBnClickedButtonCall(); });
}

BOOL CPTZPresetDlg::OnInitDialog()
{
    CPtzListPage::OnInitDialog();
    m_pBtnAdd->setText(LoadStringW(356));
    m_pBtnRemove->setText(LoadStringW(358));
    m_pBtnCall->setText(LoadStringW(359));
    return 1;
}

// One row per preset text. Refill keeps the last clicked row selected if it still exists;
// otherwise it selects the last row.
void CPTZPresetDlg::UpdatePresetList(const std::vector<PtzPresetEntry>& presets)
{
    QStringList rows;
    for (const PtzPresetEntry& p : presets)
        rows << QString::fromUtf8(p.text);
    Refill(rows);
}

void CPTZPresetDlg::OnBnClickedButtonCall()
{
    const int row = SelectionMark();
    // The list row indexes m_vecPreset directly, so the rows must be in the vector's order. A
    // selection past the vector's end does nothing.
    if (row < 0 || row >= static_cast<int>(m_pPanel->m_vecPreset.size()))
        return;
    DevInfoRecord* dev = CurDevice();
    if (!dev)
        return;
    const char* preset = m_pPanel->m_vecPreset[static_cast<size_t>(row)].text;
    // The preset text is used as the ONVIF preset token. It is copied into the lambda, so the
    // worker call does not read m_vecPreset later.
    if (dev->OnvifDev != 0) {
        COnvifCameraWorkers::Instance().Call(
            OnvifTargetOf(*dev),
            [token = std::string(preset)](const OnvifTarget& t) {
                return OVF_PTZ_GotoPreset(t.pInfo.get(), t.strUser.c_str(), t.strPassword.c_str(), token.c_str());
            },
            nullptr, nullptr);
        return;
    }
    const std::string cmd = PtzPageCallPresetText(preset);
    WriteLog(6, "Action: call preset number, PtzCmd=%s", cmd.c_str());
    PtzSend(cmd.c_str());
}

void CPTZPresetDlg::OnBnClickedButtonAdd()
{
    // With 255 presets already present, the message box is shown and nothing is sent.
    if (m_pPanel->m_vecPreset.size() >= 255) {
        ShowMsg(LoadStringW(1491), QStringLiteral("QV"));
        return;
    }
    // A result of 0 ends the click without sending anything.
    const int n = LowestFreePresetNumber(m_pPanel->m_vecPreset);
    if (n == 0)
        return;
    DevInfoRecord* dev = CurDevice();
    if (!dev)
        return;
    if (dev->OnvifDev != 0) {
        // Once the camera took the preset, its list is read again (on the same worker, in turn).
        const OnvifTarget target = OnvifTargetOf(*dev);
        COnvifCameraWorkers::Instance().Call(
            target,
            [n](const OnvifTarget& t) {
                return OVF_PTZ_AddPreset(t.pInfo.get(), t.strUser.c_str(), t.strPassword.c_str(), std::to_string(n).c_str());
            },
            this,
            [this, target](int result) {
                // The reply runs with this page as its context, and the list is refreshed only
                // when the camera's call returned 0.
                if (result == 0)
                    m_pPanel->RequestOnvifPresets(target);
            });
        return;
    }
    const std::string cmd = PtzPageAddPresetText(n);
    WriteLog(6, "Action: set preset number, PtzCmd=%s", cmd.c_str());
    PtzSend(cmd.c_str());
}

void CPTZPresetDlg::OnBnClickedButtonRemove()
{
    const int row = SelectionMark();
    if (row < 0 || row >= static_cast<int>(m_pPanel->m_vecPreset.size()))
        return;
    DevInfoRecord* dev = CurDevice();
    if (!dev)
        return;
    // Copied into a std::string so the ONVIF lambda can capture it by value.
    const std::string preset = m_pPanel->m_vecPreset[static_cast<size_t>(row)].text;
    if (dev->OnvifDev != 0) {
        // The list is read again after the removal, whatever the camera answered.
        const OnvifTarget target = OnvifTargetOf(*dev);
        COnvifCameraWorkers::Instance().Call(
            target,
            [preset](const OnvifTarget& t) {
                return OVF_PTZ_RemovePreset(t.pInfo.get(), t.strUser.c_str(), t.strPassword.c_str(), preset.c_str());
            },
            nullptr, nullptr);
        // The refresh is requested right after queueing the removal, without waiting for its
        // result.
        m_pPanel->RequestOnvifPresets(target);
        return;
    }
    const std::string cmd = PtzPageRemovePresetText(preset);
    WriteLog(6, "Action: delete preset, PtzCmd=%s", cmd.c_str());
    PtzSend(cmd.c_str());
}
