#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>

namespace Sorrel
{

// The integer bit operators a & b, a | b, a ^ b, a << b and a >> b.
class BinaryBitwiseExpression final : public ASTNode
{
public:
    enum Op : int32_t
    {
        BITWISE_AND = 0,
        BITWISE_OR = 1,
        BITWISE_XOR = 2,
        LEFT_SHIFT = 3,
        RIGHT_SHIFT = 4
    };

    // location: the operator's.
    BinaryBitwiseExpression(int32_t op_, const ASTNodeRef& a_, const ASTNodeRef& b_,
                            const SourceLocation& location_)
        : ASTNode(NodeType::BinaryBitwiseExpression, location_), op(op_), a(a_), b(b_)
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

    // The operator as written: "&", "|", "^", "<<", ">>"; empty for a kind not listed.
    static const char* operatorText(int32_t op);

    const int32_t op;
    ASTNodeRef a;
    ASTNodeRef b;
};

} // namespace Sorrel
