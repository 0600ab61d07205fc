// The ONVIF side of a simulated device: an HTTP/1.1 server on the device's address and ONVIF port
// with the device, media, PTZ and event services a Profile S client uses, checking WS-Security
// UsernameToken digests and HTTP Digest with the device's password; and the WS-Discovery responder
// that answers probes for every ONVIF device of the simulator. Both run on the simulator's network
// thread and are driven by it.
#pragma once

#include "components/devlink/NetLoop.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct DevSimDeviceState;

// Events a device raises on demand.
enum class DevSimOnvifEvent { Motion, Input };

class CDevSimOnvif {
public:
    // `state` is the device's (address, ports, login, and what the services record). `move` is
    // called after a network change was answered, with the new address and netmask.
    CDevSimOnvif(CNetLoop& loop, DevSimDeviceState& state,
                 std::function<void(const std::string& address, const std::string& netmask)> move);
    ~CDevSimOnvif();
    CDevSimOnvif(const CDevSimOnvif&) = delete;
    CDevSimOnvif& operator=(const CDevSimOnvif&) = delete;

    // Listens on the device's address and ONVIF port (0 picks a free one, written back into the
    // state); false when it cannot. Stop closes the listener and connections and forgets the
    // subscriptions (the device's network restarts).
    bool Start();
    void Stop();
    // Sends an event to every subscription: motion on/off, or input `input` high/low.
    void RaiseEvent(DevSimOnvifEvent kind, int input, bool on);
    // The device became silent or answers again: held requests are answered once it speaks.
    void SetSilent(bool silent);
    // Every request is lost while `drop` is set: read and never answered. Connections that lost
    // one are closed when the switch goes off.
    void SetDrop(bool drop);
    // Pull requests held now, waiting for an event or their time-out.
    int PullsWaiting() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The WS-Discovery responder: answers a Probe (multicast on the group, or unicast) with one
// ProbeMatches per ONVIF device that is online, each after a random delay as the protocol asks.
class CDevSimOnvifDiscovery {
public:
    using DeviceList = std::function<std::vector<const DevSimDeviceState*>()>;
    CDevSimOnvifDiscovery(CNetLoop& loop, DeviceList devices);
    ~CDevSimOnvifDiscovery();
    // Port 0 picks a free one; -1 when it cannot be bound. The group is joined on loopback.
    int Start(int port);
    int Port() const { return m_port; }
    int Probes() const { return m_probes; }

private:
    void OnProbe();
    CNetLoop& m_loop;
    DeviceList m_devices;
    int m_fd = -1;
    int m_port = 0;
    int m_probes = 0;
    std::vector<uint64_t> m_timers;
};

// The endpoint reference of a simulated ONVIF device ("urn:uuid:..." from its MAC).
std::string DevSimOnvifEndpoint(const DevSimDeviceState& st);
