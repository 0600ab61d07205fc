/*
 * Holds the text table that LoadStringW looks ids up in. The table is either a built-in one
 * (English or simplified Chinese, from Qt resources) or a ".lang" file in the program folder named
 * after a language library. All table state is kept under one recursive mutex. If no table was
 * chosen, the first lookup takes the locale's built-in table. Choosing a table on purpose, on the
 * application's thread, also swaps in Qt's own translations through one kept QTranslator.
 */
#include "platform/StringTable.h"

#include "platform/AppFolder.h"
#include "platform/FileIo.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>
#include <unordered_map>

// The tables are compiled into this static library; naming their initialiser makes the linker
// keep them.
static void InitStringResources() { Q_INIT_RESOURCE(qv_strings); }

namespace {

std::recursive_mutex g_mtxTable;
std::unordered_map<UINT, QString> g_table;
bool g_loaded = false;
bool g_fromFile = false;
StringTable::LanguageId g_language = StringTable::LANG_ENGLISH;

// Indexed by language id from 1 to 6; slot 0 is only a placeholder that is never looked up.
const char* const kLibraryNames[] = {"", "LangEn.dll", "LangTC.dll", "LangRS.dll", "LangHB.dll", "LangTK.dll", "LangCZ.dll"};

// Qt's name of each language id's translations; none for English and for the ids whose language
// the client does not name.
const char* QtLocaleName(int language)
{
    switch (language) {
    case StringTable::LANG_SIMPLIFIED_CHINESE: return "zh_CN";
    case StringTable::LANG_TRADITIONAL_CHINESE: return "zh_TW";
    case StringTable::LANG_RUSSIAN: return "ru";
    case StringTable::LANG_TURKISH: return "tr";
    default: return nullptr;
    }
}

// Each table chosen on purpose brings Qt's own texts along, when chosen on the interface's thread.
void FollowWithQtTranslations(int language)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        StringTable::InstallQtTranslations(language);
}

QString UnescapeTableText(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        // A backslash escapes the next character: n and t give a line break and a tab, and any
        // other character stands for itself. A lone trailing backslash is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            QChar n = s[++i];
            out += n == 'n' ? QChar('\n') : n == 't' ? QChar('\t') : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Parse(const QByteArray& bytes, std::unordered_map<UINT, QString>& table)
{
    table.clear();
    for (const QByteArray& raw : bytes.split('\n')) {
        QString line = QString::fromUtf8(raw);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A line is an id, a tab, then the text, so "105<tab>Open" maps 105 to "Open". A line with
        // no tab or a leading tab is skipped, a non-numeric id is dropped, and a repeated id keeps
        // its last text.
        int tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        UINT id = line.left(tab).toUInt(&ok);
        if (ok)
            table[id] = UnescapeTableText(line.mid(tab + 1));
    }
    // False when no line gave an entry; LoadLanguageFile treats this as a failed load.
    return !table.empty();
}

// Makes a built-in table the one in use; the caller holds g_mtxTable.
void SetBuiltInTable(bool chinese)
{
    // The function-local static's initialiser registers the resources once, on the first call.
    static const bool initialised = (InitStringResources(), true);
    (void)initialised;
    QFile f(chinese ? ":/qv/lang/zh_CN.txt" : ":/qv/lang/en.txt");
    std::unordered_map<UINT, QString> table;
    // A resource that cannot be opened leaves an empty table that is still marked loaded, so every
    // lookup gives an empty string.
    if (f.open(QIODevice::ReadOnly))
        Parse(f.readAll(), table);
    g_table = std::move(table);
    g_loaded = true;
    g_fromFile = false;
    g_language = chinese ? StringTable::LANG_SIMPLIFIED_CHINESE : StringTable::LANG_ENGLISH;
}

// A text asked for before any table was chosen: the locale's, without Qt's translations (those
// come with a table chosen on purpose, never from under the table's lock).
void EnsureLoaded()
{
    if (!g_loaded)
        SetBuiltInTable(StringTable::LocaleLanguage() == StringTable::LANG_SIMPLIFIED_CHINESE);
}

} // namespace

namespace StringTable {

const char* LibraryName(int language)
{
    return language >= 1 && language <= 6 ? kLibraryNames[language] : "";
}

LanguageId LocaleLanguage()
{
    return QLocale::system().language() == QLocale::Chinese ? LANG_SIMPLIFIED_CHINESE : LANG_ENGLISH;
}

void UseBuiltInTable(bool chinese)
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
        SetBuiltInTable(chinese);
    }
    FollowWithQtTranslations(chinese ? LANG_SIMPLIFIED_CHINESE : LANG_ENGLISH);
}

void UseBuiltInTable()
{
    UseBuiltInTable(LocaleLanguage() == LANG_SIMPLIFIED_CHINESE);
}

bool LoadLanguageFile(const std::string& libraryName)
{
    LanguageId language = LANG_OTHER;
    // Matched case-insensitively against the library names to learn the language. An unknown name
    // stays LANG_OTHER, but its file is still loaded.
    for (int id = 1; id <= 6; ++id)
        if (strcasecmp(libraryName.c_str(), kLibraryNames[id]) == 0)
            language = static_cast<LanguageId>(id);
    // Only the extension is replaced, so "LangRS.dll" reads LangRS.lang from the program folder.
    std::string base = libraryName;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    std::string bytes;
    if (!ReadFileBytes(GetAppFolder() + base + ".lang", bytes))
        return false;
    // Parsed outside the lock, and swapped in only on success, so a missing or empty file leaves
    // the table in use untouched.
    std::unordered_map<UINT, QString> table;
    if (!Parse(QByteArray::fromStdString(bytes), table))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
        g_table = std::move(table);
        g_loaded = true;
        g_fromFile = true;
        g_language = language;
    }
    // Runs after the lock is released, since Qt's translations are never installed under it.
    FollowWithQtTranslations(language);
    return true;
}

bool HasLanguageFile()
{
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    return g_fromFile;
}

LanguageId Language()
{
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    EnsureLoaded();
    return g_language;
}

bool InstallQtTranslations(int language)
{
    // One translator at a time: the one of the language before is taken out first.
    static std::unique_ptr<QTranslator> installed;
    static int installedLanguage = LANG_ENGLISH;
    // Nothing to do when the language is already in force: its translator is installed, or Qt has
    // no translations for it.
    if (language == installedLanguage && (installed || !QtLocaleName(language)))
        return true;
    // Reset to English until the new translator is in place, so a failed load is retried by the
    // next call.
    installedLanguage = LANG_ENGLISH;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const char* name = QtLocaleName(language);
    if (!name) {
        installedLanguage = language;
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString file = QStringLiteral("qtbase_%1").arg(QLatin1String(name));
    // Loads qtbase_<name> from Qt's translations folder, for example qtbase_ru. On failure the
    // previous translator is already removed.
    if (!translator->load(file, folder))
        return false;
    if (!QCoreApplication::instance() || !QCoreApplication::installTranslator(translator.get()))
        return false;
    installed = std::move(translator);
    installedLanguage = language;
    return true;
}

} // namespace StringTable

QString LoadStringW(UINT id)
{
    // An id that is not in the table gives an empty string.
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    EnsureLoaded();
    auto it = g_table.find(id);
    return it == g_table.end() ? QString() : it->second;
}

std::string LoadStringA(UINT id) { return LoadStringW(id).toStdString(); }
