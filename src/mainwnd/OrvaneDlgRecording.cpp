// The main window's part in local recording: it starts the record engine and the disk-space
// guard after the views are restored, stops both first when it closes, and marks alarm
// recordings. The record strategy page lives in the configuration centre.
#include "mainwnd/OrvaneDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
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
