// Read throughput of the binary streams. The file is written once and then read
// repeatedly, so after the first pass it comes from the page cache.

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/FileInStream.h"
#include "foundation/FileOutStream.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const uint64_t file_size = 256ull << 20;

// A file of file_size bytes in the temp folder, removed at exit.
const std::string& benchFile()
{
    static const std::string path = []
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/vestra_stream_bench_" +
                        std::to_string(::getpid()) + ".bin";
        {
            FileOutStream out(p);
            std::vector<uint32_t> block(1 << 16);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint32_t>(i * 2654435761u);
            for (uint64_t written = 0; written < file_size; written += block.size() * 4)
                out.writeData(block.data(), block.size() * 4);
        }
        std::atexit([] { ::unlink(path.c_str()); });
        return p;
    }();
    return path;
}

// Opens the file and reads it whole in blocks of state.range(0) bytes, as
// readers of pixel and vertex arrays do.
void BM_FileInStreamReadData(benchmark::State& state)
{
    const std::string& path = benchFile();
    const size_t block_size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> block(block_size);
    for (auto _ : state)
    {
        FileInStream in(path);
        for (uint64_t done = 0; done + block_size <= file_size; done += block_size)
        {
            in.readData(block.data(), block_size);
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_FileInStreamReadData)->Arg(64)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One uint32 at a time through the InStream interface, as header and chunk
// readers do.
void BM_FileInStreamReadUInt32Virtual(benchmark::State& state)
{
    const std::string& path = benchFile();
    for (auto _ : state)
    {
        FileInStream file(path);
        InStream& in = file;
        uint32_t sum = 0;
        for (uint64_t done = 0; done < file_size; done += 4)
            sum += in.readUInt32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}
BENCHMARK(BM_FileInStreamReadUInt32Virtual)->Unit(benchmark::kMillisecond);

void BM_BufferInStreamReadUInt32(benchmark::State& state)
{
    BufferInStream in;
    in.buf.resize(16 << 20);
    for (auto _ : state)
    {
        in.read_index = 0;
        uint32_t sum = 0;
        while (!in.endOfStream())
            sum += in.readUInt32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.buf.size()));
}
BENCHMARK(BM_BufferInStreamReadUInt32)->Unit(benchmark::kMillisecond);

void BM_BufferOutStreamWriteUInt32(benchmark::State& state)
{
    const uint32_t count = 4 << 20;
    BufferOutStream out;
    for (auto _ : state)
    {
        out.buf.clear(); // Keeps the capacity, as a reused stream does.
        for (uint32_t i = 0; i < count; ++i)
            out.writeUInt32(i);
        benchmark::DoNotOptimize(out.buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * 4));
}
BENCHMARK(BM_BufferOutStreamWriteUInt32)->Unit(benchmark::kMillisecond);

} // namespace
