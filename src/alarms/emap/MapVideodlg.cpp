/*
 * Shows one device's live video in a top-level window tied to a map. OnInitDialog creates the
 * video child and centres the window on the primary screen. ShowDevice starts watching a record,
 * and SetSpeakStatus passes on talk answers only for the channel in view. ToggleFullWindow swaps
 * between the saved size and a full area. Closing never destroys the window: closeEvent ignores
 * the event, and OnClose stops speech, sound, recording and watching, then hides the window for
 * reuse.
 */
#include "alarms/emap/MapVideodlg.h"

#include "alarms/AlarmHooks.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoWnd.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <cstdio>
#include <cstring>

CMapVideodlg::CMapVideodlg(CMapDlg* pMap, QWidget* pParent) : CDialog(pParent), m_pMap(pMap)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(352, 288);
}

// The video window is created only in OnInitDialog, so it is still null here when the dialog was
// never initialised.
CMapVideodlg::~CMapVideodlg() { delete m_pVideoWnd; }

BOOL CMapVideodlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_pVideoWnd = new CVideoWnd(this, 0, 1);
    m_pVideoWnd->Create();
    m_pVideoWnd->MoveWnd(0, 0, width(), height());
    m_pVideoWnd->show();
    setWindowTitle(QString::fromUtf8(g_strTitle.c_str()));
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        // On a 1920×1080 screen at the origin, the 352×288 window goes to (784, 396).
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
    m_bInited = 1;
    return 1;
}

void CMapVideodlg::ShowDevice(DevInfoRecord* rec)
{
    if (!rec || !m_pVideoWnd)
        return;
    m_pVideoWnd->AddWatch(rec, 0);
    setWindowTitle(QString::fromUtf8(rec->DevName));
}

void CMapVideodlg::SetSpeakStatus(const DevInfoRecord& talker, int nValue)
{
    // Answers for any other channel, or arriving while nothing is watched, are dropped before
    // anything is logged.
    if (!m_pVideoWnd || !m_pVideoWnd->m_bWatching || !IsSameTalkChannel(m_pVideoWnd->m_DevInfo, talker))
        return;
    WriteLog(6, "CMapVideodlg:set the map video speak status, nValue=%d", nValue);
    m_pVideoWnd->SetSpeakStatus(nValue);
}

void CMapVideodlg::ToggleFullWindow()
{
    if (!m_pVideoWnd)
        return;
    // The flag makes successive calls alternate, and this branch restores the rectangles saved by
    // the other one.
    if (m_bFullWindow) {
        setGeometry(m_rcWnd);
        m_pVideoWnd->MoveWnd(m_rcVideo.x(), m_rcVideo.y(), m_rcVideo.width(), m_rcVideo.height());
        m_bFullWindow = 0;
        return;
    }
    // Both rectangles are saved before anything moves, so the restore branch can put both back.
    m_pVideoWnd->GetWndRect(&m_rcVideo);
    m_rcWnd = geometry();
    QRect target;
    CMapManagerDlg* page = m_pMap ? m_pMap->m_pPage : nullptr;
    // On an extension screen the target is the page's own area in global coordinates. Otherwise it
    // is the main window's rectangle from the alarm hooks, but only when that hook is wired.
    if (page && page->m_bOnExtScreen)
        target = QRect(page->mapToGlobal(QPoint(0, 0)), page->size());
    else if (AlarmHookWired(bool(GetAlarmHooks().GetMainWindowRect), "CMapVideodlg::ToggleFullWindow", "GetMainWindowRect"))
        target = GetAlarmHooks().GetMainWindowRect();
    // With no usable target the window stays as it is and the flag stays clear.
    if (!target.isValid())
        return;
    setGeometry(target);
    // Thirty pixels at the bottom are kept out of the video, so a 1280×720 target gives a 1280×690
    // video.
    m_pVideoWnd->MoveWnd(0, 0, target.width(), target.height() - 30);
    m_bFullWindow = 1;
}

void CMapVideodlg::OnClose()
{
    if (m_pVideoWnd && m_pVideoWnd->m_bWatching) {
        // Speech and sound are turned off through their toggles, and the live-view tool bar images
        // are set to off to match.
        if (m_pVideoWnd->m_bSpeakOn) {
            m_pVideoWnd->SwitchSpeak();
            CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CMapVideodlg::OnClose", "SetToolbarImage",
                             kToolbarBtnSpeak, kPicSpeakOff);
        }
        if (m_pVideoWnd->m_bSoundOn) {
            m_pVideoWnd->OpenSound();
            CallLiveViewHook(GetLiveViewHooks().SetToolbarImage, "CMapVideodlg::OnClose", "SetToolbarImage",
                             kToolbarBtnSound, kPicSoundOff);
        }
        m_pVideoWnd->StopManualRec();
        m_pVideoWnd->StopWatch(1);
    }
    hide();
}

void CMapVideodlg::closeEvent(QCloseEvent* e)
{
    // The close is ignored, so the dialog is only hidden and can be reused for the next device.
    e->ignore();
    OnClose();
}

void CMapVideodlg::resizeEvent(QResizeEvent*)
{
    // In full-window mode ToggleFullWindow sets the video size, so resizes leave it alone.
    if (m_pVideoWnd && !m_bFullWindow)
        m_pVideoWnd->MoveWnd(0, 0, width(), height());
}

void CMapVideodlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return;
    CDialog::keyPressEvent(e);
}
