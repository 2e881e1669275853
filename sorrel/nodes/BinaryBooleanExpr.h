/*
 * Declares the node for the two boolean operators, which keeps its operator fixed for life while
 * its operand slots stay replaceable by the traversal passes.
 */
#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>

namespace Sorrel
{

// a && b and a || b. Interpretation and compiled code evaluate both operands.
class BinaryBooleanExpr final : public ASTNode
{
public:
    // op is stored as a plain int32_t, so it can hold other values; exec then returns a null value
    // and emitLLVMCode throws.
    enum Op : int32_t
    {
        AND = 0,
        OR = 1
    };

    // location: the operator's.
    BinaryBooleanExpr(int32_t op_, const ASTNodeRef& a_, const ASTNodeRef& b_,
                      const SourceLocation& location_)
        : ASTNode(NodeType::BinaryBooleanExpr, location_), op(op_), a(a_), b(b_)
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

    const int32_t op;
    // Not const, because traverse passes the addresses of both slots to traverseOperands, which
    // may put another node in them.
    ASTNodeRef a;
    ASTNodeRef b;
};

} // namespace Sorrel
