// What a call does in each pass: its binding by name and signature, the specialisation of the
// built-ins that depend on a constant argument, the type check of a call of a function value,
// and its part in folding, inlining, substitution, reachability and call counting.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/builtins/VectorBuiltIns.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

namespace
{

// Whether the name is in scope at the call as something other than a function: a parameter of
// function type of an enclosing function, a let of an enclosing let block that the call can
// see, or a named constant that comes before what is being traversed. Stack: the enclosing
// nodes, outermost first, the call not among them.
bool namesAValue(const std::string& name, const NodeStack& stack, const ASTNode& call,
                 const TraversalPayload& payload)
{
    // Counting down with i-- > 0 ends at 0 without wrapping the unsigned index, and an empty stack
    // runs no round. Every match gives the same answer, so the first one found is enough.
    for (size_t i = stack.size(); i-- > 0;)
    {
        const ASTNode* node = stack[i];
        if (node->node_type == NodeType::FunctionDefinition)
        {
            // A parameter of another type does not count: with a parameter x of integer type, a
            // call x(1) still looks for a function named x.
            for (const FunctionParameter& p : static_cast<const FunctionDefinition&>(*node).parameters)
                if (p.name == name && p.type.nonNull() && p.type->type_code == TypeCode::Function)
                    return true;
        }
        else if (node->node_type == NodeType::LetBlock)
        {
            const LetBlock& block = static_cast<const LetBlock&>(*node);
            // The child of the block on the path to the call. With lets a and b and the call
            // inside b's value, the stack holds the block and then b, so inner is b: a is searched
            // and the loop stops at b. When the call is in the block's own expression, inner is no
            // let and all the lets are searched.
            const ASTNode* inner = i + 1 < stack.size() ? stack[i + 1] : &call;
            for (const RefPtr<LetASTNode>& let : block.lets)
            {
                // Inside a let's own value only the lets before it are in scope.
                if (let.getPointer() == inner)
                    break;
                // A let variable hides a function of the same name whatever its type, unlike a
                // parameter, whose type is tested above.
                for (const LetNodeVar& var : let->vars)
                    if (var.name == name)
                        return true;
            }
        }
    }
    if (payload.linker == nullptr)
        return false;
    // Named constants are looked at last, once no enclosing parameter or let has matched.
    const auto constant = payload.linker->named_constant_map.find(name);
    if (constant == payload.linker->named_constant_map.end())
        return false;
    // The comparison is strict, so a constant does not see itself: while the constant with order
    // number 5 is traversed, 4 is visible and 5 is not. The functions on the stack set their own
    // limit as well, and both tests must pass.
    const int32_t order = constant->second->order_number;
    return (payload.current_named_constant == nullptr ||
            order < payload.current_named_constant->order_number) &&
           isDefinedBeforeStackFunctions(payload.func_def_stack, order);
}

// A constant argument's value, interpreted with the folding budget; a failure becomes
// prefix + its message.
template <class Check> void evaluateGuarded(ASTNode& arg, const std::string& prefix, Check check)
{
    // The check runs inside the try, so its own exceptions get the prefix too: a mask of the wrong
    // kind reports "Failed to eval second arg of shuffle: Type error.". Exceptions of other
    // classes pass through unchanged.
    try
    {
        // Without the step limit, an argument that calls a function which does not end would hang
        // the compilation.
        VMState state;
        state.steps_left = default_fold_step_budget;
        check(arg.exec(state));
    }
    catch (const BaseException& e)
    {
        throw BaseException(prefix + e.what());
    }
}

// Plain digits with no suffix; the caller adds 1 first, so the first argument is reported as 1.
std::string ordinal(size_t i)
{
    return StringUtils::toString(uint64_t(i));
}

} // namespace

// The callee is settled before the call goes on the stack, because namesAValue expects the call
// not to be there and a callee turned into a direct target must not be traversed. Callee and
// arguments come next, so the switch works on children that this pass has already handled. Its
// cases leave by break, not return, since the pop at the end has to match the push.
void FunctionExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    const int32_t op = payload.operation;
    if (op == TraversalPayload::CustomVisit && payload.ast_visitor.nonNull())
        payload.ast_visitor->visit(*this, payload);

    if (op == TraversalPayload::BindVariables && get_func_expr.nonNull() &&
        get_func_expr->node_type == NodeType::Variable)
    {
        // Both branches clear get_func_expr, and from then on the rest of the class treats the
        // call as one by name: typeCheckValueCall returns at once, and reportUnbound applies if no
        // target is found.
        Variable& callee = static_cast<Variable&>(*get_func_expr);
        // A name that is not a value in scope names a function: the call binds by signature.
        if (callee.binding_type == Variable::unbound &&
            !namesAValue(callee.name, stack, *this, payload))
        {
            static_function_name = callee.name;
            get_func_expr = ASTNodeRef();
        }
        // A value that is a global function (an argument substituted by inlining) is called
        // directly.
        else if (!target && callee.binding_type == Variable::bound_to_function)
        {
            // The call is counted here because bindByName returns early once a target is set and
            // would not count it.
            target = callee.bound_function;
            static_function_name = target->signature.name;
            ++target->bound_call_count;
            get_func_expr = ASTNodeRef();
        }
    }

    stack.push_back(this);
    if (get_func_expr.nonNull())
        get_func_expr->traverse(payload, stack);
    for (size_t i = 0; i < args.size(); ++i)
        args[i]->traverse(payload, stack);

    switch (op)
    {
    case TraversalPayload::BindVariables:
    {
        // Runs before binding because it can replace an argument node, and the types of the
        // arguments as they stand afterwards form the signature that is looked up.
        for (ASTNodeRef& arg : args)
            convertOverloadedOperators(arg, payload, stack);
        // Only the innermost function on the stack is asked. A call in the body of a generic
        // function stays unbound here, while one outside every function, as in a named constant,
        // is bound.
        if (payload.linker != nullptr &&
            (payload.func_def_stack.empty() || !payload.func_def_stack.back()->isGenericFunction()))
            bindByName(*payload.linker, payload);
        // Runs in every binding pass once there is a target, not just in the one that found it, so
        // the setting follows the argument as it stands in that pass.
        if (target)
            specialiseBuiltIn();
        // Without check_bindings an unbound call is no error, which lets bindByName leave a call
        // whose argument types are still unknown to a later pass.
        if (payload.check_bindings && get_func_expr.isNull() && !target)
            reportUnbound(payload);
        break;
    }
    case TraversalPayload::TypeCheck:
        typeCheckValueCall();
        break;
    case TraversalPayload::CheckInDomain:
        // A failed proof leaves by exception, so the flag below is set only after proveBounds has
        // returned.
        proveBounds(stack);
        bounds_proven = true;
        break;
    case TraversalPayload::ConstantFolding:
    {
        // A call of a function value with no direct target is not folded, and its arguments are
        // not offered for folding here either.
        if (!target)
        {
            can_maybe_constant_fold = false;
            break;
        }
        bool all = true;
        // The call stands to the left of && so that every argument is visited. Written the other
        // way round, the first argument that cannot be folded would stop the folding of those
        // after it.
        for (ASTNodeRef& arg : args)
            all = checkFoldExpression(arg, payload) && all;
        can_maybe_constant_fold = all;
        break;
    }
    case TraversalPayload::InlineFunctionCalls:
        for (ASTNodeRef& arg : args)
            checkInlineExpression(arg, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        // The callee is substituted as well as the arguments. If a variable bound to a global
        // function takes its place, the next binding pass makes the call direct.
        if (get_func_expr.nonNull())
            checkSubstituteVariable(get_func_expr, payload);
        for (ASTNodeRef& arg : args)
            checkSubstituteVariable(arg, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        for (ASTNodeRef& arg : args)
            checkRemoveEmptyLetBlock(arg, payload, stack);
        break;
    case TraversalPayload::ComputeAliveFunctions:
        if (target)
        {
            // Every called target is marked reachable, but one already processed is not queued
            // again; otherwise functions that call each other could queue one another without end.
            payload.reachable_nodes.insert(target);
            if (payload.processed_nodes.count(target) == 0)
                payload.nodes_to_process.push_back(target);
        }
        break;
    case TraversalPayload::CountFunctionCalls:
        // Counts a call through a let too, since calledDefinition follows the variable to its
        // function. A call whose function is not known statically is not counted.
        if (FunctionDefinition* called = calledDefinition())
            ++payload.calls_to_func_count[called];
        break;
    default:
        break;
    }
    stack.pop_back();
}

// Finds the function without evaluating anything, or gives null if the tree does not tell, as for
// a parameter of function type. With let f = g and let h = f, where g is a global function, the
// callee h leads to f, then to g, whose variable is bound to the function.
FunctionDefinition* FunctionExpression::calledDefinition() const
{
    if (target)
        return target;
    const ASTNode* callee = get_func_expr.getPointer();
    // Lets are followed to their values; a chain of lets is as long as the tree.
    while (callee != nullptr)
    {
        if (callee->node_type == NodeType::FunctionDefinition)
            return const_cast<FunctionDefinition*>(static_cast<const FunctionDefinition*>(callee));
        if (callee->node_type != NodeType::Variable)
            return nullptr;
        const Variable& v = static_cast<const Variable&>(*callee);
        if (v.binding_type == Variable::bound_to_function)
            return v.bound_function;
        // A let of several variables takes its value apart, so its expression is not the value of
        // the one variable being followed.
        if (v.binding_type != Variable::bound_to_let || v.bound_let_node == nullptr ||
            v.bound_let_node->vars.size() != 1)
            return nullptr;
        callee = v.bound_let_node->expr.getPointer();
    }
    return nullptr;
}

// Tries the exact argument types first and reinterprets integer literals only if that finds
// nothing, so an overload that takes integers wins over one that takes reals. A call that stays
// unbound keeps its arguments unchanged and can be tried again.
void FunctionExpression::bindByName(Linker& linker, TraversalPayload& payload)
{
    // An empty name means a call of a function value, which has no signature to look up.
    if (static_function_name.empty() || target)
        return;
    std::vector<TypeRef> arg_types;
    arg_types.reserve(args.size());
    for (const ASTNodeRef& arg : args)
    {
        arg_types.push_back(arg->type());
        if (arg_types.back().isNull())
            return; // Bound in a later pass, once the types are known.
    }
    // The same order number goes to the first lookup and to both retries, so a retry cannot reach
    // a function that the first lookup was not allowed to see.
    const int32_t order = effectiveOrderNumber(payload);
    target = linker
                 .findMatchingFunction(FunctionSignature(static_function_name, arg_types), location,
                                       order)
                 .getPointer();
    if (!target)
    {
        // The order decides between overloads. For f(1) with both f(float) and f(double) defined,
        // the flag selects f(double), and without it f(float) is taken. The second helper does
        // nothing once the first has set the target.
        if (linker.try_coerce_int_to_double_first)
        {
            bindWithDoubleLiterals(linker, arg_types, order);
            bindWithFloatLiterals(linker, arg_types, order);
        }
        else
        {
            bindWithFloatLiterals(linker, arg_types, order);
            bindWithDoubleLiterals(linker, arg_types, order);
        }
    }
    // The one place that counts a call bound by name, whether by exact types or by a retry; the
    // retry helpers do not count.
    if (target)
        ++target->bound_call_count;
}

namespace
{

// The retry with the exact integer literal arguments typed Real; they become Literal nodes of
// their values once the call is bound.
template <class Real, class Literal, class Exactness>
FunctionDefinition* bindWithRealLiterals(Linker& linker, const FunctionExpression& call,
                                         std::vector<ASTNodeRef>& args,
                                         const std::vector<TypeRef>& arg_types,
                                         int32_t effective_order_num, Exactness exactness)
{
    // Works on a copy, and args is untouched until a function is found, so a failed retry leaves
    // the integer literals in place for the next one.
    std::vector<TypeRef> types = arg_types;
    bool any = false;
    // All exact literals change type together: g(1, 2) is retried with two reals, not with one
    // real and one integer. A literal that the real type cannot hold exactly keeps its integer
    // type, as 16777217 does for a 32-bit float. Only literal nodes qualify, so 1 + 2 is left
    // alone.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i]->node_type == NodeType::IntLiteral &&
            exactness(static_cast<const IntLiteral&>(*args[i]).value).first)
        {
            types[i] = new Real();
            any = true;
        }
    if (!any)
        return nullptr; // The same signature again: it found nothing.
    FunctionDefinition* target =
        linker
            .findMatchingFunction(FunctionSignature(call.static_function_name, types),
                                  call.location, effective_order_num)
            .getPointer();
    if (target == nullptr)
        return nullptr;
    // Repeats the test of the first loop, so exactly the arguments that were retyped become real
    // literals and the nodes agree with the signature that matched.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i]->node_type == NodeType::IntLiteral)
        {
            const IntLiteral& literal = static_cast<const IntLiteral&>(*args[i]);
            const auto exact = exactness(literal.value);
            if (exact.first)
            {
                const SourceLocation at = literal.location;
                args[i] = new Literal(exact.second, at);
            }
        }
    return target;
}

} // namespace

// The test of target makes this a no-op after a successful retry, so bindByName can call both
// helpers in a row without checking between them.
void FunctionExpression::bindWithFloatLiterals(Linker& linker, const std::vector<TypeRef>& arg_types,
                                               int32_t effective_order_num)
{
    if (!target)
        target = bindWithRealLiterals<Float, FloatLiteral>(linker, *this, args, arg_types,
                                                           effective_order_num,
                                                           isIntExactlyRepresentableAsFloat);
}

void FunctionExpression::bindWithDoubleLiterals(Linker& linker,
                                                const std::vector<TypeRef>& arg_types,
                                                int32_t effective_order_num)
{
    if (!target)
        target = bindWithRealLiterals<Double, DoubleLiteral>(linker, *this, args, arg_types,
                                                             effective_order_num,
                                                             isIntExactlyRepresentableAsDouble);
}

// By the target's built-in kind, not its name: a user's function named "shuffle..." or "fold"
// has no built-in to specialise.
void FunctionExpression::specialiseBuiltIn()
{
    if (target->builtin_impl.isNull())
        return;
    // What is derived below is stored in the target's implementation object and not in this call.
    BuiltInFunctionImpl& impl = *target->builtin_impl;
    switch (impl.kind)
    {
    case BuiltInKind::Shuffle:
    {
        // Tested before the evaluation, so a mask that depends on a run-time value gets this
        // message and not an interpreter failure.
        if (args.size() < 2 || !args[1]->isConstant())
            throw BaseException("Second arg to shuffle must be constant");
        evaluateGuarded(
            *args[1], "Failed to eval second arg of shuffle: ",
            [&](const ValueRef& v)
            {
                if (v.isNull() || v->kind != VectorValue::KIND)
                    throw BaseException("Type error.");
                std::vector<int32_t> mask;
                for (const ValueRef& lane : static_cast<const VectorValue&>(*v).elements)
                {
                    if (lane.isNull() || lane->kind != IntValue::KIND)
                        throw BaseException("Element in shuffle mask was not an integer.");
                    mask.push_back(static_cast<int32_t>(static_cast<const IntValue&>(*lane).value));
                }
                static_cast<ShuffleBuiltInFunc&>(impl).setShuffleMask(mask);
            });
        break;
    }
    case BuiltInKind::GetTupleElement:
    {
        GetTupleElementBuiltInFunc& elem = static_cast<GetTupleElementBuiltInFunc&>(impl);
        if (args.size() < 2 || !args[1]->isConstant())
            throw BaseException("Second arg to elem(tuple, i) must be constant");
        // The lambda overwrites this; -1 would fail the range test below.
        int64_t index = -1;
        evaluateGuarded(*args[1], "Failed to eval second arg of elem(tuple, i): ",
                        [&](const ValueRef& v)
                        {
                            if (v.isNull() || v->kind != IntValue::KIND)
                                throw BaseException("Type error.");
                            // The type decides how the stored bits read as an index. If it is not
                            // known yet, the raw value is used.
                            const TypeRef t = args[1]->type();
                            index = t.nonNull()
                                        ? BuiltInSupport::indexValue(
                                              static_cast<const IntValue&>(*v), *t)
                                        : static_cast<const IntValue&>(*v).value;
                        });
        // Outside evaluateGuarded, so the message carries the call's position and no prefix. A
        // tuple of two elements accepts 0 and 1 and rejects 2. The negative test comes first
        // because the cast to unsigned is meant only for values from 0 up.
        const std::vector<TypeRef>& elements = elem.tuple_type->component_types;
        if (index < 0 || uint64_t(index) >= elements.size())
            throw BaseException("Second argument to tuple elem() function is out of range." +
                                errorContext(*this));
        elem.setIndex(static_cast<uint32_t>(index));
        // The result type depends on the index: for a tuple of an int and a float, index 1 makes
        // it float. It has to be recorded here because the argument types alone do not determine
        // it.
        target->explicit_return_type = elements[size_t(index)];
        break;
    }
    case BuiltInKind::ArrayFold:
    case BuiltInKind::ArrayMap:
    {
        const bool fold = impl.kind == BuiltInKind::ArrayFold;
        if (args.empty())
            break;
        evaluateGuarded(*args[0],
                        fold ? "Failed to eval first arg of fold " : "Failed to eval first arg of map ",
                        [&](const ValueRef& v)
                        {
                            if (v.isNull() || v->kind != FunctionValue::KIND)
                                throw BaseException("Type error.");
                            // Only the definition is passed on. The fold uses it to recognise a
                            // function whose body is a single update of the state.
                            FunctionDefinition* f = static_cast<const FunctionValue&>(*v).definition;
                            if (fold)
                                static_cast<ArrayFoldBuiltInFunc&>(impl).setSpecialisedFunction(f);
                            else
                                static_cast<ArrayMapBuiltInFunc&>(impl).setSpecialisedFunction(f);
                        });
        break;
    }
    default:
        break;
    }
}

// Always ends in an exception. An argument of unknown type is reported by itself, since no
// signature can be written without it and the unknown type may be why the call did not bind.
void FunctionExpression::reportUnbound(const TraversalPayload& payload) const
{
    std::vector<TypeRef> arg_types;
    for (size_t i = 0; i < args.size(); ++i)
    {
        arg_types.push_back(args[i]->type());
        if (arg_types.back().isNull())
            throw BaseException("Failed to find function '" + static_function_name + "', argument " +
                                ordinal(i + 1) + " had unknown type." + errorContext(*this));
    }
    std::string message = "Failed to find function '" +
                          FunctionSignature(static_function_name, arg_types).toString() + "'." +
                          errorContext(*this);
    // Overloads that exist under the name are listed, which tells a wrong argument type from a
    // misspelt name; with none, that part is left out.
    std::vector<RefPtr<FunctionDefinition>> others;
    if (payload.linker != nullptr)
        payload.linker->getFuncsWithName(static_function_name, others);
    if (!others.empty())
    {
        message += "\nOther functions with the same name: \n";
        for (const RefPtr<FunctionDefinition>& f : others)
            message += f->signature.toString() + "\n";
    }
    throw BaseException(message);
}

// A named call was matched by its signature; a call of a function value is checked against the
// value's function type. The messages point at the callee expression.
void FunctionExpression::typeCheckValueCall() const
{
    if (get_func_expr.isNull())
        return;
    // The tests build on one another: the type is known before its code is read, it is a function
    // type before the cast, and the counts agree before arg_types is indexed with the argument's
    // position.
    const std::string position = errorContext(*get_func_expr);
    const TypeRef t = get_func_expr->type();
    if (t.isNull())
        throw BaseException("Unknown type of the called function value." + position);
    if (t->type_code != TypeCode::Function)
        throw BaseException("expression did not have function type." + position);
    const Function& f = static_cast<const Function&>(*t);
    if (f.arg_types.size() != args.size())
        throw BaseException("Incorrect number of arguments for function." + position);
    for (size_t i = 0; i < args.size(); ++i)
    {
        // Types must match exactly. The integer literal retries of named calls do not apply here,
        // so a literal 1 passed where a float is expected is an error.
        const TypeRef a = args[i]->type();
        if (a.isNull() || !sameType(*a, *f.arg_types[i]))
            throw BaseException("Invalid type for argument: argument type was " +
                                (a.isNull() ? std::string("[Unknown]") : a->toString()) +
                                ", expected type " + f.arg_types[i]->toString() + "." + position);
    }
}

} // namespace Sorrel
