// The device page's source radios (local device or device of the cloud platform) and its delete
// button: a device with all its records, a relay node, or a cloud device by its id.
#include "devices/SettingDevInfoDlg.h"

#include "components/xr/XR.h"
#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/DeviceHooks.h"
#include "devices/DeviceRemoval.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoRenderHost.h"
#include "liveview/VideoWnd.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/Text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdlib>
#include <cstring>

// Both radios are set explicitly after ApplyLocalRadio, so the pair shows local checked and cloud
// unchecked.
void CSettingDevInfoDlg::OnBnClickedRadioLocal() 
{
    ApplyLocalRadio();
    m_pRadioLocal->setChecked(true);
    m_pRadioP2p->setChecked(false);
}

void CSettingDevInfoDlg::OnBnClickedRadioP2p()
{
    ApplyP2pRadio();
    m_pRadioP2p->setChecked(true);
    m_pRadioLocal->setChecked(false);
}

// Removes only cloud records (nPltDev non-zero) with this DevId; a null id does nothing.
void CSettingDevInfoDlg::DeleteDeviceById(const char* szDevId, int bShow)
{
    if (!szDevId)
        return;
    const std::string id = szDevId;
    DeviceRemovalOptions opt;
    opt.szCaller = "CSettingDevInfoDlg::OnBnClickedBtnDevDel()";
    const DeviceRemovalResult res =
        RemoveDeviceRecords([&](const DevInfoRecord& r) { return r.nPltDev != 0 && id == r.DevId; }, opt);
    const DeviceHooks& h = GetDeviceHooks();
    if (res.nRemoved > 0 && h.RefreshDevTree)
        h.RefreshDevTree();
    // With bShow 0 nothing is saved and no message is shown; the caller must save.
    if (!bShow)
        return;
    if (res.nRemoved > 0) {
        const bool saved = SaveDevInfo();
        ShowMsg(610);
        if (!saved)
            ReportSaveFailure("DevInfo.xml");
    } else {
        // Message 611 means no record matched.
        ShowMsg(611);
    }
}

void CSettingDevInfoDlg::OnBnClickedBtnDevDel()
{
    // The cloud form: the device id is the domain up to its first dot.
    if (m_bLocalDevice == 0) {
        // An empty address shows 613 and removes nothing.
        const std::string domain = m_pEditAddress->text().toUtf8().toStdString();
        if (domain.empty()) {
            ShowMsg(613);
            return;
        }
        char id[256];
        CopyText(id, domain);
        // Cut at the first dot: "cam01.domain" gives id "cam01".
        if (char* dot = std::strchr(id, '.'))
            *dot = 0;
        DeleteDeviceById(id, 1);
        return;
    }
    // The combo index is the form's type; a decoder is recognised by either the form or the
    // current record's DevType 2 or 5.
    const int type = m_pCmbType->currentIndex();
    // A decoder that drives a TV-wall monitor stays.
    if (type == TYPE_DECODER || m_stCurDevInfo.DevType == 2 || m_stCurDevInfo.DevType == 5) {
        // A non-zero result means the decoder could not be unbound, so nothing is removed.
        if (TVWallUnbindDecoder(m_stCurDevInfo, 0) != 0) {
            ShowMsg(634);
            return;
        }
    }
    const DeviceHooks& h = GetDeviceHooks();
    // A relay node: logged out and forgotten, its windows emptied on every screen.
    if (type == TYPE_ZEL) {
        const std::string name = m_pEditName->text().toUtf8().toStdString();
        const std::string addr = m_pEditAddress->text().toUtf8().toStdString();
        // The node must match the form's name, address and port exactly; with no match the click
        // returns with no message.
        const int port = std::atoi(m_pEditVideoPort->text().toUtf8().constData());
        auto node = g_lstUpstreamNode.begin();
        for (; node != g_lstUpstreamNode.end(); ++node)
            if (name == node->DevName && addr == node->IPAddr && node->nPort == port)
                break;
        if (node == g_lstUpstreamNode.end())
            return;
        // The node is logged out before its windows are cleared and its items freed.
        XR_LoginOut(node->hNode);
        if (node->pItems) {
            std::vector<CVideoManagerDlg*> managers;
            if (h.GetMainVideoManager && h.GetMainVideoManager())
                managers.push_back(h.GetMainVideoManager());
            if (h.GetExtVideoManagers)
                for (CVideoManagerDlg* m : h.GetExtVideoManagers())
                    managers.push_back(m);
            // Relay windows are cleared in the main video manager and in every extra one.
            for (CVideoManagerDlg* m : managers)
                ClearNodeRelayWindows(*node->pItems, m);
            // Hosts no window showed go with their items.
            for (UpstreamItem& item : *node->pItems) {
                if (item.pRenderHost) {
                    item.pRenderHost->Destroy();
                    delete item.pRenderHost;
                    item.pRenderHost = nullptr;
                }
            }
            delete node->pItems;
            node->pItems = nullptr;
        }
        // Erased only after its items are freed, since the items are reached through the node.
        g_lstUpstreamNode.erase(node);
        if (h.UpstreamNodesChanged)
            h.UpstreamNodesChanged();
        if (h.RefreshDevTree)
            h.RefreshDevTree();
        ShowMsg(610);
        // SaveZelInfo reports failure as non-zero, unlike SaveDevInfo's bool.
        if (SaveZelInfo() != 0)
            ReportSaveFailure("ZelInfo.xml");
        return;
    }
    // Any other device: every record of its DevId.
    const std::string id = m_stCurDevInfo.DevId;
    // Message 611 when the page holds no device, or when no record has its DevId.
    if (id.empty() && !m_stCurDevInfo.DevName[0]) {
        ShowMsg(611);
        return;
    }
    DeviceRemovalOptions opt;
    opt.szCaller = "CSettingDevInfoDlg::OnBnClickedBtnDevDel()";
    // Unlike the cloud delete, this removal also handles ONVIF state and drops the device's
    // entries from the record schemes.
    opt.bOnvif = true;
    opt.bDropSchemeEntries = true;
    const DeviceRemovalResult res = RemoveDeviceRecords([&](const DevInfoRecord& r) { return id == r.DevId; }, opt);
    if (res.nRemoved == 0) {
        ShowMsg(611);
        return;
    }
    const bool saved = SaveDevInfo();
    if (h.RefreshDevTree)
        h.RefreshDevTree();
    ShowMsg(610);
    if (!saved)
        ReportSaveFailure("DevInfo.xml");
    // A scheme file that failed to save is reported separately, after the device file.
    if (res.bSchemeSaveFailed)
        ReportSaveFailure("RecInfo.xml");
}
