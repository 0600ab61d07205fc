/*
 * Zero-fills device records and decides whether two records name the same talk channel.
 */
#include "app/DevInfoRecord.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<DevInfoRecord>, "records are copied whole");
static_assert(std::is_standard_layout_v<DevInfoRecord>);

DevInfoRecord::DevInfoRecord()
{
    memset(static_cast<void*>(this), 0, sizeof *this);
}

bool IsSameTalkChannel(const DevInfoRecord& shown, const DevInfoRecord& talker)
{
    const bool nvr = shown.DevType == 4;
    if (nvr != (talker.DevType == 4) || strcmp(shown.DevName, talker.DevName) != 0)
        return false;
    // Two NVR channels match only when both names and IPAddr match; two other devices match on
    // name alone.
    return !nvr || strcmp(shown.IPAddr, talker.IPAddr) == 0;
}
