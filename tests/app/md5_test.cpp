#include "app/Md5.h"

#include <gtest/gtest.h>

TEST(Md5, HexUpperOfKnownTexts)
{
    struct Case { const char* text; const char* digest; } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"\xB1\xB1\xBE\xA9", "7B51D9B09B5F9FD771A7968F347E128B"}, // bytes are hashed as they are
    };
    for (const auto& c : cases) {
        char out[33];
        EXPECT_STREQ(Md5HexUpper(c.text, out), c.digest) << c.text;
    }
}

TEST(Md5, PasswordDigestHashesTheCodePageBytes)
{
    // Digests made from code page 936 bytes, as stored user files hold them (reference values from
    // an independent MD5 over the code page bytes).
    struct Case { const char* password; const char* digest; } cases[] = {
        {"admin", "21232F297A57A5A743894A0E4A801FC3"},             // ASCII: the same as Md5HexUpper
        {"监控中心密码", "32E67ECAFF937A811EC2291E8D04C178"},
        {"口令", "93C598094747AADE63FF53C2544216A9"},               // not 604E28AD..., its UTF-8 digest
        {"€", "8D39DD7EEF115EA6975446EF4082951F"},                 // the single byte 0x80
    };
    for (const auto& c : cases) {
        char out[33];
        EXPECT_STREQ(PasswordDigest(c.password, out), c.digest) << c.password;
    }
}

TEST(Md5, ThreeCallInterfaceAcrossUpdatesAndClearsContext)
{
    MD5Context ctx;
    MD5Init(&ctx);
    const char* a = "message ";
    const char* b = "digest";
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(a), 8);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(b), 6);
    unsigned char d[16];
    MD5Final(d, &ctx);
    EXPECT_EQ(d[0], 0xF9);
    EXPECT_EQ(d[15], 0xD0);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(raw[i], 0) << "byte " << i;
}
