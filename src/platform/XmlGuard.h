// The one road by which XML reaches the parser: answers of devices, cameras and services, and the
// program's own files. TinyXML recurses once per nesting level and looks each attribute up among
// those before it, so a text is measured before it is parsed: its size, that it is UTF-8 without
// NUL, how deep its elements nest and how many attributes one element carries. The measuring
// walks the text the way the parser does, so no comment, quote or declaration can hide elements
// from it; what it cannot walk the same way it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class TiXmlDocument;

struct XmlLimits {
    size_t maxBytes;     // the text, without a leading byte-order mark
    int maxDepth;        // elements inside elements, the root counting 1
    int maxAttributes;   // attributes of one element
};

// Answers from outside: no device, camera or service answer comes near these.
inline constexpr XmlLimits kOutsideXmlLimits{size_t{1} << 20, 64, 256};
// The program's own files, which may be large but are never deep.
inline constexpr XmlLimits kFileXmlLimits{SIZE_MAX, 64, 256};

enum class XmlRefusal {
    None,
    TooLarge,
    NotText,            // a NUL, or not well-formed UTF-8
    TooDeep,
    TooManyAttributes,
    Malformed,          // not XML the parser reads the same way, or the parser's own error
};

// Whether `text` may go to the parser under `limits` (None), or why not. `text` is taken as it
// stands (a byte-order mark is not dropped here).
XmlRefusal CheckXmlText(std::string_view text, const XmlLimits& limits);

// Drops a leading UTF-8 byte-order mark, checks the text and parses it as UTF-8. On any refusal
// the document is left empty (a parser error keeps its description in the document).
XmlRefusal ParseGuardedXml(std::string_view text, TiXmlDocument& doc, const XmlLimits& limits = kOutsideXmlLimits);

// A short reason for a log line ("nested too deep", ...).
const char* XmlRefusalText(XmlRefusal r);
