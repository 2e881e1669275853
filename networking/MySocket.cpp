#include "networking/MySocket.h"

#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/PlatformUtils.h"
#include "networking/Networking.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace
{

// The longest a blocking call waits before it looks again at the closed flag, the read
// deadline and the connect time-out.
const double slice_s = 0.1;

std::string errorText(int error_code)
{
    return PlatformUtils::getErrorStringForCode(error_code);
}

// Waits up to wait_s for the events of the records; returns poll's count (0 on time-out), or -1
// with errno. An interrupted wait counts as a time-out: every caller loops and checks its own
// clock.
int pollAll(pollfd* records, size_t num_records, double wait_s)
{
    timespec ts;
    const double w = std::max(0.0, wait_s);
    ts.tv_sec = static_cast<time_t>(w);
    ts.tv_nsec = static_cast<long>((w - static_cast<double>(ts.tv_sec)) * 1e9);
    const int rc = ppoll(records, static_cast<nfds_t>(num_records), &ts, nullptr);
    if (rc < 0 && errno == EINTR)
        return 0;
    return rc;
}

// pollAll for one descriptor.
int pollFor(int fd, short events, double wait_s, short* revents_out)
{
    pollfd p = {};
    p.fd = fd;
    p.events = events;
    const int rc = pollAll(&p, 1, wait_s);
    if (revents_out)
        *revents_out = rc > 0 ? p.revents : 0;
    return rc;
}

void setNonBlocking(int fd, bool non_blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

struct AddrInfoDeleter
{
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

} // namespace

MySocket::MySocket()
    : handle(-1), remote_port(-1),
      max_chunk(PlatformUtils::needsSmallSocketChunks() ? 1024 : 8388608), connected(false),
      closed(false), read_deadline(no_deadline)
{
}

MySocket::MySocket(const std::string& host_name, int port) : MySocket()
{
    try
    {
        connect(host_name, port);
    }
    catch (MySocketExcep& e)
    {
        // Closed here, not left to the destructor (which runs, as this constructor delegates), so
        // that the handle is gone before the error reaches the caller.
        closeHandleNow();
        throw MySocketExcep(e.what(), e.getKind());
    }
}

void MySocket::connect(const std::string& host_name, int port)
{
    if (!Networking::isInited())
        throw MySocketExcep("Networking not inited or destroyed.", MySocketExcep::Kind_Other);

    std::vector<IPAddress> addresses;
    try
    {
        addresses = Networking::getInstance().doDNSLookup(host_name);
    }
    catch (NetworkingExcep& e)
    {
        throw MySocketExcep("DNS Lookup failed: " + e.what(), MySocketExcep::Kind_Other);
    }
    if (addresses.empty())
        throw MySocketExcep("could not lookup host IP with DNS", MySocketExcep::Kind_Other);
    connect(addresses[0], host_name, port);
}

MySocket::MySocket(int accepted_handle, const sockaddr_storage& peer) : MySocket()
{
    handle.store(accepted_handle);
    remote_address = IPAddress(reinterpret_cast<const sockaddr&>(peer));
    remote_port = Networking::getPortFromSockAddr(reinterpret_cast<const sockaddr&>(peer));
    connected = true;
}

MySocket::~MySocket()
{
    const int fd = handle.load();
    if (fd == -1)
        return;

    if (connected && !closed.load())
    {
        // An orderly end: the peer reads everything sent, then its end of stream. The handle is
        // closed once the peer has closed too, so no unread byte turns the close into a reset.
        // A peer that never closes is waited for drain_timeout_s at most.
        ::shutdown(fd, SHUT_WR);
        const double give_up = Clock::getMonotonicSeconds() + drain_timeout_s;
        char buf[1024];
        while (true)
        {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n < 0)
            {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
                const double remaining = give_up - Clock::getMonotonicSeconds();
                if (remaining <= 0)
                    break;
                if (pollFor(fd, POLLIN, std::min(remaining, slice_s), nullptr) < 0)
                    break;
            }
        }
    }
    ::close(fd);
}

int MySocket::createHandle(int family, int type, int protocol)
{
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        throw MySocketExcep("Could not create a socket: " + PlatformUtils::getLastErrorString(),
                            MySocketExcep::Kind_Other);
    if (family == AF_INET6)
    {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    return fd;
}

bool MySocket::installHandle(int new_handle)
{
    Lock lock(handle_mutex);
    if (closed.load())
    {
        ::close(new_handle);
        return false;
    }
    const int old = handle.exchange(new_handle);
    if (old != -1)
        ::close(old);
    return true;
}

void MySocket::closeHandleNow()
{
    Lock lock(handle_mutex);
    const int fd = handle.exchange(-1);
    if (fd != -1)
        ::close(fd);
}

void MySocket::connect(const IPAddress& address, const std::string& host_name, int port)
{
    remote_address = address;
    const std::string target = address.toStringWithPort(port);
    const std::string prefix = host_name.empty()
                                   ? "Could not connect to " + target
                                   : "Could not connect to '" + host_name + "' (" + target + ")";
    auto failure = [&](int error_code) {
        return MySocketExcep(prefix + ": " + errorText(error_code),
                             MySocketExcep::Kind_NoConnection);
    };

    // A port outside 16 bits would otherwise be cut to another, valid-looking port.
    if (port < 0 || port > 65535)
        throw failure(EINVAL);

    if (handle.load() == -1)
    {
        if (!installHandle(createHandle(AF_INET6, SOCK_STREAM, IPPROTO_TCP)))
            throw failure(ECONNABORTED);
    }
    const int fd = handle.load();

    sockaddr_in6 sa;
    address.fillInIPv6SockAddr(port, sa);

    // Non-blocking, so that the wait can end on close and on the time-out: the system's own
    // time-out for an unanswered connect is minutes.
    setNonBlocking(fd, true);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        const int err = errno;
        if (err != EINPROGRESS && err != EINTR)
            throw failure(err);

        const double give_up = Clock::getMonotonicSeconds() + connect_timeout_s;
        while (true)
        {
            const double remaining = give_up - Clock::getMonotonicSeconds();
            if (closed.load())
                throw failure(ECONNABORTED);
            if (remaining <= 0)
                throw failure(ETIMEDOUT);
            short revents = 0;
            const int rc = pollFor(fd, POLLOUT, std::min(remaining, slice_s), &revents);
            if (rc < 0)
                throw failure(errno);
            if (closed.load())
                throw failure(ECONNABORTED);
            if (rc > 0)
            {
                int so_error = 0;
                socklen_t len = sizeof(so_error);
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
                    throw failure(errno);
                if (so_error != 0)
                    throw failure(so_error);
                break;
            }
        }
    }
    setNonBlocking(fd, false);

    remote_port = port;
    connected = true;
}

void MySocket::bindAndListen(int port)
{
    const std::string port_text = std::to_string(port);
    if (port < 0 || port > 65535)
        throw MySocketExcep(std::string("getaddrinfo failed: ") + gai_strerror(EAI_SERVICE),
                            MySocketExcep::Kind_Other);

    addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results_raw = nullptr;
    const int rc = getaddrinfo(nullptr, port_text.c_str(), &hints, &results_raw);
    if (rc != 0)
    {
        const std::string text =
            rc == EAI_SYSTEM ? PlatformUtils::getLastErrorString() : std::string(gai_strerror(rc));
        throw MySocketExcep("getaddrinfo failed: " + text, MySocketExcep::Kind_Other);
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> results(results_raw);
    if (!results)
        throw MySocketExcep("getaddrinfo did not return a result.", MySocketExcep::Kind_Other);

    const addrinfo* chosen = results.get();
    for (const addrinfo* a = results.get(); a; a = a->ai_next)
        if (a->ai_family == AF_INET6)
        {
            chosen = a;
            break;
        }

    listenOn(chosen->ai_family, chosen->ai_addr, chosen->ai_addrlen,
             IPAddress(*chosen->ai_addr).toString(), port_text);
}

void MySocket::bindAndListen(const IPAddress& address, int port)
{
    const std::string port_text = std::to_string(port);
    if (port < 0 || port > 65535)
        throw MySocketExcep("Failed to bind to address " + address.toString() + ", port " +
                                port_text + ": " + errorText(EINVAL),
                            MySocketExcep::Kind_Other);
    sockaddr_in6 sa;
    address.fillInIPv6SockAddr(port, sa);
    listenOn(AF_INET6, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), address.toString(),
             port_text);
}

void MySocket::listenOn(int family, const sockaddr* address, socklen_t address_length,
                        const std::string& address_text, const std::string& port_text)
{
    if (!installHandle(createHandle(family, SOCK_STREAM, IPPROTO_TCP)))
        throw MySocketExcep("Socket closed.", MySocketExcep::Kind_Other);
    const int fd = handle.load();

    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

    if (::bind(fd, address, address_length) != 0)
    {
        const std::string text = PlatformUtils::getLastErrorString();
        throw MySocketExcep("Failed to bind to address " + address_text + ", port " + port_text +
                                ": " + text,
                            MySocketExcep::Kind_Other);
    }
    // Room for a farm of slaves that all connect at once: a short queue drops their first
    // connection attempts, which the system repeats only a second later.
    if (::listen(fd, SOMAXCONN) != 0)
        throw MySocketExcep("listen failed: " + PlatformUtils::getLastErrorString(),
                            MySocketExcep::Kind_Other);

    // accept waits in poll; non-blocking so that a peer that resets between the poll and the
    // accept cannot leave the accept blocked.
    setNonBlocking(fd, true);
}

RefPtr<MySocket> MySocket::acceptConnection()
{
    return acceptConnection(std::vector<MySocket*>{this});
}

RefPtr<MySocket> MySocket::acceptConnection(const std::vector<MySocket*>& listeners)
{
    std::vector<pollfd> records(listeners.size());
    while (true)
    {
        for (size_t i = 0; i < listeners.size(); ++i)
        {
            RefPtr<MySocket> connection = listeners[i]->acceptWaitingConnection();
            if (connection.nonNull())
                return connection;
            records[i] = pollfd();
            records[i].fd = listeners[i]->handle.load();
            records[i].events = POLLIN;
        }
        if (pollAll(records.data(), records.size(), slice_s) < 0)
            throw MySocketExcep("accept failed: " + PlatformUtils::getLastErrorString(),
                                MySocketExcep::Kind_Other);
    }
}

RefPtr<MySocket> MySocket::acceptWaitingConnection()
{
    sockaddr_storage peer = {};
    socklen_t len = sizeof(peer);
    const int c = ::accept4(handle.load(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c >= 0)
        return RefPtr<MySocket>(new MySocket(c, peer));

    const int err = errno;
    // Nothing waiting, or a connection that failed before it was taken (Linux reports such
    // network errors from accept): wait for the next one.
    const bool wait = err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
                      err == EPROTO || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN ||
                      err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP ||
                      err == ENETUNREACH;
    if (!wait)
        throw MySocketExcep("accept failed: " + errorText(err), MySocketExcep::Kind_Other);
    // A close from another thread wakes the poll and makes the next accept fail; the flag
    // covers a close that the system did not turn into a wake-up.
    if (closed.load())
        throw MySocketExcep("accept failed: " + errorText(EINVAL), MySocketExcep::Kind_Other);
    return RefPtr<MySocket>();
}

size_t MySocket::receive(void* buffer, size_t max_num_bytes)
{
    const int fd = handle.load();
    while (true)
    {
        const ssize_t n = ::recv(fd, buffer, max_num_bytes, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<size_t>(n);
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
            throw MySocketExcep("Read failed: " + errorText(err), MySocketExcep::Kind_Other);

        const double now = Clock::getMonotonicSeconds();
        const double deadline = read_deadline.load();
        if (now >= deadline)
            throw MySocketExcep("Read timed out", MySocketExcep::Kind_Other);
        // After a close the shutdown makes the receive return 0; the flag covers the case where
        // the system has no connection to shut down.
        if (closed.load())
            throw MySocketExcep("Connection Closed.", MySocketExcep::Kind_Other);
        if (pollFor(fd, POLLIN, std::min(slice_s, deadline - now), nullptr) < 0)
            throw MySocketExcep("Read failed: " + PlatformUtils::getLastErrorString(),
                                MySocketExcep::Kind_Other);
    }
}

void MySocket::readData(void* buffer, uint64_t num_bytes)
{
    char* p = static_cast<char*>(buffer);
    while (num_bytes > 0)
    {
        const size_t n = receive(p, static_cast<size_t>(std::min(num_bytes, max_chunk)));
        if (n == 0)
            throw MySocketExcep("Connection Closed.", MySocketExcep::Kind_Other);
        p += n;
        num_bytes -= n;
    }
}

size_t MySocket::readSomeBytes(void* buffer, size_t max_num_bytes)
{
    if (max_num_bytes == 0)
        return 0;
    return receive(buffer, static_cast<size_t>(std::min<uint64_t>(max_num_bytes, max_chunk)));
}

void MySocket::writeData(const void* data, uint64_t num_bytes)
{
    const int fd = handle.load();
    const char* p = static_cast<const char*>(data);
    while (num_bytes > 0)
    {
        // MSG_NOSIGNAL: a peer that has gone makes the send fail with EPIPE rather than raise
        // SIGPIPE, which would end a process that does not ignore it. MSG_DONTWAIT: a peer that
        // reads nothing fills the send buffer, and the wait for room must end on the deadline
        // and on a close from another thread.
        const ssize_t n = ::send(fd, p, static_cast<size_t>(std::min(num_bytes, max_chunk)),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                throw MySocketExcep("write failed: " + errorText(err), MySocketExcep::Kind_Other);
            const double now = Clock::getMonotonicSeconds();
            const double deadline = read_deadline.load();
            if (now >= deadline)
                throw MySocketExcep("Write timed out", MySocketExcep::Kind_Other);
            if (closed.load())
                throw MySocketExcep("write failed: " + errorText(EPIPE), MySocketExcep::Kind_Other);
            if (pollFor(fd, POLLOUT, std::min(slice_s, deadline - now), nullptr) < 0)
                throw MySocketExcep("write failed: " + PlatformUtils::getLastErrorString(),
                                    MySocketExcep::Kind_Other);
            continue;
        }
        p += n;
        num_bytes -= static_cast<uint64_t>(n);
    }
}

void MySocket::close()
{
    Lock lock(handle_mutex);
    closed.store(true);
    const int fd = handle.load();
    if (fd != -1)
        ::shutdown(fd, SHUT_RDWR);
}

void MySocket::setNoDelayEnabled(bool enabled)
{
    const int value = enabled ? 1 : 0;
    if (::setsockopt(handle.load(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
        throw MySocketExcep("setsockopt failed, error: " + PlatformUtils::getLastErrorString(),
                            MySocketExcep::Kind_Other);
}

void MySocket::enableTCPKeepAlive(float period_s)
{
    // Whole seconds, at least 1; the clamp also keeps a NaN or huge period from an undefined
    // conversion (the system refuses idle times above 32767 s).
    const double p = std::isnan(period_s) ? 1.0 : std::min<double>(period_s, 1e6);
    const int seconds = std::max(1, static_cast<int>(p));
    const int on = 1;
    const int probes = 3;
    const int fd = handle.load();
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)) != 0)
        throw MySocketExcep("setsockopt failed, error: " + PlatformUtils::getLastErrorString(),
                            MySocketExcep::Kind_Other);
}

bool MySocket::readable(double timeout_s)
{
    const int fd = handle.load();
    // No handle is a failure, which the next read reports.
    if (fd == -1)
        return true;
    const double give_up = Clock::getMonotonicSeconds() + (timeout_s > 0 ? timeout_s : 0.0);
    while (true)
    {
        short revents = 0;
        const int rc = pollFor(fd, POLLIN, give_up - Clock::getMonotonicSeconds(), &revents);
        if (rc < 0)
            throw MySocketExcep("poll failed: " + PlatformUtils::getLastErrorString(),
                                MySocketExcep::Kind_Other);
        if (rc > 0)
            return (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        // An interrupted wait returns early; wait out the rest.
        if (Clock::getMonotonicSeconds() >= give_up)
            return false;
    }
}

int MySocket::getLocalPort() const
{
    const int fd = handle.load();
    if (fd == -1)
        return -1;
    sockaddr_storage a = {};
    socklen_t len = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return Networking::getPortFromSockAddr(reinterpret_cast<const sockaddr&>(a));
}
