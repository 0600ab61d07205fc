#include "app/DevInfoRecord.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<DevInfoRecord>, "records are copied whole");
static_assert(std::is_standard_layout_v<DevInfoRecord>);

DevInfoRecord::DevInfoRecord()
{
    memset(static_cast<void*>(this), 0, sizeof *this);
}
