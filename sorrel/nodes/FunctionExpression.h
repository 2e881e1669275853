#pragma once

#include "sorrel/ast/ASTNode.h"

#include <string>
#include <vector>

namespace Sorrel
{

class FunctionDefinition;
class FunctionValue;
class Linker;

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
    // Binding (a call named by its callee variable, bound by signature with the literal
    // retries, its built-in specialised from its constant arguments), the type check of a call
    // of a function value, folding, inlining and substitution of its arguments, reachability and
    // call counting.
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    // Field getters and tuple elements in place; any other target by a call of its function;
    // a function value by a call of its closure's function with the captured variables last.
    // The arguments the call made are released after it.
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

    // Binds a named call that has no target yet and whose argument types are all known: the
    // Linker's answer for the signature, else for the signature with its exact integer literals
    // read as double or float (in the Linker's order), those literals then replaced. A bound
    // call counts one more call of its target.
    void bindByName(Linker& linker, TraversalPayload& payload);
    // The retries: the integer literal arguments that convert exactly, typed float (double).
    void bindWithFloatLiterals(Linker& linker, const std::vector<TypeRef>& arg_types,
                               int32_t effective_order_num);
    void bindWithDoubleLiterals(Linker& linker, const std::vector<TypeRef>& arg_types,
                                int32_t effective_order_num);

    // The definition the call calls: its target; else the anonymous function its callee is, or
    // that a let it names holds (through chains of lets), or the global function it names;
    // else null.
    FunctionDefinition* calledDefinition() const;

    // CheckInDomain, with this call on top of the stack: the index of an "elem" on an array, a
    // vector or a varray literal and of an "update", and the argument of "toInt32", proven in
    // range from constants and the enclosing conditions; throws BaseException with the call's
    // position text when that fails. Other calls need no proof.
    void proveBounds(const NodeStack& stack);

    // Calls interpret at most this many nested calls; scene files reach the interpreter through
    // constant folding, and a deeper recursion would exhaust the thread's stack.
    static constexpr size_t max_call_depth = 1000;

    ASTNodeRef get_func_expr;
    std::vector<ASTNodeRef> args;
    std::string static_function_name;
    FunctionDefinition* target = nullptr;
    bool bounds_proven = false;

private:
    // BindVariables on a bound call: the mask of a shuffle, the index and result type of a
    // tuple element, the function of a map or fold, from their constant arguments.
    void specialiseBuiltIn();
    // BindVariables with check_bindings on a call left without a target: throws.
    void reportUnbound(const TraversalPayload& payload) const;
    // TypeCheck of a call of a function value.
    void typeCheckValueCall() const;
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
