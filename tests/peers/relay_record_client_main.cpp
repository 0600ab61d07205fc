// QV with an operator at the record search page: the program runs as QV does, and once its
// upstream node's list names the channel QV_DRIVE_KEY ("MAC:address"), it works the page's own
// functions as the operator's clicks do: searches the channel's recordings of QV_DRIVE_DAY
// ("YYYY-MM-DD") by file, plays the first row until the node ends it, downloads it, then plays the
// day by time from 01:00:00 until the node's end. Each step prints one line on stdout for the test:
//   "driver: found <path>"          a row of the answer
//   "driver: file frames <n> <w>x<h>" pictures the player decoded of the file's replay, their size
//   "driver: downloaded <file>"     the download's saved copy
//   "driver: day frames <n> <w>x<h>"  the same of the day's replay
//   "driver: failed <step>"          a step that did not come about within its time
// and "driver: done" at the end.
#include "app/Globals.h"
#include "app/OrvaneApp.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/VideoWndRelayLink.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/QvStartRoad.h"
#include "platform/Process.h"
#include "playback/SearchRecDlg.h"

#include <QApplication>
#include <QDate>
#include <QTableWidgetItem>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using SteadyClock = std::chrono::steady_clock;

void Say(const std::string& line)
{
    std::printf("driver: %s\n", line.c_str());
    std::fflush(stdout);
}

// The steps, each a condition polled on the user-interface thread and what to do once it holds.
class Driver {
public:
    Driver(std::string key, QDate day) : m_key(std::move(key)), m_day(day) {}

    void Tick()
    {
        if (m_step < 0)
            return;
        CSearchRecDlg* page = g_pMainDlg ? g_pMainDlg->m_pSearchRecDlg : nullptr;
        if (!page)
            return;
        if (m_stepStart == SteadyClock::time_point{})
            m_stepStart = SteadyClock::now();
        const bool done = Step(*page);
        if (m_step < 0)
            return;
        if (done) {
            ++m_step;
            m_stepStart = SteadyClock::now();
        } else if (SteadyClock::now() - m_stepStart > std::chrono::seconds(m_step == 0 ? 180 : 120)) {
            // Seconds on a quiet machine, many times that in a sanitizer build on a busy one: a
            // step this late hangs.
            Say("failed " + std::to_string(m_step));
            m_step = -1;
        }
    }

private:
    // The channel in the node's list, once it came.
    bool FindItem()
    {
        std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
        for (const UpstreamNode& n : g_lstUpstreamNode) {
            if (n.hNode <= 0 || !n.pItems)
                continue;
            for (const UpstreamItem& it : *n.pItems)
                if (m_key == std::string(it.szOwnerMac) + ":" + it.szIPAddr) {
                    m_item = it;
                    return true;
                }
        }
        return false;
    }
    // Pictures the player decoded and their size; the counters go with the player's render and
    // run on over its plays, so each play counts from the figure it started at.
    void Sample(CSearchRecDlg& page, int k)
    {
        CPlayBackAtl* p = page.Player(k);
        if (!p || !p->Render())
            return;
        const RenderStats st = p->Render()->GetStats(p->RenderId());
        if (st.videoDecoded > m_frames) {
            m_frames = st.videoDecoded;
            m_size = std::to_string(st.width) + "x" + std::to_string(st.height);
        }
    }
    void Begin(CSearchRecDlg& page)
    {
        m_frames = 0;
        m_size.clear();
        Sample(page, m_player);
        m_base = m_frames;
    }
    TimeReplaySlot* Slot(CSearchRecDlg& page)
    {
        for (TimeReplaySlot& r : page.m_oTimeReplay)
            if (r.nRow >= 0)
                return &r;
        return nullptr;
    }

    bool Step(CSearchRecDlg& page)
    {
        switch (m_step) {
        case 0:  // the node's list names the channel: search it by file
            if (!FindItem())
                return false;
            page.m_nView = 0;
            page.SetSearchRelayDevInfo(&m_item);
            page.m_dtStart.setDateTime(QDateTime(m_day, QTime(0, 0)));
            page.m_dtEnd.setDateTime(QDateTime(m_day, QTime(23, 59, 59)));
            page.m_editMinSize.setText("-1");
            page.m_editMaxSize.setText("-1");
            return page.SearchRelayRecFile(0);
        case 1:  // the answer's rows; the first plays
            if (page.m_ctrlList.rowCount() == 0)
                return false;
            for (int i = 0; i < page.m_ctrlList.rowCount(); ++i)
                Say("found " + page.m_ctrlList.GetItemText(i, 0).toStdString());
            m_path = page.m_ctrlList.GetItemText(0, 0).toStdString();
            page.m_ctrlList.selectRow(0);
            page.OnNMDblclkListRecord();
            return true;
        case 2:  // the replay reaches a player
            for (int k = 0; k < CSearchRecDlg::kPlayers; ++k)
                if (m_path == page.m_szRelayFile[k]) {
                    m_player = k;
                    Begin(page);
                    return true;
                }
            return false;
        case 3:  // until the node's end closes it
            if (m_path == page.m_szRelayFile[m_player]) {
                Sample(page, m_player);
                return false;
            }
            Say("file frames " + std::to_string(m_frames - m_base) + " " + m_size);
            page.m_ctrlList.item(0, 0)->setCheckState(Qt::Checked);
            page.OnBnClickedBtnDownload();
            return true;
        case 4:  // the download's end
            if (page.m_bDownload)
                return false;
            Say("downloaded " + page.m_strDownloadFolder + m_path.substr(m_path.rfind('/') + 1));
            page.m_nView = 1;
            page.m_dtDate.setDate(m_day);
            page.SetSearchRelayDevInfo(&m_item);
            return true;
        case 5: {  // the day map has the recording's first minute: play from 01:00:00
            TimeReplaySlot* s = Slot(page);
            if (!s || s->szMinuteMap[60] != 'A')
                return false;
            page.OpenReplay(s->nRow, 3600);
            m_player = s->nPlayer;
            Begin(page);
            return s->bInUse != 0;
        }
        case 6: {  // until the node's end frees the slot
            TimeReplaySlot* s = Slot(page);
            if (s && s->bInUse) {
                Sample(page, m_player);
                return false;
            }
            Say("day frames " + std::to_string(m_frames - m_base) + " " + m_size);
            Say("done");
            m_step = -2;
            return false;
        }
        }
        return false;
    }

    const std::string m_key;
    const QDate m_day;
    UpstreamItem m_item{};
    std::string m_path;
    int m_step = 0;
    int m_player = -1;
    int64_t m_frames = 0;
    int64_t m_base = 0;
    std::string m_size;
    SteadyClock::time_point m_stepStart{};
};

} // namespace

int main(int argc, char** argv)
{
    TuneAllocatorForManyThreads();
    QApplication qapp(argc, argv);
    const char* key = std::getenv("QV_DRIVE_KEY");
    const char* day = std::getenv("QV_DRIVE_DAY");
    Driver driver(key ? key : "", QDate::fromString(QString::fromUtf8(day ? day : ""), Qt::ISODate));
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { driver.Tick(); });
    tick.start(50);
    CQvStartRoad startRoad;
    SetStartRoadWindows(&startRoad);
    const int rc = RunOrvaneApp(argc, argv);
    SetStartRoadWindows(nullptr);
    return rc;
}
