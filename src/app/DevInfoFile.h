// The device file "Config/DevInfo.xml": devices, device groups and the alarm-sound switch.
#pragma once

class TiXmlElement;

// Reads the file into g_lstDevInfo, g_lstDevGroupInfo and g_nAlarmAudio. 0 when read; -1 when
// it could not be loaded (the default document is then written) or has no root element.
int LoadDevInfo();
// Rebuilds the file's "DevList", "GroupList" and "AlarmAudio" from the lists; a file that cannot
// be loaded is left alone.
void SaveDevInfo();

void ReadDevList(const TiXmlElement* list);
void ReadDevGroupList(const TiXmlElement* list);
void WriteDevList(TiXmlElement* list);
void WriteDevGroupList(TiXmlElement* list);
