// Holds the single-instance lock of a program name in $QV_HOME until another start asks it to
// raise its window; then prints "raised" and ends. Used to test the second-start road.
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SingleInstance instance(argc > 1 ? argv[1] : "QV");
    if (instance.Acquire() != SingleInstance::Acquired) {
        printf("busy\n");
        return 2;
    }
    instance.SetRaiseHandler([&app]() {
        printf("raised\n");
        fflush(stdout);
        QTimer::singleShot(100, &app, &QCoreApplication::quit);
        return true;
    });
    printf("holding\n");
    fflush(stdout);
    QTimer::singleShot(20000, &app, &QCoreApplication::quit); // never outlive a broken test
    return app.exec();
}
