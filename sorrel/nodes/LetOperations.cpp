// The passes, interpretation and emission of let bindings and let blocks.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <algorithm>

namespace Sorrel
{

namespace
{

std::string letTypeError(const std::string& name, const Type& computed, const Type& declared)
{
    return "Type error for let '" + name + "': Computed return type '" + computed.toString() +
           "' is not equal to the declared return type '" + declared.toString() + "'.";
}

// A name not in the set: name_0 ... name_9, then name_(s + k) for k below 100, s the set's size.
std::string freshName(const std::unordered_set<std::string>& used, const std::string& name)
{
    // With x and x_0 in use the answer for x is x_1. The name is not added to the set here; the
    // caller must do that before asking for another.
    for (int k = 0; k < 10; ++k)
    {
        const std::string candidate = name + "_" + StringUtils::toString(int64_t(k));
        if (used.count(candidate) == 0)
            return candidate;
    }
    // All ten short names are taken by now, so the set holds at least ten names and no number is
    // tried twice. With 25 names in use, x_25 to x_124 are tried.
    const int64_t s = static_cast<int64_t>(used.size());
    for (int64_t k = 0; k < 100; ++k)
    {
        const std::string candidate = name + "_" + StringUtils::toString(s + k);
        if (used.count(candidate) == 0)
            return candidate;
    }
    throw BaseException("Failed to find new name in a reasonable time.");
}

} // namespace

// LetASTNode

RefPtr<Value> LetASTNode::exec(VMState& vmstate)
{
    // A null answer means that there is no value yet, so a let whose value is itself null is
    // evaluated again at each call.
    const ValueRef cached = vmstate.cachedLetValue(this);
    if (cached.nonNull())
        return cached;
    const ValueRef value = expr->exec(vmstate);
    // The flag belongs to the node and not to the state, so the binding is printed once however
    // many frames evaluate it. Only the first name is shown, even when the let takes a tuple
    // apart. The indent grows by two spaces for each entry in func_args_start.
    if (vmstate.trace && !trace_printed && vmstate.trace_stream != nullptr)
    {
        *vmstate.trace_stream << std::string(2 * vmstate.func_args_start.size(), ' ') << "    "
                              << vars[0].name << " = "
                              << (value.nonNull() ? value->toString() : "null") << "\n";
        vmstate.trace_stream->flush();
        trace_printed = true;
    }
    vmstate.cacheLetValue(this, value);
    return value;
}

// For several names this is the type of the whole tuple. Declared types play no part here;
// typeCheck compares them with this one.
TypeRef LetASTNode::type() const
{
    return expr->type();
}

bool LetASTNode::isConstant() const
{
    return expr->isConstant();
}

void LetASTNode::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    // The value is traversed first, so the step below works on a finished subtree, and it runs
    // while this node is still on top of the stack.
    expr->traverse(payload, stack);
    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        convertOverloadedOperators(expr, payload, stack);
        break;
    case TraversalPayload::TypeCoercion:
        // Must come before TypeCheck, which demands equal types: a let that declares a double and
        // is given 3 would otherwise fail with an integer value.
        for (const LetNodeVar& var : vars)
        {
            if (var.declared_type.isNull())
                continue;
            if (var.declared_type->type_code == TypeCode::Float)
                coerceIntLiteralToFloat(expr, payload);
            if (expr->node_type == NodeType::IntLiteral &&
                var.declared_type->type_code == TypeCode::Double)
            {
                // The reference points into the node that expr holds, and the assignment may
                // release that node, so its value and location are read before expr changes.
                const IntLiteral& literal = static_cast<const IntLiteral&>(*expr);
                const SourceLocation at = literal.location;
                expr = new DoubleLiteral(static_cast<double>(literal.value), at);
                payload.tree_changed = true;
            }
        }
        break;
    case TraversalPayload::TypeCheck:
        typeCheck();
        break;
    case TraversalPayload::ConstantFolding:
        can_maybe_constant_fold = checkFoldExpression(expr, payload);
        break;
    case TraversalPayload::InlineFunctionCalls:
        checkInlineExpression(expr, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        checkSubstituteVariable(expr, payload);
        break;
    case TraversalPayload::CustomVisit:
        if (payload.ast_visitor.nonNull())
            payload.ast_visitor->visit(*this, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        checkRemoveEmptyLetBlock(expr, payload, stack);
        break;
    case TraversalPayload::CollectUsedNames:
        // Gathers the names that the SubstituteVariables step of LetBlock::traverse tests for
        // clashes. Without a set to fill, the pass does nothing here.
        if (payload.used_names != nullptr)
            for (const LetNodeVar& var : vars)
                payload.used_names->insert(var.name);
        break;
    default:
        break;
    }
    stack.pop_back();
}

void LetASTNode::typeCheck() const
{
    const TypeRef t = expr->type();
    if (t.isNull())
        return; // The value expression reports its own error.
    // A single name takes the whole value, even a tuple, and without a declared type it accepts
    // any type.
    if (vars.size() == 1)
    {
        if (vars[0].declared_type.nonNull() && !sameType(*vars[0].declared_type, *t))
            throw BaseException(letTypeError(vars[0].name, *t, *vars[0].declared_type) +
                                errorContext(*this));
        return;
    }
    if (t->type_code != TypeCode::Tuple)
        throw BaseException("Type error for let with destructuring assignment.  Value expression "
                            "must have tuple type." +
                            errorContext(*this));
    // The cast holds because any other type has thrown above. Elements are matched to names by
    // position, and names without a declared type are passed over.
    const std::vector<TypeRef>& elems = static_cast<const TupleType&>(*t).component_types;
    if (elems.size() != vars.size())
        throw BaseException("Number of let vars must equal num elements in tuple." +
                            errorContext(*this));
    for (size_t i = 0; i < vars.size(); ++i)
        if (vars[i].declared_type.nonNull() && !sameType(*vars[i].declared_type, *elems[i]))
            throw BaseException(letTypeError(vars[i].name, *elems[i], *vars[i].declared_type) +
                                errorContext(*this));
}

// The return space is not handed on: it is meant for a block's result, while a let's value is kept
// in let_values.
llvm::Value* LetASTNode::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    return expr->emitLLVMCode(params, nullptr);
}

// Gives the value's expression alone. The declaration of the name is written by
// LetBlock::emitOpenCLC, which emits the value directly.
std::string LetASTNode::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    return expr->emitOpenCLC(params);
}

// LetBlock

RefPtr<Value> LetBlock::exec(VMState& vmstate)
{
    // No let is run from here. A let is evaluated when something calls its own exec, which then
    // caches the value, so a let that nothing reads is not evaluated at all.
    return expr->exec(vmstate);
}

TypeRef LetBlock::type() const
{
    return expr->type();
}

bool LetBlock::isConstant() const
{
    // One let that is not constant makes the block not constant, whether or not the value reads
    // it.
    for (const RefPtr<LetASTNode>& let : lets)
        if (!let->isConstant())
            return false;
    return expr->isConstant();
}

// Works in three phases: steps that must precede the children, then the lets in order and the
// value, then steps that need the children finished. A pass named in neither switch only descends.
void LetBlock::traverse(TraversalPayload& payload, NodeStack& stack)
{
    stack.push_back(this);
    switch (payload.operation)
    {
    case TraversalPayload::RemoveUnusedLets:
    {
        // Relies on reachable_nodes being filled beforehand, since a let missing from it is
        // dropped. Dropping comes before the descent, so no work is done on removed lets, and the
        // others keep their order, which matters because a let may read earlier ones.
        const size_t before = lets.size();
        lets.erase(std::remove_if(lets.begin(), lets.end(),
                                  [&](const RefPtr<LetASTNode>& let)
                                  { return payload.reachable_nodes.count(let.getPointer()) == 0; }),
                   lets.end());
        if (lets.size() != before)
            payload.tree_changed = true;
        break;
    }
    case TraversalPayload::MarkUsedLets:
        // The lets are reached only through the variables that read them.
        expr->traverse(payload, stack);
        // This case returns early and so must take the node off the stack itself.
        stack.pop_back();
        return;
    // Lets are renamed before the descent, so that the new names are in the map when the variables
    // below are visited. Only a name already in the set is changed.
    case TraversalPayload::SubstituteVariables:
        if (payload.used_names != nullptr)
            for (const RefPtr<LetASTNode>& let : lets)
                for (size_t i = 0; i < let->vars.size(); ++i)
                {
                    LetNodeVar& var = let->vars[i];
                    if (payload.used_names->count(var.name) == 0)
                        continue;
                    const std::string name = freshName(*payload.used_names, var.name);
                    // Added at once, so that a second let of the same name gets another one: two
                    // lets named x become x_0 and x_1.
                    payload.used_names->insert(name);
                    var.name = name;
                    // Keyed by let and position, because one let can bind several names: if only
                    // the second of a, b clashes, just the entry for index 1 is made.
                    payload.new_let_var_name_map[std::make_pair(let.getPointer(),
                                                                static_cast<int>(i))] = name;
                }
        checkSubstituteVariable(expr, payload);
        break;
    default:
        break;
    }

    for (size_t i = 0; i < lets.size(); ++i)
        lets[i]->traverse(payload, stack);
    expr->traverse(payload, stack);

    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        convertOverloadedOperators(expr, payload, stack);
        break;
    case TraversalPayload::ConstantFolding:
    {
        bool foldable = checkFoldExpression(expr, payload);
        // The call stands before the && on purpose: the other way round, one value that cannot
        // fold would keep the check from running on the lets after it.
        for (const RefPtr<LetASTNode>& let : lets)
            foldable = checkFoldExpression(let->expr, payload) && foldable;
        can_maybe_constant_fold = foldable;
        break;
    }
    case TraversalPayload::InlineFunctionCalls:
        checkInlineExpression(expr, payload, stack);
        break;
    case TraversalPayload::RemoveUnusedLets:
        // Comes after the descent, because a nested block may have lost its last let only during
        // it.
        for (const RefPtr<LetASTNode>& let : lets)
            checkRemoveEmptyLetBlock(let->expr, payload, stack);
        checkRemoveEmptyLetBlock(expr, payload, stack);
        break;
    default:
        break;
    }
    stack.pop_back();
}

llvm::Value* LetBlock::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    // The block stays on the stack while its lets and its value are emitted, and is taken off
    // before the cleanup.
    params.let_block_stack.push_back(this);
    for (const RefPtr<LetASTNode>& let : lets)
    {
        // Unlike exec, this emits every let, used or not, in order. Each value is stored in
        // let_values before the next let is emitted, so that later lets can find it.
        llvm::Value* value = let->emitLLVMCode(params, nullptr);
        const TypeRef t = let->type();
        // Tracing covers float lets only. The emitted code calls an external function
        // tracePrintFloat with the name and the value, which must be there when the module is
        // linked.
        if (params.emit_trace_code && t.nonNull() && t->type_code == TypeCode::Float)
        {
            llvm::Value* name =
                builder.CreateGlobalStringPtr(let->vars[0].name, "", 0, params.module);
            llvm::LLVMContext& context = *params.context;
            llvm::FunctionType* trace_type =
                llvm::FunctionType::get(llvm::Type::getVoidTy(context),
                                        {name->getType(), llvm::Type::getFloatTy(context)}, false);
            // Returns the declaration already in the module if there is one, so several traced
            // lets share it.
            llvm::FunctionCallee trace =
                params.module->getOrInsertFunction("tracePrintFloat", trace_type);
            builder.CreateCall(trace, {name, value});
        }
        params.let_values[let.getPointer()] = value;
    }
    llvm::Value* result = expr->emitLLVMCode(params, ret_space);
    params.let_block_stack.pop_back();
    // Cleanup follows the result's code, which may still read the let values.
    for (const RefPtr<LetASTNode>& let : lets)
        emitCleanupLLVM(params, *let->expr, params.let_values[let.getPointer()],
                        "Let block for let var " + let->vars[0].name + " decrement/destructor");
    return result;
}

std::string LetBlock::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // The result variable is declared outside the braces, so it outlives the names bound inside,
    // and its name is what the caller gets as the expression. A let x = 1.0f with the value x
    // gives roughly: float let_result_0; { float x = 1.0f; let_result_0 = x; }
    const std::string result = "let_result_" + StringUtils::toString(int64_t(params.uid++));
    std::string code = type()->OpenCLCType() + " " + result + ";\n{\n";
    // Gives the node a buffer of its own for statements it needs, such as a nested let block's
    // code. These are appended one tab deeper before the returned expression is used, so they
    // stand ahead of the line that reads their results.
    auto emitInBlock = [&](ASTNode& node)
    {
        params.blocks.push_back("");
        const std::string text = node.emitOpenCLC(params);
        StringUtils::appendTabbed(code, params.blocks.back(), 1);
        params.blocks.pop_back();
        return text;
    };
    for (const RefPtr<LetASTNode>& let : lets)
    {
        std::string value = emitInBlock(*let->expr);
        const TypeRef t = let->type();
        // An argument passed by pointer is read through it, for one name as for several (a
        // tuple destructured from an argument would otherwise be initialised from a pointer).
        if (t->OpenCLPassByPointer() && let->expr->node_type == NodeType::Variable &&
            static_cast<const Variable&>(*let->expr).binding_type == Variable::bound_to_arg)
            value = "*" + value;
        if (let->vars.size() == 1)
        {
            code += "\t" + t->OpenCLCType() + " " +
                    makeModifiedName(params.names_to_rename, let->vars[0].name) + " = " + value +
                    ";\n";
        }
        else
        {
            // The tuple goes into a temporary first, so its expression appears once however many
            // names there are. For a, b the names are then set from .field_0 and .field_1.
            const std::string temp =
                "let_var_value_" + StringUtils::toString(int64_t(params.uid++));
            code += "\t" + t->OpenCLCType() + " " + temp + " = " + value + ";\n";
            const std::vector<TypeRef>& elems = static_cast<const TupleType&>(*t).component_types;
            for (size_t j = 0; j < let->vars.size(); ++j)
                code += "\t" + elems[j]->OpenCLCType() + " " +
                        makeModifiedName(params.names_to_rename, let->vars[j].name) + " = " + temp +
                        ".field_" + StringUtils::toString(uint64_t(j)) + ";\n";
        }
    }
    const std::string body = emitInBlock(*expr);
    // Assigned inside the braces, because the body may use names that end with them.
    code += "\t" + result + " = " + body + ";\n}\n";
    // With no enclosing buffer one is made, and the code is left there for the caller to collect.
    if (params.blocks.empty())
        params.blocks.push_back("");
    params.blocks.back() += code;
    return result;
}

} // namespace Sorrel
