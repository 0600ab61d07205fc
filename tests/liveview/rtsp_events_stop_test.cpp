// Stopping a stream object on the user-interface thread does not wait for its poll thread: the
// stopped thread hands nothing on afterwards, the object takes a new stream at once with a new poll
// thread, and every poll thread is joined before the object goes. (How long a stop holds the
// user-interface thread is measured by bench/ui_stall_bench.)
#include "MediaTestSupport.h"
#include "RtspPeerProcess.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoSurfaceOwner.h"

#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class Window : public QWidget, public IVideoSurfaceOwner {
public:
    Window()
    {
        resize(320, 180);
        surface = new QWidget(this);
        surface->setGeometry(0, 0, 320, 180);
        show();
    }
    int ForgetWatch() override { return 0; }
    bool IsAlarmWnd() const override { return false; }
    bool IsMapWnd() const override { return false; }
    QWidget* surface;
};

} // namespace

TEST(RtspEventsStop, StopNeverWaitsForThePollThread)
{
    RtspPeerProcess peer;
    ASSERT_TRUE(peer.Start());
    CStreamFetchCtrl sf;
    Window wnd;
    auto ev = std::make_unique<CRtspEvents>(nullptr, &sf);
    sf.Advise(ev.get());
    auto open = [&] {
        int id = sf.StreamFetchAddStream(peer.Url("/mpeg4cif").c_str(), "", "", 1);
        ev->SetMediaRenderMod(wnd.surface, 1);
        ev->SetStreamInfo(id, 0, 0, 0);
        return id;
    };
    auto videoIn = [&] { return ev->m_pMediaRender ? ev->m_pMediaRender->GetStats(ev->m_nRenderId).videoIn : 0; };
    open();
    ASSERT_TRUE(WaitUntil([&] { return videoIn() > 10; }, 20000)) << "frames reach the renderer";

    ev->StopAllThread();
    EXPECT_EQ(ev->m_hRtspPoll, nullptr);
    EXPECT_EQ(ev->m_lStreamId, 0);
    EXPECT_EQ(ev->m_bPollDone, 1);

    // The stopped poll thread, still ending, hands nothing on.
    const int64_t in = videoIn();
    PumpEvents(300);
    EXPECT_EQ(videoIn(), in);

    // The object takes a new stream at once; its pictures flow through a new poll thread.
    ev->CloseAllDecoder();
    open();
    ASSERT_TRUE(WaitUntil([&] { return videoIn() > 10; }, 20000)) << "a new stream after the stop";
    ev->StopAllThread();
    ev->CloseAllDecoder();
    sf.Unadvise(ev.get());
    ev.reset();   // joins every poll thread it ever started
}
