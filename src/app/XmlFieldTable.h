// Table-driven reading and writing of a record's fields as child elements of an XML element, the
// way every configuration file stores its records, plus the steps every configuration loader and
// saver shares.
#pragma once

#include "platform/Text.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <tinyxml.h>

class ConfigSave;
class QWidget;

enum class XmlFieldKind {
    Text,     // char array of `size` bytes at `offset`
    Int,      // int at `offset`
    Setting,  // program-wide int `setting`, not a record field
    Digest,   // password text, written as the MD5 digest unless it is one (32 characters)
};

struct XmlField {
    const char* name;
    XmlFieldKind kind;
    size_t offset;
    size_t size;   // bytes in memory; a text's size in the file is FileSizeOfRoom(size)
    int* setting;
};

// The memory size of a stored text field, which is always declared char[Utf8Room(n)].
template <size_t N>
constexpr size_t StoredTextSize()
{
    static_assert((N - 1) % 3 == 0, "a stored text field is declared char[Utf8Room(n)]");
    return N;
}

#define QV_TEXT_FIELD(Rec, Name) \
    XmlField{#Name, XmlFieldKind::Text, offsetof(Rec, Name), StoredTextSize<sizeof(Rec::Name)>(), nullptr}
#define QV_INT_FIELD(Rec, Name) XmlField{#Name, XmlFieldKind::Int, offsetof(Rec, Name), sizeof(int), nullptr}

// A text of a file that does not fit its field: the element, and the most bytes the field holds.
struct TextOverLimit {
    std::string element;
    size_t limit = 0;
};

class XmlFieldTable {
public:
    // `fields` in the order the writer emits them; the array must outlive the table.
    XmlFieldTable(const XmlField* fields, size_t count);

    // The field stored in an element of this name, or null.
    const XmlField* Find(std::string_view name) const;
    // True when every child of `entry` that stores a text fits its field; else the first that
    // does not goes to `over`.
    bool Fits(const TiXmlElement* entry, TextOverLimit& over) const;
    // Fills the field named by `elem` from its text; the field, or null when the name is not in
    // the table (nothing is changed then). A text that does not fit is cut (Fits tells first).
    const XmlField* Read(void* rec, const TiXmlElement* elem) const;
    // Appends one element per field, in table order; texts go through `save`.
    void Write(const void* rec, TiXmlElement* parent, ConfigSave& save) const;

private:
    const XmlField* m_fields;
    size_t m_count;
    std::unordered_map<std::string_view, const XmlField*> m_byName;
};

// The one table of a static field array, built on first use.
template <const auto& Fields>
const XmlFieldTable& TableOf()
{
    static const XmlFieldTable table(Fields, std::size(Fields));
    return table;
}

// True when every `entry` child of `list` fits the table (see XmlFieldTable::Fits); else the
// first text that does not fit, named "<entry> <number from 1>, <element>".
bool EntriesFit(const TiXmlElement* list, const char* entry, const XmlFieldTable& table, TextOverLimit& over);

// "<program folder>Config/<name>".
std::string ConfigFilePath(const char* name);

// Texts shown when a configuration file cannot be used or saved.
constexpr unsigned IDS_CONFIG_UNREADABLE = 60010;
constexpr unsigned IDS_CONFIG_TEXT_TOO_LONG = 60011;
constexpr unsigned IDS_CONFIG_SAVE_FAILED = 60012;

// What the first steps of a configuration loader found.
enum class ConfigLoad {
    Loaded,          // the document is in `doc`
    DefaultWritten,  // missing or damaged: the default document took its place (when it could)
    Refused,         // unreadable: left as it is and never saved over in this run
};

// The first steps of every configuration loader. A missing file, or one that is not well-formed
// XML, gives way to the default document (the damaged file kept as "<name>.bad", "<name>.bad.1",
// ...). A file that cannot be read (permission, I/O error) is no damage: it is left as it is,
// logged at level 3 and named in a message box, and no save writes over it in this run.
ConfigLoad LoadConfigFile(const std::string& path, TiXmlDocument& doc, const char* defaultText, size_t padTo,
                          int mode);

// Refuses a file that loaded but holds a text longer than its field: logged at level 3 and told
// in a message box with the element and the limit; the file is left as it is and never saved
// over in this run.
void RefuseConfigFile(const std::string& path, const TextOverLimit& over);

// True when the file was refused in this run (unreadable, or a text too long).
bool IsConfigFileRefused(const std::string& path);
// Forgets the refusals (a new program folder, as in tests).
void ForgetRefusedConfigFiles();

// One save of a configuration file: loads the existing file (a saver never creates one), checks
// every text written into it, and writes it back.
class ConfigSave {
public:
    explicit ConfigSave(std::string path) : m_path(std::move(path)) {}

    // The root of the existing file, or null when it cannot be saved: refused at load (logged at
    // level 3), or not loadable (logged with "Failed to load file, %s" when `logFailure`).
    TiXmlElement* Begin(TiXmlDocument& doc, bool logFailure = true);
    // `text` as it is written: text that is not UTF-8 becomes U+FFFD (one log line per save); a
    // text longer than a field of `fileSize` bytes (0: no limit) stops the save.
    std::string Text(const char* element, std::string_view text, size_t fileSize = 0);
    // Writes the document. False, logged at level 3, when it is not written: a text too long, or
    // the write failed (disk full, permission, I/O).
    bool Finish(const TiXmlDocument& doc, int mode);
    // The checks of Finish without the write: the bytes of the file in `out`, or false (logged at
    // level 3) when a text is too long. The caller writes them with WriteFileAtomic.
    bool Prepare(const TiXmlDocument& doc, std::string& out);

    const std::string& Path() const { return m_path; }

private:
    // Logs the texts repaired on the way; false (logged) when a text is too long to be written.
    bool TextsFit();

    std::string m_path;
    size_t m_repaired = 0;
    std::string m_firstRepaired;
    TextOverLimit m_over;
};

// Tells the operator that a configuration file could not be saved (for callers that can).
void ShowConfigSaveFailure(QWidget* parent, const char* fileName);

// Decimal text to int as atoi reads it: leading blanks, optional sign, digits; anything else 0.
int XmlAtoi(const char* text);

// Appends <name>text</name>; an empty text still gives a start and an end tag.
TiXmlElement* AddTextElement(TiXmlElement* parent, const char* name, std::string_view text);
// Appends <name>value</name> with the decimal text of `value`.
TiXmlElement* AddIntElement(TiXmlElement* parent, const char* name, int value);

// A fixed array's text up to its NUL, never past the array.
inline std::string_view FieldText(const char* p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n])
        ++n;
    return std::string_view(p, n);
}
template <size_t N>
inline std::string_view FieldText(const char (&s)[N]) { return FieldText(s, N); }
