// The PTZ protocol library as the client loads it: by absolute path from a named folder, its
// frames per protocol against the published Pelco-D and Pelco-P layouts and checksums, written as
// trans texts; a library without the export; no library at all.
#include "support/TestSupport.h"

#include "ptz/PtzProtocolLibrary.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string BinDir()
{
    const char* dir = std::getenv("QV_TEST_BIN_DIR");
    return dir ? dir : "";
}

// The frame bytes of a trans text, or "?" when the text is not one.
std::vector<int> FrameOf(const char* text)
{
    const std::string s = text;
    const std::string head = "<xml>\n<cmd>trans</cmd>\n<data>", tail = "</data>\n</xml>";
    if (s.rfind(head, 0) != 0 || s.size() < head.size() + tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
        return {-1};
    const std::string hex = s.substr(head.size(), s.size() - head.size() - tail.size());
    std::vector<int> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!std::islower(hex[i]) && !std::isdigit(hex[i]))
            return {-1};
        out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::vector<int> PelcoD(int addr, int c1, int c2, int d1, int d2)
{
    return {0xFF, addr, c1, c2, d1, d2, (addr + c1 + c2 + d1 + d2) & 0xFF};
}

std::vector<int> PelcoP(int addr, int d1, int d2, int d3, int d4)
{
    return {0xA0, addr, d1, d2, d3, d4, 0xAF, 0xA0 ^ addr ^ d1 ^ d2 ^ d3 ^ d4 ^ 0xAF};
}

class PanTiltProto : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPtzProtocolLibraryFolder(BinDir());
        module = LoadPtzProtocolLibrary(&fn);
        ASSERT_NE(module, nullptr);
        ASSERT_NE(fn, nullptr);
    }
    void TearDown() override
    {
        SetPtzLibraryProtocol(module, "PELCO-D");
        FreePtzProtocolLibrary(module);
        SetPtzProtocolLibraryFolder("");
    }
    // The frame of an action, as the caller's zero-filled 256-byte buffer receives it.
    std::vector<int> Frame(int addr, const char* action, int a, int b)
    {
        char buf[256];
        std::memset(buf, 0, sizeof buf);
        const int n = fn(addr, action, a, b, buf);
        if (n < 0)
            return buf[0] == 0 ? std::vector<int>{} : std::vector<int>{-2};
        EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << action;
        return FrameOf(buf);
    }

    void* module = nullptr;
    PtzGetProtocolDataFn fn = nullptr;
};

TEST_F(PanTiltProto, PelcoDFrames)
{
    struct Case {
        int addr;
        const char* action;
        int a, b;
        std::vector<int> want;
    };
    const Case cases[] = {
        // Camera 1 is address 1; speeds 1..10 become 0x06..0x3F, each only on its moving axis.
        {1, "up", 5, 5, PelcoD(1, 0, 0x08, 0, 0x20)},
        {1, "down", 1, 10, PelcoD(1, 0, 0x10, 0, 0x3F)},
        {1, "left", 10, 1, PelcoD(1, 0, 0x04, 0x3F, 0)},
        {1, "right", 1, 1, PelcoD(1, 0, 0x02, 0x06, 0)},
        {2, "left_up", 3, 7, PelcoD(2, 0, 0x0C, 0x13, 0x2C)},
        {2, "right_down", 10, 10, PelcoD(2, 0, 0x12, 0x3F, 0x3F)},
        {3, "stop", 5, 5, PelcoD(3, 0, 0, 0, 0)},
        {1, "Iris+", 5, 5, PelcoD(1, 0x02, 0, 0, 0)},
        {1, "Iris-", 5, 5, PelcoD(1, 0x04, 0, 0, 0)},
        {1, "Focus+", 5, 5, PelcoD(1, 0, 0x80, 0, 0)},
        {1, "Focus-", 5, 5, PelcoD(1, 0x01, 0, 0, 0)},
        {1, "Zoom-", 5, 5, PelcoD(1, 0, 0x20, 0, 0)},   // the zoom + button: tele
        {1, "Zoom+", 5, 5, PelcoD(1, 0, 0x40, 0, 0)},   // the zoom - button: wide
        {1, "auto", 5, 5, PelcoD(1, 0x90, 0, 0, 0)},
        {1, "AutoScan", 0, 0, PelcoD(1, 0x90, 0, 0, 0)},
        {255, "PreCall", 0, 7, PelcoD(255, 0, 0x07, 0, 7)},
        {1, "PreCall", 0, 255, PelcoD(1, 0, 0x07, 0, 255)},
        {1, "ActScan", 3, 0, PelcoD(1, 0, 0x23, 0, 3)},
        {1, "StopScan", 3, 0, PelcoD(1, 0, 0, 0, 0)},
        {1, "Open1", 0, 0, PelcoD(1, 0, 0x09, 0, 1)},
        {1, "Close9", 0, 0, PelcoD(1, 0, 0x0B, 0, 9)},
        {1, "SetScan", 2, 0, PelcoD(1, 0, 0x1F, 0, 2)},
        {1, "AddScan", 2, 80, PelcoD(1, 0, 0x07, 0, 80)},
        // Nothing written: unknown actions, values out of range, no PTZ address.
        {1, "jump", 5, 5, {}},
        {1, "Open10", 0, 0, {}},
        {1, "PreCall", 0, 0, {}},
        {1, "PreCall", 0, 256, {}},
        {1, "ActScan", 8, 0, {}},
        {1, "AddScan", 2, 90, {}},
        {0, "up", 5, 5, {}},
        {256, "up", 5, 5, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Frame(c.addr, c.action, c.a, c.b), c.want) << c.action << " at " << c.addr;
    char buf[256] = {};
    EXPECT_EQ(fn(1, nullptr, 0, 0, buf), -1);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(PanTiltProto, PelcoPFramesAfterTheProtocolIsNamed)
{
    EXPECT_EQ(SetPtzLibraryProtocol(module, "pelco-p"), 0);
    struct Case {
        int addr;
        const char* action;
        int a, b;
        std::vector<int> want;
    };
    const Case cases[] = {
        // Camera 1 is address 0 in Pelco-P.
        {1, "up", 5, 5, PelcoP(0, 0, 0x08, 0, 0x20)},
        {1, "left", 10, 1, PelcoP(0, 0, 0x04, 0x3F, 0)},
        {16, "right_up", 1, 10, PelcoP(15, 0, 0x0A, 0x06, 0x3F)},
        {1, "stop", 0, 0, PelcoP(0, 0, 0, 0, 0)},
        {1, "Focus+", 5, 5, PelcoP(0, 0x01, 0, 0, 0)},
        {1, "Focus-", 5, 5, PelcoP(0, 0x02, 0, 0, 0)},
        {1, "Iris+", 5, 5, PelcoP(0, 0x04, 0, 0, 0)},
        {1, "Iris-", 5, 5, PelcoP(0, 0x08, 0, 0, 0)},
        {1, "Zoom-", 5, 5, PelcoP(0, 0, 0x20, 0, 0)},
        {1, "Zoom+", 5, 5, PelcoP(0, 0, 0x40, 0, 0)},
        {1, "PreCall", 0, 12, PelcoP(0, 0, 0x07, 0, 12)},
        {1, "Open2", 0, 0, PelcoP(0, 0, 0x09, 0, 2)},
        {1, "Close2", 0, 0, PelcoP(0, 0, 0x0B, 0, 2)},
        {1, "nothing", 0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Frame(c.addr, c.action, c.a, c.b), c.want) << c.action << " at " << c.addr;
    // An unknown name falls back to Pelco-D; so does an empty one.
    EXPECT_EQ(SetPtzLibraryProtocol(module, "VISCA"), -1);
    EXPECT_EQ(Frame(1, "stop", 0, 0), PelcoD(1, 0, 0, 0, 0));
    EXPECT_EQ(SetPtzLibraryProtocol(module, "PELCO-P"), 0);
    EXPECT_EQ(SetPtzLibraryProtocol(module, ""), 0);
    EXPECT_EQ(Frame(1, "stop", 0, 0), PelcoD(1, 0, 0, 0, 0));
}

TEST(PanTiltProtoLoading, WithoutTheExportOrWithoutALibrary)
{
    // A library of that name without the frame export: loaded, no export, no protocol choice.
    SetPtzProtocolLibraryFolder(BinDir() + "/ptz_noexport");
    PtzGetProtocolDataFn fn = reinterpret_cast<PtzGetProtocolDataFn>(1);
    void* module = LoadPtzProtocolLibrary(&fn);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(SetPtzLibraryProtocol(module, "PELCO-P"), -1);
    FreePtzProtocolLibrary(module);
    // A folder without the library: nothing is loaded, and nothing else is tried.
    TempAppFolder empty;   // also the program folder: the library is never looked for there
    SetPtzProtocolLibraryFolder(empty.Path());
    fn = reinterpret_cast<PtzGetProtocolDataFn>(1);
    EXPECT_EQ(LoadPtzProtocolLibrary(&fn), nullptr);
    EXPECT_EQ(fn, nullptr);
    // A relative folder is refused rather than searched for.
    SetPtzProtocolLibraryFolder("bin");
    EXPECT_EQ(LoadPtzProtocolLibrary(&fn), nullptr);
    SetPtzProtocolLibraryFolder("");
    EXPECT_EQ(PtzProtocolLibraryFolder().front(), '/');
}

} // namespace
