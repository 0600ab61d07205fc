// The device file "Config/DevInfo.xml": devices, device groups and the alarm-sound switch.
#pragma once

#include <functional>

class ConfigSave;
class QObject;
class TiXmlElement;

// Reads the file into g_lstDevInfo, g_lstDevGroupInfo and g_nAlarmAudio. 0 when read; -1 when
// it could not be loaded (a missing or damaged file gives way to the default document; an
// unreadable one, or one holding a text longer than its field, is left as it is and the lists
// stay as they were) or has no root element.
int LoadDevInfo();
// Rebuilds the file's "DevList", "GroupList" and "AlarmAudio" from the lists; a file that cannot
// be loaded is left alone. False, logged at level 3 (or -2 for a file that cannot be loaded),
// when nothing was saved.
bool SaveDevInfo();
// The same save for a long list: the file's bytes are built now from the lists, and written (with
// the same atomic replace) on a worker thread. `done` gets the result on the thread of `context`
// (false, logged at level 3, when nothing was saved; not at all once `context` is gone). Saves of
// either kind land in the order they were built; a later one supersedes an earlier one.
void SaveDevInfoInBackground(QObject* context, std::function<void(bool)> done);
// True while a background save has not told its result yet.
bool DevInfoWritesPending();

void ReadDevList(const TiXmlElement* list);
void ReadDevGroupList(const TiXmlElement* list);
void WriteDevList(TiXmlElement* list, ConfigSave& save);
void WriteDevGroupList(TiXmlElement* list, ConfigSave& save);
