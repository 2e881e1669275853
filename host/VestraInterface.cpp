/*
 * Creates the library's render interface by its class name through the context's factory, gives it
 * the installation paths, and moves its queued messages into host-owned references.
 */
#include "host/VestraInterface.h"

#include "foundation/ConsolePrint.h"
#include "host/VestraContext.h"

namespace Vestra
{

Reference<VestraInterface> createVestraInterface(const Reference<VestraContext>& context)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() || context->createLibraryObject(String("VestraInterface"), object) != 0 ||
        object == nullptr)
    {
        consolePrint("Failed to create Instance of 'VestraInterface'");
        return Reference<VestraInterface>();
    }
    Reference<VestraInterface> interface(static_cast<VestraInterface*>(object));
    // A refusal is only printed and the object is still returned, so a non-null result does not
    // prove that the paths were taken.
    if (interface->setPaths(context->getResourcesDir(), context->getAppDataDir()) != 0)
        consolePrint("Failed to initialise 'VestraInterface'");
    return interface;
}

void drainHostMessages(VestraInterface& interface,
                       Vector<Reference<MessageInterface>>& messages_out)
{
    messages_out.resize(0);
    interface.lockMessageQueue();
    // The Reference takes each message over from its count of 0.
    while (!interface.isMessageQueueEmpty())
        messages_out.push_back(Reference<MessageInterface>(interface.dequeueMessage()));
    interface.unlockMessageQueue();
}

} // namespace Vestra
