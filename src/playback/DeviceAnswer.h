// The one parse of the device answers the record search page reads (file lists, NVR day maps,
// download progress, replay media parameters): device text, so it goes through the XML guard
// with the limits of outside input.
#pragma once

#include <tinyxml.h>

// The answer's root element, or null when the text is missing, refused by the guard (the reason
// goes to the log with `szWho`) or has no root element.
const TiXmlElement* ParseDeviceAnswer(const char* szText, TiXmlDocument& doc, const char* szWho);
