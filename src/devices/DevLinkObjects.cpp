/*
 * Holds the three shared device object pointers and gives a device record its main-stream and
 * sub-stream event objects.
 */
#include "devices/DevLinkObjects.h"

#include "app/DevInfoRecord.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "liveview/RtspEvents.h"

CDevLinkCtrl* g_pDevLinkCtrl = nullptr;
CDevLinkEvents* g_pDevLinkEvents = nullptr;
CStreamFetchCtrl* g_pStreamFetchCtrl = nullptr;

void GiveStreamObjects(DevInfoRecord& rec)
{
    // Both objects are created even when no stream puller exists yet, and they get the null
    // pointer in that case. Advise runs only when a puller exists.
    rec.pRtspEvent1 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    rec.pRtspEvent2 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    if (g_pStreamFetchCtrl) {
        g_pStreamFetchCtrl->Advise(rec.pRtspEvent1);
        g_pStreamFetchCtrl->Advise(rec.pRtspEvent2);
    }
}
