// The one load and one save of every XML file the program keeps. Files declare the classic
// "gb2312" encoding and are stored in GB18030 (a superset, so files of the original format load
// unchanged); in memory the document is UTF-8. A file that declares UTF-8 stays UTF-8.
#pragma once

#include <string>
#include <tinyxml.h>

// Loads and parses `path`. Reading stops at the first NUL byte, as the padded default documents
// need. A file with a UTF-8 byte-order mark or a UTF-8 declaration is read as UTF-8 when its bytes
// are UTF-8, and as GB18030 otherwise. False when the file is missing, unreadable, not
// convertible or not well-formed.
bool LoadXmlFile(const std::string& path, TiXmlDocument& doc);

// Parses XML text that is already UTF-8 (device and cloud answers). False, with nothing parsed,
// when the text is not well-formed UTF-8.
bool ParseXmlText(const std::string& utf8, TiXmlDocument& doc);

// Prints the document with the library's own layout, converts it to the declared encoding and
// writes it atomically with `mode`.
bool SaveXmlFile(const TiXmlDocument& doc, const std::string& path, int mode);

// Writes a built-in default document (ASCII or UTF-8 text, converted like any save) followed by
// NUL bytes up to `padTo` bytes. A present but damaged file is kept as "<path>.bad" first.
bool WriteDefaultXmlFile(const std::string& path, const char* text, size_t padTo, int mode);

// The text of an element's first child node, or "" when it has none (or is null).
const char* GetElementText(const TiXmlElement* elem, const char* name = nullptr);
