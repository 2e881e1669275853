/*
 * Answers discovery requests with the master's port. doRun alternates between waiting on the
 * message queue and reading one datagram; handleDatagram decides about it without touching a
 * socket, and doRun then prints and sends what the returned Outcome holds. The two sockets are set
 * up separately, and the loop runs on without either, so the thread still ends through its kill
 * message.
 */
#include "networking/DiscoveryPacketListener.h"

#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/PrintOutput.h"
#include "networking/DiscoveryDatagram.h"
#include "networking/UDPSocket.h"

namespace
{

// Past this many remembered sources, those whose limit has run out are forgotten.
const size_t max_remembered_sources = 256;

} // namespace

DiscoveryPacketListener::DiscoveryPacketListener(int master_port_, PrintOutput* print_output_,
                                                 int listen_port_)
    : master_port(master_port_), listen_port(listen_port_), print_output(print_output_)
{
}

// Defined here, where UDPSocket is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
DiscoveryPacketListener::~DiscoveryPacketListener() {}

DiscoveryPacketListener::Outcome
DiscoveryPacketListener::handleDatagram(const unsigned char* data, size_t size,
                                        const IPAddress& source, const LocalSubnets& subnets,
                                        double now_s)
{
    Outcome out;
    uint32_t answer_port;
    if (!DiscoveryDatagram::readSecondWord(data, size, source, subnets, request_magic, "request",
                                           answer_port, out.report))
        return out;

    // Compared unsigned, so a word above INT_MAX is refused here instead of turning negative; the
    // casts to int further down only see 7100 to 7109.
    if (answer_port < (uint32_t)first_answer_port || answer_port > (uint32_t)last_answer_port)
    {
        out.report = "Discovery request from " + source.toString() + " ignored: answer port " +
                     std::to_string(answer_port) + " is not one of " +
                     std::to_string(first_answer_port) + " to " + std::to_string(last_answer_port) +
                     ".";
        return out;
    }

    const auto last = last_answer_time.find(source);
    // A source answered at 10.0 s is refused at 10.4 s and answered again at 11.0 s. A refusal
    // leaves the stored time alone, so repeated requests don't prolong the wait.
    if (last != last_answer_time.end() && now_s - last->second < min_answer_interval_s)
    {
        out.report = "Discovery request from " + source.toString() +
                     " ignored: answered less than a second ago.";
        return out;
    }
    // Entries this old would no longer refuse anything, so dropping them changes no outcome. The
    // map can still grow past the threshold while more sources than that were answered within the
    // last second.
    if (last_answer_time.size() >= max_remembered_sources)
        for (auto i = last_answer_time.begin(); i != last_answer_time.end();)
            i = now_s - i->second >= min_answer_interval_s ? last_answer_time.erase(i) : ++i;
    last_answer_time[source] = now_s;

    out.console_line =
        "Got discovery packet from " + source.toStringWithPort((int)answer_port) + ", replying...";
    out.answer = true;
    out.address = source;
    out.port = (int)answer_port;
    out.packet.writeUInt32(answer_magic);
    out.packet.writeUInt32((uint32_t)master_port);
    return out;
}

void DiscoveryPacketListener::doRun()
{
    print_output->print("Master Discovery Listener started.");

    try
    {
        receive_socket.reset(new UDPSocket());
        // The loop does its waiting in the queue, so reading must not block, or a kill message
        // would go unnoticed until a datagram arrived.
        receive_socket->setBlocking(false);
        receive_socket->bindToPort(listen_port);
    }
    catch (UDPSocketExcep& e)
    {
        print_output->print("UDPSocketExcep: " + e.what());
        receive_socket.reset();
    }

    try
    {
        answer_socket.reset(new UDPSocket());
        answer_socket->enableBroadcast();
    }
    catch (UDPSocketExcep& e)
    {
        print_output->print("UDPSocketExcep: " + e.what());
        answer_socket.reset();
    }

    InterfaceSubnets subnets;

    bool keep_running = true;
    while (keep_running)
    {
        RefPtr<ThreadMessage> message;
        // This wait also paces the reading: with an idle queue, one datagram is read about every
        // 0.2 s. After a kill message the current pass still finishes.
        if (getMessageQueue().dequeueWithTimeout(message, queue_wait_s) &&
            dynamic_cast<KillThreadMessage*>(message.getPointer()))
            keep_running = false;

        if (!receive_socket)
            continue;
        try
        {
            unsigned char buf[max_datagram_size];
            IPAddress sender;
            int sender_port = 0;
            const size_t n = receive_socket->readPacket(buf, sizeof(buf), sender, sender_port);
            if (n == 0)
                continue;

            const double now = Clock::getMonotonicSeconds();
            const Outcome outcome = handleDatagram(buf, n, sender, subnets.get(now), now);
            if (!outcome.report.empty())
                print_output->print(outcome.report);
            if (!outcome.console_line.empty())
                consolePrint(outcome.console_line);
            if (outcome.answer && answer_socket)
                answer_socket->sendPacket(outcome.packet, outcome.address, outcome.port);
        }
        catch (UDPSocketExcep& e)
        {
            // Caught inside the loop, so one failed receive or send doesn't end the listener.
            print_output->print("UDPSocketExcep: " + e.what());
        }
    }

    print_output->print("Master Discovery Listener terminated.");
}
