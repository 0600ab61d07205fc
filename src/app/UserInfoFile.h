// The user file "Config/UserInfo.xml": display and login settings, login history, users, user
// groups and roles.
#pragma once

class ConfigSave;
class TiXmlElement;

// Reads the file into the settings and lists. 0 when read; -1 when it could not be loaded (a
// missing or damaged file gives way to the default document; an unreadable one, or one holding a
// text longer than its field, is left as it is and nothing is read) or has no root element.
int LoadUserInfo();
// Rebuilds the sections the program owns from the settings and lists; a file that cannot be
// loaded is left alone. False, logged, when nothing was saved.
bool SaveUserInfo();

void ReadLoginList(const TiXmlElement* list);
void ReadUserList(const TiXmlElement* list);
void ReadUserGroupList(const TiXmlElement* list);
void ReadRoleList(const TiXmlElement* list);
void WriteLoginList(TiXmlElement* list, ConfigSave& save);
void WriteUserList(TiXmlElement* list, ConfigSave& save);
void WriteUserGroupList(TiXmlElement* list, ConfigSave& save);
void WriteRoleList(TiXmlElement* list, ConfigSave& save);
