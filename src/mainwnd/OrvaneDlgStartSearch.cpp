// The start-up device search: a client that starts with an empty device list under a local login
// searches the local network with the device search control during a count-down, offers to move
// devices of another subnet onto the workstation's subnet (then searches again), adds every device
// it found, and opens the default group in the video windows.
#include "mainwnd/OrvaneDlg.h"

#include "components/xr/XR.h"
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "app/XmlFieldTable.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "devices/DeviceHooks.h"
#include "devices/FoundDeviceAdd.h"
#include "devices/ModifyIPDlg.h"
#include "devices/SettingDevInfoDlg.h"
#include "mainwnd/MainWndIds.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/CountDownDlg.h"

#include <cstring>
#include <memory>
#include <vector>

void COrvaneDlg::OnStartupSearchTimer()
{
    if (!m_pSearchCtrlDisp) {
        WriteLog(3, "COrvaneDlg::OnTimer(): the device search control is not there, no start-up search.");
        return;
    }
    const int seconds = m_bReaddressed ? 15 : 10;
    WriteLog(6, "COrvaneDlg::OnTimer(): start-up device search, %d s count-down.", seconds);
    m_pSearchCtrlDisp->DeviceSearchStart();
    int result;
    if (m_fnRunCountDown) {
        result = m_fnRunCountDown(seconds);
    } else {
        CCountDownDlg dlg(this);
        dlg.SetSeconds(seconds);
        result = dlg.DoModal();
    }
    if (result != IDOK) {
        m_pSearchCtrlDisp->DeviceSearchStop();
        return;
    }
    m_lstFoundDev.clear();
    CollectSearchResults();
    m_lstOtherSubnetDev.clear();
    int answer = IDNO;
    // The list of other-subnet devices (a copy of whole records) is made only for the re-addressing.
    if (!m_bReaddressed && AnyOtherSubnetDevice()) {
        const QString text = LoadStringW(1499);
        answer = m_fnAskReaddress ? m_fnAskReaddress(text)
                                  : ShowMessageBox(this, text, QString::fromStdString(g_strTitle.empty() ? "QV" : g_strTitle), MB_YESNO);
    }
    if (answer == IDYES)
        CollectOtherSubnetDevices();
    if (answer != IDYES) {
        m_pSearchCtrlDisp->DeviceSearchStop();
        // Timer 1007 (the auto-play of what was added) starts when the add is over.
        AddFoundDevices();
        return;
    }
    CModifyIPDlg dlg;
    dlg.SetDevList(m_lstOtherSubnetDev);
    dlg.SetSearchCtrl(m_pSearchCtrlDisp);
    if (m_fnPrepareModifyIp)
        m_fnPrepareModifyIp(dlg);
    dlg.DoModal();
    m_bReaddressed = 1;
    m_pSearchCtrlDisp->DeviceSearchStop();
    // The moved devices are found again in the own subnet.
    SetTimer(TIMER_DEVICE_SEARCH, 1000);
}

int COrvaneDlg::CollectSearchResults()
{
    const int n = m_pSearchCtrlDisp ? m_pSearchCtrlDisp->DeviceSearchGetCount() : 0;
    for (int i = 0; i < n; ++i) {
        // Built in place: a record is large, a copy of each would double the time.
        DevInfoRecord& rec = m_lstFoundDev.emplace_back();
        // A record that cannot be read stays zero-filled, as the found list keeps the control's order.
        m_pSearchCtrlDisp->DeviceSearchGetRecord(i, &rec.SearchInfo, sizeof rec.SearchInfo);
        CopyFoundText(rec.IPAddr, rec.SearchInfo.szIPAddr);
        rec.nSearchIndex = i;
    }
    return 0;
}

bool COrvaneDlg::AnyOtherSubnetDevice() const
{
    char local[32][kIpTextSize] = {};
    const int count = GetLocalIpList(local, 32);
    for (const DevInfoRecord& rec : m_lstFoundDev)
        if (!IsInLocalSubnet(rec.IPAddr, local, count))
            return true;
    return false;
}

int COrvaneDlg::CollectOtherSubnetDevices()
{
    char local[32][kIpTextSize] = {};
    const int count = GetLocalIpList(local, 32);
    for (const DevInfoRecord& rec : m_lstFoundDev)
        if (!IsInLocalSubnet(rec.IPAddr, local, count))
            m_lstOtherSubnetDev.push_back(rec);
    return 0;
}

int COrvaneDlg::AddFoundDevices()
{
    if (m_foundAdd.Running()) {
        WriteLog(3, "COrvaneDlg::AddFoundDevices(): the previous add is still running, these devices are not added.");
        return -1;
    }
    if (m_lstFoundDev.empty()) {
        SetTimer(TIMER_ADD_FOUND, 2000);
        return -1;
    }
    struct Batch {
        std::string group;
        std::vector<SearchRecord> found;
        FoundAddCount count;
    };
    auto b = std::make_shared<Batch>();
    b->group = DefaultDeviceGroupName();
    b->found.reserve(m_lstFoundDev.size());
    for (const DevInfoRecord& found : m_lstFoundDev)
        b->found.push_back(found.SearchInfo);
    auto step = [b](size_t i) {
        AddFoundSearchDevice(b->found[i], b->group, "CSettingDevInfoDlg::OnBnClickedBtnIpcAdd()", b->count);
    };
    auto done = [this, b] {
        if (b->count.bDecoder)
            EnsureDecoderGroup();
        // One write of the file for all of them, off the user-interface thread.
        SaveDevInfoInBackground(this, [this](bool saved) {
            if (!saved)
                ShowConfigSaveFailure(this, "DevInfo.xml");
        });
        RecordPageCreateDefaultScheme();
        RefreshDevTree();
        XR_NotifyUpdateDeviceList();
        SetTimer(TIMER_ADD_FOUND, 2000);
    };
    m_foundAdd.Start(this, b->found.size(), std::move(step), std::move(done));
    return 0;
}
