/*
 * Reads two device answers into plain strings. Root parses the text through ParseGuardedXml and
 * gives the root element or a reason. Each reader checks for a RESPONSE_PARAM root before copying
 * attributes through Attr, which shortens each to fit kMaintAnswerTextMax.
 */
#include "devices/MaintAnswers.h"

#include "platform/Text.h"
#include "platform/XmlGuard.h"

#include <tinyxml.h>

namespace {

std::string Attr(const TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    if (!v)
        return std::string();
    std::string_view s(v);
    return std::string(s.substr(0, Utf8FitLength(s, kMaintAnswerTextMax)));
}

// Parses an answer; the root element, or null with the reason in `why`.
const TiXmlElement* Root(const char* text, TiXmlDocument& doc, const char** why)
{
    // A null text is parsed as an empty one.
    const XmlRefusal r = ParseGuardedXml(text ? text : "", doc);
    const TiXmlElement* root = r == XmlRefusal::None ? doc.RootElement() : nullptr;
    // `why` is written only on failure and only when given.
    if (!root && why)
        *why = r == XmlRefusal::None ? "no root element" : XmlRefusalText(r);
    return root;
}

} // namespace

MaintAnswerKind ReadMaintVersionAnswer(const char* text, std::string& version, const char** why)
{
    // Cleared first, so an unreadable or other-rooted answer leaves it empty.
    version.clear();
    TiXmlDocument doc;
    const TiXmlElement* root = Root(text, doc, why);
    if (!root)
        return MaintAnswerKind::Unreadable;
    if (root->ValueStr() != "RESPONSE_PARAM")
        return MaintAnswerKind::OtherRoot;
    version = Attr(root, "FileSystemVersion");
    return MaintAnswerKind::Response;
}

MaintAnswerKind ReadMaintStorageAnswer(const char* text, std::vector<MaintStorageEntry>& entries, const char** why)
{
    // Fewer than three child elements give fewer entries; those past the third are not read.
    entries.clear();
    TiXmlDocument doc;
    const TiXmlElement* root = Root(text, doc, why);
    if (!root)
        return MaintAnswerKind::Unreadable;
    if (root->ValueStr() != "RESPONSE_PARAM")
        return MaintAnswerKind::OtherRoot;
    // Position alone decides the group; the children's names and DevName are not looked at.
    for (const TiXmlElement* e = root->FirstChildElement(); e && entries.size() < kMaintStorageGroups;
         e = e->NextSiblingElement())
        entries.push_back({Attr(e, "Mounted"), Attr(e, "Total"), Attr(e, "Used"), Attr(e, "Free"), Attr(e, "Percent")});
    return MaintAnswerKind::Response;
}
