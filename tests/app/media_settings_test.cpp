// The live-media setting in the registry store: written with its default when absent, read back,
// kept inside its range, and a value that is not a number gives the default.
#include "app/MediaSettings.h"
#include "app/Registry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string StoredValue()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string v;
    if (!reg.OpenRead(HKEY_LOCAL_MACHINE, kMediaSettingsKey) || !reg.ReadString(kMaxVideoDelayValue, v))
        v = "<absent>";
    reg.Close();
    return v;
}

void Store(const char* text)
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, kMediaSettingsKey));
    ASSERT_TRUE(reg.WriteString(kMaxVideoDelayValue, text));
    reg.Close();
}

} // namespace

TEST(MediaSettings, MaxVideoDelay)
{
    TempAppFolder tmp;
    EXPECT_EQ(StoredValue(), "<absent>");
    EXPECT_EQ(ReadMaxVideoDelaySetting(), 500);
    EXPECT_EQ(StoredValue(), "500") << "written when absent, so the operator finds it";

    struct Case {
        const char* text;
        int ms;
    } cases[] = {{"800", 800}, {"20", 100}, {"999999", 10000}, {"fast", 500}, {"", 500}, {"300ms", 500}};
    for (const Case& c : cases) {
        Store(c.text);
        EXPECT_EQ(ReadMaxVideoDelaySetting(), c.ms) << '"' << c.text << '"';
        EXPECT_EQ(StoredValue(), c.text) << "a value present is never overwritten";
    }
}
