// Machines built and run on several threads at once: each has its own LLVM context, module and
// engine, and nothing of one is shared with another; their code allocates and releases
// run-time objects (a closure, a varray, a string) on every thread.
#include "sorrel/base/BaseException.h"
#include "sorrel/values/RuntimeFunctions.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/vm/MachineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Sorrel;
using namespace TypeBuilders;
using MachineTest::programArgs;
using MachineTest::sig;

TEST(VirtualMachineThreads, MachinesBuildAndRunOnEightThreadsAtOnce)
{
    constexpr int num_threads = 8;
    auto live = []
    {
        return Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::String) +
               Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::VArray) +
               Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::Closure);
    };
    const int64_t live_before = live();
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t)
        threads.emplace_back(
            [t, &wrong, &failed]
            {
                try
                {
                    // Each thread its own program: a constant of its own and two machines
                    // one after the other.
                    for (int round = 0; round < 2; ++round)
                    {
                        const std::string k = std::to_string(t * 10 + round);
                        VMConstructionArgs args = programArgs(
                            {"K = " + k + ".0\n"
                             "def unused(int n) int : n\n"
                             "def scale(float x) !noinline float : x * 0.0 + K\n"
                             "def eval(float x) float : let f = \\(float y) float : scale(y)\n"
                             "                          v = makeVArray(x, 3i64)\n"
                             "                      in f(v[0]) + toFloat(length(toString('a'))) - 1.0",
                             "def other() float : 2.0"},
                            {sig("eval", {floatT()}), sig("other")});
                        // No proof sees into a varray made at run time.
                        args.skip_bounds_proofs = true;
                        const VirtualMachine vm(args);
                        const auto eval = reinterpret_cast<float (*)(float)>(
                            vm.getJittedFunction(sig("eval", {floatT()})));
                        const auto other =
                            reinterpret_cast<float (*)()>(vm.getJittedFunction(sig("other")));
                        for (int i = 0; i < 1000; ++i)
                            if (eval(static_cast<float>(i)) != static_cast<float>(t * 10 + round) ||
                                other() != 2.f)
                                ++wrong;
                    }
                }
                catch (const BaseException&)
                {
                    ++failed;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(live(), live_before);
}
