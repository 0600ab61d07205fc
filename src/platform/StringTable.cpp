#include "platform/StringTable.h"

#include "platform/AppFolder.h"
#include "platform/FileIo.h"

#include <QFile>
#include <QLocale>
#include <mutex>
#include <unordered_map>

// The tables are compiled into this static library; naming their initialiser makes the linker
// keep them.
static void InitStringResources() { Q_INIT_RESOURCE(qv_strings); }

namespace {

std::recursive_mutex g_mtxTable;
std::unordered_map<UINT, QString> g_table;
bool g_loaded = false;
bool g_fromFile = false;

QString UnescapeTableText(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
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
        int tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        UINT id = line.left(tab).toUInt(&ok);
        if (ok)
            table[id] = UnescapeTableText(line.mid(tab + 1));
    }
    return !table.empty();
}

void EnsureLoaded()
{
    if (!g_loaded)
        StringTable::UseBuiltInTable();
}

} // namespace

namespace StringTable {

void UseBuiltInTable(bool chinese)
{
    static const bool initialised = (InitStringResources(), true);
    (void)initialised;
    QFile f(chinese ? ":/qv/lang/zh_CN.txt" : ":/qv/lang/en.txt");
    std::unordered_map<UINT, QString> table;
    if (f.open(QIODevice::ReadOnly))
        Parse(f.readAll(), table);
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    g_table = std::move(table);
    g_loaded = true;
    g_fromFile = false;
}

void UseBuiltInTable()
{
    UseBuiltInTable(QLocale::system().language() == QLocale::Chinese);
}

bool LoadLanguageFile(const std::string& libraryName)
{
    std::string base = libraryName;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    std::string bytes;
    if (!ReadFileBytes(GetAppFolder() + base + ".lang", bytes))
        return false;
    std::unordered_map<UINT, QString> table;
    if (!Parse(QByteArray::fromStdString(bytes), table))
        return false;
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    g_table = std::move(table);
    g_loaded = true;
    g_fromFile = true;
    return true;
}

bool HasLanguageFile()
{
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    return g_fromFile;
}

} // namespace StringTable

QString LoadStringW(UINT id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mtxTable);
    EnsureLoaded();
    auto it = g_table.find(id);
    return it == g_table.end() ? QString() : it->second;
}

std::string LoadStringA(UINT id) { return LoadStringW(id).toStdString(); }
