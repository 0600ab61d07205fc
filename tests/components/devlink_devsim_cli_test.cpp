// The simulator's command line and control commands, and the program itself.
#include "devlink_fixture.h"

#include "devsim/DevSimCli.h"
#include "support/TestSupport.h"

namespace {

// Runs ParseDevSimArgs on good and bad command lines, then checks that a parse with no password at
// all generates one.
TEST(DevSimCli, ParsesDevicesAndRefusesBadItems)
{
    DevSimOptions o;
    std::string err;
    // The global --password gives pw1 to the first device, which has none of its own. count=3
    // expands the second item into three devices, so four devices in all.
    ASSERT_TRUE(ParseDevSimArgs({"--search-port", "0", "--password", "pw1", "--device", "kind=kmdnvr,addr=127.0.0.2,channels=16,video=0",
                                 "--device", "addr=127.0.0.254,count=3,port=0,password=own,fail=upload+talk,gateway=10.9.0.1,netmask=255.255.0.0"},
                                o, err))
        << err;
    ASSERT_EQ(o.devices.size(), 4u);
    EXPECT_EQ(o.searchPort, 0);
    EXPECT_EQ(o.devices[0].kind, DevSimKind::KmdNvr);
    EXPECT_EQ(o.devices[0].channels, 16);
    EXPECT_EQ(o.devices[0].password, "pw1");
    EXPECT_EQ(o.devices[1].address, "127.0.0.254");
    EXPECT_EQ(o.devices[2].address, "127.0.0.255");
    EXPECT_EQ(o.devices[3].address, "127.0.1.0");   // counting carries into the next byte
    EXPECT_EQ(o.devices[3].password, "own");
    EXPECT_TRUE(o.devices[3].failUploads && o.devices[3].failTalk && !o.devices[3].failUpgrade);
    // Device 0 named no gateway, so this is the gateway it gets by default.
    EXPECT_EQ(o.devices[0].gateway, "127.0.0.1");
    EXPECT_EQ(o.devices[3].gateway, "10.9.0.1");
    EXPECT_EQ(o.devices[3].netmask, "255.255.0.0");
    // No password is generated when one was given.
    EXPECT_TRUE(o.generatedPassword.empty());

    // In order: an unknown kind, an octet over 255, a port over 65535, zero channels, an unknown
    // fail flag, a gateway with three parts, a netmask that is no address, an item without '=',
    // --search-port without its value or with a non-number, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"--device", "kind=camera"}, {"--device", "addr=300.0.0.1"}, {"--device", "port=99999"}, {"--device", "channels=0"},
        {"--device", "fail=everything"}, {"--device", "gateway=10.9.0"}, {"--device", "netmask=x"}, {"--device", "noequals"}, {"--search-port"}, {"--search-port", "x"}, {"--bogus"},
    };
    for (const auto& args : bad) {
        // Each bad list gets fresh options, so nothing from an earlier parse can make a case pass.
        DevSimOptions b;
        EXPECT_FALSE(ParseDevSimArgs(args, b, err)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    // Without any password a random one is made, six digits, and used.
    DevSimOptions g;
    ASSERT_TRUE(ParseDevSimArgs({"--device", "addr=127.0.0.3"}, g, err));
    EXPECT_EQ(g.generatedPassword.size(), 6u);
    EXPECT_EQ(g.devices[0].password, g.generatedPassword);
}

TEST(DevSimCli, ControlCommandsDriveTheDevices)
{
    CDevSim sim;
    sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.80"));
    sim.AddDevice(SimDevice(DevSimKind::KmdNvr, "127.0.0.81"));
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    int id = ctrl.DevLinkLogin("127.0.0.80", sim.GetDevice(0).config.cmdPort, "admin", "s3cret-pw");
    int nvr = ctrl.DevLinkLogin("127.0.0.81", sim.GetDevice(1).config.videoPort + 1, "admin", "s3cret-pw");
    // The command effects below are only seen through these two sessions, so both must be logged
    // in first.
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK) && sink.HasStatus(nvr, DEVLINK_STATUS_LOGIN_OK); }));
    bool quit = false;
    std::string list = RunDevSimCommand(sim, "list", quit);
    // Each list line gives the index, the model and the address.
    EXPECT_NE(list.find("0 QV-IPC 127.0.0.80"), std::string::npos) << list;
    EXPECT_NE(list.find("1 QV-NVR-8 127.0.0.81"), std::string::npos) << list;
    // Device 0, code 16; the rest of the line becomes the alarm text, as the next checks show.
    EXPECT_EQ(RunDevSimCommand(sim, "alarm 0 16 door opened", quit), "ok\n");
    // Kind 4 in RecordingSink is AlarmInfoRecv.
    ASSERT_TRUE(WaitFor([&] { return sink.Count(4, id) == 1; }));
    EXPECT_EQ(sink.Last(4, id)->alarm.nAlarmType, 16);
    EXPECT_STREQ(sink.Last(4, id)->alarm.szAlarmInfo, "door opened");
    EXPECT_EQ(RunDevSimCommand(sim, "channel 1 3 off", quit), "ok\n");
    // Kind 1 is DevStatusNotify: this waits until the NVR session's latest status text reads
    // "1101".
    ASSERT_TRUE(WaitFor([&] { return sink.Last(1, nvr)->text == "1101"; }));
    EXPECT_EQ(RunDevSimCommand(sim, "silent 0 on", quit), "ok\n");
    // WaitFor's 30 s default outlasts the 10 s silence limit of FastTimings.
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_OFFLINE); }));
    EXPECT_EQ(RunDevSimCommand(sim, "silent 0 off", quit), "ok\n");
    EXPECT_EQ(RunDevSimCommand(sim, "offline 1 on", quit), "ok\n");
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(nvr, DEVLINK_STATUS_OFFLINE); }));
    EXPECT_EQ(RunDevSimCommand(sim, "password 0 changed", quit), "ok\n");
    EXPECT_EQ(sim.GetDevice(0).config.password, "changed");
    // Each case must get an answer that starts with "error". The cases are: device 9 does not
    // exist, "maybe" is not on or off, "x" is not an index, "jump" is unknown, and the channel
    // command lacks on/off.
    for (const char* bad : {"alarm 9 14", "silent 0 maybe", "offline x on", "jump 0", "channel 1 3"})
        EXPECT_NE(RunDevSimCommand(sim, bad, quit).rfind("error", 0), std::string::npos) << bad;
    // Only the quit command sets the flag; none of the commands before it did.
    EXPECT_FALSE(quit);
    EXPECT_EQ(RunDevSimCommand(sim, "quit", quit), "ok\n");
    EXPECT_TRUE(quit);
}

TEST(DevSimCli, PtzPrintsTheNewPayloadsEscaped)
{
    CDevSim sim;
    sim.AddDevice(SimDevice(DevSimKind::Ipc, "127.0.0.82"));
    CDevLinkCtrl ctrl;
    RecordingSink sink;
    ctrl.SetTimings(FastTimings());
    ctrl.Advise(&sink);
    int id = ctrl.DevLinkLogin("127.0.0.82", sim.GetDevice(0).config.cmdPort, "admin", "s3cret-pw");
    ASSERT_TRUE(WaitFor([&] { return sink.HasStatus(id, DEVLINK_STATUS_LOGIN_OK); }));
    bool quit = false;
    // Nothing has arrived yet, so the answer is empty.
    EXPECT_EQ(RunDevSimCommand(sim, "ptz 0", quit), "");
    ASSERT_EQ(ctrl.DevLinkSendPtz(id, "<xml>\t\t  <cmd>up</cmd>\t\t  </xml>"), 0);
    ASSERT_EQ(ctrl.DevLinkSendPtz(id, "a\\b\nc"), 0);
    const unsigned char raw[] = {0xff, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29, 0x7f};
    ASSERT_EQ(ctrl.DevLinkSendPtzData(id, raw, sizeof raw), 0);
    // All three payloads must reach the simulator before printing, or the output could be partial.
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(0).ptzReceived.size() == 3; }));
    // Tabs print as \t, a backslash is doubled, and a newline prints as \n. Bytes in the printable
    // range stay as they are, others become \xHH. Every payload ends with a real newline.
    EXPECT_EQ(RunDevSimCommand(sim, "ptz 0", quit),
              "<xml>\\t\\t  <cmd>up</cmd>\\t\\t  </xml>\n"
              "a\\\\b\\nc\n"
              "\\xff\\x01\\x00\\x08\\x00 )\\x7f\n");
    // Only what came since the previous "ptz 0".
    EXPECT_EQ(RunDevSimCommand(sim, "ptz 0", quit), "");
    ASSERT_EQ(ctrl.DevLinkSendPtz(id, "<xml><cmd>stop</cmd></xml>"), 0);
    ASSERT_TRUE(WaitFor([&] { return sim.GetDevice(0).ptzReceived.size() == 4; }));
    EXPECT_EQ(RunDevSimCommand(sim, "ptz 0", quit), "<xml><cmd>stop</cmd></xml>\n");
    // rfind with position 0 tests for a prefix; device 5 does not exist.
    EXPECT_EQ(RunDevSimCommand(sim, "ptz 5", quit).rfind("error", 0), 0u);
}

TEST(DevSimProgram, HelpAndAShortRun)
{
    // The built simulator program runs as a child process.
    ChildResult help = RunChild(TestBinary("devsim"), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: devsim"), std::string::npos);
    EXPECT_NE(help.output.find("alarm I CODE"), std::string::npos);
    // An unknown device kind makes the program exit with code 2.
    ChildResult wrong = RunChild(TestBinary("devsim"), {"--device", "kind=toaster"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.output.find("bad device item"), std::string::npos);
}

} // namespace
