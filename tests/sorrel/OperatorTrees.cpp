/*
 * Writes random source text for small functions over one value type and draws an argument tuple
 * for each of them. In Generator, expr and condition call each other with the depth one lower at
 * each call, so the recursion ends in leaves: argument names or literals. The lane type and lane
 * count decide which operators are offered. operatorTreeBatch seeds one Generator per batch and
 * appends texts, names, return types and arguments in step, so index i means the same function
 * throughout. The draws share one random stream, so an added or reordered draw changes what is
 * generated after it.
 */
#include "tests/sorrel/OperatorTrees.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/ProgramRunner.h"

#include <random>

using namespace Sorrel;

namespace SorrelTest
{

namespace
{

struct Generator
{
    std::mt19937_64 random;
    TypeRef type;        // the batch's type
    TypeRef lane;        // its lane type (the type itself for a scalar)
    // Stays 1 for a scalar; the methods below test lanes == 1 to tell a scalar from a vector.
    uint32_t lanes = 1;

    // Splits a vector type into lane type and count: vector<float, 4> gives a Float lane and 4
    // lanes, while int gives itself and 1.
    explicit Generator(const TypeRef& t, uint64_t seed) : random(seed), type(t)
    {
        if (t->type_code == TypeCode::Vector)
        {
            lane = static_cast<const VectorType&>(*t).elem_type;
            lanes = static_cast<const VectorType&>(*t).num;
        }
        else
            lane = t;
    }

    // A number from 0 to n - 1; n must not be 0, as it is the divisor.
    size_t below(size_t n) { return size_t(random() % n); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

    // Null when the lanes are reals, which callers use as their test for integer lanes.
    const Int* intLane() const
    {
        return lane->type_code == TypeCode::Int ? static_cast<const Int*>(lane.getPointer())
                                                : nullptr;
    }

    // A random value of the lane type: small numbers often, the whole range sometimes, and the
    // zeros of both signs for reals.
    ValueRef laneValue()
    {
        if (const Int* t = intLane())
        {
            int64_t v;
            if (chance(0.6))
                v = int64_t(below(201)) - 100;
            else
                v = int64_t(random());
            // Wraps the draw to the type's width, then extends the sign. For int16 the low bits
            // 0x8001 (32769) have bit 15 set, so the bits above the mask are filled in and v
            // becomes -32767; for uint a draw of -1 becomes 4294967295. A 64-bit draw already
            // fills its type, and shifting by 64 to make its mask would be undefined.
            if (t->num_bits < 64)
            {
                const uint64_t mask = (uint64_t(1) << t->num_bits) - 1;
                uint64_t bits = uint64_t(v) & mask;
                if (t->is_signed && (bits >> (t->num_bits - 1)) != 0)
                    bits |= ~mask;
                v = int64_t(bits);
            }
            if (!t->is_signed && v < 0 && t->num_bits < 64)
                v = int64_t(uint64_t(v) & ((uint64_t(1) << t->num_bits) - 1));
            return new IntValue(v, t->is_signed);
        }
        double x;
        // One draw in ten gives each zero, one a whole number from -10 to 10 and one a fraction
        // scaled by a power of two from -60 to 59, so that operands of very different size meet
        // and rounding shows. The remaining six in ten lie between -100 and 100.
        const size_t pick = below(10);
        if (pick == 0)
            x = 0.0;
        else if (pick == 1)
            x = -0.0;
        else if (pick == 2)
            x = double(int64_t(below(21)) - 10);
        else if (pick == 3)
            x = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                           int(below(120)) - 60);
        else
            x = std::uniform_real_distribution<double>(-100, 100)(random);
        if (lane->type_code == TypeCode::Float)
            return new FloatValue(float(x));
        return new DoubleValue(x);
    }

    ValueRef value()
    {
        if (lanes == 1)
            return laneValue();
        std::vector<ValueRef> v;
        for (uint32_t i = 0; i < lanes; ++i)
            v.push_back(laneValue());
        return new VectorValue(v);
    }

    std::string literal(const TypeRef& t, const ValueRef& v) { return literalText(v, t); }

    // The end of a branch: one of the arguments x0, x1, x2 in 60% of the draws, otherwise a
    // literal of the batch's type, which is a whole vector when there are several lanes.
    std::string leaf()
    {
        if (chance(0.6))
            return "x" + std::to_string(below(3));
        return literal(type, value());
    }

    // Reals count as signed, so unary minus is left out for unsigned integers alone.
    bool signedLane() const
    {
        const Int* t = intLane();
        return t == nullptr || t->is_signed;
    }

    // An expression of the batch's type.
    std::string expr(int depth)
    {
        // Depth 0 forces a leaf, which bounds the tree; the 25% chance above that makes branches
        // of uneven length.
        if (depth <= 0 || chance(0.25))
            return leaf();
        // False for vector<int, 4> too, so the bit operators and shifts are generated for scalar
        // integers only.
        const bool is_int = intLane() != nullptr && lanes == 1;
        std::vector<int> ops = {0, 1, 2, 3, 2}; // + - * if, products twice as often
        if (signedLane())
            ops.push_back(4); // unary minus
        if (is_int)
            for (int op : {5, 6, 7, 8, 9})
                ops.push_back(op);
        if (lanes > 1)
            ops.push_back(10); // a vector of reals or ints times a lane literal, or the other way
        // The pick is uniform over the list, so an entry's weight is how often it appears. For int
        // the list has 11 entries and a product comes up 2 times in 11; for float it has 6 and a
        // product comes up 2 times in 6.
        const int op = ops[below(ops.size())];
        // Each form is wrapped in parentheses, so the parsed tree has the generated shape whatever
        // the precedence of the operators.
        switch (op)
        {
        case 0:
            return "(" + expr(depth - 1) + " + " + expr(depth - 1) + ")";
        case 1:
            return "(" + expr(depth - 1) + " - " + expr(depth - 1) + ")";
        case 2:
            // Often a * b + c, where a fused multiply-add would round once.
            if (chance(0.5))
                return "((" + expr(depth - 1) + " * " + expr(depth - 1) + ") + " + expr(depth - 1) +
                       ")";
            return "(" + expr(depth - 1) + " * " + expr(depth - 1) + ")";
        case 3:
            return "(if " + condition(depth - 1) + " then " + expr(depth - 1) + " else " +
                   expr(depth - 1) + ")";
        case 4:
            return "(-" + expr(depth - 1) + ")";
        case 5:
            return "(" + expr(depth - 1) + " & " + expr(depth - 1) + ")";
        case 6:
            return "(" + expr(depth - 1) + " | " + expr(depth - 1) + ")";
        case 7:
            return "(" + expr(depth - 1) + " ^ " + expr(depth - 1) + ")";
        case 8:
        case 9:
        {
            const Int& t = *intLane();
            // An amount within the width, literal or masked; rarely one beyond it, which the
            // interpretation refuses and compiled code takes modulo the width.
            std::string amount;
            // One less than the width, used as a bit mask: with 32 bits it is 31, and x & 31 lies
            // between 0 and 31 even for a negative x. This holds because the widths in the batch
            // table are powers of two.
            const ValueRef mask = new IntValue(t.num_bits - 1, t.is_signed);
            if (chance(0.05))
                amount = literal(type, new IntValue(t.num_bits + int64_t(below(4)), t.is_signed));
            else if (chance(0.5))
                amount = literal(type, new IntValue(int64_t(below(size_t(t.num_bits))), t.is_signed));
            else
                amount = "(" + expr(depth - 1) + " & " + literal(type, mask) + ")";
            return "(" + expr(depth - 1) + (op == 8 ? " << " : " >> ") + amount + ")";
        }
        default:
        {
            // The literal has the lane's type, not the vector's, so this multiplies a vector by a
            // scalar from either side.
            const std::string scalar = literal(lane, laneValue());
            return chance(0.5) ? "(" + expr(depth - 1) + " * " + scalar + ")"
                               : "(" + scalar + " * " + expr(depth - 1) + ")";
        }
        }
    }

    // A bool expression over the batch's values.
    std::string condition(int depth)
    {
        // At depth 0 the pick can only be 0, a comparison, whose operands are then leaves; without
        // this the logical operators could recurse without end.
        const size_t pick = below(depth <= 0 ? 1 : 4);
        if (pick == 1)
            return "(" + condition(depth - 1) + " && " + condition(depth - 1) + ")";
        if (pick == 2)
            return "(" + condition(depth - 1) + " || " + condition(depth - 1) + ")";
        if (pick == 3)
            return "!" + condition(depth - 1);
        static const char* const comparisons[] = {" < ", " > ", " <= ", " >= ", " == ", " != "};
        const std::string op = comparisons[below(6)];
        if (lanes == 1)
            return "(" + expr(depth - 1) + op + expr(depth - 1) + ")";
        // A vector comparison has to yield one bool, so a randomly chosen lane of each side is
        // compared, as in (e2(x0) < e0(x1)).
        return "(e" + std::to_string(below(lanes)) + "(" + expr(depth - 1) + ")" + op + "e" +
               std::to_string(below(lanes)) + "(" + expr(depth - 1) + "))";
    }
};

} // namespace

// type_index picks a row of the table below without a check, so it must be less than
// num_operator_tree_types.
OperatorTreeBatch operatorTreeBatch(size_t type_index, size_t trees_per_type)
{
    struct Kind
    {
        const char* name;
        TypeRef type;
        bool opencl_defined;
    };
    // The rows follow the order the header lists. opencl_defined is false for the rows with signed
    // integer lanes.
    const Kind kinds[num_operator_tree_types] = {
        {"int16", new Int(16, true), false},
        {"int", new Int(32, true), false},
        {"int64", new Int(64, true), false},
        {"uint", new Int(32, false), true},
        {"uint64", new Int(64, false), true},
        {"float", new Float(), true},
        {"double", new Double(), true},
        {"vector<float, 4>", new VectorType(new Float(), 4), true},
        {"vector<int, 4>", new VectorType(new Int(32, true), 4), false},
    };
    const Kind& k = kinds[type_index];
    // The seed depends on the type alone and the trees are drawn one after another, so raising
    // trees_per_type keeps the earlier trees and appends new ones.
    Generator g(k.type, type_index + 1);
    OperatorTreeBatch batch;
    batch.type_name = k.name;
    batch.type = k.type;
    batch.opencl_defined = k.opencl_defined;
    for (size_t i = 0; i < trees_per_type; ++i)
    {
        const std::string name = "t" + std::to_string(i);
        // About one function in five returns bool, which puts comparisons and logical operators at
        // the root of a tree.
        const bool boolean = g.chance(0.2);
        const int depth = 1 + int(g.below(4));
        const std::string body = boolean ? g.condition(depth) : g.expr(depth);
        const std::string t = k.name;
        // Adds one line per function, such as "def t0(int x0, int x1, int x2) int : (x0 + x1)".
        batch.source += "def " + name + "(" + t + " x0, " + t + " x1, " + t + " x2) " +
                        (boolean ? "bool" : t) + " : " + body + "\n";
        batch.names.push_back(name);
        batch.return_types.push_back(boolean ? TypeRef(new Bool()) : k.type);
        // The arguments have the batch's type even when the function returns bool.
        batch.args.push_back({g.value(), g.value(), g.value()});
    }
    return batch;
}

} // namespace SorrelTest
