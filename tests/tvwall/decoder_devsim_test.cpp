// devsim's decoders, driven as the client drives them: play lists (5001) and stops (5002) over the
// command channel. The decoder pulls each entry's camera over RTSP with the entry's login, counts
// frames per window, steps through the scheme entries by PlayTime, refuses what is not a play list
// and keeps playing, and reports it all in its state and the control commands.
#include "components/devlink/DevLinkCtrl.h"
#include "devsim/DevSim.h"
#include "devsim/DevSimCli.h"
#include "devsim/DevSimRtsp.h"
#include "tvwall/DecoderPlayList.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// GStreamer keeps one block of GLib's start-up allocations out of reach once it has run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// A password that must travel escaped in the play list and percent-encoded in the pull.
const char kCamPassword[] = "c\"a&m<p'w";

bool WaitFor(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

class DecoderDevsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CDevSimRtsp::Available())
            GTEST_SKIP() << "built without GStreamer's RTSP server";
        DevSimDeviceConfig cam;
        cam.kind = DevSimKind::Ipc;
        cam.address = "127.0.0.21";
        cam.cmdPort = 0;
        cam.videoPort = 0;
        cam.rtsp = true;
        cam.password = kCamPassword;
        ASSERT_EQ(sim.AddDevice(cam), 0);
        DevSimDeviceConfig dec;
        dec.kind = DevSimKind::MultiDecoder;
        dec.address = "127.0.0.22";
        dec.cmdPort = 0;
        dec.videoPort = 0;
        dec.password = "dec-pw";
        ASSERT_EQ(sim.AddDevice(dec), 1);
        const DevSimDeviceState d = sim.GetDevice(1);
        id = ctrl.DevLinkLogin(d.config.address.c_str(), d.config.cmdPort, "admin", "dec-pw");
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WaitFor([&] { return ctrl.GetSessionState(id) == 1; }, 10000)) << "the decoder logs the client in";
    }

    // A play entry of the simulated camera (escaped as the client escapes it).
    std::string Entry(int index, const std::string& path, int tcp, const std::string& password = kCamPassword)
    {
        const DevSimDeviceState c = sim.GetDevice(0);
        std::string e = "<PlayEntry  ";
        if (index)
            e += "PlayIndex=\"" + std::to_string(index) + "\" ";
        return e + "Username=\"admin\" Password=\"" + XmlEscapeAttr(password) + "\" Url=\"rtsp://" + c.config.address + ":" +
               std::to_string(c.config.videoPort) + path + "\"  RtspOverTcp=\"" + std::to_string(tcp) + "\" PtzPort=\"0\" />";
    }
    static std::string Scheme(const std::string& mode, const std::string& time, const std::string& entries)
    {
        return "<SchemeEntry SchemeMode=\"" + mode + "\" PlayTime=\"" + time + "\">" + entries + "</SchemeEntry>";
    }
    static std::string List(const std::string& schemes) { return "<PlayListConfig>" + schemes + "</PlayListConfig>"; }

    // Sends a command and waits until the decoder has counted it.
    void Send(int code, const std::string& text)
    {
        const DevSimDecoderState before = Decoder();
        ASSERT_EQ(ctrl.WriteAUXStringEx(id, "SYSTEM_CONTROL_MESSAGE", code, 0, text.c_str()), 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                const DevSimDecoderState now = Decoder();
                return now.lists + now.stops > before.lists + before.stops;
            },
            5000));
    }
    DevSimDecoderState Decoder() { return sim.GetDevice(1).decoder; }
    bool WindowsPlay(size_t n)
    {
        const DevSimDecoderState s = Decoder();
        if (s.windows.size() != n)
            return false;
        for (const DevSimDecoderWindow& w : s.windows)
            if (w.frames <= 0)
                return false;
        return true;
    }

    CDevSim sim;
    CDevLinkCtrl ctrl;
    int id = 0;
};

TEST_F(DecoderDevsim, PullsEveryWindowWithTheEntrysLoginOverItsTransport)
{
    const std::string list = List(Scheme("1", "30", Entry(1, "/mpeg4", 1) + Entry(2, "/mpeg4cif", 0)));
    Send(CMD_PLAY_LIST, list);
    ASSERT_TRUE(WaitFor([&] { return WindowsPlay(2); }, 20000)) << DevSimDecoderReport(Decoder(), "");
    const DevSimDecoderState s = Decoder();
    EXPECT_EQ(s.lastList, list);
    EXPECT_EQ(s.lists, 1);
    EXPECT_EQ(s.malformed, 0);
    EXPECT_EQ(s.scheme, 0);
    EXPECT_EQ(s.schemeMode, "1");
    const std::string camera = "rtsp://127.0.0.21:" + std::to_string(sim.GetDevice(0).config.videoPort);
    EXPECT_EQ(s.windows[0].index, 1);
    EXPECT_EQ(s.windows[0].url, camera + "/mpeg4");
    EXPECT_TRUE(s.windows[0].overTcp);
    EXPECT_EQ(s.windows[1].index, 2);
    EXPECT_EQ(s.windows[1].url, camera + "/mpeg4cif");
    EXPECT_FALSE(s.windows[1].overTcp);
    for (const DevSimDecoderWindow& w : s.windows)
        EXPECT_EQ(w.error, "") << w.url;

    // The control commands show the same.
    bool quit = false;
    const std::string report = RunDevSimCommand(sim, "decoder 1", quit);
    EXPECT_NE(report.find("last list: " + list), std::string::npos) << report;
    EXPECT_NE(report.find("window 2 url " + camera + "/mpeg4cif udp frames "), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - 3), "ok\n");
    EXPECT_NE(RunDevSimCommand(sim, "list", quit).find("  window 1 url " + camera + "/mpeg4 tcp frames "), std::string::npos);
    EXPECT_EQ(RunDevSimCommand(sim, "decoder 0", quit), "error: not a decoder\n");

    // A stop ends every pull and keeps the last list.
    Send(CMD_STOP_PLAY_LIST, "");
    ASSERT_TRUE(WaitFor([&] { return Decoder().windows.empty(); }, 5000));
    const DevSimDecoderState stopped = Decoder();
    EXPECT_EQ(stopped.stops, 1);
    EXPECT_EQ(stopped.scheme, -1);
    EXPECT_EQ(stopped.lastList, list);
}

TEST_F(DecoderDevsim, AWrongLoginShowsTheWindowsError)
{
    Send(CMD_PLAY_LIST, List(Scheme("0", "30", Entry(0, "/mpeg4", 1, "not-the-password"))));
    ASSERT_TRUE(WaitFor([&] { return Decoder().windows.size() == 1 && !Decoder().windows[0].error.empty(); }, 15000));
    const DevSimDecoderWindow w = Decoder().windows[0];
    EXPECT_EQ(w.frames, 0);
    EXPECT_NE(w.error.find("open"), std::string::npos) << w.error;
}

TEST_F(DecoderDevsim, StepsThroughTheSchemeEntriesByPlayTime)
{
    sim.SetDecoderSecondMs(150);
    // Two steps of one "second" each, then round again; the second step has no play entry.
    Send(CMD_PLAY_LIST, List(Scheme("0", "2", Entry(0, "/mpeg4cif", 1)) + Scheme("9", "1", "")));
    ASSERT_TRUE(WaitFor([&] { return Decoder().schemeStarts >= 4; }, 10000)) << DevSimDecoderReport(Decoder(), "");
    // Each step shows its own mode and stay time.
    EXPECT_TRUE(WaitFor(
        [&] {
            const DevSimDecoderState s = Decoder();
            return s.scheme == 1 && s.schemeMode == "9" && s.playTime == "1" && s.windows.empty();
        },
        5000));
    EXPECT_TRUE(WaitFor(
        [&] {
            const DevSimDecoderState s = Decoder();
            return s.scheme == 0 && s.schemeMode == "0" && s.playTime == "2" && s.windows.size() == 1;
        },
        5000));
    EXPECT_EQ(Decoder().schemes, 2);

    // A one-step list stays on its step.
    Send(CMD_PLAY_LIST, List(Scheme("0", "1", Entry(0, "/mpeg4cif", 1))));
    ASSERT_TRUE(WaitFor([&] { return WindowsPlay(1); }, 15000));
    const int starts = Decoder().schemeStarts;
    EXPECT_EQ(starts, 1);
    // Several of its PlayTimes later it still plays the same step, with frames still counting up.
    const int64_t frames = Decoder().windows[0].frames;
    ASSERT_TRUE(WaitFor([&] { return Decoder().windows[0].frames > frames + 20; }, 10000));
    EXPECT_EQ(Decoder().schemeStarts, 1);
}

TEST_F(DecoderDevsim, WhatIsNotAPlayListIsCountedAndIgnored)
{
    const std::string good = List(Scheme("0", "30", Entry(0, "/mpeg4cif", 1)));
    Send(CMD_PLAY_LIST, good);
    ASSERT_TRUE(WaitFor([&] { return WindowsPlay(1); }, 15000));
    const std::string bad[] = {
        "",
        "<PlayListConfig><SchemeEntry SchemeMode=\"0\" PlayTime=\"30\">",   // not well-formed
        "<PlayList>" + Scheme("0", "30", Entry(0, "/mpeg4", 1)) + "</PlayList>",   // another root
        List(""),   // no scheme entry
        List(Scheme("0", "30", "")),   // no play entry at all
        List(Scheme("1", "30", Entry(17, "/mpeg4", 1))),   // no such window
        List(Scheme("0", "30", "<PlayEntry  Username=\"admin\" Password=\"x\" Url=\"http://127.0.0.21/mpeg4\" />")),
        List(Scheme("0", "30", "<PlayEntry  Username=\"admin\" Password=\"x\" />")),
    };
    int n = 0;
    for (const std::string& text : bad) {
        Send(CMD_PLAY_LIST, text);
        const DevSimDecoderState s = Decoder();
        EXPECT_EQ(s.malformed, ++n) << text;
        EXPECT_EQ(s.lastList, good) << text;
    }
    EXPECT_EQ(Decoder().lists, n + 1);
    // The good list still plays.
    const int64_t frames = Decoder().windows.at(0).frames;
    EXPECT_TRUE(WaitFor([&] { return Decoder().windows.size() == 1 && Decoder().windows[0].frames > frames; }, 10000));
    EXPECT_EQ(Decoder().scheme, 0);
}

} // namespace
