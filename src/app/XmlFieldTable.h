// Table-driven reading and writing of a record's fields as child elements of an XML element, the
// way every configuration file stores its records, plus the few helpers the files share.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tinyxml.h>

class TiXmlElement;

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
    size_t size;
    int* setting;
};

#define QV_TEXT_FIELD(Rec, Name) XmlField{#Name, XmlFieldKind::Text, offsetof(Rec, Name), sizeof(Rec::Name), nullptr}
#define QV_INT_FIELD(Rec, Name) XmlField{#Name, XmlFieldKind::Int, offsetof(Rec, Name), sizeof(int), nullptr}

class XmlFieldTable {
public:
    // `fields` in the order the writer emits them; the array must outlive the table.
    XmlFieldTable(const XmlField* fields, size_t count);

    // The field stored in an element of this name, or null.
    const XmlField* Find(std::string_view name) const;
    // Fills the field named by `elem` from its text; the field, or null when the name is not in
    // the table (nothing is changed then).
    const XmlField* Read(void* rec, const TiXmlElement* elem) const;
    // Appends one element per field, in table order.
    void Write(const void* rec, TiXmlElement* parent) const;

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

// "<program folder>Config/<name>".
std::string ConfigFilePath(const char* name);

// First steps of every configuration saver: loads the existing file (a saver never creates one)
// and gives its root element; null when there is nothing to rebuild. A file that cannot be
// loaded is logged with "Failed to load file, %s" when `logFailure` is set.
TiXmlElement* LoadConfigForSave(const std::string& path, TiXmlDocument& doc, bool logFailure = true);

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
