/*
 * Gives a simulated device its new IPv4 address by adding it, over a route netlink socket, to the
 * interface that holds the device's old address, or to loopback when none does. InterfaceOf finds
 * addresses through getifaddrs, PrefixOf turns the dotted netmask into a prefix length, and
 * AddAttr appends the address attributes to the RTM_NEWADDR request that DevSimAddOwnAddress sends
 * and whose acknowledgement it reads. Adding an address needs the right to change addresses in the
 * network namespace. An address that is already present counts as success.
 */
#include "devsim/DevSimOwnAddresses.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int PrefixOf(in_addr mask)
{
    return __builtin_popcount(ntohl(mask.s_addr));
}

// The interface that carries `address`; 0 when none.
unsigned InterfaceOf(in_addr address)
{
    ifaddrs* list = nullptr;
    unsigned index = 0;
    if (getifaddrs(&list) != 0)
        return 0;
    // Stops at the first IPv4 entry with the same address. if_nametoindex yields 0 when the name
    // no longer resolves, and callers read that 0 as no interface.
    for (ifaddrs* a = list; a && !index; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == address.s_addr)
            index = if_nametoindex(a->ifa_name);
    freeifaddrs(list);
    return index;
}

// Appends one route attribute at the aligned end of the message and moves nlmsg_len past it; the
// caller must leave room behind the header. For example, a 4-byte address takes RTA_LENGTH(4) = 8
// bytes, so a length of 24 becomes 32, and then 40 after a second attribute.
void AddAttr(nlmsghdr* n, int type, const void* data, size_t len)
{
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(n) + NLMSG_ALIGN(n->nlmsg_len));
    rta->rta_type = static_cast<unsigned short>(type);
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(rta), data, len);
    n->nlmsg_len = NLMSG_ALIGN(n->nlmsg_len) + RTA_ALIGN(rta->rta_len);
}

} // namespace

bool DevSimAddOwnAddress(const std::string& oldAddress, const std::string& address, const std::string& netmask,
                         std::string& error)
{
    in_addr oldA{}, newA{}, mask{};
    if (inet_pton(AF_INET, address.c_str(), &newA) != 1 || inet_pton(AF_INET, netmask.c_str(), &mask) != 1) {
        error = "bad address or netmask";
        return false;
    }
    inet_pton(AF_INET, oldAddress.c_str(), &oldA);
    // An address that some interface already carries needs nothing more, so a repeated call
    // succeeds without touching netlink.
    if (InterfaceOf(newA) != 0)
        return true;
    unsigned index = InterfaceOf(oldA);
    if (index == 0)
        index = if_nametoindex("lo");
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        error = std::string("netlink: ") + std::strerror(errno);
        return false;
    }
    struct {
        nlmsghdr n;
        ifaddrmsg ifa;
        char attrs[64];
    } req{};
    // The request starts as the netlink header plus an ifaddrmsg (24 bytes). The two 8-byte
    // attributes then use 16 of the 64 spare bytes.
    req.n.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.n.nlmsg_type = RTM_NEWADDR;
    // NLM_F_EXCL makes the kernel refuse an address that already exists. NLM_F_ACK asks for an
    // NLMSG_ERROR reply even on success, and the recv below waits for that reply.
    req.n.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    req.ifa.ifa_family = AF_INET;
    req.ifa.ifa_prefixlen = static_cast<unsigned char>(PrefixOf(mask));
    req.ifa.ifa_index = index;
    AddAttr(&req.n, IFA_LOCAL, &newA, 4);
    AddAttr(&req.n, IFA_ADDRESS, &newA, 4);
    // A zero nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = sendto(fd, &req, req.n.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
    if (ok) {
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
        // A reply shorter than an error message, or of another type, leaves ok as true. An error
        // code of 0 is the plain acknowledgement.
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR) {
            const int err = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            // EEXIST means the address is already there, which is the result wanted.
            if (err != 0 && err != EEXIST) {
                error = std::string("adding the address: ") + std::strerror(err);
                ok = false;
            }
        }
    } else {
        error = std::string("netlink: ") + std::strerror(errno);
    }
    // Once the socket is open it is closed on every path, whether the call succeeded or failed.
    close(fd);
    return ok;
}
