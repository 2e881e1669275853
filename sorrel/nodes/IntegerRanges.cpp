/*
 * Works out which 64-bit values an integer expression can take at its place in the tree.
 * getPossibleIntervals starts from the range of the expression's type and walks the node stack
 * outwards, passing the list through a restriction at each conditional whose then-branch holds the
 * expression. A comparison is turned into the list of its solutions, signed or unsigned, and
 * intersected with what is known so far. A condition that is not recognised leaves the list as it
 * was, so the answer can be too wide but not too narrow. Nothing is kept between calls.
 */
#include "sorrel/nodes/IntegerRanges.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/lexer/TokenBase.h"
#include "sorrel/nodes/ArithmeticOperands.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"

#include <algorithm>

namespace Sorrel
{

namespace
{

constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t max64 = std::numeric_limits<int64_t>::max();

// The expression's type, which must be an Int (held: a literal's type is made anew each time).
RefPtr<Int> intTypeOf(const ASTNode& expression)
{
    const RefPtr<Int> t = nodeIntType(expression);
    if (t.isNull())
        throw BaseException("Internal error: value range of an expression that is not an integer" +
                            errorContext(expression));
    return t;
}

// The unsigned interval [lo, hi] of 64-bit patterns as intervals of their signed readings.
void addUnsigned(std::vector<Interval>& out, uint64_t lo, uint64_t hi)
{
    // Patterns from 2^63 up read as negative numbers. An interval on one side of that point keeps
    // its order under the cast; one that crosses it is cut there: [5, 2^64 - 1] gives [5, 2^63 -
    // 1] and [-2^63, -1]. The pieces come out unsorted, so the caller must normalise them.
    const uint64_t top = uint64_t(1) << 63;
    if (hi < top || lo >= top)
        out.push_back({int64_t(lo), int64_t(hi)});
    else
    {
        out.push_back({int64_t(lo), max64});
        out.push_back({min64, int64_t(hi)});
    }
}

// The values x with (x op d) under signed order, as the table of the comparisons gives them;
// d - 1 and d + 1 wrap at 64 bits (which only widens the answer).
IntervalList signedSolutions(int32_t kind, int64_t d)
{
    // Computed on unsigned numbers because signed overflow is undefined. For x < -2^63, below
    // becomes 2^63 - 1 and the answer is every value, although none satisfies the comparison.
    const int64_t below = int64_t(uint64_t(d) - 1);
    const int64_t above = int64_t(uint64_t(d) + 1);
    switch (kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        return {{min64, below}};
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        return {{above, max64}};
    case LESS_EQUAL_Token::KIND:
        return {{min64, d}};
    case GREATER_EQUAL_Token::KIND:
        return {{d, max64}};
    case NOT_EQUALS_Token::KIND:
        // At either end of the range only one side remains. Without these two cases the wrapped
        // neighbour would give an interval over the whole range beside a second one, and the list
        // would no longer be disjoint.
        if (d == min64)
            return {{min64 + 1, max64}};
        if (d == max64)
            return {{min64, below}};
        return {{min64, below}, {above, max64}};
    // An unknown operator rules nothing out. Equality does not come here, since
    // restrictByComparison answers it first.
    default:
        return {{min64, max64}};
    }
}

// The same under unsigned order of the 64-bit patterns, as signed readings.
IntervalList unsignedSolutions(int32_t kind, uint64_t d)
{
    std::vector<Interval> out;
    switch (kind)
    {
    case LEFT_ANGLE_BRACKET_Token::KIND:
        // No pattern lies below 0, and d - 1 would wrap to the largest one. The list stays empty,
        // and normaliseIntervals turns it into the empty set.
        if (d != 0)
            addUnsigned(out, 0, d - 1);
        break;
    case RIGHT_ANGLE_BRACKET_Token::KIND:
        if (d != UINT64_MAX)
            addUnsigned(out, d + 1, UINT64_MAX);
        break;
    case LESS_EQUAL_Token::KIND:
        addUnsigned(out, 0, d);
        break;
    case GREATER_EQUAL_Token::KIND:
        addUnsigned(out, d, UINT64_MAX);
        break;
    case NOT_EQUALS_Token::KIND:
        // For d = 5 the pieces are [0, 4], [6, 2^63 - 1] and [-2^63, -1]. Normalising joins the
        // last with the first, as -1 and 0 are adjacent, and leaves [-2^63, 4] and [6, 2^63 - 1].
        if (d != 0)
            addUnsigned(out, 0, d - 1);
        if (d != UINT64_MAX)
            addUnsigned(out, d + 1, UINT64_MAX);
        break;
    default:
        addUnsigned(out, 0, UINT64_MAX);
        break;
    }
    return normaliseIntervals(out);
}

// The inBounds(container, i) call's restriction of i: [0, count - 1] for an array or vector
// container; nothing for another.
IntervalList restrictByInBounds(const FunctionExpression& call, const ASTNode& expression,
                                const IntervalList& list)
{
    if (call.target == nullptr || call.target->signature.name != "inBounds" ||
        call.args.size() != 2 || !isSameVariable(call.args[1].getPointer(), &expression) ||
        call.target->signature.param_types.empty())
        return list;
    // The count comes from the parameter type of the bound function, so the container argument
    // itself is not looked at.
    const TypeRef& container = call.target->signature.param_types[0];
    int64_t count;
    if (container->type_code == TypeCode::Array)
        count = static_cast<const ArrayType&>(*container).num_elems;
    else if (container->type_code == TypeCode::Vector)
        count = int64_t(static_cast<const VectorType&>(*container).num);
    else
        return list;
    // No index is in bounds of a container without elements, so the then-branch cannot run.
    if (count <= 0)
        return {empty_interval};
    return intersectIntervals(list, {{0, count - 1}});
}

} // namespace

IntervalList typeRange(const Int& type)
{
    // Handled apart because a shift by 64 is undefined, and because uint64 patterns read as signed
    // numbers fill the whole range too.
    if (type.num_bits >= 64)
        return {{min64, max64}};
    if (type.is_signed)
    {
        // For 16 bits half is 32768, which gives [-32768, 32767]; the unsigned case below gives
        // [0, 65535].
        const int64_t half = int64_t(1) << (type.num_bits - 1);
        return {{-half, half - 1}};
    }
    return {{0, int64_t((uint64_t(1) << type.num_bits) - 1)}};
}

IntervalList normaliseIntervals(std::vector<Interval> intervals)
{
    // Inverted intervals go first: one left in would be copied to the output and break the rule
    // that only the empty set is inverted.
    intervals.erase(std::remove_if(intervals.begin(), intervals.end(),
                                   [](const Interval& i) { return i.lower > i.upper; }),
                    intervals.end());
    if (intervals.empty())
        return {empty_interval};
    // Sorted by lower bound, an interval can only touch or overlap the last one kept, so one pass
    // merges them all: [5, 9], [0, 3], [4, 4] becomes [0, 9].
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& x, const Interval& y) { return x.lower < y.lower; });
    IntervalList out;
    out.push_back(intervals[0]);
    for (size_t i = 1; i < intervals.size(); ++i)
    {
        Interval& last = out.back();
        // Overlapping or adjacent (last.upper + 1 >= lower, without overflow).
        if (last.upper == max64 || intervals[i].lower <= last.upper + 1)
            last.upper = std::max(last.upper, intervals[i].upper);
        else
            out.push_back(intervals[i]);
    }
    return out;
}

// Both lists ascending and disjoint: one pass over both, each step keeping the overlap of the
// two current intervals and moving past the one that ends first.
IntervalList intersectIntervals(const IntervalList& a, const IntervalList& b)
{
    IntervalList out;
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        // An inverted interval holds no value and is stepped over before its bounds can decide
        // which list advances.
        if (a[i].lower > a[i].upper)
        {
            ++i;
            continue;
        }
        if (b[j].lower > b[j].upper)
        {
            ++j;
            continue;
        }
        const int64_t lo = std::max(a[i].lower, b[j].lower);
        const int64_t hi = std::min(a[i].upper, b[j].upper);
        if (lo <= hi)
            out.push_back({lo, hi});
        // The interval that ends first cannot meet anything later in the other list. With [0, 10],
        // [20, 30] against [5, 25], the first step keeps [5, 10] and moves on in a, the second
        // keeps [20, 25] and ends b.
        if (a[i].upper < b[j].upper)
            ++i;
        else
            ++j;
    }
    if (out.empty())
        out.push_back(empty_interval);
    return out;
}

IntervalList restrictByComparison(const ComparisonExpression& comparison,
                                  const ASTNode& expression, const IntervalList& list)
{
    // Only the form with the variable on the left counts; 5 > x leaves the list alone.
    if (!isSameVariable(comparison.a.getPointer(), &expression) || !comparison.b->isConstant())
        return list;
    const TypeRef bound_type = comparison.b->type();
    const TypeRef operand_type = comparison.a->type();
    if (bound_type.isNull() || bound_type->type_code != TypeCode::Int || operand_type.isNull() ||
        operand_type->type_code != TypeCode::Int)
        return list;
    const Int& t = static_cast<const Int&>(*operand_type);

    // A constant operand may be a whole expression, so the interpreter evaluates it in a fresh
    // state with its own step budget.
    VMState state;
    state.steps_left = default_fold_step_budget;
    const ValueRef value = comparison.b->exec(state);
    // The bound as the comparison's code holds it: at the operand's width, so that a bound
    // beyond the width restricts by the number the code compares with.
    const int64_t d =
        BuiltInSupport::valueAtWidth(BuiltInSupport::checkedAs<IntValue>(value).value, t);

    const int32_t kind = comparison.token->kind;
    // The value replaces the list instead of being intersected with it: [0, 9] under x == 12 gives
    // [12, 12], still a superset of what can occur.
    if (kind == DOUBLE_EQUALS_Token::KIND)
        return {{d, d}};
    const IntervalList solutions =
        t.is_signed ? signedSolutions(kind, d) : unsignedSolutions(kind, uint64_t(d));
    return intersectIntervals(list, solutions);
}

IntervalList getPossibleIntervals(const NodeStack& stack, const ASTNode& expression)
{
    IntervalList list = typeRange(*intTypeOf(expression));
    // From the top of the stack down, so inner conditions apply before outer ones. For an int32 x,
    // x >= 0 leaves [0, 2^31 - 1], and an outer inBounds on an array of 4 then leaves [0, 3].
    for (size_t k = stack.size(); k-- > 1;)
    {
        // A conditional counts where the entry above it is its then-branch.
        const ASTNode* node = stack[k - 1];
        if (node->node_type != NodeType::IfExpression ||
            static_cast<const IfExpression*>(node)->then_expr.getPointer() != stack[k])
            continue;
        const ASTNode& condition = *static_cast<const IfExpression*>(node)->condition;
        switch (condition.node_type)
        {
        case NodeType::ComparisonExpression:
            list = restrictByComparison(static_cast<const ComparisonExpression&>(condition),
                                        expression, list);
            break;
        case NodeType::BinaryBooleanExpr:
        {
            const BinaryBooleanExpr& both = static_cast<const BinaryBooleanExpr&>(condition);
            // Both halves of an AND hold in the then-branch, so each may narrow the list. An OR
            // promises neither half by itself.
            if (both.op != BinaryBooleanExpr::AND)
                break;
            if (both.a->node_type == NodeType::ComparisonExpression)
                list = restrictByComparison(static_cast<const ComparisonExpression&>(*both.a),
                                            expression, list);
            if (both.b->node_type == NodeType::ComparisonExpression)
                list = restrictByComparison(static_cast<const ComparisonExpression&>(*both.b),
                                            expression, list);
            break;
        }
        case NodeType::FunctionExpression:
            list = restrictByInBounds(static_cast<const FunctionExpression&>(condition),
                                      expression, list);
            break;
        default:
            break;
        }
    }
    return list;
}

} // namespace Sorrel
