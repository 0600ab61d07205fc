/*
 * Parses a device's preset reply, a count then '^'-terminated items, into plain presets and
 * homing, patrol and scan rules. It also holds the pure checks the PTZ pages run before sending a
 * preset text or a timed rule. CheckPtzPresetText works on the raw reply items, while
 * CheckPtzRuleAdd and the lowest-free helpers work on the parsed lists. All numbers pass through
 * AtoiText, so a digit run too long for an int is clamped, not overflowed.
 */
#include "ptz/PtzPresetReply.h"

#include "app/Log.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// The C library's atoi on a text (leading blanks and sign, then digits; 0 when none), kept within
// int so that an endless digit run never overflows.
int AtoiText(const std::string& s)
{
    errno = 0;
    // strtol stops at the first non-digit, so "08:30" reads as 8 and "ab" as 0; on overflow it
    // returns LONG_MAX or LONG_MIN, which the clamps below bring to INT_MAX or INT_MIN.
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The whole item is kept in `text`, and the numbers are parsed after skipping the kind letter when
// there is one: "s3#08:00-09:30" gives rule 3 from 08:00 to 09:30.
PtzTimedEntry TimedEntry(const std::string& item, bool kindLetter)
{
    PtzTimedEntry e;
    CopyText(e.text, item);
    ParsePtzTimedEntry(kindLetter ? item.c_str() + 1 : item.c_str(), e, '#');
    return e;
}

// Minutes of the day of "hh:mm" at `pos` of `s` (hours at 0-1, minutes at 3-4), as atoi reads them.
int MinutesAt(const std::string& s, size_t pos)
{
    // A position past the end gives an empty part and so 0. A part of three characters or fewer
    // has no minutes. For "2#08:30-10:00" with '#' at 1, pos 2 reads 510 and pos 8 (1 + 7, past
    // "hh:mm-") reads 600.
    const std::string part = pos < s.size() ? s.substr(pos, 5) : std::string();
    const int h = AtoiText(part.substr(0, 2));
    const int m = part.size() > 3 ? AtoiText(part.substr(3, 2)) : 0;
    return h * 60 + m;
}

bool IsRuleKind(char c) { return c == 's' || c == 'o'; }

} // namespace

int ParsePtzPresetReply(const char* szText, std::vector<PtzPresetEntry>& presets, std::vector<PtzTimedEntry>& homing,
                        std::vector<PtzTimedEntry>& patrol, std::vector<PtzTimedEntry>& scan)
{
    if (!szText)
        return -1;
    std::string rest = szText;
    size_t mark = rest.find('^');
    if (mark == std::string::npos)
        return -2;
    presets.clear();
    homing.clear();
    patrol.clear();
    scan.clear();
    // At most `count` items are read, each ending at its '^'. A count of 0 or less reads none, and
    // items past the count are ignored. "3^5^2#08:00-09:00^s1#10:00-11:00^" gives preset 5, homing
    // rule 2 with preset 2, and patrol rule 1.
    const int count = AtoiText(rest.substr(0, mark));
    rest.erase(0, mark + 1);
    for (int i = 0; i < count; ++i) {
        mark = rest.find('^');
        if (mark == std::string::npos || mark == 0)
            break;
        const std::string item = rest.substr(0, mark);
        // The kind letters are searched in the whole item, so the 's' and 'o' tests run first and
        // win over the plain and homing forms.
        if (item.find('s') != std::string::npos) {
            patrol.push_back(TimedEntry(item, true));
        } else if (item.find('o') != std::string::npos) {
            scan.push_back(TimedEntry(item, true));
        } else if (item.find('#') == std::string::npos || item[0] == '#') {
            PtzPresetEntry p;
            CopyText(p.text, item);
            presets.push_back(p);
        } else {
            // A homing rule also names a preset, so its number is listed among the presets too.
            const PtzTimedEntry e = TimedEntry(item, false);
            homing.push_back(e);
            PtzPresetEntry p;
            CopyText(p.text, std::to_string(e.preset));
            presets.push_back(p);
        }
        rest.erase(0, mark + 1);
    }
    return 0;
}

void ParsePtzTimedEntry(const char* szText, PtzTimedEntry& entry, char sep)
{
    std::string s = szText ? szText : "";
    // Each take reads the number before the next mark and drops the text through that mark. A
    // missing mark gives 0 and leaves the text as it is. "3#08:00-09:30" leaves "08:00-09:30",
    // then "00-09:30", then "09:30", and finally "30" for the end minute.
    auto take = [&s](char m) {
        const size_t pos = s.find(m);
        if (pos == std::string::npos)
            return 0;
        const int v = AtoiText(s.substr(0, pos));
        s.erase(0, pos + 1);
        return v;
    };
    entry.preset = take(sep);
    entry.startHour = take(':');
    entry.startMinute = take('-');
    entry.endHour = take(':');
    entry.endMinute = AtoiText(s);
}

bool PtzIsNumber(const std::string& text)
{
    if (text.empty() || text.size() > 260)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int CheckPtzPresetText(const std::string& text, const std::vector<std::string>& items, bool bProtocolLoaded)
{
    // With the library loaded, any text holding '@' passes whatever else it holds.
    if (bProtocolLoaded && text.find('@') != std::string::npos)
        return PRESET_TEXT_PROTOCOL;
    const size_t hash = text.find('#');
    if (hash == std::string::npos)
        return PtzIsNumber(text) ? PRESET_TEXT_NUMBER : PRESET_TEXT_MALFORMED;
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return PRESET_TEXT_MALFORMED;
    const std::string start = text.substr(hash + 1, 5);
    const std::string end = text.substr(dash + 1, 5);
    if (start.size() != 5 || end.size() != 5 || start.find(':') == std::string::npos ||
        end.find(':') == std::string::npos)
        return PRESET_TEXT_BAD_TIME;
    const std::string sh = start.substr(0, 2), sm = start.substr(3, 2), eh = end.substr(0, 2), em = end.substr(3, 2);
    if (!PtzIsNumber(sh) || !PtzIsNumber(sm) || !PtzIsNumber(eh) || !PtzIsNumber(em))
        return PRESET_TEXT_BAD_TIME;
    WriteLog(6, "strSh=%s, strSm=%s, strEh=%s, strEm=%s", sh.c_str(), sm.c_str(), eh.c_str(), em.c_str());
    const int h1 = AtoiText(sh), m1 = AtoiText(sm), h2 = AtoiText(eh), m2 = AtoiText(em);
    if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59)
        return PRESET_TEXT_BAD_TIME;
    const int newStart = h1 * 60 + m1, newEnd = h2 * 60 + m2;
    if (newStart >= newEnd)
        return PRESET_TEXT_BAD_TIME;
    for (const std::string& item : items) {
        const size_t h = item.find('#');
        if (h == std::string::npos)
            continue;
        // A listed rule with the same first two characters, such as "s2" or "2#", counts as a
        // change of this rule, and the text passes without checking the rules after it.
        if (item.substr(0, 2) == text.substr(0, 2))
            return PRESET_TEXT_TIMED;   // a change of that rule
        const int itemStart = MinutesAt(item, h + 1), itemEnd = MinutesAt(item, h + 7);
        // The half-open test lets touching ranges pass. Conflicts count only within a group:
        // homing against homing, or patrol and scan against each other. "s2#09:00-10:00" (540-600)
        // conflicts with "o1#09:30-11:00" (570-660) but not with "1#09:30-11:00".
        if (newStart < itemEnd && newEnd > itemStart) {
            WriteLog(6, "strData.Left(1)=%s,  str.Left(1)=%s", text.substr(0, 1).c_str(), item.substr(0, 1).c_str());
            if (IsRuleKind(text[0]) == IsRuleKind(item[0]))
                return PRESET_TEXT_CONFLICT;
        }
        if (text[0] == item[0] && newStart == itemStart && newEnd == itemEnd)
            return PRESET_TEXT_CONFLICT;
    }
    return PRESET_TEXT_TIMED;
}

bool IsTimeOverlap(int a1, int a2, int b1, int b2)
{
    // [540, 600] and [600, 660] only touch, so no clause holds and the result is false. [540, 600]
    // and [540, 570] share a start, so they conflict.
    return a1 == b1 || a2 == b2 || (b1 < a1 && a1 < b2) || (b1 < a2 && a2 < b2) || (a1 < b1 && b1 < a2) ||
           (a1 < b2 && b2 < a2);
}

int LowestFreeRuleNumber(const std::vector<PtzTimedEntry>& rules)
{
    for (int n = 1; n <= 8; ++n) {
        bool taken = false;
        for (const PtzTimedEntry& r : rules)
            taken = taken || r.preset == n;
        if (!taken)
            return n;
    }
    return 0;
}

int LowestFreePresetNumber(const std::vector<PtzPresetEntry>& presets)
{
    std::vector<bool> taken(256, false);
    for (const PtzPresetEntry& p : presets) {
        const std::string t(p.text, TextLen(p.text));
        // Only all-digit texts claim a number, so rule-like texts are ignored. A huge digit run
        // clamps to INT_MAX and falls outside 1..255.
        if (PtzIsNumber(t)) {
            const int v = AtoiText(t);
            if (v >= 1 && v <= 255)
                taken[static_cast<size_t>(v)] = true;
        }
    }
    for (int n = 1; n <= 255; ++n)
        if (!taken[static_cast<size_t>(n)])
            return n;
    return 0;
}

namespace {

// The first rule of a list whose range conflicts with [s, e], or null.
const PtzTimedEntry* FirstConflict(const std::vector<PtzTimedEntry>& rules, int s, int e)
{
    for (const PtzTimedEntry& r : rules)
        if (IsTimeOverlap(s, e, r.startHour * 60 + r.startMinute, r.endHour * 60 + r.endMinute))
            return &r;
    return nullptr;
}

} // namespace

PtzRuleAddCheck CheckPtzRuleAdd(PtzRuleKind kind, int s, int e, const std::vector<PtzTimedEntry>& homing,
                                const std::vector<PtzTimedEntry>& patrol, const std::vector<PtzTimedEntry>& scan,
                                size_t nPresets)
{
    constexpr int kMaxReached = 1491, kEndNotLater = 1492, kTwoPresets = 1493, kScanConflict = 1494,
                  kPatrolConflict = 1495, kTimeConflict = 1511;
    PtzRuleAddCheck out;
    const std::vector<PtzTimedEntry>& own = kind == PTZ_RULE_HOMING ? homing : kind == PTZ_RULE_PATROL ? patrol : scan;
    // The first failing check decides, in this order: the own kind's limit of 8 rules, two presets
    // for a patrol, a start before the end, then the time conflicts.
    if (own.size() >= 8) {
        out.nMessage = kMaxReached;
        return out;
    }
    if (kind == PTZ_RULE_PATROL && nPresets < 2) {
        out.nMessage = kTwoPresets;
        return out;
    }
    if (s >= e) {
        out.nMessage = kEndNotLater;
        return out;
    }
    if (kind == PTZ_RULE_HOMING) {
        if (FirstConflict(homing, s, e)) {
            out.nMessage = kTimeConflict;
            return out;
        }
    } else if (kind == PTZ_RULE_PATROL) {
        if (FirstConflict(patrol, s, e)) {
            out.nMessage = kTimeConflict;
            return out;
        }
        // A clash with the other kind also returns that rule's text: a new patrol from 540 to 600
        // against "o1#09:30-11:00" gives 1494 with that text.
        if (const PtzTimedEntry* r = FirstConflict(scan, s, e)) {
            out.nMessage = kScanConflict;
            out.strConflict = r->text;
            return out;
        }
    } else {
        if (const PtzTimedEntry* r = FirstConflict(patrol, s, e)) {
            out.nMessage = kPatrolConflict;
            out.strConflict = r->text;
            return out;
        }
        if (FirstConflict(scan, s, e)) {
            out.nMessage = kTimeConflict;
            return out;
        }
    }
    out.nNumber = LowestFreeRuleNumber(own);
    return out;
}
