/*
 * Runs the slave's search for masters as a thread that broadcasts requests and listens for
 * answers. doRun binds the receiving socket first, because each request carries the port on which
 * answers are expected, and then loops over sending, waiting on the message queue and reading one
 * datagram. handleDatagram judges a datagram without touching a socket, and an accepted answer
 * goes to the thread manager. Failing to get either socket ready ends the thread with an
 * ErrorMessage, while socket errors inside the loop are logged and the loop goes on.
 */
#include "networking/ClientDiscoveryPacketSender.h"

#include "foundation/Clock.h"
#include "foundation/ErrorMessage.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/DiscoveryDatagram.h"
#include "networking/Packet.h"
#include "networking/UDPSocket.h"

ClientDiscoveryPacketSender::ClientDiscoveryPacketSender(ThreadMessageSink* sink_)
    : ClientDiscoveryPacketSender(sink_, IPAddress("255.255.255.255"), default_destination_port)
{
}

ClientDiscoveryPacketSender::ClientDiscoveryPacketSender(ThreadMessageSink* sink_,
                                                         const IPAddress& destination_,
                                                         int destination_port_)
    : sink(sink_), destination(destination_), destination_port(destination_port_)
{
}

ClientDiscoveryPacketSender::~ClientDiscoveryPacketSender() {}

void ClientDiscoveryPacketSender::log(const std::string& text)
{
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}

ClientDiscoveryPacketSender::Outcome
ClientDiscoveryPacketSender::handleDatagram(const unsigned char* data, size_t size,
                                            const IPAddress& source, const LocalSubnets& subnets)
{
    Outcome out;
    uint32_t master_port;
    if (!DiscoveryDatagram::readSecondWord(data, size, source, subnets, answer_magic, "answer",
                                           master_port, out.report))
        return out;

    // The range is tested on the unsigned word, before the cast to int below: 65535 passes, 65536
    // and 0 are refused with a report and a null message.
    if (master_port == 0 || master_port > 65535)
    {
        out.report = "Discovery answer from " + source.toString() + " ignored: master port " +
                     std::to_string(master_port) + " is not a TCP port.";
        return out;
    }
    out.message = new MasterDiscoveredMessage(source.toString(), (int)master_port);
    return out;
}

void ClientDiscoveryPacketSender::doRun()
{
    try
    {
        receive_socket.reset(new UDPSocket());
        // Non-blocking, because the loop below gets its pace from the wait on the message queue; a
        // blocking read would hold up both the requests and the reaction to a kill.
        receive_socket->setBlocking(false);
    }
    catch (UDPSocketExcep& e)
    {
        log("UDPSocketExcep: " + e.what());
        receive_socket.reset();
    }

    log("ClientDiscoveryPacketSender thread started.");

    // Stays -1 when no socket could be made or every port was taken, so one test below covers both
    // cases. If 7100 and 7101 are in use, the third attempt binds 7102 and the requests name 7102.
    int bound_port = -1;
    if (receive_socket)
        for (int port = first_answer_port; port < first_answer_port + num_answer_ports; ++port)
        {
            try
            {
                receive_socket->bindToPort(port);
                bound_port = port;
                break;
            }
            catch (UDPSocketExcep& e)
            {
                log("UDPSocketExcep: " + e.what());
            }
        }
    if (bound_port < 0)
    {
        sink->handleMessage(RefPtr<ThreadMessage>(
            new ErrorMessage("Failed to bind ClientDiscoveryPacketSender UDP listen socket to a "
                             "port.")));
        return;
    }
    log("\tListening on port " + std::to_string(bound_port));

    try
    {
        broadcast_socket.reset(new UDPSocket());
        broadcast_socket->enableBroadcast();
    }
    catch (UDPSocketExcep& e)
    {
        sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage("UDPSocketExcep: " + e.what())));
        return;
    }

    Packet request;
    // The packet is the magic word followed by the answer port. It is built once and sent again
    // unchanged, as the bound port stays the same for the life of the thread.
    request.writeUInt32(request_magic);
    request.writeUInt32((uint32_t)bound_port);

    // Monotonic, so that a step of the wall clock neither stops the requests nor bunches them.
    bool requested = false;
    double last_request_time = 0;
    InterfaceSubnets subnets;

    bool keep_running = true;
    while (keep_running)
    {
        try
        {
            const double now = Clock::getMonotonicSeconds();
            // The flag makes the first pass send whatever the clock reads. The time is noted
            // before the send, so a send that throws is tried again after the full period and not
            // on every pass: after an attempt at 100.0 s the next comes on the first pass at or
            // after 105.0 s.
            if (!requested || now - last_request_time >= request_period_s)
            {
                requested = true;
                last_request_time = now;
                broadcast_socket->sendPacket(request, destination, destination_port);
            }
        }
        catch (UDPSocketExcep& e)
        {
            log("UDPSocketExcep: " + e.what());
        }

        // Everything but a kill is released unread, the sender's own copies of its messages
        // among them.
        RefPtr<ThreadMessage> message;
        if (getMessageQueue().dequeueWithTimeout(message, queue_wait_s) &&
            dynamic_cast<KillThreadMessage*>(message.getPointer()))
            keep_running = false;

        try
        {
            unsigned char buf[max_datagram_size];
            IPAddress sender;
            int sender_port = 0;
            const size_t n = receive_socket->readPacket(buf, sizeof(buf), sender, sender_port);
            // An empty read goes back to the loop condition, so a kill taken from the queue in
            // this same pass still ends the thread.
            if (n == 0)
                continue;

            const double now = Clock::getMonotonicSeconds();
            const Outcome outcome = handleDatagram(buf, n, sender, subnets.get(now));
            if (!outcome.report.empty())
                log(outcome.report);
            if (outcome.message.nonNull() && getThreadManager())
                getThreadManager()->enqueueMessage(outcome.message);
        }
        catch (UDPSocketExcep& e)
        {
            log("UDPSocketExcep: " + e.what());
        }
    }
}
