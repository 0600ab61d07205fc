// The one alarm sound of the process: a WAV file played in a loop until it is stopped or
// another file replaces it. The alarm list's five sound timers share it. Tests put a recording
// sink in its place; without a sound device nothing plays and nothing fails.
#pragma once

#include <string>

class IAlarmSoundSink {
public:
    virtual ~IAlarmSoundSink() = default;
    // Plays the file looped, asynchronously, replacing whatever plays.
    virtual void Play(const std::string& path) = 0;
    // Stops whatever plays.
    virtual void Stop() = 0;
};

// The process's sound (user-interface thread).
IAlarmSoundSink& AlarmSound();
// Puts a sink in place of the real sound (tests); null brings the real one back.
void SetAlarmSoundSink(IAlarmSoundSink* pSink);

// The file a timer's sound index plays: "<program folder>AlarmN.wav" when that file exists,
// else the built-in sound of that name ("qrc:" URL text).
std::string AlarmSoundSource(const char* szAppPath, int nFileNo);
