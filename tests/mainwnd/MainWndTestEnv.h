// Shared set-up of the main-window tests: a fresh program folder with the default user file, the
// English texts, and the login globals reset.
#pragma once

#include "support/TestSupport.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "app/Settings.h"
#include "app/UserInfoFile.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <string>

// Builds user, role and login-history records for the main-window tests, and sets up each test's
// program folder and global state through MainWndTestEnv. The constructor closes the log, creates
// a Config folder under the temporary home, loads the user information and resets the login, page
// and display globals. The destructor closes the log again, empties the global login, user, role,
// device and recovery lists, and releases the record schemes. Create the environment before the
// code under test touches these globals, and let it end after that code is done.
inline std::string Digest(const char* password)
{
    // Room for the 32 hex characters of an MD5 digest plus the terminating zero.
    char d[33];
    Md5HexUpper(password, d);
    return d;
}

inline UserRecord MakeUser(const char* name, const char* password, const char* role)
{
    UserRecord u{};
    CopyText(u.UserName, name);
    // The record holds the digest of the password, never the plain text, so tests that log in
    // compare against Digest of the same text.
    CopyText(u.Password, Digest(password));
    CopyText(u.RoleName, role);
    CopyText(u.GroupName, "default");
    return u;
}

inline RoleRecord MakeRole(const char* name, UserRights r)
{
    RoleRecord role{};
    CopyText(role.RoleName, name);
    role.SurPTZ = r.SurPTZ;
    role.Alarm = r.Alarm;
    role.Record = r.Record;
    role.PTZ = r.PTZ;
    role.UserManager = r.UserManager;
    role.HighLeve = r.HighLeve;
    role.TVWallMap = r.TVWallMap;
    return role;
}

// The password is stored exactly as given, so the caller chooses a plain text or a Digest result.
inline LoginRecord MakeHistory(const char* name, const std::string& password, int saveFlg, int last)
{
    LoginRecord rec{};
    CopyText(rec.UserName, name);
    CopyText(rec.Password, password);
    rec.SaveFlg = saveFlg;
    rec.LastUsingFlg = last;
    return rec;
}

class MainWndTestEnv {
public:
    MainWndTestEnv()
    {
        CloseLog(); // the log of this folder opens with its user file
        CreateFolderPath((m_home.Path() + "Config").c_str());
        // A nonzero result gets exactly one more try, and the result of the second load is not
        // checked.
        if (LoadUserInfo() != 0)
            LoadUserInfo();
        StringTable::UseBuiltInTable(false);
        g_szLoginUser[0] = 0;
        g_szLoginPsw[0] = 0;
        g_UserRights = UserRights{};
        g_bAutoLoginArg = 0;
        g_bAutoStart = 0;
        g_bSelectLoginServer = 0;
        g_szCloudServer[0] = 0;
        g_nCurPage = 0;
        g_nCfgPage = -1;
        g_bShowChannels = 1;
        g_nLanguage = 1;
        AutoLogin = 0;
        LoginType = 0;
        ExitConfirm = 1;
        MonitorMode = 1;
        g_strDispInfo.clear();
        g_lstLoginInfo.clear();
        g_lstDevInfo.clear();
    }
    ~MainWndTestEnv()
    {
        CloseLog();
        g_lstLoginInfo.clear();
        g_lstUserInfo.clear();
        g_lstRoleInfo.clear();
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
        // The configuration centre's record page makes the default scheme.
        ReleaseRecSchemes();
    }
    const TempAppFolder& Home() const { return m_home; }
    // Reads the whole client log that the program writes inside this test's folder.
    std::string Log() const { return ReadAll(m_home.File("QV-Log/clientlog.txt")); }

private:
    TempAppFolder m_home;
};
