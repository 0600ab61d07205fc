// Which local files a relay client may replay or download: only record files, that is regular
// files whose name ends in ".avi" that lie, with every link followed, under the "Record" folder
// of a record strategy's storage path. Anything else (settings, user files, folders, a link that
// leads out of the record tree) is refused as if it could not be opened.
#pragma once

#include <string>

// The resolved path of a servable record file, or "" (the refusal is logged). Reads the strategy
// list: call on the user-interface thread or under g_csGlobalLists.
std::string ServableRecordPath(const char* szPath);
