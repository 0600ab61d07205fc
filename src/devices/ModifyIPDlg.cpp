/*
 * A buttonless progress dialog whose worker thread gives each listed device a free address of the
 * workstation's subnet, a netmask and a gateway, pausing m_nPauseMs after each. OnInitDialog
 * starts the worker and a one-second timer; the timer and the worker's count update the two
 * labels. The worker's closing WM_MODIFYIP_DONE makes WindowProc join it, stop the timer and close
 * the dialog. Keys, close requests, accept and reject are swallowed, so only that message ends it.
 */
#include "devices/ModifyIPDlg.h"

#include "app/Log.h"
#include "app/NetHelpers.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Devices beyond this many keep their addresses.
constexpr int kMaxDevices = 253;
}

CModifyIPDlg::CModifyIPDlg() : CDialog(nullptr)
{
    setWindowTitle(QStringLiteral("QV"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    // 323 x 106 dialog units of an 8-point font.
    setFixedSize(485, 172);
    m_pElapsed = new QLabel(this);
    m_pCount = new QLabel(this);
    SetDlgCtrlID(m_pElapsed, IDC_STATIC_ELAPSED);
    SetDlgCtrlID(m_pCount, IDC_STATIC_COUNT);
    m_pElapsed->setGeometry(10, 44, 464, 16);
    m_pCount->setGeometry(10, 84, 464, 16);
    for (QLabel* l : {m_pElapsed, m_pCount})
        l->setAlignment(Qt::AlignCenter);
    // The default asks FindFreeIp; the member can be replaced before OnInitDialog.
    m_fnFindFreeIp = [](char (*list)[32], int maxCount) { return FindFreeIp(list, maxCount); };
}

CModifyIPDlg::~CModifyIPDlg()
{
    if (m_worker.joinable())
        m_worker.join();
}

int CModifyIPDlg::SetDevList(const std::list<DevInfoRecord>& lst)
{
    m_lstDev = lst;
    // The total shown is the whole list, even past kMaxDevices.
    m_nTotal = static_cast<int>(m_lstDev.size());
    return m_nTotal;
}

void CModifyIPDlg::UpdateTexts()
{
    m_pElapsed->setText(QStringLiteral("%1...%2s").arg(LoadStringW(1500)).arg(m_nSeconds));
    m_pCount->setText(QStringLiteral("%1:%2  %3:%4").arg(LoadStringW(1501)).arg(m_nTotal).arg(LoadStringW(1502)).arg(m_nDone.load()));
}

BOOL CModifyIPDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    show();
    UpdateTexts();
    // Without a search control no worker starts, and the posted message closes the dialog at once.
    if (!m_pSearchDisp) {
        PostMessage(WM_MODIFYIP_DONE, 0, 0);
        return 1;
    }
    m_worker = std::thread([this] { ModifyIpThread(this); });
    SetTimer(TIMER_TICK, 1000);
    return 1;
}

void CModifyIPDlg::OnTimer(UINT_PTR id)
{
    if (id != TIMER_TICK)
        return;
    ++m_nSeconds;
    UpdateTexts();
}

LRESULT CModifyIPDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_MODIFYIP_DONE) {
        // The worker posts this as its last act, so the join returns promptly.
        if (m_worker.joinable())
            m_worker.join();
        KillTimer(TIMER_TICK);
        UpdateTexts();
        CDialog::done(IDOK);
        return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CModifyIPDlg::keyPressEvent(QKeyEvent* e) { e->accept(); }

void CModifyIPDlg::closeEvent(QCloseEvent* e) { e->ignore(); }

int CModifyIPDlg::ModifyIpThread(CModifyIPDlg* dlg)
{
    const int n = std::min(static_cast<int>(dlg->m_lstDev.size()), kMaxDevices);
    // At least one slot, so data() is valid even for an empty list.
    std::vector<std::array<char, kIpTextSize>> freeIps(static_cast<size_t>(std::max(n, 1)));
    auto* table = reinterpret_cast<char (*)[kIpTextSize]>(freeIps.data());
    // The count found may be below n; only that many devices are changed, in list order.
    const int found = n > 0 ? dlg->m_fnFindFreeIp(table, n) : 0;
    // The workstation's own mask and gateway suit its subnet best; the usual /24 ones otherwise.
    auto known = [](std::string text) { return text == "0.0.0.0" ? std::string() : text; };
    const std::string mask = known(dlg->m_pSearchDisp->DeviceSearchGetLocalNetwork(1));
    const std::string gateway = known(dlg->m_pSearchDisp->DeviceSearchGetLocalNetwork(2));
    int i = 0;
    for (auto it = dlg->m_lstDev.begin(); i < found && it != dlg->m_lstDev.end(); ++it, ++i) {
        SearchRecord rec = it->SearchInfo;
        const std::string addr(table[i], strnlen(table[i], kIpTextSize));
        std::string gw = gateway;
        if (gw.empty()) {
            const size_t dot = addr.rfind('.');
            gw = addr.substr(0, dot == std::string::npos ? 0 : dot + 1) + "1";
        }
        CopyTextN(rec.szIPAddr, sizeof rec.szIPAddr, addr);
        CopyTextN(rec.szNetMask, sizeof rec.szNetMask, mask.empty() ? std::string("255.255.255.0") : mask);
        CopyTextN(rec.szGateWay, sizeof rec.szGateWay, gw);
        const int result = dlg->m_pSearchDisp->DeviceSearchSetNetwork(it->nSearchIndex, &rec, sizeof rec);
        // m_nDone is atomic because the worker raises it while the timer reads it on the UI
        // thread.
        if (result == 0)
            dlg->m_nDone.fetch_add(1);
        else
            WriteLog(3, "CModifyIPDlg::ModifyIpThread(): device %s refused the address %s, error = %d",
                     std::string(it->SearchInfo.szIPAddr, strnlen(it->SearchInfo.szIPAddr, 256)).c_str(), addr.c_str(), result);
        // The device restarts its network on the new address.
        std::this_thread::sleep_for(std::chrono::milliseconds(dlg->m_nPauseMs));
    }
    ::PostMessage(dlg->GetSafeHwnd(), WM_MODIFYIP_DONE, 0, 0);
    return 0;
}
