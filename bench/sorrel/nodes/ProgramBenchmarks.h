#pragma once

// What the benchmarks of whole programs share: a source through a machine without native code
// (every function it defines an entry point, so that pruning keeps them all), and the timed
// loops of the passes and of the LLVM build of it.

#include "sorrel/nodes/Linker.h"
#include "sorrel/vm/VirtualMachine.h"

#include <benchmark/benchmark.h>

#include <string>

namespace SorrelBench
{

Sorrel::VMConstructionArgs programArgs(const std::string& source);

// The program after the passes.
struct PassedProgram
{
    explicit PassedProgram(const std::string& source)
        : machine(programArgs(source)), linker(machine.getLinker())
    {
    }

    Sorrel::VirtualMachine machine;
    Sorrel::Linker& linker;
};

// A machine over the program: lexing, parsing and every pass (its release is not timed).
void benchmarkPasses(benchmark::State& state, const std::string& source);

// The LLVM build of the program after the passes, with its reference-counting functions, into a
// new typed-pointer module each time.
void benchmarkLLVMBuild(benchmark::State& state, const std::string& source);

} // namespace SorrelBench
