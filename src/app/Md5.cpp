/*
 * Wraps OpenSSL's MD5 calls in a three-call interface and turns a digest into upper-case hex text.
 * PasswordDigest first converts UTF-8 to the file encoding, so stored password digests compare
 * byte for byte.
 */
#include "app/Md5.h"

#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>

void MD5Init(MD5Context* ctx) { MD5_Init(&ctx->c); }

void MD5Update(MD5Context* ctx, const unsigned char* input, unsigned int len) { MD5_Update(&ctx->c, input, len); }

void MD5Final(unsigned char digest[16], MD5Context* ctx)
{
    MD5_Final(digest, &ctx->c);
    OPENSSL_cleanse(ctx, sizeof *ctx);
}

char* Md5HexUpper(const char* text, char* out)
{
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(strlen(text)));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // Each byte becomes two digits, high nibble first, so 0x3A gives "3A".
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 15];
    }
    out[32] = '\0';
    return out;
}

char* PasswordDigest(const char* utf8, char* out)
{
    // A null password is digested as if it were empty text.
    return Md5HexUpper(Utf8ToFileText(utf8 ? utf8 : "").c_str(), out);
}
