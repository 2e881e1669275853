#pragma once

#include "sorrel/ast/ASTNode.h"

namespace Sorrel
{

// A real literal of double precision: the parser's "d" literals and, under the option that
// makes them double, the unsuffixed ones.
class DoubleLiteral final : public ASTNode
{
public:
    DoubleLiteral(double value_, const SourceLocation& location_)
        : ASTNode(NodeType::DoubleLiteral, location_), value(value_)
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

    const double value;

private:
    std::string decimalText() const;
};

} // namespace Sorrel
