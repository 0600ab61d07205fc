// The alarm codes of devices and of NVRs: which string names a code, which sound it plays, and
// which codes are dropped. Also the five sound timers and their files.
#pragma once

#include "platform/WinTypes.h"

// One row of a code table: the string of its text (0 for an empty text) and its sound index.
struct AlarmCodeText {
    UINT nStringId = 0;
    int nSoundIndex = 0;
};

// Looks a code up in `AlarmCode` (bNvrTable false) or `NvrAlarmCode` (true). False when the code
// drops the alarm. Code 25 is named by the state value (non-zero: the conflict appeared).
bool LookupAlarmCode(int nCode, int nState, bool bNvrTable, AlarmCodeText& out);

// The sound timers 100 to 500 of the alarm list: the timer a sound index starts (0: none), and
// the number N of the file "AlarmN.wav" a timer plays (0 for another id).
constexpr int kAlarmSoundTimerCount = 5;
UINT_PTR AlarmSoundTimer(int nSoundIndex);
int AlarmSoundFileNo(UINT_PTR nTimerId);
