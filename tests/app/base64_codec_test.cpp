/*
 * Checks that the Base64 encoder writes standard padded output of exactly EncodedLength characters
 * plus a terminating NUL. The output must match known vectors and Qt's own encoder, carry no line
 * breaks, and bad arguments must make the call return 0.
 */
#include "app/Base64Codec.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes)
{
    // The buffer is one longer than the announced length, to hold the NUL, and is prefilled with
    // '#', so a missing terminator or a short write shows up as a leftover '#'.
    std::vector<char> out(CBase64Codec::EncodedLength(static_cast<int>(bytes.size())) + 1, '#');
    int n = CBase64Codec::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), out.data(),
                                 static_cast<int>(bytes.size()));
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(n, static_cast<int>(out.size()) - 1); // exactly the announced length
    return std::string(out.data(), n);
}

TEST(Base64Codec, Rfc4648TestVectors)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(Base64Codec, MediaParameterSizesAndEveryByteValue)
{
    // Padding is 3 minus size mod 3, unless that is zero: 536 leaves 2, so one '='; 276 leaves 0,
    // so none; 535 and 256 leave 1, so two '='.
    struct Case { size_t size; size_t padding; } cases[] = {{536, 1}, {276, 0}, {535, 2}, {256, 2}};
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF); // every byte value, also + and /
        std::string text = Encode(bytes);
        EXPECT_EQ(text.size(), (c.size + 2) / 3 * 4) << c.size;
        // For "Zm8=" the last non-'=' is at index 2, and 4 - 2 = 2, which is one '=' plus one.
        EXPECT_EQ(text.size() - text.find_last_not_of('='), c.padding + 1) << c.size;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        QByteArray reference = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
        EXPECT_EQ(text, reference.toStdString()) << c.size;
    }
}

TEST(Base64Codec, BadArgumentsWriteNothing)
{
    // out starts as "x", so the null-input case shows that the call still leaves an empty string
    // in out.
    char out[8] = "x";
    EXPECT_EQ(CBase64Codec::Encode(nullptr, out, 3), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CBase64Codec::Encode(reinterpret_cast<const unsigned char*>("abc"), out, -1), 0);
    EXPECT_EQ(CBase64Codec::Encode(reinterpret_cast<const unsigned char*>("abc"), nullptr, 3), 0);
}

} // namespace
