#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// -a, on floats, doubles, signed integers and vectors of them. On a structure it becomes a call
// of op_unary_minus in the first binding pass.
class UnaryMinusExpression final : public ASTNode
{
public:
    // location: the operator's.
    UnaryMinusExpression(const ASTNodeRef& expr_, const SourceLocation& location_)
        : ASTNode(NodeType::UnaryMinusExpression, location_), expr(expr_)
    {
    }

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    ASTNodeRef expr;
};

} // namespace Sorrel
