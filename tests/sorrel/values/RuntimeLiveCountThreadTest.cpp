/*
 * Stresses the runtime's live-object counts for strings, varrays and closures by allocating and
 * freeing from eight threads at once. The first test has each thread run sequences that free what
 * they make. The second makes objects on one set of threads and frees them on another, after the
 * makers are done. Counts are read on the test's own thread, before the workers start or after
 * they are joined, so exact numbers can be expected. The counts carry over between tests, so a
 * leak in one would show in the next.
 */
#include "sorrel/values/RuntimeFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Sorrel;
namespace Natives = Sorrel::Runtime;
using Sorrel::Runtime::HeapObjectKind;
using Sorrel::Runtime::liveHeapObjectCount;

namespace
{

const int num_threads = 8;

// The counts are read one after another, not as one snapshot, so no other thread may allocate or
// free during the call.
void expectAllCounts(int64_t strings, int64_t varrays, int64_t closures)
{
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::String), strings);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::VArray), varrays);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::Closure), closures);
}

// What emitted code does right after an allocation.
StringObject* newString(const char* text)
{
    StringObject* s = Natives::allocateString(text);
    s->refcount = 1;
    s->length = int64_t(std::strlen(text));
    s->flags = heap_object_flags;
    return s;
}

// Allocate/free sequences as compiled programs run them, each leaving nothing behind.
const std::function<void(std::mt19937&)> sequences[] = {
    // A string made and freed.
    [](std::mt19937&) { Natives::freeString(newString("sixteen bytes!!!")); },
    // Concatenation chains of characters, freed as they are replaced.
    [](std::mt19937& rng)
    {
        StringObject* s = newString("");
        for (int i = 0; i < 8; ++i)
        {
            StringObject* c = Natives::toString(0xAC82E2);
            // The result is a separate object: both operands still have to be freed, and only
            // after the call has read them.
            StringObject* t = Natives::concatStrings(s, c);
            Natives::freeString(c);
            Natives::freeString(s);
            s = t;
        }
        // Eight rounds append one character each, so the length is 8 and rng() % 8 picks a valid
        // index from 0 to 7. A mismatch is only recorded; s is still freed and the counts stay
        // balanced.
        if (Natives::length(s) != 8 || Natives::elem(s, rng() % 8) != 0xAC82E2)
            ADD_FAILURE() << "wrong concatenation";
        Natives::freeString(s);
    },
    // Varrays of assorted sizes, freed in the reverse order.
    [](std::mt19937& rng)
    {
        VArrayObject* v[4];
        for (VArrayObject*& p : v)
        {
            // Lengths run from 0 to 63, so empty varrays occur too; with 4-byte elements the
            // largest has 252 bytes to clear.
            const int64_t n = int64_t(rng() % 64);
            p = Natives::allocateVArray(4, n);
            p->refcount = 1;
            p->length = n;
            p->flags = heap_object_flags;
            std::memset(p->data(), 0, size_t(4 * n));
        }
        for (int i = 3; i >= 0; --i)
            Natives::freeVArray(v[i]);
    },
    // Closures with and without captured values.
    [](std::mt19937& rng)
    {
        // The size passed in includes the header: 0, 8, 16 or 24 bytes of captured values come on
        // top of it.
        ClosureObject* c = Natives::allocateClosure(int64_t(closure_header_size + 8 * (rng() % 4)));
        c->refcount = 1;
        c->flags = heap_object_flags;
        Natives::freeClosure(c);
    },
    // All three kinds held together, freed in a shuffled order.
    [](std::mt19937& rng)
    {
        std::vector<std::function<void()>> frees;
        for (int i = 0; i < 6; ++i)
        {
            StringObject* s = Natives::toString('a' + i);
            VArrayObject* v = Natives::allocateVArray(8, i);
            ClosureObject* c = Natives::allocateClosure(40);
            // The pointers are captured by value because s, v and c end with each pass of the
            // loop, before the frees run.
            frees.push_back([s] { Natives::freeString(s); });
            frees.push_back([v] { Natives::freeVArray(v); });
            frees.push_back([c] { Natives::freeClosure(c); });
        }
        std::shuffle(frees.begin(), frees.end(), rng);
        for (const auto& f : frees)
            f();
    },
};

} // namespace

TEST(RuntimeLiveCountThreadTest, CountsReturnToZeroAfterSequencesOnEightThreads)
{
    expectAllCounts(0, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
        threads.emplace_back(
            [t]
            {
                // Fixed seeds, different for each thread, make the random choices repeatable; only
                // the interleaving of the threads varies.
                std::mt19937 rng(1000 + t);
                for (int round = 0; round < 2000; ++round)
                    for (const auto& sequence : sequences)
                        sequence(rng);
            });
    for (std::thread& t : threads)
        t.join();
    expectAllCounts(0, 0, 0);
}

// Objects made on one thread and freed on another: the counts are exact while they are held and
// back to 0 after, whichever thread freed them.
TEST(RuntimeLiveCountThreadTest, ObjectsFreedOnOtherThreads)
{
    const int per_thread = 500;
    // The outer vectors get their full size before a thread starts, and maker t appends only to
    // slot t, so no lock is needed.
    std::vector<std::vector<StringObject*>> strings(num_threads);
    std::vector<std::vector<VArrayObject*>> varrays(num_threads);
    std::vector<std::vector<ClosureObject*>> closures(num_threads);

    std::vector<std::thread> makers;
    for (int t = 0; t < num_threads; ++t)
        makers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < per_thread; ++i)
                {
                    strings[t].push_back(Natives::toString('x'));
                    varrays[t].push_back(Natives::allocateVArray(16, i % 5));
                    closures[t].push_back(Natives::allocateClosure(32));
                }
            });
    for (std::thread& t : makers)
        t.join();
    // Eight threads times 500 objects gives 4000 of each kind.
    expectAllCounts(num_threads * per_thread, num_threads * per_thread, num_threads * per_thread);

    std::vector<std::thread> freers;
    for (int t = 0; t < num_threads; ++t)
        freers.emplace_back(
            [&, t]
            {
                // The shift pairs each freer with another maker's slot and covers each slot once:
                // thread 0 frees slot 3, thread 5 frees slot 0. With a thread count of 1 or 3 the
                // threads would free their own objects.
                const int other = (t + 3) % num_threads;
                for (StringObject* s : strings[other])
                    Natives::freeString(s);
                for (VArrayObject* v : varrays[other])
                    Natives::freeVArray(v);
                for (ClosureObject* c : closures[other])
                    Natives::freeClosure(c);
            });
    for (std::thread& t : freers)
        t.join();
    expectAllCounts(0, 0, 0);
}
