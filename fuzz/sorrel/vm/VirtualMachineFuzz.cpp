// Arbitrary bytes as the one source buffer of a machine, through the whole constructor with
// its native build: every function the text defines is an entry point, so that pruning leaves
// the most to compile. Made with and without the bounds proofs. A program may be refused only
// with a Sorrel::BaseException itself, carrying a message; anything else thrown, a crash, a
// hang (the replay's time limit) or a leak is a finding. The native code is not run.

#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/vm/VirtualMachine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Sorrel;

namespace
{

// The signatures of the text's definitions, from a parse of its own; none when it does not parse.
std::vector<FunctionSignature> definedSignatures(const RefPtr<SourceBuffer>& buffer)
{
    std::vector<FunctionSignature> signatures;
    try
    {
        TokenList tokens;
        Lexer::process(*buffer, tokens);
        LangParser parser(false, false);
        NamedTypesMap named_types;
        std::vector<RefPtr<StructureType>> structure_types;
        int32_t order_number = 0;
        const RefPtr<BufferRoot> root =
            parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
        for (const ASTNodeRef& node : root->top_level_defs)
            if (node->node_type == NodeType::FunctionDefinition)
                signatures.push_back(static_cast<const FunctionDefinition&>(*node).signature);
    }
    catch (const BaseException&)
    {
    }
    return signatures;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RefPtr<SourceBuffer> buffer =
        new SourceBuffer("fuzz", std::string(reinterpret_cast<const char*>(data), size));
    VMConstructionArgs args;
    args.sources.push_back(buffer);
    args.entry_points = definedSignatures(buffer);
    for (const bool skip_proofs : {false, true})
    {
        args.skip_bounds_proofs = skip_proofs;
        try
        {
            const VirtualMachine vm(args);
        }
        catch (const BaseException& e)
        {
            if (e.what().empty() || typeid(e) != typeid(BaseException))
                abort();
        }
    }
    return 0;
}
