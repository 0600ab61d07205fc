// The GB18030 conversion the configuration files are saved with: ASCII runs pass through, the
// rest converts exactly, and text that is not UTF-8 is refused.
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigText, Utf8ToGb18030MixedRunsAndErrors)
{
    struct Case { std::string utf8; bool ok; std::string gb; } cases[] = {
        {"", true, ""},
        {"<a>x</a>", true, "<a>x</a>"},
        {"中文", true, "\xD6\xD0\xCE\xC4"},
        {"a中b文c", true, "a\xD6\xD0" "b\xCE\xC4" "c"},
        {"<N>喆</N>", true, "<N>\x86\xB4</N>"},          // GBK, not GB2312
        {"\xF0\xA0\x80\x80!", true, "\x95\x32\x82\x36!"}, // U+20000: four bytes in GB18030
        {"ab\xE4\xB8", false, ""},                        // cut sequence at the end
        {"\xE4x\xAD", false, ""},                          // sequence broken by ASCII
        {"\x80", false, ""},
    };
    for (const auto& c : cases) {
        std::string gb;
        ASSERT_EQ(Utf8ToGb18030(c.utf8, gb), c.ok) << c.utf8;
        if (!c.ok)
            continue;
        EXPECT_EQ(gb, c.gb) << c.utf8;
        std::string back;
        ASSERT_TRUE(Gb18030ToUtf8(gb, back));
        EXPECT_EQ(back, c.utf8);
    }
}

} // namespace

TEST(TextCase, AsciiUpperLeavesOtherBytesAlone)
{
    EXPECT_EQ(AsciiUpper("admin"), "ADMIN");
    EXPECT_EQ(AsciiUpper("0a-1b:Cd_zZ"), "0A-1B:CD_ZZ");
    // A UTF-8 name keeps its multi-byte characters byte for byte.
    EXPECT_EQ(AsciiUpper("ä操作员x"), "ä操作员X");
    EXPECT_EQ(AsciiUpper(""), "");
}
