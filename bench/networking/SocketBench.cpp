// Socket stream throughput over loopback: bulk blocks, the byte-at-a-time string read, and a
// message of many small writes sent through SocketBufferOutStream against sent write by write.
// The peer reads on its own thread; times are wall-clock.

#include "foundation/RefPtr.h"
#include "networking/MySocket.h"
#include "networking/Networking.h"
#include "networking/SocketBufferOutStream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct LoopbackConnection
{
    LoopbackConnection()
    {
        Networking::createInstance();
        listener = new MySocket();
        listener->bindAndListen(0);
        writer = new MySocket("127.0.0.1", listener->getLocalPort());
        reader = listener->acceptConnection();
    }
    ~LoopbackConnection()
    {
        writer->close();
        reader.setNull();
        writer.setNull();
        listener.setNull();
        Networking::destroyInstance();
    }
    RefPtr<MySocket> listener;
    RefPtr<MySocket> writer;
    RefPtr<MySocket> reader;
};

// One writeData of 1 GiB against one readData of 1 GiB.
void BM_LoopbackBlock1GiB(benchmark::State& state)
{
    const size_t size = size_t(1) << 30;
    LoopbackConnection c;
    // calloc'd pages that are only read stay the shared zero page: no gigabyte of memory for the
    // source.
    unsigned char* source = static_cast<unsigned char*>(std::calloc(size, 1));
    std::vector<unsigned char> destination(size);
    for (auto _ : state)
    {
        std::thread peer([&] { c.reader->readData(destination.data(), size); });
        c.writer->writeData(source, size);
        peer.join();
        benchmark::ClobberMemory();
    }
    std::free(source);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_LoopbackBlock1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// readString of a 1 MB text: one receive per byte.
void BM_ReadString1MB(benchmark::State& state)
{
    const size_t size = 1000000;
    LoopbackConnection c;
    const std::string text(size, 's');
    for (auto _ : state)
    {
        std::thread peer([&] { c.writer->writeStringNullTerminated(text); });
        const std::string got = c.reader->readString(size);
        peer.join();
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size + 1));
}
BENCHMARK(BM_ReadString1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

const int words_per_message = 1000; // 4000 bytes, a 4 KiB message

// Drains messages of words_per_message words until told to stop.
struct MessageDrain
{
    explicit MessageDrain(MySocket& socket_) : socket(socket_) {}
    void run(int64_t messages)
    {
        std::vector<unsigned char> buf(words_per_message * 4);
        for (int64_t i = 0; i < messages; ++i)
            socket.readData(buf.data(), buf.size());
    }
    MySocket& socket;
};

void BM_Message4KiBBuffered(benchmark::State& state)
{
    LoopbackConnection c;
    const int64_t messages = state.max_iterations;
    MessageDrain drain(*c.reader);
    std::thread peer([&] { drain.run(messages); });
    SocketBufferOutStream stream;
    stream.buf.reserve(words_per_message * 4);
    for (auto _ : state)
    {
        stream.buf.clear();
        for (int i = 0; i < words_per_message; ++i)
            stream.writeUInt32((uint32_t)i);
        c.writer->writeData(stream.buf.data(), stream.buf.size());
    }
    peer.join();
}
BENCHMARK(BM_Message4KiBBuffered)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

void BM_Message4KiBSmallWrites(benchmark::State& state)
{
    LoopbackConnection c;
    const int64_t messages = state.max_iterations;
    MessageDrain drain(*c.reader);
    std::thread peer([&] { drain.run(messages); });
    for (auto _ : state)
        for (int i = 0; i < words_per_message; ++i)
            c.writer->writeUInt32((uint32_t)i);
    peer.join();
}
BENCHMARK(BM_Message4KiBSmallWrites)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);

} // namespace
