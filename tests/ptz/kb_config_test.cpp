// The keyboard page's save: the settings file is written, or the operator is told it was not.
#include "support/TestSupport.h"

#include "ptz/KbConfig.h"
#include "ptz/PtzHooks.h"

#include <QStringList>
#include <sys/stat.h>

namespace {

TEST(KbConfigSave, WritesTheFileOrTellsTheOperator)
{
    TempAppFolder home;
    QStringList notices;
    GetPtzHooks().ShowMainMsg = [&](const QString& text) { notices << text; };
    {
        CKbConfig page;
        page.Create();
        page.m_editComPort.setText(QStringLiteral("3"));
        page.OnBnClickedBtnSave();
        EXPECT_NE(ReadAll(home.File("KeyboardParams.txt")).find("COMPort=3"), std::string::npos);
        // Only the page's own "saved" notice, which names no file.
        ASSERT_EQ(notices.size(), 1);
        EXPECT_FALSE(notices[0].contains(QStringLiteral("KeyboardParams.txt"))) << notices[0].toStdString();
    }
    // A folder where the file belongs: the write fails, and the page says so and where.
    std::remove(home.File("KeyboardParams.txt").c_str());
    ASSERT_EQ(mkdir(home.File("KeyboardParams.txt").c_str(), 0700), 0);
    {
        CKbConfig page;
        page.Create();
        page.m_editComPort.setText(QStringLiteral("4"));
        page.OnBnClickedBtnSave();
        ASSERT_EQ(notices.size(), 2);
        EXPECT_TRUE(notices[1].contains(QString::fromStdString(home.File("KeyboardParams.txt")))) << notices[1].toStdString();
    }
    rmdir(home.File("KeyboardParams.txt").c_str());
    GetPtzHooks().ShowMainMsg = nullptr;
}

} // namespace
