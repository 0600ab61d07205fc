/*
 * Loads Pravex's compiled-in text files once into one table keyed by string number, and maps
 * language ids to string bases and back. A text is looked up by base plus number; for example,
 * language 5 has base 400, so IDS_PRAVEX_DONE (135) is number 535.
 */
#include "pravex/PravexStrings.h"

#include <QFile>
#include <mutex>
#include <unordered_map>

static void InitPravexStrings() { Q_INIT_RESOURCE(pravex_strings); }

namespace {

std::unordered_map<UINT, QString> LoadTables()
{
    InitPravexStrings();
    std::unordered_map<UINT, QString> table;
    // All five files go into one table; when two files hold the same number, the later file's text
    // replaces the earlier one.
    for (const char* name : {"zh_CN", "en", "zh_TW", "ru", "tr"}) {
        QFile f(QStringLiteral(":/pravex/lang/%1.txt").arg(QLatin1String(name)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            QString line = QString::fromUtf8(raw);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const int tab = line.indexOf('\t');
            bool ok = false;
            // A line must start with a number followed by a tab; a line with no tab, a leading tab
            // or a bad number is skipped.
            const UINT id = tab > 0 ? line.left(tab).toUInt(&ok) : 0;
            if (ok)
                table[id] = line.mid(tab + 1);
        }
    }
    return table;
}

} // namespace

UINT PravexStringBase(int language)
{
    switch (language) {
    case 1: return 100;
    case 2: return 200;
    case 3: return 300;
    case 5: return 400;
    default: return 0;
    }
}

int PravexBaseLanguage(UINT base)
{
    switch (base) {
    case 100: return 1;
    case 200: return 2;
    case 300: return 3;
    case 400: return 5;
    default: return 0;
    }
}

QString PravexString(UINT id)
{
    // The table is built on the first call; the language standard makes this initialization happen
    // once, even across threads.
    static const std::unordered_map<UINT, QString> table = LoadTables();
    auto it = table.find(id);
    return it == table.end() ? QString() : it->second;
}
