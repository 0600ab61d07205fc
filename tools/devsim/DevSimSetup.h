// A simulated device's own parameters, read and written with the configuration commands
// (1040 get, 1041 set; docs/protocols/device-protocol.md), and applied: the stream descriptions
// follow them and a port change moves the device's listeners.
#pragma once

#include <string>

struct DevSimDeviceConfig;

struct DevSimSetupParams {
    std::string mainResolution = "1280x720";
    int mainFrameRate = 25;
    int mainBitRate = 2048;   // kbit/s
    std::string subResolution = "352x288";
    int subFrameRate = 25;
    int subBitRate = 512;
    std::string title;
    int timeZone = 0;         // minutes east of UTC
};

// The answer to 1040: the parameters and the ports of the configuration.
std::string DevSimConfigAnswer(const DevSimSetupParams& p, const DevSimDeviceConfig& c);
// A 1041 request checked as a whole: true with the new parameters and ports (attributes the
// request lacks keep their values); false with the first refused attribute's name, nothing changed.
bool DevSimCheckConfig(const std::string& xml, DevSimSetupParams& params, int& cmdPort, int& videoPort, int& webPort,
                       std::string& refused);
// Writes the stream's resolution, frame rate and bit rate into a 536-byte video description.
void DevSimDescribeStream(const DevSimSetupParams& p, int stream, unsigned char video[536]);
