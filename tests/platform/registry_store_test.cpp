/*
 * These tests cover RegistryStore, a registry kept in ini files on disk. Each root is its own
 * file, for example HKEY_LOCAL_MACHINE.ini under RegistryStore::Folder(). Each read goes back to
 * that file, so text written there by hand is what the next query returns. The fixture gives every
 * test a private program folder and points HOME and XDG_CONFIG_HOME into it, so setting a value
 * under the Run key, which also writes a desktop autostart entry, lands inside the test's folder;
 * TearDown restores both variables. The Read and Write helpers follow the call order every test
 * keeps: open or create a key, query or set a value, then close the handle.
 */
#include "platform/RegistryStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>

namespace {

// A private program folder plus a private home, so autostart entries land in the test's folder.
class RegistryStoreTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is placed under the private home, so autostart entries go to
    // home/xdg/autostart while it is set, and to home/.config/autostart once a test unsets it.
    void SetUp() override
    {
        m_home = m_folder.Path() + "home";
        std::filesystem::create_directories(m_home);
        // Both variables are saved before they are overwritten; saving after setenv would make
        // TearDown restore the test's own values.
        Save("HOME");
        Save("XDG_CONFIG_HOME");
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home + "/xdg").c_str(), 1);
    }
    void TearDown() override
    {
        // The flag says whether the variable existed before the test, so one that was absent is
        // unset again rather than left set to an empty string.
        for (auto& [name, value] : m_saved) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Save(const std::string& name)
    {
        const char* v = getenv(name.c_str());
        // Keeps a set-but-empty variable apart from a missing one: the pair is {true, ""} in the
        // first case and {false, ""} in the second.
        m_saved[name] = {v != nullptr, v ? v : ""};
    }

    // Returns an empty string on any failure and passes the code through rc when given, so callers
    // can tell a missing value from an empty one. It also checks that strings come back as REG_SZ
    // with the terminating NUL counted in size: "12345" reports size 6, and text keeps 5
    // characters.
    static std::string Read(HKEY root, const char* key, const char* name, long* rc = nullptr)
    {
        HKEY h = nullptr;
        // A false third argument opens for reading only; a later test shows such a handle refuses
        // SetStringValue and DeleteValue.
        long r = RegistryStore::OpenKey(root, key, false, &h);
        std::string text;
        if (r == ERROR_SUCCESS) {
            char buf[512];
            // A value longer than 511 characters would not fit, so QueryValue would return
            // ERROR_MORE_DATA and Read would give an empty string with that code.
            uint32_t size = sizeof buf;
            uint32_t type = 0;
            r = RegistryStore::QueryValue(h, name, &type, buf, &size);
            if (r == ERROR_SUCCESS) {
                EXPECT_EQ(type, REG_SZ);
                EXPECT_EQ(buf[size - 1], '\0');
                text.assign(buf, size - 1);
            }
            // Closes the handle only when the open succeeded, on both the found and the not-found
            // path of the query.
            RegistryStore::CloseKey(h);
        }
        if (rc)
            *rc = r;
        return text;
    }

    // CreateKey opens the key and makes it if it is missing. The handle is closed whether or not
    // the set succeeds, and the first failing code is returned.
    static long Write(HKEY root, const char* key, const char* name, const char* text)
    {
        HKEY h = nullptr;
        long r = RegistryStore::CreateKey(root, key, &h);
        if (r != ERROR_SUCCESS)
            return r;
        r = RegistryStore::SetStringValue(h, name, text);
        RegistryStore::CloseKey(h);
        return r;
    }

    TempAppFolder m_folder;
    std::string m_home;
    // Maps each variable name to a pair: whether it was set before the test, and its old text.
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

TEST_F(RegistryStoreTest, MissingKeyAndValueReportNotFound)
{
    // The handle starts non-null so the test can show that a failed open clears it.
    HKEY h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Nobody", false, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    long rc = 0;
    // Creating the key first makes the lookup of B a missing value, not a missing key, yet both
    // report ERROR_FILE_NOT_FOUND.
    Write(HKEY_LOCAL_MACHINE, "Software\\QV", "A", "1");
    Read(HKEY_LOCAL_MACHINE, "Software\\QV", "B", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    Read(HKEY_CURRENT_USER, "Software\\QV", "A", &rc); // another root is another file
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling)
{
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, "Software\\Vendor\\QV", "Language", "English"), ERROR_SUCCESS);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\qv", "LANGUAGE"), "English");
    // Writing through another spelling replaces the same value instead of adding a second one.
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, "software\\VENDOR\\Qv", "language", "Russian"), ERROR_SUCCESS);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\Vendor\\QV", "Language"), "Russian");
    // The file keeps the spelling of the first write ("Vendor"). Finding "Russian" once and
    // "English" never shows that the second write replaced the entry in place.
    std::string ini = ReadAll(RegistryStore::Folder() + "HKEY_LOCAL_MACHINE.ini");
    EXPECT_NE(ini.find("Vendor"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("VENDOR"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Russian"), ini.rfind("Russian")) << ini;
    EXPECT_EQ(ini.find("English"), std::string::npos) << ini;
}

TEST_F(RegistryStoreTest, ValuesLiveOnDiskAndHandWrittenFilesAreRead)
{
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, "Software\\QV", "Number", "42"), ERROR_SUCCESS);
    const std::string file = RegistryStore::Folder() + "HKEY_LOCAL_MACHINE.ini";
    EXPECT_NE(ReadAll(file).find("42"), std::string::npos);
    // A file written by someone else (an installer) is what the next read sees.
    WriteAll(file, "[Software]\nMicrosoft\\Windows\\CurrentVersion\\Uninstall\\QV\\Language=Turkish\n");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV", "Language"),
              "Turkish");
    long rc = 0;
    Read(HKEY_LOCAL_MACHINE, "Software\\QV", "Number", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, EmptyKeysExistAndDeleteTreeRemovesEverythingBelow)
{
    HKEY h = nullptr;
    // A key created without any values still exists and can be opened afterwards.
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_CLASSES_ROOT, "AppID\\QV.EXE", &h), ERROR_SUCCESS);
    RegistryStore::CloseKey(h);
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_CLASSES_ROOT, "AppID\\QV.EXE", false, &h), ERROR_SUCCESS);
    RegistryStore::CloseKey(h);
    // An empty value name stores the key's default value.
    ASSERT_EQ(Write(HKEY_CLASSES_ROOT, "AppID\\{1234}", "", "QV"), ERROR_SUCCESS);
    ASSERT_EQ(Write(HKEY_CLASSES_ROOT, "AppID\\{1234}\\Sub", "x", "y"), ERROR_SUCCESS);
    ASSERT_EQ(Write(HKEY_CLASSES_ROOT, "Other", "keep", "me"), ERROR_SUCCESS);

    // Deletion is case-blind and takes the key together with its subkey Sub, while the sibling
    // AppID\QV.EXE and the unrelated key Other are kept.
    ASSERT_EQ(RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, "appid\\{1234}"), ERROR_SUCCESS);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_CLASSES_ROOT, "AppID\\{1234}", false, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_CLASSES_ROOT, "AppID\\{1234}\\Sub", false, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_CLASSES_ROOT, "AppID\\QV.EXE", false, &h), ERROR_SUCCESS);
    RegistryStore::CloseKey(h);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Other", "keep"), "me");
    // Deleting a key that is already gone reports not found rather than success.
    EXPECT_EQ(RegistryStore::DeleteTree(HKEY_CLASSES_ROOT, "AppID\\{1234}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, AwkwardNamesRoundTripWithoutClashing)
{
    // The names include things that look like path parts or ini syntax (dots, slashes, a
    // backslash, percent, '=', ';', quotes, a leading '@'), plus an empty name and an empty text.
    // All are written before any is read back, so a name that clashed with another would show up
    // as overwritten text.
    struct Case { const char* name; const char* text; } cases[] = {
        {"", "default value"},
        {".", "dot"},
        {"..", "two dots"},
        {"a/b", "slash"},
        {"a\\b", "backslash"},
        {"100%", "percent"},
        {"with space", "a, b; c = d"},
        {"utf8", "北京 \"quoted\" @start"},
        {"empty", ""},
    };
    for (const auto& c : cases)
        ASSERT_EQ(Write(HKEY_CURRENT_USER, "Software\\Test", c.name, c.text), ERROR_SUCCESS) << c.name;
    for (const auto& c : cases)
        EXPECT_EQ(Read(HKEY_CURRENT_USER, "software\\test", c.name), c.text) << "value '" << c.name << "'";
}

TEST_F(RegistryStoreTest, BufferSizesAccessRightsAndHandles)
{
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, "Software\\QV", "v", "12345"), ERROR_SUCCESS);
    HKEY h = nullptr;
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "Software\\QV", false, &h), ERROR_SUCCESS);
    uint32_t type = 0, size = 0;
    // A null buffer asks only for the size, which counts the NUL: 6 for "12345".
    EXPECT_EQ(RegistryStore::QueryValue(h, "v", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    char buf[6];
    memset(buf, 'x', sizeof buf);
    // One byte short gives ERROR_MORE_DATA, reports the needed 6 and leaves the buffer untouched.
    size = 5;
    EXPECT_EQ(RegistryStore::QueryValue(h, "v", &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buf[0], 'x'); // untouched
    size = 6;
    EXPECT_EQ(RegistryStore::QueryValue(h, "v", &type, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "12345");
    // Read access refuses changes.
    EXPECT_EQ(RegistryStore::SetStringValue(h, "v", "new"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegistryStore::DeleteValue(h, "v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegistryStore::CloseKey(h), ERROR_SUCCESS);
    // A closed handle is refused, not used.
    EXPECT_EQ(RegistryStore::QueryValue(h, "v", &type, nullptr, &size), ERROR_INVALID_HANDLE);
    // Closing a handle twice, or closing null, is refused.
    EXPECT_EQ(RegistryStore::CloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegistryStore::CloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Closing a root is accepted but does not close it; the read that follows still goes through
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(RegistryStore::CloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // roots stay open
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\QV", "v"), "12345");
}

TEST_F(RegistryStoreTest, RunKeyAlwaysExists)
{
    HKEY h = nullptr;
    // The Run key and its parents open in a fresh store with nothing written yet. A key under Run
    // does not, and neither does the Run path under HKEY_CURRENT_USER.
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false, &h),
              ERROR_SUCCESS);
    uint32_t size = 0;
    // A null type pointer is accepted when only the size is wanted.
    EXPECT_EQ(RegistryStore::QueryValue(h, "QV", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegistryStore::CloseKey(h);
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft", false, &h), ERROR_SUCCESS);
    RegistryStore::CloseKey(h);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\X", false, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_CURRENT_USER, kRegRunKey, false, &h), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, RunValueWritesAndRemovesAutostartEntry)
{
    const std::string entry = m_home + "/xdg/autostart/QV.desktop";
    // The entry path is $XDG_CONFIG_HOME/autostart/<value name>.desktop.
    ASSERT_EQ(RegistryStore::AutostartEntryPath("QV"), entry);
    HKEY h = nullptr;
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion\\run", true, &h),
              ERROR_SUCCESS);
    // A value under the Run key also becomes an autostart entry, and the command is quoted in Exec
    // so the space in "my apps" stays part of the path.
    ASSERT_EQ(RegistryStore::SetStringValue(h, "QV", "/opt/my apps/QV"), ERROR_SUCCESS);
    std::string text = ReadAll(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/QV\"\n"), std::string::npos) << text;

    // Characters the desktop entry's quoting rules reserve are escaped.
    ASSERT_EQ(RegistryStore::SetStringValue(h, "QV", "/opt/a$b\"c%d/QV"), ERROR_SUCCESS);
    text = ReadAll(entry);
    // The file holds Exec="/opt/a\\$b\\"c%%d/QV": '$' and '"' each gain a doubled backslash in
    // front, and '%' is doubled.
    EXPECT_NE(text.find("\nExec=\"/opt/a\\\\$b\\\\\"c%%d/QV\"\n"), std::string::npos) << text;

    // Deleting with a different-case name still finds the value, and it also removes the entry
    // file.
    EXPECT_EQ(RegistryStore::DeleteValue(h, "qv"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(RegistryStore::DeleteValue(h, "QV"), ERROR_FILE_NOT_FOUND);
    RegistryStore::CloseKey(h);

    // Values of other keys never touch the autostart folder.
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, "Software\\QV", "QV", "/opt/QV"), ERROR_SUCCESS);
    // The Run path under HKEY_CURRENT_USER is an ordinary key here, so it writes no entry either.
    ASSERT_EQ(Write(HKEY_CURRENT_USER, kRegRunKey, "QV", "/opt/QV"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Without XDG_CONFIG_HOME the entry goes to ~/.config/autostart.
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(Write(HKEY_LOCAL_MACHINE, kRegRunKey, "QV", "/opt/QV"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(m_home + "/.config/autostart/QV.desktop"));
    // The value is stored as well as the entry, and reads back unchanged.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kRegRunKey, "QV"), "/opt/QV");
}

TEST_F(RegistryStoreTest, RunValueIsNotSetWhenItsAutostartEntryCannotBeWritten)
{
    // A file where the autostart folder should be makes the entry impossible to write.
    WriteAll(m_home + "/xdg/autostart", "not a folder");
    HKEY h = nullptr;
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, kRegRunKey, true, &h), ERROR_SUCCESS);
    // When the entry cannot be written, the set fails, and the following query shows the value was
    // not stored either.
    EXPECT_NE(RegistryStore::SetStringValue(h, "QV", "/opt/QV"), ERROR_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(RegistryStore::QueryValue(h, "QV", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegistryStore::CloseKey(h);
}

} // namespace
