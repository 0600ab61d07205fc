#include "app/XmlFieldTable.h"

#include "app/Log.h"
#include "app/Md5.h"
#include "platform/AppFolder.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void XmlFieldTable::Write(const void* rec, TiXmlElement* parent) const
{
    const char* base = static_cast<const char*>(rec);
    for (size_t i = 0; i < m_count; ++i) {
        const XmlField& f = m_fields[i];
        switch (f.kind) {
        case XmlFieldKind::Text:
            AddTextElement(parent, f.name, FieldText(base + f.offset, f.size));
            break;
        case XmlFieldKind::Digest: {
            std::string_view pw = FieldText(base + f.offset, f.size);
            if (pw.size() == 32) {
                AddTextElement(parent, f.name, pw);
            } else {
                // A password put into the record in clear is only ever stored as its digest.
                char digest[33];
                AddTextElement(parent, f.name, Md5HexUpper(std::string(pw).c_str(), digest));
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

std::string ConfigFilePath(const char* name)
{
    return GetAppFolder() + "Config/" + name;
}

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
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(buf));
    parent->LinkEndChild(e);
    return e;
}

TiXmlElement* LoadConfigForSave(const std::string& path, TiXmlDocument& doc, bool logFailure)
{
    if (!LoadXmlFile(path, doc)) {
        if (logFailure)
            WriteLog(-2, "Failed to load file, %s", path.c_str());
        return nullptr;
    }
    return doc.RootElement();
}
