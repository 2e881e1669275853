#include "sorrel/nodes/NamedConstant.h"

#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/TypeSourceText.h"

namespace Sorrel
{

ASTNodeRef NamedConstant::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this,
                       new NamedConstant(location, declared_type, name,
                                         value_expr->clone(clone_map), order_number));
}

void NamedConstant::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Named constant.  name='" << name << "'\n";
    printMargin(depth, s);
    value_expr->print(depth + 1, s);
}

// With the declared type in front when there is one: the type decides the value's coercion and
// check, so the text must keep it to mean the same when parsed again.
std::string NamedConstant::sourceString() const
{
    const std::string type_text =
        declared_type.nonNull() ? typeSourceString(*declared_type) + " " : std::string();
    return type_text + name + " = " + value_expr->sourceString();
}

RefPtr<Value> NamedConstant::exec(VMState& vmstate)
{
    return value_expr->exec(vmstate);
}

TypeRef NamedConstant::type() const
{
    return declared_type.nonNull() ? declared_type : value_expr->type();
}

bool NamedConstant::isConstant() const
{
    return value_expr->isConstant();
}

// The value is traversed with this constant current, so that names in it bind only to what
// comes before it.
void NamedConstant::traverse(TraversalPayload& payload, NodeStack& stack)
{
    payload.current_named_constant = this;
    stack.push_back(this);
    value_expr->traverse(payload, stack);
    switch (payload.operation)
    {
    case TraversalPayload::BindVariables:
        convertOverloadedOperators(value_expr, payload, stack);
        break;
    case TraversalPayload::SubstituteVariables:
        checkSubstituteVariable(value_expr, payload);
        break;
    case TraversalPayload::InlineFunctionCalls:
        checkInlineExpression(value_expr, payload, stack);
        break;
    default:
        break;
    }
    switch (payload.operation)
    {
    case TraversalPayload::TypeCoercion:
        // There is no coercion to a declared double.
        if (declared_type.nonNull() && declared_type->type_code == TypeCode::Float)
            coerceIntLiteralToFloat(value_expr, payload);
        break;
    case TraversalPayload::TypeCheck:
    {
        if (!value_expr->isConstant())
            throw BaseException("Named constant value was not constant. " +
                                errorContextInPass(*this, payload));
        const TypeRef t = value_expr->type();
        if (t.isNull())
            throw BaseException("Failed to compute type for named constant. " +
                                errorContextInPass(*this, payload));
        if (declared_type.nonNull() && !sameType(*declared_type, *t))
            throw BaseException(
                "Type error for named constant '" + name + "': Computed return type '" +
                t->toString() + "' is not equal to the declared return type '" +
                declared_type->toString() + "'." + errorContextInPass(*this, payload));
        break;
    }
    case TraversalPayload::ConstantFolding:
        can_maybe_constant_fold = checkFoldExpression(value_expr, payload);
        break;
    case TraversalPayload::CustomVisit:
        if (payload.ast_visitor.nonNull())
            payload.ast_visitor->visit(*this, payload);
        break;
    case TraversalPayload::RemoveUnusedLets:
        checkRemoveEmptyLetBlock(value_expr, payload, stack);
        break;
    default:
        break;
    }
    stack.pop_back();
    payload.current_named_constant = nullptr;
}

llvm::Value* NamedConstant::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    return value_expr->emitLLVMCode(params, ret_space);
}

// A constant of OpenCL C's constant address space, defined once at file scope.
std::string NamedConstant::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // An array is a file-scope array declaration of its own under the constant's name.
    if (value_expr->node_type == NodeType::ArrayLiteral)
    {
        params.file_scope_code +=
            static_cast<ArrayLiteral&>(*value_expr).getFileScopeOpenCLC(params, name);
        return std::string();
    }
    // A value that needs statements before it (a tuple, a conditional, a let block) cannot
    // initialise a file-scope constant: there is no block to put them in.
    params.blocks.push_back(std::string());
    const std::string value = value_expr->emitOpenCLC(params);
    const bool needs_statements = !params.blocks.back().empty();
    params.blocks.pop_back();
    if (needs_statements)
        throw BaseException("Error while emitting OpenCL C: the named constant " + name + " = " +
                            value_expr->sourceString() + " has no OpenCL C form." +
                            errorContext(*this));
    return type()->OpenCLCType() + " __constant " + name + " = " + value + ";";
}

} // namespace Sorrel
