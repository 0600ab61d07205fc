/*
 * Tests a registry-style store through CRegistry, opening keys created with RegistryStore inside a
 * temporary application folder. String values round-trip only while they fit under 200 bytes with
 * their terminator. A failed call leaves its system code in m_lLastResult. Value names are matched
 * without regard to case, and Close may be called more than once. Writing or deleting a value
 * under kRegRunKey creates or removes an autostart desktop entry under HOME.
 */
#include "app/Registry.h"

#include "platform/FileIo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The key every test here opens, except the autostart test, which uses kRegRunKey.
const char* const kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV";

class RegistryTest : public ::testing::Test {
protected:
    // The member folder is constructed before SetUp runs, so the key is created inside the
    // temporary folder for each test, and OpenRead can find it.
    void SetUp() override
    {
        HKEY h = nullptr;
        ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kKey, &h), ERROR_SUCCESS);
        RegistryStore::CloseKey(h);
    }
    TempAppFolder m_folder;
};

TEST_F(RegistryTest, ReadStringFitsOnlyBelowTwoHundredBytes)
{
    // A length of 199 characters plus the terminator is 200 bytes, which still fits. A length of
    // 200 needs 201 bytes and fails with ERROR_MORE_DATA.
    struct Case { size_t length; int result; } cases[] = {
        {0, 1}, {1, 1}, {199, 1}, {200, 0}, {201, 0}, {1000, 0},
    };
    for (const auto& c : cases) {
        std::string value(c.length, 'a');
        if (!value.empty())
            value.back() = 'z'; // the last character must arrive too
        CRegistry w(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(w.Open(HKEY_LOCAL_MACHINE, kKey), 1);
        ASSERT_EQ(w.WriteString("Language", value.c_str()), 1);
        EXPECT_EQ(w.m_dwType, REG_SZ);
        // The stored size counts the terminator: length 199 gives 200.
        EXPECT_EQ(w.m_dwSize, c.length + 1);
        w.Close();

        CRegistry r(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(r.OpenRead(HKEY_LOCAL_MACHINE, kKey), 1);
        EXPECT_EQ(r.m_strKeyPath, kKey);
        std::string out = "unchanged";
        EXPECT_EQ(r.ReadString("Language", out), c.result) << c.length;
        if (c.result) {
            EXPECT_EQ(out, value) << c.length;
            EXPECT_EQ(r.m_lLastResult, 0);
            EXPECT_EQ(r.m_dwType, REG_SZ);
            EXPECT_EQ(r.m_dwSize, c.length + 1);
        } else {
            EXPECT_EQ(out, "unchanged") << c.length;
            EXPECT_EQ(r.m_lLastResult, ERROR_MORE_DATA);
        }
        r.Close();
    }
}

TEST_F(RegistryTest, FailuresKeepTheSystemCode)
{
    CRegistry r(HKEY_LOCAL_MACHINE);
    // The constructor stores the root key as the current handle. A failed open leaves the type and
    // size at zero.
    EXPECT_EQ(r.m_hKey, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(r.OpenRead(HKEY_LOCAL_MACHINE, "Software\\Missing"), 0);
    EXPECT_EQ(r.m_lLastResult, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(r.m_dwType, 0u);
    EXPECT_EQ(r.m_dwSize, 0u);

    ASSERT_EQ(r.OpenRead(HKEY_LOCAL_MACHINE, kKey), 1);
    std::string out = "unchanged";
    EXPECT_EQ(r.ReadString("Number", out), 0);
    EXPECT_EQ(r.m_lLastResult, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(r.WriteString("Number", "1"), 0); // opened for reading only
    // OpenRead grants read access only, so a write fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(r.m_lLastResult, ERROR_ACCESS_DENIED);
    r.Close();
}

TEST_F(RegistryTest, DeleteValueAndCloseEdgeCases)
{
    CRegistry r(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(r.Open(HKEY_LOCAL_MACHINE, kKey), 1);
    EXPECT_EQ(r.DeleteValue("NotThere"), 0);
    EXPECT_EQ(r.m_lLastResult, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(r.WriteString("Number", "7"), 1);
    // "NUMBER" removes "Number", so the second delete finds nothing. A successful delete resets
    // the stored type to 0.
    EXPECT_EQ(r.DeleteValue("NUMBER"), 1);
    EXPECT_EQ(r.m_dwType, 0u);
    EXPECT_EQ(r.DeleteValue("Number"), 0);

    // Opening again releases the key opened before (ASan would report the lost handle).
    ASSERT_EQ(r.Open(HKEY_LOCAL_MACHINE, kKey), 1);
    r.Close();
    EXPECT_EQ(r.m_hKey, nullptr);
    r.Close(); // nothing more; the destructor after Close does nothing either
    EXPECT_EQ(r.m_hKey, nullptr);
    std::string out = "unchanged";
    // After Close the handle is null, so a read fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(r.ReadString("Number", out), 0);
    EXPECT_EQ(r.m_lLastResult, ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, AutostartValueDrivesDesktopEntry)
{
    // HOME points into the temporary folder and XDG_CONFIG_HOME is cleared, so the entry lands in
    // HOME/.config/autostart. Both are restored at the end.
    const std::string home = m_folder.Path() + "home";
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    const char* oldXdg = getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string entry = home + "/.config/autostart/QV.desktop";

    CRegistry w(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(w.Open(HKEY_LOCAL_MACHINE, kRegRunKey), 1);
    ASSERT_EQ(w.WriteString("QV", (m_folder.Path() + "QV").c_str()), 1);
    w.Close();
    // The Exec line carries the stored program path in double quotes.
    EXPECT_NE(ReadAll(entry).find("Exec=\"" + m_folder.Path() + "QV\""), std::string::npos);

    CRegistry r(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(r.OpenRead(HKEY_LOCAL_MACHINE, kRegRunKey), 1);
    std::string out;
    EXPECT_EQ(r.ReadString("QV", out), 1);
    EXPECT_EQ(out, m_folder.Path() + "QV");
    r.Close();

    ASSERT_EQ(w.Open(HKEY_LOCAL_MACHINE, kRegRunKey), 1);
    EXPECT_EQ(w.DeleteValue("QV"), 1);
    w.Close();
    // Deleting the run value removes the desktop entry.
    EXPECT_FALSE(FileExists(entry));

    setenv("HOME", oldHome.c_str(), 1);
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

} // namespace
