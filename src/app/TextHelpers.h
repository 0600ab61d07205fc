// Text helpers: UTF-8 <-> UTF-16 conversion, control texts by control number, splitting, and the
// character-wise search match of device names where a Latin letter may stand for the pinyin
// initial of a Chinese character. Narrow texts are UTF-8; the character rules and pinyin codes
// work on the GB18030 form of a text.
#pragma once

#include "app/Base64Codec.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

// UTF-8 -> UTF-16. 1 on success; 0 for a null or malformed text (out unchanged).
int AnsiToWide(const char* ansi, QString& wide);
// UTF-16 -> UTF-8. 1 on success; 0 when the text holds unpaired surrogates (out unchanged).
int WideToAnsi(const QString& wide, std::string& ansi);

// Sets the text of the dialog's control whose objectName is the control number: a label's,
// button's, edit's or group box's text, else the window title. 0 when the dialog is null or
// has no such control, else 1.
int SetCtrlTextW(QWidget* dialog, int controlId, const QString& text);

// Appends the pieces of `text` between occurrences of `separator` to `out`; returns how many were
// appended. Empty pieces are kept unless dropEmpty; an empty separator appends nothing.
int SplitString(const std::string& text, const std::string& separator, bool dropEmpty,
                std::vector<std::string>& out);

// Number of characters (0 for an empty or null text).
int GbkCharCount(const char* text);
// The first n characters; empty for n <= 0; the whole text when n reaches its length.
std::string GbkLeftChars(const char* text, int n);
// Character-wise match of two texts of equal character count: a multi-byte pattern character
// must equal the name's; a Latin pattern letter matches the pinyin initial of a Chinese name
// character; one-byte characters compare without case.
bool GbkMatchChars(const char* namePart, const char* patternPart);
// Whether the GB2312 character (lead byte, second byte) has this lower-case pinyin initial.
bool PinyinInitialIs(unsigned char lead, unsigned char second, char letter);
// The device tree's search match: prefix match, or with the wildcard at the front (suffix), at
// the end (prefix), inside (prefix and suffix), or at both ends (inner text, not touching the
// name's first or last character).
bool MatchNameWithPinyin(const char* name, const char* pattern, char wildcard);
