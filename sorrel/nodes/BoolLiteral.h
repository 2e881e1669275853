/*
 * Declares the boolean literal node, immutable after construction and without children, so it
 * declares no traverse of its own.
 */
#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// true or false.
class BoolLiteral final : public ASTNode
{
public:
    BoolLiteral(bool value_, const SourceLocation& location_)
        : ASTNode(NodeType::BoolLiteral, location_), value(value_)
    {
        // A literal is foldable from the start; an operator node becomes foldable in
        // ConstantFolding only when all its operands are.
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

    const bool value;
};

} // namespace Sorrel
