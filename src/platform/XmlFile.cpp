#include "platform/XmlFile.h"

#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/XmlGuard.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

// The encoding a document's declaration names ("" when none).
static std::string DeclaredEncoding(const std::string& text)
{
    if (text.compare(0, 5, "<?xml") != 0)
        return {};
    size_t end = text.find("?>");
    size_t enc = text.find("encoding", 0);
    if (end == std::string::npos || enc == std::string::npos || enc > end)
        return {};
    size_t q = text.find_first_of("\"'", enc);
    if (q == std::string::npos || q > end)
        return {};
    size_t q2 = text.find(text[q], q + 1);
    if (q2 == std::string::npos || q2 > end)
        return {};
    return text.substr(q + 1, q2 - q - 1);
}

static bool IsUtf8Name(const std::string& enc)
{
    return strcasecmp(enc.c_str(), "utf-8") == 0 || strcasecmp(enc.c_str(), "utf8") == 0;
}

bool ParseXmlText(const std::string& utf8, TiXmlDocument& doc)
{
    return ParseGuardedXml(utf8, doc, kFileXmlLimits) == XmlRefusal::None;
}

XmlFileState ReadXmlFile(const std::string& path, TiXmlDocument& doc, int* error)
{
    doc.Clear();
    std::string bytes;
    int err = 0;
    if (!ReadFileBytes(path, bytes, &err)) {
        if (error)
            *error = err;
        return err == ENOENT || err == ENOTDIR ? XmlFileState::Missing : XmlFileState::Unreadable;
    }
    if (error)
        *error = 0;
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos)
        bytes.resize(nul);
    // A UTF-8 byte-order mark means UTF-8 whatever the declaration says, and a file that declares
    // UTF-8 is read as such. Text that is not in fact UTF-8 is read in the file encoding like any
    // other file, so its bytes keep the meaning they had as code page text.
    bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom)
        bytes.erase(0, 3);
    bool ok;
    if ((bom || IsUtf8Name(DeclaredEncoding(bytes))) && IsValidUtf8(bytes))
        ok = ParseXmlText(bytes, doc);
    else
        ok = ParseXmlText(FileTextToUtf8(bytes), doc);
    return ok ? XmlFileState::Loaded : XmlFileState::Damaged;
}

bool LoadXmlFile(const std::string& path, TiXmlDocument& doc) { return ReadXmlFile(path, doc) == XmlFileState::Loaded; }

static std::string EncodeForFile(const std::string& utf8)
{
    if (IsUtf8Name(DeclaredEncoding(utf8)))
        return ToValidUtf8(utf8);
    return Utf8ToFileText(utf8);
}

std::string XmlFileBytes(const TiXmlDocument& doc)
{
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return EncodeForFile(printer.Str());
}

bool SaveXmlFile(const TiXmlDocument& doc, const std::string& path, int mode)
{
    return WriteFileAtomic(path, XmlFileBytes(doc), mode);
}

bool WriteDefaultXmlFile(const std::string& path, const char* text, size_t padTo, int mode, std::string* kept)
{
    // Only a file that is missing, or that reads but does not parse, gives way to the default.
    TiXmlDocument doc;
    int err = 0;
    switch (ReadXmlFile(path, doc, &err)) {
    case XmlFileState::Missing:
        break;
    case XmlFileState::Damaged:
        if (!KeepBadFile(path, kept))
            return false;
        break;
    case XmlFileState::Unreadable:
        errno = err;
        return false;
    case XmlFileState::Loaded:
        errno = EEXIST;
        return false;
    }
    std::string out = EncodeForFile(text);
    if (out.size() < padTo)
        out.resize(padTo, '\0');
    return WriteFileAtomic(path, out, mode);
}

const char* GetElementText(const TiXmlElement* elem, const char* /*name*/)
{
    if (!elem)
        return "";
    const TiXmlNode* child = elem->FirstChild();
    if (!child)
        return "";
    const char* v = child->Value();
    return v ? v : "";
}
