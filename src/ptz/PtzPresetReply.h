// A device's preset list (`PtzPresetReply`: "count^item^item^...") and its items: presets, timed
// homing rules (N#hh:mm-hh:mm) and timed patrol and line-scan rules (the same with the letter s or
// o in front); the check of a typed preset text against the rules a device listed; and the rule
// arithmetic of the PTZ pages (time overlap, lowest free number). No widgets here.
#pragma once

#include <string>
#include <vector>

// One preset of a preset list.
struct PtzPresetEntry {
    char text[64] = {};
};

// One timed rule: its number and its daily range, and the item as the device listed it.
struct PtzTimedEntry {
    int preset = 0;
    int startHour = 0;
    int startMinute = 0;
    int endHour = 0;
    int endMinute = 0;
    char text[64] = {};
};

// Parses a reply into the four lists (cleared first). -1 without a text, -2 when the text holds
// no '^' (the lists keep their contents), 0 when parsed.
int ParsePtzPresetReply(const char* szText, std::vector<PtzPresetEntry>& presets, std::vector<PtzTimedEntry>& homing,
                        std::vector<PtzTimedEntry>& patrol, std::vector<PtzTimedEntry>& scan);
// Fills the five numbers of a rule from "N#hh:mm-hh:mm" (`sep` is '#'); a missing mark gives 0.
void ParsePtzTimedEntry(const char* szText, PtzTimedEntry& entry, char sep);

// True when the text is 1 to 260 decimal digits and nothing else.
bool PtzIsNumber(const std::string& text);

// Result of checking a typed preset text.
enum PtzPresetCheck {
    PRESET_TEXT_PROTOCOL = 2,     // a raw protocol text (only while the protocol library is loaded)
    PRESET_TEXT_TIMED = 1,        // a valid timed rule, or a change of a listed rule
    PRESET_TEXT_NUMBER = 0,       // a plain number
    PRESET_TEXT_MALFORMED = -1,
    PRESET_TEXT_BAD_TIME = -2,
    PRESET_TEXT_CONFLICT = -3,    // overlaps a listed rule of a conflicting kind
};
// Checks a text against the items of the last reply (`items`, in reply order). A rule is matched
// to a listed one by its first two characters.
int CheckPtzPresetText(const std::string& text, const std::vector<std::string>& items, bool bProtocolLoaded);

// True when the ranges [a1, a2] and [b1, b2] (minutes of the day) conflict: they share a start or
// an end, or one reaches into the other. Ranges that only touch do not conflict.
bool IsTimeOverlap(int a1, int a2, int b1, int b2);
// The lowest number 1..8 that no rule carries; 0 when all are taken.
int LowestFreeRuleNumber(const std::vector<PtzTimedEntry>& rules);
// The lowest number 1..255 that no preset text names; 0 when all are taken.
int LowestFreePresetNumber(const std::vector<PtzPresetEntry>& presets);

// The kinds of timed rules, and what an Add on a timed page decides: the message to show (0 when
// the rule may be added), the text of a conflicting rule of the other kind for messages 1494 and
// 1495, and the number of the new rule (0: none free, the press ends silently).
enum PtzRuleKind { PTZ_RULE_HOMING, PTZ_RULE_PATROL, PTZ_RULE_SCAN };
struct PtzRuleAddCheck {
    int nMessage = 0;
    std::string strConflict;
    int nNumber = 0;
};
// `s` and `e` are the new rule's start and end in minutes of the day; `nPresets` the number of
// presets the device listed. Homing rules are checked against homing rules only; patrol and scan
// rules against both patrol and scan rules.
PtzRuleAddCheck CheckPtzRuleAdd(PtzRuleKind kind, int s, int e, const std::vector<PtzTimedEntry>& homing,
                                const std::vector<PtzTimedEntry>& patrol, const std::vector<PtzTimedEntry>& scan,
                                size_t nPresets);
