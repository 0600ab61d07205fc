// A device's preset list as the PTZ panel reads it ("count^item^item^..."), then a typed preset
// text checked against the reply's items. The input up to its first zero byte is the reply, the
// rest the typed text (the reply itself when there is no zero byte). Every text stays within its
// field, no list holds more items than the reply carries, and the check gives one of its results.
#include "ptz/PtzPresetReply.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ZeroEnded(const char* text, size_t size) { return strnlen(text, size) < size; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string input(bytes, size);
    const size_t zero = input.find('\0');
    const std::string reply = input.substr(0, zero);
    const std::string typed = zero == std::string::npos ? reply : input.substr(zero + 1);

    std::vector<PtzPresetEntry> presets(1);
    std::vector<PtzTimedEntry> homing, patrol, scan;
    const int r = ParsePtzPresetReply(reply.c_str(), presets, homing, patrol, scan);
    const size_t marks = static_cast<size_t>(std::count(reply.begin(), reply.end(), '^'));
    if (r != (marks == 0 ? -2 : 0))
        __builtin_trap();
    if (r == -2 && presets.size() != 1)
        __builtin_trap();   // a reply without a mark keeps the lists
    if (r == 0) {
        // Each item between two marks fills one list (a homing rule also its preset).
        if (presets.size() + patrol.size() + scan.size() > marks - 1 || homing.size() > presets.size())
            __builtin_trap();
        for (const PtzPresetEntry& p : presets)
            if (!ZeroEnded(p.text, sizeof p.text))
                __builtin_trap();
        for (const auto* list : {&homing, &patrol, &scan})
            for (const PtzTimedEntry& e : *list)
                if (!ZeroEnded(e.text, sizeof e.text))
                    __builtin_trap();
    }

    // One item alone as a timed rule.
    PtzTimedEntry entry;
    ParsePtzTimedEntry(reply.c_str(), entry, '#');

    // The items as the panel lists them for the check: the texts between the marks after the count.
    std::vector<std::string> items;
    if (r == 0) {
        std::string rest = reply.substr(reply.find('^') + 1);
        for (size_t mark = rest.find('^'); mark != std::string::npos && mark > 0; mark = rest.find('^')) {
            items.push_back(rest.substr(0, mark));
            rest.erase(0, mark + 1);
        }
    }
    for (bool loaded : {false, true}) {
        const int c = CheckPtzPresetText(typed, items, loaded);
        if (c < PRESET_TEXT_CONFLICT || c > PRESET_TEXT_PROTOCOL)
            __builtin_trap();
    }
    return 0;
}
