// Lexes, parses and links arbitrary bytes as one Sorrel buffer and runs every pass in the
// machine's order over it, with and without the domain checks; a program the passes accept is
// then built as LLVM IR, which must verify, and written as OpenCL C. A program may be refused
// only with a Sorrel::BaseException carrying a message; anything else thrown, a module that
// does not verify, a crash, a hang (the replay's time limit) or a leak is a finding.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "tests/sorrel/PassDriver.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

// The module of the linked program, once with each of the LLVM pointer modes in turn.
void buildAndVerify(Linker& linker, bool opaque_pointers)
{
    llvm::LLVMContext context;
    context.setOpaquePointers(opaque_pointers);
    llvm::Module module("fuzz", context);
    RuntimeFunctionSet runtime;
    int64_t heap_allocations = 0;
    linker.buildLLVMCode(module, module.getDataLayout(), runtime, &heap_allocations, false);
    std::string errors;
    llvm::raw_string_ostream stream(errors);
    if (llvm::verifyModule(module, &stream))
    {
        llvm::errs() << stream.str();
        abort();
    }
}

void writeOpenCLC(Linker& linker)
{
    EmitOpenCLCodeParams params;
    for (size_t i = 0; i < linker.top_level_defs.size(); ++i)
    {
        params.blocks.clear();
        linker.top_level_defs[i]->emitOpenCLC(params);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool unsafe : {false, true})
    {
        // The buffer and tokens outlive the tree; the Linker holds the definitions.
        const RefPtr<SourceBuffer> buffer = new SourceBuffer("fuzz", text);
        TokenList tokens;
        LangParser parser(false, false);
        NamedTypesMap named_types;
        std::vector<RefPtr<StructureType>> structure_types;
        int32_t order_number = 0;
        Linker linker(unsafe);
        try
        {
            Lexer::process(*buffer, tokens);
            const RefPtr<BufferRoot> root =
                parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
            linker.addTopLevelDefs(root->top_level_defs);
            PassDriver::Options options;
            options.allow_unsafe_operations = unsafe;
            PassDriver::runPasses(linker, options);
        }
        catch (const BaseException& e)
        {
            if (e.what().empty())
                abort();
            continue;
        }
        // Emission of what the passes accept; the build may refuse (a form it has no code for)
        // only with a message as well.
        for (const bool opaque : {false, true})
        {
            try
            {
                buildAndVerify(linker, opaque);
            }
            catch (const BaseException& e)
            {
                if (e.what().empty())
                    abort();
            }
            // Each build starts from undeclared functions.
            for (const ASTNodeRef& def : linker.top_level_defs)
                if (def->node_type == NodeType::FunctionDefinition)
                    static_cast<FunctionDefinition&>(*def).llvm_function = nullptr;
            for (const auto* list : {&linker.anon_functions, &linker.unique_functions})
                for (const RefPtr<FunctionDefinition>& def : *list)
                    def->llvm_function = nullptr;
        }
        try
        {
            writeOpenCLC(linker);
        }
        catch (const BaseException& e)
        {
            if (e.what().empty())
                abort();
        }
    }
    return 0;
}
