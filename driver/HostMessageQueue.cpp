/*
 * Empties the queue on destruction, wrapping each remaining message in a short-lived reference.
 */
#include "driver/HostMessageQueue.h"

#include "api/host/Reference.h"
#include "host/HostMessages.h"

HostMessageQueue::~HostMessageQueue()
{
    while (Vestra::MessageInterface* message = dequeue())
        Vestra::Reference<Vestra::MessageInterface> last(message); // the release deletes it
}
