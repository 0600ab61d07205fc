// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

class CBase64Codec {
public:
    // Writes the Base64 text of `length` bytes and a terminating zero into `out`, which must hold
    // 4 * ((length + 2) / 3) + 1 characters; returns the text's length (0 for bad arguments).
    static int Encode(const unsigned char* bytes, char* out, int length);
    static constexpr int EncodedLength(int length) { return 4 * ((length + 2) / 3); }
};
