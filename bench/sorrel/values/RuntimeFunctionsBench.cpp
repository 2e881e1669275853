// The run-time functions compiled shader code calls per sample. Each allocating benchmark has a
// twin doing the same work through malloc and free directly: the difference is what the live
// counts and the size checks cost.
#include "sorrel/values/RuntimeFunctions.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

const char sixteen_bytes[] = "sixteen bytes!!!";
const char* volatile text_of_unknown_length = sixteen_bytes;

void BM_AllocateFreeString(benchmark::State& state)
{
    for (auto _ : state)
    {
        StringObject* s = Runtime::allocateString(sixteen_bytes);
        benchmark::DoNotOptimize(s);
        Runtime::freeString(s);
    }
}
BENCHMARK(BM_AllocateFreeString)->Threads(1)->Threads(8);

// The same work without the run-time functions.
void BM_MallocCopyFreeString(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Read through a volatile, so that the compiler measures and copies the text at run
        // time as the native must.
        const char* text = text_of_unknown_length;
        const size_t n = std::strlen(text);
        auto* s = static_cast<StringObject*>(std::malloc(sizeof(StringObject) + n));
        std::memcpy(s->data(), text, n);
        benchmark::DoNotOptimize(s);
        std::free(s);
    }
}
BENCHMARK(BM_MallocCopyFreeString)->Threads(1)->Threads(8);

void BM_AllocateFreeVArray(benchmark::State& state)
{
    for (auto _ : state)
    {
        VArrayObject* v = Runtime::allocateVArray(4, 16);
        benchmark::DoNotOptimize(v);
        Runtime::freeVArray(v);
    }
}
BENCHMARK(BM_AllocateFreeVArray)->Threads(1)->Threads(8);

void BM_MallocFreeVArray(benchmark::State& state)
{
    int64_t element_size = 4, count = 16;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(element_size);
        benchmark::DoNotOptimize(count);
        void* v = std::malloc(sizeof(VArrayObject) + size_t(element_size * count));
        benchmark::DoNotOptimize(v);
        std::free(v);
    }
}
BENCHMARK(BM_MallocFreeVArray)->Threads(1)->Threads(8);

// A string of 128 ASCII characters in one exact block, as compiled code holds one.
class AsciiString
{
public:
    AsciiString() : object(static_cast<StringObject*>(std::malloc(sizeof(StringObject) + 128)))
    {
        object->refcount = 1;
        object->length = 128;
        object->flags = stack_object_flags;
        for (int i = 0; i < 128; ++i)
            object->data()[i] = uint8_t('a' + i % 26);
    }
    ~AsciiString() { std::free(object); }

    StringObject* const object;
};

void BM_ElemAt100(benchmark::State& state)
{
    const AsciiString s;
    int64_t index = 100;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(index);
        benchmark::DoNotOptimize(Runtime::elem(s.object, index));
    }
}
BENCHMARK(BM_ElemAt100)->Threads(1)->Threads(8);

void BM_Length(benchmark::State& state)
{
    const AsciiString s;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(s.object);
        benchmark::DoNotOptimize(Runtime::length(s.object));
    }
}
BENCHMARK(BM_Length);

void BM_ConcatFreeStrings(benchmark::State& state)
{
    const AsciiString s;
    for (auto _ : state)
    {
        StringObject* t = Runtime::concatStrings(s.object, s.object);
        benchmark::DoNotOptimize(t);
        Runtime::freeString(t);
    }
}
BENCHMARK(BM_ConcatFreeStrings)->Threads(1)->Threads(8);

} // namespace
