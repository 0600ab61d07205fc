// Every PTZ command text the client sends, in one place and without widgets: the direction pad's
// texts with its table of buttons, the advanced functions, the call row, the four PTZ pages, the
// preset-list request and the keyboard's "trans" frame. A command text (`PtzCommandText`) is
// "<xml>", then each element preceded by the text's separator (tabs, then blanks), then the
// separator and "</xml>"; the separator belongs to each text and differs between them.
#pragma once

#include <initializer_list>
#include <string>

// "<xml>" + (sep + element)... + sep + "</xml>" with sep = `nTabs` tabs and `nSpaces` blanks.
std::string PtzCommandText(int nTabs, int nSpaces, std::initializer_list<std::string> elements);

// ---- direction pad ----

// The fifteen pad buttons, in hit-test order.
enum PtzPadButton {
    PAD_UP, PAD_LEFT, PAD_RIGHT, PAD_DOWN,
    PAD_IRIS_PLUS, PAD_IRIS_MINUS, PAD_FOCUS_PLUS, PAD_FOCUS_MINUS, PAD_ZOOM_PLUS, PAD_ZOOM_MINUS,
    PAD_LEFT_UP, PAD_RIGHT_UP, PAD_LEFT_DOWN, PAD_RIGHT_DOWN, PAD_AUTO,
    PAD_COUNT
};

// What a pad button is: its control, tip (string) and picture, its place in the panel, and what
// a press does on each road.
struct PtzPadInfo {
    int nCtrlId;
    int nTipId;
    int nImageId;
    int x, y, w, h;
    const char* szAction;   // protocol library action of a press
    int nRelayCode;         // RelayPtzCode of a press (a release sends 9)
    int nOnvifDir;          // OnvifPtzDir of a press: 0..7 a move, 8/9 a zoom, -1 no ONVIF road
    const char* szPressLog; // log line of a press and of a release (each with the command text)
    const char* szReleaseLog;
};
const PtzPadInfo& PtzPad(int nButton);

constexpr int kRelayPtzStop = 9;
constexpr int kRelayPtzAutoStart = 3;

// The XML text of a press (speeds 1 to 10 where the text carries them) and of a release.
std::string PtzPadPressText(int nButton, int nPan, int nTilt);
std::string PtzPadReleaseText(int nButton);
// The diagonal form with an action name and the speeds (diagonals, and the auto button's start
// "auto" and stop "stop").
std::string PtzDiagonalText(const char* szAction, int nPan, int nTilt);
// The stop of CPTZDlg::StopPtzMove.
std::string PtzStopMoveText();

// ---- advanced functions ----

constexpr int kPtzAdvanceStandard = 40;   // positions 0..39 filled by FillAdvanceCombo
constexpr int kPtzAdvanceCount = 58;      // with the 18 assist entries of the protocol page
// String id of the label of a standard position.
int PtzAdvanceLabel(int nPos);
// The XML text of a position, "" for positions without one (40..57 and out of range).
std::string PtzAdvanceText(int nPos);
// The protocol library's action of a position ("AutoScan", "stop", "Open1".."Close9"), or
// nullptr for a position that always sends its XML text.
const char* PtzAdvanceProtocolAction(int nPos);

// ---- call row ----

std::string PtzCallPresetText(const std::string& strPreset);

// ---- PTZ pages ----

std::string PtzPageCallPresetText(const std::string& strPreset);
std::string PtzPageAddPresetText(int nPreset);
std::string PtzPageRemovePresetText(const std::string& strPreset);
std::string PtzHomingAddText(int nRule, int sh, int sm, int eh, int em);
std::string PtzHomingRemoveText(const std::string& strRule);
std::string PtzPatrolAddText(int nRule, int sh, int sm, int eh, int em);
std::string PtzPatrolRemoveText(int nRule);
std::string PtzScanAddText(int nRule, int sh, int sm, int eh, int em);
std::string PtzScanRemoveText(int nRule);
extern const char kPtzPatrolRun[];
extern const char kPtzPatrolStop[];
extern const char kPtzScanBegin[];
extern const char kPtzScanEnd[];
extern const char kPtzScanRun[];
extern const char kPtzScanStop[];

// ---- requests and frames ----

// The preset-list request, the one text with line feeds.
extern const char kPtzPresetListRequest[];
// `KeyboardTransFrame`: up to 16 bytes as lower-case hexadecimal in a "trans" command.
std::string KeyboardTransFrame(const unsigned char* pBytes, int nLength);
