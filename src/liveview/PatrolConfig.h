// Camera patrols as data: a patrol of a video window or of a TV-wall decoder is a list of points,
// each shown for its stay time. This holds the records, the file "Config/PatrolInfo.xml", the
// names patrol points give their channels, and the checks of the point editor, all without
// widgets, so the patrol page, the point editor, the video managers and the TV wall share them.
#pragma once

#include "platform/Text.h"
#include "platform/WinTypes.h"

#include <array>
#include <list>
#include <string>
#include <vector>

struct DevInfoRecord;
struct XrDeviceItem;

constexpr int kPatrolPanes = 16;

// One point: the decoder layout code ("0", "1", "9", "16"; empty for a window patrol), the stay
// time in seconds as text, and the channel of each pane (a window patrol uses pane 1; a decoder
// patrol's pane names end in ":MainStream" or ":SubStream").
struct PatrolConfigPoint {
    char szDispMode[Utf8Room(128)] = {};
    char szStayTime[Utf8Room(128)] = {};
    char szDevName[kPatrolPanes][Utf8Room(256)] = {};
};

// One patrol: its target ("Player-%d", "PlayerEx1-%d" .. "PlayerEx3-%d" for window n of a screen,
// or a decoder's DevName) and its points in order.
struct PatrolConfig {
    char szDecodeName[Utf8Room(256)] = {};
    std::list<PatrolConfigPoint> lstPoints;
};

// "Player-%d" for the main screen (nMonitor 0), "PlayerEx%d-%d" for extended screen nMonitor,
// window number n from 1.
std::string PatrolTargetName(int nMonitor, int n);

// Splits a pane text at its last colon into the name and the stream: "MainStream" 0,
// "SubStream" 1 (result 0). A text without a colon, or whose only colon is its first character,
// is the whole name with 1 (result -2); any other part after the last colon gives the whole text
// with 0 (result 0). -1 when an argument is missing.
int ParseStreamType(const char* szText, std::string* pName, int* pType);

// The name a patrol point gives a channel: the DevName, "%s:%s" of IPAddr and DevName for an
// NVR channel (DevType 4), and for an upstream relay item "%s:%s:%s" of owner MAC, address and
// name when it is an NVR channel (type 4), else "%s:%s" of owner MAC and name.
std::string PatrolPointName(const DevInfoRecord& dev);
std::string PatrolPointName(const XrDeviceItem& item);

// True for a MAC text "%02X-%02X-%02X-%02X-%02X-%02X" (either letter case).
bool IsMacText(const std::string& text);

// A point name taken apart: a relay point begins with the owner MAC of an upstream node; every
// other name is a local channel.
struct PatrolPointParts {
    bool bRelay = false;
    std::string strMac;       // relay: the owner MAC
    std::string strAddr;      // relay, three parts: the device address
    std::string strRight;     // the text after the last colon (the channel name), or the whole name
    int nChannel = 0;         // relay: the number after the last '-' of the right part
};
PatrolPointParts ParsePatrolPoint(const char* szName);

// ---- "Config/PatrolInfo.xml" ----

// The file's path under the program folder.
std::string PatrolInfoPath();
// Reads every patrol into `lst` (emptied first). 0 read; -1 when the default document was
// written in its place, or the file was refused (unreadable, or a text longer than its field),
// and `lst` stays empty.
int LoadPatrolInfoFile(std::list<PatrolConfig>& lst);
// Saves one target's rows (cells by column, as the patrol page holds them; nTab 0 window rows,
// 1 decoder rows): the first entry of that name leaves `lst`, the rows (when any) become a new
// entry at its end, and the file follows the same way. 0 saved; -1 when the file could not be
// loaded or written (the memory list holds the change already).
int SavePatrolTarget(std::list<PatrolConfig>& lst, const std::string& strName, int nTab,
                     const std::vector<std::vector<std::string>>& rows);

// ---- the point editor's checks ----

// What the editor's OK read from its fields.
struct PatrolPointInput {
    int nDevType = 0;            // 0 window patrol; 2 decoder, 5 multi-window decoder
    int bModify = 0;
    std::string strRowName;      // modify mode, window patrol: column 0 of the row modified
    std::string strStayTime;
    int nPanes = 1;              // decoder layout: 1, 4, 9 or 16 panes (1 when no radio is chosen)
    std::array<std::string, kPatrolPanes> strPane;   // trimmed
    std::array<int, 9> nStream{};                     // stream lists of panes 1..9: 0 main, 1 sub
};

// The first refusal of a point, or nMsg 0: 907 no stay time, 912 below 10 seconds, 908 no
// channel, 1467 (after strDuplicate) the same channel in two panes, 893 a window channel that a
// saved window patrol has, IDS_PATROL_TEXT_TOO_LONG (with strField and nLimit) a text longer than
// its field.
struct PatrolPointCheck {
    UINT nMsg = 0;
    std::string strDuplicate;
    UINT nFieldLabel = 0;
    size_t nLimit = 0;
};
constexpr UINT IDS_PATROL_TEXT_TOO_LONG = 60013;
PatrolPointCheck CheckPatrolPoint(const PatrolPointInput& in, const std::list<PatrolConfig>& saved);

// The layout code of a pane count: "0", "1", "9", "16".
const char* PatrolLayoutCode(int nPanes);
// Pane count of a layout code read as a number: 1 -> 4, 9 -> 9, 16 -> 16, anything else 1.
int PatrolPanesOfCode(const std::string& strCode);
// The cells of a decoder row (columns 0..17): layout code, stay time, then each used pane's name
// with ":SubStream" (sixteen panes, or a pane whose list chose the sub stream) or ":MainStream";
// panes without a name leave their column empty.
std::vector<std::string> DecoderRowCells(const PatrolPointInput& in);
