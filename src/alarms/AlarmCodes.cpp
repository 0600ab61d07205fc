/*
 * Maps alarm codes to a string id and a sound index, and maps sound indices onto five timers whose
 * ids, divided by 100, name the sound file to play.
 */
#include "alarms/AlarmCodes.h"

bool LookupAlarmCode(int nCode, int nState, bool bNvrTable, AlarmCodeText& out)
{
    out = AlarmCodeText{};
    if (bNvrTable) {
        if (nCode == 0 || nCode == 9)
            return false;
        // Slot 9 is dropped, so sound indices after it close the gap: NVR code 10 gives string 436
        // and sound index 9, and code 8 keeps index 8.
        static const UINT kNvr[15] = {0, 428, 429, 430, 431, 432, 433, 434, 435, 0, 436, 437, 438, 439, 444};
        if (nCode < 0 || nCode > 14)
            return true; // kept with an empty text and sound index 0
        out.nStringId = kNvr[nCode];
        out.nSoundIndex = nCode <= 8 ? nCode : nCode - 1;
        return true;
    }
    if (nCode < 1 || nCode > 25)
        return false;
    // Device codes 1 to 20 give strings 403 to 422, codes 21 and 22 give 426 and 427, and codes 23
    // and 24 give 1419 and 1420.
    if (nCode <= 20)
        out.nStringId = 402 + static_cast<UINT>(nCode);
    else if (nCode == 21 || nCode == 22)
        out.nStringId = 405 + static_cast<UINT>(nCode);
    else if (nCode == 23 || nCode == 24)
        out.nStringId = 1396 + static_cast<UINT>(nCode);
    else
        out.nStringId = nState != 0 ? 1086 : 1087;
    out.nSoundIndex = nCode;
    return true;
}

UINT_PTR AlarmSoundTimer(int n)
{
    switch (n) {
    // Sound index 7, for example, starts timer 300, which AlarmSoundFileNo turns back into file 3.
    case 0: case 18: case 19: return 500;
    case 1: case 2: case 3: case 4: case 5: return 400;
    case 6: case 7: case 8: case 9: return 300;
    case 10: case 11: case 15: case 16: case 17: return 200;
    case 12: case 13: case 14: case 20: case 21: case 22: return 100;
    default: return 0;
    }
}

int AlarmSoundFileNo(UINT_PTR nTimerId)
{
    if (nTimerId % 100 != 0 || nTimerId < 100 || nTimerId > 500)
        return 0;
    return static_cast<int>(nTimerId / 100);
}
