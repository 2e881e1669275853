#pragma once

#include "foundation/MessageableThread.h"
#include "foundation/RefPtr.h"
#include "networking/DiscoveryDatagram.h"
#include "networking/IPAddress.h"
#include "networking/LocalSubnets.h"
#include "networking/MasterDiscoveredMessage.h"

#include <cstddef>
#include <memory>
#include <string>

class ThreadMessageSink;
class UDPSocket;

// The slave's side of discovery: binds the first free UDP port of 7100 to 7109, sends a request
// naming it every 5 s (the first at once) to the discovery port, and turns each master's answer
// into a MasterDiscoveredMessage for every thread of its thread manager.
//
// Answers are taken only from a directly connected IPv4 subnet and only when they name a TCP
// port a master can listen on; each refused datagram is one log line.
class ClientDiscoveryPacketSender : public MessageableThread
{
public:
    static constexpr uint32_t request_magic = DiscoveryDatagram::request_magic;
    static constexpr uint32_t answer_magic = DiscoveryDatagram::answer_magic;
    static constexpr int first_answer_port = 7100;
    static constexpr int num_answer_ports = 10;
    static constexpr int default_destination_port = 7776;
    static constexpr size_t max_datagram_size = DiscoveryDatagram::max_datagram_size;
    static constexpr double request_period_s = 5.0;
    static constexpr double queue_wait_s = 0.3;

    // sink is not owned and must outlive the thread. The requests go to the limited broadcast
    // address 255.255.255.255:7776 unless another destination is given.
    explicit ClientDiscoveryPacketSender(ThreadMessageSink* sink);
    ClientDiscoveryPacketSender(ThreadMessageSink* sink, const IPAddress& destination,
                                int destination_port);
    ~ClientDiscoveryPacketSender() override;

    void doRun() override;

    struct Outcome
    {
        RefPtr<MasterDiscoveredMessage> message; // null when the datagram was refused
        std::string report;                      // why, as a log line without its line end
    };

    // The handling of one received datagram, without sockets: at most max_datagram_size bytes of
    // data are read.
    static Outcome handleDatagram(const unsigned char* data, size_t size, const IPAddress& source,
                                  const LocalSubnets& subnets);

private:
    void log(const std::string& text);

    std::unique_ptr<UDPSocket> receive_socket;
    std::unique_ptr<UDPSocket> broadcast_socket;
    ThreadMessageSink* sink;
    IPAddress destination;
    int destination_port;
};
