// Loading and freeing the PTZ protocol library. It is looked for only by its absolute path in the
// running executable's folder (never through the library search path or the program folder of
// QV_HOME, which holds data, not code); tests name another folder.
#pragma once

#include "components/pantiltproto/PanTiltProto.h"

#include <string>

// The folder the library is loaded from, with a trailing '/'.
std::string PtzProtocolLibraryFolder();
// Replaces the folder ("" restores the executable's folder).
void SetPtzProtocolLibraryFolder(const std::string& strFolder);

// Loads the library: its module, or null when it is missing or cannot be loaded (logged). `pFn`
// receives its GetPtzProtocolData export, null when the library lacks it.
void* LoadPtzProtocolLibrary(PtzGetProtocolDataFn* pFn);
// Hands the protocol name to a loaded library (its second export); -1 when the library lacks
// that export or does not know the name (it then keeps Pelco-D).
int SetPtzLibraryProtocol(void* hModule, const char* szName);
void FreePtzProtocolLibrary(void* hModule);
