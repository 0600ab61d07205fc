// The records of the user file: login history, local users, user groups, roles and the rights a
// role grants.
#pragma once

#include "platform/Text.h"

// One entry of the login history.
struct LoginRecord {
    char UserName[Utf8Room(256)];
    char Password[Utf8Room(100)];    // "" or the 32 upper-case hex digits of the password's MD5
    char SvrIp[Utf8Room(64)];        // login server (cloud login)
    char SvrPort[Utf8Room(10)];      // its port, as text
    char SavePath[Utf8Room(1026)];   // folder for manual records and pictures of this login
    int SaveFlg;           // 1: the password is remembered
    int LoginSvrFlg;       // 1: log in to the chosen server
    int LastUsingFlg;      // 1: the entry used last
};

// One local user.
struct UserRecord {
    char UserName[Utf8Room(256)];
    char Password[Utf8Room(100)];    // 32 upper-case hex digits of the password's MD5
    char RoleName[Utf8Room(256)];
    char GroupName[Utf8Room(256)];
    char Desc[Utf8Room(512)];
};

struct UserGroupRecord {
    char GroupName[Utf8Room(256)];
    char RoleName[Utf8Room(256)];
    char Desc[Utf8Room(512)];
};

// A role and its rights (1 = granted).
struct RoleRecord {
    char RoleName[Utf8Room(256)];
    char Desc[Utf8Room(512)];
    int SurPTZ;        // live view
    int Alarm;
    int Record;
    int PTZ;
    int UserManager;   // configuration
    int HighLeve;
    int TVWallMap;     // TV wall and e-map pages; never stored, 0 when read from the file
};

// The rights of the logged-in user, copied from the user's role at login.
struct UserRights {
    int SurPTZ;
    int Alarm;
    int Record;
    int PTZ;
    int UserManager;
    int HighLeve;
    int TVWallMap;
};
