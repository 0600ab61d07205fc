// The main window's part in local recording: it starts the record engine and the disk-space
// guard after the views are restored, stops both first when it closes, marks alarm recordings,
// and hosts the record strategy page until the configuration centre does.
#include "mainwnd/OrvaneDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "mainwnd/NotAvailable.h"
#include "platform/StringTable.h"
#include "recording/RecFileManager.h"
#include "recording/RecSchemeManager.h"
#include "recording/SettingRecordDlg.h"

void COrvaneDlg::StartRecordThreads()
{
    if (!m_pRecSchemeManager) {
        m_pRecSchemeManager = new CRecSchemeManager;
        m_pRecSchemeManager->SetMainWindow(GetSafeHwnd());
        m_pRecSchemeManager->SetLocalMac(m_szLocalMac);
        m_pRecSchemeManager->StartRecordThread();
    }
    if (!m_pRecFileManager) {
        m_pRecFileManager = new CRecFileManager;
        m_pRecFileManager->StartRecFileThread();
    }
}

void COrvaneDlg::StopRecordThreads()
{
    if (m_pRecSchemeManager) {
        WriteLog(6, "COrvaneDlg::OnClose():Stop record thread.");
        m_pRecSchemeManager->StopRecordThread();
        delete m_pRecSchemeManager;
        m_pRecSchemeManager = nullptr;
    }
    if (m_pRecFileManager) {
        WriteLog(6, "COrvaneDlg::OnClose():Stop record file manager thread.");
        m_pRecFileManager->StopRecFileThread();
        delete m_pRecFileManager;
        m_pRecFileManager = nullptr;
    }
}

void COrvaneDlg::MarkAlarmRecord(DevInfoRecord* pDev, int nAlarmType)
{
    // Only while the record engine runs: it is the one that consumes the flags.
    if (pDev && m_pRecSchemeManager)
        SetAlarmRecordFlags(*pDev, nAlarmType);
}

CSettingRecordDlg* COrvaneDlg::SettingRecordDlg() { return m_pSettingRecordDlg; }

// Until the configuration centre hosts the record strategy page, the page opens in a window of
// its own over the main window. The configuration centre replaces this one function.
void COrvaneDlg::HostRecordStrategyPage()
{
    RecordPageHooks& hooks = GetRecordPageHooks();
    hooks.ShowRecSchemeTree = [] {
        if (g_pMainDlg)
            g_pMainDlg->ShowRecSchemeTree();
    };
    hooks.ClearAllRecordSwitch = [] {
        if (g_pMainDlg)
            g_pMainDlg->m_bDefaultRec = 0;
        LogNotAvailable("CVideoToolbarDlg all-record button (1289)");
    };
    hooks.MirrorDefaultSwitch = [](int) {
        LogNotAvailable("CCfgManagerDlg record button (1297) and CVideoToolbarDlg all-record button (1289)");
    };
    if (!m_pSettingRecordDlg) {
        m_pSettingRecordDlg = new CSettingRecordDlg(nullptr);
        // A window of its own that goes with the main window.
        m_pSettingRecordDlg->setParent(this, Qt::Window);
        m_pSettingRecordDlg->setWindowTitle(LoadStringW(730));
        m_pSettingRecordDlg->Create();
        m_pSettingRecordDlg->resize(1000, 660);
    }
    m_pSettingRecordDlg->CreateDefaultScheme();
    m_pSettingRecordDlg->FillAllDevTree();
    m_pSettingRecordDlg->show();
    m_pSettingRecordDlg->raise();
}
