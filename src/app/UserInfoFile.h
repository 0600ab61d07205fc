// The user file "Config/UserInfo.xml": display and login settings, login history, users, user
// groups and roles.
#pragma once

class TiXmlElement;

// Reads the file into the settings and lists. 0 when read; -1 when it could not be loaded (the
// default document is then written) or has no root element.
int LoadUserInfo();
// Rebuilds the sections the program owns from the settings and lists; a file that cannot be
// loaded is left alone.
void SaveUserInfo();

void ReadLoginList(const TiXmlElement* list);
void ReadUserList(const TiXmlElement* list);
void ReadUserGroupList(const TiXmlElement* list);
void ReadRoleList(const TiXmlElement* list);
void WriteLoginList(TiXmlElement* list);
void WriteUserList(TiXmlElement* list);
void WriteUserGroupList(TiXmlElement* list);
void WriteRoleList(TiXmlElement* list);
