// The simulator's command line and its control commands (stdin and the control socket), shared
// by the program and the tests.
#pragma once

#include "devsim/DevSim.h"

#include <string>
#include <vector>

struct DevSimOptions {
    std::vector<DevSimDeviceConfig> devices;
    int searchPort = 8097;
    int onvifDiscoveryPort = 3702;   // WS-Discovery, opened when a device has ONVIF services
    bool search = true;
    int replayFrames = 500;   // twenty seconds
    std::string replayFile;   // a record file whose pictures replays and live pulls serve
    std::string controlPath;
    bool help = false;
    std::string generatedPassword;   // set when no password was given: devices use it
    bool ownAddresses = false;       // put a moved device's new address on its interface
};

// The help text of `devsim --help`.
const char* DevSimUsage();
// Parses the arguments (without the program name); false with a reason on a bad argument.
bool ParseDevSimArgs(const std::vector<std::string>& args, DevSimOptions& out, std::string& error);
// Runs one control command; the answer text (ends with a line feed). quit is set by "quit".
std::string RunDevSimCommand(CDevSim& sim, const std::string& line, bool& quit);
// A PTZ payload as the "ptz" command prints it: \t, \n and \\ escaped, other bytes outside
// 0x20 to 0x7e as \xNN.
std::string EscapePtzPayload(const std::string& bytes);
