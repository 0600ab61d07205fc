// The device file "Config/DevInfo.xml": devices, device groups and the alarm-sound switch.
#pragma once

class ConfigSave;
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

void ReadDevList(const TiXmlElement* list);
void ReadDevGroupList(const TiXmlElement* list);
void WriteDevList(TiXmlElement* list, ConfigSave& save);
void WriteDevGroupList(TiXmlElement* list, ConfigSave& save);
