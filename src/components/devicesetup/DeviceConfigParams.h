// The device's own parameters as the configuration commands carry them: attributes of
// RESPONSE_PARAM (answer to CMD_GET_DEVICE_CONFIG) and of REQUEST_PARAM (CMD_SET_DEVICE_CONFIG).
#pragma once

#include <string>

struct DeviceConfigParams {
    std::string mainResolution;   // "WIDTHxHEIGHT"
    int mainFrameRate = 0;        // frames a second
    int mainBitRate = 0;          // kbit/s
    std::string subResolution;
    int subFrameRate = 0;
    int subBitRate = 0;
    std::string title;            // picture title (UTF-8)
    int timeZone = 0;             // minutes east of UTC
    int cmdPort = 0;              // device protocol
    int videoPort = 0;            // RTSP
    int webPort = 0;
};

// Limits the screens check before sending (the device checks again).
constexpr int kDeviceTitleMaxBytes = 63;
constexpr int kDeviceTimeZoneMin = -720;
constexpr int kDeviceTimeZoneMax = 840;

// Parses an answer (through the guarded parser of platform/XmlGuard.h); false when the text is no
// RESPONSE_PARAM element or a field is missing or not a number, with the reason in `why`.
bool ParseDeviceConfig(const char* szXml, DeviceConfigParams& out, const char** why = nullptr);
// The parameter a refusal names (RESPONSE_PARAM Refused="NAME"), or "" when the answer names none
// or names something that is no parameter's name.
std::string ParseDeviceConfigRefusal(const char* szXml);
// The set request with every field.
std::string DeviceConfigRequest(const DeviceConfigParams& p);
// Resolutions the screens offer, main and sub stream.
const char* const* DeviceResolutions(int& count);
