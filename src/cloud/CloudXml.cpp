/*
 * Resets the document and parses at most kCloudXmlMaxBytes of a cloud answer through the XML
 * guard. The text is cut at its first NUL and converted to valid UTF-8 when needed.
 */
#include "cloud/CloudXml.h"

#include "platform/Text.h"

#include <string>
#include <string_view>

bool CloudParseXml(const char* text, size_t len, TiXmlDocument& doc)
{
    doc.Clear();
    doc.ClearError();
    if (!text || len > kCloudXmlMaxBytes)
        return false;
    std::string_view view(text, len);
    // Bytes after a NUL are not part of the text.
    view = view.substr(0, view.find('\0'));
    if (IsValidUtf8(view))
        return ParseGuardedXml(view, doc, kCloudXmlLimits) == XmlRefusal::None;
    return ParseGuardedXml(ToValidUtf8(view), doc, kCloudXmlLimits) == XmlRefusal::None;
}
