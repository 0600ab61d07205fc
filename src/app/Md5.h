// MD5 digests: a three-call interface (init, update, final, over OpenSSL) and the 32 upper-case hex digit
// text in which user passwords are stored and compared.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

// Four state words, the bit count as two 32-bit words (low first) and the 64-byte input buffer.
struct MD5Context {
    MD5_CTX c;
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const unsigned char* input, unsigned int len);
// Writes the digest and clears the whole context.
void MD5Final(unsigned char digest[16], MD5Context* ctx);

// Digest of `text` up to its NUL as 32 upper-case hex digits plus NUL into `out` (>= 33 bytes).
char* Md5HexUpper(const char* text, char* out);

// The stored digest of a password typed as UTF-8: Md5HexUpper of its bytes in the file encoding
// (code page 936, GB18030 beyond it), so digests made from code page text match. The same as
// Md5HexUpper for ASCII.
char* PasswordDigest(const char* utf8, char* out);
