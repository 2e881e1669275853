#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/nodes/LetASTNode.h"

#include <vector>

namespace Sorrel
{

// let bindings in expr: the names the lets bind are visible in expr and in the lets after
// their own. A block may hold no lets.
class LetBlock final : public ASTNode
{
public:
    // location: the "let".
    LetBlock(const SourceLocation& location_, const std::vector<RefPtr<LetASTNode>>& lets_,
             const ASTNodeRef& expr_)
        : ASTNode(NodeType::LetBlock, location_), lets(lets_), expr(expr_)
    {
    }
    // The value first, then the lets from last to first.
    ~LetBlock() override;

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    std::vector<RefPtr<LetASTNode>> lets;
    ASTNodeRef expr;
};

} // namespace Sorrel
