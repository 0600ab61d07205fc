// Pravex's end and its language: files that cannot be written (a read-only Config folder) are
// told in the window, never "finished", and the program ends with a failure; and on a fresh
// program folder Pravex speaks the language QV speaks there.
#include "PravexTestEnv.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/Clock.h"
#include "platform/SingleInstance.h"
#include "platform/StringTable.h"
#include "pravex/PravexApp.h"
#include "pravex/PravexDlg.h"
#include "pravex/PravexStrings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root writes through any file mode: a read-only folder is then a read-only bind mount, in a
// mount namespace of this process made before main (before any thread exists).
const bool g_ownMounts = [] {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A folder this process cannot write into, for as long as it lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path) : m_path(path)
    {
        if (geteuid() != 0) {
            m_ok = chmod(path.c_str(), 0555) == 0;
            return;
        }
        m_ok = g_ownMounts && mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        m_mounted = m_ok;
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            umount2(m_path.c_str(), MNT_DETACH);
        else
            chmod(m_path.c_str(), 0755);
    }
    bool Ok() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
    bool m_mounted = false;
};

// Runs the dialog as the operator's Yes starts it, with no device on the network: both passes
// end after their idle ticks, then the files are written. Returns the status line after the
// write and whether the dialog then closed by itself.
struct DialogEnd {
    QString status;
    bool closedItself = false;
    bool written = false;
};

DialogEnd RunToTheEnd(CPravexDlg& dlg)
{
    DialogEnd end;
    dlg.Create();
    for (int i = 0; i < CPravexDlg::kIdleTicksToEnd; ++i)
        Step(CPravexDlg::kReaddressMs);
    for (int i = 0; i < CPravexDlg::kIdleTicksToEnd; ++i)
        Step(CPravexDlg::kCollectMs);
    Step(CPravexDlg::kEndWaitMs);   // the files
    end.status = dlg.StatusText();
    end.written = dlg.FilesWritten();
    for (int i = 0; i < 5; ++i)
        Step(CPravexDlg::kEndWaitMs);
    end.closedItself = dlg.result() == IDOK;
    if (!end.closedItself)
        dlg.close();   // the operator reads the reason and closes the window
    return end;
}

class PravexEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        DevFinderSettings s;
        s.strTarget = "127.255.255.255";
        s.nPort = 9;   // nothing answers there
        StartFinderTest(s);
    }
    void TearDown() override
    {
        EndFinderTest();
        ClearDeviceLists();
    }
};

TEST_F(PravexEnd, FilesThatCannotBeWrittenAreToldAndEndTheProgramWithAFailure)
{
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only Config" : "writable Config");
        TempAppFolder folder;
        const std::string config = folder.File("Config");
        std::filesystem::create_directories(config);
        WriteAll(config + "/DevInfo.xml", "<DevInfo><DevList /></DevInfo>");
        std::unique_ptr<ReadOnlyFolder> guard;
        if (readOnly) {
            guard = std::make_unique<ReadOnlyFolder>(config);
            ASSERT_TRUE(guard->Ok()) << "the folder could not be made read-only";
        }

        CPravexApp app({});
        app.m_fnAsk = [](const QString&) { return IDYES; };
        DialogEnd end;
        app.m_fnRunDialog = [&](CPravexDlg& dlg) { end = RunToTheEnd(dlg); };
        EXPECT_FALSE(app.InitInstance());
        const UINT base = app.StringBase();
        const int status = app.ExitInstance();

        if (readOnly) {
            EXPECT_FALSE(end.written);
            EXPECT_EQ(end.status, PravexString(base + IDS_PRAVEX_NOT_WRITTEN).arg(QString::fromStdString(config)));
            EXPECT_NE(end.status, PravexString(base + IDS_PRAVEX_DONE));
            EXPECT_FALSE(end.closedItself) << "the reason stays until the operator closes the window";
            EXPECT_NE(status, 0);
            EXPECT_EQ(ReadAll(config + "/DevInfo.xml"), "<DevInfo><DevList /></DevInfo>");
            EXPECT_FALSE(std::filesystem::exists(config + "/Recover.xml"));
            const std::string log = ReadAll(folder.File("PravxLog.txt"));
            EXPECT_NE(log.find("DevInfo.xml and Recover.xml not written in " + config), std::string::npos) << log;
        } else {
            EXPECT_TRUE(end.written);
            EXPECT_EQ(end.status, PravexString(base + IDS_PRAVEX_DONE));
            EXPECT_TRUE(end.closedItself);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(std::filesystem::exists(config + "/Recover.xml"));
        }
    }
}

// The same folder and locale make QV and Pravex speak one language: both are started while QV
// already runs there, so each only says so (without an operator, the text goes to stderr).
TEST(PravexLanguage, FreshFolderSpeaksTheLanguageQvSpeaksThere)
{
    const struct {
        const char* locale;
        bool chinese;
    } cases[] = {{"zh_CN.UTF-8", true}, {"en_US.UTF-8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        TempAppFolder folder;   // fresh: no registry store, no language file
        SingleInstance qv("QV");
        ASSERT_EQ(qv.Acquire(), SingleInstance::Acquired);
        const std::vector<std::string> env = {"QV_HOME=" + folder.Path(), "QV_AUTOANSWER=1", "LC_ALL=" + std::string(c.locale),
                                              "LANG=" + std::string(c.locale), "QT_QPA_PLATFORM=offscreen"};
        const ChildResult client = RunChild(TestBinary("QV"), {}, env);
        const ChildResult pravex = RunChild(TestBinary("Pravex"), {}, env);

        StringTable::UseBuiltInTable(c.chinese);
        const QString running = LoadStringW(228);
        StringTable::UseBuiltInTable(false);
        EXPECT_NE(QString::fromStdString(client.output).indexOf("message box: " + running), -1) << client.output;
        const UINT base = PravexStringBase(c.chinese ? StringTable::LANG_SIMPLIFIED_CHINESE : StringTable::LANG_ENGLISH);
        EXPECT_NE(QString::fromStdString(pravex.output).indexOf("message box: " + PravexString(base + IDS_PRAVEX_QV_RUNNING)), -1)
            << pravex.output;
        EXPECT_EQ(pravex.exitCode, 1) << "nothing was written";
    }
}

} // namespace
