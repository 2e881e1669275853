#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

class Int;

// a / b, on integer, float and double scalars. Operators on structures become calls of the user's
// operator function in the first binding pass.
class DivExpression final : public ASTNode
{
public:
    // location: the operator's.
    DivExpression(const ASTNodeRef& a_, const ASTNodeRef& b_, const SourceLocation& location_)
        : ASTNode(NodeType::DivExpression, location_), a(a_), b(b_)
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

    // CheckInDomain for an integer division of the type, with this node on top of the stack:
    // "Integer division by zero." for a constant zero divisor, "Failed to prove divisor is !=
    // 0." for a divisor whose range holds 0; for a signed type, "Failed to prove division is
    // not " + the width's minimum + " / -1.  (INT_MIN / -1)" unless the dividend cannot be that
    // minimum or the divisor cannot be -1. Each message ends with the node's position text.
    void proveDivisorNonZero(const NodeStack& stack, const Int& type);
    void proveNoIntMinDivMinusOne(const NodeStack& stack, const Int& type);

    ASTNodeRef a;
    ASTNodeRef b;
    // The result type, kept from the first type() that has one; not carried into copies.
    mutable TypeRef cached_type;
};

} // namespace Sorrel
