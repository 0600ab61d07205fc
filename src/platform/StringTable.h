// Texts shown to the operator, by number. The built-in tables (English, Simplified Chinese) are
// compiled in; a language file "<program folder><name>.lang" (UTF-8, same format) replaces them.
#pragma once

#include "platform/WinTypes.h"

#include <QString>
#include <string>

namespace StringTable {

// Loads a language file by its library name ("LangCZ.dll" looks for "<program folder>LangCZ.lang").
// False when absent or unreadable; the current table then stays.
bool LoadLanguageFile(const std::string& libraryName);

// Chooses the built-in table: Simplified Chinese when the user's locale is Chinese, else English.
void UseBuiltInTable();
void UseBuiltInTable(bool chinese);

// True while a language file serves the texts.
bool HasLanguageFile();

} // namespace StringTable

// Names of a box's text too long for its field: "%1" the box's label, "%2" the byte limit.
constexpr UINT IDS_TEXT_TOO_LONG = 60013;

// The text of a string number; empty when the table has none.
QString LoadStringW(UINT id);
std::string LoadStringA(UINT id);
