// The XML guard against the parser it guards: whatever text the guard lets through, the parser
// builds no element deeper, and no element with more attributes, than the limits allow. The
// parser is run on the text itself, so a text that makes it go deeper (even one it then refuses
// halfway, whose half tree is kept here) shows up. Small limits let short inputs reach them.
#include "platform/XmlGuard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tinyxml.h>
#include <utility>
#include <vector>

namespace {

constexpr XmlLimits kLimits{1u << 16, 4, 3};

// The deepest element and the most attributes of one element, counted without recursion.
void Measure(const TiXmlNode* top, int& depth, int& attributes)
{
    std::vector<std::pair<const TiXmlNode*, int>> stack{{top, 0}};
    while (!stack.empty()) {
        auto [node, d] = stack.back();
        stack.pop_back();
        if (const TiXmlElement* e = node->ToElement()) {
            depth = std::max(depth, d);
            int n = 0;
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
                ++n;
            attributes = std::max(attributes, n);
        }
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
            stack.emplace_back(c, d + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (CheckXmlText(text, kLimits) != XmlRefusal::None)
        return 0;
    TiXmlDocument raw;
    raw.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    int depth = 0, attributes = 0;
    Measure(&raw, depth, attributes);
    if (depth > kLimits.maxDepth || attributes > kLimits.maxAttributes)
        __builtin_trap();
    // The guarded road gives the same document, or none when the parser found an error.
    TiXmlDocument doc;
    const XmlRefusal r = ParseGuardedXml(text, doc, kLimits);
    if (r != (raw.Error() ? XmlRefusal::Malformed : XmlRefusal::None))
        __builtin_trap();
    TiXmlPrinter a, b;
    doc.Accept(&a);
    if (!raw.Error()) {
        raw.Accept(&b);
        if (a.Str() != b.Str())
            __builtin_trap();
    } else if (doc.FirstChild()) {
        __builtin_trap();
    }
    return 0;
}
