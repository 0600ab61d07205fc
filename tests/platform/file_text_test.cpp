// The file encoding of the configuration files: code page 936 (0x80 is "€"), GB18030's forms
// beyond it, bytes that map to nothing as U+FFFD in place, and the byte count a stored field's
// size is measured in; texts from outside and addresses as the log shows them.
#include "platform/LogText.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// glibc's own GB18030 decoding of one code (an independent reference); "" when it refuses it.
std::string IconvGb18030(const std::string& bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    char out[16];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outp = out;
    size_t outLeft = sizeof out;
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? std::string() : std::string(out, sizeof out - outLeft);
}

TEST(FileText, EveryTwoByteCodeReadsAsGb18030AndWritesBackItsOwnBytes)
{
    int codes = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            ++codes;
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            size_t replaced = 99;
            const std::string utf8 = FileTextToUtf8(code, &replaced);
            ASSERT_EQ(replaced, 0u) << lead << " " << trail;
            ASSERT_EQ(utf8, IconvGb18030(code)) << lead << " " << trail;
            ASSERT_EQ(FileTextLength(utf8), code == "\xA2\xE3" ? 1u : 2u);
            // "€" is written as code page 936 writes it, whichever form it was read from.
            ASSERT_EQ(Utf8ToFileText(utf8), code == "\xA2\xE3" ? "\x80" : code) << lead << " " << trail;
        }
    }
    EXPECT_EQ(codes, 126 * 190);
}

TEST(FileText, ReadingNeverFailsAndKeepsMarkup)
{
    struct Case { const char* what; std::string bytes; std::string utf8; size_t replaced; } cases[] = {
        {"euro of code page 936", "\x80", "€", 0},
        {"euro between texts", "<a>5\x80</a>", "<a>5€</a>", 0},
        {"GB2312", "\xD6\xD0\xCE\xC4", "中文", 0},
        {"GBK only", "\x86\xB4", "喆", 0},
        {"four-byte form in the BMP", "\x81\x30\x81\x30", "\xC2\x80", 0},
        {"four-byte form beyond the BMP", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80", 0},
        {"U+FFFD's own form", "\x84\x31\xA4\x37", kFffd, 0},
        {"0xFF maps to nothing", "a\xFF" "b", "a" + kFffd + "b", 1},
        {"lead byte before markup", "<a>\x81</a>", "<a>" + kFffd + "</a>", 1},
        {"lead byte at the end", "x\xD6", "x" + kFffd, 1},
        {"lead byte before a quote", "n=\"\xB1\"", "n=\"" + kFffd + "\"", 1},
        {"four-byte form of no character", "\x84\x31\xA5\x30", kFffd, 1},
        {"cut four-byte form", "\x81\x30\x81", kFffd + "0" + kFffd, 2},
        {"ASCII only", "<DevInfo/>", "<DevInfo/>", 0},
        {"empty", "", "", 0},
    };
    for (const auto& c : cases) {
        size_t replaced = 99;
        EXPECT_EQ(FileTextToUtf8(c.bytes, &replaced), c.utf8) << c.what;
        EXPECT_EQ(replaced, c.replaced) << c.what;
        EXPECT_TRUE(IsValidUtf8(FileTextToUtf8(c.bytes))) << c.what;
    }
}

TEST(FileText, WritingTakesCodePageBytesFirstAndRepairsBrokenText)
{
    struct Case { const char* what; std::string utf8; std::string bytes; size_t replaced; } cases[] = {
        {"euro", "€", "\x80", 0},
        {"Chinese", "大门", "\xB4\xF3\xC3\xC5", 0},
        {"Latin letter outside code page 936", "\xC3\x80", "\x81\x30\x86\x38", 0},
        {"beyond the BMP", "\xF0\xA0\x80\x80", "\x95\x32\x82\x36", 0},
        {"older private-use form of a code", "\xEE\x9E\x8D", "\xA6\xD9", 0},
        {"stray byte", "a\xFF" "b", "a\x84\x31\xA4\x37" "b", 1},
        {"cut sequence at the end", "x\xE4\xB8", "x\x84\x31\xA4\x37", 1},
        {"surrogate", "\xED\xA0\x80", std::string("\x84\x31\xA4\x37", 4) + "\x84\x31\xA4\x37" + "\x84\x31\xA4\x37", 3},
        {"ASCII", "<a b=\"c\"/>", "<a b=\"c\"/>", 0},
    };
    for (const auto& c : cases) {
        size_t replaced = 99;
        EXPECT_EQ(Utf8ToFileText(c.utf8, &replaced), c.bytes) << c.what;
        EXPECT_EQ(replaced, c.replaced) << c.what;
        EXPECT_EQ(FileTextLength(c.utf8), c.bytes.size()) << c.what;
    }
}

TEST(FileText, BrokenUtf8IsRepairedPartByPart)
{
    struct Case { std::string in; std::string out; size_t replaced; } cases[] = {
        {"中文", "中文", 0},
        {"a\x80" "b", "a" + kFffd + "b", 1},
        {"\xE4\xB8" "z", kFffd + "z", 1},          // one cut sequence, one replacement
        {"\xF0\x90\x80", kFffd, 1},
        {"\xC0\xAF", kFffd + kFffd, 2},             // never a lead byte
        {"\xED\xA0\x80", kFffd + kFffd + kFffd, 3}, // a surrogate is no sequence
        {"\xE4\xB8\xE4\xB8\xAD", kFffd + "中", 1},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        size_t replaced = 99;
        EXPECT_EQ(ToValidUtf8(c.in, &replaced), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(replaced, c.replaced) << testing::PrintToString(c.in);
    }
}

TEST(FileText, FieldsAreMeasuredInFileBytes)
{
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    struct Case { const char* what; std::string text; size_t fileSize; bool fits; } cases[] = {
        {"19 Chinese characters in 40 bytes", repeat("密", 19), 40, true},
        {"19 Chinese characters and one letter", repeat("密", 19) + "x", 40, true},
        {"20 Chinese characters", repeat("密", 20), 40, false},
        {"39 letters", std::string(39, 'p'), 40, true},
        {"40 letters", std::string(40, 'p'), 40, false},
        {"39 euro signs (117 bytes of UTF-8)", repeat("€", 39), 40, true},
        {"Latin letters outside code page 936 take 4", repeat("\xC3\x80", 9) + "abc", 40, true},
        {"... and 10 of them are over", repeat("\xC3\x80", 10), 40, false},
        {"a broken byte counts as its U+FFFD", std::string(36, 'a') + "\xFF", 40, false},
        {"empty text in the smallest field", "", 1, true},
        {"one letter in the smallest field", "a", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsFileField(c.text, c.fileSize), c.fits) << c.what;

    // Whatever fits a field fits its room in memory: the widest case is a field full of "€".
    for (size_t fileSize : {2u, 8u, 40u, 256u, 1024u}) {
        const std::string euros = repeat("€", static_cast<int>(fileSize - 1));
        ASSERT_TRUE(FitsFileField(euros, fileSize));
        EXPECT_EQ(euros.size() + 1, Utf8Room(fileSize));
        EXPECT_EQ(FileSizeOfRoom(Utf8Room(fileSize)), fileSize);
    }
}

TEST(LogText, ExcerptsAreShortPrintableAndWholeCharacters)
{
    struct Case {
        std::string text;
        size_t max;
        std::string shown;
    } cases[] = {
        {"<RESPONSE_PARAM/>", 256, "<RESPONSE_PARAM/>"},
        {"line\r\n[QV2]: forged", 256, "line\\r\\n[QV2]: forged"},
        {std::string("a\0b\x01\\", 5), 256, "a\\x00b\\x01\\\\"},
        {"abcdef", 4, "abcd...(6 bytes)"},
        {"ab中", 4, "ab...(5 bytes)"},           // the cut character is left out
        {"ab中", 5, "ab中"},
        {"x\xC3y\xFF", 256, "x\\xC3y\\xFF"},  // bytes that are no UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogExcerpt(c.text, c.max), c.shown) << c.text;
    const std::string huge(4u << 20, '<');
    EXPECT_EQ(LogExcerpt(huge), std::string(256, '<') + "...(4194304 bytes)");
}

TEST(LogText, LoginsInAddressesAreMasked)
{
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"rtsp://admin:s3cret@10.0.0.5:554/live/ch1", "rtsp://***:***@10.0.0.5:554/live/ch1"},
        {"rtsp://10.0.0.5/live@1", "rtsp://10.0.0.5/live@1"},          // '@' in the path only
        {"rtsp://user@host", "rtsp://***:***@host"},
        {"rtsp://a:b%40c@host?x=1", "rtsp://***:***@host?x=1"},
        {"rtsp://a:b@c@host/", "rtsp://***:***@host/"},
        {"URL=rtsp://u:p@h/1, sub=http://u2:p2@h2/2 end", "URL=rtsp://***:***@h/1, sub=http://***:***@h2/2 end"},
        {"kmd://127.0.0.2:8091/mpeg4cif", "kmd://127.0.0.2:8091/mpeg4cif"},
        {"no address here", "no address here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskUrlCredentials(c.text), c.shown) << c.text;
}

} // namespace
