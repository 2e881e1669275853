#pragma once

// What the benchmarks of whole programs share: a source parsed into one buffer and linked, and
// the timed loops of the passes and of the LLVM build over it.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/Linker.h"

#include <benchmark/benchmark.h>

#include <string>

namespace SorrelBench
{

struct ParsedProgram
{
    explicit ParsedProgram(const std::string& source);

    RefPtr<Sorrel::SourceBuffer> buffer;
    Sorrel::TokenList tokens;
    RefPtr<Sorrel::BufferRoot> root;
    Sorrel::Linker linker;
};

// Every pass over a freshly parsed program; the parsing is not timed.
void benchmarkPasses(benchmark::State& state, const std::string& source);

// The LLVM build of the program after the passes, into a new typed-pointer module each time.
void benchmarkLLVMBuild(benchmark::State& state, const std::string& source);

} // namespace SorrelBench
