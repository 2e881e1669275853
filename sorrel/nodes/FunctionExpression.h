#pragma once

#include "sorrel/ast/ASTNode.h"

#include <string>
#include <vector>

namespace Sorrel
{

class FunctionDefinition;
class FunctionValue;

// A call: of a function by name (also a subscript x[i], a call of "elem", and a field access
// x.f, a call of the getter f), or of the function value an expression yields (f(a)(b)). The
// binding pass gives a named call its target; target is not counted, the Linker owns the
// definitions.
class FunctionExpression final : public ASTNode
{
public:
    // No name and no arguments: the parser's call of an expression, which fills get_func_expr
    // and args itself.
    explicit FunctionExpression(const SourceLocation& location_);
    // A call of the named function with one argument (field access, unary operators).
    FunctionExpression(const SourceLocation& location_, const std::string& name,
                       const ASTNodeRef& arg0);
    // A call of the named function with two arguments (subscripts, binary operators).
    FunctionExpression(const SourceLocation& location_, const std::string& name,
                       const ASTNodeRef& arg0, const ASTNodeRef& arg1);

    // The interpreted call. Throws "Function call level too deep, aborting." when 1001 calls are
    // active already, before any argument is evaluated; "Function is not bound." without a
    // target or callee expression; "Type error." when the callee's value is not a function
    // value. Errors of the arguments and of the called function pass unchanged; the argument
    // and frame stacks are back at their height after the call, whether it returns or throws.
    RefPtr<Value> exec(VMState& vmstate) override;
    // The target's return type; else the return type of the callee expression's function type
    // (another type throws "expression does not have function type." with the position text);
    // else null.
    TypeRef type() const override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    // Bound, with constant arguments; a call through a function value never is.
    bool isConstant() const override;
    // False only for a bound "elem" call whose index the bounds proof has not proven.
    bool provenDefined() const override;

    // The name of the callee variable, else static_function_name.
    std::string functionName() const;

    // Calls interpret at most this many nested calls; scene files reach the interpreter through
    // constant folding, and a deeper recursion would exhaust the thread's stack.
    static constexpr size_t max_call_depth = 1000;

    ASTNodeRef get_func_expr;
    std::vector<ASTNodeRef> args;
    std::string static_function_name;
    FunctionDefinition* target = nullptr;
    bool bounds_proven = false;
};

// The interpreted call of def with the argument values, as a call node makes it: the values in
// order and, for an anonymous function, the closure's captured values last (an empty structure
// without a closure); the stacks are back at their heights on leaving, also by an exception.
RefPtr<Value> invokeWithValues(VMState& vmstate, FunctionDefinition& def,
                               const FunctionValue* closure,
                               const std::vector<RefPtr<Value>>& values);

// A call of the function value with the argument values, checked against the call depth and
// counted against the state's step budget as a call node's is.
RefPtr<Value> interpretFunctionValueCall(VMState& vmstate, const FunctionValue& f,
                                         const std::vector<RefPtr<Value>>& values);

} // namespace Sorrel
