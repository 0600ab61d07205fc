// Narrow text in memory is UTF-8; files that hold the classic ANSI code page use GB18030 at the
// file edge. These helpers copy, cut and convert text without ever splitting a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Length of the longest prefix of `s` that fits `maxBytes` bytes and ends on a UTF-8 boundary.
size_t Utf8FitLength(std::string_view s, size_t maxBytes);

// Copies `src` into a fixed-size char array, cut to N-1 bytes on a character boundary, NUL-ended.
void CopyTextN(char* dst, size_t dstSize, std::string_view src);
template <size_t N>
inline void CopyText(char (&dst)[N], std::string_view src) { CopyTextN(dst, N, src); }
template <size_t N>
inline void CopyText(char (&dst)[N], const char* src) { CopyTextN(dst, N, src ? std::string_view(src) : std::string_view()); }

// Length of a fixed array's text up to its NUL (never reads past the array).
template <size_t N>
inline size_t TextLen(const char (&s)[N]) { return strnlen(s, N); }

// True when `s` is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// GB18030 <-> UTF-8. False when the input cannot be converted (output then unspecified).
bool Gb18030ToUtf8(std::string_view in, std::string& out);
bool Utf8ToGb18030(std::string_view in, std::string& out);

// A name from a record or the network made safe as one path component: separators, NULs and
// control characters become '_', and "." / ".." / empty become "_".
std::string SafePathPart(std::string_view name);
