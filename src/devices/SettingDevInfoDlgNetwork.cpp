// The device page's camera network settings and factory reset for the row last clicked in the
// camera search results, and the batch re-addressing of the checked rows. The calls into the
// device search control and the ONVIF library block, so they run on a worker while the page
// shows the wait cursor and takes no input; their result is posted back to the page and applied
// there (a page closed meanwhile never sees it).
#include "devices/SettingDevInfoDlg.h"

#include "app/DeviceSettings.h"
#include "app/Log.h"
#include "app/ThreadReaper.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "devices/AuthenticationDlg.h"
#include "devices/ModifyIPDlg.h"
#include "platform/StringTable.h"
#include "platform/TsanAnnotate.h"
#include "platform/Text.h"
#include "ui/ReportCtrl.h"
#include "ui/ResMsgDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <arpa/inet.h>
#include <cstring>

namespace {

// The four bytes of an address field; false when it is blank (or holds no address).
bool ReadIp(QLineEdit* e, unsigned char b[4])
{
    std::memset(b, 0, 4);
    const std::string text = e ? e->text().trimmed().toStdString() : std::string();
    in_addr a{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    std::memcpy(b, &a.s_addr, 4);
    return true;
}

std::string IpText(const unsigned char b[4])
{
    char s[32];
    std::snprintf(s, sizeof s, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return s;
}

// The service address with its host replaced by `ip` (port and path kept).
std::string WithHost(const std::string& url, const std::string& ip)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t host = scheme + 3;
    size_t end = url.find_first_of(":/", host);
    if (end == std::string::npos)
        end = url.size();
    return url.substr(0, host) + ip + url.substr(end);
}

} // namespace

bool CSettingDevInfoDlg::RunOnWorker(std::function<int()> call, std::function<void(int)> done)
{
    if (m_bNetCallRunning) {
        WriteLog(6, "CSettingDevInfoDlg: a camera network call still runs; the click is ignored");
        return false;
    }
    if (m_netThread.joinable())
        m_netThread.join();   // the last call's worker, finished: its result came
    m_bNetCallRunning = 1;
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The result comes back as a queued call to the page: a page closed meanwhile (the main
    // window ended) drops it, and its worker is joined by the process's reaper.
    QPointer<CSettingDevInfoDlg> self(this);
    m_netThread = std::thread([call = std::move(call), done = std::move(done), self]() mutable {
        const int result = call();
        QMetaObject::invokeMethod(
            qApp,
            tsan::Posted([self, done = std::move(done), result] {
                if (!self)
                    return;
                self->m_bNetCallRunning = 0;
                QApplication::restoreOverrideCursor();
                self->setEnabled(true);
                done(result);
            }),
            Qt::QueuedConnection);
    });
    return true;
}

std::shared_ptr<CThreadReaper::Group> CSettingDevInfoDlg::EndedNetworkCalls()
{
    static const auto group = std::make_shared<CThreadReaper::Group>();
    return group;
}

void CSettingDevInfoDlg::EndNetworkCall()
{
    if (!m_netThread.joinable()) {
        delete m_pSearchCtrl;
        m_pSearchCtrl = nullptr;
        return;
    }
    // The worker may still use the search object: both go to the reaper, which joins the worker
    // first. The page does not wait for a device here.
    if (m_bNetCallRunning)
        QApplication::restoreOverrideCursor();
    auto worker = std::make_shared<std::thread>(std::move(m_netThread));
    CThreadReaper::Instance().Add(EndedNetworkCalls(), [worker, ctrl = m_pSearchCtrl] {
        worker->join();
        delete ctrl;
    });
    m_pSearchCtrl = nullptr;
}

void CSettingDevInfoDlg::OnBnClickedBtnIpcModify()
{
    unsigned char ip[4], mask[4], gw[4], dns1[4], dns2[4];
    const bool hasIp = ReadIp(GetDlgItemAs<QLineEdit>(IDC_IP_ADDRESS), ip);
    const bool hasMask = ReadIp(GetDlgItemAs<QLineEdit>(IDC_IP_MASK), mask);
    const bool hasGw = ReadIp(GetDlgItemAs<QLineEdit>(IDC_IP_GATEWAY), gw);
    const bool hasDns1 = ReadIp(GetDlgItemAs<QLineEdit>(IDC_IP_DNS1), dns1);
    const bool hasDns2 = ReadIp(GetDlgItemAs<QLineEdit>(IDC_IP_DNS2), dns2);
    if (!hasIp) {
        ShowMsg(618);
        return;
    }
    if (!hasMask) {
        ShowMsg(619);
        return;
    }
    if (!hasGw) {
        ShowMsg(620);
        return;
    }
    if (!m_pSelFound) {
        ShowMsg(635);
        return;
    }
    if (m_nSelFoundRow < 0)
        return;
    for (int i = 0; i < 4; ++i) {
        if ((gw[i] & mask[i]) != (ip[i] & mask[i])) {
            ShowMsg(623);
            return;
        }
    }
    if (ip[3] == 255) {
        ShowMsg(623);
        return;
    }
    FoundDeviceEntry* e = m_pSelFound;
    // The entry takes the new texts only once the device has accepted them.
    SearchRecord next = e->stSearch;
    CopyTextN(next.szIPAddr, sizeof next.szIPAddr, IpText(ip));
    CopyTextN(next.szGateWay, sizeof next.szGateWay, IpText(gw));
    CopyTextN(next.szNetMask, sizeof next.szNetMask, IpText(mask));
    CopyTextN(next.szDNS1, sizeof next.szDNS1, IpText(dns1));
    CopyTextN(next.szDNS2, sizeof next.szDNS2, IpText(dns2));
    const std::string serAddr = e->szOnvifSerAddr;
    if (e->bOnvif != 0) {
        const bool ok = m_fnAuthenticate ? m_fnAuthenticate() : [this] {
            AuthenticationDlg dlg(this);
            return dlg.DoModal() == IDOK;
        }();
        if (!ok)
            return;
        OnvifNetworkBlock block{};
        CopyTextN(block.szAddress, sizeof block.szAddress, next.szIPAddr);
        CopyTextN(block.szNetMask, sizeof block.szNetMask, next.szNetMask);
        CopyTextN(block.szGateway, sizeof block.szGateway, next.szGateWay);
        if (dns1[0] && dns1[1] && dns1[2] && dns1[3])
            CopyTextN(block.szDns, sizeof block.szDns, next.szDNS1);
        const std::string user = g_szAuthUser, password = g_szAuthPassword;
        auto answer = std::make_shared<std::string>();
        RunOnWorker(
            [serAddr, user, password, block, answer] {
                char buf[512] = {};
                const int r = OVF_SetNetworkInterface(serAddr.c_str(), user.c_str(), password.c_str(), &block, buf, sizeof buf);
                answer->assign(buf, strnlen(buf, sizeof buf));
                return r;
            },
            [this, e, next, serAddr, answer](int result) {
                if (result != 0) {
                    if (!answer->empty() && m_pMsgDlg)
                        m_pMsgDlg->ShowMsg(QString::fromStdString(ToValidUtf8(*answer)), RESMSG_NOTICE);
                    return;
                }
                ApplyNetworkChange(e, next, true, serAddr);
            });
    } else {
        if (!hasDns1 || !hasDns2) {
            ShowMsg(621);
            return;
        }
        if (!m_pSearchCtrl)
            return;
        const int index = e->nSearchIndex;
        CDevFinderCtrl* ctrl = m_pSearchCtrl;
        RunOnWorker([ctrl, index, next] { return ctrl->DeviceSearchSetNetwork(index, &next, sizeof next); },
                    [this, e, next](int result) {
                        if (result != 0) {
                            WriteLog(-2, "CSettingDevInfoDlg::OnBnClickedBtnIpcModify():Restore IPC failed. error = %ld",
                                     static_cast<long>(result));
                            return;
                        }
                        ApplyNetworkChange(e, next, false, std::string());
                    });
    }
}

void CSettingDevInfoDlg::ApplyNetworkChange(FoundDeviceEntry* e, const SearchRecord& next, bool bOnvif,
                                            const std::string& serAddr)
{
    // The row of the entry (the list may have been sorted, or a poll replaced it meanwhile).
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row) {
        if (reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row)) != e)
            continue;
        e->stSearch = next;
        if (bOnvif)
            CopyTextN(e->szOnvifSerAddr, sizeof e->szOnvifSerAddr, WithHost(serAddr, next.szIPAddr));
        const char* cells[5] = {next.szIPAddr, next.szNetMask, next.szGateWay, next.szDNS1, next.szDNS2};
        for (int col = 0; col < (bOnvif ? 1 : 5); ++col)
            m_pListSearch->SetCellText(row, col, cells[col]);
        break;
    }
    ShowMsg(624);
}

void CSettingDevInfoDlg::OnBnClickedBtnIpcRestore()
{
    if (!m_pSelFound) {
        ShowMsg(637);
        return;
    }
    if (m_nSelFoundRow < 0)
        return;
    // An ONVIF find names no device of the device search: it is reset on its own web page.
    if (m_pSelFound->bOnvif) {
        ShowMsg(1506);
        return;
    }
    if (!m_pSearchCtrl)
        return;
    // The entry's own search index and record name the device, wherever its row stands now.
    const int index = m_pSelFound->nSearchIndex;
    const SearchRecord rec = m_pSelFound->stSearch;
    CDevFinderCtrl* ctrl = m_pSearchCtrl;
    RunOnWorker([ctrl, index, rec] { return ctrl->DeviceSearchFactoryReset(index, &rec, sizeof rec); },
                [this](int result) {
                    if (result != 0) {
                        WriteLog(-2, "CSettingDevInfoDlg::OnBnClickedBtnIpcModify():Modify IPC failed. error = %ld",
                                 static_cast<long>(result));
                        return;
                    }
                    ShowMsg(638);
                });
}

void CSettingDevInfoDlg::OnBnClickedBtnBatchModifyIp()
{
    std::list<DevInfoRecord> lst;
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row) {
        if (!m_pListSearch->GetCheck(row))
            continue;
        auto* e = reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
        if (!e)
            continue;
        DevInfoRecord r;
        CopyTextN(r.IPAddr, sizeof r.IPAddr, std::string(e->stSearch.szIPAddr, strnlen(e->stSearch.szIPAddr, 256)));
        r.nSearchIndex = e->nSearchIndex;
        r.SearchInfo = e->stSearch;
        lst.push_back(r);
    }
    if (lst.empty()) {
        ShowMsg(635);
        return;
    }
    CModifyIPDlg dlg;
    dlg.SetDevList(lst);
    dlg.SetSearchCtrl(m_pSearchCtrl);
    if (m_fnPrepareModifyIp)
        m_fnPrepareModifyIp(dlg);
    dlg.DoModal();
    ShowMsg(1503);
}
