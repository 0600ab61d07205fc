// The TV wall page offscreen, driven with mouse events: the cells of the grid, the area test,
// drawing monitors with the rubber band (and its cancellations), swapping, deleting, binding and
// releasing decoders, forgetting cameras, painting, the grid dialog, the page's layouts (maximised,
// on an extension screen) and "Config/TVWall.xml" (default, round trip, odd values, lost files).
#include "mainwnd/MainWndTestEnv.h"

#include "app/DevInfoRecord.h"
#include "app/XmlFieldTable.h"
#include "devices/DeviceListDlg.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/VideoToolbarDlg.h"
#include "tvwall/DrawTVwallDlg.h"
#include "tvwall/TVWallDlg.h"
#include "tvwall/TVWallManager.h"
#include "platform/StringTable.h"
#include "ui/ResMsgDlg.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

namespace {

// A 1000 x 600 page: with the default grid, cells of 100 x 60.
const QRect kPage(0, 0, 1000, 600);

DevInfoRecord Device(const char* name, int type, const char* id = nullptr)
{
    DevInfoRecord r;
    CopyText(r.DevName, name);
    CopyText(r.DevId, id ? id : name);
    r.DevType = type;
    r.Online = 1;
    return r;
}

std::string Monitor(int index, int begin, int end, int bx, int by, int ex, int ey, int status, const char* cam,
                    const char* dec)
{
    return "<Monitor><nIndex>" + std::to_string(index) + "</nIndex><nBegin>" + std::to_string(begin) + "</nBegin><nEnd>" +
           std::to_string(end) + "</nEnd><ptBx>" + std::to_string(bx) + "</ptBx><ptBy>" + std::to_string(by) +
           "</ptBy><ptEx>" + std::to_string(ex) + "</ptEx><ptEy>" + std::to_string(ey) + "</ptEy><Status>" +
           std::to_string(status) + "</Status><DevName>" + cam + "</DevName><DecName>" + dec + "</DecName></Monitor>";
}

// The file without the blanks and line breaks between its elements.
std::string Compact(const std::string& xml)
{
    std::string out;
    bool inTag = false, pendingBlank = false;
    for (char c : xml) {
        if (c == '<') {
            inTag = true;
            pendingBlank = false;
        }
        if (!inTag && (c == ' ' || c == '\n' || c == '\t')) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !inTag)
            out += ' ';
        pendingBlank = false;
        out += c;
        if (c == '>')
            inTag = false;
    }
    return out;
}

std::string WallFile(const std::string& x, const std::string& y, const std::string& monitors)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<TVWallInfo>\n\t<TVWallX>" + x + "</TVWallX>\n\t<TVWallY>" + y +
           "</TVWallY>\n\t<MonitorList>" + monitors + "</MonitorList>\n</TVWallInfo>\n";
}

class WallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nScreenWidth = 1280;
        g_nScreenHeight = 1024;
        ForgetRefusedConfigFiles();
        toolbar = std::make_unique<CVideoToolbarDlg>(nullptr, TOOLBAR_MAIN);
        toolbar->Create();
        GetLiveViewHooks().GetMainToolbar = [this]() { return toolbar.get(); };
        for (const DevInfoRecord& r : {Device("dec1", 2), Device("dec2", 5), Device("cam1", 1, "10.0.0.1"),
                                       Device("cam2", 1, "10.0.0.1"), Device("cam3", 1, "10.0.0.3")})
            g_lstDevInfo.push_back(r);
    }
    void TearDown() override
    {
        page.reset();
        toolbar.reset();
        GetLiveViewHooks() = LiveViewHooks{};
        g_lstDevInfo.clear();
    }
    void Open(const QRect& rc = kPage)
    {
        page = std::make_unique<CTVWallManager>(rc, nullptr);
        page->Create();
        page->show();
        wall = page->m_pTVWallDlg;
        ASSERT_NE(wall, nullptr);
        ASSERT_EQ(wall->size(), rc.size());
    }
    DevInfoRecord* Dev(const char* name)
    {
        for (DevInfoRecord& r : g_lstDevInfo)
            if (std::string(r.DevName) == name)
                return &r;
        return nullptr;
    }
    void Drag(QPoint from, QPoint to)
    {
        QTest::mousePress(wall, Qt::LeftButton, {}, from);
        QTest::mouseMove(wall, (from + to) / 2);
        QTest::mouseMove(wall, to);
        QTest::mouseRelease(wall, Qt::LeftButton, {}, to);
    }
    // Draws a monitor from the centre of one cell to the centre of another (default grid).
    void Draw(int col0, int row0, int col1, int row1) { Drag(QPoint(col0 * 100 + 50, row0 * 60 + 30), QPoint(col1 * 100 + 50, row1 * 60 + 30)); }
    QPoint Global(QPoint p) const { return wall->mapToGlobal(p); }
    std::vector<TVWallMonitor> Monitors() const { return {wall->m_lstMonitor.begin(), wall->m_lstMonitor.end()}; }
    std::string File() const { return ReadAll(TVWallFilePath()); }
    QColor Pixel(QPoint p) const { return wall->grab().toImage().pixelColor(p); }

    MainWndTestEnv env;
    std::unique_ptr<CVideoToolbarDlg> toolbar;
    std::unique_ptr<CTVWallManager> page;
    CTVWallDlg* wall = nullptr;
};

TEST_F(WallTest, CellsRunDownEachColumnAndTheRemainderBelongsToNoCell)
{
    Open();
    wall->m_nTVWallX = 3;
    wall->m_nTVWallY = 2;
    wall->BuildCells();
    ASSERT_EQ(wall->m_lstCell.size(), 6u);
    // 600 / 3 rows, 1000 / 2 columns.
    EXPECT_EQ(wall->CellRect(0), QRect(0, 0, 500, 200));
    EXPECT_EQ(wall->CellRect(1), QRect(0, 200, 500, 200)) << "cell 1 lies below cell 0";
    EXPECT_EQ(wall->CellRect(3), QRect(500, 0, 500, 200)) << "cell 3 is the top of the second column";
    EXPECT_EQ(wall->CellRect(5), QRect(500, 400, 500, 200));

    wall->m_nTVWallX = 1;
    wall->m_nTVWallY = 3;
    wall->BuildCells();
    EXPECT_EQ(wall->CellRect(2), QRect(666, 0, 333, 600)) << "1,000 pixels over 3 columns";
    // The last pixel column is no cell's: a press there starts nothing, one pixel left of it does.
    QTest::mousePress(wall, Qt::LeftButton, {}, QPoint(999, 300));
    EXPECT_EQ(wall->m_bDrawing, 0);
    QTest::mouseRelease(wall, Qt::LeftButton, {}, QPoint(999, 300));
    QTest::mousePress(wall, Qt::LeftButton, {}, QPoint(998, 300));
    EXPECT_EQ(wall->m_bDrawing, 1);
    EXPECT_EQ(wall->m_nBeginCell, 2);
    QTest::mouseRelease(wall, Qt::LeftButton, {}, QPoint(998, 300));
    // A press on a grid line starts nothing either.
    QTest::mousePress(wall, Qt::LeftButton, {}, QPoint(333, 300));
    EXPECT_EQ(wall->m_bDrawing, 0);
    QTest::mouseRelease(wall, Qt::LeftButton, {}, QPoint(333, 300));
}

TEST_F(WallTest, AreaTestCountsCornersStrictlyInside)
{
    Open();
    TVWallMonitor m;
    m.ptBx = 100, m.ptBy = 60, m.ptEx = 300, m.ptEy = 180;
    wall->m_lstMonitor.push_back(m);
    struct {
        const char* what;
        QRect area;   // left, top, right, bottom as corners
        int free;
    } cases[] = {
        {"far away", QRect(QPoint(500, 300), QPoint(600, 360)), 1},
        {"sharing the right edge", QRect(QPoint(300, 60), QPoint(400, 180)), 1},
        {"sharing the bottom edge", QRect(QPoint(100, 180), QPoint(300, 240)), 1},
        {"touching at a corner", QRect(QPoint(300, 180), QPoint(400, 240)), 1},
        {"a corner of the area inside", QRect(QPoint(200, 120), QPoint(400, 240)), 0},
        {"the monitor inside the area", QRect(QPoint(0, 0), QPoint(400, 240)), 0},
        {"the same rectangle", QRect(QPoint(100, 60), QPoint(300, 180)), 1},
        {"a point inside", QRect(QPoint(150, 100), QPoint(150, 100)), 0},
        {"a point on the edge", QRect(QPoint(100, 100), QPoint(100, 100)), 1},
        // A strip across the middle has no corner inside the monitor and holds none of its
        // corners: the test does not see it.
        {"a strip across", QRect(QPoint(150, 0), QPoint(200, 300)), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wall->IsAreaFree(c.area.left(), c.area.top(), c.area.right(), c.area.bottom()), c.free) << c.what;
}

TEST_F(WallTest, TheRubberBandDrawsMonitorsRightAndDownOverFreeCells)
{
    Open();
    // Cells (1,1) to (2,3): begin index 1 * 10 + 1, end 2 * 10 + 3.
    Draw(1, 1, 2, 3);
    ASSERT_EQ(Monitors().size(), 1u);
    TVWallMonitor m = Monitors()[0];
    EXPECT_EQ(m.nIndex, 0);
    EXPECT_EQ(m.nBegin, 11);
    EXPECT_EQ(m.nEnd, 23);
    EXPECT_EQ(QRect(QPoint(m.ptBx, m.ptBy), QPoint(m.ptEx, m.ptEy)), QRect(QPoint(100, 60), QPoint(300, 240)));
    EXPECT_EQ(m.Status, TVWALL_MONITOR_EMPTY);
    EXPECT_EQ(m.pDecoder, nullptr);
    EXPECT_NE(File().find("<nBegin>11</nBegin>"), std::string::npos) << "saved after the change";

    // A click without movement makes nothing; moving within one cell makes a one-cell monitor.
    QTest::mouseClick(wall, Qt::LeftButton, {}, QPoint(650, 330));
    EXPECT_EQ(Monitors().size(), 1u);
    Drag(QPoint(640, 320), QPoint(660, 340));
    ASSERT_EQ(Monitors().size(), 2u);
    EXPECT_EQ(Monitors()[1].nBegin, 65);
    EXPECT_EQ(Monitors()[1].nEnd, 65);
    EXPECT_EQ(Monitors()[1].nIndex, 1);

    // Up or to the left of the first cell cancels; so does crossing a monitor.
    Draw(5, 8, 5, 7);
    Draw(5, 8, 4, 9);
    Draw(0, 2, 3, 2);   // over the first monitor
    EXPECT_EQ(Monitors().size(), 2u);
    // A monitor that only touches another along an edge is drawn.
    Draw(3, 1, 3, 3);
    ASSERT_EQ(Monitors().size(), 3u);
    EXPECT_EQ(Monitors()[2].ptBx, 300);

    // A button-up that reaches the main window instead ends the band the same way.
    QTest::mousePress(wall, Qt::LeftButton, {}, QPoint(850, 450));
    QTest::mouseMove(wall, QPoint(950, 570));
    page->EndDrawMonitor();
    ASSERT_EQ(Monitors().size(), 4u);
    EXPECT_EQ(Monitors()[3].nBegin, 87);
    EXPECT_EQ(Monitors()[3].nEnd, 99);
    QTest::mouseRelease(wall, Qt::LeftButton, {}, QPoint(950, 570));
    EXPECT_EQ(Monitors().size(), 4u);
}

TEST_F(WallTest, ASwapKeepsDecodersAndLabelsAndAClickSelects)
{
    Open();
    Draw(0, 0, 1, 1);   // A
    Draw(5, 5, 5, 5);   // B, one cell
    ASSERT_EQ(wall->BindDecoder(Global(QPoint(100, 60)).x(), Global(QPoint(100, 60)).y(), Dev("dec1")), 1);
    ASSERT_EQ(wall->BindDecoder(Global(QPoint(550, 330)).x(), Global(QPoint(550, 330)).y(), Dev("dec2")), 1);
    EXPECT_EQ(wall->BindDecoder(Global(QPoint(950, 30)).x(), Global(QPoint(950, 30)).y(), Dev("dec1")), 0) << "no monitor there";

    // Drag A onto B: the places change hands.
    Drag(QPoint(100, 60), QPoint(550, 330));
    const std::vector<TVWallMonitor> m = Monitors();
    EXPECT_EQ(m[0].nIndex, 0);
    EXPECT_EQ(m[0].pDecoder, Dev("dec1"));
    EXPECT_EQ(m[0].nBegin, 55);
    EXPECT_EQ(m[0].nEnd, 55);
    EXPECT_EQ(QRect(QPoint(m[0].ptBx, m[0].ptBy), QPoint(m[0].ptEx, m[0].ptEy)), QRect(QPoint(500, 300), QPoint(600, 360)));
    EXPECT_EQ(m[1].pDecoder, Dev("dec2"));
    EXPECT_EQ(m[1].nBegin, 0);
    EXPECT_EQ(m[1].nEnd, 11);
    EXPECT_EQ(wall->MonitorLabel(m[0]), "Decoder:dec1");
    EXPECT_EQ(wall->MonitorLabel(m[1]), "Decoder:dec2");
    EXPECT_EQ(wall->m_rcSelected, QRect(QPoint(500, 300), QPoint(600, 360))) << "the dragged monitor stays selected";
    const std::string file = Compact(File());
    EXPECT_NE(file.find("<nIndex>0</nIndex><nBegin>55</nBegin><nEnd>55</nEnd><ptBx>500</ptBx><ptBy>300</ptBy><ptEx>600</ptEx>"
                        "<ptEy>360</ptEy><Status>2</Status><DevName></DevName><DecName>dec1</DecName>"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("<nIndex>1</nIndex><nBegin>0</nBegin><nEnd>11</nEnd><ptBx>0</ptBx><ptBy>0</ptBy><ptEx>200</ptEx>"
                        "<ptEy>120</ptEy><Status>2</Status><DevName></DevName><DecName>dec2</DecName>"),
              std::string::npos);
    // Drawn at their new places: dec1's black monitor where B was.
    EXPECT_EQ(Pixel(QPoint(520, 345)), QColor(Qt::black));

    // A drop on free space or on itself changes nothing.
    Drag(QPoint(550, 330), QPoint(750, 30));
    Drag(QPoint(550, 330), QPoint(560, 340));
    EXPECT_EQ(Monitors()[0].nBegin, 55);
    EXPECT_EQ(Monitors()[1].nBegin, 0);
}

TEST_F(WallTest, ARightClickDeletesAMonitorWithoutAsking)
{
    Open();
    Draw(0, 0, 1, 1);
    Draw(3, 0, 3, 0);
    ASSERT_EQ(Monitors().size(), 2u);
    QTest::mouseClick(wall, Qt::LeftButton, {}, QPoint(350, 30));   // select the second
    ASSERT_EQ(Monitors().size(), 2u);
    toolbar->SetButtonImage(IDC_TB_PATROL, kPicPatrolOn);
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(350, 30));
    ASSERT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(Monitors()[0].nBegin, 0);
    EXPECT_TRUE(wall->m_rcSelected.isNull()) << "the deleted monitor's selection goes";
    EXPECT_EQ(wall->m_nSelectedIndex, 1) << "its number stays";
    EXPECT_EQ(toolbar->ButtonImage(IDC_TB_PATROL), kPicPatrolOff);
    // On a monitor's edge or on free cells nothing goes.
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(200, 30));
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(550, 30));
    EXPECT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(File().find("<nBegin>30</nBegin>"), std::string::npos);
}

TEST_F(WallTest, DecodersAreReleasedAndCamerasForgottenOnEveryMonitor)
{
    WriteAll(TVWallFilePath(), WallFile("10", "10",
                                        Monitor(0, 0, 0, 0, 0, 100, 60, 3, "cam1", "dec1") +
                                            Monitor(1, 1, 1, 0, 60, 100, 120, 3, "cam2", "dec1") +
                                            Monitor(2, 2, 2, 0, 120, 100, 180, 4, "cam3", "dec2")));
    Open();
    ASSERT_EQ(Monitors().size(), 3u);
    EXPECT_EQ(wall->MonitorLabel(Monitors()[0]), "Decoder:dec1\nEncoder:cam1");
    EXPECT_EQ(wall->MonitorLabel(Monitors()[2]), "Decoder:dec2\nEncoder:Patrol...");

    // cam1 and cam2 share a DevId: both monitors forget their camera and keep status and colour.
    page->RemoveCamera("10.0.0.1");
    std::vector<TVWallMonitor> m = Monitors();
    EXPECT_EQ(m[0].pCamera, nullptr);
    EXPECT_EQ(m[1].pCamera, nullptr);
    EXPECT_EQ(m[2].pCamera, Dev("cam3"));
    EXPECT_EQ(m[0].Status, TVWALL_MONITOR_DECODING);
    EXPECT_EQ(wall->MonitorLabel(m[0]), "Decoder:dec1\n");
    EXPECT_EQ(Pixel(QPoint(95, 55)), QColor(255, 255, 0));

    // Asking changes nothing; releasing frees every monitor of the decoder.
    EXPECT_EQ(page->UnbindDecoder(*Dev("dec1"), 0), 1);
    EXPECT_EQ(Monitors()[1].pDecoder, Dev("dec1"));
    EXPECT_EQ(page->UnbindDecoder(*Dev("dec1"), 1), 1);
    m = Monitors();
    for (int i : {0, 1}) {
        EXPECT_EQ(m[i].Status, TVWALL_MONITOR_EMPTY);
        EXPECT_EQ(m[i].pDecoder, nullptr);
    }
    EXPECT_EQ(m[2].pDecoder, Dev("dec2"));
    EXPECT_EQ(page->UnbindDecoder(*Dev("dec1"), 0), 0);
    EXPECT_EQ(Pixel(QPoint(95, 115)), QColor(Qt::white));

    // Binding a decoder moves it: the monitor it had goes back to status 1 and loses its camera.
    ASSERT_EQ(wall->BindDecoder(Global(QPoint(50, 30)).x(), Global(QPoint(50, 30)).y(), Dev("dec2")), 1);
    m = Monitors();
    EXPECT_EQ(m[0].Status, TVWALL_MONITOR_BOUND);
    EXPECT_EQ(m[0].pDecoder, Dev("dec2"));
    EXPECT_EQ(m[2].Status, TVWALL_MONITOR_EMPTY);
    EXPECT_EQ(m[2].pCamera, nullptr);
    EXPECT_EQ(toolbar->ButtonImage(IDC_TB_PATROL), kPicPatrolOff);
}

TEST_F(WallTest, TheFileRoundTripsAndOddValuesAreSafe)
{
    Open();
    // A first start writes the default document, 2,048 bytes padded with NUL.
    std::string first = File();
    ASSERT_EQ(first.size(), kDefaultTVWallSize);
    EXPECT_EQ(first.substr(0, std::strlen(kDefaultTVWallXml)), kDefaultTVWallXml);
    EXPECT_EQ(first.find_first_not_of('\0', std::strlen(kDefaultTVWallXml)), std::string::npos);
    EXPECT_EQ(wall->m_nTVWallX, 10);

    Draw(0, 0, 1, 1);
    wall->BindDecoder(Global(QPoint(50, 30)).x(), Global(QPoint(50, 30)).y(), Dev("dec1"));
    Draw(4, 4, 4, 4);
    page.reset();
    Open();
    std::vector<TVWallMonitor> m = Monitors();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].nEnd, 11);
    EXPECT_EQ(m[0].Status, TVWALL_MONITOR_BOUND);
    EXPECT_EQ(m[0].pDecoder, Dev("dec1")) << "found again by name";
    EXPECT_EQ(m[1].nIndex, 1);
    EXPECT_EQ(m[1].pDecoder, nullptr);

    // Grid counts outside 1 to 20 or not numbers are read as 10; names no device has give no
    // reference while the status stays.
    struct {
        const char* x;
        const char* y;
        int rows, columns;
    } counts[] = {{"0", "20", 10, 20}, {"21", "1", 10, 1}, {"abc", "", 10, 10}, {"-3", " 7 ", 10, 7}, {"4x", "6", 10, 6}};
    for (const auto& c : counts) {
        page.reset();
        WriteAll(TVWallFilePath(), WallFile(c.x, c.y, Monitor(0, 0, 0, 0, 0, 100, 60, 3, "gone", "gone")));
        Open();
        EXPECT_EQ(wall->m_nTVWallX, c.rows) << c.x;
        EXPECT_EQ(wall->m_nTVWallY, c.columns) << c.y;
        ASSERT_EQ(Monitors().size(), 1u);
        EXPECT_EQ(Monitors()[0].Status, TVWALL_MONITOR_DECODING);
        EXPECT_EQ(Monitors()[0].pDecoder, nullptr);
        EXPECT_EQ(wall->MonitorLabel(Monitors()[0]), "\n") << "both parts left out, the line break stays";
        EXPECT_FALSE(wall->m_lstCell.empty());
    }
    EXPECT_NE(env.Log().find("TVWallX \"0\" is not a count from 1 to 20; 10 is used"), std::string::npos);
}

TEST_F(WallTest, TheGridDialogRebuildsTheWallAndCancelKeepsIt)
{
    Open();
    Draw(0, 0, 1, 1);
    CDrawTVwallDlg dlg(wall);
    dlg.Create();
    dlg.show();
    auto* rows = dlg.GetDlgItemAs<QComboBox>(CDrawTVwallDlg::IDC_COMBO_ROWS);
    auto* cols = dlg.GetDlgItemAs<QComboBox>(CDrawTVwallDlg::IDC_COMBO_COLUMNS);
    ASSERT_EQ(rows->count(), 20);
    EXPECT_EQ(rows->itemText(0), "1");
    EXPECT_EQ(rows->itemText(19), "20");
    EXPECT_EQ(rows->currentText(), "10");
    EXPECT_EQ(dlg.windowTitle(), "TV Wall layout");

    rows->setCurrentIndex(3);
    cols->setCurrentIndex(5);
    QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(CDrawTVwallDlg::IDC_BTN_CANCEL), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(wall->m_nTVWallX, 10);

    dlg.show();
    EXPECT_EQ(rows->currentText(), "10") << "each opening shows the wall's counts";
    rows->setCurrentIndex(3);
    cols->setCurrentIndex(5);
    QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(CDrawTVwallDlg::IDC_BTN_OK), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(wall->m_nTVWallX, 4);
    EXPECT_EQ(wall->m_nTVWallY, 6);
    EXPECT_TRUE(Monitors().empty());
    EXPECT_EQ(wall->m_lstCell.size(), 24u);
    EXPECT_EQ(wall->CellRect(4), QRect(166, 0, 166, 150));
    const std::string file = File();
    EXPECT_NE(file.find("<TVWallX>4</TVWallX>"), std::string::npos) << file;
    EXPECT_NE(file.find("<TVWallY>6</TVWallY>"), std::string::npos);
    EXPECT_EQ(file.find("MonitorList"), std::string::npos);
}

TEST_F(WallTest, ALostOrDamagedFileIsWrittenAnewAtTheNextSave)
{
    Open();
    Draw(0, 0, 0, 0);
    std::filesystem::remove(TVWallFilePath());
    Draw(2, 2, 2, 2);
    EXPECT_NE(File().find("<nBegin>22</nBegin>"), std::string::npos);
    EXPECT_NE(File().find("<nBegin>0</nBegin>"), std::string::npos) << "the whole wall, not just the change";

    WriteAll(TVWallFilePath(), "<TVWallInfo><TVWallX>10</TVWall");
    Draw(4, 4, 4, 4);
    EXPECT_EQ(ReadAll(TVWallFilePath() + ".bad"), "<TVWallInfo><TVWallX>10</TVWall");
    EXPECT_NE(File().find("<nBegin>44</nBegin>"), std::string::npos);
    EXPECT_NE(env.Log().find("not well-formed XML, kept as"), std::string::npos);
}

// A change that cannot be written tells the operator, with the file's path; the wall keeps it.
TEST_F(WallTest, AFailedSaveTellsTheOperator)
{
    Open();
    auto shown = [&] {
        CResMsgDlg* msg = wall->m_pMsgDlg;
        return msg && msg->isVisible() ? msg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text() : QString();
    };
    Draw(0, 0, 0, 0);
    EXPECT_EQ(shown(), QString()) << "a save that works shows nothing";
    // The file's place is taken by a folder: it cannot be read, so it is not written either.
    std::filesystem::remove(TVWallFilePath());
    std::filesystem::create_directories(TVWallFilePath());
    const QString text = LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(TVWallFilePath()));
    Draw(2, 2, 2, 2);
    EXPECT_EQ(shown(), text);
    EXPECT_EQ(Monitors().size(), 2u);
    // So do the other changes: a delete, and a rebuilt grid.
    wall->m_pMsgDlg->hide();
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(250, 150));
    EXPECT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(shown(), text);
    wall->m_pMsgDlg->hide();
    wall->BuildCells();
    EXPECT_EQ(shown(), text);
    std::filesystem::remove(TVWallFilePath());
}

TEST_F(WallTest, MonitorsFollowTheirCellsWhenThePageIsResizedOrMoved)
{
    Open(QRect(235, 91, 781, 667));
    Draw(1, 1, 1, 1);
    const TVWallMonitor before = Monitors()[0];
    EXPECT_EQ(before.ptBx, 78);
    // Maximised on a 1280 x 1024 screen: the page grows, the monitor moves with its cell.
    page->ResizePage(1);
    EXPECT_EQ(page->geometry(), QRect(QPoint(235, 1024 * 52 / 768 + 39), QPoint(1280 - 8 - 1, 1024 - 10 - 1)));
    const TVWallMonitor after = Monitors()[0];
    EXPECT_EQ(after.ptBx, wall->width() / 10);
    EXPECT_EQ(after.ptBy, wall->height() / 10);
    EXPECT_EQ(after.ptEx, 2 * (wall->width() / 10));
    // Hit where it is drawn.
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(after.ptBx + 3, after.ptBy + 3));
    EXPECT_TRUE(Monitors().empty());

    // Restored: 1016 - 235 wide.
    page->ResizePage(0);
    EXPECT_EQ(page->width(), 1016 - 235);
}

TEST_F(WallTest, OnAnExtensionScreenThePageShowsItsOwnToolbarAndDeviceList)
{
    Open(QRect(0, 0, 1280, 1024));
    Draw(0, 0, 0, 0);
    EXPECT_FALSE(page->m_pVideoToolbarDlg->isVisible());
    EXPECT_FALSE(page->m_pDeviceListDlg->isVisible());
    EXPECT_EQ(page->m_pDeviceListDlg->m_nHostKind, 4);
    page->m_nExtScreen = 1;
    page->SetDisplayMode(1);
    EXPECT_EQ(wall->geometry().topLeft(), QPoint(225, 40));
    EXPECT_EQ(wall->size(), QSize(1280 - 225, 1024 - 40));
    EXPECT_TRUE(page->m_pVideoToolbarDlg->isVisible());
    EXPECT_EQ(page->m_pVideoToolbarDlg->m_bOnExtScreen, 1);
    EXPECT_EQ(page->m_pDeviceListDlg->geometry(), QRect(0, 40, 220, 1024 - 40));
    EXPECT_EQ(Monitors()[0].ptEx, (1280 - 225) / 10) << "the monitor is hit at its cell on this screen";
    // The patrol button picture goes to the page's own tool bar there.
    toolbar->SetButtonImage(IDC_TB_PATROL, kPicPatrolOn);
    page->m_pVideoToolbarDlg->SetButtonImage(IDC_TB_PATROL, kPicPatrolOn);
    QTest::mouseClick(wall, Qt::RightButton, {}, QPoint(50, 30));
    EXPECT_EQ(page->m_pVideoToolbarDlg->ButtonImage(IDC_TB_PATROL), kPicPatrolOff);
    EXPECT_EQ(toolbar->ButtonImage(IDC_TB_PATROL), kPicPatrolOn);

    page->m_nExtScreen = 0;
    page->SetDisplayMode(0);
    EXPECT_EQ(wall->geometry(), QRect(0, 0, 1280, 1024));
    EXPECT_FALSE(page->m_pDeviceListDlg->isVisible());
}

TEST_F(WallTest, PaintingShowsGridSelectionAndStatusColours)
{
    WriteAll(TVWallFilePath(), WallFile("10", "10",
                                        Monitor(0, 0, 0, 0, 0, 100, 60, 1, "", "") +
                                            Monitor(1, 10, 10, 100, 0, 200, 60, 2, "", "dec1") +
                                            Monitor(2, 20, 20, 200, 0, 300, 60, 4, "", "dec2")));
    Open();
    // Below the labels: status 1 white, 2 black, 4 yellow.
    EXPECT_EQ(Pixel(QPoint(95, 55)), QColor(Qt::white));
    EXPECT_EQ(Pixel(QPoint(195, 55)), QColor(Qt::black));
    EXPECT_EQ(Pixel(QPoint(295, 55)), QColor(255, 255, 0));
    EXPECT_EQ(Pixel(QPoint(400, 90)), QColor(Qt::black)) << "a grid line";
    // A click selects: a red frame around the monitor, and the patrol button follows its status.
    QTest::mouseClick(wall, Qt::LeftButton, {}, QPoint(250, 30));
    EXPECT_EQ(toolbar->ButtonImage(IDC_TB_PATROL), kPicPatrolOn);
    EXPECT_EQ(Pixel(QPoint(250, 60)), QColor(255, 0, 0));
    QTest::mouseClick(wall, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(toolbar->ButtonImage(IDC_TB_PATROL), kPicPatrolOff);
    EXPECT_NE(Pixel(QPoint(250, 60)), QColor(255, 0, 0));
    // Keys that would end a dialog do not close the wall.
    for (auto key : {Qt::Key_Escape, Qt::Key_Return})
        QTest::keyClick(wall, key);
    QTest::keyClick(wall, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(wall->isVisible());
    EXPECT_TRUE(page->isVisible());
}

} // namespace
