/*
 * These tests cover StringTable, which answers LoadStringW and LoadStringA by number from one of
 * two built-in tables, picked with UseBuiltInTable, or from a language file named after a library.
 * LoadLanguageFile reads a .lang file with the library's base name from the TempAppFolder and
 * replaces the whole table. A missing file returns false and leaves both the table and Language()
 * as they were. Language() maps a built-in table or the loaded library name to an id, and
 * LibraryName maps an id back. Each test ends with UseBuiltInTable(false) so the next one starts
 * from the English table.
 */
#include "platform/StringTable.h"
#include "support/TestSupport.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>

TEST(StringTable, BuiltInTablesAndALanguageFileByName)
{
    TempAppFolder home;
    StringTable::UseBuiltInTable(false);
    EXPECT_EQ(LoadStringW(228), QString("The program is runing..."));
    EXPECT_EQ(LoadStringA(275), "Login...");
    // A number missing from the table gives an empty string rather than an error.
    EXPECT_TRUE(LoadStringW(999999).isEmpty());
    StringTable::UseBuiltInTable(true);
    EXPECT_EQ(LoadStringW(275), QString::fromUtf8("正在登录..."));

    EXPECT_FALSE(StringTable::LoadLanguageFile("LangCZ.dll"));
    EXPECT_FALSE(StringTable::HasLanguageFile());
    EXPECT_EQ(LoadStringW(275), QString::fromUtf8("正在登录...")) << "a missing file keeps the table";

    // The file uses CRLF and LF line ends, a '#' comment line, a line with no tab that is skipped,
    // \t and \n escapes decoded in the text, and "275" followed by an empty text.
    WriteAll(home.File("LangCZ.lang"), "# comment\r\n228\tBěží\\tuž\\n\r\nbad line\n275\t\n");
    ASSERT_TRUE(StringTable::LoadLanguageFile("LangCZ.dll"));
    EXPECT_TRUE(StringTable::HasLanguageFile());
    EXPECT_EQ(LoadStringW(228), QString::fromUtf8("Běží\tuž\n"));
    // An entry with empty text overrides the built-in text and reads back empty.
    EXPECT_TRUE(LoadStringW(275).isEmpty());
    EXPECT_TRUE(LoadStringW(1424).isEmpty()) << "a language file replaces the whole table";
    StringTable::UseBuiltInTable(false);
}

// The table in use names the interface's language: the built-in tables their own, a language
// file the id of its name; a file that is not there changes nothing.
TEST(StringTable, TheTableInUseNamesTheLanguage)
{
    TempAppFolder home;
    StringTable::UseBuiltInTable(true);
    EXPECT_EQ(StringTable::Language(), StringTable::LANG_SIMPLIFIED_CHINESE);
    EXPECT_FALSE(StringTable::LoadLanguageFile("LangCZ.dll"));
    EXPECT_EQ(StringTable::Language(), StringTable::LANG_SIMPLIFIED_CHINESE) << "a missing file keeps the language";
    StringTable::UseBuiltInTable(false);
    EXPECT_EQ(StringTable::Language(), StringTable::LANG_ENGLISH);
    const struct {
        const char* library;
        int language;
    } files[] = {{"LangEn.dll", 1}, {"LangTC.dll", 2}, {"LangRS.dll", 3}, {"LangHB.dll", 4},
                 {"LangTK.dll", 5}, {"LangCZ.dll", 6}, {"LangXX.dll", StringTable::LANG_OTHER}};
    for (const auto& f : files) {
        // Strips the extension, so "LangEn.dll" becomes "LangEn" and the file written is
        // LangEn.lang.
        const std::string base = std::string(f.library).substr(0, std::string(f.library).rfind('.'));
        WriteAll(home.File(base + ".lang"), "228\tx\n");
        ASSERT_TRUE(StringTable::LoadLanguageFile(f.library)) << f.library;
        EXPECT_EQ(StringTable::Language(), f.language) << f.library;
        // Only positive ids are checked against LibraryName.
        if (f.language > 0) {
            EXPECT_STREQ(StringTable::LibraryName(f.language), f.library);
        }
    }
    // Ids outside 1 to 6 give an empty name, not null.
    EXPECT_STREQ(StringTable::LibraryName(0), "");
    EXPECT_STREQ(StringTable::LibraryName(7), "");
    StringTable::UseBuiltInTable(false);
}

// Every text the program loads by a written-out number is in both built-in tables: a number
// missing there shows an empty caption (a menu row with a check box and no text).
TEST(StringTable, EveryNumberTheSourcesLoadIsInBothBuiltInTables)
{
    const char* root = std::getenv("QV_SOURCE_DIR");
    // Skips rather than fails when the source folder is unknown.
    if (!root)
        GTEST_SKIP() << "QV_SOURCE_DIR is set when ctest runs the test";
    std::set<unsigned> used;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(root) + "/src")) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        const std::string text = ReadAll(e.path().string());
        // "LoadStringW(" or "LoadStringA(" followed by digits and ")".
        for (size_t at = 0; (at = text.find("LoadString", at)) != std::string::npos;) {
            // Moving past the ten letters of "LoadString" also moves the next search on, so the
            // loop cannot find the same place twice.
            at += 10;
            if (at + 1 >= text.size() || (text[at] != 'W' && text[at] != 'A') || text[at + 1] != '(')
                continue;
            size_t end = at + 2;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            if (end > at + 2 && end < text.size() && text[end] == ')')
                used.insert(static_cast<unsigned>(std::stoul(text.substr(at + 2, end - at - 2))));
        }
    }
    // A scan that found no files would leave the set empty and make the loop below pass without
    // checking anything.
    ASSERT_GT(used.size(), 100u) << "the sources were found";
    for (bool chinese : {false, true}) {
        StringTable::UseBuiltInTable(chinese);
        for (unsigned id : used)
            EXPECT_FALSE(LoadStringW(id).isEmpty()) << "string " << id << (chinese ? " (Chinese)" : " (English)");
    }
    StringTable::UseBuiltInTable(false);
    // The Setting menu's rows and the About box.
    EXPECT_EQ(LoadStringW(860), QStringLiteral("Automatic Login"));
    EXPECT_EQ(LoadStringW(861), QStringLiteral("Boot Automatically"));
    EXPECT_EQ(LoadStringW(862), QStringLiteral("About..."));
    EXPECT_EQ(LoadStringW(863), QStringLiteral("Help"));
    EXPECT_EQ(LoadStringW(259), QStringLiteral("Version"));
}
