// An ONVIF camera of the simulator written in the device file: the main window brings it up, the
// prober shows it online in the device panel, the subscriber gives it its stream entries and its
// alarm subscription, and the camera's motion and input events reach the main window's alarm
// dispatch.
#include "../components/devlink_fixture.h"
#include "MainWndTestEnv.h"

#include "app/DevInfoFile.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "alarms/AlarmListDlg.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "devices/OnvifProbe.h"
#include "liveview/RtspEvents.h"
#include "mainwnd/OrvaneDlg.h"

#include <QTreeWidgetItemIterator>
#include <cstring>
#include <filesystem>

namespace {

class OnvifAlarmRoad : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (dlg)
            dlg->StopOnvifWorkers();
        CDevTree::GetInstance()->StopP2pPoll();
        dlg.reset();
        CloseLog();
        DevLinkEventTargetTable().hMainWnd = 0;
        CRtspEvents::SetMainWindow(0);
        DeviceListRouteTable() = DeviceListRoutes{};
        if (g_pDevLinkCtrl) {
            g_pDevLinkCtrl->DevLinkReleaseAll();
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        }
        for (auto& r : g_lstDevInfo) {
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
        g_lstDevInfo.clear();
        g_lstDevGroupInfo.clear();
        delete g_pDevLinkCtrl;
        delete g_pDevLinkEvents;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pDevLinkEvents = nullptr;
        g_pStreamFetchCtrl = nullptr;
    }
    MainWndTestEnv env;
    CDevSim sim;
    std::unique_ptr<COrvaneDlg> dlg;
};

TEST_F(OnvifAlarmRoad, DeviceFileToAlarmDispatch)
{
    DevSimDeviceConfig c;
    c.kind = DevSimKind::Onvif;
    c.address = "127.0.18.1";
    c.password = "cam-pw";
    c.onvifPort = 0;
    const int cam = sim.AddDevice(c);
    ASSERT_EQ(cam, 0);
    const std::string service = "http://127.0.18.1:" + std::to_string(sim.GetDevice(cam).config.onvifPort) + "/onvif/device_service";

    // The record as the device page writes an ONVIF find into the device file.
    LoginType = 0;
    std::filesystem::create_directories(env.Home().File("Config"));
    LoadDevInfo();
    DevInfoRecord r;
    r.DevType = 1;
    r.OnvifDev = 1;
    CopyText(r.DevId, "127.0.18.1");
    CopyText(r.DevName, "Yard");
    CopyText(r.GroupName, "Default");
    CopyText(r.IPAddr, "127.0.18.1");
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "cam-pw");
    CopyText(r.OnvifSerAddr, service);
    CopyText(r.Resolution, "cif");
    r.RtpOverRtsp = 1;
    r.Online = 1;
    g_lstDevInfo.assign(1, r);
    g_lstDevGroupInfo.clear();
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, "Default");
    g.nType = 1;
    g_lstDevGroupInfo.push_back(g);
    SaveDevInfo();
    g_lstDevInfo.clear();
    g_lstDevGroupInfo.clear();
    ASSERT_EQ(LoadDevInfo(), 0);
    ASSERT_EQ(g_lstDevInfo.size(), 1u);
    DevInfoRecord& rec = g_lstDevInfo.front();
    EXPECT_EQ(rec.Online, 0) << "an ONVIF record starts offline";
    EXPECT_STREQ(rec.OnvifSerAddr, service.c_str());

    const std::string logPath = env.Home().File("road.log");
    CloseLog();
    ASSERT_EQ(OpenLog(logPath.c_str()), 0);

    dlg = std::make_unique<COrvaneDlg>();
    auto* panel = new CDeviceListDlg(dlg.get());
    panel->Create();
    dlg->m_pDeviceListDlg = panel;
    // The alarm list is where a dispatched alarm lands: listed, and queued for the day's log file.
    dlg->m_pAlarmListDlg = new CAlarmListDlg(dlg.get());
    dlg->m_pAlarmListDlg->Create();
    OnvifWorkerTimings t;
    t.nSubscribePassMs = 100;
    t.nProbePassMs = 50;
    dlg->StartOnvifWorkers(t);
    dlg->InitDeviceTree();
    EXPECT_EQ(rec.pRtspEvent1->m_bOnvifDevice, 1);
    EXPECT_EQ(rec.pRtspEvent2->m_bOnvifDevice, 1);
    EXPECT_EQ(rec.lDevLinkId, 0) << "no command-channel login for an ONVIF device";

    auto treeImage = [&] {
        for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it) {
            DevInfoRecord* d = CDevTree::GetItemRecord(*it);
            if (d && std::strcmp(d->DevName, "Yard") == 0 && (*it)->childCount() == 0)
                return CDevTree::GetItemImage(*it);
        }
        return -1;
    };
    ASSERT_TRUE(WaitFor([&] { return rec.Online == 1 && treeImage() == ICON_ONLINE; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return rec.OnvifInfo.nStreamCount == 2 && rec.lOnvifSubscription != 0; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(cam).onvifSubscriptions == 1; }, 20000));

    ASSERT_TRUE(sim.RaiseOnvifEvent(cam, DevSimOnvifEvent::Motion, 0, true));
    ASSERT_TRUE(sim.RaiseOnvifEvent(cam, DevSimOnvifEvent::Input, 1, true));
    // Motion (14) and input low to high (16) reach the alarm list and are written to the log file
    // of the camera's day.
    CAlarmListDlg* list = dlg->m_pAlarmListDlg;
    EXPECT_TRUE(WaitFor([&] { return list->m_ctrlAlarmList.GetItemCount() >= 2; }, 20000));
    list->StopSaver();
    std::string logged;
    for (const auto& day : std::filesystem::directory_iterator(env.Home().File("Alarm")))
        logged += ReadAll((day.path() / "Yard.xml").string());
    EXPECT_NE(logged.find("Type=\"14\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("Type=\"16\""), std::string::npos) << logged;
}

} // namespace
