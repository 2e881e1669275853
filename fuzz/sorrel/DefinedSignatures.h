#pragma once

#include "sorrel/base/BaseException.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/LangParser.h"

#include <vector>

namespace SorrelFuzz
{

// The signatures of the buffer's definitions, from a parse of its own, to be a machine's entry
// points so that pruning leaves every function; none when the text does not parse.
inline std::vector<Sorrel::FunctionSignature> definedSignatures(const Sorrel::SourceBuffer& buffer)
{
    std::vector<Sorrel::FunctionSignature> signatures;
    try
    {
        Sorrel::TokenList tokens;
        Sorrel::Lexer::process(buffer, tokens);
        Sorrel::LangParser parser(false, false);
        Sorrel::NamedTypesMap named_types;
        std::vector<RefPtr<Sorrel::StructureType>> structure_types;
        int32_t order_number = 0;
        const RefPtr<Sorrel::BufferRoot> root =
            parser.parseBuffer(tokens, buffer, named_types, structure_types, order_number);
        for (const Sorrel::ASTNodeRef& node : root->top_level_defs)
            if (node->node_type == Sorrel::NodeType::FunctionDefinition)
                signatures.push_back(
                    static_cast<const Sorrel::FunctionDefinition&>(*node).signature);
    }
    catch (const Sorrel::BaseException&)
    {
    }
    return signatures;
}

} // namespace SorrelFuzz
