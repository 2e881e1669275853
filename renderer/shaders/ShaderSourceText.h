#pragma once

#include "sorrel/ast/ASTNodeVisitor.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/types/StructureType.h"

#include <string>
#include <vector>

// The frame of the source-to-source rewrites of shader text: parse the text as a buffer (named
// "source" unless given another name), change the tree in one custom-visit pass, print it back.
// Comments and layout do not survive. Errors of the lexer and parser pass out unchanged, with their
// position in "source".
struct ParsedShaderText
{
    explicit ParsedShaderText(const std::string& text, const std::string& buffer_name = "source");

    // Every top-level item with the visitor, in order, each from an empty stack.
    void visitAll(const RefPtr<Sorrel::ASTNodeVisitor>& visitor);

    // The structure definitions in order of definition, each followed by an empty line, then
    // every item that has source text (function definitions with a body and named constants),
    // each followed by an empty line. Constructors and field getters come back with their
    // structures.
    std::string print() const;

    RefPtr<Sorrel::SourceBuffer> buffer;
    RefPtr<Sorrel::BufferRoot> root;
    std::vector<RefPtr<Sorrel::StructureType>> structures;
};
