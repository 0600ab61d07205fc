// The restore file: default document, per-user load, and the save that replaces only the
// logged-in user's entries.
#include "app/RecoverFile.h"
#include "fixtures/ConfigTestFixture.h"
#include "platform/XmlFile.h"

#include <cstring>
#include <tinyxml.h>

namespace {

// The same declaration line the writer puts first; the default-document check compares against it
// byte for byte.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n";

// The global logged-in user name decides which elements the load reads and which the save
// replaces.
void Login(const char* user) { CopyText(g_szLoginUser, user); }

// "user:DevName:WndNo" of every element of the saved file, in file order.
std::string Elements(const std::string& path)
{
    TiXmlDocument doc;
    EXPECT_TRUE(LoadXmlFile(path, doc));
    std::string out;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* user = e->Attribute("UserName");
        const char* name = e->Attribute("DevName");
        const char* wnd = e->Attribute("WndNo");
        out += std::string(e->Value()) + "(" + (user ? user : "-") + ":" + (name ? name : "-") + ":" +
               (wnd ? wnd : "-") + ") ";
    }
    return out;
}

std::string Entry(const char* user, const char* name, int wnd)
{
    // The element name is spelled as the file format has it; UserName is left out when user is
    // null.
    std::string e = "<SurStauts";
    if (user)
        e += std::string(" UserName=\"") + user + "\"";
    return e + " DevId=\"id-" + name + "\" DevName=\"" + name + "\" WndNo=\"" + std::to_string(wnd) +
           "\" MonitorNum=\"1\" DispMode=\"4\" />";
}

using RecoverFile = ConfigTest;

TEST_F(RecoverFile, DefaultDocumentThenFirstSaveOfAdmin)
{
    const std::string path = Cfg("Recover.xml");
    Login("admin");
    LoadRecoverInfo();
    // The default holds a single DispStatus for the logged-in user and no entries, so the load
    // right after it restores nothing.
    EXPECT_EQ(ReadAll(path), Padded(std::string(kHead) +
                                        "<RecoverInfo>\n"
                                        "\t<DispStatus UserName=\"admin\" DispMode=\"4\" />\n"
                                        "</RecoverInfo>",
                                    2048));
    EXPECT_EQ(FileMode(path), 0644);
    LoadRecoverInfo();
    EXPECT_TRUE(g_lstRecoverInfo.empty()) << "the default document restores nothing";

    g_lstRecoverInfo.push_back({"id-a", "摄像机", 2, 1, 9});
    SaveRecoverInfo();
    EXPECT_EQ(Elements(path), "SurStauts(admin:摄像机:2) ");
    g_lstRecoverInfo.clear();
    LoadRecoverInfo();
    ASSERT_EQ(g_lstRecoverInfo.size(), 1u);
    const RecoverEntry& e = g_lstRecoverInfo.front();
    EXPECT_STREQ(e.DevId, "id-a");
    EXPECT_STREQ(e.DevName, "摄像机");
    // An entry's numeric fields are WndNo, MonitorNum and DispMode, in that order.
    EXPECT_EQ((std::vector<int>{e.WndNo, e.MonitorNum, e.DispMode}), (std::vector<int>{2, 1, 9}));
}

TEST_F(RecoverFile, EachUserKeepsOwnEntries)
{
    const std::string path = Cfg("Recover.xml");
    WriteAll(path, std::string(kHead) + "<RecoverInfo>" + Entry("admin", "a1", 0) + Entry("guest", "g1", 0) +
                       "<Other x=\"1\"/>" + Entry("admin", "a2", 1) + Entry("Admin", "A3", 2) +
                       Entry(nullptr, "n1", 3) + "<DispStatus UserName=\"guest\" DispMode=\"4\" /></RecoverInfo>");
    Login("admin");
    LoadRecoverInfo();
    std::string names;
    for (const auto& e : g_lstRecoverInfo)
        names += std::string(e.DevName) + " ";
    EXPECT_EQ(names, "a1 a2 ") << "exact, case-sensitive user match; entries without a user never load";

    g_lstRecoverInfo.pop_front();
    g_lstRecoverInfo.push_back({"id-a9", "a9", 5, 0, 16});
    // The save removes every element of admin (a1 among them) and appends the current list at the
    // end. Other users' elements, "Admin", entries without a user, Other and DispStatus all keep
    // their places and order.
    SaveRecoverInfo();
    EXPECT_EQ(Elements(path), "SurStauts(guest:g1:0) Other(-:-:-) SurStauts(Admin:A3:2) SurStauts(-:n1:3) "
                              "DispStatus(guest:-:-) SurStauts(admin:a2:1) SurStauts(admin:a9:5) ");

    // An empty list removes all of the user's elements.
    g_lstRecoverInfo.clear();
    SaveRecoverInfo();
    EXPECT_EQ(Elements(path), "SurStauts(guest:g1:0) Other(-:-:-) SurStauts(Admin:A3:2) SurStauts(-:n1:3) "
                              "DispStatus(guest:-:-) ");

    // Nobody logged in: entries without a user are never loaded, but they are that user's to remove.
    Login("");
    LoadRecoverInfo();
    EXPECT_TRUE(g_lstRecoverInfo.empty());
    SaveRecoverInfo();
    // n1, the element without a UserName, is removed, and every other element stays as it was.
    EXPECT_EQ(Elements(path), "SurStauts(guest:g1:0) Other(-:-:-) SurStauts(Admin:A3:2) DispStatus(guest:-:-) ");
}

TEST_F(RecoverFile, BrokenFilesAndSilentSaver)
{
    const std::string path = Cfg("Recover.xml");
    // A file that does not parse is copied to ".bad" and replaced by the 2048-byte default.
    WriteAll(path, "<RecoverInfo>");
    Login("admin");
    LoadRecoverInfo();
    EXPECT_EQ(ReadAll(path + ".bad"), "<RecoverInfo>");
    EXPECT_EQ(ReadAll(path).size(), 2048u);

    std::filesystem::remove(path);
    g_lstRecoverInfo.push_back({"id", "n", 0, 0, 4});
    // The saver does not create a missing file, even with an entry to write.
    SaveRecoverInfo();
    EXPECT_FALSE(FileExists(path));

    WriteAll(path, kHead);
    SaveRecoverInfo();
    EXPECT_EQ(ReadAll(path), kHead) << "no root: nothing written";
}

} // namespace
