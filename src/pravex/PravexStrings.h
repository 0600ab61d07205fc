// Pravex's own string table: five languages, each at its base (0 Simplified Chinese, 100
// English, 200 Traditional Chinese, 300 Russian, 400 Turkish), compiled in.
#pragma once

#include "platform/WinTypes.h"

#include <QString>

// The string base of a language id (1 English, 2 Traditional Chinese, 3 Russian, 5 Turkish,
// anything else Simplified Chinese).
UINT PravexStringBase(int language);
// The language id of a string base (0 Simplified Chinese for base 0 and any base unknown).
int PravexBaseLanguage(UINT base);

// The text of a string number (base included); empty when the table has none.
QString PravexString(UINT id);

// Numbers of the texts, to be added to the base.
enum PravexStringId : UINT {
    IDS_PRAVEX_CONFIRM = 129,
    IDS_PRAVEX_LOCAL_NETWORK = 130,
    IDS_PRAVEX_SEARCH = 131,
    IDS_PRAVEX_READDRESS = 132,
    IDS_PRAVEX_COLLECT = 133,
    IDS_PRAVEX_SCHEME = 134,
    IDS_PRAVEX_DONE = 135,
    IDS_PRAVEX_QV_RUNNING = 136,   // QV holds the program folder: nothing is written
    IDS_PRAVEX_NOT_WRITTEN = 137,  // the files could not be written; %1: the folder
};
