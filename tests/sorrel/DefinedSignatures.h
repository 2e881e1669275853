#pragma once

// The signatures of the functions some Sorrel source defines, for the tests, benchmarks and
// fuzzing harnesses that make a machine's entry points of them all, so that pruning keeps every
// function. Header only: it needs no test framework.

#include "sorrel/base/BaseException.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/LangParser.h"

#include <vector>

namespace SorrelTest
{

// In order, from a parse of their own as one compilation (a structure of one buffer known to
// the later ones); the parse stops at the first buffer that does not parse, whose error the
// machine reports in its turn.
inline std::vector<Sorrel::FunctionSignature>
definedSignatures(const std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers)
{
    std::vector<Sorrel::FunctionSignature> signatures;
    Sorrel::LangParser parser(false, false);
    Sorrel::NamedTypesMap named_types;
    std::vector<RefPtr<Sorrel::StructureType>> structure_types;
    int32_t order_number = 0;
    try
    {
        for (const RefPtr<Sorrel::SourceBuffer>& buffer : buffers)
        {
            Sorrel::TokenList tokens;
            Sorrel::Lexer::process(*buffer, tokens);
            const RefPtr<Sorrel::BufferRoot> root =
                parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
            for (const Sorrel::ASTNodeRef& node : root->top_level_defs)
                if (node->node_type == Sorrel::NodeType::FunctionDefinition)
                    signatures.push_back(
                        static_cast<const Sorrel::FunctionDefinition&>(*node).signature);
        }
    }
    catch (const Sorrel::BaseException&)
    {
    }
    return signatures;
}

} // namespace SorrelTest
