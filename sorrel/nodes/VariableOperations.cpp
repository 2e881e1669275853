// The name binding of variables, their passes, interpretation and emission.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/StructureType.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

namespace
{

// What the scope lookup finds: a binding, and the definition whose captured-variable list holds
// the entry the binding reads through (null while free_index is -1).
struct Binding
{
    int32_t binding_type = Variable::unbound;
    FunctionDefinition* bound_function = nullptr;
    LetASTNode* bound_let_node = nullptr;
    int32_t arg_index = -1;
    int32_t let_var_index = -1;
    int32_t free_index = -1;
    FunctionDefinition* holder = nullptr;
};

// Binds to variable j of the let as read in its own scope: free_index stays -1 and holder null
// until lookup crosses a function.
Binding letBinding(LetASTNode* let, int32_t j)
{
    Binding b;
    b.binding_type = Variable::bound_to_let;
    b.bound_let_node = let;
    b.let_var_index = j;
    return b;
}

// The first variable of the lets named so, searched in order; stops at stop (not searched).
bool findInLets(const LetBlock& block, const std::string& name, const LetASTNode* stop,
                Binding& out)
{
    for (const RefPtr<LetASTNode>& let : block.lets)
    {
        // Lets are compared by address, since names may repeat. Stopping here is what hides a let,
        // and those after it, from its own expression.
        if (let.getPointer() == stop)
            return false;
        for (size_t j = 0; j < let->vars.size(); ++j)
            if (let->vars[j].name == name)
            {
                out = letBinding(let.getPointer(), static_cast<int32_t>(j));
                return true;
            }
    }
    return false;
}

// Walks from stack[s] towards the root and returns the innermost match, or an unbound Binding. At
// a function that does not declare the name it calls itself for the scopes outside, then turns
// what comes back into a captured variable of that function. A lookup therefore has a side effect:
// it appends to the captured_variables of the functions it crosses.
Binding lookup(const NodeStack& stack, int s, const std::string& name)
{
    for (; s >= 0; --s)
    {
        ASTNode* node = stack[s];
        if (node->node_type == NodeType::LetBlock)
        {
            const LetBlock& block = static_cast<const LetBlock&>(*node);
            if (block.lets.empty())
                continue;
            // The next node on the stack tells where in the block the variable stands. Under a
            // let, only the lets before that one are visible: with a, b and c, an expression
            // inside b sees a. Anywhere else in the block, the whole list is searched.
            const ASTNode* child = s + 1 < static_cast<int>(stack.size()) ? stack[s + 1] : nullptr;
            Binding found;
            if (child != nullptr && child->node_type == NodeType::LetASTNode)
            {
                const LetASTNode& own = static_cast<const LetASTNode&>(*child);
                if (findInLets(block, name, &own, found))
                    return found;
                // Reached only when no earlier let has the name, so after one x, a second let x =
                // x + 1 reads the first. Without an earlier one the lookup stops with an error
                // instead of going on to an outer x.
                for (const LetNodeVar& var : own.vars)
                    if (var.name == name)
                        throw BaseException("Variable '" + name +
                                            "' is in a let expression with the same name");
            }
            else if (findInLets(block, name, nullptr, found))
                return found;
        }
        else if (node->node_type == NodeType::FunctionDefinition)
        {
            FunctionDefinition& def = static_cast<FunctionDefinition&>(*node);
            for (size_t k = 0; k < def.parameters.size(); ++k)
                if (def.parameters[k].name == name)
                {
                    Binding b;
                    b.binding_type = Variable::bound_to_arg;
                    b.bound_function = &def;
                    b.arg_index = static_cast<int32_t>(k);
                    return b;
                }
            if (s == 0)
                return Binding();
            // The recursion handles the outer functions first, so captures are chained from the
            // outside in. Say x is an argument of f, used in h inside g inside f: g gets an Arg
            // entry at its index 0, then h gets a Captured entry with free_index 0 and
            // outer_closure g.
            Binding outer = lookup(stack, s - 1, name);
            // Returning before the entry is made keeps names that no scope defines, such as
            // top-level functions, out of the captured variables.
            if (outer.binding_type == Variable::unbound)
                return outer;
            CapturedVariable entry;
            // Describes how the enclosing scope reaches the value when it builds the closure:
            // through its own captured variables if the name was already captured there, otherwise
            // directly from a let or an argument.
            entry.vartype = outer.free_index != -1 ? CapturedVariable::Captured
                                                   : (outer.binding_type == Variable::bound_to_let
                                                          ? CapturedVariable::Let
                                                          : CapturedVariable::Arg);
            entry.arg_index = outer.arg_index;
            entry.free_index = outer.free_index;
            entry.let_var_index = outer.let_var_index;
            entry.bound_function = outer.bound_function;
            entry.bound_let_node = outer.bound_let_node;
            entry.outer_closure = outer.holder;
            // Entries are not merged: a name used twice in this function gets two entries, each
            // variable with its own index.
            def.captured_variables.push_back(entry);
            // From here on the binding reads through the entry just added, so the index is taken
            // after the push. The binding type and its pointers still describe the original
            // definition.
            outer.free_index = static_cast<int32_t>(def.captured_variables.size()) - 1;
            outer.holder = &def;
            return outer;
        }
    }
    return Binding();
}

std::string noSuchName(const std::string& name)
{
    return "No such function, function argument, named constant or let definition '" + name + "'.";
}

// Records the target as reachable and queues it unless it has been processed, which keeps
// functions that refer to each other from being queued for ever.
void reach(TraversalPayload& payload, ASTNode* target)
{
    payload.reachable_nodes.insert(target);
    if (payload.processed_nodes.count(target) == 0)
        payload.nodes_to_process.push_back(target);
}

} // namespace

void Variable::traverse(TraversalPayload& payload, NodeStack& stack)
{
    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        bind(payload, stack);
        break;
    case TraversalPayload::TypeCheck:
        if (binding_type == unbound)
            throw BaseException(noSuchName(name) + errorContextInPass(*this, payload));
        break;
    case TraversalPayload::ConstantFolding:
        // Whether a variable can fold depends on the expression that defines it. For arguments and
        // functions the flag is left as it is.
        if (binding_type == bound_to_let)
            can_maybe_constant_fold = checkFoldExpression(bound_let_node->expr, payload);
        else if (binding_type == bound_to_named_constant)
            can_maybe_constant_fold =
                checkFoldExpression(bound_named_constant->value_expr, payload);
        break;
    case TraversalPayload::SubstituteVariables:
        if (binding_type == bound_to_let)
        {
            // The key is the let and the position within it, not the name, because different lets
            // may use the same name. A variable without an entry keeps its name.
            const auto renamed =
                payload.new_let_var_name_map.find(std::make_pair(bound_let_node, let_var_index));
            if (renamed != payload.new_let_var_name_map.end())
                name = renamed->second;
        }
        break;
    case TraversalPayload::CustomVisit:
        if (payload.ast_visitor.nonNull())
            payload.ast_visitor->visit(*this, payload);
        break;
    case TraversalPayload::UpdateClonedReferences:
    {
        // Only lets and arguments are redirected; bindings to top-level functions and named
        // constants keep their pointers.
        ASTNode* key = binding_type == bound_to_let   ? static_cast<ASTNode*>(bound_let_node)
                       : binding_type == bound_to_arg ? static_cast<ASTNode*>(bound_function)
                                                      : nullptr;
        if (key != nullptr)
        {
            ASTNode* copy = payload.clone_map[key];
            // No copy means that the definition lies outside the cloned part, so the binding to
            // the original still holds.
            if (copy != nullptr)
            {
                if (binding_type == bound_to_let)
                    bound_let_node = static_cast<LetASTNode*>(copy);
                else
                    bound_function = static_cast<FunctionDefinition*>(copy);
            }
        }
        break;
    }
    case TraversalPayload::ComputeAliveFunctions:
        if (binding_type == bound_to_function)
            reach(payload, bound_function);
        else if (binding_type == bound_to_named_constant)
            reach(payload, bound_named_constant);
        break;
    case TraversalPayload::MarkUsedLets:
        if (binding_type == bound_to_let)
            reach(payload, bound_let_node);
        break;
    case TraversalPayload::CollectUsedNames:
        if (payload.used_names != nullptr)
            payload.used_names->insert(name);
        break;
    case TraversalPayload::UnbindVariables:
        // Only bindings found in the scopes are dropped. Functions and named constants stay bound,
        // and bind then returns at once for them. The old pointers and indices remain set, but the
        // binding type no longer selects them, and the next successful scope lookup overwrites
        // them.
        if (binding_type != bound_to_function && binding_type != bound_to_named_constant)
            binding_type = unbound;
        break;
    default:
        break;
    }
}

void Variable::bind(TraversalPayload& payload, NodeStack& stack)
{
    // Besides saving work, this keeps a bound variable from adding its captures a second time.
    if (binding_type != unbound)
        return;
    Binding b;
    try
    {
        b = lookup(stack, static_cast<int>(stack.size()) - 1, name);
    }
    catch (const BaseException& e)
    {
        // The lookup knows only the name, so the position is added here.
        throw BaseException(e.what() + errorContextInPass(*this, payload));
    }
    if (b.binding_type != unbound)
    {
        // A scope match is final: a let or an argument hides a function or named constant of the
        // same name.
        binding_type = b.binding_type;
        bound_function = b.bound_function;
        bound_let_node = b.bound_let_node;
        arg_index = b.arg_index;
        let_var_index = b.let_var_index;
        free_index = b.free_index;
        return;
    }
    if (payload.linker != nullptr)
    {
        const int32_t constant_order = payload.current_named_constant != nullptr
                                           ? payload.current_named_constant->order_number
                                           : -1;
        // Order numbers keep definitions from using later ones. Inside a named constant with
        // number 5, number 4 is visible but 5 itself is not, so a constant cannot refer to itself.
        // The functions being traversed set a limit of their own.
        auto comesBefore = [&](int32_t order)
        {
            return (payload.current_named_constant == nullptr || order < constant_order) &&
                   isDefinedBeforeStackFunctions(payload.func_def_stack, order);
        };
        std::vector<RefPtr<FunctionDefinition>> funcs;
        payload.linker->getFuncsWithName(name, funcs);
        // Overloads are counted before order is considered, so two functions of one name are
        // ambiguous even if just one of them is visible from here. Nothing in a bare name could
        // choose between them.
        if (funcs.size() >= 2)
            throw BaseException("Ambiguous binding for variable '" + name +
                                "': multiple functions with name." +
                                errorContextInPass(*this, payload));
        // A function that comes too late or is generic is no error yet: the name may still be a
        // named constant.
        if (funcs.size() == 1 && comesBefore(funcs[0]->order_number) &&
            !funcs[0]->isGenericFunction())
        {
            binding_type = bound_to_function;
            bound_function = funcs[0].getPointer();
            // The mark goes on the shared definition, so one use as a value is enough to set it
            // for the whole program.
            bound_function->taken_as_value = true;
            return;
        }
        const auto constant = payload.linker->named_constant_map.find(name);
        if (constant != payload.linker->named_constant_map.end() &&
            comesBefore(constant->second->order_number))
        {
            binding_type = bound_to_named_constant;
            bound_named_constant = constant->second.getPointer();
            return;
        }
    }
    throw BaseException(noSuchName(name) + errorContextInPass(*this, payload));
}

RefPtr<Value> Variable::exec(VMState& vmstate)
{
    // Tested before the binding type, because a captured variable keeps the type let or arg of its
    // definition. Its value comes from the closure's structure, which must be the topmost entry of
    // the argument stack while the function runs.
    if (free_index != -1)
    {
        if (vmstate.argument_stack.empty())
            throw BaseException("out of bounds");
        const ValueRef& captured = vmstate.argument_stack.back();
        if (captured.isNull() || captured->kind != StructureValue::KIND)
            throw BaseException("Type error.");
        const std::vector<ValueRef>& fields = static_cast<const StructureValue&>(*captured).fields;
        if (free_index < 0 || free_index >= static_cast<int32_t>(fields.size()))
            throw BaseException("out of bounds");
        // The field number is the index that lookup gave out, so the structure must be filled in
        // the order of captured_variables.
        return fields[free_index];
    }
    switch (binding_type)
    {
    case bound_to_let:
    {
        const ValueRef value = bound_let_node->exec(vmstate);
        // A let with one variable holds the value itself; with several, it holds a tuple from
        // which this variable takes its own element.
        if (bound_let_node->vars.size() == 1)
            return value;
        if (value.isNull() || value->kind != TupleValue::KIND)
            throw BaseException("Type error.");
        const std::vector<ValueRef>& elems = static_cast<const TupleValue&>(*value).elements;
        if (let_var_index < 0 || let_var_index >= static_cast<int32_t>(elems.size()))
            throw BaseException("out of bounds");
        return elems[let_var_index];
    }
    case bound_to_arg:
    {
        if (vmstate.func_args_start.empty())
            throw BaseException("out of bounds");
        // The arguments of the running call start at the topmost entry of func_args_start: with a
        // start of 5, argument 2 is in slot 7. A negative index is rejected before the sum is
        // used.
        const size_t i = vmstate.func_args_start.back() + static_cast<size_t>(arg_index);
        if (arg_index < 0 || i >= vmstate.argument_stack.size())
            throw BaseException("out of bounds");
        return vmstate.argument_stack[i];
    }
    case bound_to_function:
        // A top-level function captures nothing, so its closure part is an empty structure.
        return new FunctionValue(bound_function, new StructureValue({}));
    case bound_to_named_constant:
        return bound_named_constant->exec(vmstate);
    default:
        return RefPtr<Value>();
    }
}

TypeRef Variable::type() const
{
    // free_index plays no part here: capturing a value does not change its type. A null result
    // means that the type is not known, and callers have to test for it.
    switch (binding_type)
    {
    case bound_to_let:
    {
        const TypeRef t = bound_let_node->type();
        if (bound_let_node->vars.size() == 1)
            return t;
        if (t.nonNull() && t->type_code == TypeCode::Tuple)
        {
            const std::vector<TypeRef>& elems = static_cast<const TupleType&>(*t).component_types;
            if (let_var_index >= 0 && let_var_index < static_cast<int32_t>(elems.size()))
                return elems[let_var_index];
        }
        return TypeRef();
    }
    case bound_to_arg:
        if (arg_index >= 0 && arg_index < static_cast<int32_t>(bound_function->parameters.size()))
            return bound_function->parameters[arg_index].type;
        return TypeRef();
    case bound_to_function:
        return bound_function->type();
    case bound_to_named_constant:
        return bound_named_constant->type();
    default:
        return TypeRef();
    }
}

bool Variable::isConstant() const
{
    if (binding_type == bound_to_let)
        return bound_let_node->isConstant();
    if (binding_type == bound_to_named_constant)
        return bound_named_constant->isConstant();
    return false;
}

llvm::Value* Variable::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* value = nullptr;
    std::string comment;
    // The same order as in exec: a captured variable still carries its let or arg binding, but
    // that value belongs to another function and cannot be used in this one.
    if (free_index != -1)
    {
        value = params.currently_building_func_def->emitCapturedVariableLoad(params, free_index,
                                                                             "cap_var_structure");
        comment = "Variable::emitLLVMCode for captured var " + name;
    }
    else if (binding_type == bound_to_let)
    {
        // The let must have been emitted first, its value stored under its node. A missing entry
        // reads as null and is caught below.
        value = params.let_values[bound_let_node];
        if (value == nullptr)
            throw BaseException("Internal error: let '" + name + "' was read before its value.");
        if (bound_let_node->vars.size() != 1)
        {
            const TypeRef tuple = bound_let_node->type();
            // The let's value is the address of a tuple, and this computes the address of one
            // element. Types passed by value are then loaded from it; for the others the address
            // itself is the value.
            llvm::Value* elem = builder.CreateConstInBoundsGEP2_32(
                LLVMUtils::requireLLVMType(*tuple, *params.module), value, 0,
                static_cast<unsigned>(let_var_index), "tuple_elem_ptr");
            const TypeRef t = type();
            value = t->passByValue()
                        ? builder.CreateLoad(LLVMUtils::requireLLVMType(*t, *params.module), elem)
                        : elem;
        }
        comment = "Variable::emitLLVMCode for let var " + name;
    }
    else if (binding_type == bound_to_arg)
    {
        // Argument values supplied by the emitter take the place of the function's own parameters,
        // and are returned without the reference count step at the end.
        if (!params.argument_values.empty())
            return params.argument_values[arg_index];
        // Source and LLVM parameters need not have the same numbers, hence the mapping by
        // llvmArgIndex.
        value = params.currently_building_func->getArg(
            static_cast<unsigned>(params.currently_building_func_def->llvmArgIndex(arg_index)));
        comment = "Variable::emitLLVMCode for argument var " + name;
    }
    else if (binding_type == bound_to_function)
        return bound_function->emitLLVMCode(params, nullptr);
    else if (binding_type == bound_to_named_constant)
        return bound_named_constant->emitLLVMCode(params, nullptr);
    else
        return nullptr;

    // A read of a captured variable, let or argument hands out a further reference, so the count
    // goes up. Functions and named constants have returned before this point.
    if (params.emit_refcounting_code)
        type()->emitIncrRefCount(params, value, comment);
    return value;
}

std::string Variable::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    return makeModifiedName(params.names_to_rename, name);
}

} // namespace Sorrel
