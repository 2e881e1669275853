/*
 * Declares the syntax tree node for a string constant, whose interpretation, source text and
 * emitted code are all derived from one stored byte string.
 */
#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// A string literal: its bytes after the lexer resolved the escapes.
class StringLiteral final : public ASTNode
{
public:
    StringLiteral(const std::string& value_, const SourceLocation& location_)
        : ASTNode(NodeType::StringLiteral, location_), value(value_)
    {
        // The value depends on no run-time state, in line with isConstant returning true.
        can_maybe_constant_fold = true;
    }

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    // Fixed at construction; its size becomes the length word in emitted code.
    const std::string value;
};

} // namespace Sorrel
