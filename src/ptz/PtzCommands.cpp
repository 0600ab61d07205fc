/*
 * Builds the PTZ command texts from fixed tables. The pad table describes each button: control,
 * picture, place, actions and log lines. The advance table gives each combo position's label,
 * command and separator. The assist list supplies library actions past position 39. Built texts go
 * through PtzCommandText, so commands differ only in their elements and separator width. The run
 * and stop texts, the preset-list request and the trans frame are written out whole. Nothing here
 * sends anything or keeps changing state.
 */
#include "ptz/PtzCommands.h"

#include <cstdio>

namespace {

// Indexed by PtzPadButton, so rows must stay in enum order. Each row holds: control id, tip
// string, picture, x, y, w, h, library action, relay code, ONVIF direction, press log and release
// log. The auto row has no release log, and its release sends nothing.
const PtzPadInfo kPad[PAD_COUNT] = {
    {1034, 340, 160, 57, 21, 15, 15, "up", 1, 0, "Action: PTZ up, %s", "Action: PTZ up stop, %s"},
    {1035, 342, 158, 20, 56, 15, 15, "left", 3, 2, "Action: PTZ left, %s", "Action: PTZ left stop, %s"},
    {1036, 343, 159, 94, 59, 15, 15, "right", 4, 3, "Action: PTZ right, %s", "Action: PTZ right stop, %s"},
    {1037, 341, 157, 57, 92, 15, 15, "down", 2, 1, "Action: PTZ down, %s", "Action: PTZ down stop, %s"},
    {1038, 344, 166, 140, 20, 22, 22, "Iris+", 10, -1, "Action: Iris+, cmd=%s", "Action: stop Iris+, cmd=%s"},
    {1039, 345, 167, 175, 20, 22, 22, "Iris-", 11, -1, "Action: Iris-, cmd=%s", "Action: stop Iris-, cmd=%s"},
    {1040, 346, 170, 140, 55, 22, 22, "Focus+", 12, -1, "Action: Focus+, cmd=%s", "Action: stop Focus+, cmd=%s"},
    {1042, 347, 165, 175, 55, 22, 22, "Focus-", 13, -1, "Action: Focus-, cmd=%s", "Action: stop Focus-, cmd=%s"},
    // The zoom buttons give the protocol library the opposite names (zoom + sends "Zoom-").
    {1041, 348, 168, 140, 90, 22, 22, "Zoom-", 14, 8, "Action: Zoom+, cmd=%s", "Action: stop Zoom+, cmd=%s"},
    {1043, 349, 169, 175, 90, 22, 22, "Zoom+", 15, 9, "Action: Zoom-, cmd=%s", "Action: stop Zoom-, cmd=%s"},
    {1060, 1468, 348, 33, 33, 15, 15, "left_up", 5, 4, "Action: PTZ %s, %s", "Action: PTZ up stop, %s"},
    {1061, 1469, 350, 84, 35, 15, 15, "right_up", 7, 6, "Action: PTZ %s, %s", "Action: PTZ up stop, %s"},
    {1062, 1470, 351, 33, 80, 15, 15, "left_down", 6, 5, "Action: PTZ %s, %s", "Action: PTZ up stop, %s"},
    {1063, 1471, 352, 81, 80, 15, 15, "right_down", 8, 7, "Action: PTZ %s, %s", "Action: PTZ up stop, %s"},
    {1424, 1472, 353, 50, 49, 31, 31, "auto", kRelayPtzAutoStart, 2, "Action: PTZ %s, %s", nullptr},
};

// The lens commands of the XML road.
const char* LensCommand(int nButton)
{
    // Only the six lens buttons have a command here; null marks every other button as not a lens
    // button.
    switch (nButton) {
    case PAD_IRIS_PLUS: return "IrisOpenAutoOff";
    case PAD_IRIS_MINUS: return "IrisCloseAutoOff";
    case PAD_FOCUS_PLUS: return "FocusFarAutoOff";
    case PAD_FOCUS_MINUS: return "FocusNearAutoOff";
    case PAD_ZOOM_PLUS: return "zoomtele";
    case PAD_ZOOM_MINUS: return "zoomwide";
    default: return nullptr;
    }
}

bool IsDirection(int b) { return b >= PAD_UP && b <= PAD_DOWN; }
// PAD_AUTO is inside this range, so its press is built as a diagonal with the action "auto".
bool IsDiagonal(int b) { return b >= PAD_LEFT_UP && b <= PAD_AUTO; }

std::string Cmd(const std::string& name) { return "<cmd>" + name + "</cmd>"; }
std::string Elem(const char* tag, const std::string& value) { return std::string("<") + tag + ">" + value + "</" + tag + ">"; }
std::string Range(int sh, int sm, int eh, int em)
{
    char buf[64];
    // Two-digit fields, e.g. 7,5,18,30 gives "<r><b>07:05</b><e>18:30</e></r>".
    std::snprintf(buf, sizeof buf, "<r><b>%02d:%02d</b><e>%02d:%02d</e></r>", sh, sm, eh, em);
    return buf;
}

struct AdvanceInfo {
    int nLabelId;
    const char* szCommand;
    int nTabs;
    int nSpaces;
    const char* szAction;   // protocol library action, or nullptr: the XML text always
};

// Indexed by combo position 0..39. Each row's tab and blank counts are that command's own
// separator; e.g. position 0 puts 3 tabs and 15 blanks before "<cmd>BLCOff</cmd>" and again before
// "</xml>". Only ScanOn and ScanOff name a library action.
const AdvanceInfo kAdvance[kPtzAdvanceStandard] = {
    {360, "BLCOff", 3, 15, nullptr},     {361, "BLCOn", 6, 2, nullptr},       {362, "MirrorOff", 6, 2, nullptr},
    {363, "MirrorOn", 6, 2, nullptr},    {364, "FreezeOff", 6, 2, nullptr},   {365, "FreezeOn", 6, 2, nullptr},
    {366, "StepsZOff", 6, 2, nullptr},   {367, "StepsZOn", 6, 2, nullptr},    {368, "ScreenOff", 6, 2, nullptr},
    {369, "ScreenOn", 6, 2, nullptr},    {370, "Min.SenOff", 6, 2, nullptr},  {371, "Min.SenOn", 6, 2, nullptr},
    {372, "ILLOff", 6, 2, nullptr},      {373, "ILLOn", 6, 2, nullptr},       {374, "CamReset", 6, 2, nullptr},
    {375, "AWBOn", 6, 2, nullptr},       {376, "AWBOff", 6, 2, nullptr},      {377, "RWB", 6, 2, nullptr},
    {378, "BWB", 6, 2, nullptr},         {379, "MWB", 6, 2, nullptr},         {380, "GWB", 6, 2, nullptr},
    {381, "InitSet", 6, 2, nullptr},     {382, "Menu", 6, 2, nullptr},        {389, "Orbit", 6, 2, nullptr},
    {390, "OrbitStop", 6, 2, nullptr},   {391, "ScanBegin", 6, 2, nullptr},   {392, "ScanEnd", 6, 2, nullptr},
    {393, "ScanOn", 7, 2, "AutoScan"},   {394, "ScanOff", 7, 2, "stop"},      {395, "TrackOn", 6, 2, nullptr},
    {396, "TrackOff", 6, 2, nullptr},    {397, "PathOn", 6, 2, nullptr},      {398, "PathOff", 6, 2, nullptr},
    {399, "Wiper1On", 6, 2, nullptr},    {423, "Wiper1Off", 6, 2, nullptr},   {424, "Wiper2On", 6, 2, nullptr},
    {425, "Wiper2Off", 6, 2, nullptr},   {1409, "BLCAuto", 6, 2, nullptr},    {1410, "WDROn", 6, 2, nullptr},
    {1411, "WDROff", 6, 2, nullptr},
};

// Positions 40..57 (kPtzAdvanceCount minus kPtzAdvanceStandard, 18 entries) have a library action
// only and no XML text.
const char* const kAssistActions[kPtzAdvanceCount - kPtzAdvanceStandard] = {
    "Open1", "Close1", "Open2", "Close2", "Open3", "Close3", "Open4", "Close4", "Open5",
    "Close5", "Open6", "Close6", "Open7", "Close7", "Open8", "Close8", "Open9", "Close9",
};

} // namespace

std::string PtzCommandText(int nTabs, int nSpaces, std::initializer_list<std::string> elements)
{
    // E.g. nTabs 2, nSpaces 1 and one element "<cmd>x</cmd>" give "<xml>\t\t <cmd>x</cmd>\t\t
    // </xml>".
    const std::string sep = std::string(static_cast<size_t>(nTabs), '\t') + std::string(static_cast<size_t>(nSpaces), ' ');
    std::string out = "<xml>";
    for (const std::string& e : elements)
        out += sep + e;
    return out + sep + "</xml>";
}

// Any out-of-range button yields row 0, the up button, instead of reading outside the table.
const PtzPadInfo& PtzPad(int nButton) { return kPad[nButton >= 0 && nButton < PAD_COUNT ? nButton : 0]; }

std::string PtzPadPressText(int nButton, int nPan, int nTilt)
{
    // The order matters. Directions come first, with pan and tilt speeds at 8 tabs and 3 blanks;
    // e.g. PAD_LEFT with 5,4 gives cmd "left", panspeed 5, tiltspeed 4. Lens buttons follow with
    // no speeds, then diagonals and auto; anything else gives "".
    if (IsDirection(nButton))
        return PtzCommandText(8, 3, {Cmd(kPad[nButton].szAction), Elem("panspeed", std::to_string(nPan)),
                                     Elem("tiltspeed", std::to_string(nTilt))});
    if (const char* lens = LensCommand(nButton))
        return PtzCommandText(8, 3, {Cmd(lens)});
    if (IsDiagonal(nButton))
        return PtzDiagonalText(kPad[nButton].szAction, nPan, nTilt);
    return {};
}

std::string PtzPadReleaseText(int nButton)
{
    if (IsDirection(nButton))
        return PtzCommandText(8, 2, {Cmd("stop")});
    if (LensCommand(nButton))
        return PtzCommandText(8, 3, {Cmd("stop")});
    // PAD_AUTO is left out here, so its release returns an empty string.
    if (nButton >= PAD_LEFT_UP && nButton <= PAD_RIGHT_DOWN)
        return PtzCommandText(9, 2, {Cmd("stop")});
    return {};   // the auto button's release sends nothing
}

std::string PtzDiagonalText(const char* szAction, int nPan, int nTilt)
{
    // A null action becomes an empty <cmd></cmd> element instead of being passed to std::string.
    return PtzCommandText(9, 3, {Cmd(szAction ? szAction : ""), Elem("panspeed", std::to_string(nPan)),
                                 Elem("tiltspeed", std::to_string(nTilt))});
}

std::string PtzStopMoveText() { return PtzCommandText(7, 2, {Cmd("stop")}); }

// Returns 0 for out-of-range positions, including assist positions 40..57.
int PtzAdvanceLabel(int nPos) { return nPos >= 0 && nPos < kPtzAdvanceStandard ? kAdvance[nPos].nLabelId : 0; }

std::string PtzAdvanceText(int nPos)
{
    if (nPos < 0 || nPos >= kPtzAdvanceStandard)
        return {};
    const AdvanceInfo& a = kAdvance[nPos];
    return PtzCommandText(a.nTabs, a.nSpaces, {Cmd(a.szCommand)});
}

const char* PtzAdvanceProtocolAction(int nPos)
{
    // Standard positions return their table entry, which is nullptr for all but ScanOn and
    // ScanOff; assist positions map to the Open and Close names.
    if (nPos >= 0 && nPos < kPtzAdvanceStandard)
        return kAdvance[nPos].szAction;
    if (nPos >= kPtzAdvanceStandard && nPos < kPtzAdvanceCount)
        return kAssistActions[nPos - kPtzAdvanceStandard];
    return nullptr;
}

std::string PtzCallPresetText(const std::string& strPreset)
{
    return PtzCommandText(7, 3, {Cmd("callpreset"), Elem("preset", strPreset)});
}

std::string PtzPageCallPresetText(const std::string& strPreset)
{
    return PtzCommandText(6, 3, {Cmd("callpreset"), Elem("preset", strPreset)});
}

std::string PtzPageAddPresetText(int nPreset)
{
    // E.g. preset 3 gives <cmd>setpreset</cmd>, <preset>3</preset>, <flag>1</flag>, each preceded
    // by seven tabs and two blanks.
    return PtzCommandText(7, 2, {Cmd("setpreset"), Elem("preset", std::to_string(nPreset)), Elem("flag", "1")});
}

std::string PtzPageRemovePresetText(const std::string& strPreset)
{
    return PtzCommandText(6, 3, {Cmd("clearpreset"), Elem("preset", strPreset)});
}

std::string PtzHomingAddText(int nRule, int sh, int sm, int eh, int em)
{
    // The timed add texts end with the time range; e.g. rule 2 from 8:00 to 17:30 ends with
    // <r><b>08:00</b><e>17:30</e></r>.
    return PtzCommandText(6, 2, {Cmd("setpreset"), Elem("preset", std::to_string(nRule)), Elem("flag", "1"),
                                 Range(sh, sm, eh, em)});
}

std::string PtzHomingRemoveText(const std::string& strRule)
{
    return PtzCommandText(5, 3, {Cmd("clearpreset"), Elem("preset", strRule)});
}

std::string PtzPatrolAddText(int nRule, int sh, int sm, int eh, int em)
{
    return PtzCommandText(6, 2, {Cmd("SetOrbit"), Elem("preset", std::to_string(nRule)), Elem("flag", "1"),
                                 Range(sh, sm, eh, em)});
}

std::string PtzPatrolRemoveText(int nRule)
{
    return PtzCommandText(5, 3, {Cmd("DelOrbit"), Elem("preset", std::to_string(nRule))});
}

std::string PtzScanAddText(int nRule, int sh, int sm, int eh, int em)
{
    return PtzCommandText(6, 2, {Cmd("SetScan"), Elem("preset", std::to_string(nRule)), Elem("flag", "1"),
                                 Range(sh, sm, eh, em)});
}

std::string PtzScanRemoveText(int nRule)
{
    return PtzCommandText(4, 3, {Cmd("DelScan"), Elem("preset", std::to_string(nRule))});
}

// Fixed texts written out whole, with no separator between elements.
const char kPtzPatrolRun[] = "<xml><cmd>Orbit</cmd></xml>";
const char kPtzPatrolStop[] = "<xml><cmd>OrbitStop</cmd></xml>";
const char kPtzScanBegin[] = "<xml><cmd>ScanBegin</cmd></xml>";
const char kPtzScanEnd[] = "<xml><cmd>ScanEnd</cmd></xml>";
const char kPtzScanRun[] = "<xml><cmd>ScanOn</cmd></xml>";
const char kPtzScanStop[] = "<xml><cmd>ScanOff</cmd></xml>";
const char kPtzPresetListRequest[] = "<xml>\n<cmd>GetPresetList</cmd>\n</xml>";

std::string KeyboardTransFrame(const unsigned char* pBytes, int nLength)
{
    std::string out = "<xml>\n<cmd>trans</cmd>\n<data>";
    char hex[3];
    // At most 16 bytes are written; a length of 0 or less gives an empty <data></data>. E.g. bytes
    // 0xA0, 0x01 give "a001".
    for (int i = 0; i < nLength && i < 16; ++i) {
        // Reading an unsigned char keeps each value at 00..ff, so hex[3] holds the two digits and
        // the terminator.
        std::snprintf(hex, sizeof hex, "%02x", pBytes[i]);
        out += hex;
    }
    return out + "</data>\n</xml>";
}
