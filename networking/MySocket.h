#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "networking/IPAddress.h"
#include "networking/SocketInterface.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// A TCP connection or listening socket, counted, with the network encoding of SocketInterface.
// Connections are dual-stack: one IPv6 socket with the IPv6-only option off reaches IPv4 peers
// through IPv4-mapped addresses.
//
// Threads: one thread reads and one writes a connection (normally the same one). Any thread may
// call close, and any thread may move the read deadline. close only shuts the connection down;
// the descriptor itself is closed by the destructor (the last release) or replaced by the owner
// in connect and bindAndListen, under handle_mutex, so a shutdown from another thread can never
// reach a descriptor number that has been closed and reused meanwhile.
//
// Blocking calls wait in slices of at most 0.1 s, so that a close from another thread, the read
// deadline and the connect time-out are noticed even where the system would not wake the call.
class MySocket : public SocketInterface
{
public:
    // An unconnected socket without a handle, as a listener starts.
    MySocket();

    // Resolves host_name and connects to its first address. Fails with "Networking not inited or
    // destroyed." while the process has no Networking instance.
    MySocket(const std::string& host_name, int port);

    // A connected socket is shut down for sending, then read and discarded until the peer ends
    // the stream, fails, or drain_timeout_s passes; then the handle is closed. After close
    // nothing is drained.
    ~MySocket() override;

    MySocket(const MySocket&) = delete;
    MySocket& operator=(const MySocket&) = delete;

    // Connects to one address; host_name is used only in the error text. Gives up after
    // connect_timeout_s with the system's text for a timed-out connection. Every failure has
    // kind Kind_NoConnection.
    void connect(const IPAddress& address, const std::string& host_name, int port);
    // Resolves host_name and connects to its first address, as the constructor of that form.
    // Another thread may close the socket meanwhile to end the attempt.
    void connect(const std::string& host_name, int port);

    // Makes this a listening socket on every local address (IPv6 with IPv4-mapped peers where the
    // system offers it), with address reuse on so that a port whose old connections still wait
    // in TIME_WAIT can be taken again at once. A port that another live socket holds still fails.
    void bindAndListen(int port);

    // Makes this a listening socket on one local address only, with address reuse as above. An
    // IPv4 address is bound in its IPv4-mapped form, so that its peers read as those of the
    // dual-stack listener. Port 0 takes a free port; getLocalPort tells which.
    void bindAndListen(const IPAddress& address, int port);

    // Waits for a peer and returns its connection.
    RefPtr<MySocket> acceptConnection();

    // Waits for a peer on any of the listening sockets and returns its connection. Fails as
    // acceptConnection does as soon as one of them fails or is closed.
    static RefPtr<MySocket> acceptConnection(const std::vector<MySocket*>& listeners);

    void readData(void* buffer, uint64_t num_bytes) override;
    size_t readSomeBytes(void* buffer, size_t max_num_bytes) override;
    void writeData(const void* data, uint64_t num_bytes) override;

    // Shuts the connection down in both directions and marks the socket closed for good: blocked
    // and later calls fail. Safe from any thread.
    void close() override;

    void setNoDelayEnabled(bool enabled) override;

    // Keep-alive on, with the idle time and the probe interval both the period (whole seconds, at
    // least 1) and 3 probes, so that a dead peer is found within about four periods.
    void enableTCPKeepAlive(float period_s) override;

    // Data waiting, or the peer has ended the stream, or the connection has failed. Urgent data
    // does not count: it is neither data in the stream nor an error.
    bool readable(double timeout_s) override;

    // The deadline of reads and writes that wait (SocketInterface).
    void setReadDeadline(double monotonic_time_s) override
    {
        read_deadline.store(monotonic_time_s);
    }
    double getReadDeadline() const override { return read_deadline.load(); }

    const IPAddress& getRemoteAddress() const { return remote_address; }
    int getRemotePort() const { return remote_port; }

    // The local port of the handle (a listener's own port), or -1 without a handle.
    int getLocalPort() const;

    // The descriptor, for reading its options; -1 without one. Never close it.
    int getSocketHandle() const { return handle.load(); }

    static constexpr double connect_timeout_s = 20.0;
    static constexpr double drain_timeout_s = 5.0;

private:
    // A connection returned by acceptConnection.
    MySocket(int accepted_handle, const sockaddr_storage& peer);

    // One receive of at most max_num_bytes (> 0), waiting in slices; 0 when the peer has ended
    // the stream.
    size_t receive(void* buffer, size_t max_num_bytes);

    // Binds the new handle of the given family to the address and listens; address_text and
    // port_text name them in the error texts.
    void listenOn(int family, const sockaddr* address, socklen_t address_length,
                  const std::string& address_text, const std::string& port_text);

    // Takes a waiting connection, or returns null when none waits. Throws what
    // acceptConnection throws.
    RefPtr<MySocket> acceptWaitingConnection();

    // A new descriptor; throws "Could not create a socket: " + error text.
    static int createHandle(int family, int type, int protocol);
    // Closes the present handle (if any) and takes new_handle in its place. After close the
    // socket takes no new handle: new_handle is closed instead and false returned.
    bool installHandle(int new_handle);
    // Closes the handle at once; only for the owner while no other thread can know the socket.
    void closeHandleNow();

    Mutex handle_mutex;
    std::atomic<int> handle;
    IPAddress remote_address;
    int remote_port;
    uint64_t max_chunk;
    bool connected;
    std::atomic<bool> closed;
    std::atomic<double> read_deadline;
};
