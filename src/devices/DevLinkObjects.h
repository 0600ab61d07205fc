// The shared device objects: the one command channel, its event sink and the one stream puller.
// The device tree's start creates them; the main window deletes them at close. Null before and
// after; every device record's DevLinkCtrl and pDevLinkEvents point to the first two.
#pragma once

class CDevLinkCtrl;
class CDevLinkEvents;
class CStreamFetchCtrl;
struct DevInfoRecord;

extern CDevLinkCtrl* g_pDevLinkCtrl;
extern CDevLinkEvents* g_pDevLinkEvents;
extern CStreamFetchCtrl* g_pStreamFetchCtrl;

// Gives a record its two stream objects (main and sub stream) and advises both to the stream
// puller when there is one.
void GiveStreamObjects(DevInfoRecord& rec);
