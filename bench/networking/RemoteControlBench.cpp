// Remote control: a node update of 100 model documents read, parsed and posted, from memory
// (the parse alone) and end to end over loopback through a running listener, with 1 and 8 peers
// at once; and a 1000000-character resource notice, which the worker receives byte by byte.
// Times are wall-clock per command and peer.

#include "api/scene/SceneNodeRoot.h"
#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/RemoteListenerThread.h"
#include "networking/RemoteNodeUpdatedMessage.h"
#include "networking/RemoteResourceInvalidatedMessage.h"
#include "networking/RemoteWorkerThread.h"
#include "networking/SocketBufferOutStream.h"
#include "tests/networking/BufferSocket.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

const int kDocuments = 100;

// A model as an exporter sends it after a move: key frames, materials, flags.
std::string modelDocument(const std::string& name, int i)
{
    const std::string n = std::to_string(i);
    return "<update>\n<dirty_flags>1</dirty_flags>\n<model2><name>" + name + "</name><uid>" +
           std::to_string(100 + i) +
           "</uid><scale>1</scale><geometry_uid>7</geometry_uid>"
           "<keyframe><time>0</time><pos>" +
           n + " 0.5 1.25</pos><rotation_quaternion><axis>0 0 1</axis><angle>0." + n +
           "</angle></rotation_quaternion></keyframe>"
           "<keyframe><time>1</time><pos>" +
           n +
           " 1.5 1.25</pos><S>1 0 0 0 1 0 0 0 1</S></keyframe>"
           "<materials><uid>3</uid><uid>4</uid></materials></model2>\n</update>";
}

// The bytes of one node update of kDocuments model documents named prefix + index.
std::vector<unsigned char> nodeUpdate(const std::string& prefix)
{
    SocketBufferOutStream out;
    out.writeUInt32(RemoteWorkerThread::node_update_code);
    out.writeUInt64(kDocuments);
    for (int i = 0; i < kDocuments; ++i)
    {
        const std::string doc = modelDocument(prefix + std::to_string(i), i);
        out.writeUInt64((uint64_t)i);
        out.writeData(doc.c_str(), doc.size() + 1);
    }
    return out.buf;
}

class DroppingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

void BM_NodeUpdateOf100ModelsFromMemory(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = nodeUpdate("m");
    DroppingSink sink;
    RefPtr<RemoteWorkerThread> worker(new RemoteWorkerThread(
        "", "", "/scenes/scene.vrs", RefPtr<MySocket>(new MySocket()),
        Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()), &sink));
    for (auto _ : state)
    {
        BufferSocket socket(bytes);
        worker->readCommands(socket); // one command, then the end of the stream
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_NodeUpdateOf100ModelsFromMemory)->Unit(benchmark::kMillisecond);

// Counts the node messages and resource notices of each peer, known by the name of the first
// node or by the notice's text, and lets a peer wait for its own. Counts run on over the
// repeated runs of a benchmark, so each run waits relative to the count it started at.
class CountingSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        std::string key;
        if (auto* update = dynamic_cast<RemoteNodeUpdatedMessage*>(msg.getPointer()))
            key = update->nodes.size() == 0 ? "" : update->nodes[0]->getName().toStdString();
        else if (auto* resource = dynamic_cast<RemoteResourceInvalidatedMessage*>(msg.getPointer()))
            key = resource->resource.substr(0, 8);
        else
            return;
        Lock lock(mutex);
        ++counts[key];
        arrived.notifyAll();
    }

    int count(const std::string& key)
    {
        Lock lock(mutex);
        return counts[key];
    }

    void waitFor(const std::string& key, int count)
    {
        Lock lock(mutex);
        while (counts[key] < count)
            arrived.wait(mutex, false, 1.0);
    }

private:
    Mutex mutex;
    Condition arrived;
    std::map<std::string, int> counts;
};

// One listener for the whole program, made by the first benchmark that needs it.
struct SharedListener
{
    SharedListener()
    {
        Networking::createInstance();
        listener = new RemoteListenerThread(
            "", "", "/scenes/scene.vrs", 0,
            Vestra::Reference<Vestra::SceneNodeRoot>(new Vestra::SceneNodeRoot()), &sink);
        manager.addThread(RefPtr<MessageableThread>(listener.getPointer()));
        while (listener->getBoundPort() == 0)
            usleep(1000);
    }

    static SharedListener& get()
    {
        static SharedListener* shared = new SharedListener();
        return *shared;
    }

    CountingSink sink;
    ThreadManager manager;
    RefPtr<RemoteListenerThread> listener;
};

// Each benchmark thread is one peer with its own connection.
void BM_NodeUpdateOf100ModelsOverLoopback(benchmark::State& state)
{
    SharedListener& shared = SharedListener::get();
    const std::string prefix = "t" + std::to_string(state.thread_index()) + "_";
    const std::vector<unsigned char> bytes = nodeUpdate(prefix);
    RefPtr<MySocket> client(new MySocket("127.0.0.1", shared.listener->getBoundPort()));
    int sent = shared.sink.count(prefix + "0");
    for (auto _ : state)
    {
        client->writeData(bytes.data(), bytes.size());
        shared.sink.waitFor(prefix + "0", ++sent);
    }
    client->close();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_NodeUpdateOf100ModelsOverLoopback)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void BM_ResourceNoticeOf1000000CharactersOverLoopback(benchmark::State& state)
{
    SharedListener& shared = SharedListener::get();
    const std::string text = "notice" + std::to_string(state.thread_index()) + "_" +
                             std::string(RemoteWorkerThread::max_text_length - 8, 'r');
    RefPtr<MySocket> client(new MySocket("127.0.0.1", shared.listener->getBoundPort()));
    int sent = shared.sink.count(text.substr(0, 8));
    for (auto _ : state)
    {
        client->writeUInt32(RemoteWorkerThread::resource_invalidated_code);
        client->writeStringNullTerminated(text);
        shared.sink.waitFor(text.substr(0, 8), ++sent);
    }
    client->close();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() + 5));
}
BENCHMARK(BM_ResourceNoticeOf1000000CharactersOverLoopback)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
