// Walks every page, panel, pop-up and tool bar that QV and Pravex show, as an operator would, in
// English or Chinese at one screen size, and hands each state to a visitor once it has settled:
// the main window's pages (each tab), the record search page in its by-file view with result rows
// and in its by-time view with day maps on the time bar, the alarm list beside the video, the alarm
// pop-up with alarms, the alarm search with results, the e-map with a map and its device points,
// the TV wall, the configuration centre's sub-pages (each tool bar button), the system settings
// pages (each tab), the PTZ panel with its pages, every other window the main window made, the
// dialogs those pages open, the login dialog and Pravex. The views hold realistic rows, so what is
// checked is what an operator sees. A test gives the visitor (e.g. PageChecker::CheckShown).
#pragma once

#include "MainWndTestEnv.h"
#include "support/QtWait.h"

#include "alarms/AlarmCodes.h"
#include "alarms/AlarmListDlg.h"
#include "alarms/AlmActDlg.h"
#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/AddMapDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/RecInfoFile.h"
#include "app/RecSchemeInfo.h"
#include "components/devlink/AlarmInfoRecord.h"
#include "devices/AuthenticationDlg.h"
#include "devices/DeviceListDlg.h"
#include "devices/DlgModifyName.h"
#include "devices/ModifyIPDlg.h"
#include "liveview/AddPatrolDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/ConfigToolDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "platform/Clock.h"
#include "playback/PlayBackTollBar.h"
#include "playback/SearchRecDlg.h"
#include "pravex/PravexDlg.h"
#include "pravex/PravexStrings.h"
#include "ptz/PTZDlg.h"
#include "tvwall/TVWallDlg.h"
#include "tvwall/TVWallManager.h"
#include "ui/CountDownDlg.h"
#include "ui/XImageButton.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

struct ScreenSize {
    int w, h;
};

class PageWalk {
public:
    // Called with each shown state: the walk's words for it ("record search, by time").
    using Visitor = std::function<void(const std::string& state)>;

    explicit PageWalk(Visitor visit) : m_visit(std::move(visit)) {}
    ~PageWalk() { Close(); }

    // The devices, groups and users the pages show: cameras with everyday names, an NVR with its
    // channels, a decoder for the TV wall.
    void SetUpFixtures()
    {
        Clock::SetManual(true);
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        auto camera = [](const char* name, const char* ip) {
            DevInfoRecord cam;
            CopyText(cam.DevId, ip);
            CopyText(cam.DevName, name);
            CopyText(cam.GroupName, "Default");
            CopyText(cam.IPAddr, ip);
            cam.DevType = 1;
            return cam;
        };
        g_lstDevInfo.push_back(camera("Gate camera", "192.168.1.64"));
        g_lstDevInfo.push_back(camera("Parking lot east", "192.168.1.65"));
        g_lstDevInfo.push_back(camera("Warehouse aisle 3", "192.168.1.66"));
        DevInfoRecord nvr = camera("Lobby NVR", "192.168.1.100");
        nvr.DevType = 4;
        nvr.NVRChannels = 2;
        g_lstDevInfo.push_back(nvr);
        for (int ch = 1; ch <= 2; ++ch) {
            DevInfoRecord c = nvr;
            c.CurNVRChannel = ch;
            std::snprintf(c.DevName, sizeof c.DevName, "Lobby channel %d", ch);
            g_lstDevInfo.push_back(c);
        }
        DevInfoRecord decoder = camera("Control room decoder", "192.168.1.200");
        decoder.DevType = 2;
        g_lstDevInfo.push_back(decoder);
        g_lstUserInfo.push_back(MakeUser("operator", "op-pass-1", "default"));
        // The record strategies' file as the program's start makes it.
        LoadRecInfo();
    }

    static void TearDownFixtures()
    {
        Clock::SetManual(false);
        g_lstDevGroupInfo.clear();
        StringTable::UseBuiltInTable(false);
    }

    void Open(ScreenSize s, bool chinese)
    {
        g_nScreenWidth = s.w;
        g_nScreenHeight = s.h;
        g_nLayoutScreenHeight = s.h;
        StringTable::UseBuiltInTable(chinese);
        // The language id the program runs with: the table's.
        g_nLanguage = StringTable::Language();
        m_strWhere = std::string(chinese ? "zh" : "en") + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
        m_pMain = std::make_unique<COrvaneDlg>();
        m_pMain->Create();
        m_pMain->KillTimer(TIMER_START_WATCH);
        m_pMain->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search here
        m_pMain->show();
        Settle();
    }

    void Close()
    {
        if (m_pMain && !m_pMain->m_bCanClose)
            m_pMain->StopAndClose();
        m_pMain.reset();
        WatchLink::TellEnd(getpid());
        m_seen.clear();
    }

    COrvaneDlg* Main() const { return m_pMain.get(); }
    const std::string& Where() const { return m_strWhere; }

    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // Every page of the main window and what it shows.
    void WalkMainWindow()
    {
        CPageDlg* bar = m_pMain->m_pPageDlg;
        if (!bar)
            return;
        for (int k = 1; k <= 6; ++k) {
            bar->GetTab(k)->click();
            Visit("tab " + std::to_string(k));
            switch (g_nCurPage) {
            case PAGE_LIVE:
                WalkLiveView();
                break;
            case PAGE_REC_SEARCH:
                WalkRecordSearch();
                break;
            case PAGE_ALARM_SEARCH:
                WalkAlarmSearch();
                break;
            case PAGE_CONFIG:
                WalkConfigCentre();
                break;
            case PAGE_EMAP:
                WalkEmap();
                break;
            case PAGE_TVWALL:
                WalkTvWall();
                break;
            default:
                break;
            }
        }
        bar->GetTab(1)->click();
        WalkSettingsFrame();
        WalkPtzPanel();
        WalkAlarmPopup();
        // Windows the walk did not show (pages added later, panes shown by events): each on its own.
        for (QWidget* w : m_pMain->findChildren<QWidget*>()) {
            // A message box shows only with its message (visited with the dialogs).
            if (!dynamic_cast<CDialog*>(w) || dynamic_cast<CResMsgDlg*>(w) || m_seen.count(w) || !w->isWindow())
                continue;
            w->show();
            Visit(std::string("window ") + w->metaObject()->className());
            w->hide();
        }
    }

    // The dialogs the pages open, each made and shown over the main window.
    void WalkDialogs()
    {
        std::vector<std::unique_ptr<CDialog>> dialogs;
        char name[64] = "Gate camera";
        dialogs.emplace_back(new AuthenticationDlg(m_pMain.get()));
        dialogs.emplace_back(new CDlgModifyName(name, sizeof name, m_pMain.get()));
        dialogs.emplace_back(new CModifyIPDlg());
        dialogs.emplace_back(new CCountDownDlg(m_pMain.get()));
        dialogs.emplace_back(new CLoginDlg(m_pMain.get(), 1, 1));
        CReportCtrl patrolList;
        dialogs.emplace_back(new CAddPatrolDlg(1, 0, -1, &patrolList, m_pMain.get()));
        if (m_pMain->m_pMapManagerDlg && m_pMain->m_pMapManagerDlg->m_pMapDlg) {
            dialogs.emplace_back(new CAddMapDlg(m_pMain->m_pMapManagerDlg->m_pMapDlg, m_pMain.get()));
            dialogs.emplace_back(new CMapVideodlg(m_pMain->m_pMapManagerDlg->m_pMapDlg, m_pMain.get()));
        }
        auto* box = new CResMsgDlg(m_pMain.get());
        box->Create();
        box->ShowMsg(LoadStringW(1497), RESMSG_NOTICE);
        dialogs.emplace_back(box);
        HideAllWindows();
        for (auto& d : dialogs) {
            if (d.get() != box)
                d->Create();
            d->show();
            Visit(std::string("dialog ") + d->metaObject()->className());
            d->hide();
        }
        // The login dialog as the program starts with it: alone on the screen.
        CLoginDlg login(nullptr, 0, 0);
        login.Create();
        login.show();
        Visit("login");
        login.hide();
    }

    // Pravex's dialog with each of its status texts (its own texts in the language shown).
    void WalkPravex(bool chinese)
    {
        HideAllWindows();
        const UINT base = PravexStringBase(chinese ? 0 : 1);
        CPravexDlg pravex(base);
        pravex.show();
        for (UINT id = IDS_PRAVEX_LOCAL_NETWORK; id <= IDS_PRAVEX_QV_RUNNING; ++id) {
            pravex.SetStatusText(PravexString(base + id));
            Visit("Pravex, text " + std::to_string(id));
        }
        pravex.hide();
    }

private:
    void Visit(const std::string& state)
    {
        Settle();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) {
                m_seen.insert(top);
                for (QWidget* w : top->findChildren<QWidget*>())
                    if (w->isVisible())
                        m_seen.insert(w);
            }
        m_visit(m_strWhere + ", " + state);
    }

    // A page moved to an extension screen as the main window moves it: a window of its own over a
    // whole screen (of the walk's size), owned by the main window; then back in its place.
    void OnOwnScreen(QWidget* page, const std::function<void()>& enter, const std::function<void()>& visit,
                     const std::function<void()>& leave)
    {
        QWidget* parent = page->parentWidget();
        const QRect keep = page->geometry();
        page->hide();
        enter();
        page->setParent(m_pMain.get(), Qt::Window | Qt::FramelessWindowHint);
        page->setGeometry(0, 0, g_nScreenWidth, g_nScreenHeight);
        page->show();
        Settle();
        visit();
        page->hide();
        leave();
        page->setParent(parent, Qt::Widget);
        page->setGeometry(keep);
        page->show();
        Settle();
    }

    void HideAllWindows()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                top->hide();
        Settle();
    }

    // The live view with its side panels: the device list's three tabs and the alarm list.
    void WalkLiveView()
    {
        CDeviceListDlg* list = m_pMain->m_pDeviceListDlg;
        if (list) {
            list->OnBnClickedBtnProperties();
            Visit("live view, device properties");
            list->OnBnClickedBtnSceneList();
            Visit("live view, map list");
            list->OnBnClickedBtnOriginal();
        }
        // Alarms arrive: the list beside the video fills.
        AddAlarms();
        m_pMain->OnBnClickedBtnAlarm();
        Visit("live view, alarm list");
        m_pMain->OnBnClickedBtnAlarm();
        // The alarm button's caption blinks between red and its plain colour.
        for (int tick = 0; tick < 2; ++tick) {
            m_pMain->OnTimer(TIMER_ALARM_BUTTON);
            Visit("live view, alarm button blink " + std::to_string(tick));
        }
    }

    void AddAlarms()
    {
        CAlarmListDlg* alarms = m_pMain->m_pAlarmListDlg;
        if (!alarms || alarms->m_ctrlAlarmList.rowCount() > 0)
            return;
        const int codes[] = {14, 15, 3, 14, 1, 2};
        int i = 0;
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (rec.DevType == 2 || (rec.DevType == 4 && rec.CurNVRChannel == 0))
                continue;
            AlarmInfoRecord a{};
            a.nYear = 2026;
            a.nMonth = 12;
            a.nDay = 16;
            a.nHour = 10;
            a.nMinute = 15 + i;
            a.nSecond = 7 * i;
            a.nAlarmType = codes[i % 6];
            alarms->OnDisplayAlarmInfo(&rec, &a);
            ++i;
        }
    }

    // The alarm pop-up with the alarms that linkage shows.
    void WalkAlarmPopup()
    {
        CAlmActDlg* popup = m_pMain->m_pAlmActDlg;
        if (!popup)
            return;
        int i = 0;
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (rec.DevType != 1)
                continue;
            char time[16];
            std::snprintf(time, sizeof time, "10:%02d:%02d", 15 + i, 7 * i);
            AlarmCodeText code;
            LookupAlarmCode(i % 2 ? 14 : 3, 0, false, code);
            popup->AddAlarm(&rec, LoadStringW(code.nStringId), QString::fromLatin1(time));
            ++i;
        }
        popup->show();
        Visit("alarm pop-up");
        popup->hide();
    }

    // The by-file view with a page of results, then the by-time view with day maps.
    void WalkRecordSearch()
    {
        CSearchRecDlg* page = m_pMain->m_pSearchRecDlg;
        if (!page)
            return;
        page->ShowFileView();
        page->SetSearchDevInfo(&g_lstDevInfo.front());
        page->m_lstRecFile.clear();
        for (int i = 0; i < 45; ++i) {
            RecFileEntry e;
            char path[256];
            std::snprintf(path, sizeof path, "%sRecord/Gate camera/Local/Schedule/2026/12/16/%02d%02d00-av1.avi",
                          GetAppFolder().c_str(), 8 + i / 4, (i % 4) * 15);
            e.strPath = path;
            e.strSize = std::to_string(104857600 + 7919 * i);
            page->m_lstRecFile.push_back(e);
        }
        page->ShowFirstPage();
        page->m_nPageCount = 3;
        page->ShowPageText();
        Visit("record search, by file");
        page->m_cmbSource.setCurrentIndex(1);
        page->OnCbnSelchangeComboRecSource();
        Visit("record search, by file, front-end record");
        page->m_cmbSource.setCurrentIndex(0);
        page->OnCbnSelchangeComboRecSource();

        page->ShowTimeView();
        // Three channels of the day on the time bar, the NVR channel for the download by time.
        for (DevInfoRecord& rec : g_lstDevInfo)
            if (rec.DevType == 1 || (rec.DevType == 4 && rec.CurNVRChannel == 1))
                page->SetSearchDevInfo(&rec);
        // The day maps of the local disks arrive from the page's scans first.
        WaitFor([page] { return !page->LocalScanPending(); }, 10000);
        if (CPlayBackTollBar* bar = page->m_pTimeBar) {
            for (int row = 0; row < 4; ++row) {
                std::string map(1440, 'C');
                for (int m = 6 * 60 + row * 45; m < 18 * 60 - row * 30; ++m)
                    map[m] = (m / 37 + row) % 5 == 0 ? 'B' : 'A';
                const ChannelRecordRow* r = bar->Row(row);
                const std::string name = r && r->nRow >= 0 ? r->szName : "Lobby channel 1";
                bar->SetRowMap(map.c_str(), name.c_str(), row);
                bar->SetRowDate(row, 2026, 12, 16);
            }
            bar->SetPlayPos(0, 10 * 3600 + 5 * 60);
            // A click on the second row at about 14:30.
            const int x = CPlayBackTollBar::kNameWidth + bar->BarWidth() * 29 / 48;
            bar->OnLButtonUp(x, CPlayBackTollBar::kScaleHeight + CPlayBackTollBar::kRowHeight + 10);
        }
        // The download by time as typed: 10:00:00 to 10:10:00.
        page->m_tmDltStart.setTime(QTime(10, 0, 0));
        page->m_tmDltEnd.setTime(QTime(10, 10, 0));
        Visit("record search, by time, hours");
        if (CPlayBackTollBar* bar = page->m_pTimeBar) {
            bar->SetZoomLevel(CPlayBackTollBar::kLevelMinutes);
            Visit("record search, by time, minutes");
            bar->SetZoomLevel(CPlayBackTollBar::kLevelSeconds);
            Visit("record search, by time, seconds");
            bar->SetZoomLevel(CPlayBackTollBar::kLevelHours);
        }
        page->m_chkSync.setChecked(true);
        page->OnBnClickedCheckSync();
        Visit("record search, by time, four-screen play");
        page->m_chkSync.setChecked(false);
        page->OnBnClickedCheckSync();
        // On an extension screen of its own, with its own device list and tool bar.
        OnOwnScreen(
            page, [&] { page->m_nExtScreen = 1; page->SetOnExtScreen(1); },
            [&] {
                Visit("record search, by time, on its own screen");
                page->ShowFileView();
                Visit("record search, by file, on its own screen");
            },
            [&] { page->m_nExtScreen = 0; page->SetOnExtScreen(0); });
    }

    // The alarm search with a channel chosen and results listed.
    void WalkAlarmSearch()
    {
        CSearchAlarmDlg* page = m_pMain->m_pSearchAlarmDlg;
        if (!page)
            return;
        page->SetSearchDevInfo(&g_lstDevInfo.front());
        page->m_lstResult.clear();
        const int types[] = {14, 15, 3, 1, 2, 16};
        for (int i = 0; i < 30; ++i) {
            AlarmSearchEntry e{};
            CopyText(e.DevName, "Gate camera");
            const QDateTime when(QDate(2026, 12, 16), QTime(8 + i / 3, (i * 7) % 60, (i * 13) % 60));
            std::snprintf(e.DateTime, sizeof e.DateTime, "%lld", static_cast<long long>(when.toSecsSinceEpoch()));
            std::snprintf(e.Type, sizeof e.Type, "%d", types[i % 6]);
            CopyText(e.AlarmInfo, "192.168.1.64");
            page->m_lstResult.push_back(e);
        }
        page->ShowResults();
        Visit("alarm search, results");
        OnOwnScreen(
            page, [&] { page->m_nExtScreen = 1; page->SetOnExtScreen(1); },
            [&] { Visit("alarm search, on its own screen"); }, [&] { page->m_nExtScreen = 0; page->SetOnExtScreen(0); });
    }

    void WalkConfigCentre()
    {
        CCfgManagerDlg* centre = m_pMain->m_pCfgManagerDlg;
        if (!centre)
            return;
        int n = 0;
        for (QAbstractButton* b : centre->m_pConfigToolDlg->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isEnabled()) {
                b->click();
                Visit("configuration centre, button " + std::to_string(++n));
                // The record strategies in detail.
                if (centre->m_pBtnRecDetail && centre->m_pBtnRecDetail->isVisible()) {
                    centre->m_pBtnRecDetail->click();
                    Visit("configuration centre, record strategy in detail");
                }
            }
    }

    // A map with its picture and device points on it.
    void WalkEmap()
    {
        CMapManagerDlg* page = m_pMain->m_pMapManagerDlg;
        if (!page || !page->m_pMapDlg)
            return;
        CMapDlg* map = page->m_pMapDlg;
        if (map->m_lstMap.empty()) {
            const std::string path = GetAppFolder() + "floor1.png";
            QImage img(1600, 1000, QImage::Format_RGB32);
            img.fill(QColor(238, 236, 225));
            QPainter p(&img);
            p.setPen(QPen(QColor(90, 90, 90), 6));
            p.drawRect(40, 40, 1520, 920);
            p.drawLine(800, 40, 800, 600);
            p.end();
            img.save(QString::fromUtf8(path.c_str()));
            map->AddMap("Ground floor", path.c_str());
        }
        map->ShowMap("Ground floor");
        Settle();
        const QRect r = map->rect();
        int i = static_cast<int>(map->m_lstDevPoint.size());
        for (DevInfoRecord& rec : g_lstDevInfo)
            if (rec.DevType == 1 && i < 3) {
                const QPoint at = map->mapToGlobal(QPoint(r.width() * (i + 1) / 4, r.height() / 3 + 60 * i));
                map->DropDevice(at.x(), at.y(), &rec);
                ++i;
            }
        Visit("e-map, map with devices");
        OnOwnScreen(
            page, [&] { page->m_nExtScreen = 1; page->SetOnExtScreen(1); },
            [&] { Visit("e-map, on its own screen"); }, [&] { page->m_nExtScreen = 0; page->SetOnExtScreen(0); });
    }

    // Monitors on the wall: one bound to the decoder, one showing a camera, one empty.
    void WalkTvWall()
    {
        CTVWallManager* page = m_pMain->m_pTVWallManager;
        if (!page || !page->m_pTVWallDlg)
            return;
        CTVWallDlg* wall = page->m_pTVWallDlg;
        DevInfoRecord* decoder = nullptr;
        DevInfoRecord* camera = nullptr;
        for (DevInfoRecord& rec : g_lstDevInfo) {
            if (rec.DevType == 2 && !decoder)
                decoder = &rec;
            if (rec.DevType == 1 && !camera)
                camera = &rec;
        }
        const int rows = wall->m_nTVWallX;
        wall->m_lstMonitor.clear();
        auto monitor = [&](int index, int firstCol, int firstRow, int lastCol, int lastRow, int status) {
            TVWallMonitor m;
            m.nIndex = index;
            m.nBegin = firstCol * rows + firstRow;
            m.nEnd = lastCol * rows + lastRow;
            m.Status = status;
            m.pDecoder = status == TVWALL_MONITOR_EMPTY ? nullptr : decoder;
            m.pCamera = status == TVWALL_MONITOR_DECODING ? camera : nullptr;
            wall->m_lstMonitor.push_back(m);
        };
        monitor(0, 0, 0, 1, 1, TVWALL_MONITOR_BOUND);
        monitor(1, 2, 0, 3, 1, TVWALL_MONITOR_DECODING);
        monitor(2, wall->m_nTVWallY - 2, rows - 2, wall->m_nTVWallY - 1, rows - 1, TVWALL_MONITOR_EMPTY);
        wall->UpdateMonitorRects();
        wall->update();
        Visit("TV wall with monitors");
        OnOwnScreen(
            page, [&] { page->m_nExtScreen = 1; page->SetDisplayMode(1); },
            [&] { Visit("TV wall, on its own screen"); }, [&] { page->m_nExtScreen = 0; page->SetDisplayMode(0); });
        wall->m_lstMonitor.clear();
        wall->update();
    }

    void WalkSettingsFrame()
    {
        m_pMain->OnSysConfig();
        CSysSettingDlg* sys = m_pMain->m_pSysSettingDlg;
        if (!sys)
            return;
        for (int i = 0; i < sys->m_tabCtrl.count(); ++i) {
            sys->m_tabCtrl.setCurrentIndex(i);
            Visit("settings frame, tab " + std::to_string(i));
        }
        sys->hide();
    }

    void WalkPtzPanel()
    {
        CPTZDlg* ptz = m_pMain->m_pPTZDlg;
        if (!ptz)
            return;
        ptz->show();
        for (int i = 0; i < ptz->m_tabPages.count(); ++i) {
            ptz->m_tabPages.setCurrentIndex(i);
            Visit("PTZ panel, page " + std::to_string(i));
        }
        ptz->hide();
    }

    Visitor m_visit;
    MainWndTestEnv m_env;
    std::unique_ptr<COrvaneDlg> m_pMain;
    std::string m_strWhere;
    std::set<QWidget*> m_seen;
};
