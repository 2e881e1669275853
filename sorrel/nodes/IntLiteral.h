#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>

namespace Sorrel
{

// An integer literal of 16, 32 or 64 bits, signed or unsigned. The parser makes only values
// that the width holds (a hexadecimal literal already read as its bit pattern at the width).
class IntLiteral final : public ASTNode
{
public:
    IntLiteral(int64_t value_, int32_t num_bits_, bool is_signed_, const SourceLocation& location_)
        : ASTNode(NodeType::IntLiteral, location_), value(value_), num_bits(num_bits_),
          is_signed(is_signed_)
    {
        can_maybe_constant_fold = true;
    }

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    const int64_t value;
    const int32_t num_bits;
    const bool is_signed;
};

} // namespace Sorrel
