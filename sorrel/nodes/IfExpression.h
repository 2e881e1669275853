#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// if condition then then_expr else else_expr (also written c ? a : b, if c a else b and
// if(c, a, b)): the value of the branch the bool condition selects. Both branches are always
// present.
class IfExpression final : public ASTNode
{
public:
    IfExpression(const SourceLocation& location_, const ASTNodeRef& condition_,
                 const ASTNodeRef& then_expr_, const ASTNodeRef& else_expr_)
        : ASTNode(NodeType::IfExpression, location_), condition(condition_), then_expr(then_expr_),
          else_expr(else_expr_)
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
    bool provenDefined() const override { return false; }

    ASTNodeRef condition;
    ASTNodeRef then_expr;
    ASTNodeRef else_expr;
};

} // namespace Sorrel
