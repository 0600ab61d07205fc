/*
 * Sends device text through the XML guard under its default outside limits, logging only refusals
 * the guard finds itself, never the parser's malformed-text errors.
 */
#include "playback/DeviceAnswer.h"

#include "app/Log.h"
#include "platform/XmlGuard.h"

const TiXmlElement* ParseDeviceAnswer(const char* szText, TiXmlDocument& doc, const char* szWho)
{
    if (!szText)
        return nullptr;
    const XmlRefusal r = ParseGuardedXml(szText, doc);
    if (r != XmlRefusal::None) {
        if (r != XmlRefusal::Malformed)
            WriteLog(3, "%s: device answer refused, %s", szWho, XmlRefusalText(r));
        return nullptr;
    }
    return doc.RootElement();
}
