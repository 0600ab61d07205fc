#include "cloud/CloudXml.h"

#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <string>
#include <string_view>

namespace {

bool NameStart(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// The deepest element nesting of the text, counted over its tags (comments, declarations,
// processing instructions and CDATA skipped, quoted attribute values honoured). It errs on the
// high side for broken markup, which the parser refuses anyway.
int MaxDepth(std::string_view s)
{
    int depth = 0, deepest = 0;
    size_t i = 0;
    const size_t n = s.size();
    auto skipTo = [&](std::string_view end) {
        const size_t at = s.find(end, i);
        i = at == std::string_view::npos ? n : at + end.size();
    };
    while (i < n) {
        const size_t lt = s.find('<', i);
        if (lt == std::string_view::npos)
            break;
        i = lt + 1;
        if (i >= n)
            break;
        if (s.compare(i, 3, "!--") == 0) {
            skipTo("-->");
        } else if (s.compare(i, 8, "![CDATA[") == 0) {
            skipTo("]]>");
        } else if (s[i] == '?' || s[i] == '!') {
            skipTo(">");
        } else if (s[i] == '/') {
            skipTo(">");
            if (depth > 0)
                --depth;
        } else if (NameStart(s[i])) {
            // An element's start tag: up to its '>' outside quotes; "/>" closes it at once.
            char quote = 0;
            bool selfClosing = false;
            for (; i < n; ++i) {
                const char c = s[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = s[i - 1] == '/';
                    ++i;
                    break;
                }
            }
            if (!selfClosing && ++depth > deepest)
                deepest = depth;
        }
    }
    return deepest;
}

} // namespace

bool CloudParseXml(const char* text, size_t len, TiXmlDocument& doc)
{
    doc.Clear();
    doc.ClearError();
    if (!text || len > kCloudXmlMaxBytes)
        return false;
    std::string_view view(text, len);
    // Bytes after a NUL are not part of the text.
    view = view.substr(0, view.find('\0'));
    if (MaxDepth(view) > kCloudXmlMaxDepth)
        return false;
    if (IsValidUtf8(view))
        return ParseXmlText(std::string(view), doc);
    return ParseXmlText(ToValidUtf8(view), doc);
}
