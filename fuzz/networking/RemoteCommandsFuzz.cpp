// The remote-control worker's command loop over bytes from any peer, through the in-memory
// socket: node updates read by the scene parser (a fresh parser per document), disconnect and
// resource notices, unknown codes. A peer can only end the loop, which it does exactly once with
// one "Connection failed: " log line, the last message; it never gets a byte back, every node
// message holds nodes, and no resource text passes its limit.
//
// Input: the bytes the peer sends. Node documents are read against a scene folder that does not
// exist, so relative mesh paths fail without touching files.

#include "api/scene/SceneNodeRoot.h"
#include "foundation/LogMessage.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/MySocket.h"
#include "networking/RemoteNodeUpdatedMessage.h"
#include "networking/RemoteResourceInvalidatedMessage.h"
#include "networking/RemoteWorkerThread.h"
#include "tests/networking/BufferSocket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

class CheckingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (ended)
            std::abort(); // nothing after the connection's end
        if (auto* log = dynamic_cast<LogMessage*>(msg.getPointer()))
        {
            const std::string& text = log->getMessage();
            if (text.empty() || text.back() != '\n')
                std::abort();
            ended = text.rfind("Connection failed: ", 0) == 0;
        }
        else if (auto* update = dynamic_cast<RemoteNodeUpdatedMessage*>(msg.getPointer()))
        {
            for (size_t i = 0; i < update->nodes.size(); ++i)
                if (update->nodes[i].isNull())
                    std::abort();
        }
        else if (auto* resource = dynamic_cast<RemoteResourceInvalidatedMessage*>(msg.getPointer()))
        {
            if (resource->resource.size() > RemoteWorkerThread::max_text_length ||
                resource->resource.find('\0') != std::string::npos)
                std::abort();
        }
        else
            std::abort();
    }

    bool ended = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Parse errors are printed to standard output as well; libFuzzer reports on standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckingSink sink;
    // Never launched: only its command loop runs, on this thread, over the in-memory socket.
    RefPtr<RemoteWorkerThread> worker(new RemoteWorkerThread(
        "/nonexistent/resources", "/nonexistent/appdata", "/nonexistent/scene/scene.vrs",
        RefPtr<MySocket>(new MySocket()),
        Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()), &sink));
    BufferSocket socket(data, size);
    worker->readCommands(socket);
    if (!sink.ended || !socket.out.empty())
        std::abort();
    return 0;
}
