#pragma once

#include "foundation/Exception.h"
#include "foundation/RefPtr.h"
#include "networking/IPAddress.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/UDPSocket.h"

#include <string>

// The process's Networking instance, for the length of a test.
class NetworkingInstance
{
public:
    NetworkingInstance() { Networking::createInstance(); }
    ~NetworkingInstance() { Networking::destroyInstance(); }
    NetworkingInstance(const NetworkingInstance&) = delete;
    NetworkingInstance& operator=(const NetworkingInstance&) = delete;
};

// A loopback connection: a listener on a free port, a client connected to 127.0.0.1 (an IPv4
// peer of the dual-stack listener) and the server's end of it. The client is closed first on
// destruction, so neither end waits for the other to drain.
struct ConnectedPair
{
    ConnectedPair()
    {
        listener = new MySocket();
        listener->bindAndListen(0);
        client = new MySocket("127.0.0.1", listener->getLocalPort());
        server = listener->acceptConnection();
    }
    ~ConnectedPair()
    {
        if (client.nonNull())
            client->close();
    }

    RefPtr<MySocket> listener;
    RefPtr<MySocket> client;
    RefPtr<MySocket> server;
};

// The class, kind and message of what f throws, for comparing whole.
template <class F> std::string errorOf(F f)
{
    try
    {
        f();
    }
    catch (const MySocketExcep& e)
    {
        return "MySocketExcep(" + std::to_string(e.getKind()) + "): " + e.what();
    }
    catch (const NetworkingExcep& e)
    {
        return "NetworkingExcep: " + e.what();
    }
    catch (const MalformedIPStringExcep& e)
    {
        return "MalformedIPStringExcep: " + e.what();
    }
    catch (const UDPSocketExcep& e)
    {
        return "UDPSocketExcep: " + e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return "Exception: " + e.what();
    }
    return "(no error)";
}
