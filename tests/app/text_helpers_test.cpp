/*
 * Tests text helpers: UTF-8 and UTF-16 conversion, setting a control's text by its numeric object
 * name, string splitting, and character counts and prefixes of UTF-8 text. It also tests matching
 * names against patterns made of pinyin initials, such as "bj" for 北京, including a single
 * caller-chosen wildcard character.
 */
#include "app/TextHelpers.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextHelpers, ConversionsBetweenUtf8AndUtf16)
{
    // On success each conversion returns 1. On failure it returns 0 and leaves the output as it
    // was. An empty input converts to an empty result.
    QString wide = "unchanged";
    EXPECT_EQ(AnsiToWide("北京 Camera", wide), 1);
    EXPECT_EQ(wide, QString::fromUtf8("北京 Camera"));
    std::string narrow = "unchanged";
    EXPECT_EQ(WideToAnsi(wide, narrow), 1);
    EXPECT_EQ(narrow, "北京 Camera");
    EXPECT_EQ(AnsiToWide("", wide), 1);
    EXPECT_TRUE(wide.isEmpty());

    wide = "unchanged";
    EXPECT_EQ(AnsiToWide("\xB1\xB1\xBE\xA9", wide), 0); // GBK bytes are not UTF-8
    EXPECT_EQ(AnsiToWide(nullptr, wide), 0);
    EXPECT_EQ(wide, "unchanged");
    narrow = "unchanged";
    // A lone high surrogate has no UTF-8 form, so the conversion fails.
    EXPECT_EQ(WideToAnsi(QString(QChar(0xD800)) + "x", narrow), 0); // unpaired surrogate
    EXPECT_EQ(narrow, "unchanged");
}

TEST(TextHelpers, SetCtrlTextFindsTheControlByNumber)
{
    // The dialog owns every child and deletes them. Each control's object name is its decimal id.
    // The line edit sits inside the group box, so the lookup must search nested children too.
    QWidget dialog;
    auto* label = new QLabel(&dialog);
    label->setObjectName("1001");
    auto* button = new QPushButton(&dialog);
    button->setObjectName("1002");
    auto* group = new QGroupBox(&dialog);
    group->setObjectName("1003");
    auto* edit = new QLineEdit(group); // nested inside the group box
    edit->setObjectName("1004");
    auto* text = new QTextEdit(&dialog);
    text->setObjectName("1005");
    auto* plain = new QPlainTextEdit(&dialog);
    plain->setObjectName("1006");
    auto* other = new QWidget(&dialog);
    other->setObjectName("1007");

    const QString t = QString::fromUtf8("设备 1");
    for (int id = 1001; id <= 1007; ++id)
        EXPECT_EQ(SetCtrlTextW(&dialog, id, t), 1) << id;
    EXPECT_EQ(label->text(), t);
    EXPECT_EQ(button->text(), t);
    // Each widget kind receives the text in its own property: the title for a group box, the plain
    // text for the text edits, and the window title for a plain widget.
    EXPECT_EQ(group->title(), t);
    EXPECT_EQ(edit->text(), t);
    EXPECT_EQ(text->toPlainText(), t);
    EXPECT_EQ(plain->toPlainText(), t);
    EXPECT_EQ(other->windowTitle(), t);

    // An id with no matching control, or a null dialog, returns 0.
    EXPECT_EQ(SetCtrlTextW(&dialog, 1999, t), 0);
    EXPECT_EQ(SetCtrlTextW(nullptr, 1001, t), 0);
}

TEST(TextHelpers, SplitStringCases)
{
    using V = std::vector<std::string>;
    // With drop set, empty pieces are removed. Empty text gives one empty piece unless dropped. An
    // empty separator gives no pieces. Separators may be several bytes long, such as "::" and the
    // full-width comma.
    struct Case { const char* text; const char* sep; bool drop; int count; V pieces; } cases[] = {
        {"a,,b,", ",", false, 4, {"a", "", "b", ""}},
        {"a,,b,", ",", true, 2, {"a", "b"}},
        {",a", ",", false, 2, {"", "a"}},
        {"abc", ",", false, 1, {"abc"}},
        {"abc", ",", true, 1, {"abc"}},
        {"", ",", false, 1, {""}},
        {"", ",", true, 0, {}},
        {"a::b::", "::", true, 2, {"a", "b"}},
        {"北京，大门，", "，", false, 3, {"北京", "大门", ""}},
        {"abc", "", false, 0, {}},
    };
    for (const auto& c : cases) {
        // The output starts with "kept" to show that pieces are appended, not replacing what is
        // already there.
        V out{"kept"};
        EXPECT_EQ(SplitString(c.text, c.sep, c.drop, out), c.count) << c.text << " | " << c.sep;
        V expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text << " | " << c.sep;
    }
}

TEST(TextHelpers, CharacterCountAndLeftChars)
{
    // Counts are in characters, not bytes. Asking for 0 characters gives an empty string, and
    // asking for more than the text holds gives the whole text.
    struct Case { const char* text; int count; int n; const char* left; } cases[] = {
        {"", 0, 1, ""},
        {nullptr, 0, 1, ""},
        {"abc", 3, 2, "ab"},
        {"北京ab", 4, 1, "北"},
        {"北京ab", 4, 3, "北京a"},
        {"北京ab", 4, 0, ""},
        {"北京ab", 4, 10, "北京ab"},
        {"😀x", 2, 1, "😀"}, // outside GBK: one four-byte character, never cut
        {"é€", 2, 1, "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GbkCharCount(c.text), c.count) << (c.text ? c.text : "null");
        EXPECT_EQ(GbkLeftChars(c.text, c.n), c.left) << (c.text ? c.text : "null") << " n=" << c.n;
    }
}

TEST(TextHelpers, PinyinInitialsByGb2312Code)
{
    // Each character must match its own initial and none of the other 25 letters.
    struct Case { const char* ch; char letter; } cases[] = {
        {"啊", 'a'}, {"澳", 'a'}, {"北", 'b'}, {"京", 'j'}, {"大", 'd'}, {"门", 'm'},
        {"祸", 'h'}, {"击", 'j'}, {"基", 'j'}, {"机", 'j'}, {"积", 'j'}, {"骏", 'j'},
        {"穆", 'm'}, {"拿", 'n'}, {"哪", 'n'}, {"那", 'n'}, {"娜", 'n'}, {"座", 'z'},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(GbkMatchChars(c.ch, std::string(1, c.letter).c_str())) << c.ch << " " << c.letter;
        for (char other = 'a'; other <= 'z'; ++other) {
            if (other != c.letter) {
                EXPECT_FALSE(GbkMatchChars(c.ch, std::string(1, other).c_str())) << c.ch << " " << other;
            }
        }
    }
    // Codes in no row: GBK additions (second byte below A1), symbols below B0A1, the level-2 area.
    const unsigned codes[] = {0xBC85, 0xBCA0, 0xB040, 0xA1A1, 0xB0A0, 0xD7FA, 0xD8A1, 0xF7FE};
    // The helper takes the lead and trail bytes separately: code 0xBC85 is passed as 0xBC and
    // 0x85.
    for (unsigned code : codes) {
        for (char letter = 'a'; letter <= 'z'; ++letter)
            EXPECT_FALSE(PinyinInitialIs(code >> 8, code & 0xFF, letter)) << std::hex << code << " " << letter;
    }
    EXPECT_FALSE(GbkMatchChars("紖", "j")); // BC85 in the name
    EXPECT_FALSE(GbkMatchChars("😀", "x"));
}

TEST(TextHelpers, MatchChars)
{
    // Latin letters compare without regard to case. A Latin pattern letter matches a Chinese
    // character by its initial. The name and the pattern must have the same number of characters.
    struct Case { const char* name; const char* pattern; bool match; } cases[] = {
        {"北京", "bj", true}, {"北京", "BJ", true}, {"北京", "北j", true}, {"北京", "北京", true},
        {"北京", "京京", false}, {"bj", "北京", false}, // a Chinese pattern character matches only itself
        {"北京", "b", false},                          // character counts differ
        {"Camera", "cAMERA", true}, {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkMatchChars(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

TEST(TextHelpers, MatchNameWithPinyinCases)
{
    // Without a wildcard the pattern must match the start of the name, so "jd" fails. A leading
    // wildcard matches the end of the name, and a wildcard in the middle matches a prefix plus a
    // suffix. With wildcards at both ends the inner text may not touch the first or last
    // character. For example, "*b*" matches "abc", whose 3 characters are 1 inner plus 2, but not
    // "ab". An empty name never matches.
    struct Case { const char* name; const char* pattern; char wildcard; bool match; } cases[] = {
        {"北京大门", "bj", '*', true},
        {"北京大门", "BJ", '*', true},
        {"北京大门", "bjd", '*', true},
        {"北京大门", "jd", '*', false},
        {"北京大门", "bjdmx", '*', false}, // longer than the name
        {"北京大门", "*dm", '*', true},
        {"北京大门", "北*门", '*', true},
        {"北京大门", "*jd*", '*', true},
        {"Camera01", "cam", '*', true},
        {"Camera01", "*01", '*', true},
        {"Camera01", "c*1", '*', true},
        {"Camera01", "*me*", '*', true},
        {"Camera01", "*ca*", '*', false}, // the inner match may not touch the first character
        {"Camera01", "*01*", '*', false}, // nor the last
        {"Camera01", "*a0*", '*', true},
        {"Camera01", "cam*", '*', true},
        {"Camera01", "*a*b*", '*', false}, // three wildcards
        {"Camera01", "c**1", '*', false},  // two wildcards not at both ends
        {"Camera01", "*", '*', true},
        {"Camera01", "**", '*', true},
        {"Camera01", "", '*', true},
        {"", "", '*', false},
        {"", "*", '*', false},
        {"aba", "ab*ba", '*', true}, // prefix and suffix may overlap
        {"abc", "*b*", '*', true},
        {"ab", "*b*", '*', false},   // needs two characters more than the inner text
        {"Cam", "camera*", '*', false},
        {"Camera01", "cam", static_cast<char>(0xA1), false}, // a wildcard byte of 0x80 or above
        {"Camera01", "c?1", '?', true},  // the wildcard is the caller's choice
        {"Camera01", "c*1", '?', false}, // then "*" is an ordinary character
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchNameWithPinyin(c.name, c.pattern, c.wildcard), c.match)
            << "'" << c.name << "' / '" << c.pattern << "'";
}

} // namespace
