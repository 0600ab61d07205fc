// QV: the video-surveillance client.
#include "app/OrvaneApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    return RunOrvaneApp(argc, argv);
}
