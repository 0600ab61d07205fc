#include "platform/RegistryStore.h"

#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

#include <QDir>
#include <QSettings>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <set>
#include <unistd.h>

// In the INI files a registry key is a QSettings group (components joined by '/'), a value is a
// key of that group. Names are escaped so that '/', '\' and '%' survive; the default value is
// stored as "." and every key made by CreateKey holds the marker ".." so that an empty key exists.
struct HKEY__ {
    int root;      // index into kRootFiles
    QString path;  // escaped group path, "" for a root
    bool write;
};

namespace {

const char* const kRootFiles[] = {"HKEY_CLASSES_ROOT.ini", "HKEY_CURRENT_USER.ini", "HKEY_LOCAL_MACHINE.ini"};
constexpr int kLocalMachine = 2;

HKEY__ s_classesRoot{0, QString(), true};
HKEY__ s_currentUser{1, QString(), true};
HKEY__ s_localMachine{kLocalMachine, QString(), true};

const QString kDefaultValueName = QStringLiteral(".");
const QString kKeyMarker = QStringLiteral("..");

// Every store operation runs under this lock, and it guards the set of live handles, so a
// closed or foreign handle is refused instead of being read after free.
std::mutex s_mutex;
std::set<HKEY> s_liveKeys;

QString Escape(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        QChar c = name[i];
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else if (c == u'.' && i == 0)
            out += QStringLiteral("%2E"); // keeps "." and ".." free for the store's own entries
        else
            out += c;
    }
    return out;
}

QString Unescape(const QString& escaped)
{
    QString out;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == u'%' && i + 2 < escaped.size()) {
            bool ok = false;
            int code = escaped.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += escaped[i];
    }
    return out;
}

// The value name as stored (its spelling on file), from the value's full key.
std::string StoredValueName(const QString& valueKey)
{
    QString last = valueKey.mid(valueKey.lastIndexOf(u'/') + 1);
    return last == kDefaultValueName ? std::string() : Unescape(last).toStdString();
}

QString ValueKey(const char* name)
{
    if (!name || !*name)
        return kDefaultValueName;
    return Escape(QString::fromUtf8(name));
}

QStringList SplitKeyPath(const char* subKey)
{
    QStringList parts;
    if (!subKey)
        return parts;
    const QStringList raw = QString::fromUtf8(subKey).split(u'\\', Qt::SkipEmptyParts);
    for (const QString& p : raw)
        parts << Escape(p);
    return parts;
}

QString Join(const QString& base, const QString& name)
{
    return base.isEmpty() ? name : base + u'/' + name;
}

bool IsLive(HKEY key)
{
    // Compared by address only: a closed handle must not be read.
    return key == &s_classesRoot || key == &s_currentUser || key == &s_localMachine || s_liveKeys.count(key) != 0;
}

QStringList RunKeyParts()
{
    return SplitKeyPath(kRegRunKey);
}

// True when `path` (escaped, '/'-joined) of the local machine names the Run key or one of its
// parents: those keys exist even when no file mentions them.
bool IsSystemKey(int root, const QStringList& parts)
{
    if (root != kLocalMachine)
        return false;
    const QStringList run = RunKeyParts();
    if (parts.isEmpty() || parts.size() > run.size())
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i].compare(run[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

bool IsRunKey(const HKEY__* key)
{
    if (key->root != kLocalMachine)
        return false;
    return key->path.compare(RunKeyParts().join(u'/'), Qt::CaseInsensitive) == 0;
}

class Store {
public:
    explicit Store(int root)
        : m_settings(QString::fromStdString(RegistryStore::Folder() + kRootFiles[root]), QSettings::IniFormat)
    {
    }

    QStringList ChildGroups(const QString& path)
    {
        if (path.isEmpty())
            return m_settings.childGroups();
        m_settings.beginGroup(path);
        QStringList groups = m_settings.childGroups();
        m_settings.endGroup();
        return groups;
    }

    QStringList ChildKeys(const QString& path)
    {
        if (path.isEmpty())
            return m_settings.childKeys();
        m_settings.beginGroup(path);
        QStringList keys = m_settings.childKeys();
        m_settings.endGroup();
        return keys;
    }

    // Resolves escaped components below `base` case-insensitively into the spelling on file.
    // Missing components are created when `create` is set (with the given spelling), else the
    // result is false. The Run key and its parents always resolve.
    bool Resolve(int root, const QString& base, const QStringList& parts, bool create, QString* actual)
    {
        QString path = base;
        QStringList walked = base.isEmpty() ? QStringList() : base.split(u'/');
        for (const QString& part : parts) {
            QString found;
            const QStringList groups = ChildGroups(path);
            for (const QString& g : groups)
                if (g.compare(part, Qt::CaseInsensitive) == 0) {
                    found = g;
                    break;
                }
            walked << (found.isEmpty() ? part : found);
            if (found.isEmpty()) {
                if (IsSystemKey(root, walked)) {
                    found = RunKeyParts().at(walked.size() - 1);
                    walked.back() = found;
                } else if (create) {
                    found = part;
                    m_settings.setValue(Join(Join(path, found), kKeyMarker), true);
                } else {
                    return false;
                }
            }
            path = Join(path, found);
        }
        *actual = path;
        return true;
    }

    // The key of a value in the file's spelling, or empty when the value does not exist.
    QString FindValue(const QString& path, const QString& valueKey)
    {
        const QStringList keys = ChildKeys(path);
        for (const QString& k : keys)
            if (k != kKeyMarker && k.compare(valueKey, Qt::CaseInsensitive) == 0)
                return Join(path, k);
        return QString();
    }

    long Commit()
    {
        QDir().mkpath(QString::fromStdString(RegistryStore::Folder()));
        m_settings.sync();
        return m_settings.status() == QSettings::NoError ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    }

    QSettings& Settings() { return m_settings; }

private:
    QSettings m_settings;
};

std::string HomeFolder()
{
    if (const char* home = getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// Escapes a desktop entry string value (backslash, line breaks, tabs).
std::string EscapeDesktopString(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// The program path as one quoted Exec argument, with field-code percent signs doubled.
std::string QuoteExecArgument(const std::string& path)
{
    std::string arg = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            arg += '\\';
        if (c == '%')
            arg += '%';
        arg += c;
    }
    arg += '"';
    return EscapeDesktopString(arg);
}

bool WriteAutostartEntry(const char* name, const char* program)
{
    std::string path = RegistryStore::AutostartEntryPath(name);
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" + EscapeDesktopString(name ? name : "") + "\n"
                        "Exec=" + QuoteExecArgument(program ? program : "") + "\n"
                        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, entry, kPlainFileMode);
}

void RemoveAutostartEntry(const char* name)
{
    std::string path = RegistryStore::AutostartEntryPath(name);
    if (!path.empty())
        unlink(path.c_str());
}

} // namespace

HKEY const HKEY_CLASSES_ROOT = &s_classesRoot;
HKEY const HKEY_CURRENT_USER = &s_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &s_localMachine;

std::string RegistryStore::Folder()
{
    return GetAppFolder() + "Config/registry/";
}

std::string RegistryStore::AutostartEntryPath(const char* valueName)
{
    std::string base;
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (std::string home = HomeFolder(); !home.empty())
        base = home + "/.config";
    else
        return {};
    return base + "/autostart/" + SafePathPart(valueName ? valueName : "") + ".desktop";
}

static long OpenOrCreate(HKEY root, const char* subKey, bool write, bool create, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(root))
        return ERROR_INVALID_HANDLE;
    Store store(root->root);
    QString actual;
    if (!store.Resolve(root->root, root->path, SplitKeyPath(subKey), create, &actual))
        return ERROR_FILE_NOT_FOUND;
    if (create) {
        if (long rc = store.Commit(); rc != ERROR_SUCCESS)
            return rc;
    }
    HKEY key = new HKEY__{root->root, actual, write};
    s_liveKeys.insert(key);
    *result = key;
    return ERROR_SUCCESS;
}

long RegistryStore::OpenKey(HKEY root, const char* subKey, bool write, HKEY* result)
{
    return OpenOrCreate(root, subKey, write, false, result);
}

long RegistryStore::CreateKey(HKEY root, const char* subKey, HKEY* result)
{
    return OpenOrCreate(root, subKey, true, true, result);
}

long RegistryStore::CloseKey(HKEY key)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(key))
        return ERROR_INVALID_HANDLE;
    if (s_liveKeys.erase(key) != 0) {
        delete key;
    }
    return ERROR_SUCCESS;
}

long RegistryStore::QueryValue(HKEY key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(key))
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Store store(key->root);
    QString found = store.FindValue(key->path, ValueKey(name));
    if (found.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    QVariant v = store.Settings().value(found);
    QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", ")) : v.toString();
    QByteArray bytes = text.toUtf8();
    uint32_t needed = static_cast<uint32_t>(bytes.size()) + 1;
    if (type)
        *type = REG_SZ;
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data)
        memcpy(data, bytes.constData(), needed); // includes the terminating zero
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

long RegistryStore::SetStringValue(HKEY key, const char* name, const char* text)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(key))
        return ERROR_INVALID_HANDLE;
    if (!key->write)
        return ERROR_ACCESS_DENIED;
    Store store(key->root);
    QString valueKey = store.FindValue(key->path, ValueKey(name));
    if (valueKey.isEmpty())
        valueKey = Join(key->path, ValueKey(name));
    const bool run = IsRunKey(key);
    const std::string entryName = StoredValueName(valueKey);
    // The desktop entry is written first: a Run value that the session would not act on is not
    // reported as set.
    if (run && !WriteAutostartEntry(entryName.c_str(), text))
        return ERROR_WRITE_FAULT;
    store.Settings().setValue(valueKey, QString::fromUtf8(text ? text : ""));
    long rc = store.Commit();
    if (rc != ERROR_SUCCESS && run)
        RemoveAutostartEntry(entryName.c_str());
    return rc;
}

long RegistryStore::DeleteValue(HKEY key, const char* name)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(key))
        return ERROR_INVALID_HANDLE;
    if (!key->write)
        return ERROR_ACCESS_DENIED;
    Store store(key->root);
    QString found = store.FindValue(key->path, ValueKey(name));
    if (found.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    store.Settings().remove(found);
    long rc = store.Commit();
    if (rc == ERROR_SUCCESS && IsRunKey(key))
        RemoveAutostartEntry(StoredValueName(found).c_str());
    return rc;
}

long RegistryStore::DeleteTree(HKEY key, const char* subKey)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!IsLive(key))
        return ERROR_INVALID_HANDLE;
    if (!key->write)
        return ERROR_ACCESS_DENIED;
    Store store(key->root);
    QString actual;
    QStringList parts = SplitKeyPath(subKey);
    if (!store.Resolve(key->root, key->path, parts, false, &actual))
        return ERROR_FILE_NOT_FOUND;
    if (actual.isEmpty()) {
        store.Settings().clear();
    } else {
        store.Settings().remove(actual);
        // Without a sub key the key itself stays, only emptied.
        if (parts.isEmpty())
            store.Settings().setValue(Join(actual, kKeyMarker), true);
    }
    return store.Commit();
}
