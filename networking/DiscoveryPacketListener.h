#pragma once

#include "foundation/MessageableThread.h"
#include "networking/DiscoveryDatagram.h"
#include "networking/IPAddress.h"
#include "networking/LocalSubnets.h"
#include "networking/Packet.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

class PrintOutput;
class UDPSocket;

// The master's side of discovery: answers each slave's request, received on UDP port 7776, with
// the master's TCP listen port, sent to the requesting address at the answer port the request
// names.
//
// Only requests that can be genuine are answered: from a directly connected IPv4 subnet, naming
// an answer port that a slave binds (7100 to 7109), at most one answer per source address per
// second; so the listener cannot be aimed at other hosts or ports, nor made to flood. Each
// refused datagram is one line of the print output.
class DiscoveryPacketListener : public MessageableThread
{
public:
    static constexpr int default_listen_port = 7776;
    static constexpr uint32_t request_magic = DiscoveryDatagram::request_magic;
    static constexpr uint32_t answer_magic = DiscoveryDatagram::answer_magic;
    static constexpr int first_answer_port = 7100;
    static constexpr int last_answer_port = 7109;
    static constexpr size_t max_datagram_size = DiscoveryDatagram::max_datagram_size;
    static constexpr double min_answer_interval_s = 1.0;
    static constexpr double queue_wait_s = 0.2;

    // print_output is not owned and must outlive the thread. listen_port is 7776 but for tests.
    DiscoveryPacketListener(int master_port, PrintOutput* print_output,
                            int listen_port = default_listen_port);
    ~DiscoveryPacketListener() override;

    void doRun() override;

    // What one datagram asks for.
    struct Outcome
    {
        bool answer = false; // send packet to address:port
        IPAddress address;
        int port = 0;
        Packet packet;
        std::string console_line; // for standard output: the answered request
        std::string report;       // for the print output: why the datagram was refused
    };

    // The handling of one received datagram, without sockets: at most max_datagram_size bytes of
    // data are read. now_s (monotonic seconds) drives the per-source answer limit, which this
    // object remembers between calls.
    Outcome handleDatagram(const unsigned char* data, size_t size, const IPAddress& source,
                           const LocalSubnets& subnets, double now_s);

private:
    int master_port;
    int listen_port;
    std::unique_ptr<UDPSocket> receive_socket; // may be absent
    std::unique_ptr<UDPSocket> answer_socket;  // may be absent
    PrintOutput* print_output;
    std::map<IPAddress, double> last_answer_time; // by source address
};
