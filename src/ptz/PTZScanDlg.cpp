/*
 * Builds the timed line-scan page on the shared timed-rule page. It adds four buttons and ties the
 * base page's rules to the panel's scan list and the scan add and remove texts. Begin and End send
 * fixed texts. Run and Stop go through SendScan, which asks the PTZ protocol library for the
 * command when one is loaded.
 */
#include "ptz/PTZScanDlg.h"

#include "app/Log.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzHooks.h"

#include <cstring>

CPTZScanDlg::CPTZScanDlg(CPTZDlg* pPanel) : CPtzTimedPage(pPanel, 1490, PTZ_RULE_SCAN)
{
    m_pBtnBegin = MakeButton(IDC_BTN_BEGIN, QRect(140, 110, 80, 26));
    m_pBtnEnd = MakeButton(IDC_BTN_END, QRect(230, 110, 80, 26));
    m_pBtnRun = MakeButton(IDC_BTN_RUN, QRect(140, 145, 80, 26));
    m_pBtnStop = MakeButton(IDC_BTN_STOP, QRect(230, 145, 80, 26));
    connect(m_pBtnBegin, &QPushButton::clicked, this, [this]() { OnBnClickedButtonScanBegin(); });
    connect(m_pBtnEnd, &QPushButton::clicked, this, [this]() { OnBnClickedButtonScanEnd(); });
    connect(m_pBtnRun, &QPushButton::clicked, this, [this]() { OnBnClickedButtonScanRun(); });
    connect(m_pBtnStop, &QPushButton::clicked, this, [this]() { OnBnClickedButtonScanStop(); });
}

BOOL CPTZScanDlg::OnInitDialog()
{
    CPtzTimedPage::OnInitDialog();
    m_pBtnBegin->setText(LoadStringW(391));
    m_pBtnEnd->setText(LoadStringW(392));
    m_pBtnRun->setText(LoadStringW(359));
    m_pBtnStop->setText(LoadStringW(940));
    return 1;
}

const std::vector<PtzTimedEntry>& CPTZScanDlg::OwnRules() const { return m_pPanel->m_vecScan; }

std::string CPTZScanDlg::AddText(int nRule, int sh, int sm, int eh, int em) const
{
    return PtzScanAddText(nRule, sh, sm, eh, em);
}

std::string CPTZScanDlg::RemoveText(const PtzTimedEntry& rule) const { return PtzScanRemoveText(rule.preset); }

// Begin and End always send their fixed XML text, with no protocol-library road and no log line,
// unlike Run and Stop.
void CPTZScanDlg::OnBnClickedButtonScanBegin() { PtzSend(kPtzScanBegin); }

void CPTZScanDlg::OnBnClickedButtonScanEnd() { PtzSend(kPtzScanEnd); }

void CPTZScanDlg::OnBnClickedButtonScanRun() { SendScan(true); }

void CPTZScanDlg::OnBnClickedButtonScanStop() { SendScan(false); }

// Three roads fill buf. With no library module, the fixed ScanOn or ScanOff text is copied in.
// With the module and its export, the export writes the "AutoScan" or "stop" command for the
// current PTZ address. With the module but no export, only a log line is written; buf then stays
// zeroed from the memset and is logged and sent as it is.
void CPTZScanDlg::SendScan(bool bRun)
{
    char buf[1024];
    // Zeroing first leaves buf terminated whichever road fills it.
    std::memset(buf, 0, sizeof buf);
    if (!PtzDllInst()) {
        CopyTextN(buf, sizeof buf, bRun ? kPtzScanRun : kPtzScanStop);
    } else if (PtzGetProtocolDataFn fn = PtzProtocolDataFn()) {
        fn(PtzCurAddr(), bRun ? "AutoScan" : "stop", 0, 0, buf);
    } else {
        WriteLog(6, bRun ? "CPTZScanDlg::OnBnClickedButtonScanRun(): g_pMainDlg->PTZ_GetPtzProtocolData address is null."
                         : "CPTZScanDlg::OnBnClickedButtonScanStop(): g_pMainDlg->PTZ_GetPtzProtocolData address is null.");
    }
    WriteLog(6, bRun ? "Action:PtzCmd=%s" : "Action: PtzCmd=%s", buf);
    PtzSend(buf);
}
