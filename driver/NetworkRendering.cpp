/*
 * Keeps one process-wide copy of the installed network entries behind a mutex; installing null
 * clears only the flag and leaves the copied entries in place.
 */
#include "driver/NetworkRendering.h"

#include "foundation/Lock.h"
#include "foundation/Mutex.h"

namespace
{

Mutex& entriesMutex()
{
    static Mutex mutex;
    return mutex;
}

bool installed = false;
NetworkRendering entries_copy;

} // namespace

void setNetworkRendering(const NetworkRendering* entries)
{
    Lock lock(entriesMutex());
    installed = entries != nullptr;
    if (entries)
        entries_copy = *entries;
}

const NetworkRendering* getNetworkRendering()
{
    Lock lock(entriesMutex());
    return installed ? &entries_copy : nullptr;
}
