// One watched video window of the logged-in user, kept so the next start reopens it.
#pragma once

#include "platform/Text.h"

struct RecoverEntry {
    char DevId[Utf8Room(256)];
    char DevName[Utf8Room(256)];
    int WndNo;        // window index in the layout, from 0
    int MonitorNum;   // 0 the main screen, 1 to 3 the extension screens
    int DispMode;     // layout of that screen when the entry was collected
};
