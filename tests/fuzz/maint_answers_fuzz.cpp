// A device's answers to the maintenance page's version (1012) and storage (1014) queries as the
// page reads them, and the excerpt an unreadable one is logged with. Every text the page takes
// over is UTF-8 within its limit, no more storage entries than groups come out, and a log excerpt
// is short and holds no control character.
#include "devices/MaintAnswers.h"
#include "platform/LogText.h"
#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void CheckText(const std::string& s)
{
    if (s.size() > kMaintAnswerTextMax || !IsValidUtf8(s))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The sink hands the page a zero-ended text: it ends at the first NUL.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));

    std::string version;
    const char* why = nullptr;
    const MaintAnswerKind v = ReadMaintVersionAnswer(text.c_str(), version, &why);
    if (v == MaintAnswerKind::Unreadable && (why == nullptr || !version.empty()))
        __builtin_trap();
    CheckText(version);

    std::vector<MaintStorageEntry> entries;
    const MaintAnswerKind s = ReadMaintStorageAnswer(text.c_str(), entries);
    if (s != v || entries.size() > kMaintStorageGroups || (s != MaintAnswerKind::Response && !entries.empty()))
        __builtin_trap();
    for (const MaintStorageEntry& e : entries)
        for (const std::string* t : {&e.mounted, &e.total, &e.used, &e.free, &e.percent})
            CheckText(*t);

    const std::string shown = LogExcerpt(bytes);
    if (shown.size() > 4 * 256 + 32 || !IsValidUtf8(shown))
        __builtin_trap();
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F)
            __builtin_trap();
    return 0;
}
