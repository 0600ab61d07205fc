// WS-Discovery (2005/04) of ONVIF devices over plain UDP: a Probe for NetworkVideoTransmitter to
// the discovery target (the multicast group on every multicast interface, or unicast addresses),
// answered by ProbeMatches to the sender. One result per device endpoint, in the order found.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace onvif {

// Collects the answers of one discovery round on its own socket.
class CDiscoveryRound {
public:
    CDiscoveryRound();
    ~CDiscoveryRound();
    CDiscoveryRound(const CDiscoveryRound&) = delete;
    CDiscoveryRound& operator=(const CDiscoveryRound&) = delete;

    bool Open();
    // Sends the probe (repeats keep the same message id, as retransmissions).
    void SendProbe();
    // Reads answers for up to `waitMs`; new service addresses are appended to `found` (under `lock`
    // when given). Returns early when `stop` becomes true.
    void Collect(int waitMs, std::vector<std::string>& found, std::mutex* lock, const bool* stop);

private:
    int m_fd = -1;
    std::string m_messageId;
    std::set<std::string> m_seen;   // endpoints (or addresses) already listed
};

// The background search of OVF_StartSearch / OVF_StopSearch.
class CBackgroundSearch {
public:
    static CBackgroundSearch& Instance();
    ~CBackgroundSearch();
    int Start();
    int Stop();
    int Count();
    bool Get(int index, std::string& address);

private:
    void Run();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_stop = false;
    std::vector<std::string> m_found;
};

} // namespace onvif
