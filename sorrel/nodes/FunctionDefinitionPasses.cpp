// What a function definition does in each pass: the frame of its body's traversal and its own
// step after the body.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/StructureType.h"

namespace Sorrel
{

namespace
{

// A structure named in a signature, directly or inside an aggregate type, that no structure
// definition of the program declares: its constructor, a definition of the structure's name, is
// what each declaration leaves in the Linker. Answers the first such structure type, or null.
const Type* unknownStructureIn(const Type& t, const Linker* linker)
{
    // Without a linker there is nothing to look names up in, so every type passes as known.
    if (linker == nullptr)
        return nullptr;
    // Searches the types in order and skips null ones, so a function type whose return type is not
    // known yet causes no error.
    auto first = [&](const std::vector<TypeRef>& types) -> const Type*
    {
        for (const TypeRef& c : types)
            if (c.nonNull())
                if (const Type* found = unknownStructureIn(*c, linker))
                    return found;
        return nullptr;
    };
    switch (t.type_code)
    {
    case TypeCode::Structure:
    {
        const std::string& name = static_cast<const NamedStructureType&>(t).name;
        std::vector<RefPtr<FunctionDefinition>> funcs;
        linker->getFuncsWithName(name, funcs);
        // The name alone is not enough, since an ordinary function may share it. Only a built-in
        // constructor shows that the structure was declared.
        for (const RefPtr<FunctionDefinition>& f : funcs)
            if (f->builtin_impl.nonNull() && f->builtin_impl->kind == BuiltInKind::Constructor)
                return nullptr;
        return &t;
    }
    case TypeCode::Array:
        // The list is temporary, but the pointer found through it stays valid because t keeps its
        // own reference to the element type.
        return first({static_cast<const ArrayType&>(t).elem_type});
    case TypeCode::VArray:
        return first({static_cast<const VArrayType&>(t).elem_type});
    case TypeCode::Vector:
        return first({static_cast<const VectorType&>(t).elem_type});
    case TypeCode::Map:
        return first({static_cast<const Map&>(t).key_type, static_cast<const Map&>(t).value_type});
    case TypeCode::Tuple:
        return first(static_cast<const TupleType&>(t).component_types);
    case TypeCode::Sum:
        return first(static_cast<const SumType&>(t).types);
    case TypeCode::Function:
    {
        const Function& f = static_cast<const Function&>(t);
        if (const Type* found = first(f.arg_types))
            return found;
        return first({f.return_type});
    }
    default:
        return nullptr;
    }
}

// Throws for the first unknown structure, taking parameters in order and then the declared return
// type. A return type left out is null and passes.
void checkSignatureTypes(const FunctionDefinition& def, const TraversalPayload& payload)
{
    auto check = [&](const TypeRef& t)
    {
        const Type* unknown = t.nonNull() ? unknownStructureIn(*t, payload.linker) : nullptr;
        if (unknown != nullptr)
            throw BaseException("Unknown type '" + unknown->toString() + "'." +
                                errorContextOfFunction(def));
    };
    for (const FunctionParameter& p : def.parameters)
        check(p.type);
    check(def.explicit_return_type);
}

} // namespace

// Runs one pass over the definition: tests that may skip it, resets at the start of an outermost
// function, then the body, then the definition's own step. The own step therefore sees a body
// whose inner functions have already done theirs.
void FunctionDefinition::traverse(TraversalPayload& payload, NodeStack& stack)
{
    const int32_t op = payload.operation;
    // An empty stack means the anonymous function was reached as a root and not inside its
    // enclosing function. Most passes wait for the visit through the enclosing body, where the
    // stacks describe its surroundings.
    if (anonymous && stack.empty() && op != TraversalPayload::UpdateClonedReferences)
        return;
    if (isGenericFunction())
    {
        if (op != TraversalPayload::CustomVisit)
            return;
    }
    else if (op == TraversalPayload::MarkUsedLets && stack.empty())
    {
        // These sets belong to one outermost function. Nested definitions meet a non-empty stack
        // and add to them instead of clearing them.
        payload.reachable_nodes.clear();
        payload.nodes_to_process.clear();
        payload.processed_nodes.clear();
    }
    else if (op == TraversalPayload::TypeCheck && stack.empty())
        payload.captured_types.clear();
    // The visitor sees the definition before its body, and generic definitions too, which the
    // other passes skip.
    if (op == TraversalPayload::CustomVisit && payload.ast_visitor.nonNull())
        payload.ast_visitor->visit(*this, payload);

    // Both stacks are pushed only after the early returns above, so each push is matched by the
    // pops at the end.
    payload.func_def_stack.push_back(this);
    stack.push_back(this);
    if (body.nonNull())
        body->traverse(payload, stack);

    switch (op)
    {
    case TraversalPayload::BindVariables:
        // The root of the body is handled after its own traversal, when the names inside it have
        // been bound.
        if (body.nonNull())
            convertOverloadedOperators(body, payload, stack);
        break;
    case TraversalPayload::TypeCoercion:
        if (body.nonNull())
        {
            doImplicitIntToFloatTypeCoercion(body, payload);
            doImplicitIntToDoubleTypeCoercion(body, payload);
        }
        break;
    case TraversalPayload::TypeCheck:
    {
        // The signature is checked after the body, so an error within the body is reported first.
        checkSignatureTypes(*this, payload);
        if (body.nonNull() && explicit_return_type.nonNull())
        {
            const TypeRef t = body->type();
            if (t.isNull())
                throw BaseException("Type error for function '" + signature.toString() +
                                    "': Computed return type [Unknown] is not equal to the "
                                    "declared return type '" +
                                    explicit_return_type->toString() + "'." +
                                    errorContextOfFunction(*this));
            // No conversion happens here: an int body under a declared float return is an error
            // unless an earlier coercion has changed the body.
            if (!sameType(*t, *explicit_return_type))
                throw BaseException("Type error for function '" + signature.toString() +
                                    "': Computed return type '" + t->toString() +
                                    "' is not equal to the declared return type '" +
                                    explicit_return_type->toString() + "'." +
                                    errorContextOfFunction(*this));
        }
        // Captured types are added to a set shared by the whole outermost function. Inner
        // anonymous functions come first, as part of the body.
        if (anonymous)
            for (const CapturedVariable& c : captured_variables)
            {
                const TypeRef t = capturedVariableType(c);
                if (t.isNull())
                    throw BaseException("The type of a captured variable is not known." +
                                        errorContextOfFunction(*this));
                payload.captured_types.insert(t);
            }
        // This definition is already on the stack, so a size of 1 means it is the outermost. If f
        // holds a closure capturing an array, and that one holds another capturing an int, f
        // records both types.
        if (stack.size() == 1)
            closure_captured_types = payload.captured_types;
        break;
    }
    case TraversalPayload::ConstantFolding:
        can_maybe_constant_fold = checkFoldExpression(body, payload);
        break;
    case TraversalPayload::InlineFunctionCalls:
        if (body.nonNull())
            checkInlineExpression(body, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        if (body.nonNull())
            checkSubstituteVariable(body, payload);
        // Substitution can change which variables the body refers to, so the old list no longer
        // holds. It must be filled again before the struct layout or a closure is derived from it.
        captured_variables.clear();
        order_number = payload.new_order_num;
        break;
    case TraversalPayload::UpdateClonedReferences:
        for (CapturedVariable& c : captured_variables)
            if (c.vartype == CapturedVariable::Let)
            {
                // Only lets copied along with the function have an entry. A let outside the cloned
                // part gives null, and the capture keeps pointing to the original.
                ASTNode* copy = payload.clone_map[c.bound_let_node];
                if (copy != nullptr)
                    c.bound_let_node = static_cast<LetASTNode*>(copy);
            }
        break;
    case TraversalPayload::ComputeAliveFunctions:
        if (anonymous)
            payload.reachable_nodes.insert(this);
        break;
    case TraversalPayload::MarkUsedLets:
        // Anonymous functions only queue the lets they capture. The named function around them
        // empties the queue once its whole body has been seen.
        if (anonymous)
        {
            for (const CapturedVariable& c : captured_variables)
                if (c.vartype == CapturedVariable::Let)
                {
                    payload.reachable_nodes.insert(c.bound_let_node);
                    if (payload.processed_nodes.count(c.bound_let_node) == 0)
                        payload.nodes_to_process.push_back(c.bound_let_node);
                }
        }
        else
            while (!payload.nodes_to_process.empty())
            {
                // Traversing a let may queue more: if it holds a closure that captures a second
                // let, that one is marked and handled in a later round. This definition is still
                // on the stack meanwhile, otherwise the closure would take itself for a root and
                // return early.
                ASTNode* let = payload.nodes_to_process.back();
                // The entry is removed before the traversal, which may push onto the same list.
                payload.nodes_to_process.pop_back();
                // A let can be queued several times before its turn. Handling it only on first
                // insertion avoids repeated work and ends the loop even when lets lead back to
                // each other.
                if (!payload.processed_nodes.insert(let).second)
                    continue;
                let->traverse(payload, stack);
            }
        break;
    case TraversalPayload::RemoveUnusedLets:
        if (body.nonNull())
            checkRemoveEmptyLetBlock(body, payload, stack);
        break;
    case TraversalPayload::CollectAnonFunctions:
        // Inner functions are listed before the ones that contain them, since the body has been
        // traversed by now.
        if (anonymous && payload.linker != nullptr)
            payload.linker->anon_functions.push_back(this);
        break;
    default:
        break;
    }
    stack.pop_back();
    payload.func_def_stack.pop_back();
}

} // namespace Sorrel
