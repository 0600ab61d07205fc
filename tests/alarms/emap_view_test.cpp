// The e-map view (offscreen): adding maps and sub-maps with the name check, the right-click
// menu's states, dropping and moving device points with OK and Cancel, deleting a map with its
// sub-maps, zoom steps and the move tool, the blink of a point for ten ticks from the main
// window's timer, maps and points surviving a restart, a failed save told to the operator and a
// picture path too long for its field refused when the map is added.
#include "AlarmTestEnv.h"

#include "alarms/AlarmHooks.h"
#include "alarms/emap/AddMapDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"
#include "watch/WatchLink.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTreeWidgetItemIterator>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A solid picture of a size, saved as JPEG in the test's folder.
std::string Picture(const TempAppFolder& home, const char* name, int w, int h, QColor colour = QColor(0, 160, 0))
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    const std::string path = home.File(name);
    img.save(QString::fromStdString(path), "JPG");
    return path;
}

class EmapViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<CMapDlg>(nullptr);
        view->resize(1000, 750);
        view->Create();
        view->show();
        view->m_fnConfirm = [this](const QString& text, const QString&) {
            asked << text;
            return answer;
        };
        floorPic = Picture(env.Home(), "floor.jpg", 2000, 1500);
        roomPic = Picture(env.Home(), "room.jpg", 800, 600);
    }
    void TearDown() override { g_lstDevInfo.clear(); }
    void Add(const char* name, const std::string& pic, int kind = 0)
    {
        view->m_nAddKind = kind;
        view->AddMap(name, pic.c_str());
    }
    void Drop(const char* device, QPoint at)
    {
        DevInfoRecord rec = Record(device);
        const QPoint g = view->mapToGlobal(at);
        view->DropDevice(g.x(), g.y(), &rec);
    }
    QString Message() const
    {
        return view->m_pMsgDlg->isVisible() ? view->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text() : QString();
    }
    // The view reloaded from its files, as after a restart.
    std::unique_ptr<CMapDlg> Reloaded() const
    {
        auto v = std::make_unique<CMapDlg>(nullptr);
        v->resize(1000, 750);
        v->Create();
        return v;
    }
    std::vector<std::string> MapNames() const
    {
        std::vector<std::string> out;
        for (const MapRecord& m : view->m_lstMap)
            out.push_back(m.szName);
        return out;
    }
    bool MenuEnabled(UINT id)
    {
        for (QAction* a : view->ContextMenu()->actions())
            if (a->data().toUInt() == id)
                return a->isEnabled();
        return false;
    }

    MainWndTestEnv env;
    std::unique_ptr<CMapDlg> view;
    std::string floorPic, roomPic;
    QStringList asked;
    int answer = IDOK;
};

bool IsPicture(QRgb c) { return qGreen(c) > 120 && qRed(c) < 60 && qBlue(c) < 60; }

} // namespace

TEST_F(EmapViewTest, MapsAndSubMapsWithUniqueNames)
{
    view->OnRButtonDown(QPoint(10, 10));
    EXPECT_FALSE(MenuEnabled(ID_MAP_ADD_SUB)) << "no map on view";
    EXPECT_TRUE(MenuEnabled(ID_MAP_ADD));
    Add("Floor", floorPic);
    EXPECT_EQ(view->m_strCurMap, "Floor");
    EXPECT_EQ(view->m_nPicWidth, 2000);
    // A sub-map from the menu at the right click; its link point is that click.
    view->OnRButtonDown(QPoint(200, 150));
    EXPECT_TRUE(MenuEnabled(ID_MAP_ADD_SUB));
    view->OnMenuCommand(ID_MAP_ADD_SUB);
    ASSERT_TRUE(view->m_pAddMapDlg->isVisible());
    view->m_pAddMapDlg->m_editName.setText("Room");
    view->m_pAddMapDlg->OnBnClickedAdd();
    EXPECT_TRUE(view->m_pAddMapDlg->isVisible()) << "a map needs its picture";
    EXPECT_EQ(view->m_pAddMapDlg->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text(), LoadStringW(1009));
    view->OnMenuCommand(ID_MAP_ADD_SUB);
    view->m_pAddMapDlg->m_editName.setText("Room");
    view->m_pAddMapDlg->m_editFile.setText(QString::fromStdString(roomPic));
    view->m_pAddMapDlg->OnBnClickedAdd();
    ASSERT_EQ(MapNames(), (std::vector<std::string>{"Floor", "Room"}));
    EXPECT_EQ(view->m_lstMap.back().nKind, 1);
    EXPECT_EQ(view->m_lstMap.back().szParent, "Floor");
    EXPECT_EQ(view->m_lstMap.back().x, 200);
    EXPECT_EQ(view->m_lstMap.back().y, 150);
    EXPECT_EQ(view->m_strCurMap, "Room");
    // The same name again, as a map or as a sub-map elsewhere: refused with string 1005.
    Add("Room", floorPic);
    view->m_pAddMapDlg->m_editName.setText("Floor");
    view->m_pAddMapDlg->m_editFile.setText(QString::fromStdString(roomPic));
    view->OnMenuCommand(ID_MAP_ADD_SUB);
    view->m_pAddMapDlg->m_editName.setText("Floor");
    view->m_pAddMapDlg->m_editFile.setText(QString::fromStdString(roomPic));
    view->m_pAddMapDlg->OnBnClickedAdd();
    EXPECT_EQ(view->m_lstMap.size(), 2u);
    EXPECT_EQ(Message(), LoadStringW(1005));
    // The link point of the sub-map is drawn with its top-left corner at (186, 136).
    view->ShowMap("Floor");
    const QImage img = view->grab().toImage();
    EXPECT_TRUE(IsPicture(img.pixel(183, 150))) << "left of the icon: the map";
    EXPECT_FALSE(IsPicture(img.pixel(188, 150))) << "the icon's edge";
    EXPECT_FALSE(IsPicture(img.pixel(213, 150)));
    EXPECT_TRUE(IsPicture(img.pixel(216, 150)));
    // A click on it opens the sub-map; "Back" returns to its parent.
    view->OnLButtonDown(QPoint(205, 145));
    EXPECT_EQ(view->m_strCurMap, "Room");
    view->OnMenuCommand(ID_MAP_BACK);
    EXPECT_EQ(view->m_strCurMap, "Floor");
    // Both maps come back after a restart.
    EXPECT_EQ(Reloaded()->m_lstMap.size(), 2u);
}

TEST_F(EmapViewTest, DropMoveAndDeleteDevicePoints)
{
    Add("Floor", floorPic);
    Add("Room", roomPic);
    view->ShowMap("Floor");
    Drop("Gate", QPoint(50, 60));
    ASSERT_EQ(view->m_lstDevPoint.size(), 1u);
    EXPECT_EQ(view->m_lstDevPoint.front().szMap, "Floor");
    EXPECT_EQ(view->m_lstDevPoint.front().x, 50);
    EXPECT_EQ(view->m_lstDevPoint.front().y, 60);
    EXPECT_TRUE(asked.isEmpty());
    // Dropped again on another map: asked; Cancel keeps it where it was, OK moves it.
    view->ShowMap("Room");
    answer = IDCANCEL;
    Drop("Gate", QPoint(70, 80));
    EXPECT_EQ(asked, QStringList{LoadStringW(1006)});
    EXPECT_EQ(view->m_lstDevPoint.front().szMap, "Floor");
    answer = IDOK;
    Drop("Gate", QPoint(70, 80));
    ASSERT_EQ(view->m_lstDevPoint.size(), 1u);
    EXPECT_EQ(view->m_lstDevPoint.front().szMap, "Room");
    EXPECT_EQ(view->m_lstDevPoint.front().x, 70);
    {
        auto again = Reloaded();
        ASSERT_EQ(again->m_lstDevPoint.size(), 1u) << "the file holds the point once";
        EXPECT_EQ(again->m_lstDevPoint.front().szMap, "Room");
        EXPECT_EQ(again->m_lstDevPoint.front().y, 80);
    }
    // The right click on it fills the property text and allows "Delete Device"; a right click
    // beside the points forgets the device again.
    g_lstDevInfo.push_back(Record("Gate", 1, nullptr, "10.1.2.3"));
    view->OnRButtonDown(QPoint(75, 85));
    EXPECT_TRUE(MenuEnabled(ID_MAP_DELETE_DEVICE));
    EXPECT_EQ(view->m_strProperty, QStringLiteral("%1:Gate\n%2:10.1.2.3").arg(LoadStringW(1003), LoadStringW(1004)));
    view->OnRButtonDown(QPoint(300, 300));
    EXPECT_FALSE(MenuEnabled(ID_MAP_DELETE_DEVICE));
    EXPECT_EQ(view->m_strProperty, QStringLiteral("%1:%2\n%3:Room").arg(LoadStringW(1000), QString::fromStdString(roomPic), LoadStringW(1001)));
    view->OnRButtonDown(QPoint(65, 75));
    view->OnMenuCommand(ID_MAP_DELETE_DEVICE);
    EXPECT_TRUE(view->m_lstDevPoint.empty());
    EXPECT_TRUE(Reloaded()->m_lstDevPoint.empty());
    // A device dropped while no map is on view gets a point with an empty map name.
    CMapDlg fresh(nullptr);
    fresh.resize(400, 300);
    fresh.Create();
    fresh.m_lstMap.clear();
    fresh.m_lstDevPoint.clear();
    DevInfoRecord yard = Record("Yard");
    const QPoint g = fresh.mapToGlobal(QPoint(20, 30));
    fresh.DropDevice(g.x(), g.y(), &yard);
    ASSERT_EQ(fresh.m_lstDevPoint.size(), 1u);
    EXPECT_EQ(fresh.m_lstDevPoint.front().szMap, "");
}

TEST_F(EmapViewTest, AFailedSaveIsToldAndAPicturePathTooLongIsRefusedAtAdd)
{
    Add("Floor", floorPic);
    // The process may write at most 100 bytes to any file: the next save cannot be made.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    Add("Yard", roomPic);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Message(), LoadStringW(60012).arg(QString::fromStdString(env.Home().Path() + "MapData")));
    EXPECT_EQ(MapNames(), (std::vector<std::string>{"Floor", "Yard"})) << "the change stays on view";
    EXPECT_EQ(Reloaded()->m_lstMap.size(), 1u) << "the files before the change stand";

    // A picture path is checked against its field in the file (1,023 bytes in GB18030) when the
    // map is added; the dialog stays open on a refusal. Nothing is cut on the way to the file.
    std::string han1023;
    for (int i = 0; i < 511; ++i)
        han1023 += "图"; // two bytes each in the file
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {{"/" + std::string(1022, 'p'), true},
                 {"/" + std::string(1023, 'p'), false},
                 {"/" + han1023, true}, // 1 + 1,022 bytes
                 {"/" + han1023 + "图", false}};
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.size());
        view->OnMenuCommand(ID_MAP_ADD);
        const std::string name = "Map" + std::to_string(c.path.size());
        view->m_pAddMapDlg->m_editName.setText(QString::fromStdString(name));
        view->m_pAddMapDlg->m_editFile.setText(QString::fromStdString(c.path));
        view->m_pAddMapDlg->OnBnClickedAdd();
        EXPECT_EQ(view->m_pAddMapDlg->isVisible(), !c.accepted);
        if (!c.accepted) {
            const QString refusal = view->m_pAddMapDlg->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
            EXPECT_EQ(refusal, LoadStringW(60013).arg(LoadStringW(1012)).arg(1023));
            view->m_pAddMapDlg->OnBnClickedCancel();
            continue;
        }
        ++added;
        auto again = Reloaded();
        ASSERT_EQ(again->m_lstMap.size(), 2u + added);
        EXPECT_EQ(again->m_lstMap.back().szPicture, c.path);
    }
    EXPECT_EQ(added, 2);
    // The view refuses such a path from any caller, not only from its dialog.
    Add("Direct", "/" + std::string(1100, 'q'));
    EXPECT_EQ(view->m_lstMap.size(), 4u);
    EXPECT_EQ(Message(), LoadStringW(60013).arg(LoadStringW(1012)).arg(1023));
}

TEST_F(EmapViewTest, DeletingAMapTakesItsWholeSubtree)
{
    Add("A", floorPic);
    view->m_ptRightClick = QPoint(100, 100);
    Add("B", roomPic, 1); // under A
    view->m_ptRightClick = QPoint(120, 120);
    Add("C", roomPic, 1); // under B
    view->ShowMap("A");
    view->m_ptRightClick = QPoint(300, 100);
    Add("D", roomPic, 1); // under A
    Add("E", floorPic);
    view->ShowMap("C");
    Drop("InC", QPoint(10, 10));
    view->ShowMap("E");
    Drop("InE", QPoint(10, 10));
    view->ShowMap("B");
    view->OnMenuCommand(ID_MAP_BACK);
    EXPECT_EQ(view->m_strCurMap, "A");
    // A point stands below A: asked; Cancel changes nothing.
    answer = IDCANCEL;
    view->OnMenuCommand(ID_MAP_DELETE);
    EXPECT_EQ(asked, QStringList{LoadStringW(1007)});
    EXPECT_EQ(view->m_lstMap.size(), 5u);
    answer = IDOK;
    view->OnMenuCommand(ID_MAP_DELETE);
    EXPECT_EQ(MapNames(), std::vector<std::string>{"E"});
    ASSERT_EQ(view->m_lstDevPoint.size(), 1u);
    EXPECT_EQ(view->m_lstDevPoint.front().szDevice, "InE");
    EXPECT_EQ(view->m_strCurMap, "") << "a top-level map leaves no map on view";
    auto again = Reloaded();
    EXPECT_EQ(again->m_lstMap.size(), 1u);
    EXPECT_EQ(again->m_lstDevPoint.size(), 1u);
    // Deleting a sub-map without points shows its parent.
    view->ShowMap("E");
    view->m_ptRightClick = QPoint(50, 50);
    Add("F", roomPic, 1);
    asked.clear();
    view->OnMenuCommand(ID_MAP_DELETE);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(view->m_strCurMap, "E");
}

TEST_F(EmapViewTest, ZoomStepsAndTheMoveTool)
{
    view->SetMouseTool(1);
    EXPECT_EQ(view->m_nMouseTool, 0) << "no tool without a map";
    Add("Floor", floorPic);
    view->SetMouseTool(1);
    const QPoint empty(900, 700);
    view->OnLButtonDown(empty);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{-100, -75, 1100, 825}));
    for (int i = 0; i < 5; ++i)
        view->OnLButtonDown(empty);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{-500, -375, 1500, 1125})) << "the picture's size, then no further";
    EXPECT_EQ(view->m_ptOffset, QPoint(-500, -375));
    view->SetMouseTool(2);
    for (int i = 0; i < 6; ++i)
        view->OnLButtonDown(empty);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{0, 0, 1000, 750}));

    // Move: by the travel since the last mouse move, held within the picture.
    view->SetMouseTool(1);
    view->OnLButtonDown(empty);
    view->OnLButtonDown(empty); // (-200, -150) - (1200, 900)
    view->SetMouseTool(3);
    view->OnLButtonDown(QPoint(500, 400));
    view->OnMouseMove(QPoint(450, 380));
    EXPECT_EQ(view->m_ptOffset, QPoint(-250, -170));
    view->OnMouseMove(QPoint(100, 100));
    EXPECT_EQ(view->m_ptOffset, QPoint(-400, -300)) << "the picture's far edges stop it";
    view->OnMouseMove(QPoint(900, 700));
    EXPECT_EQ(view->m_ptOffset, QPoint(0, 0));
    view->OnLButtonUp();
    view->OnMouseMove(QPoint(500, 500));
    EXPECT_EQ(view->m_ptOffset, QPoint(0, 0)) << "the button went up";
    // The move holds through repaints and blinks; tool 0 restores the whole picture.
    view->grab();
    view->SetDeviceAlarmState("Gate", 1);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{0, 0, 1400, 1050}));
    view->SetMouseTool(0);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{0, 0, 1000, 750}));
    // A picture that cannot be read has no size: zooming changes nothing.
    Add("Broken", env.Home().File("missing.jpg"));
    view->SetMouseTool(1);
    view->OnLButtonDown(empty);
    EXPECT_EQ(view->m_rcDisplay, (MapRect{0, 0, 1000, 750}));
}

namespace {

// The main window with its e-map page, on a manual clock.
class EmapBlinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        g_nLayoutScreenHeight = 1024;
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        ExitConfirm = 0;
    }
    void TearDown() override
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
        Clock::SetManual(false);
        g_lstDevInfo.clear();
    }
    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
};

int ItemImage(QTreeWidget& tree, const char* text)
{
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        if ((*it)->text(0) == QString::fromUtf8(text))
            return CDevTree::GetItemImage(*it);
    return -1;
}

} // namespace

TEST_F(EmapBlinkTest, APointBlinksTenTicksAndEndsNormalAndTheBlinkIsNeverSaved)
{
    DevInfoRecord gate = Record("Gate");
    gate.bAlarmFlash = 1;
    g_lstDevInfo = {gate, Record("Channel-5", 4, "nvr-1")};
    g_lstDevInfo.back().CurNVRChannel = 5;
    dlg = std::make_unique<COrvaneDlg>();
    dlg->Create();
    dlg->KillTimer(TIMER_START_WATCH);
    dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search in this test
    CMapDlg* map = dlg->MapView();
    ASSERT_NE(map, nullptr);
    const std::string pic = Picture(env.Home(), "floor.jpg", 1200, 900);
    map->AddMap("Floor", pic.c_str());
    const QPoint g1 = map->mapToGlobal(QPoint(100, 100)), g2 = map->mapToGlobal(QPoint(300, 100));
    map->DropDevice(g1.x(), g1.y(), &g_lstDevInfo.front());
    map->DropDevice(g2.x(), g2.y(), &g_lstDevInfo.back());
    dlg->ShowEMapPage(0);
    EXPECT_TRUE(dlg->m_pMapManagerDlg->isVisibleTo(dlg.get()));
    EXPECT_EQ(dlg->m_pDeviceListDlg->m_nViewMode, 3) << "the device panel lists the maps";
    EXPECT_EQ(ItemImage(dlg->m_pDeviceListDlg->m_tree, "Floor"), ICON_NODE);
    Clock::Advance(2500); // the device tree, then the blink timer from here
    std::vector<int> states, icons;
    for (int tick = 0; tick < 11; ++tick) {
        Clock::Advance(1000);
        states.push_back(map->m_lstDevPoint.front().nAlarm);
        icons.push_back(ItemImage(dlg->m_pDeviceListDlg->m_tree, "Floor"));
        if (tick == 4)
            map->SaveMapData(); // another change while the point shows its alarm
    }
    EXPECT_EQ(states, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(icons, (std::vector<int>{ICON_ALARM, ICON_NODE, ICON_ALARM, ICON_NODE, ICON_ALARM, ICON_NODE, ICON_ALARM,
                                       ICON_NODE, ICON_ALARM, ICON_NODE, ICON_NODE}));
    EXPECT_EQ(g_lstDevInfo.front().bAlarmFlash, 0);
    const std::string points = ReadAll(env.Home().File("MapData/MapDevInfo.dll"));
    ASSERT_EQ(points.size(), 2 * kMapPointSize);
    EXPECT_EQ(points.substr(1280, 4), std::string(4, '\0')) << "a blink is never saved";
    // A point shows the alarm icon while its state is 1 and the normal icon afterwards.
    map->SetDeviceAlarmState("Gate", 1);
    QImage img = map->grab().toImage();
    const QRgb alarmCentre = img.pixel(100 + 0, 100 - 12);
    map->SetDeviceAlarmState("Gate", 0);
    img = map->grab().toImage();
    EXPECT_NE(img.pixel(100, 100 - 12), alarmCentre) << "camera.png and camera_alarm.png differ";

    // An NVR that reports fewer channels loses the channel's point, also after a restart.
    DevInfoRecord nvr = Record("NVR", 4, "nvr-1");
    dlg->RemoveNvrChannels(nvr, 4);
    ASSERT_EQ(map->m_lstDevPoint.size(), 1u);
    EXPECT_EQ(map->m_lstDevPoint.front().szDevice, "Gate");
    CMapDlg after(nullptr);
    after.Create();
    EXPECT_EQ(after.m_lstDevPoint.size(), 1u);
    // Another page closes the map video; the e-map's page hides.
    dlg->ShowLivePage(0);
    EXPECT_FALSE(dlg->m_pMapManagerDlg->isVisibleTo(dlg.get()));
}
