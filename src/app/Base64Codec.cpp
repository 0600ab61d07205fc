/*
 * Encodes bytes to padded Base64 three at a time, with each 24-bit group giving four alphabet
 * characters.
 */
#include "app/Base64Codec.h"

int CBase64Codec::Encode(const unsigned char* bytes, char* out, int length)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out)
        return 0;
    if (length < 0 || (!bytes && length > 0)) {
        out[0] = '\0';
        return 0;
    }
    int n = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        // The bytes "Man" (77, 97, 110) form 0x4D616E, whose 6-bit fields 19, 22, 5 and 46 give
        // "TWFu".
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = kAlphabet[(v >> 6) & 63];
        out[n++] = kAlphabet[v & 63];
    }
    // A tail of one byte gives two characters and "==", and two bytes give three characters and
    // "=", so "M" alone becomes "TQ==".
    if (int rest = length - i; rest > 0) {
        unsigned v = bytes[i] << 16;
        if (rest == 2)
            v |= bytes[i + 1] << 8;
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = '=';
    }
    out[n] = '\0';
    return n;
}
