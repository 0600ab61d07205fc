// Test entry: a QApplication (offscreen in ctest) exists for every test, as in the programs.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests change the program folder while threads of earlier tests may still read the
    // environment: made here, before any thread, the variable is only ever replaced in place.
    if (!getenv("QV_HOME"))
        setenv("QV_HOME", "", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
