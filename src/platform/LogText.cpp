#include "platform/LogText.h"

#include "platform/Text.h"

#include <cstdio>

namespace {

// Bytes of the UTF-8 sequence a lead byte opens (0 for a byte that opens none).
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void AppendEscape(std::string& out, unsigned char c)
{
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

// Where the host part of an address that starts at `from` ends.
size_t AuthorityEnd(std::string_view s, size_t from)
{
    size_t i = from;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '/' || c == '?' || c == '#' || c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>')
            break;
        ++i;
    }
    return i;
}

} // namespace

std::string LogExcerpt(std::string_view text, size_t maxBytes)
{
    const size_t limit = text.size() < maxBytes ? text.size() : maxBytes;
    std::string out;
    out.reserve(limit + 32);
    size_t i = 0;
    while (i < limit) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            AppendEscape(out, c);
            ++i;
            continue;
        }
        const size_t len = SequenceLength(c);
        if (len == 1) {
            out += static_cast<char>(c);
            ++i;
        } else if (len && i + len <= text.size() && IsValidUtf8(text.substr(i, len))) {
            if (i + len > limit)
                break;   // a character the limit cuts is left out
            out.append(text.substr(i, len));
            i += len;
        } else {
            AppendEscape(out, c);
            ++i;
        }
    }
    if (limit < text.size())
        out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string MaskUrlCredentials(std::string_view text)
{
    std::string out;
    size_t done = 0;
    for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
        const size_t start = mark + 3;
        const size_t end = AuthorityEnd(text, start);
        const size_t at = text.substr(start, end - start).rfind('@');
        if (at == std::string_view::npos)
            continue;
        out.append(text.substr(done, start - done));
        out += "***:***";
        done = start + at;   // the '@' and the host stay
    }
    out.append(text.substr(done));
    return out;
}
