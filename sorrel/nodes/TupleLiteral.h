#pragma once

#include "sorrel/ast/ASTNode.h"

#include <vector>

namespace Sorrel
{

// A tuple literal: (e0, e1, ...) or [e0, e1, ...]t. Never empty.
class TupleLiteral final : public ASTNode
{
public:
    // No element throws BaseException "Tuple literal can't be empty." with the literal's
    // position text.
    TupleLiteral(const std::vector<ASTNodeRef>& elements_, const SourceLocation& location_);

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    std::vector<ASTNodeRef> elements;
};

} // namespace Sorrel
