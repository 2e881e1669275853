/*
 * Runs the engine's interface as a render slave by handing it a command-line style argument list,
 * then passes its queued messages and last error to a front end. The interface is made once, in
 * the constructor, and may be null, so the calls test for it first.
 */
#include "host/NetworkSlave.h"

#include "host/VestraContext.h"
#include "host/VestraInterface.h"

namespace Vestra
{

namespace
{

const int NOT_INITIALISED = 12;

} // namespace

NetworkSlaveImpl::NetworkSlaveImpl(const Reference<VestraContext>& context_)
    : context(context_), interface(createVestraInterface(context_))
{
}

NetworkSlaveImpl::~NetworkSlaveImpl()
{
    // The slave's threads post into the interface's queue and read the context's directories
    // until the interface has joined them.
    interface.setNull();
    context.setNull();
}

int NetworkSlaveImpl::initialise(const String& master, const Vector<String>& more_options)
{
    if (interface.isNull())
        return NOT_INITIALISED;
    // Master "box:90" with more_options "-t", "4" gives "-n" "s" "-h" "box:90" "-t" "4"; an empty
    // master leaves out "-h" and its value together.
    Vector<String> arguments;
    arguments.push_back(String("-n"));
    arguments.push_back(String("s"));
    if (!master.empty())
    {
        arguments.push_back(String("-h"));
        arguments.push_back(master);
    }
    for (const String& option : more_options)
        arguments.push_back(option);
    return interface->initialise(arguments);
}

void NetworkSlaveImpl::getMessages(Vector<Reference<MessageInterface>>& messages_out)
{
    // Emptied before the test, so a slave without an interface returns no stale messages.
    messages_out.resize(0);
    if (interface)
        drainHostMessages(*interface, messages_out);
}

String NetworkSlaveImpl::getErrorMessage()
{
    return interface ? interface->getLastError() : String("Vestra not initialised.");
}

NetworkSlave::NetworkSlave(const Reference<VestraContext>& context)
    : impl(new NetworkSlaveImpl(context))
{
}

NetworkSlave::~NetworkSlave()
{
    delete impl;
}

} // namespace Vestra
