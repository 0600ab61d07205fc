// The text that names a channel across relay nodes (RelayDevKey): the MAC text of the node that
// owns the device, ':' and the device's address.
#pragma once

#include "components/xr/XR.h"

#include <cstddef>
#include <string>

// "%s:%s" of the item's owner MAC and address.
std::string RelayDevKey(const XrDeviceItem& item);

// Splits a RelayDevKey at its first ':' into the node MAC and the device address. Only a ':' at
// position 1 or later splits; both outputs (`size` bytes each, zeroed first) stay empty otherwise.
void SplitRelayKey(const char* szKey, char* szMac, char* szAddr, size_t size);

// The two parts of a key, split as above.
struct RelayKeyParts {
    char mac[260] = {};
    char addr[260] = {};
};
RelayKeyParts SplitRelayKey(const char* szKey);
// The same for a key field of a relay record, which need not end inside its field.
RelayKeyParts SplitRelayKeyField(const char (&field)[kXrKeyLen]);
