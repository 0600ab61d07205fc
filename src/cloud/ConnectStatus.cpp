/*
 * Tracks open live views on the user-interface thread and turns each one into a single connection
 * report, when the view closes or after eight seconds, whichever comes first. QueueConnectStatus
 * checks that the record still holds the same stream object before reading its flag. It then
 * appends the report under g_csConnectStatus and wakes the sender. SenderLoop pops one report at a
 * time and sends it with the mutex released, so queueing does not wait on the network. It also
 * counts the reports it sends.
 */
#include "cloud/ConnectStatus.h"

#include "app/DevInfoRecord.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "cloud/CloudClient.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

std::list<_RCV_STATUS> g_lstRcvStatus;
std::list<_CONNECT_STATUS> g_lstConnectStatus;
std::mutex g_csConnectStatus;

namespace {

constexpr uint32_t kReportAfterMs = 8000;

std::condition_variable g_wake;
std::thread g_sender;
std::atomic<bool> g_bStop{false};
std::atomic<uint64_t> g_nSent{0};

void SenderLoop()
{
    CloudAbortScope abort(&g_bStop);
    std::unique_lock<std::mutex> lk(g_csConnectStatus);
    for (;;) {
        // The stop flag wins over pending reports, so nothing queued is sent after a stop.
        g_wake.wait(lk, [] { return g_bStop.load() || !g_lstConnectStatus.empty(); });
        if (g_bStop)
            return;
        // The report is copied out so it can be popped before the lock is released.
        const _CONNECT_STATUS report = g_lstConnectStatus.front();
        g_lstConnectStatus.pop_front();
        lk.unlock();
        // The answer is not looked at: a report that cannot be delivered is dropped.
        const int rc = CloudReportStatus(report.szDevId, report.constat, report.p2ptype);
        WriteLog(6, "ConnectStatusSender: devid=%s, constat=%d, p2ptype=%d, result=%d", report.szDevId, report.constat,
                 report.p2ptype, rc);
        ++g_nSent;
        lk.lock();
    }
}

} // namespace

namespace {

// The stream object a record holds in slot 1 or 2 (compared, never used).
const void* StreamOf(const DevInfoRecord& rec, int nStream) { return nStream == 2 ? rec.pRtspEvent2 : rec.pRtspEvent1; }

} // namespace

void AddRcvStatus(const DevInfoRecord& rec, int nStream, const std::atomic<int>& conStat)
{
    _RCV_STATUS e{};
    CopyText(e.szDevId, rec.DevId);
    CopyText(e.szDevName, rec.DevName);
    e.nStream = nStream;
    e.pStream = StreamOf(rec, nStream);
    e.pConStat = &conStat;
    // This inverts UseP2P: a UseP2P of 0 gives 1, and any other value gives 0.
    e.nP2pType = rec.UseP2P == 0 ? 1 : 0;
    e.dwStartTick = Clock::GetTickCount();
    g_lstRcvStatus.push_back(e);
}

int QueueConnectStatus(const _RCV_STATUS* pEntry)
{
    if (!pEntry)
        return -1;
    const DevInfoRecord* rec = nullptr;
    // A record matches only when both its id and its name are equal; the first match is used.
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevId, pEntry->szDevId) == 0 && std::strcmp(r.DevName, pEntry->szDevName) == 0) {
            rec = &r;
            break;
        }
    // The flag lives in the stream object, which lives while the record holds it.
    if (!rec || !pEntry->pStream || StreamOf(*rec, pEntry->nStream) != pEntry->pStream || !pEntry->pConStat)
        return 0;
    _CONNECT_STATUS report{};
    CopyText(report.szDevId, pEntry->szDevId);
    report.constat = pEntry->pConStat->load();
    report.p2ptype = pEntry->nP2pType;
    {
        std::lock_guard<std::mutex> lk(g_csConnectStatus);
        g_lstConnectStatus.push_back(report);
    }
    g_wake.notify_one();
    return 0;
}

int RemoveRcvStatus(const char* szDevId)
{
    if (!szDevId)
        return -1;
    for (auto it = g_lstRcvStatus.begin(); it != g_lstRcvStatus.end();) {
        if (std::strcmp(it->szDevId, szDevId) == 0) {
            // Every pending view with this id is reported and removed, not only the one that
            // stopped.
            QueueConnectStatus(&*it);
            it = g_lstRcvStatus.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

void AgeRcvStatus()
{
    const uint32_t now = Clock::GetTickCount();
    for (auto it = g_lstRcvStatus.begin(); it != g_lstRcvStatus.end();) {
        // Unsigned subtraction keeps the age right when the 32-bit tick count wraps. A start of
        // 0xFFFFF000 and a now of 0x00000F40 give 8000, so that view is reported.
        if (now - it->dwStartTick >= kReportAfterMs) {
            QueueConnectStatus(&*it);
            it = g_lstRcvStatus.erase(it);
        } else {
            ++it;
        }
    }
}

void StartConnectStatusSender()
{
    // A second start while the sender runs does nothing.
    if (g_sender.joinable())
        return;
    // The HTTP library before the thread that uses it (its clean-up at exit comes after).
    CloudHttpGlobalInit();
    g_bStop = false;
    g_sender = std::thread(SenderLoop);
}

void StopConnectStatusSender()
{
    {
        std::lock_guard<std::mutex> lk(g_csConnectStatus);
        // The flag is set and the queue cleared under the same lock, so the woken sender finds
        // stop set and nothing to send.
        g_bStop = true;
        g_lstConnectStatus.clear();
    }
    g_wake.notify_all();
    // Join leaves g_sender unjoinable, so a later StartConnectStatusSender can start a new thread.
    if (g_sender.joinable())
        g_sender.join();
}

uint64_t ConnectStatusReportsSent() { return g_nSent.load(); }
