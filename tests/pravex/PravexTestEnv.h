// What the Pravex tests share: the lists Pravex reads and writes emptied, the finder's settings of
// a test with Pravex's pass clock in the test's hands, and that clock moved on.
#pragma once

#include "app/Globals.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <cstdint>

// The device, restore and group lists, empty.
inline void ClearDeviceLists()
{
    g_lstDevInfo.clear();
    g_lstRecoverInfo.clear();
    g_lstDevGroupInfo.clear();
}

// The finder searches with the test's settings, on empty lists; Pravex's passes move by Step only.
inline void StartFinderTest(const DevFinderSettings& s)
{
    SetDevFinderSettings(s);
    ClearDeviceLists();
    Clock::SetManual(true);
}

// The clock runs again and the finder has its own settings back.
inline void EndFinderTest()
{
    Clock::SetManual(false);
    SetDevFinderSettings(DevFinderSettings());
}

// Moves the pass clock on; the search itself runs in real time.
inline void Step(uint64_t ms)
{
    Clock::Advance(ms);
    QCoreApplication::processEvents();
}
