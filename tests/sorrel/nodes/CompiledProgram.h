#pragma once

// A whole program for the tests: one buffer parsed, linked and through the passes, with its
// functions found by name and interpreted.

#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "tests/sorrel/PassDriver.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <string>
#include <vector>

namespace SorrelTest
{

struct CompiledProgram
{
    // Throws what parsing and the passes throw.
    explicit CompiledProgram(const std::string& source) : linker(false)
    {
        linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
        PassDriver::runPasses(linker);
    }

    Sorrel::FunctionDefinition& function(const std::string& name)
    {
        return *linker.getFirstFuncWithName(name);
    }

    Sorrel::ValueRef interpret(const std::string& name,
                               const std::vector<Sorrel::ValueRef>& args = {})
    {
        Sorrel::VMState state;
        state.argument_stack = args;
        return function(name).invoke(state);
    }

    Compilation compilation;
    Sorrel::Linker linker;
};

} // namespace SorrelTest
