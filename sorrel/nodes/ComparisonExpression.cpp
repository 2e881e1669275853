/*
 * Implements a binary comparison node of the syntax tree, from source text to execution and code
 * generation. A traversal first lets the operands be processed, then either adjusts integer
 * literals to the other operand's type or checks that both types agree. Interpretation and LLVM
 * emission choose their rules from the left operand's type alone, so they depend on that
 * agreement. The token kind selects the operator throughout, and the result type is Bool whatever
 * the operands are.
 */
#include "sorrel/nodes/ComparisonExpression.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

const char* ComparisonExpression::operatorText(int32_t token_kind)
{
    // The spaces are part of the text because sourceString and emitOpenCLC join it directly
    // between the operands. The empty string marks a token that is not a comparison, and exec
    // tests for it.
    switch (token_kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        return " < ";
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        return " > ";
    case LESS_EQUAL_Token::KIND:
        return " <= ";
    case GREATER_EQUAL_Token::KIND:
        return " >= ";
    case DOUBLE_EQUALS_Token::KIND:
        return " == ";
    case NOT_EQUALS_Token::KIND:
        return " != ";
    default:
        return "";
    }
}

ASTNodeRef ComparisonExpression::clone(CloneMapType& clone_map)
{
    // Both operands are cloned through the same map, so the new node owns its own subtrees, while
    // the location and token are reused from this node.
    return recordClone(
        clone_map, this,
        new ComparisonExpression(location, token, a->clone(clone_map), b->clone(clone_map)));
}

void ComparisonExpression::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Comparison, token = '" << tokenName(token->kind) << "'\n";
    a->print(depth + 1, s);
    b->print(depth + 1, s);
}

std::string ComparisonExpression::sourceString() const
{
    // The outer parentheses keep the grouping when this text is placed inside a larger expression.
    return "(" + NodeText::operandSource(*a) + operatorText(token->kind) +
           NodeText::operandSource(*b) + ")";
}

namespace
{

// The comparison of two ordered values by the operator; false for another token (the caller
// has answered that case already).
template <class T> bool compare(int32_t kind, T x, T y)
{
    switch (kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        return x < y;
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        return x > y;
    case LESS_EQUAL_Token::KIND:
        return x <= y;
    case GREATER_EQUAL_Token::KIND:
        return x >= y;
    case DOUBLE_EQUALS_Token::KIND:
        return x == y;
    // Stands for != and also catches other tokens, so the kind must be validated before the call,
    // as exec does through operatorText.
    default:
        return x != y;
    }
}

// The integer literal as a 64-bit literal of the same value and signedness.
ASTNodeRef widened(const ASTNode& node)
{
    // The cast is unchecked, so callers must first confirm that node_type is IntLiteral, as
    // traverse does.
    const IntLiteral& literal = static_cast<const IntLiteral&>(node);
    return new IntLiteral(literal.value, 64, literal.is_signed, literal.location);
}

} // namespace

// Floats and doubles by IEEE rules (only != holds for a NaN); integers at their width, unsigned
// types as unsigned numbers; false orders before true.
RefPtr<Value> ComparisonExpression::exec(VMState& vmstate)
{
    // Both operands are evaluated, left then right, before the type or operator is looked at;
    // there is no short circuit.
    const ValueRef l = a->exec(vmstate);
    const ValueRef r = b->exec(vmstate);
    const TypeRef t = a->type();
    if (t.isNull())
        throw BaseException("ComparisonExpression type invalid!");
    const int32_t kind = token->kind;
    // An unknown operator yields an empty ValueRef rather than an exception, unlike emitLLVMCode,
    // which throws.
    if (operatorText(kind)[0] == '\0')
        return ValueRef();
    // Only the left type is examined; the right value is then cast to the matching value class.
    switch (t->type_code)
    {
    case TypeCode::Float:
    {
        const float x = checkedValueCast<FloatValue>(l).value;
        return new BoolValue(compare(kind, x, checkedValueCast<FloatValue>(r).value));
    }
    case TypeCode::Double:
    {
        const double x = checkedValueCast<DoubleValue>(l).value;
        return new BoolValue(compare(kind, x, checkedValueCast<DoubleValue>(r).value));
    }
    case TypeCode::Int:
    {
        const Int& int_type = static_cast<const Int&>(*t);
        const int64_t x =
            BuiltInSupport::valueAtWidth(checkedValueCast<IntValue>(l).value, int_type);
        const int64_t y =
            BuiltInSupport::valueAtWidth(checkedValueCast<IntValue>(r).value, int_type);
        // Values are held as int64_t, so unsigned types need the cast to order properly. For a
        // 64-bit unsigned type, a stored -1 becomes 18446744073709551615 and is greater than 1,
        // where a signed comparison would put it below.
        return new BoolValue(int_type.is_signed ? compare(kind, x, y)
                                                : compare(kind, uint64_t(x), uint64_t(y)));
    }
    case TypeCode::Bool:
    {
        const bool x = checkedValueCast<BoolValue>(l).value;
        return new BoolValue(compare(kind, x, checkedValueCast<BoolValue>(r).value));
    }
    default:
        throw BaseException("ComparisonExpression type invalid!");
    }
}

TypeRef ComparisonExpression::type() const
{
    // Does not consult the operands, so the type is available even before they have been coerced
    // or checked.
    return new Bool();
}

bool ComparisonExpression::isConstant() const
{
    return a->isConstant() && b->isConstant();
}

void ComparisonExpression::traverse(TraversalPayload& payload, NodeStack& stack)
{
    traverseOperands(*this, {&a, &b}, payload, stack);
    if (payload.operation == TraversalPayload::TypeCoercion)
    {
        // These calls can replace a or b, so the integer types are read only afterwards; a literal
        // turned into a float must not reach the widening step.
        coerceIntLiteralOperandsToFloat(a, b, payload);
        coerceIntLiteralOperandsToDouble(a, b, payload);
        // A 32-bit integer literal beside a 64-bit integer becomes a 64-bit literal.
        const RefPtr<Int> ta = nodeIntType(*a);
        const RefPtr<Int> tb = nodeIntType(*b);
        if (ta.isNull() || tb.isNull())
            return;
        // Only literals are widened. With a 64-bit x, x < 5 has widths 64 and 32, so 5 is rebuilt
        // as a 64-bit literal; a 32-bit variable in its place is left alone. Signedness is not
        // changed either, so a signed literal beside an unsigned operand stays signed.
        if (ta->num_bits == 64 && tb->num_bits == 32 && b->node_type == NodeType::IntLiteral)
        {
            b = widened(*b);
            // Reports that the tree was modified, since the operand is now a different node.
            payload.tree_changed = true;
        }
        else if (tb->num_bits == 64 && ta->num_bits == 32 && a->node_type == NodeType::IntLiteral)
        {
            a = widened(*a);
            payload.tree_changed = true;
        }
    }
    else if (payload.operation == TraversalPayload::TypeCheck)
    {
        const TypeRef ta = a->type();
        const TypeRef tb = b->type();
        if (ta.isNull() || tb.isNull())
            throw BaseException("Unknown type");
        switch (ta->type_code)
        {
        // Generic operands pass the check here, but exec and emitLLVMCode have no case for them
        // and throw, so they must be concrete by then.
        case TypeCode::Generic:
        case TypeCode::Float:
        case TypeCode::Double:
        case TypeCode::Int:
        case TypeCode::Bool:
            if (!sameType(*ta, *tb))
                throw BaseException(
                    "Comparison operand types must be the same.  Left operand type: " +
                    ta->toString() + ", right operand type: " + tb->toString() + "." +
                    errorContext(*this));
            break;
        default:
            throw BaseException("Type '" + ta->toString() +
                                "' does not define comparison operators." + errorContext(*this));
        }
    }
}

// Ordered predicates for floats and doubles, save != (une: true for a NaN, as interpreted);
// signed or unsigned predicates by the integer type; bools compare as unsigned (false < true).
llvm::Value* ComparisonExpression::emitLLVMCode(EmitLLVMCodeParams& params,
                                                llvm::Value* /*ret_space*/)
{
    const TypeRef t = a->type();
    // A null type maps to -1 so that it fails the same test as an unsupported type, before any
    // operand code is emitted.
    const int32_t code = t.isNull() ? -1 : t->type_code;
    if (code != TypeCode::Float && code != TypeCode::Double && code != TypeCode::Int &&
        code != TypeCode::Bool)
        throw BaseException("ComparisonExpression type invalid");
    llvm::Value* l = a->emitLLVMCode(params, nullptr);
    llvm::Value* r = b->emitLLVMCode(params, nullptr);
    using P = llvm::CmpInst::Predicate;
    const int32_t kind = token->kind;
    const bool real = code == TypeCode::Float || code == TypeCode::Double;
    // False for Bool, which matters because a one-bit true read as signed is -1 and would order
    // before false.
    const bool is_signed = code == TypeCode::Int && static_cast<const Int&>(*t).is_signed;
    P predicate;
    switch (kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        predicate = real ? P::FCMP_OLT : is_signed ? P::ICMP_SLT : P::ICMP_ULT;
        break;
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        predicate = real ? P::FCMP_OGT : is_signed ? P::ICMP_SGT : P::ICMP_UGT;
        break;
    case LESS_EQUAL_Token::KIND:
        predicate = real ? P::FCMP_OLE : is_signed ? P::ICMP_SLE : P::ICMP_ULE;
        break;
    case GREATER_EQUAL_Token::KIND:
        predicate = real ? P::FCMP_OGE : is_signed ? P::ICMP_SGE : P::ICMP_UGE;
        break;
    case DOUBLE_EQUALS_Token::KIND:
        // Equality needs no signed and unsigned variants for integers, since it only compares
        // bits.
        predicate = real ? P::FCMP_OEQ : P::ICMP_EQ;
        break;
    case NOT_EQUALS_Token::KIND:
        predicate = real ? P::FCMP_UNE : P::ICMP_NE;
        break;
    default:
        throw BaseException(real ? "Unsupported token type for comparison."
                                 : "Unsupported token type for comparison");
    }
    llvm::IRBuilderBase& builder = *params.ir_builder;
    return real ? builder.CreateFCmp(predicate, l, r) : builder.CreateICmp(predicate, l, r);
}

std::string ComparisonExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // The left operand is emitted in its own statement because C++ leaves the order of calls
    // within one + expression unspecified, and both calls share the mutable params.
    const std::string left = a->emitOpenCLC(params);
    return "(" + left + operatorText(token->kind) + b->emitOpenCLC(params) + ")";
}

} // namespace Sorrel
