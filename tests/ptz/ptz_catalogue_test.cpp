// The PTZ command catalogue, the preset reply and its rules, without widgets: every pad button's
// press and release text with its relay code, the advanced positions, the page texts, the keyboard
// trans frame, the reply examples, the preset-text check and the rule arithmetic of the pages.
#include "ptz/PtzCommands.h"
#include "ptz/PtzPresetReply.h"

#include <gtest/gtest.h>

namespace {

// Separators in the device texts are a run of tabs followed by a run of spaces; T(8) + S(3), for
// example, is eight tabs then three spaces, the padding seen in the up text below.
std::string T(int n) { return std::string(static_cast<size_t>(n), '\t'); }
std::string S(int n) { return std::string(static_cast<size_t>(n), ' '); }
// A text written as the device sees it: "<xml>", each element after the separator, "</xml>".
std::string Xml(const std::string& sep, std::initializer_list<std::string> elems)
{
    // The separator also comes before the first element and before the closing tag, so Xml("|",
    // {"a", "b"}) gives "<xml>|a|b|</xml>".
    std::string s = "<xml>";
    for (const auto& e : elems)
        s += sep + e;
    return s + sep + "</xml>";
}

TEST(PtzCatalogue, PadPressAndReleaseTextsAndRelayCodes)
{
    // The up text written out in full, as the device receives it.
    EXPECT_EQ(PtzPadPressText(PAD_UP, 5, 5),
              "<xml>\t\t\t\t\t\t\t\t   <cmd>up</cmd>\t\t\t\t\t\t\t\t   <panspeed>5</panspeed>\t\t\t\t\t\t\t\t   "
              "<tiltspeed>5</tiltspeed>\t\t\t\t\t\t\t\t   </xml>");
    // The stand-alone stop text pads with seven tabs and two spaces. It is therefore not the same
    // string as any release text in the table, all of which use eight or nine tabs.
    EXPECT_EQ(PtzStopMoveText(), "<xml>\t\t\t\t\t\t\t  <cmd>stop</cmd>\t\t\t\t\t\t\t  </xml>");
    // Arrow presses pad with eight tabs and three spaces, and their releases with eight tabs and
    // two. The diagonal and auto presses and releases use nine tabs instead.
    const std::string d8 = T(8) + S(3), s8 = T(8) + S(2), d9 = T(9) + S(3), s9 = T(9) + S(2);
    struct Row {
        int button;
        std::string press;     // with pan 3 and tilt 10
        std::string release;
        int code;
        const char* action;
        int onvif;
    };
    // Pan 3 and tilt 10 differ so that swapped speeds would show in the text. The loop below
    // passes the same two values.
    const auto speeds = [](const char* cmd, const std::string& sep) {
        return Xml(sep, {std::string("<cmd>") + cmd + "</cmd>", "<panspeed>3</panspeed>", "<tiltspeed>10</tiltspeed>"});
    };
    // Lens buttons carry only the command, with no speeds. Both their press and their release use
    // the eight-tab, three-space separator.
    const auto lens = [&](const char* cmd) { return Xml(d8, {std::string("<cmd>") + cmd + "</cmd>"}); };
    // The zoom plus button sends zoomtele with action "Zoom-", and zoom minus does the reverse.
    // The auto button has no release text and shares relay code 3 and onvif value 2 with the left
    // button.
    const Row rows[] = {
        {PAD_UP, speeds("up", d8), Xml(s8, {"<cmd>stop</cmd>"}), 1, "up", 0},
        {PAD_DOWN, speeds("down", d8), Xml(s8, {"<cmd>stop</cmd>"}), 2, "down", 1},
        {PAD_LEFT, speeds("left", d8), Xml(s8, {"<cmd>stop</cmd>"}), 3, "left", 2},
        {PAD_RIGHT, speeds("right", d8), Xml(s8, {"<cmd>stop</cmd>"}), 4, "right", 3},
        {PAD_IRIS_PLUS, lens("IrisOpenAutoOff"), lens("stop"), 10, "Iris+", -1},
        {PAD_IRIS_MINUS, lens("IrisCloseAutoOff"), lens("stop"), 11, "Iris-", -1},
        {PAD_FOCUS_PLUS, lens("FocusFarAutoOff"), lens("stop"), 12, "Focus+", -1},
        {PAD_FOCUS_MINUS, lens("FocusNearAutoOff"), lens("stop"), 13, "Focus-", -1},
        {PAD_ZOOM_PLUS, lens("zoomtele"), lens("stop"), 14, "Zoom-", 8},
        {PAD_ZOOM_MINUS, lens("zoomwide"), lens("stop"), 15, "Zoom+", 9},
        {PAD_LEFT_UP, speeds("left_up", d9), Xml(s9, {"<cmd>stop</cmd>"}), 5, "left_up", 4},
        {PAD_RIGHT_UP, speeds("right_up", d9), Xml(s9, {"<cmd>stop</cmd>"}), 7, "right_up", 6},
        {PAD_LEFT_DOWN, speeds("left_down", d9), Xml(s9, {"<cmd>stop</cmd>"}), 6, "left_down", 5},
        {PAD_RIGHT_DOWN, speeds("right_down", d9), Xml(s9, {"<cmd>stop</cmd>"}), 8, "right_down", 7},
        {PAD_AUTO, speeds("auto", d9), "", 3, "auto", 2},
    };
    for (const Row& r : rows) {
        // SCOPED_TRACE tags each failure with the row's action, since the five checks share one
        // loop.
        SCOPED_TRACE(r.action);
        EXPECT_EQ(PtzPadPressText(r.button, 3, 10), r.press);
        EXPECT_EQ(PtzPadReleaseText(r.button), r.release);
        EXPECT_EQ(PtzPad(r.button).nRelayCode, r.code);
        EXPECT_STREQ(PtzPad(r.button).szAction, r.action);
        EXPECT_EQ(PtzPad(r.button).nOnvifDir, r.onvif);
    }
    // The auto button's second press: the diagonal form with "stop" and the speeds.
    EXPECT_EQ(PtzDiagonalText("stop", 3, 10), speeds("stop", d9));
    // Hit-test order and places.
    EXPECT_EQ(PtzPad(PAD_UP).nCtrlId, 1034);
    EXPECT_EQ(PtzPad(PAD_AUTO).nCtrlId, 1424);
    EXPECT_EQ(PtzPad(PAD_FOCUS_MINUS).nCtrlId, 1042);
    EXPECT_EQ(PtzPad(PAD_ZOOM_PLUS).nCtrlId, 1041);
}

TEST(PtzCatalogue, AdvancedPositions)
{
    // Each advanced position has its own padding: position 0 uses three tabs and fifteen spaces, 1
    // and 39 use six tabs and two spaces, and 27 and 28 use seven tabs and two spaces.
    EXPECT_EQ(PtzAdvanceText(0), Xml(T(3) + S(15), {"<cmd>BLCOff</cmd>"}));
    EXPECT_EQ(PtzAdvanceText(1), Xml(T(6) + S(2), {"<cmd>BLCOn</cmd>"}));
    EXPECT_EQ(PtzAdvanceText(27), Xml(T(7) + S(2), {"<cmd>ScanOn</cmd>"}));
    EXPECT_EQ(PtzAdvanceText(28), Xml(T(7) + S(2), {"<cmd>ScanOff</cmd>"}));
    EXPECT_EQ(PtzAdvanceText(39), Xml(T(6) + S(2), {"<cmd>WDROff</cmd>"}));
    // Positions of the protocol library only: no text of their own.
    EXPECT_EQ(PtzAdvanceText(40), "");
    // Positions 40 to 57 and anything outside 0 to 57 give an empty text rather than a fallback
    // command.
    EXPECT_EQ(PtzAdvanceText(57), "");
    EXPECT_EQ(PtzAdvanceText(58), "");
    EXPECT_EQ(PtzAdvanceText(-1), "");
    // With the library: 27 and 28 become its actions, 40..57 the assist switches; the rest stay XML.
    EXPECT_EQ(PtzAdvanceProtocolAction(0), nullptr);
    // Positions 40 to 57 pair up as Open and Close for switches 1 to 9. Position 40 + 2(k - 1)
    // opens switch k and the next position closes it, so 57 = 41 + 16 is Close9.
    EXPECT_EQ(PtzAdvanceProtocolAction(1), nullptr);
    EXPECT_STREQ(PtzAdvanceProtocolAction(27), "AutoScan");
    EXPECT_STREQ(PtzAdvanceProtocolAction(28), "stop");
    EXPECT_STREQ(PtzAdvanceProtocolAction(40), "Open1");
    EXPECT_STREQ(PtzAdvanceProtocolAction(41), "Close1");
    EXPECT_STREQ(PtzAdvanceProtocolAction(57), "Close9");
    EXPECT_EQ(PtzAdvanceProtocolAction(58), nullptr);
    // Labels are plain numbers from the catalogue, checked at both ends of the 0 to 39 range.
    EXPECT_EQ(PtzAdvanceLabel(0), 360);
    EXPECT_EQ(PtzAdvanceLabel(39), 1411);
}

TEST(PtzCatalogue, CallRowPagesAndFrames)
{
    // The pad's call text and the page's call text differ only in padding, seven tabs against six,
    // around the same two elements.
    EXPECT_EQ(PtzCallPresetText("7"), Xml(T(7) + S(3), {"<cmd>callpreset</cmd>", "<preset>7</preset>"}));
    EXPECT_EQ(PtzPageCallPresetText("7"), Xml(T(6) + S(3), {"<cmd>callpreset</cmd>", "<preset>7</preset>"}));
    EXPECT_EQ(PtzPageAddPresetText(4), Xml(T(7) + S(2), {"<cmd>setpreset</cmd>", "<preset>4</preset>", "<flag>1</flag>"}));
    EXPECT_EQ(PtzPageRemovePresetText("3"), Xml(T(6) + S(3), {"<cmd>clearpreset</cmd>", "<preset>3</preset>"}));
    // Hours and minutes are written as two digits each, so 8, 5, 9, 0 becomes
    // <b>08:05</b><e>09:00</e>.
    EXPECT_EQ(PtzHomingAddText(3, 8, 5, 9, 0), Xml(T(6) + S(2), {"<cmd>setpreset</cmd>", "<preset>3</preset>", "<flag>1</flag>",
                                                                  "<r><b>08:05</b><e>09:00</e></r>"}));
    // Removing a homing rule sends its whole rule text, time range included, as the preset value.
    EXPECT_EQ(PtzHomingRemoveText("2#08:00-09:00"),
              Xml(T(5) + S(3), {"<cmd>clearpreset</cmd>", "<preset>2#08:00-09:00</preset>"}));
    EXPECT_EQ(PtzPatrolAddText(1, 23, 0, 23, 59), Xml(T(6) + S(2), {"<cmd>SetOrbit</cmd>", "<preset>1</preset>", "<flag>1</flag>",
                                                                    "<r><b>23:00</b><e>23:59</e></r>"}));
    EXPECT_EQ(PtzPatrolRemoveText(2), Xml(T(5) + S(3), {"<cmd>DelOrbit</cmd>", "<preset>2</preset>"}));
    EXPECT_EQ(PtzScanAddText(1, 0, 0, 1, 0), Xml(T(6) + S(2), {"<cmd>SetScan</cmd>", "<preset>1</preset>", "<flag>1</flag>",
                                                               "<r><b>00:00</b><e>01:00</e></r>"}));
    EXPECT_EQ(PtzScanRemoveText(1), Xml(T(4) + S(3), {"<cmd>DelScan</cmd>", "<preset>1</preset>"}));
    // These two constants have none of the tab padding: the scan run has no separators at all, and
    // the list request uses newlines.
    EXPECT_STREQ(kPtzScanRun, "<xml><cmd>ScanOn</cmd></xml>");
    EXPECT_STREQ(kPtzPresetListRequest, "<xml>\n<cmd>GetPresetList</cmd>\n</xml>");
    // The keyboard frame: zero bytes and XON/XOFF travel as hexadecimal; never more than 16 bytes.
    const unsigned char bytes[] = {0xff, 0x01, 0x00, 0x11, 0x13, 0xab};
    // Each byte becomes two lower-case hex digits, so 0x00, 0x11 and 0x13 appear as 00, 11 and 13
    // rather than as raw bytes.
    EXPECT_EQ(KeyboardTransFrame(bytes, 6), "<xml>\n<cmd>trans</cmd>\n<data>ff01001113ab</data>\n</xml>");
    unsigned char many[20];
    for (int i = 0; i < 20; ++i)
        many[i] = static_cast<unsigned char>(i);
    // Twenty input bytes are cut to the first sixteen, 00 through 0f.
    EXPECT_EQ(KeyboardTransFrame(many, 20), "<xml>\n<cmd>trans</cmd>\n<data>000102030405060708090a0b0c0d0e0f</data>\n</xml>");
}

// One set of vectors is reused across Parse calls, so the tests can see whether a later reply
// replaces, keeps or empties what an earlier one left.
struct Lists {
    std::vector<PtzPresetEntry> presets;
    std::vector<PtzTimedEntry> homing, patrol, scan;
    int Parse(const char* text) { return ParsePtzPresetReply(text, presets, homing, patrol, scan); }
};

std::vector<std::string> Texts(const std::vector<PtzPresetEntry>& v)
{
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(e.text);
    return out;
}

TEST(PtzPresetReply, TheExamples)
{
    Lists l;
    // A reply is a count followed by '^', and each entry ends with '^'; "3^1^2^3^" yields presets
    // 1, 2 and 3.
    ASSERT_EQ(l.Parse("3^1^2^3^"), 0);
    EXPECT_EQ(Texts(l.presets), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(l.homing.empty() && l.patrol.empty() && l.scan.empty());

    // A number with '#' and a time range is a homing rule, and its preset also lands in the preset
    // list. An 's' prefix makes a patrol rule, which adds nothing to the presets. The earlier
    // presets are gone, so only "5" remains.
    ASSERT_EQ(l.Parse("2^5#08:00-09:30^s1#10:00-11:00^"), 0);
    ASSERT_EQ(l.homing.size(), 1u);
    const PtzTimedEntry& h = l.homing[0];
    EXPECT_EQ((std::vector<int>{h.preset, h.startHour, h.startMinute, h.endHour, h.endMinute}), (std::vector<int>{5, 8, 0, 9, 30}));
    EXPECT_STREQ(h.text, "5#08:00-09:30");
    EXPECT_EQ(Texts(l.presets), (std::vector<std::string>{"5"}));
    ASSERT_EQ(l.patrol.size(), 1u);
    const PtzTimedEntry& p = l.patrol[0];
    EXPECT_EQ((std::vector<int>{p.preset, p.startHour, p.startMinute, p.endHour, p.endMinute}), (std::vector<int>{1, 10, 0, 11, 0}));
    EXPECT_STREQ(p.text, "s1#10:00-11:00");
    EXPECT_TRUE(l.scan.empty());

    // An 'o' prefix makes a scan rule, and the patrol and homing lists left by the reply before
    // are cleared.
    ASSERT_EQ(l.Parse("1^o2#07:00-08:00^"), 0);
    ASSERT_EQ(l.scan.size(), 1u);
    EXPECT_EQ(l.scan[0].preset, 2);
    EXPECT_TRUE(l.patrol.empty() && l.homing.empty());

    // A reply without '^' changes nothing; "0^" empties everything.
    ASSERT_EQ(l.Parse("3^1^2^3^"), 0);
    // A -2 result leaves the three presets from the reply before in place; a null reply gives -1
    // instead.
    EXPECT_EQ(l.Parse("abc"), -2);
    EXPECT_EQ(l.presets.size(), 3u);
    EXPECT_EQ(l.Parse(nullptr), -1);
    ASSERT_EQ(l.Parse("0^"), 0);
    EXPECT_TRUE(l.presets.empty() && l.homing.empty() && l.patrol.empty() && l.scan.empty());
}

TEST(PtzPresetReply, CheckPresetText)
{
    const std::vector<std::string> none;
    struct Case {
        const char* text;
        std::vector<std::string> items;
        bool lib;
        int want;
    };
    // Times need two-digit hours, an hour below 24 and an end after the start. An overlapping 'o'
    // text conflicts with an 's' item, and a plain one conflicts with a plain one, but a plain
    // text is not compared with an 's' item. Ranges that only touch, or that do not overlap, pass.
    // The '@' form is accepted only when the library flag is set.
    const Case cases[] = {
        {"12", none, false, PRESET_TEXT_NUMBER},
        {"12a", none, false, PRESET_TEXT_MALFORMED},
        {"1#08:00", none, false, PRESET_TEXT_MALFORMED},
        {"1#8:00-09:00", none, false, PRESET_TEXT_BAD_TIME},
        {"1#24:00-25:00", none, false, PRESET_TEXT_BAD_TIME},
        {"1#09:00-08:00", none, false, PRESET_TEXT_BAD_TIME},
        {"1#08:00-09:00", none, false, PRESET_TEXT_TIMED},
        {"o3#08:00-09:00", {"s2#08:30-09:30"}, false, PRESET_TEXT_CONFLICT},
        {"4#08:00-09:00", {"s2#08:30-09:30"}, false, PRESET_TEXT_TIMED},
        {"4#08:00-09:00", {"2#08:30-09:30"}, false, PRESET_TEXT_CONFLICT},
        {"2#10:00-11:00", {"2#08:30-09:30"}, false, PRESET_TEXT_TIMED},
        {"1#09:00-10:00", {"2#08:00-09:00"}, false, PRESET_TEXT_TIMED},
        {"s0@act", none, true, PRESET_TEXT_PROTOCOL},
        {"s0@act", none, false, PRESET_TEXT_MALFORMED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPtzPresetText(c.text, c.items, c.lib), c.want) << c.text << " lib " << c.lib;
    // Only a non-empty run of digits counts, with no sign and no trailing space.
    EXPECT_TRUE(PtzIsNumber("255"));
    EXPECT_FALSE(PtzIsNumber(""));
    EXPECT_FALSE(PtzIsNumber("-1"));
    EXPECT_FALSE(PtzIsNumber("1 "));
}

TEST(PtzRules, OverlapAndLowestFreeNumbers)
{
    // Times are minutes after midnight. A range ending at 9:00 and one starting at 9:00 share no
    // minute, while ranges with an equal start or end count as overlapping.
    const int h8 = 8 * 60, h9 = 9 * 60;
    EXPECT_FALSE(IsTimeOverlap(h9, 10 * 60, h8, h9));             // touching
    EXPECT_TRUE(IsTimeOverlap(h8 + 30, h8 + 45, h8, h9));         // inside
    EXPECT_TRUE(IsTimeOverlap(7 * 60, h9, h8, h9));               // same end
    EXPECT_TRUE(IsTimeOverlap(h8, h8 + 10, h8, h9));              // same start
    EXPECT_TRUE(IsTimeOverlap(7 * 60, 10 * 60, h8, h9));          // around
    EXPECT_FALSE(IsTimeOverlap(6 * 60, 7 * 60, h8, h9));

    // Rule numbers 1, 2 and 4 are taken, so 3 is the lowest free one; with 1 through 8 all taken
    // the result is 0.
    std::vector<PtzTimedEntry> rules(3);
    rules[0].preset = 1;
    rules[1].preset = 2;
    rules[2].preset = 4;
    EXPECT_EQ(LowestFreeRuleNumber(rules), 3);
    std::vector<PtzTimedEntry> full(8);
    for (int i = 0; i < 8; ++i)
        full[static_cast<size_t>(i)].preset = i + 1;
    EXPECT_EQ(LowestFreeRuleNumber(full), 0);

    std::vector<PtzPresetEntry> presets(4);
    for (size_t i = 0; i < 4; ++i)
        std::snprintf(presets[i].text, sizeof presets[i].text, "%d", i == 3 ? 5 : int(i) + 1);
    EXPECT_EQ(LowestFreePresetNumber(presets), 4);
    std::vector<PtzPresetEntry> all(255);
    for (size_t i = 0; i < all.size(); ++i)
        std::snprintf(all[i].text, sizeof all[i].text, "%zu", i + 1);
    EXPECT_EQ(LowestFreePresetNumber(all), 0);
}

TEST(PtzRules, AddChecks)
{
    // Builds a rule with only its preset, hours and text; the minute fields are not set here.
    const auto rule = [](int n, int sh, int eh, const char* text) {
        PtzTimedEntry e;
        e.preset = n;
        e.startHour = sh;
        e.endHour = eh;
        std::snprintf(e.text, sizeof e.text, "%s", text);
        return e;
    };
    const std::vector<PtzTimedEntry> homing = {rule(1, 8, 9, "1#08:00-09:00")};
    const std::vector<PtzTimedEntry> scan = {rule(1, 8, 9, "o1#08:00-09:00")};
    const std::vector<PtzTimedEntry> none;
    // Homing: checked against homing rules only.
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_HOMING, 9 * 60, 10 * 60, homing, none, scan, 5).nMessage, 0);
    // The range 9:00 to 10:00 only touches the 8:00 to 9:00 homing rule, so it passes with message
    // 0 and takes number 2, the lowest one that rule 1 leaves free.
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_HOMING, 9 * 60, 10 * 60, homing, none, scan, 5).nNumber, 2);
    // The range 8:30 to 8:45 lies inside the homing rule and gives 1511; an empty range, with
    // start equal to end, gives 1492.
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_HOMING, 8 * 60 + 30, 8 * 60 + 45, homing, none, none, 5).nMessage, 1511);
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_HOMING, 8 * 60, 8 * 60, none, none, none, 5).nMessage, 1492);
    // A scan rule over the same hours does not block a homing rule.
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_HOMING, 8 * 60, 9 * 60, none, none, scan, 5).nMessage, 0);
    // Patrol against a scan rule: 1494 with the conflicting rule's text.
    const PtzRuleAddCheck p = CheckPtzRuleAdd(PTZ_RULE_PATROL, 8 * 60 + 30, 9 * 60 + 30, none, none, scan, 5);
    // The patrol's 8:30 to 9:30 overlaps the scan rule's 8:00 to 9:00, and the result names that
    // rule by its text.
    EXPECT_EQ(p.nMessage, 1494);
    EXPECT_EQ(p.strConflict, "o1#08:00-09:00");
    // Patrol with one preset: 1493 before the times are looked at.
    EXPECT_EQ(CheckPtzRuleAdd(PTZ_RULE_PATROL, 8 * 60, 8 * 60, none, none, none, 1).nMessage, 1493);
}

} // namespace
