#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Sorrel
{

class ComparisonExpression;
class Int;

// The values an integer expression can take at a place in the tree, for the definedness proofs
// of divisions, subscripts, updates and toInt32. The answer is conservative: every value the
// expression can take at run time lies in it. It comes from two sources only: the width and
// signedness of the expression's type, and the conditions of the conditionals whose
// then-branches hold the expression.
//
// Values are the 64-bit numbers that the interpreter stores: a signed type's value
// sign-extended, an unsigned type's zero-extended (uint64 values are their bit patterns read as
// signed numbers, so that a uint64 whose top bit is set is negative here, which no subscript
// proof accepts).

// One closed interval [lower, upper].
struct Interval
{
    int64_t lower;
    int64_t upper;

    bool operator==(const Interval& other) const
    {
        return lower == other.lower && upper == other.upper;
    }
};

// Intervals in ascending order, pairwise disjoint, never an empty list: the empty set of values
// is the one interval [2^63 - 1, -2^63]. Reading the first lower and the last upper bound gives
// the overall bounds (the empty set passes every test of the form lower >= x && upper <= y, so
// code under contradictory conditions, which never runs, counts as proven).
typedef std::vector<Interval> IntervalList;

constexpr Interval empty_interval{std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min()};

inline bool isEmptySet(const IntervalList& list)
{
    return list.size() == 1 && list[0].lower > list[0].upper;
}

// Every value of the type: [-2^(w-1), 2^(w-1) - 1] for a signed type of width w, [0, 2^w - 1]
// for an unsigned type below 64 bits, and for uint64 every 64-bit pattern.
IntervalList typeRange(const Int& type);

// The values of the integer expression at the place the stack describes: the stack of the
// traversal with the node that asks (the expression's parent) on top. An expression whose type
// is no Int throws BaseException.
IntervalList getPossibleIntervals(const NodeStack& stack, const ASTNode& expression);

// The list restricted by the comparison, when its left operand is the expression (the same
// variable) and its right operand a constant integer, read at the operand type's width and
// compared by its signedness; else a copy of the list. An equality answers its value alone.
IntervalList restrictByComparison(const ComparisonExpression& comparison,
                                  const ASTNode& expression, const IntervalList& list);

// The values in both lists. Intervals whose lower bound lies above their upper one hold nothing
// (the empty set among them).
IntervalList intersectIntervals(const IntervalList& a, const IntervalList& b);

// The list of the intervals in any order, overlapping or touching: sorted, merged, and the
// empty set when none holds a value.
IntervalList normaliseIntervals(std::vector<Interval> intervals);

} // namespace Sorrel
