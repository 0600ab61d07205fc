// `devsim --own-addresses`: run as root in a network namespace of its own, the simulator puts a
// moved device's new address on the interface that held its old one (rtnetlink), so that the
// device answers at the new address over a real link (a veth pair to the workstation's namespace).
#pragma once

#include <string>

// Adds address/prefix-of-netmask to the interface that carries `oldAddress` (loopback when no
// interface does). true when the address is there afterwards; else false with the reason.
bool DevSimAddOwnAddress(const std::string& oldAddress, const std::string& address, const std::string& netmask,
                         std::string& error);
