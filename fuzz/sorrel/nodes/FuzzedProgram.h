#pragma once

// One buffer of arbitrary bytes through a machine without native code, for the harnesses of the
// passes and of the code generation: lexed, parsed, linked and through every pass in the
// machine's order, with every function it defines an entry point so that pruning keeps them.

#include "sorrel/base/BaseException.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/DefinedSignatures.h"

#include <cstdlib>
#include <memory>
#include <string>

struct FuzzedProgram
{
    // variant: the domain checks skipped and integer literal arguments retried as double
    // before float.
    FuzzedProgram(const std::string& text, bool variant)
    {
        Sorrel::VMConstructionArgs args;
        args.sources.push_back(new Sorrel::SourceBuffer("fuzz", text));
        args.entry_points = SorrelTest::definedSignatures(args.sources);
        args.compile_native = false;
        args.skip_bounds_proofs = variant;
        args.int_args_try_double_first = variant;
        try
        {
            machine = std::make_unique<Sorrel::VirtualMachine>(args);
        }
        catch (const Sorrel::BaseException& e)
        {
            refused(e);
        }
    }

    bool accepted() const { return machine != nullptr; }
    // The program after the passes; only when accepted.
    Sorrel::Linker& linker() { return machine->getLinker(); }

    // A refusal must say why.
    static void refused(const Sorrel::BaseException& e)
    {
        if (e.what().empty())
            abort();
    }

    std::unique_ptr<Sorrel::VirtualMachine> machine;
};
