// The one parse of the cloud service's XML answers (and of the XML texts inside them). Answers
// are outside input: their size and nesting are bounded before the parser sees them, and text
// that is not UTF-8 is repaired first, so the parser never reads past the text.
#pragma once

#include <cstddef>
#include <tinyxml.h>

// Largest answer the parser is given (the callers' answer buffers hold 2 MiB).
constexpr size_t kCloudXmlMaxBytes = 2 * 1024 * 1024;
// Deepest element nesting accepted; the service's answers nest four levels.
constexpr int kCloudXmlMaxDepth = 32;

// Parses `len` bytes of `text` into `doc`. False, with nothing parsed, when the text is too
// large, nests too deep, or is not well-formed XML; true does not promise a root element.
bool CloudParseXml(const char* text, size_t len, TiXmlDocument& doc);
