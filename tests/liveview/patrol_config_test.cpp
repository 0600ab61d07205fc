// Patrol configuration without widgets: point names of local channels, NVR channels and relay
// items and how they are taken apart, the stream suffix of decoder panes, "Config/PatrolInfo.xml"
// (default document, round trip, a damaged file kept aside, a text too long refused), and the
// point editor's checks.
#include "app/DevInfoRecord.h"
#include "liveview/PatrolConfig.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace {

DevInfoRecord Dev(const char* name, const char* ip, int type)
{
    DevInfoRecord d{};
    CopyText(d.DevName, name);
    CopyText(d.IPAddr, ip);
    d.DevType = type;
    return d;
}

XrDeviceItem Item(const char* mac, const char* ip, const char* name, int type)
{
    XrDeviceItem it{};
    CopyText(it.szOwnerMac, mac);
    CopyText(it.szIPAddr, ip);
    CopyText(it.szDevName, name);
    it.nDevType = type;
    return it;
}

// Each test gets its own temporary app folder from `tmp`, built before `SetUp` runs, and `SetUp`
// creates its "Config" subfolder so the patrol file can be written there.
class PatrolFile : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(QString::fromStdString(tmp.File("Config"))); }
    TempAppFolder tmp;
};

} // namespace

TEST(PatrolNames, BuiltAndTakenApartByOneRule)
{
    EXPECT_EQ(PatrolTargetName(0, 3), "Player-3");
    EXPECT_EQ(PatrolTargetName(2, 16), "PlayerEx2-16");

    // The name each kind of channel gets.
    EXPECT_EQ(PatrolPointName(Dev("Gate", "10.0.0.5", 1)), "Gate");
    EXPECT_EQ(PatrolPointName(Dev("Channel-2", "10.0.0.9", 4)), "10.0.0.9:Channel-2");
    EXPECT_EQ(PatrolPointName(Item("00-11-22-AA-BB-CC", "10.1.1.1", "Channel-3", 4)), "00-11-22-AA-BB-CC:10.1.1.1:Channel-3");
    EXPECT_EQ(PatrolPointName(Item("00-11-22-AA-BB-CC", "10.1.1.1", "Lobby", 1)), "00-11-22-AA-BB-CC:Lobby");

    // Each row is a point name and the parts `ParsePatrolPoint` should return. Only a left part of
    // six dash-separated groups counts as a MAC, in either case. A relay name has three parts
    // (MAC, address, right) or two (MAC, right). The channel is the number after the last dash of
    // the right part, and only for relay names: "Cam-7" gives 7, while "Lobby" and the local
    // "Front:door-1" give 0.
    struct Case {
        const char* name;
        bool relay;
        const char* mac;
        const char* addr;
        const char* right;
        int channel;
    } cases[] = {
        {"Gate", false, "", "", "Gate", 0},
        {"10.0.0.9:Channel-2", false, "", "", "10.0.0.9:Channel-2", 0},      // NVR channel
        {"Front:door-1", false, "", "", "Front:door-1", 0},                  // a local name with a colon and a dash
        {"00-11-22-AA-BB-CC:10.1.1.1:Channel-3", true, "00-11-22-AA-BB-CC", "10.1.1.1", "Channel-3", 3},
        {"00-11-22-aa-bb-cc:Lobby", true, "00-11-22-aa-bb-cc", "", "Lobby", 0},
        {"00-11-22-AA-BB-CC:Cam-7", true, "00-11-22-AA-BB-CC", "", "Cam-7", 7},   // two parts, dash on the right
        {"00-11-22-AA-BB:Cam-7", false, "", "", "00-11-22-AA-BB:Cam-7", 0},      // not a MAC
        {"", false, "", "", "", 0},
    };
    for (const Case& c : cases) {
        const PatrolPointParts p = ParsePatrolPoint(c.name);
        EXPECT_EQ(p.bRelay, c.relay) << c.name;
        EXPECT_EQ(p.strMac, c.mac) << c.name;
        EXPECT_EQ(p.strAddr, c.addr) << c.name;
        EXPECT_EQ(p.strRight, c.right) << c.name;
        EXPECT_EQ(p.nChannel, c.channel) << c.name;
    }
    // A null name must not fault; it parses as a plain, non-relay point.
    EXPECT_EQ(ParsePatrolPoint(nullptr).bRelay, false);
}

TEST(PatrolNames, StreamTypeOfAPane)
{
    // `ParseStreamType` returns 0 when a colon follows some text. A "SubStream" tail gives type 1
    // and cuts the tail off. Any other tail gives type 0 and keeps the whole text. With no colon,
    // or a leading one, it returns -2 and still writes the whole text with type 1.
    struct Case {
        const char* text;
        int result;
        const char* name;
        int type;
    } cases[] = {
        {"Cam:MainStream", 0, "Cam", 0},
        {"Cam:SubStream", 0, "Cam", 1},
        {"10.0.0.9:Channel-2:SubStream", 0, "10.0.0.9:Channel-2", 1},
        {"10.0.0.9:Channel-2", 0, "10.0.0.9:Channel-2", 0},   // another tail: the whole text, main
        {"Cam", -2, "Cam", 1},                                 // no colon
        {":SubStream", -2, ":SubStream", 1},                   // the only colon leads
        {"", -2, "", 1},
    };
    for (const Case& c : cases) {
        // Preset to values no case expects, so each case proves both outputs are written, even on
        // -2.
        std::string name = "x";
        int type = -5;
        EXPECT_EQ(ParseStreamType(c.text, &name, &type), c.result) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
    std::string name;
    int type = 0;
    // Any null argument is refused with -1 before anything is parsed.
    EXPECT_EQ(ParseStreamType(nullptr, &name, &type), -1);
    EXPECT_EQ(ParseStreamType("a", nullptr, &type), -1);
    EXPECT_EQ(ParseStreamType("a", &name, nullptr), -1);
}

TEST_F(PatrolFile, DefaultDocumentThenRoundTrip)
{
    // With no file, the first load returns -1 and writes the 2048-byte default document. The
    // second load then reads that document and returns 0 with no patrols.
    std::list<PatrolConfig> lst;
    // No file: the default document is written (2048 bytes) and nothing is read.
    EXPECT_EQ(LoadPatrolInfoFile(lst), -1);
    EXPECT_TRUE(lst.empty());
    EXPECT_EQ(QFile(QString::fromStdString(PatrolInfoPath())).size(), 2048);
    EXPECT_EQ(LoadPatrolInfoFile(lst), 0);
    EXPECT_TRUE(lst.empty());

    // A window patrol and a decoder patrol.
    ASSERT_EQ(SavePatrolTarget(lst, "Player-1", 0, {{"Gate", "10"}, {"10.0.0.9:Channel-2", "15"}}), 0);
    // A decoder row holds the layout code ("1" is four panes, see `PatrolLayoutCode`), the stay
    // time, then sixteen pane cells with stream suffixes, so `resize(18)` leaves the remaining
    // panes empty.
    std::vector<std::string> row = {"1", "20", "Gate:SubStream", "", "10.0.0.9:Channel-2:MainStream"};
    row.resize(18);
    ASSERT_EQ(SavePatrolTarget(lst, "Decoder A", 1, {row}), 0);
    std::list<PatrolConfig> back;
    ASSERT_EQ(LoadPatrolInfoFile(back), 0);
    ASSERT_EQ(back.size(), 2u);
    const PatrolConfig& w = back.front();
    EXPECT_STREQ(w.szDecodeName, "Player-1");
    ASSERT_EQ(w.lstPoints.size(), 2u);
    EXPECT_STREQ(w.lstPoints.front().szDevName[0], "Gate");
    EXPECT_STREQ(w.lstPoints.front().szStayTime, "10");
    EXPECT_STREQ(w.lstPoints.back().szDevName[0], "10.0.0.9:Channel-2");   // no stream suffix on a window
    const PatrolConfig& d = back.back();
    EXPECT_STREQ(d.szDecodeName, "Decoder A");
    ASSERT_EQ(d.lstPoints.size(), 1u);
    const PatrolConfigPoint& p = d.lstPoints.front();
    EXPECT_STREQ(p.szDispMode, "1");
    EXPECT_STREQ(p.szStayTime, "20");
    EXPECT_STREQ(p.szDevName[0], "Gate:SubStream");
    EXPECT_STREQ(p.szDevName[1], "");
    EXPECT_STREQ(p.szDevName[2], "10.0.0.9:Channel-2:MainStream");

    // Saving a target again replaces it (moved to the end); no rows removes it.
    ASSERT_EQ(SavePatrolTarget(lst, "Player-1", 0, {{"Yard", "30"}}), 0);
    ASSERT_EQ(SavePatrolTarget(lst, "Decoder A", 1, {}), 0);
    ASSERT_EQ(LoadPatrolInfoFile(back), 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_STREQ(back.front().lstPoints.front().szDevName[0], "Yard");
    EXPECT_EQ(lst.size(), 1u);
}

TEST_F(PatrolFile, DamagedOrOverlongFileIsNotUsed)
{
    const std::string path = PatrolInfoPath();
    // A truncated document makes the load fail; the file is moved to ".bad", and the next load
    // writes and reads the default document in its place.
    WriteAll(path, "<PatrolList><Patrol><DecodeName>Player-1</Deco");
    std::list<PatrolConfig> lst;
    EXPECT_EQ(LoadPatrolInfoFile(lst), -1);
    EXPECT_TRUE(lst.empty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path + ".bad")));
    EXPECT_EQ(LoadPatrolInfoFile(lst), 0);   // the default document took its place

    // A name longer than its field refuses the file, which stays as it is.
    const std::string longName(300, 'n');
    const std::string text = "<?xml version=\"1.0\" ?><PatrolList><Patrol><DecodeName>Player-1</DecodeName><Point>"
                             "<StayTime>10</StayTime><DevName1>" + longName + "</DevName1></Point></Patrol></PatrolList>";
    WriteAll(path, text);
    EXPECT_EQ(LoadPatrolInfoFile(lst), -1);
    EXPECT_TRUE(lst.empty());
    EXPECT_EQ(ReadAll(path), text);
}

TEST(PatrolEditor, ChecksInOrder)
{
    // `saved` holds one window patrol, "Player-2", with the point "Gate". The editor's checks
    // compare new window points against it.
    std::list<PatrolConfig> saved(1);
    CopyText(saved.front().szDecodeName, "Player-2");
    CopyText(saved.front().lstPoints.emplace_back().szDevName[0], "Gate");

    auto window = [](const char* stay, const char* name) {
        PatrolPointInput in;
        in.strStayTime = stay;
        in.strPane[0] = name;
        return in;
    };
    auto decoder = [](int type, int panes, std::vector<std::string> names) {
        PatrolPointInput in;
        in.nDevType = type;
        in.nPanes = panes;
        in.strStayTime = "10";
        for (size_t k = 0; k < names.size(); ++k)
            in.strPane[k] = names[k];
        return in;
    };
    // With `bModify` set and the row named "Gate", the saved-window-channel check skips the row
    // being edited, so the same channel passes.
    PatrolPointInput modifyGate = window("12", "Gate");
    modifyGate.bModify = 1;
    modifyGate.strRowName = "Gate";
    // One character over the 255 limit that `nLimit` reports.
    PatrolPointInput tooLong = window("10", std::string(256, 'x').c_str());
    // `CheckPatrolPoint` runs its checks in order and returns the message ID of the first one that
    // fails, or 0 when all pass. An empty stay time is reported before any channel check, and the
    // length check comes after the window-channel checks. For decoders, only the first `nPanes`
    // panes are compared, so a repeat in pane 1 of a one-pane layout is not seen.
    struct Case {
        const char* what;
        PatrolPointInput in;
        UINT msg;
    } cases[] = {
        {"no stay time", window("", "Yard"), 907},
        {"below ten seconds", window("9", "Yard"), 912},
        {"no channel", window("10", ""), 908},
        {"channel of a saved window patrol", window("10", "Gate"), 893},
        {"modifying that row itself", modifyGate, 0},
        {"a fine window point", window("10", "Yard"), 0},
        {"name longer than its field", tooLong, IDS_PATROL_TEXT_TOO_LONG},
        {"decoder without a channel", decoder(2, 4, {"", "", "", ""}), 908},
        {"same channel in two panes", decoder(2, 4, {"A", "", "A"}), 1467},
        {"a pane beyond the layout is not looked at", decoder(2, 1, {"A", "A"}), 0},
        {"a decoder may repeat a window patrol's channel", decoder(5, 9, {"Gate"}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPatrolPoint(c.in, saved).nMsg, c.msg) << c.what;
    // Besides the message, a duplicate check names the repeated channel, and a length check gives
    // the field limit.
    const PatrolPointCheck dup = CheckPatrolPoint(decoder(2, 4, {"A", "", "A"}), saved);
    EXPECT_EQ(dup.strDuplicate, "A");
    const PatrolPointCheck over = CheckPatrolPoint(tooLong, saved);
    EXPECT_EQ(over.nLimit, 255u);
}

TEST(PatrolEditor, DecoderRowCells)
{
    // Layout codes and back.
    for (auto [panes, code] : std::vector<std::pair<int, const char*>>{{1, "0"}, {4, "1"}, {9, "9"}, {16, "16"}}) {
        EXPECT_STREQ(PatrolLayoutCode(panes), code);
        EXPECT_EQ(PatrolPanesOfCode(code), panes);
    }
    PatrolPointInput in;
    in.nDevType = 5;
    in.nPanes = 9;
    in.strStayTime = "15";
    in.strPane[0] = "A";
    in.strPane[1] = "B";
    // With nine panes only `strPane[0..8]` are written, so pane 9's name never reaches its cell (9
    // + 2 = 11).
    in.strPane[9] = "beyond the layout";
    // `nStream[1] = 1` puts pane 1 on the sub stream; the other named panes get ":MainStream", and
    // empty panes stay empty.
    in.nStream[1] = 1;
    std::vector<std::string> cells = DecoderRowCells(in);
    // Eighteen cells: the layout code, the stay time, and sixteen pane cells.
    ASSERT_EQ(cells.size(), 18u);
    EXPECT_EQ(cells[0], "9");
    EXPECT_EQ(cells[1], "15");
    EXPECT_EQ(cells[2], "A:MainStream");
    EXPECT_EQ(cells[3], "B:SubStream");
    EXPECT_EQ(cells[4], "");
    EXPECT_EQ(cells[11], "");
    // Sixteen panes are all on the sub stream.
    in.nPanes = 16;
    in.nStream = {};
    in.strPane[15] = "P";
    cells = DecoderRowCells(in);
    EXPECT_EQ(cells[0], "16");
    EXPECT_EQ(cells[2], "A:SubStream");
    EXPECT_EQ(cells[17], "P:SubStream");
}
