#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// a * b, on integers, floats, doubles and vectors of them, and a vector times a scalar of its
// element type. Operators on structures become calls of the user's operator function in the
// first binding pass.
class MulExpression final : public ASTNode
{
public:
    // location: the operator's.
    MulExpression(const ASTNodeRef& a_, const ASTNodeRef& b_, const SourceLocation& location_)
        : ASTNode(NodeType::MulExpression, location_), a(a_), b(b_)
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

    ASTNodeRef a;
    ASTNodeRef b;
    // The result type, kept from the first type() that has one; not carried into copies.
    mutable TypeRef cached_type;
};

} // namespace Sorrel
