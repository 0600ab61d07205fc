// Pelco-D and Pelco-P frames for the client's PTZ actions, written as "trans" command texts.
//
// Pelco-D: FF, address, command 1, command 2, data 1, data 2, checksum (sum of bytes 1 to 5 modulo
// 256). Pelco-P: A0, address, data 1 to data 4, AF, checksum (XOR of bytes 0 to 6). Camera 1 is
// address 0x01 in Pelco-D and 0x00 in Pelco-P. Pan and tilt speeds 1 to 10 become 0x06 to 0x3F.
#include "components/pantiltproto/PanTiltProto.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#define PTZ_EXPORT __attribute__((visibility("default")))

namespace {

enum Protocol { PELCO_D = 0, PELCO_P = 1 };
std::atomic<int> g_protocol{PELCO_D};

// One command before it is put into a protocol's frame: the lens and movement switches of a
// standard command, or the code and value of an extended command.
struct PtzCommand {
    bool extended = false;
    uint8_t code = 0;     // extended command (odd: the low bit marks it)
    uint8_t value = 0;    // extended command's value
    bool up = false, down = false, left = false, right = false;
    bool tele = false, wide = false;
    bool irisOpen = false, irisClose = false;
    bool focusFar = false, focusNear = false;
    bool autoScan = false;
    uint8_t pan = 0, tilt = 0;
};

// Extended command codes, the same in both protocols.
constexpr uint8_t kGotoPreset = 0x07;
constexpr uint8_t kSetAux = 0x09;
constexpr uint8_t kClearAux = 0x0B;
constexpr uint8_t kPatternStart = 0x1F;
constexpr uint8_t kRunPattern = 0x23;

uint8_t ScaleSpeed(int speed)
{
    if (speed < 1)
        speed = 1;
    if (speed > 10)
        speed = 10;
    return static_cast<uint8_t>((speed * 0x3F + 5) / 10);
}

PtzCommand Extended(uint8_t code, int value)
{
    PtzCommand c;
    c.extended = true;
    c.code = code;
    c.value = static_cast<uint8_t>(value);
    return c;
}

// The command of an action; false for an unknown action or a value out of its range.
bool CommandOf(const char* action, int a, int b, PtzCommand& c)
{
    struct Move {
        const char* name;
        bool up, down, left, right;
    };
    static const Move kMoves[] = {
        {"up", true, false, false, false},       {"down", false, true, false, false},
        {"left", false, false, true, false},     {"right", false, false, false, true},
        {"left_up", true, false, true, false},   {"right_up", true, false, false, true},
        {"left_down", false, true, true, false}, {"right_down", false, true, false, true},
    };
    for (const Move& m : kMoves) {
        if (std::strcmp(action, m.name) == 0) {
            c.up = m.up;
            c.down = m.down;
            c.left = m.left;
            c.right = m.right;
            // A speed goes only with the axis that moves.
            if (m.left || m.right)
                c.pan = ScaleSpeed(a);
            if (m.up || m.down)
                c.tilt = ScaleSpeed(b);
            return true;
        }
    }
    // The camera's own auto pan (auto scan); a stop ends it like any movement.
    if (std::strcmp(action, "auto") == 0 || std::strcmp(action, "AutoScan") == 0) {
        c.autoScan = true;
        return true;
    }
    if (std::strcmp(action, "stop") == 0)
        return true;
    // The lens. The pad's zoom + button sends "Zoom-" and its zoom - button "Zoom+": each name
    // moves the lens the way that button's command text does (zoom + is tele).
    struct Lens {
        const char* name;
        bool PtzCommand::*bit;
    };
    static const Lens kLens[] = {
        {"Iris+", &PtzCommand::irisOpen},  {"Iris-", &PtzCommand::irisClose}, {"Focus+", &PtzCommand::focusFar},
        {"Focus-", &PtzCommand::focusNear}, {"Zoom-", &PtzCommand::tele},      {"Zoom+", &PtzCommand::wide},
    };
    for (const Lens& l : kLens) {
        if (std::strcmp(action, l.name) == 0) {
            c.*(l.bit) = true;
            return true;
        }
    }
    if (std::strcmp(action, "PreCall") == 0) {
        if (b < 1 || b > 255)
            return false;
        c = Extended(kGotoPreset, b);
        return true;
    }
    // Scans are the camera's patterns 0 to 7: a scan runs as its pattern, and a stop ends it.
    if (std::strcmp(action, "ActScan") == 0 || std::strcmp(action, "StopScan") == 0) {
        if (a < 0 || a > 7)
            return false;
        if (action[0] == 'A')
            c = Extended(kRunPattern, a);
        return true;
    }
    // Programming a scan: SetScan starts recording the pattern, AddScan calls the preset that
    // becomes its next stop while it records. Presets 81 to 99 are the cameras' function presets.
    if (std::strcmp(action, "SetScan") == 0) {
        if (a < 0 || a > 255)
            return false;
        c = Extended(kPatternStart, a);
        return true;
    }
    if (std::strcmp(action, "AddScan") == 0) {
        if (a < 0 || a > 7 || b < 1 || b > 254 || (b >= 81 && b <= 99))
            return false;
        c = Extended(kGotoPreset, b);
        return true;
    }
    // The camera's auxiliary switches 1 to 9.
    for (const char* prefix : {"Open", "Close"}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(action, prefix, n) == 0 && action[n] >= '1' && action[n] <= '9' && action[n + 1] == 0) {
            c = Extended(prefix[0] == 'O' ? kSetAux : kClearAux, action[n] - '0');
            return true;
        }
    }
    return false;
}

int PelcoD(int addr, const PtzCommand& c, uint8_t* out)
{
    uint8_t cmd1 = 0, cmd2 = 0, d1 = 0, d2 = 0;
    if (c.extended) {
        cmd2 = c.code;
        d2 = c.value;
    } else {
        // Command 1: sense and auto scan (together: auto scan on), iris close, iris open, focus near.
        cmd1 = static_cast<uint8_t>((c.autoScan ? 0x90 : 0) | (c.irisClose << 2) | (c.irisOpen << 1) | c.focusNear);
        // Command 2: focus far, zoom wide, zoom tele, down, up, left, right; bit 0 stays 0.
        cmd2 = static_cast<uint8_t>((c.focusFar << 7) | (c.wide << 6) | (c.tele << 5) | (c.down << 4) | (c.up << 3) |
                                    (c.left << 2) | (c.right << 1));
        d1 = c.pan;
        d2 = c.tilt;
    }
    out[0] = 0xFF;
    out[1] = static_cast<uint8_t>(addr);
    out[2] = cmd1;
    out[3] = cmd2;
    out[4] = d1;
    out[5] = d2;
    out[6] = static_cast<uint8_t>(out[1] + out[2] + out[3] + out[4] + out[5]);
    return 7;
}

int PelcoP(int addr, const PtzCommand& c, uint8_t* out)
{
    uint8_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    if (c.extended) {
        d2 = c.code;
        d4 = c.value;
    } else {
        // Data 1: auto scan, iris close, iris open, focus near, focus far.
        d1 = static_cast<uint8_t>((c.autoScan << 5) | (c.irisClose << 3) | (c.irisOpen << 2) | (c.focusNear << 1) |
                                  c.focusFar);
        // Data 2: zoom wide, zoom tele, down, up, left, right; bit 0 stays 0.
        d2 = static_cast<uint8_t>((c.wide << 6) | (c.tele << 5) | (c.down << 4) | (c.up << 3) | (c.left << 2) |
                                  (c.right << 1));
        d3 = c.pan;
        d4 = c.tilt;
    }
    out[0] = 0xA0;
    out[1] = static_cast<uint8_t>(addr - 1);
    out[2] = d1;
    out[3] = d2;
    out[4] = d3;
    out[5] = d4;
    out[6] = 0xAF;
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i)
        x ^= out[i];
    out[7] = x;
    return 8;
}

} // namespace

extern "C" PTZ_EXPORT int GetPtzProtocolData(int nPtzAddr, const char* szAction, int a, int b, char* pOut)
{
    if (!szAction || !pOut || nPtzAddr < 1 || nPtzAddr > 255)
        return -1;
    PtzCommand c;
    if (!CommandOf(szAction, a, b, c))
        return -1;
    uint8_t frame[8];
    const int n = g_protocol.load() == PELCO_P ? PelcoP(nPtzAddr, c, frame) : PelcoD(nPtzAddr, c, frame);
    char hex[2 * sizeof frame + 1];
    for (int i = 0; i < n; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", frame[i]);
    const int len = std::snprintf(pOut, PTZ_PROTOCOL_OUT_SIZE, "<xml>\n<cmd>trans</cmd>\n<data>%s</data>\n</xml>", hex);
    return len;
}

extern "C" PTZ_EXPORT int SetPtzProtocolName(const char* szName)
{
    if (!szName || !*szName || strcasecmp(szName, PTZ_PROTOCOL_PELCO_D) == 0) {
        g_protocol = PELCO_D;
        return 0;
    }
    if (strcasecmp(szName, PTZ_PROTOCOL_PELCO_P) == 0) {
        g_protocol = PELCO_P;
        return 0;
    }
    g_protocol = PELCO_D;
    return -1;
}
