/*
 * Builds a relay device key as "mac:addr" from a device item's two fixed-size fields, and splits a
 * key back into its two parts at the first colon. A split always zeroes both output buffers first,
 * so a null key, a key with no colon or a key that starts with a colon gives two empty strings.
 */
#include "relay/RelayDevKey.h"

#include "platform/Text.h"

#include <cstring>
#include <string_view>

std::string RelayDevKey(const XrDeviceItem& item)
{
    // strnlen keeps the read inside each field, since a full field has no terminator.
    std::string mac(item.szOwnerMac, strnlen(item.szOwnerMac, sizeof item.szOwnerMac));
    std::string addr(item.szIPAddr, strnlen(item.szIPAddr, sizeof item.szIPAddr));
    return mac + ":" + addr;
}

void SplitRelayKey(const char* szKey, char* szMac, char* szAddr, size_t size)
{
    if (!szMac || !szAddr || size == 0)
        return;
    std::memset(szMac, 0, size);
    std::memset(szAddr, 0, size);
    const char* colon = szKey ? std::strchr(szKey, ':') : nullptr;
    if (!colon || colon == szKey)
        return;
    CopyTextN(szMac, size, std::string_view(szKey, static_cast<size_t>(colon - szKey)));
    CopyTextN(szAddr, size, colon + 1);
}

RelayKeyParts SplitRelayKey(const char* szKey)
{
    RelayKeyParts k;
    SplitRelayKey(szKey, k.mac, k.addr, sizeof k.mac);
    return k;
}

RelayKeyParts SplitRelayKeyField(const char (&field)[kXrKeyLen])
{
    // The field may fill its whole length without a terminator, so it is bounded by strnlen and
    // copied into a string before the split.
    return SplitRelayKey(std::string(field, strnlen(field, sizeof field)).c_str());
}
