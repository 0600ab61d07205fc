// The main window's timers: the steps of the start-up after the window's own start and the
// periodic work (alarm blink and button flash, scrolling caption, ARP flush).
#include "mainwnd/OrvaneDlg.h"
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "cloud/ConnectStatus.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "devices/DeviceListDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWndRelayLink.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/StartThread.h"
#include "mainwnd/UpstreamLogin.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/XmlFile.h"
#include "ui/UiTypes.h"

#include <QFontMetrics>
#include <QProcess>
#include <cstdlib>

int g_bAlarmButtonLit = 1;

void COrvaneDlg::OnTimer(UINT_PTR id)
{
    switch (id) {
    case TIMER_INIT_TREE:
        KillTimer(TIMER_INIT_TREE);
        // The device tree creates the shared command channel and stream puller and the stream
        // objects of every device record, and logs the devices in; the device panel then
        // rebuilds its tree.
        InitDeviceTree();
        SetTimer(TIMER_START_RECORD, 2000);
        break;
    case TIMER_START_RECORD:
        KillTimer(TIMER_START_RECORD);
        // The video managers reopen their saved windows: the main one, and each extension
        // screen's while MonitorMode is not 0.
        if (m_pVideoManagerDlg)
            m_pVideoManagerDlg->Recover();
        for (CVideoManagerDlg* m : ExtVideoManagers(false))
            m->Recover();
        StartRecordThreads();
        SetTimer(TIMER_ALARM_BLINK, 1000);
        break;
    case TIMER_ALARM_BLINK: OnAlarmBlinkTick(); break;
    case TIMER_ALARM_BUTTON: OnAlarmButtonTick(); break;
    case TIMER_MARQUEE: OnMarqueeTick(); break;
    case TIMER_EXIT:
        KillTimer(TIMER_EXIT);
        StopAndClose();
        break;
    case TIMER_QV2_LOGIN:
        KillTimer(TIMER_QV2_LOGIN);
        // One pass over "ZelInfo.xml": every upstream relay node is logged in.
        StartQv2Login();
        break;
    case TIMER_REMOTE_DEVICES:
        KillTimer(TIMER_REMOTE_DEVICES);
        OnRemoteDevicesTick();
        break;
    case TIMER_UDP_LOGIN:
        KillTimer(TIMER_UDP_LOGIN);
        StartCloudSession();
        break;
    case TIMER_UDP_RETRY:
        KillTimer(TIMER_UDP_RETRY);
        StartCloudSession();
        break;
    case TIMER_START_WATCH:
        KillTimer(TIMER_START_WATCH);
        if (!m_pStartThread) {
            WriteLog(6, "begin new thread to start watch.");
            m_pStartThread = new CStartThread(GetSafeHwnd());
            m_pStartThread->Start();
        }
        break;
    case TIMER_DEVICE_SEARCH:
        KillTimer(TIMER_DEVICE_SEARCH);
        OnStartupSearchTimer();
        break;
    case TIMER_ADD_FOUND:
        KillTimer(TIMER_ADD_FOUND);
        // The devices the start-up search added open in the video windows.
        if (m_pCfgManagerDlg && m_pCfgManagerDlg->m_pDeviceListDlg) {
            m_pCfgManagerDlg->m_pDeviceListDlg->SelectTopItem("Default");
            m_pCfgManagerDlg->m_pDeviceListDlg->OnAutoPlayGroup();
        }
        UpdateDevTreeState();
        break;
    case TIMER_RCV_STATUS:
        // Cloud views opened 8 s ago become connection reports.
        AgeRcvStatus();
        break;
    case TIMER_ARP_FLUSH:
        // The neighbour (ARP) cache is flushed; without the privilege this fails harmlessly.
        QProcess::startDetached(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
        break;
    case TIMER_RELAYOUT:
        KillTimer(TIMER_RELAYOUT);
        // The record search page follows the new window size (unless it is on an extension screen).
        if (m_pSearchRecDlg && GetPageExtScreen(PAGE_REC_SEARCH) == 0)
            m_pSearchRecDlg->SetPagePos(m_bMaximized);
        break;
    default: break;
    }
}

void COrvaneDlg::OnAlarmBlinkTick()
{
    // The e-map follows while it is the page shown or sits on an extension screen.
    const bool mapShown = m_pMapManagerDlg && (g_nCurPage == PAGE_EMAP || GetPageExtScreen(PAGE_EMAP) != 0);
    auto mark = [&](const DevInfoRecord& dev, int state) {
        if (m_pDeviceListDlg)
            m_pDeviceListDlg->SetAlarmIcon(dev.DevName, state);
        if (mapShown) {
            if (m_pMapManagerDlg->m_pDeviceList)
                m_pMapManagerDlg->m_pDeviceList->SetAlarmIcon(dev.DevName, state);
            if (CMapDlg* map = MapView())
                map->SetDeviceAlarmState(dev.DevName, state);
        }
    };
    for (DevInfoRecord& dev : g_lstDevInfo) {
        if (!dev.bAlarmFlash)
            continue;
        if (dev.nFlashCount < 10) {
            dev.nFlashPhase = dev.nFlashPhase ? 0 : 1;
            mark(dev, dev.nFlashPhase);
            ++dev.nFlashCount;
        } else {
            dev.bAlarmFlash = 0;
            mark(dev, 0);
            dev.nFlashCount = 0;
        }
    }
    // The items of the upstream relay nodes blink the same way in the device panel.
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        for (UpstreamItem& item : *node.pItems) {
            if (!item.bAlarmFlash)
                continue;
            if (item.nFlashCount < 10) {
                item.nFlashPhase = item.nFlashPhase ? 0 : 1;
                ++item.nFlashCount;
            } else {
                item.bAlarmFlash = 0;
                item.nFlashPhase = 0;
                item.nFlashCount = 0;
            }
            if (m_pDeviceListDlg)
                m_pDeviceListDlg->SetRelayAlarmIcon(item.szDevName, item.szOwnerMac, item.nFlashPhase);
        }
    }
}

void COrvaneDlg::OnAlarmButtonTick()
{
    if (g_bAlarmButtonLit == 1) {
        m_btnAlarm.SetTextColor(0x0000FF);
        g_bAlarmButtonLit = 0;
    } else {
        m_btnAlarm.SetTextColor(0);
        g_bAlarmButtonLit = 1;
    }
    m_btnAlarm.update();
}

void COrvaneDlg::SetMarqueeText(const char* text)
{
    g_strDispInfo = text ? text : "";
    SetTimer(TIMER_MARQUEE, 200);
}

void COrvaneDlg::ResetMarqueeBk() { m_bMarqueeBkStale = 1; }

void COrvaneDlg::OnMarqueeTick()
{
    const int W = g_nScreenWidth;
    m_nMarqueeX += 5;
    const int textHeight = QFontMetrics(font()).height();
    const QRect strip(0, 10, std::max(1, W - 100), textHeight);
    if (!m_bMarqueeBkSaved) {
        // The strip behind the text, taken from the painted background.
        m_bmpMarquee = m_pixBackground.isNull() ? QPixmap() : m_pixBackground.copy(strip);
        m_bMarqueeBkSaved = 1;
    }
    if (!m_bMarqueeBkStale) {
        m_bMarqueeShown = true;
        update(strip);
    } else {
        // A page switch repainted the window: this tick repaints, the next one draws again.
        m_bMarqueeBkStale = 0;
        m_bmpMarquee = QPixmap();
        m_bMarqueeBkSaved = 0;
        m_bMarqueeShown = false;
        update(QRect(0, 10, m_nMarqueeX, textHeight));
    }
    if (m_nMarqueeX > W - 105)
        m_nMarqueeX = 0;
}

void COrvaneDlg::OnRemoteDevicesTick()
{
    const std::string path = GetAppFolder() + "Config/RemoteDevInfo.xml";
    TiXmlDocument doc;
    if (!LoadXmlFile(path, doc)) {
        static const char kDefault[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<DevList>\n</DevList>";
        WriteDefaultXmlFile(path, kDefault, 2048, kPlainFileMode);
        return;
    }
    const TiXmlElement* root = doc.RootElement();
    // Each upstream channel shown at the last close is asked for again; a missing port is the
    // previous entry's.
    int port = 0;
    for (const TiXmlElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        auto text = [e](const char* name) {
            const char* v = e->Attribute(name);
            return v ? v : "0";
        };
        if (const char* p = e->Attribute("ParentPort"))
            port = std::atoi(p);
        InviteUpstreamVideo(text("ParentIp"), port, text("MyIp"), text("Mac"), text("DevName"));
    }
}
