/*
 * Describes record fields as a table of element name, kind, byte offset and size, or a pointer to
 * a global integer. It checks texts against their limits, copies elements into records, and emits
 * records as elements. It also holds the shared config-file flow: load, or write the default, and
 * keep a per-run set of refused files that no loader default or saver may overwrite. A ConfigSave
 * gathers UTF-8 repairs and the first over-limit text across its Text calls, and Finish or Prepare
 * turn those into a log line or a failure.
 */
#include "app/XmlFieldTable.h"

#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

// The table keeps pointers into fields, so the array must outlive the table.
XmlFieldTable::XmlFieldTable(const XmlField* fields, size_t count)
    : m_fields(fields), m_count(count)
{
    m_byName.reserve(count * 2);
    for (size_t i = 0; i < count; ++i)
        m_byName.emplace(fields[i].name, &fields[i]);
}

const XmlField* XmlFieldTable::Find(std::string_view name) const
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

// Only Text and Digest fields are checked. Unknown names, Int and Setting fields pass. The
// reported limit is the file size minus one, the terminator's byte.
bool XmlFieldTable::Fits(const TiXmlElement* entry, TextOverLimit& over) const
{
    for (const TiXmlElement* c = entry->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const XmlField* f = Find(c->ValueStr());
        if (!f || (f->kind != XmlFieldKind::Text && f->kind != XmlFieldKind::Digest))
            continue;
        size_t fileSize = FileSizeOfRoom(f->size);
        if (!FitsFileField(GetElementText(c), fileSize)) {
            over = {f->name, fileSize - 1};
            return false;
        }
    }
    return true;
}

// Returns the matched field, or null for an unknown name and without writing anything. The Int
// case writes through memcpy at a byte offset instead of forming an int pointer into the record.
// Setting ignores rec.
const XmlField* XmlFieldTable::Read(void* rec, const TiXmlElement* elem) const
{
    const XmlField* f = Find(elem->ValueStr());
    if (!f)
        return nullptr;
    char* base = static_cast<char*>(rec);
    const char* text = GetElementText(elem);
    switch (f->kind) {
    case XmlFieldKind::Text:
    case XmlFieldKind::Digest:
        CopyTextN(base + f->offset, f->size, text);
        break;
    case XmlFieldKind::Int: {
        int v = XmlAtoi(text);
        memcpy(base + f->offset, &v, sizeof v);
        break;
    }
    case XmlFieldKind::Setting:
        *f->setting = XmlAtoi(text);
        break;
    }
    return f;
}

// Every field of the table is emitted, in table order, whatever the record holds.
void XmlFieldTable::Write(const void* rec, TiXmlElement* parent, ConfigSave& save) const
{
    const char* base = static_cast<const char*>(rec);
    for (size_t i = 0; i < m_count; ++i) {
        const XmlField& f = m_fields[i];
        switch (f.kind) {
        case XmlFieldKind::Text:
            AddTextElement(parent, f.name, save.Text(f.name, FieldText(base + f.offset, f.size), FileSizeOfRoom(f.size)));
            break;
        case XmlFieldKind::Digest: {
            // No size is passed, so the password text is repaired to UTF-8 but not limit-checked.
            // Any length other than 32, including an empty password, is stored as a fresh digest.
            std::string pw = save.Text(f.name, FieldText(base + f.offset, f.size));
            if (pw.size() == 32) {
                AddTextElement(parent, f.name, pw);
            } else {
                // A password put into the record in clear is only ever stored as its digest.
                char digest[33];
                AddTextElement(parent, f.name, PasswordDigest(pw.c_str(), digest));
            }
            break;
        }
        case XmlFieldKind::Int: {
            int v;
            memcpy(&v, base + f.offset, sizeof v);
            AddIntElement(parent, f.name, v);
            break;
        }
        case XmlFieldKind::Setting:
            AddIntElement(parent, f.name, *f.setting);
            break;
        }
    }
}

// The entry number is counted from 1 and prefixed to the field name; for example, the third User
// with an overlong Desc gives "User 3, Desc".
bool EntriesFit(const TiXmlElement* list, const char* entry, const XmlFieldTable& table, TextOverLimit& over)
{
    int n = 0;
    for (const TiXmlElement* e = list->FirstChildElement(entry); e; e = e->NextSiblingElement(entry)) {
        ++n;
        if (!table.Fits(e, over)) {
            over.element = std::string(entry) + " " + std::to_string(n) + ", " + over.element;
            return false;
        }
    }
    return true;
}

std::string ConfigFilePath(const char* name)
{
    return GetAppFolder() + "Config/" + name;
}

// Files refused in this run: never written by a loader's default or a saver.
static std::mutex g_mtxRefused;
// Guarded by g_mtxRefused; cleared only by ForgetRefusedConfigFiles.
static std::set<std::string> g_setRefused;

// Marks `path` refused; false when it already was (then nothing is told again).
static bool MarkRefused(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mtxRefused);
    return g_setRefused.insert(path).second;
}

bool IsConfigFileRefused(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mtxRefused);
    return g_setRefused.count(path) != 0;
}

void ForgetRefusedConfigFiles()
{
    std::lock_guard<std::mutex> lock(g_mtxRefused);
    g_setRefused.clear();
}

static void TellOperator(const QString& text)
{
    ShowMessageBox(nullptr, text, QString::fromStdString(g_strTitle));
}

// A refused path returns at once, with no message. An unreadable file is marked refused and
// reported once. A damaged or missing file is replaced by the default text, but doc is not filled
// from it. DefaultWritten is returned even when writing the default failed, and only the log shows
// that.
ConfigLoad LoadConfigFile(const std::string& path, TiXmlDocument& doc, const char* defaultText, size_t padTo, int mode)
{
    if (IsConfigFileRefused(path))
        return ConfigLoad::Refused;
    int err = 0;
    switch (ReadXmlFile(path, doc, &err)) {
    case XmlFileState::Loaded:
        return ConfigLoad::Loaded;
    case XmlFileState::Unreadable:
        MarkRefused(path);
        WriteLog(3, "Cannot read file, %s: %s. It is left as it is and not saved in this run.", path.c_str(), strerror(err));
        TellOperator(LoadStringW(IDS_CONFIG_UNREADABLE).arg(QString::fromStdString(path), QString::fromLocal8Bit(strerror(err))));
        return ConfigLoad::Refused;
    case XmlFileState::Damaged:
    case XmlFileState::Missing:
        break;
    }
    std::string kept;
    if (!WriteDefaultXmlFile(path, defaultText, padTo, mode, &kept))
        WriteLog(3, "Failed to write the default file, %s: %s", path.c_str(), strerror(errno));
    else if (!kept.empty())
        WriteLog(3, "File is not well-formed XML, kept as %s; the default took its place, %s", kept.c_str(), path.c_str());
    return ConfigLoad::DefaultWritten;
}

void RefuseConfigFile(const std::string& path, const TextOverLimit& over)
{
    // A path that was already refused is neither logged nor reported a second time.
    if (!MarkRefused(path))
        return;
    WriteLog(3, "File not loaded, %s: the text of \"%s\" is longer than %zu bytes. It is left as it is and not saved in this run.",
             path.c_str(), over.element.c_str(), over.limit);
    TellOperator(LoadStringW(IDS_CONFIG_TEXT_TOO_LONG)
                     .arg(QString::fromStdString(path), QString::fromStdString(over.element), QString::number(over.limit)));
}

// Loads the current file from disk so that sections the saver does not rebuild keep their text. A
// refused file always gives null.
TiXmlElement* ConfigSave::Begin(TiXmlDocument& doc, bool logFailure)
{
    if (IsConfigFileRefused(m_path)) {
        WriteLog(3, "Failed to save file, %s: it could not be loaded at start and is left as it is", m_path.c_str());
        return nullptr;
    }
    if (!LoadXmlFile(m_path, doc)) {
        if (logFailure)
            WriteLog(-2, "Failed to load file, %s", m_path.c_str());
        return nullptr;
    }
    return doc.RootElement();
}

// Only the first repaired element's name and the first over-limit text are kept. A fileSize of 0
// skips the limit check.
std::string ConfigSave::Text(const char* element, std::string_view text, size_t fileSize)
{
    size_t replaced = 0;
    std::string out = ToValidUtf8(text, &replaced);
    if (replaced && m_repaired++ == 0)
        m_firstRepaired = element;
    if (fileSize && m_over.element.empty() && !FitsFileField(out, fileSize))
        m_over = {element, fileSize - 1};
    return out;
}

// Repaired texts only give a log line; an over-limit text makes the save fail.
bool ConfigSave::TextsFit()
{
    if (m_repaired)
        WriteLog(3, "Saving %s: %zu texts were not UTF-8 (the first in \"%s\"); written with U+FFFD", m_path.c_str(),
                 m_repaired, m_firstRepaired.c_str());
    if (!m_over.element.empty()) {
        WriteLog(3, "Failed to save file, %s: the text of \"%s\" is longer than %zu bytes", m_path.c_str(),
                 m_over.element.c_str(), m_over.limit);
        return false;
    }
    return true;
}

bool ConfigSave::Finish(const TiXmlDocument& doc, int mode)
{
    if (!TextsFit())
        return false;
    if (!SaveXmlFile(doc, m_path, mode)) {
        WriteLog(3, "Failed to save file, %s: %s", m_path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool ConfigSave::Prepare(const TiXmlDocument& doc, std::string& out)
{
    if (!TextsFit())
        return false;
    out = XmlFileBytes(doc);
    return true;
}

void ShowConfigSaveFailure(QWidget* parent, const char* fileName)
{
    ShowMessageBox(parent, LoadStringW(IDS_CONFIG_SAVE_FAILED).arg(QString::fromStdString(ConfigFilePath(fileName))),
                   QString::fromStdString(g_strTitle));
}

// Examples: "12abc" gives 12, "abc" gives 0, and null gives 0.
int XmlAtoi(const char* text)
{
    if (!text)
        return 0;
    // glibc's atoi: strtol narrowed to int (well defined for any text, unlike the C rule).
    return static_cast<int>(strtol(text, nullptr, 10));
}

TiXmlElement* AddTextElement(TiXmlElement* parent, const char* name, std::string_view text)
{
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(std::string(text)));
    parent->LinkEndChild(e);
    return e;
}

TiXmlElement* AddIntElement(TiXmlElement* parent, const char* name, int value)
{
    // 16 bytes hold any 32-bit int; the longest, -2147483648, takes 11 characters plus the
    // terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(buf));
    parent->LinkEndChild(e);
    return e;
}
