// QV: the video-surveillance client.
#include "app/OrvaneApp.h"
#include "mainwnd/QvStartRoad.h"
#include "platform/Process.h"

#include <QApplication>

int main(int argc, char** argv)
{
    RestartWithAllocatorSettings(argv);
    TuneAllocatorForManyThreads();
    QApplication qapp(argc, argv);
    CQvStartRoad startRoad;
    SetStartRoadWindows(&startRoad);
    int rc = RunOrvaneApp(argc, argv);
    // Cleared before startRoad is destroyed at the end of main, so the registered pointer never
    // outlives the object.
    SetStartRoadWindows(nullptr);
    return rc;
}
