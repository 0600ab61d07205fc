// Reading XML text and files: what reaches the parser is always well-formed UTF-8, so a sequence
// cut by the end of the text can never make it read past that end; no text, however it hides its
// nesting, makes the parser go deeper than the limit; files keep their encoding.
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"
#include "platform/XmlGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <tinyxml.h>
#include <utility>
#include <vector>

namespace {

TEST(Utf8Check, WellFormedAndBrokenSequences)
{
    struct Case { std::string text; bool ok; } cases[] = {
        {"", true},
        {"plain <ascii/>", true},
        {"\xC2\x80", true},                  // U+0080, smallest two-byte form
        {"\xDF\xBF", true},
        {"中文", true},
        {"\xEF\xBF\xBF", true},              // U+FFFF
        {"\xF0\x90\x80\x80", true},          // U+10000
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\x80", false},                      // stray continuation
        {"a\xBF", false},
        {"\xC0\x80", false},                  // overlong NUL
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},              // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},          // overlong four-byte
        {"\xED\xA0\x80", false},              // surrogate
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"ab\xC3", false},                    // each length cut at the end
        {"ab\xE4\xB8", false},
        {"ab\xF0\x90\x80", false},
        {"\xE4" "a\xAD", false},              // sequence broken by ASCII
        {"\xE4\xB8" "<", false},
        {"\xD6\xD0\xCE\xC4", false},          // GB18030 text of "中文"
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.ok) << testing::PrintToString(c.text);
}

// A string whose spare capacity still holds an earlier, longer text: the parser must see only
// the bytes up to the string's end.
std::string WithStaleTail(const std::string& stale, const std::string& text)
{
    std::string s;
    s.reserve(stale.size() + 16);
    s.assign(stale);
    s.assign(text);
    return s;
}

TEST(XmlText, CutSequenceAtTheEndNeverReadsPastTheText)
{
    // "\xC3" opens a two-byte sequence; the parser would step over the NUL that ends the text
    // and go on parsing "<c/></a>" left behind in the buffer.
    for (const char* lead : {"\xC3", "\xE4\xB8", "\xF0\x90\x80"}) {
        std::string text = std::string("<a>") + lead;
        std::string stale = text + std::string(4, 'x') + "<c/></a>";
        stale[text.size()] = 'x';
        std::string s = WithStaleTail(stale, text);
        ASSERT_EQ(s.size(), text.size());
        TiXmlDocument doc;
        EXPECT_FALSE(ParseXmlText(s, doc)) << testing::PrintToString(text);
        EXPECT_TRUE(doc.RootElement() == nullptr || doc.RootElement()->FirstChildElement("c") == nullptr);
    }
    TiXmlDocument doc;
    EXPECT_FALSE(ParseXmlText("<a n=\"\xE4\">x</a>", doc)) << "broken sequence in an attribute";
    ASSERT_TRUE(ParseXmlText("<a n=\"北\">京</a>", doc));
    EXPECT_STREQ(doc.RootElement()->Attribute("n"), "北");
    EXPECT_STREQ(GetElementText(doc.RootElement()), "京");
}

// The deepest node of a parsed tree (the document 0), counted without recursion.
int TreeDepth(const TiXmlNode* top)
{
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{top, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
            stack.emplace_back(c, depth + 1);
    }
    return deepest;
}

std::string Nested(int levels)
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}

std::string Printed(const TiXmlDocument& doc)
{
    TiXmlPrinter p;
    doc.Accept(&p);
    return p.Str();
}

TEST(XmlGuard, NestingHiddenFromASimpleCountIsStillMeasured)
{
    // Each prefix ends, for the parser, before the elements that follow it, while a count of tags
    // that follows quotes or ends comments early would see them as inside a value or a comment.
    const std::string prefixes[] = {
        "<1 \">",                              // an unknown node ends at its first '>'
        "<!--> <x y=' -->",                     // a comment's end is looked for after "<!--"
        "<?xml version=\"> <b x='\">",          // a declaration's value may hold '>'
        "<x/>\xEF\xBB\xBF",                       // the parser steps over U+FEFF between nodes
        "<!DOCTYPE r \"'\">",
    };
    int compared = 0;
    for (const std::string& prefix : prefixes) {
        const std::string deep = prefix + Nested(100);
        TiXmlDocument raw;
        raw.Parse(deep.c_str(), nullptr, TIXML_ENCODING_UTF8);
        ASSERT_GT(TreeDepth(&raw), 64) << "not a hazard: " << prefix;

        TiXmlDocument doc;
        EXPECT_NE(ParseGuardedXml(deep, doc), XmlRefusal::None) << prefix;
        EXPECT_EQ(doc.RootElement(), nullptr) << prefix;
        // Shallow, the same text is either read as the parser reads it or refused.
        const std::string shallow = prefix + Nested(3);
        if (ParseGuardedXml(shallow, doc) == XmlRefusal::None) {
            TiXmlDocument rawShallow;
            rawShallow.Parse(shallow.c_str(), nullptr, TIXML_ENCODING_UTF8);
            EXPECT_EQ(Printed(doc), Printed(rawShallow)) << prefix;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4) << "only the declaration that holds '>' is refused even when shallow";
}

TEST(XmlGuard, LimitsOfSizeDepthAttributesAndText)
{
    TiXmlDocument doc;
    EXPECT_EQ(ParseGuardedXml(Nested(64), doc), XmlRefusal::None);
    EXPECT_EQ(TreeDepth(&doc), 64);
    EXPECT_EQ(ParseGuardedXml(Nested(65), doc), XmlRefusal::TooDeep);
    EXPECT_EQ(ParseGuardedXml(Nested(63).insert(63 * 3, "<a><b/></a>"), doc), XmlRefusal::TooDeep) << "an empty element counts";

    std::string attrs;
    for (int i = 0; i < 256; ++i)
        attrs += " a" + std::to_string(i) + "=\"\"";
    EXPECT_EQ(ParseGuardedXml("<r" + attrs + "/>", doc), XmlRefusal::None);
    EXPECT_EQ(ParseGuardedXml("<r" + attrs + " z=''/>", doc), XmlRefusal::TooManyAttributes);

    std::string big = "<r>" + std::string(kOutsideXmlLimits.maxBytes - 7, 'x') + "</r>";
    EXPECT_EQ(ParseGuardedXml(big, doc), XmlRefusal::None);
    EXPECT_EQ(ParseGuardedXml(big + " ", doc), XmlRefusal::TooLarge);
    EXPECT_EQ(ParseGuardedXml("\xEF\xBB\xBF" + big, doc), XmlRefusal::None) << "the mark is not counted";

    EXPECT_EQ(ParseGuardedXml(std::string("<r>x\0y</r>", 10), doc), XmlRefusal::NotText);
    EXPECT_EQ(ParseGuardedXml("<r>\xC3</r>", doc), XmlRefusal::NotText);
    EXPECT_EQ(ParseGuardedXml("<r><s></r>", doc), XmlRefusal::Malformed);
    EXPECT_EQ(doc.RootElement(), nullptr) << "half a tree is dropped";
}

TEST(XmlGuard, AFrameOfFourMebibytesOfOpenTagsIsRefusedNotParsed)
{
    std::string frame;
    frame.reserve(4u << 20);
    while (frame.size() + 3 <= (4u << 20))
        frame += "<a>";
    TiXmlDocument doc;
    EXPECT_EQ(ParseGuardedXml(frame, doc), XmlRefusal::TooLarge);
    EXPECT_EQ(ParseGuardedXml(frame, doc, kFileXmlLimits), XmlRefusal::TooDeep);
    EXPECT_FALSE(ParseXmlText(frame, doc));
}

TEST(XmlGuard, WellFormedDocumentsReadAsTheParserReadsThem)
{
    const char* const docs[] = {
        "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<UserInfo><a>1</a></UserInfo>",
        "<?XML version = '1.0'?><r/>",
        "<?xml version=\"1.0\" encoding=\"gb2312\" /><AlarmLog DevName=\"a\"/>",
        "<?xml version=\"1.0\"?><!DOCTYPE r><!-- a <b> comment --><r/><!--after-->",
        "<?pi some text?><r><![CDATA[<a><a><a>]]></r>",
        "<r x=\">/<\" y='\"' z=plain w=v><s  /><t></t ></r>",
        "<RESPONSE_PARAM FileSystemVersion=\"1.2\"/>\r\n",
        "<r>&lt;a&gt; &#x41;&#66; &amp;</r>",
        "<r><n:a xmlns:n=\"urn:x\" n:b=\"1\">中文</n:a></r>",
        "<r/>trailing text the parser ignores",
        "<r/><r2/>",
    };
    for (const char* text : docs) {
        TiXmlDocument doc, raw;
        EXPECT_EQ(ParseGuardedXml(text, doc), XmlRefusal::None) << text;
        raw.Parse(text, nullptr, TIXML_ENCODING_UTF8);
        ASSERT_FALSE(raw.Error()) << text;
        EXPECT_EQ(Printed(doc), Printed(raw)) << text;
    }
}

class XmlFileLoad : public ::testing::Test {
protected:
    std::string Path() const { return home.File("t.xml"); }
    // Loads `bytes` as the file; the root's text or "<failed>".
    std::string LoadText(const std::string& bytes)
    {
        WriteAll(Path(), bytes);
        TiXmlDocument doc;
        if (!LoadXmlFile(Path(), doc))
            return "<failed>";
        return doc.RootElement() ? GetElementText(doc.RootElement()) : "<no root>";
    }
    TempAppFolder home;
};

TEST_F(XmlFileLoad, EncodingsByMarkAndDeclaration)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string gbDecl = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";
    const std::string utfDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    const std::string gbText = "\xD6\xD0\xCE\xC4";  // "中文"
    struct Case { const char* what; std::string bytes; std::string text; } cases[] = {
        {"declared gb2312, GB18030 bytes", gbDecl + "<a>" + gbText + "</a>", "中文"},
        {"no declaration, GB18030 bytes", "<a>" + gbText + "</a>", "中文"},
        {"declared UTF-8", utfDecl + "<a>中文</a>", "中文"},
        {"mark, declared gb2312, UTF-8 bytes", bom + gbDecl + "<a>中文</a>", "中文"},
        {"mark, no declaration", bom + "<a>中文</a>", "中文"},
        // Bytes that are not UTF-8 keep their code page meaning whatever the file claims.
        {"mark, GB18030 bytes", bom + gbDecl + "<a>" + gbText + "</a>", "中文"},
        // A declaration that never ends swallows the document: damaged, not a file without a root.
        {"mark, broken declaration, GB18030 bytes", bom + "<?xml version=\"1.0\" encoding=\"gb2312<a>" + gbText + "</a>",
         "<failed>"},
        {"declared UTF-8, GB18030 bytes", utfDecl + "<a>" + gbText + "</a>", "中文"},
        {"mark, text cut in a sequence", bom + "<a>\xC3", "<failed>"},
        {"mark, cut in a sequence, NUL, more", bom + "<a>\xC3" + std::string(1, '\0') + "<c/></a>", "<failed>"},
        {"only a mark", bom, "<failed>"},
        {"empty", "", "<failed>"},
        // Code page bytes GB18030 refuses: 0x80 is code page 936's "€", 0xFF maps to nothing.
        {"mark, code page bytes", bom + "<a>\x80\xFF</a>", "€\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadText(c.bytes), c.text) << c.what;
}

TEST_F(XmlFileLoad, ReadingStopsAtTheFirstNul)
{
    // Declared UTF-8 with a cut sequence before the padding: the bytes after the NUL are the
    // file's own, and a parser that stepped over the NUL would find "<c/></a>" there.
    const std::string utfDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    WriteAll(Path(), utfDecl + "<a>\xC3" + std::string(1, '\0') + "<c/></a>");
    TiXmlDocument doc;
    EXPECT_FALSE(LoadXmlFile(Path(), doc));
    EXPECT_TRUE(doc.RootElement() == nullptr || doc.RootElement()->FirstChildElement("c") == nullptr);

    WriteAll(Path(), utfDecl + "<a><b/></a>" + std::string(100, '\0') + "<c/>");
    ASSERT_TRUE(LoadXmlFile(Path(), doc));
    EXPECT_NE(doc.RootElement()->FirstChildElement("b"), nullptr);
    EXPECT_EQ(doc.RootElement()->NextSiblingElement(), nullptr);
}

TEST_F(XmlFileLoad, SaveKeepsTheDeclaredEncodingOverCycles)
{
    const std::string gbDecl = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";
    const std::string utfDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    struct Case { std::string bytes; bool gb; } cases[] = {
        {gbDecl + "<a>\xD6\xD0</a>", true},
        {"\xEF\xBB\xBF" + gbDecl + "<a>中</a>", true},
        {utfDecl + "<a>中</a>", false},
        {utfDecl + "<a>\xD6\xD0</a>", false},  // read as GB18030, saved as the UTF-8 it declares
    };
    for (const auto& c : cases) {
        WriteAll(Path(), c.bytes);
        for (int round = 0; round < 3; ++round) {
            TiXmlDocument doc;
            ASSERT_TRUE(LoadXmlFile(Path(), doc)) << round;
            EXPECT_STREQ(GetElementText(doc.RootElement()), "中");
            ASSERT_TRUE(SaveXmlFile(doc, Path(), 0600));
        }
        std::string saved = ReadAll(Path());
        EXPECT_NE(saved.find(c.gb ? "\xD6\xD0" : "中"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("\xEF\xBB\xBF"), std::string::npos);
    }
}

} // namespace
