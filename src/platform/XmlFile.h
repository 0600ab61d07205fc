// The one load and one save of every XML file the program keeps. Files declare the "gb2312"
// encoding and hold code page 936 text with GB18030's forms for what it lacks (see Text.h), so
// files written in that code page load and save back unchanged; in memory the document is UTF-8.
// A file that declares UTF-8 stays UTF-8.
#pragma once

#include <string>
#include <tinyxml.h>

// What a load found.
enum class XmlFileState {
    Loaded,      // read and well-formed
    Missing,     // no such file
    Unreadable,  // present but not readable (permission, I/O error, a folder): never damage
    Damaged,     // read, but not well-formed XML
};

// Loads and parses `path`. Reading stops at the first NUL byte, as the padded default documents
// need. A file with a UTF-8 byte-order mark or a UTF-8 declaration is read as UTF-8 when its bytes
// are UTF-8; everything else is read in the file encoding, where a byte that maps to nothing
// becomes U+FFFD in its text alone. `error` receives the errno of an unreadable file.
XmlFileState ReadXmlFile(const std::string& path, TiXmlDocument& doc, int* error = nullptr);
// True when ReadXmlFile gives Loaded.
bool LoadXmlFile(const std::string& path, TiXmlDocument& doc);

// Parses XML text that is already UTF-8 through the guard of XmlGuard.h with the limits of the
// program's files (any size, not deep). False, with nothing parsed, when the guard or the parser
// refuses it. Answers from outside go through ParseGuardedXml with its smaller limits.
bool ParseXmlText(const std::string& utf8, TiXmlDocument& doc);

// Prints the document with the library's own layout, converts it to the declared encoding and
// writes it atomically with `mode`. Text that is not UTF-8 is written as U+FFFD (never a reason
// to fail). False, with errno set, when the file could not be written.
bool SaveXmlFile(const TiXmlDocument& doc, const std::string& path, int mode);
// The bytes SaveXmlFile writes for `doc`.
std::string XmlFileBytes(const TiXmlDocument& doc);

// Writes a built-in default document (ASCII or UTF-8 text, converted like any save) followed by
// NUL bytes up to `padTo` bytes, where a file is missing or damaged. A damaged file is kept as
// "<path>.bad" (or "<path>.bad.1", ... when that exists; the name goes to `kept`) first. A file
// that is present but cannot be read, or cannot be kept, is never written over: false then.
bool WriteDefaultXmlFile(const std::string& path, const char* text, size_t padTo, int mode,
                         std::string* kept = nullptr);

// The text of an element's first child node, or "" when it has none (or is null).
const char* GetElementText(const TiXmlElement* elem, const char* name = nullptr);
