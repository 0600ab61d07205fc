// Which local files a relay client may replay or download: only record files, that is regular
// files whose name ends in ".avi" that lie, with every link followed, under the "Record" folder
// of a record strategy's storage path. Anything else (settings, user files, folders, a link that
// leads out of the record tree) is refused as if it could not be opened.
#pragma once

#include <string>
#include <vector>

// The "Record" folders of every strategy's storage paths, as stored (nothing resolved: no disk
// is touched). Reads the strategy list: call on the user-interface thread or under
// g_csGlobalLists.
std::vector<std::string> RecordStorageRoots();

// The resolved path of a servable record file under one of the roots, or "" (the refusal is
// logged). Reads the disk (links, the file's kind): never on the user-interface thread.
std::string ServableRecordPath(const char* szPath, const std::vector<std::string>& roots);
