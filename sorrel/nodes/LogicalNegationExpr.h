/*
 * Declares the syntax tree node for a negation, which owns a reference to one operand and derives
 * its value, type and code from it.
 */
#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// !a, on bools.
class LogicalNegationExpr final : public ASTNode
{
public:
    // location: the operator's.
    LogicalNegationExpr(const ASTNodeRef& expr_, const SourceLocation& location_)
        : ASTNode(NodeType::LogicalNegationExpr, location_), expr(expr_)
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

    // Not const, because traverse hands its address to the shared operand walk, through which a
    // pass can put another node here.
    ASTNodeRef expr;
};

} // namespace Sorrel
