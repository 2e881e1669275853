/*
 * Turns shader text into a tree that a rewrite can change, and the tree back into text. The
 * constructor lexes and parses, visitAll lets a visitor edit the tree in place, and print shows
 * whatever state the tree is in, so it belongs after the visits.
 */
#include "renderer/shaders/ShaderSourceText.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/parser/LangParser.h"

ParsedShaderText::ParsedShaderText(const std::string& text, const std::string& buffer_name)
    : buffer(new Sorrel::SourceBuffer(buffer_name, text))
{
    Sorrel::TokenList tokens;
    Sorrel::Lexer::process(*buffer, tokens);
    // Unsuffixed reals and the type name "real" mean float.
    Sorrel::LangParser parser(false, false);
    Sorrel::NamedTypesMap named_types;
    int32_t order_number = 0;
    root = parser.parseBuffer(tokens, *buffer, named_types, structures, order_number);
}

void ParsedShaderText::visitAll(const RefPtr<Sorrel::ASTNodeVisitor>& visitor)
{
    // One payload serves the whole pass, so what a visitor leaves in it carries over to the next
    // item.
    Sorrel::TraversalPayload payload(Sorrel::TraversalPayload::CustomVisit);
    payload.ast_visitor = visitor;
    for (const Sorrel::ASTNodeRef& item : root->top_level_defs)
    {
        Sorrel::NodeStack stack;
        item->traverse(payload, stack);
    }
}

std::string ParsedShaderText::print() const
{
    std::string text;
    for (const RefPtr<Sorrel::StructureType>& s : structures)
        text += s->definitionString() + "\n";
    for (const Sorrel::ASTNodeRef& item : root->top_level_defs)
    {
        // The node type is tested first because the cast is valid only for a function definition.
        if (item->node_type == Sorrel::NodeType::FunctionDefinition &&
            static_cast<const Sorrel::FunctionDefinition&>(*item).body.isNull())
            continue;
        text += item->sourceString() + "\n\n";
    }
    return text;
}
