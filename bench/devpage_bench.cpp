// The device commands on a device file of 1,000 devices logged in to the simulator, in the running
// main window with the configuration centre's device page shown: sort a group of 1,000 (both
// ways), rename a group of 500 on the page, move a device, delete all of a group of 250 online
// devices. Each figure is one command from the click to its end: the device list, the device
// file's save and the rebuild of both device trees. Targets: 300 ms each; delete all within 1 s.
// For delete all it also prints when the simulator has seen the 250 logins close.
// Run it inside a network namespace: unshare -n sh -c 'ip link set lo up; devpage_bench'.
#include "BenchDevFile.h"
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/RecInfoFile.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "devices/DeviceListDlg.h"
#include "devices/DeviceRemoval.h"
#include "devices/SettingDevInfoDlg.h"
#include "devsim/DevSim.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "platform/Text.h"
#include "platform/Process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT kSortUp = 32887, kSortDown = 32888, kDeleteAll = 32889, kMoveDown = 32896;

bool WaitFor(QApplication& app, const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QTreeWidgetItem* Item(CDeviceListDlg* panel, const char* text)
{
    for (QTreeWidgetItemIterator it(&panel->m_tree); *it; ++it)
        if ((*it)->text(0) == QString::fromUtf8(text))
            return *it;
    return nullptr;
}

// Runs a command of the item's popup as a right click does; the milliseconds it took, -1 when the
// item is not in the tree.
qint64 Command(CDeviceListDlg* panel, const char* text, UINT id)
{
    QTreeWidgetItem* item = Item(panel, text);
    if (!item)
        return -1;
    panel->m_tree.scrollToItem(item);
    panel->m_fnTrackPopup = [id](QMenu*, const QPoint&) { return id; };
    const QPoint at = panel->m_tree.visualItemRect(item).center();
    QElapsedTimer t;
    t.start();
    panel->OnRClickTree(at);
    return t.elapsed();
}

// Puts records [from, to) into a group of that name (set-up, not measured).
void Regroup(COrvaneDlg* dlg, const char* group, size_t from, size_t to)
{
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, group);
    g_lstDevGroupInfo.push_back(g);
    size_t i = 0;
    for (DevInfoRecord& r : g_lstDevInfo) {
        if (i >= from && i < to)
            CopyText(r.GroupName, group);
        ++i;
    }
    SaveDevInfo();
    dlg->RefreshDevTree();
}

void Print(const char* what, qint64 ms, int target)
{
    std::printf("%-44s %6lld ms (target %d)\n", what, static_cast<long long>(ms), target);
}

} // namespace

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);   // as QV's main does
    TuneAllocatorForManyThreads();   // as QV's main does
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("QV_HOME", (home.path() + "/").toUtf8().constData(), 1);
    // A message box must never wait for a click in a benchmark.
    setenv("QV_AUTOANSWER", "1", 1);
    std::filesystem::create_directories((home.path() + "/Config").toStdString());
    QApplication app(argc, argv);
    constexpr int n = 1000;

    CDevSim sim;
    std::vector<DevInfoRecord> recs;
    for (int i = 0; i < n; ++i) {
        DevSimDeviceConfig c;
        c.address = "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
        c.cmdPort = 0;
        c.videoPort = 0;
        c.password = "bench-pw";
        const int d = sim.AddDevice(c);
        if (d != i) {
            std::fprintf(stderr, "cannot start device %d (%s)\n", i, c.address.c_str());
            return 1;
        }
        DevInfoRecord r;
        r.DevType = 1;
        CopyText(r.DevId, c.address);
        CopyText(r.DevName, "Cam-" + std::to_string(i + 1));
        CopyText(r.GroupName, "Site");
        CopyText(r.IPAddr, c.address);
        CopyText(r.LoginName, "admin");
        CopyText(r.LoginPsw, "bench-pw");
        r.PtzPort = sim.GetDevice(d).config.cmdPort;
        r.VisitMod = 1;
        recs.push_back(r);
    }
    if (!WriteAndReloadDevFile(recs, false))
        return 1;
    {
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Site");
        g_lstDevGroupInfo.push_back(g);
        SaveDevInfo();
    }
    // The program's start writes the scheme file; the default strategy is saved into it.
    LoadRecInfo();

    g_nScreenWidth = 1920;
    g_nScreenHeight = 1080;
    g_nLayoutScreenHeight = 1080;
    g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
    CopyText(g_szLoginUser, "admin");
    ExitConfirm = 0;
    MonitorMode = 0;
    auto* dlg = new COrvaneDlg;
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    dlg->KillTimer(TIMER_DEVICE_SEARCH);
    dlg->show();
    QElapsedTimer up;
    up.start();
    const bool online = WaitFor(
        app,
        [] {
            return std::count_if(g_lstDevInfo.begin(), g_lstDevInfo.end(), [](const DevInfoRecord& r) { return r.Online == 1; }) ==
                   n;
        },
        60000);
    std::printf("devices online: %s after %lld ms\n", online ? "all 1000" : "NOT ALL", static_cast<long long>(up.elapsed()));
    if (!online)
        return 1;
    dlg->m_pPageDlg->OnBnClickedBtnConfig();
    dlg->ShowCfgDevicePage();
    CCfgManagerDlg* centre = dlg->m_pCfgManagerDlg;
    CDeviceListDlg* panel = centre ? centre->m_pDeviceListDlg : nullptr;
    CSettingDevInfoDlg* page = centre ? centre->m_pSettingDevInfoDlg : nullptr;
    if (!panel || !page || g_nCurPage != PAGE_CONFIG || g_nCfgPage != 0) {
        std::fprintf(stderr, "the configuration centre's device page is not shown\n");
        return 1;
    }
    app.processEvents();
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
    };

    // What every command repeats: the save of 1,000 records and the rebuild of both trees.
    {
        QElapsedTimer t;
        t.start();
        SaveDevInfo();
        Print("  (the device file's save alone:", t.elapsed(), 300);
        t.restart();
        dlg->RefreshDevTree();
        Print("  (both trees' rebuild alone:", t.elapsed(), 300);
    }

    // Sort a group of 1,000.
    Print("sort descending, a group of 1000:", Command(panel, "Site", kSortDown), 300);
    check(std::strcmp(g_lstDevInfo.front().DevName, "Cam-999") == 0, "descending order");
    Print("sort ascending, a group of 1000:", Command(panel, "Site", kSortUp), 300);
    check(std::strcmp(g_lstDevInfo.front().DevName, "Cam-1") == 0, "ascending order");

    // Rename a group of 500 on the device page: a click on the group, a new name, Modify.
    Regroup(dlg, "North", 0, 500);
    QTreeWidgetItem* north = Item(panel, "North");
    check(north != nullptr, "the group North in the tree");
    if (north) {
        panel->OnClickItem(north);
        page->m_pEditGroupName->setText("North-2");
        QElapsedTimer t;
        t.start();
        page->OnBnClickedBtnGroupModify();
        Print("rename a group of 500:", t.elapsed(), 300);
        check(std::count_if(g_lstDevInfo.begin(), g_lstDevInfo.end(),
                            [](const DevInfoRecord& r) { return std::strcmp(r.GroupName, "North-2") == 0; }) == 500,
              "500 devices renamed with their group");
    }

    // Move the first device down past its neighbour.
    {
        const std::string moved = g_lstDevInfo.front().DevName;
        Print("move a device down:", Command(panel, moved.c_str(), kMoveDown), 300);
        check(moved != g_lstDevInfo.front().DevName, "the device moved");
    }

    // Delete all of a group of 250 online devices.
    Regroup(dlg, "South", 500, 750);
    // Each simulator read is a round trip to its loop: read the addresses once.
    std::map<std::string, int> simByAddress;
    for (int d = 0; d < n; ++d)
        simByAddress[sim.GetDevice(d).config.address] = d;
    std::vector<int> south;
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.GroupName, "South") == 0) {
            check(r.Online == 1, "every device of South online");
            if (auto it = simByAddress.find(r.IPAddr); it != simByAddress.end())
                south.push_back(it->second);
        }
    check(south.size() == 250, "250 devices in South");
    QElapsedTimer closed;
    closed.start();
    Print("delete all, a group of 250 online:", Command(panel, "South", kDeleteAll), 1000);
    check(g_lstDevInfo.size() == 750, "750 devices left");
    const bool gone = WaitFor(
        app,
        [&] { return std::all_of(south.begin(), south.end(), [&](int d) { return sim.GetDevice(d).sessions == 0; }); },
        30000);
    std::printf("%-44s %6lld ms%s\n", "  the simulator saw the 250 logins close:", static_cast<long long>(closed.elapsed()),
                gone ? "" : " (NOT ALL)");
    check(gone, "the logins closed");
    const bool released = WaitFor(app, [] { return RetiredStreamObjectCount() == 0; }, 30000);
    std::printf("%-44s %6lld ms\n", "  stream objects released after:", static_cast<long long>(closed.elapsed()));
    check(released, "stream objects released");

    dlg->StopAndClose();
    delete dlg;
    return failures == 0 ? 0 : 1;
}
