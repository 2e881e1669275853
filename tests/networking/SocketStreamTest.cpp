/*
 * Drives the TCP socket class over loopback connections and pins the bytes on the wire, the values
 * read back and the exact text of each failure. The encoding and string tests are tables whose
 * rows go through a connected pair and again through the in-memory BufferSocket, so the two must
 * agree. Failures are compared as text: errorOf yields the exception's message, or "(no error)"
 * when nothing was thrown. Sockets that open or accept connections need a live NetworkingInstance,
 * so it is declared ahead of them and outlives them. The later tests look at what the kernel
 * holds: descriptors, ports, options, TIME_WAIT and how long a destructor waits.
 */
#include "foundation/Clock.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/SocketBufferOutStream.h"
#include "networking/UDPSocket.h"
#include "tests/networking/BufferSocket.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace
{

typedef std::vector<unsigned char> Bytes;

// Copies the value's memory as it lies, so the float and double rows expect the host's byte order,
// unlike the integers, which have one fixed order on the wire.
template <class T> Bytes nativeBytes(T value)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The left operand is taken by value and extended, so the caller's vector stays as it was.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the encoding table. read_back has to consume exactly the bytes that write_socket
// produced, because the rows share one connection and a leftover byte would shift the next row's
// reads.
struct EncodingCase
{
    std::string name;
    Bytes bytes;
    std::function<void(SocketInterface&)> write_socket;
    std::function<void(SocketBufferOutStream&)> write_buffer; // null: the buffer has no such write
    std::function<void(SocketInterface&)> read_back;          // reads the value and checks it
};

// A uint64 travels as two 32-bit words, the low word first, each with its most significant byte
// first. 2^32 + 2 has low word 2 and high word 1, hence 0 0 0 2 0 0 0 1. The rows with -1 show
// that a signed write and an unsigned read share one encoding.
std::vector<EncodingCase> encodingCases()
{
    return {
        {"uint64 2^32 + 2",
         {0, 0, 0, 2, 0, 0, 0, 1},
         [](SocketInterface& s) { s.writeUInt64((1ull << 32) + 2); },
         [](SocketBufferOutStream& s) { s.writeUInt64((1ull << 32) + 2); },
         [](SocketInterface& s) { EXPECT_EQ(s.readUInt64(), (1ull << 32) + 2); }},
        {"uint64 low word first",
         {5, 6, 7, 8, 1, 2, 3, 4},
         [](SocketInterface& s) { s.writeUInt64(0x0102030405060708ull); },
         [](SocketBufferOutStream& s) { s.writeUInt64(0x0102030405060708ull); },
         [](SocketInterface& s) { EXPECT_EQ(s.readUInt64(), 0x0102030405060708ull); }},
        {"int32 -1",
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](SocketInterface& s) { s.writeInt32(-1); },
         [](SocketBufferOutStream& s) { s.writeInt32(-1); },
         [](SocketInterface& s) { EXPECT_EQ(s.readInt32(), -1); }},
        {"int32 -1 read unsigned",
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](SocketInterface& s) { s.writeInt32(-1); },
         [](SocketBufferOutStream& s) { s.writeInt32(-1); },
         [](SocketInterface& s) { EXPECT_EQ(s.readUInt32(), 0xFFFFFFFFu); }},
        {"uint32 most significant byte first",
         {1, 2, 3, 4},
         [](SocketInterface& s) { s.writeUInt32(0x01020304u); },
         [](SocketBufferOutStream& s) { s.writeUInt32(0x01020304u); },
         [](SocketInterface& s) { EXPECT_EQ(s.readUInt32(), 0x01020304u); }},
        {"float in native order", nativeBytes(1.5f), [](SocketInterface& s) { s.writeFloat(1.5f); },
         [](SocketBufferOutStream& s) { s.writeFloat(1.5f); },
         [](SocketInterface& s)
         {
             // Read as four raw bytes, so no byte order conversion comes between the wire and the
             // float's memory.
             float f;
             s.readData(&f, 4);
             EXPECT_EQ(f, 1.5f);
         }},
        {"double in native order", nativeBytes(-2.25),
         [](SocketInterface& s) { s.writeDouble(-2.25); },
         [](SocketBufferOutStream& s) { s.writeDouble(-2.25); },
         [](SocketInterface& s) { EXPECT_EQ(s.readDouble(), -2.25); }},
        {"length-first string",
         {0, 0, 0, 2, 'a', 'b'},
         [](SocketInterface& s) { s.writeStringLengthFirst("ab"); },
         [](SocketBufferOutStream& s) { s.writeStringLengthFirst("ab"); },
         [](SocketInterface& s) { EXPECT_EQ(s.readStringLengthFirst(10), "ab"); }},
        {"NUL-terminated string",
         {'a', 'b', 0},
         [](SocketInterface& s) { s.writeStringNullTerminated("ab"); },
         nullptr,
         [](SocketInterface& s) { EXPECT_EQ(s.readString(10), "ab"); }},
        {"empty NUL-terminated string",
         {0},
         [](SocketInterface& s) { s.writeStringNullTerminated(""); },
         nullptr,
         [](SocketInterface& s) { EXPECT_EQ(s.readString(10), ""); }},
    };
}

TEST(SocketStreamTest, EncodingIsTheSameOnSocketBufferAndStandIn)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    for (const EncodingCase& c : encodingCases())
    {
        SCOPED_TRACE(c.name);

        // The bytes on the wire.
        c.write_socket(*pair.client);
        // Asks for exactly the expected count: a longer encoding would leave bytes behind that
        // spoil the second read below.
        Bytes received(c.bytes.size());
        pair.server->readData(received.data(), received.size());
        EXPECT_EQ(received, c.bytes);

        // Written again and read back with the matching read.
        c.write_socket(*pair.client);
        c.read_back(*pair.server);

        // The NUL-terminated rows have no buffered write, and calling their empty function would
        // throw std::bad_function_call.
        if (c.write_buffer)
        {
            SocketBufferOutStream buffer;
            c.write_buffer(buffer);
            EXPECT_EQ(buffer.buf, c.bytes);
        }

        BufferSocket stand_in;
        c.write_socket(stand_in);
        EXPECT_EQ(stand_in.out, c.bytes);
        BufferSocket reader(c.bytes);
        c.read_back(reader);
        EXPECT_EQ(reader.bytesLeft(), 0u);
    }
    EXPECT_FALSE(pair.server->readable(0.01)) << "a case wrote more than it read";
}

// One readString call and its outcome. A left_after of 0 also makes the test close the client
// before the read, so it belongs to rows that run into the end of the stream.
struct StringCase
{
    std::string name;
    Bytes input;
    size_t max_length;
    std::string expected; // the string, or the error
    size_t left_after;    // bytes still unread afterwards
};

TEST(SocketStreamTest, ReadStringTakesUpToItsMaximum)
{
    const std::string x4000(4000, 'x');
    const std::string y4001(4001, 'y');
    // In the first row the 4000 characters and the 0 are consumed and the 'z' stays, so 1 byte is
    // left. In the lone 0 row the first 0 ends an empty string and the second stays. With maximum
    // 0 the 'a' is already too much: it is consumed, and its terminator is the byte left over.
    const StringCase cases[] = {
        {"4000 characters at maximum 4000", concat(bytesOf(x4000), {0, 'z'}), 4000, x4000, 1},
        // The 4001st character is consumed before the error; its terminator is left.
        {"4001 characters at maximum 4000", concat(bytesOf(y4001), {0}), 4000,
         "MySocketExcep(3): String too long", 1},
        {"a lone 0", {0, 0}, 4000, "", 1},
        {"maximum 0 takes only the empty string",
         {'a', 0},
         0,
         "MySocketExcep(3): String too long",
         1},
        {"no terminator before the end", bytesOf("abc"), 4000,
         "MySocketExcep(3): Connection Closed.", 0},
    };

    NetworkingInstance networking;
    for (const StringCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        pair.client->writeData(c.input.data(), c.input.size());
        // Without a terminator the read would go on waiting for more bytes, so that row needs the
        // end of the stream first. The other rows keep the client open, and their result cannot
        // come from a closed connection.
        if (c.left_after == 0)
            pair.client->close();
        std::string got;
        const std::string error = errorOf([&] { got = pair.server->readString(c.max_length); });
        // expected holds either outcome, so the error text is compared when there is one and the
        // string otherwise.
        EXPECT_EQ(error == "(no error)" ? got : error, c.expected);
        // Ends the stream so that the counting loop below terminates: readSomeBytes returns 0 at
        // the end, and until then the remaining bytes may come in several pieces.
        pair.client->close();
        Bytes rest(c.input.size());
        size_t left = 0;
        while (size_t n = pair.server->readSomeBytes(rest.data(), rest.size()))
            left += n;
        EXPECT_EQ(left, c.left_after);

        BufferSocket reader(c.input);
        const std::string stand_in_error = errorOf([&] { got = reader.readString(c.max_length); });
        EXPECT_EQ(stand_in_error == "(no error)" ? got : stand_in_error, c.expected);
        EXPECT_EQ(reader.bytesLeft(), c.left_after);
    }
}

TEST(SocketStreamTest, APeerClosingHalfWayEndsReadsAsTheyShould)
{
    NetworkingInstance networking;
    {
        ConnectedPair pair;
        pair.client->writeUInt32(7);
        pair.client->writeData("ab", 2);
        pair.client->close();
        // The complete value sent before the close still arrives. The next read wants 4 bytes,
        // finds the 2 of "ab" and then the end, and must fail rather than return a partial buffer.
        EXPECT_EQ(pair.server->readUInt32(), 7u);
        unsigned char buf[4];
        EXPECT_EQ(errorOf([&] { pair.server->readData(buf, 4); }),
                  "MySocketExcep(3): Connection Closed.");
        // After the end a read of nothing makes no receive, so it cannot fail.
        EXPECT_EQ(errorOf([&] { pair.server->readData(buf, 0); }), "(no error)");
        // The failed read has already taken "ab", so just the end is left. readSomeBytes reports
        // that as 0 and not as an error.
        EXPECT_EQ(pair.server->readSomeBytes(buf, 4), 0u);
        EXPECT_EQ(errorOf([&] { pair.server->readTillClosed(); }), "(no error)");
        // The end of the stream counts as readable, so a caller that waits before reading wakes up
        // and learns of it.
        EXPECT_TRUE(pair.server->readable(0.0));
    }
    {
        ConnectedPair pair;
        // readTillClosed has to discard unread data on its way to the end. One thread writes and
        // then reads, so the whole block must fit in the kernel's socket buffers or the write
        // would never return.
        const Bytes data(100000, 0x5A);
        pair.client->writeData(data.data(), data.size());
        pair.client->close();
        EXPECT_EQ(errorOf([&] { pair.server->readTillClosed(); }), "(no error)");
    }
}

TEST(SocketStreamTest, ReadableOnlyForDataOrTheEndOfTheStream)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    EXPECT_FALSE(pair.server->readable(0.05));

    // Urgent data is neither stream data nor an error.
    ASSERT_EQ(::send(pair.client->getSocketHandle(), "u", 1, MSG_OOB), 1);
    EXPECT_FALSE(pair.server->readable(0.2));

    pair.client->writeInt32(-7);
    EXPECT_TRUE(pair.server->readable(1.0));
    // Getting -7 intact also shows that the urgent byte did not slip into the stream ahead of it.
    EXPECT_EQ(pair.server->readInt32(), -7);
    EXPECT_FALSE(pair.server->readable(0.05));

    pair.client->close();
    EXPECT_TRUE(pair.server->readable(1.0));
    EXPECT_EQ(errorOf([&] { pair.server->readInt32(); }), "MySocketExcep(3): Connection Closed.");

    // A socket without a handle reports the failure at the next read.
    MySocket unconnected;
    EXPECT_TRUE(unconnected.readable(0.0));
    EXPECT_EQ(errorOf([&] { unconnected.readInt32(); }),
              "MySocketExcep(3): Read failed: Bad file descriptor");
}

TEST(SocketStreamTest, DescriptorsAbove1024Work)
{
    // select cannot watch descriptors from FD_SETSIZE, which is 1024, upwards, so waiting in
    // readable must not depend on it. The process needs a descriptor limit above 1100, or the
    // opens below fail.
    std::vector<int> files;
    for (int i = 0; i < 1100; ++i)
    {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        files.push_back(fd);
    }
    {
        NetworkingInstance networking;
        ConnectedPair pair;
        // New descriptors take the lowest free number. With 0 to 2 in use, 1100 files reach at
        // least 1102, so the sockets come after that.
        ASSERT_GT(pair.server->getSocketHandle(), 1100);
        EXPECT_FALSE(pair.server->readable(0.05));
        pair.client->writeUInt32(1100);
        EXPECT_TRUE(pair.server->readable(1.0));
        EXPECT_EQ(pair.server->readUInt32(), 1100u);
    }
    for (int fd : files)
        ::close(fd);
}

TEST(SocketStreamTest, ConnectFailures)
{
    NetworkingInstance networking;
    // A bound socket that does not listen refuses connections.
    const int closed_port_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(closed_port_fd, 0);
    const int off = 0;
    ::setsockopt(closed_port_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(closed_port_fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    // The zeroed address asked for port 0, which lets the kernel choose. getsockname writes the
    // chosen port back into any, in network byte order.
    socklen_t len = sizeof(any);
    ::getsockname(closed_port_fd, reinterpret_cast<sockaddr*>(&any), &len);
    const std::string port = std::to_string(ntohs(any.sin6_port));

    // Failed connects carry code 0 and name the address they tried, while the failed lookup
    // carries 3. Port 70000 is beyond the 16-bit range and must be refused, not wrapped to 4464.
    // The host name is built with an explicit length to keep its embedded NUL; as a plain C string
    // it would end after "a".
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { MySocket s("127.0.0.1", std::stoi(port)); },
         "MySocketExcep(0): Could not connect to '127.0.0.1' (127.0.0.1:" + port +
             "): Connection refused"},
        {[&] { MySocket().connect(IPAddress("::1"), "", std::stoi(port)); },
         "MySocketExcep(0): Could not connect to [::1]:" + port + ": Connection refused"},
        {[&] { MySocket s("127.0.0.1", 70000); },
         "MySocketExcep(0): Could not connect to '127.0.0.1' (127.0.0.1:70000): Invalid argument"},
        {[&] { MySocket s(std::string("a\0b", 3), 7777); },
         "MySocketExcep(3): DNS Lookup failed: Failed to resolve hostname '" +
             std::string("a\0b", 3) + "': Name or service not known"},
        {[&]
         {
             // A socket that was closed cannot be connected afterwards; the attempt fails before
             // the refusing port has any say.
             MySocket s;
             s.close();
             s.connect(IPAddress("127.0.0.1"), "", std::stoi(port));
         },
         "MySocketExcep(0): Could not connect to 127.0.0.1:" + port +
             ": Software caused connection abort"},
    };
    // The bound descriptor stays open until the loop is done, since closing it would free the port
    // for another process to listen on.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.first), c.second);
    ::close(closed_port_fd);
}

TEST(SocketStreamTest, SocketsNeedTheNetworkingInstance)
{
    // Starts without an instance whatever ran earlier in this process, so the errors below do not
    // depend on test order.
    Networking::destroyInstance();
    EXPECT_EQ(errorOf([] { MySocket s("127.0.0.1", 7777); }),
              "MySocketExcep(3): Networking not inited or destroyed.");
    EXPECT_EQ(errorOf([] { UDPSocket s; }), "UDPSocketExcep: Networking not inited or destroyed.");
    // An unconnected socket can be made at any time.
    EXPECT_EQ(errorOf([] { MySocket s; }), "(no error)");

    {
        // The instance lasts for this scope, and the same error after it shows that its destructor
        // takes networking down again.
        NetworkingInstance networking;
        MySocket listener;
        listener.bindAndListen(0);
        // The connect succeeds although nothing accepts it, because the kernel completes the
        // handshake into the listener's queue. The explicit close spares the destructor its wait
        // for a peer that would not end the connection.
        EXPECT_EQ(errorOf(
                      [&]
                      {
                          MySocket s("127.0.0.1", listener.getLocalPort());
                          s.close();
                      }),
                  "(no error)");
    }
    EXPECT_EQ(errorOf([] { MySocket s("127.0.0.1", 7777); }),
              "MySocketExcep(3): Networking not inited or destroyed.");
}

TEST(SocketStreamTest, PeersAreReportedWithTheirAddresses)
{
    NetworkingInstance networking;
    {
        // An IPv4 peer of the dual-stack listener has an IPv4-mapped address.
        ConnectedPair pair;
        const int client_port = pair.client->getLocalPort();
        EXPECT_EQ(pair.server->getRemotePort(), client_port);
        EXPECT_EQ(pair.server->getRemoteAddress().toStringWithPort(client_port),
                  "[::ffff:127.0.0.1]:" + std::to_string(client_port));
        // Seen from the client, the same connection has a plain IPv4 address; the mapped form
        // comes from the IPv6 socket on the accepting side.
        EXPECT_EQ(pair.client->getRemoteAddress().toStringWithPort(pair.client->getRemotePort()),
                  "127.0.0.1:" + std::to_string(pair.listener->getLocalPort()));
    }
    {
        MySocket listener;
        listener.bindAndListen(0);
        RefPtr<MySocket> client = new MySocket("::1", listener.getLocalPort());
        RefPtr<MySocket> server = listener.acceptConnection();
        EXPECT_EQ(server->getRemoteAddress().toStringWithPort(server->getRemotePort()),
                  "[::1]:" + std::to_string(client->getLocalPort()));
        // server is destroyed before client and would wait for its peer to end, so the client ends
        // first.
        client->close();
    }
    MySocket unconnected;
    EXPECT_EQ(unconnected.getRemotePort(), -1);
    EXPECT_EQ(unconnected.getLocalPort(), -1);
}

// EXPECT is used because ASSERT cannot return from a function with a value. The initial -1 makes a
// failed query miss the callers' comparisons too.
int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof(value);
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

TEST(SocketStreamTest, KeepAliveAndNoDelayOptions)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    const int fd = pair.client->getSocketHandle();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);

    struct Case
    {
        float period_s;
        int seconds;
    };
    // The period is cut to whole seconds and raised to at least 1: 2.9 becomes 2, 0.3 would become
    // 0 and is raised to 1, and -4 is raised to 1 as well.
    const Case cases[] = {{5.0f, 5}, {2.0f, 2}, {2.9f, 2}, {0.3f, 1}, {-4.0f, 1}};
    for (const Case& c : cases)
    {
        pair.client->enableTCPKeepAlive(c.period_s);
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1) << c.period_s;
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.seconds) << c.period_s;
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.seconds) << c.period_s;
        // Idle time and probe interval are equal and three probes may go unanswered, so with a
        // period of 5 s a vanished peer is noticed after about 5 + 3 × 5 = 20 s.
        EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3) << c.period_s;
    }
    // 1e9 still fits an int, so the value reaches the kernel, which rejects it as too long; the
    // failure must surface as an exception.
    EXPECT_EQ(errorOf([&] { pair.client->enableTCPKeepAlive(1e9f); }),
              "MySocketExcep(3): setsockopt failed, error: Invalid argument");

    pair.client->setNoDelayEnabled(true);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    pair.client->setNoDelayEnabled(false);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);

    // Without a descriptor there is nothing to set the options on, so they fail at once and are
    // not remembered for a later connect.
    MySocket unconnected;
    EXPECT_EQ(errorOf([&] { unconnected.setNoDelayEnabled(true); }),
              "MySocketExcep(3): setsockopt failed, error: Bad file descriptor");
    EXPECT_EQ(errorOf([&] { unconnected.enableTCPKeepAlive(5.0f); }),
              "MySocketExcep(3): setsockopt failed, error: Bad file descriptor");
}

// Whether /proc lists a TCP socket on the port in TIME_WAIT (state 06).
bool timeWaitOnPort(int port)
{
    // Both tables are searched, because connections of a dual-stack listener are listed under tcp6
    // even when the peer uses IPv4.
    for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"})
    {
        std::ifstream in(table);
        std::string line;
        // Skips the line of column headings.
        std::getline(in, line);
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // The local field is a hexadecimal address and port joined by a colon, so port 7777 is
            // listed as 1E61 and has to be parsed in base 16.
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "06")
                return true;
        }
    }
    return false;
}

TEST(SocketStreamTest, AListenerReopensAtOnceBesideTimeWaitButNotBesideALiveListener)
{
    NetworkingInstance networking;
    int port;
    {
        RefPtr<MySocket> listener = new MySocket();
        listener->bindAndListen(0);
        port = listener->getLocalPort();
        RefPtr<MySocket> client = new MySocket("127.0.0.1", port);
        RefPtr<MySocket> server = listener->acceptConnection();
        // The server ends first, so its side of the connection waits in TIME_WAIT.
        server->close();
        client->readTillClosed();
    }
    // The state appears once both ends have finished, so it is polled for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && !timeWaitOnPort(port); ++i)
        usleep(10000);
    ASSERT_TRUE(timeWaitOnPort(port)) << "the test needs a connection in TIME_WAIT";

    // Binding beside TIME_WAIT needs address reuse such as SO_REUSEADDR, which on Linux still
    // refuses a port that has a live listener. reopened therefore has to stay alive while second
    // tries the same port.
    MySocket reopened;
    EXPECT_EQ(errorOf([&] { reopened.bindAndListen(port); }), "(no error)");
    MySocket second;
    EXPECT_EQ(errorOf([&] { second.bindAndListen(port); }),
              "MySocketExcep(3): Failed to bind to address ::, port " + std::to_string(port) +
                  ": Address already in use");
}

TEST(SocketStreamTest, ListenAndAcceptFailures)
{
    NetworkingInstance networking;
    // Ports outside 0 to 65535 already fail in getaddrinfo, before any bind.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { MySocket().bindAndListen(70000); },
         "MySocketExcep(3): getaddrinfo failed: Servname not supported for ai_socktype"},
        {[] { MySocket().bindAndListen(-1); },
         "MySocketExcep(3): getaddrinfo failed: Servname not supported for ai_socktype"},
        {[]
         {
             MySocket s;
             s.close();
             s.bindAndListen(0);
         },
         "MySocketExcep(3): Socket closed."},
        {[] { MySocket().acceptConnection(); },
         "MySocketExcep(3): accept failed: Bad file descriptor"},
        {[]
         {
             // This gives "Invalid argument" where a socket that never had a handle gives "Bad
             // file descriptor": after close the descriptor still exists but no longer listens.
             MySocket s;
             s.bindAndListen(0);
             s.close();
             s.acceptConnection();
         },
         "MySocketExcep(3): accept failed: Invalid argument"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.first), c.second);
}

TEST(SocketStreamTest, WritingToAPeerThatHasGoneFailsWithoutASignal)
{
    // The default action of SIGPIPE ends the process, so restoring it here makes the test prove
    // that the write itself raises no signal, even if the program had ignored it. The former
    // action is put back at the end.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGPIPE, &default_action, &saved), 0);

    NetworkingInstance networking;
    ConnectedPair pair;
    pair.server->close();
    pair.server.setNull();
    const Bytes data(1024, 1);
    std::string error = "(no error)";
    // The first writes can still succeed, since they just fill the local buffer until the peer's
    // reset arrives. The loop allows at least 500 × 2 ms = 1 s for that.
    for (int i = 0; i < 500 && error == "(no error)"; ++i)
    {
        error = errorOf([&] { pair.client->writeData(data.data(), data.size()); });
        usleep(2000);
    }
    EXPECT_EQ(error, "MySocketExcep(3): write failed: Broken pipe");

    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(SocketStreamTest, DestroyingAClosedSocketDoesNotWaitForThePeer)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    pair.server->writeUInt32(1);
    pair.server->close();
    // The client keeps its end open, so a destructor that drained here would use its full time;
    // staying under 1 s shows that close has made the drain unnecessary.
    const double start = Clock::getMonotonicSeconds();
    pair.server.setNull();
    EXPECT_LT(Clock::getMonotonicSeconds() - start, 1.0);
}

TEST(SocketStreamTest, DestroyingAConnectionDrainsAtMostFiveSeconds)
{
    NetworkingInstance networking;
    ConnectedPair pair;
    pair.server->writeUInt32(99);
    // The client never closes: the server's drain gives up after its bound.
    const double start = Clock::getMonotonicSeconds();
    pair.server.setNull();
    const double waited = Clock::getMonotonicSeconds() - start;
    // The margins allow for timer granularity below and a loaded machine above: with a bound of 5
    // s, anything from 4.8 to 7.5 s passes.
    EXPECT_GE(waited, MySocket::drain_timeout_s - 0.2);
    EXPECT_LT(waited, MySocket::drain_timeout_s + 2.5);
    // What was sent before arrives, then the orderly end.
    EXPECT_EQ(pair.client->readUInt32(), 99u);
    EXPECT_EQ(errorOf([&] { pair.client->readUInt32(); }), "MySocketExcep(3): Connection Closed.");
}

TEST(SocketBufferOutStreamTest, CollectsAMessageForOneWrite)
{
    SocketBufferOutStream stream;
    // reserve changes the capacity and not the size, so the first write still lands at index 0.
    stream.buf.reserve(64);
    stream.writeUInt32(3002);
    stream.writeUInt64(5);
    stream.writeData("", 0);
    stream.writeStringLengthFirst("layers");
    // 3002 is 0x0BBA, then comes 5 with its low word first, then the length 6 and the letters: 4 +
    // 8 + 4 + 6 = 22 bytes. The empty write adds nothing.
    const Bytes expected = {0, 0, 0x0B, 0xBA, 0, 0,   0,   5,   0,   0,   0,
                            0, 0, 0,    0,    6, 'l', 'a', 'y', 'e', 'r', 's'};
    EXPECT_EQ(stream.buf, expected);

    NetworkingInstance networking;
    ConnectedPair pair;
    pair.client->writeData(stream.buf.data(), stream.buf.size());
    EXPECT_EQ(pair.server->readUInt32(), 3002u);
    EXPECT_EQ(pair.server->readUInt64(), 5u);
    EXPECT_EQ(pair.server->readStringLengthFirst(100), "layers");

    // Emptied first, so that the last check shows the failed write left nothing behind. The length
    // is 2^64 - 1, and it has to be refused before a byte is copied, as the source holds a single
    // character.
    stream.buf.clear();
    EXPECT_EQ(errorOf([&] { stream.writeData("x", ~uint64_t(0)); }),
              "Exception: Memory alloc failure while writing to buffer.");
    EXPECT_TRUE(stream.buf.empty());
}

} // namespace
