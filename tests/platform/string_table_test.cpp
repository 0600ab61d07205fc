#include "platform/StringTable.h"
#include "support/TestSupport.h"

TEST(StringTable, BuiltInTablesAndALanguageFileByName)
{
    TempAppFolder home;
    StringTable::UseBuiltInTable(false);
    EXPECT_EQ(LoadStringW(228), QString("The program is runing..."));
    EXPECT_EQ(LoadStringA(275), "Login...");
    EXPECT_TRUE(LoadStringW(999999).isEmpty());
    StringTable::UseBuiltInTable(true);
    EXPECT_EQ(LoadStringW(275), QString::fromUtf8("正在登录..."));

    EXPECT_FALSE(StringTable::LoadLanguageFile("LangCZ.dll"));
    EXPECT_FALSE(StringTable::HasLanguageFile());
    EXPECT_EQ(LoadStringW(275), QString::fromUtf8("正在登录...")) << "a missing file keeps the table";

    WriteAll(home.File("LangCZ.lang"), "# comment\r\n228\tBěží\\tuž\\n\r\nbad line\n275\t\n");
    ASSERT_TRUE(StringTable::LoadLanguageFile("LangCZ.dll"));
    EXPECT_TRUE(StringTable::HasLanguageFile());
    EXPECT_EQ(LoadStringW(228), QString::fromUtf8("Běží\tuž\n"));
    EXPECT_TRUE(LoadStringW(275).isEmpty());
    EXPECT_TRUE(LoadStringW(1424).isEmpty()) << "a language file replaces the whole table";
    StringTable::UseBuiltInTable(false);
}
