#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <string>

namespace Sorrel
{

class FunctionDefinition;
class LetASTNode;
class NamedConstant;

// A name in an expression. The binding pass finds what it names, from the innermost scope
// outward: a let variable, an argument of an enclosing function (captured when an anonymous
// function lies between), a top-level function used as a value, or a named constant. The
// pointers are not counted: what they name is owned by the tree or the Linker and outlives the
// variable's use.
class Variable final : public ASTNode
{
public:
    enum BindingType : int32_t
    {
        unbound = 0,
        bound_to_let = 1,
        bound_to_arg = 2,
        bound_to_function = 3,
        bound_to_named_constant = 4
    };

    Variable(const std::string& name_, const SourceLocation& location_)
        : ASTNode(NodeType::Variable, location_), name(name_)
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

    // BindVariables: the scope lookup, then the Linker's functions and named constants; throws
    // BaseException with the position when the name is ambiguous or names nothing visible.
    void bind(TraversalPayload& payload, NodeStack& stack);

    std::string name;
    int32_t binding_type = unbound;
    // bound_to_arg: the function whose argument it is; bound_to_function: the function.
    FunctionDefinition* bound_function = nullptr;
    LetASTNode* bound_let_node = nullptr;
    NamedConstant* bound_named_constant = nullptr;
    int32_t arg_index = -1;
    // -1 where the variable is read in the scope that defines it; otherwise its index in the
    // captured variables of the innermost enclosing (anonymous) function.
    int32_t free_index = -1;
    // The name's position among the let's variables.
    int32_t let_var_index = -1;
};

} // namespace Sorrel
