/*
 * Implements a conditional expression for each stage of the language: direct evaluation, the
 * compiler passes, and code generation as LLVM IR and OpenCL C. A pass reaches the node through
 * traverse, which visits the three children first and then does the pass's own work on them. The
 * node's type is read from the then branch alone, and the type check pass is what establishes that
 * the else branch agrees. Both code generators rely on that agreement, so they need a tree that
 * has passed the check.
 */
#include "sorrel/nodes/IfExpression.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ASTNodeRef IfExpression::clone(CloneMapType& clone_map)
{
    // The children are copied in order before the node, so that the clone map sees them first.
    ASTNodeRef c = condition->clone(clone_map);
    ASTNodeRef t = then_expr->clone(clone_map);
    ASTNodeRef e = else_expr->clone(clone_map);
    return recordClone(clone_map, this, new IfExpression(location, c, t, e));
}

void IfExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "if\n";
    condition->print(depth + 1, s);
    printMargin(depth, s);
    s << "then\n";
    then_expr->print(depth + 1, s);
    printMargin(depth, s);
    s << "else\n";
    else_expr->print(depth + 1, s);
}

std::string IfExpression::sourceString() const
{
    return "if " + condition->sourceString() + " then " + then_expr->sourceString() + " else " +
           else_expr->sourceString();
}

RefPtr<Value> IfExpression::exec(VMState& vmstate)
{
    const ValueRef c = condition->exec(vmstate);
    // The static_cast below checks nothing itself, so a null value or one of another kind has to
    // be refused first.
    if (c.isNull() || c->kind != BoolValue::KIND)
        throw BaseException("Type error.");
    // Only the selected branch runs: the other may not be defined for this condition.
    return static_cast<const BoolValue&>(*c).value ? then_expr->exec(vmstate)
                                                   : else_expr->exec(vmstate);
}

TypeRef IfExpression::type() const
{
    // Before coercion and checking the branches may differ: if c then 1 else 2.5 answers the
    // integer type here. The result can be null, which callers test for.
    return then_expr->type();
}

bool IfExpression::isConstant() const
{
    // A branch counts even if it would not be selected: if true then 1 else x is constant only if
    // x is.
    return condition->isConstant() && then_expr->isConstant() && else_expr->isConstant();
}

void IfExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    // Must run before this node is pushed, while the top of the stack is still its parent.
    // Directly under a function definition, both branches supply the function's result, so a
    // declared return type applies to each. With a declared float and if c then 1 else 2, the
    // branches already agree with each other, so only the declared type shows that a float is
    // wanted.
    if (payload.operation == TraversalPayload::TypeCoercion && !stack.empty() &&
        stack.back()->node_type == NodeType::FunctionDefinition)
    {
        const TypeRef r =
            static_cast<const FunctionDefinition&>(*stack.back()).explicit_return_type;
        if (r.nonNull() && r->type_code == TypeCode::Float)
        {
            doImplicitIntToFloatTypeCoercion(then_expr, payload);
            doImplicitIntToFloatTypeCoercion(else_expr, payload);
        }
        if (r.nonNull() && r->type_code == TypeCode::Double)
        {
            doImplicitIntToDoubleTypeCoercion(then_expr, payload);
            doImplicitIntToDoubleTypeCoercion(else_expr, payload);
        }
    }

    // Children see this node as their parent. They are traversed before the switch, so a nested
    // expression has been coerced or checked by the time its type is asked for below.
    stack.push_back(this);
    condition->traverse(payload, stack);
    then_expr->traverse(payload, stack);
    else_expr->traverse(payload, stack);

    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        convertOverloadedOperators(condition, payload, stack);
        convertOverloadedOperators(then_expr, payload, stack);
        convertOverloadedOperators(else_expr, payload, stack);
        break;
    case TraversalPayload::TypeCoercion:
        // An integer literal branch beside a float (double) branch, as an operand beside one:
        // without it, if c then 1 else 2.5 type-checks only where it is a float function's body.
        coerceIntLiteralOperandsToFloat(then_expr, else_expr, payload);
        coerceIntLiteralOperandsToDouble(then_expr, else_expr, payload);
        break;
    case TraversalPayload::TypeCheck:
    {
        const TypeRef c = condition->type();
        const TypeRef t = then_expr->type();
        const TypeRef e = else_expr->type();
        // Tested before the dereferences that follow.
        if (c.isNull() || t.isNull() || e.isNull())
            throw BaseException("Unknown type." + errorContext(*condition));
        if (c->type_code != TypeCode::Bool)
            throw BaseException("First argument to if expression must have bool type." +
                                errorContext(*condition));
        if (!sameType(*t, *e))
            throw BaseException("Second and third arguments to if expression must have same type." +
                                errorContext(*then_expr));
        break;
    }
    case TraversalPayload::ConstantFolding:
    {
        // All three are offered, whatever the first answers.
        const bool c = checkFoldExpression(condition, payload);
        const bool t = checkFoldExpression(then_expr, payload);
        const bool e = checkFoldExpression(else_expr, payload);
        // One child that does not fold holds back the whole node, even a branch the condition
        // would not select.
        can_maybe_constant_fold = c && t && e;
        break;
    }
    case TraversalPayload::InlineFunctionCalls:
        checkInlineExpression(condition, payload, stack);
        checkInlineExpression(then_expr, payload, stack);
        checkInlineExpression(else_expr, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        checkSubstituteVariable(condition, payload);
        checkSubstituteVariable(then_expr, payload);
        checkSubstituteVariable(else_expr, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        checkRemoveEmptyLetBlock(condition, payload, stack);
        checkRemoveEmptyLetBlock(then_expr, payload, stack);
        checkRemoveEmptyLetBlock(else_expr, payload, stack);
        break;
    default:
        break;
    }
    // Matches the push above, so that the caller gets its stack back as it was.
    stack.pop_back();
}

// Branches to "then" or "else", both continuing at "ifcont", whose PHI node "iftmp" is the
// value. A type not passed by value is written by both branches into one result location (the
// caller's, else the "if ret" slot), and the PHI merges pointers to it.
llvm::Value* IfExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::LLVMContext& context = *params.context;
    llvm::Function* function = params.currently_building_func;
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for if expression code emission.");
    llvm::Type* llvm_type = LLVMUtils::requireLLVMType(*t, *params.module);

    llvm::Value* result_space = nullptr;
    // For a type passed by value result_space stays null, and the PHI merges the values
    // themselves.
    if (!t->passByValue())
    {
        result_space = ret_space;
        if (result_space == nullptr)
        {
            // An alloca in the entry block runs once per call, whereas one at the current position
            // would take more stack each time round a loop. The separate builder leaves the main
            // insertion point where it is.
            llvm::BasicBlock& entry = function->getEntryBlock();
            llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
            result_space = entry_builder.CreateAlloca(
                llvm_type, llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 1), "if ret");
        }
    }

    // A branch that answers storage of its own (an argument, a constant array) is copied into
    // the result location, so that both branches leave the value in the one place the caller
    // reads (and the caller never copies the location onto itself).
    auto intoResultSpace = [&](llvm::Value* value)
    {
        // Nothing to copy: the value is passed by value, or the branch has already written to the
        // shared location.
        if (result_space == nullptr || value == result_space)
            return value;
        LLVMUtils::emitCopyOfValue(t, result_space, value, params);
        return result_space;
    };

    llvm::Value* condition_value = condition->emitLLVMCode(params, nullptr);
    llvm::BasicBlock* then_block = llvm::BasicBlock::Create(context, "then", function);
    // Left out of the function until the then branch is emitted, so that any blocks that branch
    // adds come before it.
    llvm::BasicBlock* else_block = llvm::BasicBlock::Create(context, "else");
    llvm::BasicBlock* merge_block = llvm::BasicBlock::Create(context, "ifcont");
    builder.CreateCondBr(condition_value, then_block, else_block);

    builder.SetInsertPoint(then_block);
    // The copy has to come before the jump, since nothing may follow a block's terminator.
    llvm::Value* then_value = intoResultSpace(then_expr->emitLLVMCode(params, result_space));
    builder.CreateBr(merge_block);
    // The branch may have moved the builder to another block: a nested if ends in its own
    // "ifcont". The PHI must name the block that really jumps to the merge, which then need not be
    // then_block.
    llvm::BasicBlock* then_end = builder.GetInsertBlock();

    else_block->insertInto(function);
    builder.SetInsertPoint(else_block);
    llvm::Value* else_value = intoResultSpace(else_expr->emitLLVMCode(params, result_space));
    builder.CreateBr(merge_block);
    llvm::BasicBlock* else_end = builder.GetInsertBlock();

    merge_block->insertInto(function);
    builder.SetInsertPoint(merge_block);
    llvm::Type* phi_type = t->passByValue() ? llvm_type : LLVMUtils::pointerType(llvm_type);
    // The zero only reserves space for incoming entries; the two are added below, one per
    // predecessor.
    llvm::PHINode* phi = builder.CreatePHI(phi_type, 0, "iftmp");
    phi->addIncoming(then_value, then_end);
    phi->addIncoming(else_value, else_end);
    return phi;
}

std::string IfExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for if expression code emission.");
    // The number is taken before the children are emitted, so nested expressions get different
    // names: with uid at 7 this one is if_res_7 and the next user gets 8.
    const std::string result = "if_res_" + StringUtils::toString(params.uid++);
    // Declared outside the braces so that the name is still visible after them; each branch
    // assigns it.
    std::string code = t->OpenCLCType() + " " + result + ";\n";
    code += "if(" + condition->emitOpenCLC(params) + ") {\n";
    auto branch = [&](ASTNode& node)
    {
        // Gives the branch a block of its own. Statements its nodes need, such as a nested if,
        // collect there and end up inside the braces, so they run only when the branch is
        // selected.
        params.blocks.push_back("");
        std::string text = node.emitOpenCLC(params);
        // These statements go ahead of the assignment, whose text may use names they declare.
        StringUtils::appendTabbed(code, params.blocks.back(), 1);
        params.blocks.pop_back();
        // Structure and tuple arguments arrive as pointers.
        const TypeRef branch_type = node.type();
        // The result variable holds the structure itself, so a pointer argument with text p is
        // assigned as *p.
        if (branch_type.nonNull() && branch_type->OpenCLPassByPointer() &&
            node.node_type == NodeType::Variable &&
            static_cast<const Variable&>(node).binding_type == Variable::bound_to_arg)
            text = "*" + text;
        code += "\t" + result + " = " + text + ";\n";
    };
    branch(*then_expr);
    code += "} else {\n";
    branch(*else_expr);
    code += "}\n";
    // Appended last, so statements the condition added to the enclosing block come before the if
    // that tests it. The caller receives only the variable's name to use in its own expression.
    params.blocks.back() += code;
    return result;
}

} // namespace Sorrel
