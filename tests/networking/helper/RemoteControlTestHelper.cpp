// The test helper that the remote-control namespace tests start inside a namespace (ip netns
// exec). It prints one line per event to standard output and runs until its standard input ends,
// which is how the test stops it; then it stops its threads and exits 0.
//
//   listen <port>                 a RemoteListenerThread on the port: "bound <port>" once it
//                                 listens, then one line per message it posts ("log: " + text,
//                                 "resource: " + text, "nodes:" + the nodes)
//   send <address> <port> <text>  connects, sends a resource notice with the text and closes:
//                                 "sent", or "connect ended " + kind + " " + message

#include "api/scene/SceneNodeRoot.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/IPAddress.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/RemoteListenerThread.h"
#include "networking/RemoteWorkerThread.h"
#include "tests/networking/RemoteControlRecorder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void waitForStdinEnd()
{
    char buf[256];
    while (::read(0, buf, sizeof(buf)) > 0)
    {
    }
}

// One line per message, as the tests' recorder describes it.
class PrintingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override { consolePrint(describe(msg)); }
};

int runListen(int port)
{
    PrintingSink sink;
    ThreadManager manager;
    RefPtr<RemoteListenerThread> listener(new RemoteListenerThread(
        "", "", "", port, Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()),
        &sink));
    manager.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    for (int i = 0; i < 1000 && listener->getBoundPort() == 0; ++i)
        usleep(10000);
    if (listener->getBoundPort() != 0)
        consolePrint("bound " + std::to_string(listener->getBoundPort()));
    waitForStdinEnd();
    manager.killThreadsBlocking();
    return 0;
}

int runSend(const std::string& address, int port, const std::string& text)
{
    RefPtr<MySocket> socket(new MySocket());
    try
    {
        socket->connect(IPAddress(address), "", port);
        socket->writeUInt32(RemoteWorkerThread::resource_invalidated_code);
        socket->writeStringNullTerminated(text);
        consolePrint("sent");
    }
    catch (const MySocketExcep& e)
    {
        consolePrint("connect ended " + std::to_string(e.getKind()) + " " + e.what());
    }
    socket->close();
    waitForStdinEnd();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Networking::createInstance();
    int result = 2;
    if (args.size() == 2 && args[0] == "listen")
        result = runListen(std::atoi(args[1].c_str()));
    else if (args.size() == 4 && args[0] == "send")
        result = runSend(args[1], std::atoi(args[2].c_str()), args[3]);
    else
        std::fprintf(stderr, "usage: remote_control_test_helper listen <port> | send <address> "
                             "<port> <text>\n");
    Networking::destroyInstance();
    return result;
}
