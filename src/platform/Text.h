// Narrow text in memory is UTF-8. Files that hold ANSI code page text are read and written in that
// code page (936) extended by GB18030's forms, at the file edge. These helpers copy, cut,
// repair and convert text without ever splitting a UTF-8 sequence.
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

// `s` with its ASCII letters in upper case; other bytes (UTF-8 sequences among them) unchanged.
std::string AsciiUpper(std::string_view s);

// True when `s` is well-formed UTF-8: no stray or missing continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// `s` with every ill-formed part (each maximal part of a broken sequence, or a single stray byte)
// replaced by U+FFFD. `replaced`, when given, receives how many replacements were made.
std::string ToValidUtf8(std::string_view s, size_t* replaced = nullptr);

// Strict GB18030 <-> UTF-8 (character rules and sort keys that work on GBK codes). False when the
// input cannot be converted (output then unspecified).
bool Gb18030ToUtf8(std::string_view in, std::string& out);
bool Utf8ToGb18030(std::string_view in, std::string& out);

// The file encoding: code page 936 (0x80 is "€"), with GB18030's two- and four-byte forms for
// every character code page 936 lacks.
// Reading never fails: a byte or sequence that maps to nothing becomes U+FFFD (counted in
// `replaced`); ASCII bytes are never swallowed into a character, so markup stays intact.
std::string FileTextToUtf8(std::string_view bytes, size_t* replaced = nullptr);
// Writing: a character code page 936 has takes its bytes ("€" is 0x80), any other its GB18030
// form. Text that is not valid UTF-8 is written as if repaired by ToValidUtf8 (counted in
// `replaced`).
std::string Utf8ToFileText(std::string_view utf8, size_t* replaced = nullptr);
// Bytes the text takes in the file encoding (invalid UTF-8 counted as its U+FFFD).
size_t FileTextLength(std::string_view utf8);

// Stored text fields have byte sizes counted in the file encoding: a field of `fileSize` bytes
// holds text of at most fileSize-1 bytes there. In memory such text is UTF-8 and needs up to three
// times the bytes (a Chinese character is 2 bytes in the file and 3 in UTF-8; "€" is 1 and 3), so
// a stored field is declared char[Utf8Room(fileSize)].
constexpr size_t Utf8Room(size_t fileSize) { return 3 * (fileSize - 1) + 1; }
// The file size of a field declared char[Utf8Room(n)].
constexpr size_t FileSizeOfRoom(size_t room) { return (room - 1) / 3 + 1; }

// True when `utf8` fits a stored field of `fileSize` bytes (its size in the file, NUL included).
bool FitsFileField(std::string_view utf8, size_t fileSize);
// The same for a field declared char[Utf8Room(n)].
template <size_t N>
inline bool FitsField(const char (&)[N], std::string_view utf8) { return FitsFileField(utf8, FileSizeOfRoom(N)); }
template <size_t N>
constexpr size_t FieldFileSize(const char (&)[N]) { return FileSizeOfRoom(N); }

// A name from a record or the network made safe as one path component: separators, NULs and
// control characters become '_', and "." / ".." / empty become "_".
std::string SafePathPart(std::string_view name);
