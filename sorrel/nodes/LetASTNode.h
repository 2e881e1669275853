#pragma once

#include "sorrel/ast/ASTNode.h"

#include <string>
#include <vector>

namespace Sorrel
{

// One name a let binds, with the type written for it, if any.
struct LetNodeVar
{
    std::string name;
    TypeRef declared_type; // may be null
};

// One binding of a let block: one name, or several that take the elements of a tuple value.
class LetASTNode final : public ASTNode
{
public:
    // location: the binding's first token.
    LetASTNode(const std::vector<LetNodeVar>& vars_, const ASTNodeRef& expr_,
               const SourceLocation& location_)
        : ASTNode(NodeType::LetASTNode, location_), expr(expr_), vars(vars_)
    {
    }

    // The value of expr, evaluated once per call frame of the state (and traced once).
    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    // The TypeCheck of the declared types against the value's; throws BaseException.
    void typeCheck() const;

    ASTNodeRef expr;
    std::vector<LetNodeVar> vars;
    // Set once the interpreter has traced this binding's value.
    bool trace_printed = false;
};

} // namespace Sorrel
