// The window patrol run on the program's manual clock: the patrol thread ticks once a second,
// offline points are skipped, each point stays its time (0: one tick), the tool bar's patrol
// button follows the toggle, and a channel opened into a patrolling window ends its patrol.
#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Settings.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/PatrolConfig.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

bool WaitFor(const std::function<bool()>& cond, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class PatrolRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDef = DefDisplayMode;
        DefDisplayMode = 4;
        Clock::SetManual(true);
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        for (auto [name, online] : {std::pair{"A", 0}, {"B", 1}, {"C", 1}}) {
            DevInfoRecord& r = g_lstDevInfo.emplace_back();
            CopyText(r.DevId, std::string("ID-") + name);
            CopyText(r.DevName, name);
            r.DevType = 1;
            r.Online = online;
        }
        LiveViewHooks& h = GetLiveViewHooks();
        h.GetPatrolInfo = [this] { return &patrols; };
        h.SetToolbarImage = [this](int button, int pic) { images[button] = pic; };
        page.setGeometry(0, 0, 1000, 800);
        m = std::make_unique<CVideoManagerDlg>(0, 0, 900, 700, &page, 0);
        m->Create();
    }
    void TearDown() override
    {
        m.reset();
        GetLiveViewHooks() = LiveViewHooks();
        Clock::SetManual(false);
        g_lstDevInfo.clear();
        DefDisplayMode = savedDef;
    }

    void Configure(const char* target, std::vector<std::pair<const char*, const char*>> points)
    {
        PatrolConfig& cfg = patrols.emplace_back();
        CopyText(cfg.szDecodeName, target);
        for (auto [name, stay] : points) {
            PatrolConfigPoint& p = cfg.lstPoints.emplace_back();
            CopyText(p.szDevName[0], name);
            CopyText(p.szStayTime, stay);
        }
    }

    // One second of the program clock and the tick it brings; the point window n shows then.
    std::string Tick(int n = 0)
    {
        const int before = m->PatrolTicks();
        Clock::Advance(1000);
        EXPECT_TRUE(WaitFor([&] { return m->PatrolTicks() > before; }));
        QApplication::processEvents();
        std::lock_guard<std::mutex> lock(m->m_hPatrolMutex);
        const PatrolSlot& s = m->m_Patrol[n];
        if (!s.bPatrolling || s.nCurPoint < 0)
            return "-";
        auto it = s.lstPoints.begin();
        std::advance(it, s.nCurPoint);
        return it->szName;
    }
    bool Patrolling(int n)
    {
        std::lock_guard<std::mutex> lock(m->m_hPatrolMutex);
        return m->m_Patrol[n].bPatrolling;
    }

    int savedDef = 0;
    TempAppFolder tmp;
    QWidget page;
    std::list<PatrolConfig> patrols;
    std::map<int, int> images;
    std::unique_ptr<CVideoManagerDlg> m;
};

} // namespace

TEST_F(PatrolRun, OfflinePointSkippedEachPointStaysItsTime)
{
    Configure("Player-1", {{"A", "5"}, {"B", "5"}, {"C", "5"}});
    Configure("Player-3", {{"C", "0"}, {"B", "0"}});
    ASSERT_EQ(m->OnPatrol(), 0);
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOn);
    EXPECT_TRUE(Patrolling(0));
    EXPECT_FALSE(Patrolling(1)) << "a window without points does not patrol";
    EXPECT_TRUE(Patrolling(2));

    std::vector<std::string> seen, seen3;
    for (int t = 0; t < 12; ++t) {
        seen.push_back(Tick(0));
        std::lock_guard<std::mutex> lock(m->m_hPatrolMutex);
        const PatrolSlot& s = m->m_Patrol[2];
        seen3.push_back(s.nCurPoint < 0 ? "-" : std::next(s.lstPoints.begin(), s.nCurPoint)->szName);
    }
    // A is offline: B first, C five seconds later, then B again.
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "B", "B", "B", "B", "C", "C", "C", "C", "C", "B", "B"}));
    // A stay of 0 moves every second.
    EXPECT_EQ(seen3, (std::vector<std::string>{"C", "B", "C", "B", "C", "B", "C", "B", "C", "B", "C", "B"}));

    // A point that comes online is taken in its turn.
    g_lstDevInfo.front().Online = 1;
    std::string next;
    for (int t = 0; t < 6 && (next = Tick(0)) == "B"; ++t) {
    }
    EXPECT_EQ(next, "C");
    for (int t = 0; t < 6 && (next = Tick(0)) == "C"; ++t) {
    }
    EXPECT_EQ(next, "A");

    // The button toggles: a second press stops every patrol.
    ASSERT_EQ(m->OnPatrol(), 0);
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOff);
    EXPECT_FALSE(Patrolling(0));
    EXPECT_FALSE(Patrolling(2));
    EXPECT_EQ(Tick(0), "-");
}

TEST_F(PatrolRun, OpeningAChannelIntoThePatrollingWindowEndsItsPatrol)
{
    Configure("Player-1", {{"B", "10"}, {"C", "10"}});
    Configure("Player-2", {{"C", "10"}, {"B", "10"}});
    ASSERT_EQ(m->OnPatrol(), 0);
    EXPECT_EQ(Tick(0), "B");
    m->AddWatch(0, &g_lstDevInfo.back(), 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(Patrolling(0));
    EXPECT_TRUE(Patrolling(1)) << "the other window patrols on";
    EXPECT_EQ(images[kToolbarBtnPatrol], kPicPatrolOff);
}

TEST_F(PatrolRun, APatrolOutsideTheLayoutStartsNothing)
{
    Configure("Player-9", {{"B", "10"}});   // a window outside the layout of four
    ASSERT_EQ(m->OnPatrol(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Patrolling(i));
    // The thread ticks on while nothing patrols, and is joined when the manager goes.
    Tick(0);
    const int ticks = m->PatrolTicks();
    EXPECT_GE(ticks, 1);
    m.reset();
}
