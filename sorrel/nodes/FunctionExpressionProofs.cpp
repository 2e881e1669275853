// The definedness proofs of calls: element reads and updates stay inside their collections and
// toInt32's argument inside its domain, shown at compile time from constants and from the value
// ranges of the enclosing conditions. Emitted code checks none of them.
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/IntegerRanges.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/VArrayLiteral.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

namespace
{

// A constant integer argument's value at its type's width.
int64_t constantValue(ASTNode& node, const Int& type)
{
    // Interpreted with the same step budget as folding, then reduced to the width of the type so
    // that the bounds tests see the number the typed index stands for.
    VMState state;
    state.steps_left = default_fold_step_budget;
    return BuiltInSupport::valueAtWidth(
        BuiltInSupport::checkedAs<IntValue>(node.exec(state)).value, type);
}

// The value as its type reads it: unsigned types as unsigned numbers.
std::string valueText(int64_t value, const Int& type)
{
    // Values are carried as int64_t, so the largest unsigned 64-bit number arrives as -1; the cast
    // prints it as 18446744073709551615.
    return type.is_signed ? StringUtils::toString(value) : StringUtils::toString(uint64_t(value));
}

// Whether every value the index can take at the call lies in [0, count): the lowest value at
// least 0 and the highest below count.
bool provenByRange(const NodeStack& stack, const ASTNode& index, int64_t count)
{
    // Only the two ends are read, which relies on a list that is not empty and is in ascending
    // order. For a count of 8, the intervals [0, 2] and [5, 7] pass; with [5, 8] the upper end
    // equals the count and the proof fails.
    const IntervalList list = getPossibleIntervals(stack, index);
    return list.front().lower >= 0 && list.back().upper < count;
}

// The varray literal that the expression is: itself, or the value of the single-variable let or
// the named constant a variable is bound to; else null.
const VArrayLiteral* varrayLiteralOf(const ASTNode& node)
{
    // Follows one binding only: a variable whose let value is another variable gives null, and the
    // read then cannot be proven from the literal.
    if (node.node_type == NodeType::VArrayLiteral)
        return static_cast<const VArrayLiteral*>(&node);
    if (node.node_type != NodeType::Variable)
        return nullptr;
    const Variable& v = static_cast<const Variable&>(node);
    const ASTNode* value = nullptr;
    if (v.binding_type == Variable::bound_to_let && v.bound_let_node != nullptr &&
        v.bound_let_node->vars.size() == 1)
        value = v.bound_let_node->expr.getPointer();
    else if (v.binding_type == Variable::bound_to_named_constant &&
             v.bound_named_constant != nullptr)
        value = v.bound_named_constant->value_expr.getPointer();
    return value != nullptr && value->node_type == NodeType::VArrayLiteral
               ? static_cast<const VArrayLiteral*>(value)
               : nullptr;
}

// A gather's index vector: a vector literal of integer literals, each in [0, count).
bool isInBoundsIndexLiteral(const ASTNode& indices, int64_t count)
{
    if (indices.node_type != NodeType::VectorLiteral || !indices.isConstant())
        return false;
    for (const ASTNodeRef& e : static_cast<const VectorLiteral&>(indices).elements)
    {
        // An element that is constant but not a literal, such as 1 + 1, makes the answer false, so
        // the caller reports the read as unproven.
        if (e->node_type != NodeType::IntLiteral)
            return false;
        const IntLiteral& literal = static_cast<const IntLiteral&>(*e);
        const int64_t value =
            BuiltInSupport::valueAtWidth(literal.value, Int(literal.num_bits, literal.is_signed));
        if (value < 0 || value >= count)
            return false;
    }
    return true;
}

} // namespace

// Returns normally when the call is proven or is not one of the checked operations, and throws
// otherwise. The target's name and the number of arguments select the case. A constant gets an
// error that names its value; any other index is judged by its range and gets the general message.
void FunctionExpression::proveBounds(const NodeStack& stack)
{
    if (target == nullptr)
        return;
    const std::string& name = target->signature.name;
    const std::string pos = errorContext(*this);
    auto constantOutOfBounds = [&](int64_t value, const Int& t, const std::string& what)
    {
        return BaseException("Constant index with value " + valueText(value, t) +
                             " was out of bounds of " + what + pos);
    };

    if (name == "elem" && args.size() == 2)
    {
        const TypeRef ta = args[0]->type();
        const TypeRef ti = args[1]->type();
        if (ta.isNull() || ti.isNull())
            throw BaseException("Failed to prove elem() argument is in-bounds." + pos);
        const RefPtr<Int> index_type = nodeIntType(*args[1]);
        // Stays -1 unless the collection is an array or a vector, whose length is part of the
        // type. A length of 0 is therefore still checked, and rejects every index.
        int64_t count = -1;
        std::string what;
        if (ta->type_code == TypeCode::Array)
        {
            count = static_cast<const ArrayType&>(*ta).num_elems;
            what = "array type " + ta->toString();
        }
        else if (ta->type_code == TypeCode::Vector)
        {
            count = int64_t(static_cast<const VectorType&>(*ta).num);
            what = "vector type " + ta->toString();
        }
        // A constant is decided here for good, either way. A range that proves nothing falls
        // through to the general error at the end of the elem case.
        if (count >= 0 && index_type.nonNull())
        {
            if (args[1]->isConstant())
            {
                const int64_t value = constantValue(*args[1], *index_type);
                if (value < 0 || value >= count)
                    throw constantOutOfBounds(value, *index_type, what);
                return;
            }
            if (provenByRange(stack, *args[1], count))
                return;
        }
        else if (ta->type_code == TypeCode::Array && ti->type_code == TypeCode::Vector)
        {
            // A vector of indices has no integer type of its own, so it comes here and not to the
            // branch above; count already holds the array's length.
            if (isInBoundsIndexLiteral(*args[1], count))
                return;
        }

        // A tuple's index needs no proof here: specialiseBuiltIn has already thrown for one that
        // is not constant or not below the number of elements.
        if (ta->type_code == TypeCode::Tuple && index_type.nonNull())
            return;
        if (ta->type_code == TypeCode::VArray && index_type.nonNull())
        {
            // The length of a varray is not part of its type, so it is known only when the literal
            // itself can be found. In all other cases the read ends in the error below.
            if (const VArrayLiteral* literal = varrayLiteralOf(*args[0]))
            {
                const int64_t n = int64_t(literal->numElementsInArray());
                if (args[1]->isConstant())
                {
                    const int64_t value = constantValue(*args[1], *index_type);
                    if (value < 0 || value >= n)
                        throw constantOutOfBounds(value, *index_type, "varray");
                    return;
                }
                if (provenByRange(stack, *args[1], n))
                    return;
            }
        }
        throw BaseException("Failed to prove elem() argument is in-bounds." + pos);
    }

    if (name == "update" && args.size() == 3)
    {
        const TypeRef ta = args[0]->type();
        const RefPtr<Int> index_type = nodeIntType(*args[1]);
        // Update is proven only for an array with a single integer index; any other combination is
        // rejected outright.
        if (ta.isNull() || ta->type_code != TypeCode::Array || index_type.isNull())
            throw BaseException("Failed to prove update() index argument is in-bounds." + pos);
        const int64_t count = static_cast<const ArrayType&>(*ta).num_elems;
        if (args[1]->isConstant())
        {
            const int64_t value = constantValue(*args[1], *index_type);
            if (value < 0 || value >= count)
                throw constantOutOfBounds(value, *index_type, "array type " + ta->toString());
            return;
        }
        if (!provenByRange(stack, *args[1], count))
            throw BaseException("Failed to prove update() index argument is in-bounds." + pos);
        return;
    }

    if (name == "toInt32" && args.size() == 1)
    {
        const RefPtr<Int> arg_type = nodeIntType(*args[0]);
        if (arg_type.isNull())
            throw BaseException("Failed to prove toInt32() argument is in-bounds." + pos);
        // An unsigned argument converts only from the non-negative half of the 32-bit range.
        const int64_t lowest = arg_type->is_signed ? INT32_MIN : 0;
        if (args[0]->isConstant())
        {
            // The lower limit of 0 also catches unsigned 64-bit values from 2^63 up, which read as
            // negative in int64_t. For either signedness 2147483647 passes and 2147483648 does
            // not.
            const int64_t value = constantValue(*args[0], *arg_type);
            if (value < lowest || value > INT32_MAX)
                throw BaseException("Value " + valueText(value, *arg_type) +
                                    " was out of domain of toInt32()." + pos);
            return;
        }
        // Both ends of the possible range must fit, so an argument with no enclosing condition to
        // narrow it passes only if its range already lies within the limits.
        const IntervalList list = getPossibleIntervals(stack, *args[0]);
        if (list.front().lower < lowest || list.back().upper > INT32_MAX)
            throw BaseException("Failed to prove toInt32() argument is in-bounds." + pos);
    }
}

} // namespace Sorrel
