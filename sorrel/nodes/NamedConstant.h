#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <string>

namespace Sorrel
{

// A top-level [type] name = value: a name for a constant expression. Its value may use only
// functions and named constants of lower order numbers.
class NamedConstant final : public ASTNode
{
public:
    // location: the definition's first token. declared_type may be null.
    NamedConstant(const SourceLocation& location_, const TypeRef& declared_type_,
                  const std::string& name_, const ASTNodeRef& value_expr_, int32_t order_number_)
        : ASTNode(NodeType::NamedConstant, location_), declared_type(declared_type_), name(name_),
          value_expr(value_expr_), order_number(order_number_)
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

    TypeRef declared_type;
    std::string name;
    ASTNodeRef value_expr;
    // The position among the top-level items, numbered as function definitions are.
    int32_t order_number;
};

} // namespace Sorrel
