// Connection reports of cloud devices: every live view of a device of the cloud platform (nPltDev
// not 0) is noted when it opens; eight seconds later, or when it closes earlier, a report of
// whether it got its first frame is queued, and one sender thread hands the reports to the
// service's report host one by one.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

struct DevInfoRecord;

// A live view waiting for its report. It names the record (DevId, DevName), which of the
// record's two stream objects it uses and that object's connected flag (1 once the view got its
// first frame). The record is looked up when the report is made: the flag is read only while the
// record still holds that stream object, so a record or object that is gone by then is simply
// not reported. The stream object stays opaque here: the live view that opens the view hands its
// flag over.
struct _RCV_STATUS {
    char szDevId[768];
    char szDevName[768];
    int nStream;                        // 1: pRtspEvent1, 2: pRtspEvent2
    const void* pStream;                // that stream object when the view opened
    const std::atomic<int>* pConStat;   // its connected flag
    int nP2pType;                       // 1 when the record's UseP2P is 0, else 0
    uint32_t dwStartTick;               // Clock::GetTickCount() when the view opened
};

// One report for the service.
struct _CONNECT_STATUS {
    char szDevId[768];
    int constat;  // the stream object's connected flag: 1 once the view got its first frame
    int p2ptype;
};

// The pending views, in the order they opened; user-interface thread only.
extern std::list<_RCV_STATUS> g_lstRcvStatus;
// The reports waiting for the sender, oldest first, under g_csConnectStatus.
extern std::list<_CONNECT_STATUS> g_lstConnectStatus;
extern std::mutex g_csConnectStatus;

// Notes a view of a record that just opened on stream object 1 or 2, whose connected flag is
// `conStat`.
void AddRcvStatus(const DevInfoRecord& rec, int nStream, const std::atomic<int>& conStat);
// Reports and forgets every pending view of a device (one of its views stopped); -1 for a null id.
int RemoveRcvStatus(const char* szDevId);
// Reports and forgets the views opened 8,000 ms or more ago (the main window's 1-second timer).
void AgeRcvStatus();
// Queues the report of a pending view; -1 for a null entry. Nothing is queued when the record or
// its stream object is gone.
int QueueConnectStatus(const _RCV_STATUS* pEntry);

// The sender thread: started with the main window, stopped and joined before it goes. A report
// in hand when it stops is given up at once; queued reports are lost.
void StartConnectStatusSender();
void StopConnectStatusSender();
// Reports the sender has handed to the service (tests wait for it).
uint64_t ConnectStatusReportsSent();
