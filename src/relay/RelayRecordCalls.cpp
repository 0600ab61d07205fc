/*
 * Builds the one call table on first use and returns it.
 */
#include "relay/RelayRecordCalls.h"

RelayRecordCalls& RelayRecord()
{
    static RelayRecordCalls calls;
    return calls;
}
