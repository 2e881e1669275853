// The master's server on loopback: the frame exchange of a 1920 x 1080 one-layer film from the
// request to the merge (one slave, and eight at once through the one receive buffer), the
// slave's upload of such a frame, the part of that upload that holds the film's mutexes (which
// the slave's render threads wait for), the master's checks and merge of a frame already
// received, and the CPU an idle master takes while it serves eight slaves. Times are wall-clock.

#include "bench/ProcessCpuTime.h"
#include "bench/networking/ScriptedSlave.h"
#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessageSink.h"
#include "foundation/ArgumentParser.h"
#include "networking/ClientProxy.h"
#include "networking/ClientRenderThread.h"
#include "networking/ListenerThread.h"
#include "networking/MySocket.h"
#include "networking/NetworkClock.h"
#include "networking/NetworkProtocol.h"
#include "networking/Networking.h"
#include "networking/SocketBufferOutStream.h"
#include "networking/SocketInterface.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/networking/BufferSocket.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const uint32_t width = 1920;
const uint32_t height = 1080;

class Quiet : public PrintOutput, public ThreadMessageSink
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

std::unique_ptr<MasterBuffer> film(uint32_t w, uint32_t h)
{
    return std::unique_ptr<MasterBuffer>(
        new MasterBuffer(w, h, 1, w, h, 0, 1, {"layer"}, false, {}, false, false, 0, false));
}

// The payload of a frame of the film's shape, every value 0.25.
std::string framePayload(MasterBuffer& shape)
{
    LayerBuffers images;
    images.layers.resize(1);
    images.layers[0].name = "layer";
    images.layers[0].image.resize(shape.getLayerBuffers().layers[0].image.width(),
                                  shape.getLayerBuffers().layers[0].image.height());
    Colour3f* p = images.layers[0].image.getData();
    std::fill(p, p + images.layers[0].image.numPixels(), Colour3f(0.25f, 0.25f, 0.25f));
    SocketBufferOutStream out;
    MasterBuffer::writeToStream(images, out, true);
    return std::string(out.buf.begin(), out.buf.end());
}

// A slave's loopback connection to a connection thread that is not launched: the benchmark
// calls the exchange itself. The slave's end answers every frame request with the payload.
struct SlaveConnection
{
    SlaveConnection(MySocket& listener, MasterServerShared& shared, const std::string& payload_)
        : slave(new MySocket("127.0.0.1", listener.getLocalPort())),
          proxy(new ClientProxy(RefPtr<SocketInterface>(listener.acceptConnection().getPointer()),
                                "bench", shared, 1, {})),
          payload(payload_)
    {
        answering = std::thread(
            [this]
            {
                try
                {
                    while (slave->readUInt32() == NetworkProtocol::frame_request)
                    {
                        SocketBufferOutStream head;
                        head.writeUInt32(NetworkProtocol::frame_transfer);
                        head.writeUInt64((uint64_t)width * height);
                        head.writeUInt64(0);
                        head.writeUInt64(0);
                        slave->writeData(head.buf.data(), head.buf.size());
                        slave->writeData(payload.data(), payload.size());
                    }
                }
                catch (const MySocketExcep&)
                {
                }
            });
    }
    ~SlaveConnection()
    {
        slave->close();
        answering.join();
    }

    RefPtr<MySocket> slave;
    RefPtr<ClientProxy> proxy;
    const std::string& payload;
    std::thread answering;
};

// A master's 1920 x 1080 one-layer film and the state its connection threads share, which
// report to nobody; the process's networking for as long as it lives.
struct BenchMasterFilm
{
    BenchMasterFilm() : film_(nullptr)
    {
        Networking::createInstance();
        film_ = film(width, height);
        shared.film = film_.get();
        shared.sink = &quiet;
        shared.print_output = &quiet;
    }
    ~BenchMasterFilm()
    {
        film_.reset();
        Networking::destroyInstance();
    }

    std::unique_ptr<MasterBuffer> film_;
    Quiet quiet;
    MasterServerShared shared;
};

// Frame exchanges of a 1920 x 1080 one-layer film: every iteration, each of range(0) slaves
// sends one frame at once, and the master merges them one after another through its receive
// buffer.
void BM_FrameExchange1080p(benchmark::State& state)
{
    const int slaves = (int)state.range(0);
    {
        BenchMasterFilm master;
        MasterServerShared& shared = master.shared;
        const std::string payload = framePayload(*master.film_);

        RefPtr<MySocket> listener(new MySocket());
        listener->bindAndListen(IPAddress("127.0.0.1"), 0);
        std::vector<std::unique_ptr<SlaveConnection>> connections;
        for (int i = 0; i < slaves; ++i)
            connections.emplace_back(new SlaveConnection(*listener, shared, payload));

        for (auto _ : state)
        {
            std::vector<std::thread> exchanges;
            for (int i = 0; i < slaves; ++i)
                exchanges.emplace_back(
                    [&, i]
                    {
                        NetworkTimer timer(*shared.clock);
                        connections[i]->proxy->receiveFrame("bench", "bench slave", timer);
                    });
            for (std::thread& t : exchanges)
                t.join();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * slaves * int64_t(payload.size()));
        state.counters["frames/s"] =
            benchmark::Counter(double(state.iterations()) * slaves, benchmark::Counter::kIsRate);
        connections.clear();
    }
}
BENCHMARK(BM_FrameExchange1080p)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The slave's upload of a 1920 x 1080 one-layer frame, from the snapshot to the last byte read
// by a peer that parses it.
// A slave's worker with an application-data folder of its own, and a 1920 x 1080 film of the
// shape the frames have; the process's networking for as long as it lives.
struct BenchSlave
{
    BenchSlave()
    {
        Networking::createInstance();
        char dir_template[] = "/tmp/vestra_bench_slave_XXXXXX";
        dir = mkdtemp(dir_template) ? dir_template : "/tmp";
        slave = new ClientRenderThread("install", dir, ArgumentParser({"vestra"}, {}), quiet);
        film_ = film(width, height);
    }
    ~BenchSlave()
    {
        slave = RefPtr<ClientRenderThread>();
        if (dir != "/tmp")
            FileUtils::deleteDirectoryRecursive(dir);
        Networking::destroyInstance();
    }

    Quiet quiet;
    std::string dir;
    RefPtr<ClientRenderThread> slave;
    std::unique_ptr<MasterBuffer> film_;
};

void BM_UploadFrame1080p(benchmark::State& state)
{
    {
        BenchSlave bench;
        ClientRenderThread* slave = bench.slave.getPointer();
        MasterBuffer* slave_film = bench.film_.get();

        RefPtr<MySocket> listener(new MySocket());
        listener->bindAndListen(IPAddress("127.0.0.1"), 0);
        RefPtr<MySocket> to_master(new MySocket("127.0.0.1", listener->getLocalPort()));
        RefPtr<MySocket> master = listener->acceptConnection();
        uint64_t bytes = 0;
        for (auto _ : state)
        {
            slave_film->addSamples((double)width * height);
            std::thread peer(
                [&]
                {
                    master->readUInt32();
                    master->readUInt64();
                    master->readUInt64();
                    master->readUInt64();
                    LayerBuffers received;
                    MasterBuffer::readFromStream(*master, received);
                    bytes += received.getSerialisedSize();
                });
            slave->uploadFrame(*to_master, *slave_film);
            peer.join();
        }
        state.SetBytesProcessed((int64_t)bytes);
        to_master->close();
        master->close();
    }
}
BENCHMARK(BM_UploadFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One 1920 x 1080 frame taken from memory and merged: what a connection thread does with a frame
// once its bytes are there, the frame's checks and its merge under the film's mutexes (which a
// working master's render threads wait for) included.
void BM_MergeFrame1080p(benchmark::State& state)
{
    {
        BenchMasterFilm master;
        MasterServerShared& shared = master.shared;
        SocketBufferOutStream frame;
        frame.writeUInt32(NetworkProtocol::frame_transfer);
        frame.writeUInt64((uint64_t)width * height);
        frame.writeUInt64(0);
        frame.writeUInt64(0);
        const std::string payload = framePayload(*master.film_);
        frame.writeData(payload.data(), payload.size());
        RefPtr<BufferSocket> socket(new BufferSocket(frame.buf));
        RefPtr<ClientProxy> proxy(
            new ClientProxy(RefPtr<SocketInterface>(socket.getPointer()), "bench", shared, 1, {}));
        for (auto _ : state)
        {
            socket->in_pos = 0;
            socket->out.clear();
            NetworkTimer timer(*shared.clock);
            proxy->receiveFrame("bench", "bench slave", timer);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
    }
}
BENCHMARK(BM_MergeFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A socket whose writes are gone at once: what an upload to it costs is the snapshot of the
// film under its mutexes and the zeroing of what was taken, the time the render threads of a
// slave may wait for a frame.
class DiscardingSocket : public SocketInterface
{
public:
    void readData(void*, uint64_t) override
    {
        throw MySocketExcep("Connection Closed.", MySocketExcep::Kind_Other);
    }
    size_t readSomeBytes(void*, size_t) override { return 0; }
    void writeData(const void*, uint64_t num_bytes) override { written += num_bytes; }
    void close() override {}
    void setNoDelayEnabled(bool) override {}
    void enableTCPKeepAlive(float) override {}
    bool readable(double) override { return false; }
    void setReadDeadline(double) override {}
    double getReadDeadline() const override { return no_deadline; }

    uint64_t written = 0;
};

void BM_FrameSnapshot1080p(benchmark::State& state)
{
    BenchSlave bench;
    DiscardingSocket socket;
    for (auto _ : state)
    {
        state.PauseTiming();
        bench.film_->addSamples((double)width * height);
        state.ResumeTiming();
        bench.slave->uploadFrame(socket, *bench.film_);
    }
    state.SetBytesProcessed((int64_t)socket.written);
}
BENCHMARK(BM_FrameSnapshot1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The CPU of the whole process (master and slaves) over 5 s of a master serving eight slaves
// that render nothing: the connection threads only wait and ask for frames.
void BM_IdleMasterWithEightSlaves(benchmark::State& state)
{
    Networking::createInstance();
    {
        char dir_template[] = "/tmp/vestra_bench_master_XXXXXX";
        const std::string dir = mkdtemp(dir_template) ? dir_template : "/tmp";
        const std::string scene = FileUtils::join(dir, "scene.vrs");
        FileUtils::writeEntireFile(scene, std::string("<scene/>\n"));
        std::unique_ptr<MasterBuffer> master_film = film(64, 48);
        Quiet quiet;
        for (auto _ : state)
        {
            ThreadManager threads;
            RefPtr<ListenerThread> listener(
                new ListenerThread(0, scene, 1, 0, *master_film, 1, {}, false, quiet, quiet));
            threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
            while (listener->getBoundPort() < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::vector<std::thread> slaves;
            for (int i = 0; i < 8; ++i)
                slaves.emplace_back([&] { runScriptedSlave(listener->getBoundPort()); });
            while (listener->getNumConnections() < 8)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));

            const double cpu_start = processCpuSeconds();
            const double wall_start = Clock::getMonotonicSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const double cpu = processCpuSeconds() - cpu_start;
            const double wall = Clock::getMonotonicSeconds() - wall_start;
            state.counters["cpu_%_of_one_core"] = 100.0 * cpu / wall;

            threads.killThreadsBlocking();
            for (std::thread& t : slaves)
                t.join();
        }
        FileUtils::deleteDirectoryRecursive(dir);
    }
    Networking::destroyInstance();
}
BENCHMARK(BM_IdleMasterWithEightSlaves)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
