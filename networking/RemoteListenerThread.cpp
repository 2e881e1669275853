/*
 * Accepts remote-control connections and gives each one a worker thread. doRun first binds the
 * loopback sockets, trying again while that fails, then accepts until a socket error ends the
 * loop, and finally joins the workers. kill comes from another thread and can end either phase: it
 * sets the die flag and closes the sockets. The flag tells a wanted stop from a real failure, and
 * sockets_mutex guards the socket list that kill walks.
 */
#include "networking/RemoteListenerThread.h"

#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/IPAddress.h"
#include "networking/RemoteWorkerThread.h"

#include <cerrno>

namespace
{

// The size test comes first because the subtraction would wrap for a text shorter than the ending.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

RemoteListenerThread::RemoteListenerThread(
    const std::string& installation_dir_, const std::string& app_data_dir_,
    const std::string& scene_path_, int port_,
    const Vestra::Reference<Vestra::SceneNodeRoot>& scene_root_, ThreadMessageSink* sink_)
    : port(port_), sink(sink_), die(false), installation_dir(installation_dir_),
      app_data_dir(app_data_dir_), scene_path(scene_path_), scene_root(scene_root_),
      clock(&Clock::getMonotonicSeconds), bound_port(0)
{
}

RemoteListenerThread::~RemoteListenerThread() {}

void RemoteListenerThread::setClock(ClockFunction clock_)
{
    clock = clock_ ? clock_ : &Clock::getMonotonicSeconds;
}

void RemoteListenerThread::kill()
{
    // The flag must be set before the sockets close: the listening thread wakes with a socket
    // error and reads the flag to decide whether to log it. Taking the lock afterwards also closes
    // the gap with bindLoopback, which either sees the flag or has already listed sockets for this
    // loop to close.
    die.store(true);
    Lock lock(sockets_mutex);
    for (const RefPtr<MySocket>& socket : listen_sockets)
        socket->close();
}

void RemoteListenerThread::doRun()
{
    consolePrint("RemoteListenerThread::doRun()");

    // A kill can arrive just after the binds succeeded, hence the second look at the flag.
    if (bindWithRetries() && !die.load())
        acceptConnections();

    // However the loop ended, no worker outlives the listener's run: killing the listener is
    // how the owner ends remote control.
    workers.killThreadsBlocking();
}

bool RemoteListenerThread::bindWithRetries()
{
    const double start = clock();
    bool keep_running = true;
    while (true)
    {
        try
        {
            bindLoopback();
            return true;
        }
        catch (const MySocketExcep& e)
        {
            // A kill during the attempt shows up as a bind failure, so it is told apart here and
            // ends quietly.
            if (die.load())
                return false;
            // Tested only after a failed attempt. With attempts every 0.5 s, one failing at
            // exactly 60.0 s is still followed by another, and the one near 60.5 s gives up.
            if (clock() - start > bind_give_up_s)
            {
                postLog("Remote control: failed to bind port " + std::to_string(port) +
                        " for 60 s, giving up.");
                return false;
            }
            postLog("Remote control: could not bind port " + std::to_string(port) + " (" +
                    e.what() + "), trying again.");
        }
        // A kill ends the wait at once: the manager's kill message wakes it.
        waitForPeriodOrKill(keep_running, bind_retry_s);
        // Either sign of a kill is enough: the message taken during the wait or the flag set by
        // kill.
        if (!keep_running || die.load())
            return false;
    }
}

void RemoteListenerThread::bindLoopback()
{
    std::vector<RefPtr<MySocket>> sockets;
    {
        Lock lock(sockets_mutex);
        // Sockets closed by kill refuse to bind, so a kill between here and the binds still
        // ends the attempt.
        if (die.load())
            throw MySocketExcep("Socket closed.", MySocketExcep::Kind_Other);
        listen_sockets.clear();
        listen_sockets.push_back(new MySocket());
        listen_sockets.push_back(new MySocket());
        // The copy lets the binds run without the lock, so kill can close these sockets meanwhile,
        // and its references keep them alive.
        sockets = listen_sockets;
    }

    try
    {
        sockets[0]->bindAndListen(IPAddress("127.0.0.1"), port);
        // With port 0 the system has chosen a port by now, say 40123, and the IPv6 socket must ask
        // for that same number.
        const int taken_port = sockets[0]->getLocalPort();
        try
        {
            sockets[1]->bindAndListen(IPAddress("::1"), taken_port);
        }
        catch (const MySocketExcep& e)
        {
            // A system whose loopback has no IPv6 address is served on IPv4 alone; any other
            // failure (the port held) fails the attempt.
            if (!endsWith(e.what(), ": " + PlatformUtils::getErrorStringForCode(EADDRNOTAVAIL)))
                throw;
            Lock lock(sockets_mutex);
            // The IPv6 socket was added last, so this leaves only the IPv4 one to accept on.
            listen_sockets.pop_back();
        }
        // Stored last, so a nonzero value means that binding is finished.
        bound_port.store(taken_port);
    }
    catch (const MySocketExcep&)
    {
        // The failed attempt's sockets hold nothing until the next one.
        Lock lock(sockets_mutex);
        listen_sockets.clear();
        throw;
    }
}

void RemoteListenerThread::acceptConnections()
{
    // The list no longer changes: only bindLoopback, on this thread, writes it.
    std::vector<MySocket*> listeners;
    // The raw pointers stay valid because listen_sockets keeps its references throughout the loop.
    for (const RefPtr<MySocket>& socket : listen_sockets)
        listeners.push_back(socket.getPointer());

    while (true)
    {
        RefPtr<MySocket> connection;
        try
        {
            connection = MySocket::acceptConnection(listeners);
        }
        catch (const MySocketExcep& e)
        {
            // Closing the sockets in kill also ends the accept with an exception; only an
            // unexpected failure is logged.
            if (!die.load())
                postLog("Remote control stopped: " + e.what());
            return;
        }

        const std::string peer =
            connection->getRemoteAddress().toStringWithPort(connection->getRemotePort());
        // The connection over the limit is accepted and then closed, so the peer sees it end
        // rather than waiting unanswered. With 16 workers counted, the 17th connection is turned
        // away.
        if (workers.getNumThreads() >= max_connections)
        {
            consolePrint("Remote control: too many connections, closing " + peer);
            connection->close();
        }
        else
        {
            consolePrint("Remote slave connected from " + peer);
            try
            {
                workers.addThread(RefPtr<MessageableThread>(new RemoteWorkerThread(
                    installation_dir, app_data_dir, scene_path, connection, scene_root, sink)));
            }
            catch (const MyThreadExcep& e)
            {
                // Failing to start a thread costs only this connection; the listener goes on
                // accepting.
                postLog("Remote control: could not serve " + peer + ": " + e.what());
                connection->close();
            }
        }

        // Catches a kill that arrived while the connection was being handed over. The worker just
        // added is joined at the end of doRun.
        if (die.load())
            return;
    }
}

void RemoteListenerThread::postLog(const std::string& text)
{
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}
