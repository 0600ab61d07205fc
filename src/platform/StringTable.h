// Texts shown to the operator, by number. The built-in tables (English, Simplified Chinese) are
// compiled in; a language file "<program folder><name>.lang" (UTF-8, same format) replaces them.
// The table in use also says which language the interface speaks (`Language`): every component's
// language flag and every text, picture or layout chosen by language follows that one answer,
// and Qt's own texts (standard buttons, file dialogs) are loaded to match it.
#pragma once

#include "platform/WinTypes.h"

#include <QString>
#include <string>

namespace StringTable {

// Language ids, numbered as the client's language setting numbers them.
enum LanguageId : int {
    LANG_OTHER = -1,                // a language file of a name no id stands for
    LANG_SIMPLIFIED_CHINESE = 0,    // the built-in Chinese table
    LANG_ENGLISH = 1,               // the built-in English table, or "LangEn"
    LANG_TRADITIONAL_CHINESE = 2,   // "LangTC"
    LANG_RUSSIAN = 3,               // "LangRS"
    LANG_HB = 4,                    // "LangHB"
    LANG_TURKISH = 5,               // "LangTK"
    LANG_CZ = 6,                    // "LangCZ"
};

// The language library name of an id ("LangCZ.dll" for 6); "" for 0 and ids out of range.
const char* LibraryName(int language);

// Loads a language file by its library name ("LangCZ.dll" looks for "<program folder>LangCZ.lang").
// False when absent or unreadable; the current table then stays.
bool LoadLanguageFile(const std::string& libraryName);

// The built-in table the user's locale asks for: Simplified Chinese for a Chinese locale, else
// English.
LanguageId LocaleLanguage();

// Chooses the built-in table: the one of the user's locale, or the one asked for.
void UseBuiltInTable();
void UseBuiltInTable(bool chinese);

// True while a language file serves the texts.
bool HasLanguageFile();

// The language of the table in use: 0 or 1 for the built-in tables, the file's id for a language
// file.
LanguageId Language();

// Qt's own translations for a language (from the system's Qt translations folder); none for
// English and for a language Qt has none of. Each table change calls it on the interface's
// thread; false when a translation for the language exists nowhere.
bool InstallQtTranslations(int language);

} // namespace StringTable

// Names of a box's text too long for its field: "%1" the box's label, "%2" the byte limit.
constexpr UINT IDS_TEXT_TOO_LONG = 60013;

// The text of a string number; empty when the table has none.
QString LoadStringW(UINT id);
std::string LoadStringA(UINT id);
