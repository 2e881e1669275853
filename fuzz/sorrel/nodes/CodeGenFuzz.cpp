// Lexes, parses, links and runs every pass over arbitrary bytes as one Sorrel buffer in a machine
// without native code, and builds
// what the passes accept as LLVM IR, which must verify, and as OpenCL C. Refusals are
// Sorrel::BaseExceptions with a message; a module that does not verify, anything else thrown, a
// crash, a hang or a leak is a finding.

#include "fuzz/sorrel/nodes/FuzzedProgram.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/LLVMTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Sorrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzedProgram program(text, false);
    if (!program.accepted())
        return 0;
    Linker& linker = program.linker();

    LLVMTestSupport::TestModule m(LLVMTestSupport::PointerMode::Typed);
    RuntimeFunctionSet runtime;
    LLVMTestSupport::declareCommonFunctions(*m.module, runtime);
    findRuntimeFunctions(linker, runtime);
    int64_t heap_allocations = 0;
    try
    {
        linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                             false);
        const std::string errors = LLVMTestSupport::verifierErrors(*m.module);
        if (!errors.empty())
        {
            std::fprintf(stderr, "The module does not verify:\n%s\n", errors.c_str());
            abort();
        }
    }
    catch (const BaseException& e)
    {
        FuzzedProgram::refused(e);
    }

    EmitOpenCLCodeParams params;
    params.blocks.push_back("");
    for (const ASTNodeRef& def : linker.top_level_defs)
    {
        // Built-ins, host functions and generic functions (only their instances are code) are
        // not written.
        if (def->node_type == NodeType::FunctionDefinition &&
            (static_cast<const FunctionDefinition&>(*def).body.isNull() ||
             static_cast<const FunctionDefinition&>(*def).isGenericFunction()))
            continue;
        try
        {
            def->emitOpenCLC(params);
        }
        catch (const BaseException& e)
        {
            FuzzedProgram::refused(e);
        }
        // A failed emission may leave its blocks open: the next starts from one block again.
        params.blocks.assign(1, "");
    }
    return 0;
}
