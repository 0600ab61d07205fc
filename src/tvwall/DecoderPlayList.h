// The play lists a decoder of the TV wall is sent (command 5001): XML texts without declaration
// or white space between elements, one scheme entry per step of the decoder's patrol, one play
// entry per camera with its RTSP address and login. Built from the device records and the patrol
// configuration; attribute values are XML-escaped.
#pragma once

#include <list>
#include <string>
#include <string_view>

struct DevInfoRecord;
struct PatrolConfig;

// Command codes of the device command channel ("SYSTEM_CONTROL_MESSAGE").
constexpr int CMD_PLAY_LIST = 5001;
constexpr int CMD_STOP_PLAY_LIST = 5002;

// `text` as an XML attribute value: & < > " ' become entities, everything else stays.
std::string XmlEscapeAttr(std::string_view text);

// The play entry of a point text ("DevName:MainStream", "DevName:SubStream" or a bare name, which
// plays the sub stream) in window nIndex (1 to 16; 0 for none), from the last record of `devs`
// whose DevName is the point's name; "" when no record has that name.
std::string MakePlayEntry(const char* szPointText, int nIndex, const std::list<DevInfoRecord>& devs);

// The one-camera play list of a camera's main stream, full screen.
std::string MakeCameraPlayList(const char* szDevName, const std::list<DevInfoRecord>& devs);

// How many play entries a patrol point's layout code gives (its text read as a decimal number):
// "1" four, "9" nine, "16" sixteen, anything else one without a window index (*pIndexed false).
int PlayEntriesOfMode(const char* szDispMode, bool* pIndexed);

// The patrol play list of a decoder: from the last patrol configuration named after the decoder,
// one scheme entry per point; "" when no configuration has that name.
std::string MakePatrolPlayList(const char* szDecoderName, const std::list<PatrolConfig>& patrols,
                               const std::list<DevInfoRecord>& devs);

// The list with every Password value emptied, for the log.
std::string BlankPlayListPasswords(const std::string& playList);
