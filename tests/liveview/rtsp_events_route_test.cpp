// Puller events among many stream objects: an event of a stream reaches the one object that holds
// the stream (through the puller's map by stream id), not every object of every device; an event of
// a stream that no object holds (a login-only stream) still reaches one object, which finds the
// device; an object that let its stream go hears nothing more of it.
#include "MediaTestSupport.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkMessages.h"
#include "liveview/RtspEvents.h"
#include "platform/Wnd.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

// A stream object that counts the events the puller hands it.
class CountingEvents : public CRtspEvents {
public:
    explicit CountingEvents(CStreamFetchCtrl* sf) : CRtspEvents(nullptr, sf) {}
    int OnDevEvent(int lStreamId, int nCode, const char* szText, const unsigned char* pData) override
    {
        ++calls;
        return CRtspEvents::OnDevEvent(lStreamId, nCode, szText, pData);
    }
    int calls = 0;
};

} // namespace

TEST(RtspEventsRoute, AStreamEventReachesTheObjectThatHoldsIt)
{
    CStreamFetchCtrl sf;
    std::map<std::string, std::vector<int>> states;   // device id -> codes
    CWnd main;
    main.MapMessage(WM_RTSP_DEVICE_STATE, [&](WPARAM w, LPARAM l) {
        states[reinterpret_cast<const char*>(w)].push_back(static_cast<int>(l));
        return LRESULT(0);
    });
    std::vector<std::string> channelStates;
    main.MapMessage(WM_NVR_CHANNEL_STATE, [&](WPARAM, LPARAM l) {
        channelStates.push_back(reinterpret_cast<const char*>(l));
        return LRESULT(0);
    });
    CRtspEvents::SetMainWindow(main.GetSafeHwnd());

    // A thousand devices with two stream objects each, advised as the device tree does.
    const int devices = 1000;
    std::vector<std::unique_ptr<CountingEvents>> objects;
    g_lstDevInfo.clear();
    for (int i = 0; i < devices; ++i) {
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        snprintf(r.DevId, sizeof r.DevId, "DEV-%d", i);
        for (int k = 0; k < 2; ++k) {
            objects.push_back(std::make_unique<CountingEvents>(&sf));
            sf.Advise(objects.back().get());
        }
        r.pRtspEvent1 = objects[size_t(2 * i)].get();
        r.pRtspEvent2 = objects[size_t(2 * i + 1)].get();
    }
    auto total = [&] {
        int n = 0;
        for (auto& o : objects)
            n += o->calls;
        return n;
    };
    // Device 700 shows its sub stream through its second object; device 3 has a login-only stream.
    auto rec = std::next(g_lstDevInfo.begin(), 700);
    rec->lStreamId2 = 9001;
    objects[1401]->SetStreamInfo(9001, 0, 0, 0);
    std::next(g_lstDevInfo.begin(), 3)->lLoginStreamId = 9002;

    sf.PostDevEvent(9001, 6, "", nullptr, 0);
    ASSERT_TRUE(WaitUntil([&] { return states["DEV-700"].size() == 1; }, 5000));
    PumpEvents(20);
    EXPECT_EQ(objects[1401]->calls, 1);
    EXPECT_EQ(total(), 1) << "stream objects the event was handed to";
    EXPECT_EQ(states["DEV-700"], std::vector<int>{6});

    sf.PostDevEvent(9002, 77, "0110", nullptr, 0);
    ASSERT_TRUE(WaitUntil([&] { return channelStates.size() == 1; }, 5000));
    PumpEvents(20);
    EXPECT_EQ(total(), 2) << "an event of a stream no object holds goes to one object";
    EXPECT_EQ(channelStates[0], "0110");

    // Once the object lets its stream go, the stream is held by nobody: its late events go to one
    // object, which finds no device for it.
    objects[1401]->StopAllThread();
    rec->lStreamId2 = 0;
    sf.PostDevEvent(9001, 5, "", nullptr, 0);
    PumpEvents(50);
    EXPECT_EQ(total(), 3);
    EXPECT_EQ(states["DEV-700"], std::vector<int>{6}) << "no device holds the stream any more";

    // An object given another stream is routed to that one.
    const int before = objects[1401]->calls;
    objects[1401]->SetStreamInfo(9003, 1, 0, 0);
    rec->lStreamId2 = 9003;
    sf.PostDevEvent(9003, 5, "", nullptr, 0);
    ASSERT_TRUE(WaitUntil([&] { return states["DEV-700"].size() == 2; }, 5000));
    PumpEvents(20);
    EXPECT_EQ(objects[1401]->calls, before + 1);
    EXPECT_EQ(total(), 4);

    CRtspEvents::SetMainWindow(0);
    for (auto& o : objects)
        sf.Unadvise(o.get());
    objects.clear();
    g_lstDevInfo.clear();
}
