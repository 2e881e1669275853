#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "api/host/Vector.h"
#include "host/HostMessages.h"

namespace Vestra
{

class VestraContext;
class VestraInterface;

// The host side of a network render slave: the interface's command thread started with the
// options of slave mode, and the messages it produces drained for the host. The slave itself
// (its connection to a master, its renders) runs on the engine's threads.
class NetworkSlaveImpl
{
public:
    // Creates "VestraInterface" through the context and gives it the context's directories, as
    // a renderer does (the same console lines on failure). Without an interface, initialise
    // answers 12 and the other calls do nothing.
    explicit NetworkSlaveImpl(const Reference<VestraContext>& context);
    // Releases the interface first, which stops and joins the engine's threads and with them the
    // slave, then the context.
    virtual ~NetworkSlaveImpl();
    NetworkSlaveImpl(const NetworkSlaveImpl&) = delete;
    NetworkSlaveImpl& operator=(const NetworkSlaveImpl&) = delete;

    // Starts the slave with "-n", "s" and, for a non-empty master, "-h" and the master text as
    // one argument (a host name or address, optionally ":" and a port), unchanged: the option
    // parser judges it; then more_options as they stand (a front end's "-t" and its value). 0
    // started, 1 the options do not parse, 12 no interface or no paths; the text of a failure
    // is then in getErrorMessage.
    int initialise(const String& master, const Vector<String>& more_options = Vector<String>());
    // Replaces the list's contents with the slave's queued messages in the order it made them.
    void getMessages(Vector<Reference<MessageInterface>>& messages_out);
    String getErrorMessage();

private:
    Reference<VestraContext> context;
    Reference<VestraInterface> interface;
};

// What a front end holds to run a network render slave; every operation forwards to its
// NetworkSlaveImpl. Releasing it stops the slave.
class NetworkSlave : public ThreadSafeRefCounted
{
public:
    explicit NetworkSlave(const Reference<VestraContext>& context);
    ~NetworkSlave() override;

    int initialise(const String& master, const Vector<String>& more_options = Vector<String>())
    {
        return impl->initialise(master, more_options);
    }
    void getMessages(Vector<Reference<MessageInterface>>& messages_out)
    {
        impl->getMessages(messages_out);
    }
    String getErrorMessage() { return impl->getErrorMessage(); }

private:
    NetworkSlaveImpl* impl;
};

} // namespace Vestra
