#include "networking/ListenerThread.h"

#include "driver/DriverThreadMessages.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/NetworkClock.h"
#include "networking/Networking.h"

#include <netinet/in.h>

#include <cstring>

namespace
{

// Both addresses in their IPv6 form (an IPv4 address as ::ffff:a.b.c.d), so that a peer of the
// dual-stack socket matches the IPv4 address that names it.
bool sameHost(const IPAddress& a, const IPAddress& b)
{
    sockaddr_in6 x, y;
    a.fillInIPv6SockAddr(0, x);
    b.fillInIPv6SockAddr(0, y);
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
}

// The seed advanced by one step, wrapping round as the unsigned value does.
int32_t nextSeed(int32_t seed)
{
    return (int32_t)((uint32_t)seed + (uint32_t)ListenerThread::seed_step);
}

} // namespace

ListenerThread::ListenerThread(int port_, const std::string& scene_file_path, uint64_t scene_hash,
                               uint64_t scene_sequence_number, MasterBuffer& film, int32_t seed_,
                               const std::set<std::string>& allowed_files_,
                               bool wait_for_slave_frames_on_stop, PrintOutput& print_output,
                               ThreadMessageSink& sink, const ListenerOptions& options_)
    : port(port_), socket(new MySocket()), bound_port(-1), seed(seed_),
      allowed_files(allowed_files_), options(options_), stop(false)
{
    shared.scene_file_path = scene_file_path;
    shared.scene_hash = scene_hash;
    shared.scene_sequence_number = scene_sequence_number;
    shared.film = &film;
    shared.sink = &sink;
    shared.print_output = &print_output;
    shared.wait_for_slave_frames_on_stop = wait_for_slave_frames_on_stop;
    shared.frame_read_timeout_s = options.frame_read_timeout_s;
    shared.kill_grace_s = options.kill_grace_s;
    shared.clock = options.clock ? options.clock : &NetworkClock::real();
}

ListenerThread::~ListenerThread()
{
    proxy_manager.killThreadsBlocking();
}

void ListenerThread::print(const std::string& text)
{
    shared.print_output->print(text);
}

void ListenerThread::kill()
{
    stop.store(true);
    socket->close();
}

void ListenerThread::addUpdateMessage(const RefPtr<UpdateNodeXMLMsg>& message)
{
    Lock lock(history_mutex);
    history.push_back(message);
    proxy_manager.enqueueMessage(RefPtr<ThreadMessage>(message.getPointer()));
}

void ListenerThread::doRun()
{
    seed = nextSeed(seed);
    if (!bind())
        return;
    resolveAllowedHosts();
    acceptLoop();
    proxy_manager.killThreadsBlocking();
    print("Render Master Server terminated.");
}

bool ListenerThread::bind()
{
    NetworkClock& clock = *shared.clock;
    const std::string port_text = StringUtils::toString((int32_t)port);
    const double start = clock.now();
    while (true)
    {
        print("Starting Render Master Server on port " + port_text + ".");
        try
        {
            bindListenAddress();
            bound_port.store(socket->getLocalPort());
            return !stop.load();
        }
        catch (const MySocketExcep& e)
        {
            print("Render Master Server failed to bind to port " + port_text + ": " + e.what() +
                  ", retrying... (elapsed: " +
                  StringUtils::doubleToStringNDecimalPlaces(clock.now() - start, 1) + " s)");
        }
        if (stop.load())
            return false;
        clock.sleep(bind_retry_period_s);
        if (clock.now() - start > bind_give_up_s)
        {
            const std::string text =
                "Render Master Server: Failed to listen and bind to port " + port_text;
            print(text);
            if (!options.renders_locally)
                shared.sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
            return false;
        }
    }
}

void ListenerThread::bindListenAddress()
{
    const std::string& text = options.listen_address;
    if (text.empty())
    {
        socket->bindAndListen(port);
        return;
    }
    IPAddress address;
    try
    {
        address = IPAddress(text);
    }
    catch (const MalformedIPStringExcep&)
    {
        // A host name, looked up at every attempt: a name that does not resolve yet (the
        // network still coming up) is a failure to bind like a port that is still taken.
        std::vector<IPAddress> found;
        try
        {
            found = Networking::getInstance().doDNSLookup(text);
        }
        catch (const NetworkingExcep& e)
        {
            throw MySocketExcep(e.what(), MySocketExcep::Kind_Other);
        }
        if (found.empty())
            throw MySocketExcep("Failed to resolve hostname '" + text + "': no address",
                                MySocketExcep::Kind_Other);
        address = found.front();
    }
    socket->bindAndListen(address, port);
}

void ListenerThread::resolveAllowedHosts()
{
    for (const std::string& host : options.allowed_hosts)
    {
        try
        {
            for (const IPAddress& a : Networking::getInstance().doDNSLookup(host))
                allowed_addresses.push_back(a);
        }
        catch (const NetworkingExcep& e)
        {
            // The entry admits nobody; the others still count, and an empty result still
            // refuses every peer rather than admitting all.
            print("Render Master Server: allowed host '" + host + "' not found: " + e.what());
        }
    }
}

bool ListenerThread::isAllowedPeer(const IPAddress& peer) const
{
    if (options.allowed_hosts.empty())
        return true;
    for (const IPAddress& a : allowed_addresses)
        if (sameHost(a, peer))
            return true;
    return false;
}

void ListenerThread::acceptLoop()
{
    NetworkClock& clock = *shared.clock;
    std::string last_failure;
    double last_failure_time = 0;
    while (true)
    {
        RefPtr<MySocket> connection;
        try
        {
            connection = socket->acceptConnection();
        }
        catch (const MySocketExcep& e)
        {
            if (stop.load())
            {
                if (e.getKind() == MySocketExcep::Kind_Other)
                    print("Render Master Server: " + e.what());
                return;
            }
            // Out of descriptors or buffers: the connections being served keep going, and the
            // next accept may succeed once some have ended. A repeated failure is logged once
            // every 10 s, not ten times a second, also when connections are accepted between its
            // repeats (descriptors hovering at the limit as slaves come and go).
            const double now = clock.now();
            if (e.what() != last_failure || now - last_failure_time >= 10.0)
            {
                print("Render Master Server: " + e.what());
                last_failure = e.what();
                last_failure_time = now;
            }
            clock.sleep(accept_retry_period_s);
            continue;
        }

        const std::string peer =
            connection->getRemoteAddress().toStringWithPort(connection->getRemotePort());
        if (!isAllowedPeer(connection->getRemoteAddress()))
        {
            print("Render Master Server: refused connection from " + peer +
                  ": not an allowed host.");
            connection->close();
            continue;
        }
        if ((size_t)proxy_manager.getNumThreads() >= options.max_connections)
        {
            print("Render Master Server: refused connection from " + peer + ": already serving " +
                  StringUtils::toString((uint64_t)options.max_connections) + " slaves.");
            connection->close();
            continue;
        }
        print("Network slave connected from " + peer);

        RefPtr<ClientProxy> proxy(new ClientProxy(RefPtr<SocketInterface>(connection.getPointer()),
                                                  peer, shared, seed, allowed_files));
        {
            // The proxy joins the set and receives the history under the history mutex, so an
            // update being added meanwhile reaches it exactly once: before (through the history)
            // or after (through the set).
            Lock lock(history_mutex);
            try
            {
                proxy_manager.addThread(RefPtr<MessageableThread>(proxy.getPointer()));
            }
            catch (const MyThreadExcep& e)
            {
                print("Render Master Server: " + e.what());
                connection->close();
                continue;
            }
            const std::vector<RefPtr<ThreadMessage>> replay(history.begin(), history.end());
            proxy->getMessageQueue().enqueueMany(replay.data(), replay.size());
        }
        seed = nextSeed(seed);
        if (stop.load())
            return;
    }
}
