/*
 * Keeps the process's single Networking object and wraps the system calls for name lookup, host
 * name and port extraction. The static functions that touch the instance pointer take the same
 * mutex, and getInstance throws until createInstance has run. The lookups report failure as
 * NetworkingExcep with the system's own text.
 */
#include "networking/Networking.h"

#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/PlatformUtils.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace
{

// A function-local static is built on first use, so the mutex is ready even for a call made during
// static initialisation.
Mutex& instanceMutex()
{
    static Mutex mutex;
    return mutex;
}

Networking* instance = nullptr; // guarded by instanceMutex()

} // namespace

void Networking::createInstance()
{
    Lock lock(instanceMutex());
    if (!instance)
        instance = new Networking();
}

void Networking::destroyInstance()
{
    Lock lock(instanceMutex());
    delete instance;
    instance = nullptr;
}

bool Networking::isInited()
{
    Lock lock(instanceMutex());
    return instance != nullptr;
}

Networking& Networking::getInstance()
{
    Lock lock(instanceMutex());
    if (!instance)
        throw NetworkingExcep("Networking not inited or destroyed.");
    return *instance;
}

std::vector<IPAddress> Networking::doDNSLookup(const std::string& host_name)
{
    // The resolver reads a C string: a name with a NUL in it would be looked up cut short.
    if (host_name.find('\0') != std::string::npos)
        throw NetworkingExcep("Failed to resolve hostname '" + host_name +
                              "': " + gai_strerror(EAI_NONAME));

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    const int rc = getaddrinfo(host_name.c_str(), nullptr, &hints, &results);
    if (rc != 0)
    {
        // EAI_SYSTEM means the real cause is in errno, which has to be read before another call
        // overwrites it; other codes have their own text.
        const std::string text =
            rc == EAI_SYSTEM ? PlatformUtils::getLastErrorString() : std::string(gai_strerror(rc));
        throw NetworkingExcep("Failed to resolve hostname '" + host_name + "': " + text);
    }

    std::vector<IPAddress> addresses;
    // Records of other families are skipped, so the result can be empty without an exception.
    for (const addrinfo* a = results; a; a = a->ai_next)
        if (a->ai_addr && (a->ai_family == AF_INET || a->ai_family == AF_INET6))
            addresses.push_back(IPAddress(*a->ai_addr));
    freeaddrinfo(results);
    return addresses;
}

std::string Networking::getHostName()
{
    char buf[2048];
    if (gethostname(buf, sizeof(buf)) != 0)
        throw NetworkingExcep("gethostname failed: " + PlatformUtils::getLastErrorString());
    buf[sizeof(buf) - 1] = '\0'; // gethostname need not terminate a name that fills the buffer
    return buf;
}

int Networking::getPortFromSockAddr(const sockaddr& sock_addr)
{
    // The family decides which record layout the cast may assume. Ports are stored most
    // significant byte first: the bytes 1E 61 give 7777.
    if (sock_addr.sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(sock_addr).sin_port);
    if (sock_addr.sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(sock_addr).sin6_port);
    return 0;
}
