// The one parse of the cloud service's XML answers (and of the XML texts inside them). Answers
// are outside input: they go through the XML guard with limits of their own (the answers are
// larger than a device's, never deeper), and text that is not UTF-8 is repaired first, so the
// parser never reads past the text.
#pragma once

#include "platform/XmlGuard.h"

#include <cstddef>
#include <tinyxml.h>

// Largest answer the parser is given (the callers' answer buffers hold 2 MiB).
constexpr size_t kCloudXmlMaxBytes = 2 * 1024 * 1024;
// Deepest element nesting accepted; the service's answers nest four levels.
constexpr int kCloudXmlMaxDepth = 32;
constexpr XmlLimits kCloudXmlLimits{kCloudXmlMaxBytes, kCloudXmlMaxDepth, kOutsideXmlLimits.maxAttributes};

// Parses `len` bytes of `text` into `doc`. False, with nothing parsed, when the text is too
// large, nests too deep, or is not well-formed XML; true does not promise a root element.
bool CloudParseXml(const char* text, size_t len, TiXmlDocument& doc);
