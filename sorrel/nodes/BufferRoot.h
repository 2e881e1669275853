#pragma once

#include "sorrel/ast/ASTNode.h"

#include <vector>

namespace Sorrel
{

// The root of one parsed source buffer: its function definitions (a structure's constructor and
// field getters among them) and named constants, in source order.
class BufferRoot final : public ASTNode
{
public:
    // location: character index 0 of the buffer.
    explicit BufferRoot(const SourceLocation& location_) : ASTNode(NodeType::BufferRoot, location_)
    {
    }

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    // Starts from an empty stack: the root encloses nothing.
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    std::vector<ASTNodeRef> top_level_defs;
};

} // namespace Sorrel
