/*
 * Generates random typed Sorrel expressions and writes each one twice: over named arguments, and
 * with the values of those arguments put in as literals. A Generator draws the argument values of
 * a tree first, then builds its text from the root down, extending both forms together so that
 * they keep one shape. The program builders wrap the texts in functions t0, t1 and so on, and
 * other functions give the argument values, parameter lists and OpenCL C declarations that go with
 * them. All of these rely on one order of arguments. The last functions turn results into bytes,
 * compare them by kind and print them.
 */
#include "tests/sorrel/ExpressionTrees.h"

#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/IntLiteral.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using namespace Sorrel;

namespace ExpressionTrees
{

namespace
{

struct IntKind
{
    int bits;
    bool is_signed;
};

// VI gives the type of its lanes. The default stands for U64, so a float or Bool kind passed by
// mistake would be treated as a 64-bit unsigned integer without any complaint.
IntKind intKind(Kind kind)
{
    switch (kind)
    {
    case Kind::I16:
        return {16, true};
    case Kind::I32:
    case Kind::VI:
        return {32, true};
    case Kind::I64:
        return {64, true};
    case Kind::U32:
        return {32, false};
    default:
        return {64, false};
    }
}

bool isInt(Kind kind)
{
    return kind == Kind::I16 || kind == Kind::I32 || kind == Kind::I64 || kind == Kind::U32 ||
           kind == Kind::U64;
}

bool isSigned(Kind kind)
{
    return kind == Kind::I16 || kind == Kind::I32 || kind == Kind::I64;
}

// Lets the language's own literal node write the text, so that the spelling fits the width and
// signedness of the kind. For U64 the value is the bit pattern: -1 stands for
// 18446744073709551615.
std::string intLiteralText(int64_t value, Kind kind)
{
    const IntKind k = intKind(kind);
    return IntLiteral(value, k.bits, k.is_signed, SourceLocation()).sourceString();
}

std::string floatText(float x)
{
    return FloatLiteral(x, SourceLocation()).sourceString();
}

std::string doubleText(double x)
{
    return DoubleLiteral(x, SourceLocation()).sourceString();
}

// Draws everything from one random engine, so each tree depends on the seed and on all the draws
// before it. Adding, removing or reordering a draw changes every later tree of that seed.
class Generator
{
public:
    explicit Generator(uint64_t seed) : rng(seed) {}

    Tree tree()
    {
        Tree t;
        t.args = randomArgs();
        // leaf() and shiftAmount() read names and values through this pointer, so it has to be set
        // before expression() runs. It points into the local tree and is of no use once this call
        // returns; the next call sets it anew.
        args = &t.args;
        static const Kind kinds[] = {Kind::I16, Kind::I32, Kind::I64, Kind::U32, Kind::U64,
                                     Kind::F32, Kind::F64, Kind::VF,  Kind::VI,  Kind::Bool};
        t.kind = kinds[pick(std::size(kinds))];
        // The depth is 1 to 4, and counts the levels of operators that may stand above the leaves.
        const Pair p = expression(t.kind, 1 + int(pick(4)));
        t.with_args = p.args;
        t.with_literals = p.literals;
        return t;
    }

private:
    // One subtree in both forms.
    struct Pair
    {
        std::string args;
        std::string literals;
    };

    // The distribution includes both of its ends, hence n - 1. n must be at least 1, since 0 would
    // wrap round to the largest size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    // Returns a value of the given width in an int64_t. One draw in four is a small number, one in
    // four an extreme of the type, and the rest are random patterns. An unsigned 64-bit value
    // comes back as its bit pattern, which the caller casts to uint64_t.
    int64_t randomInt(int bits, bool is_signed)
    {
        // Shifting a 64-bit one by 64 is undefined in C++, so the full width gets its mask
        // separately. For 16 signed bits the mask is 0xFFFF, max is 32767 and min is -32768. For
        // 64 unsigned bits max becomes -1, the pattern of the largest uint64_t.
        const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        const int64_t max = is_signed ? int64_t(mask >> 1) : int64_t(mask);
        const int64_t min = is_signed ? -max - 1 : 0;
        switch (pick(4))
        {
        case 0:
            return is_signed ? int64_t(pick(17)) - 8 : int64_t(pick(17));
        case 1:
        {
            const int64_t extremes[] = {min, max, 0, 1, is_signed ? -1 : 2, min + 1, max - 1};
            return extremes[pick(std::size(extremes))];
        }
        default:
        {
            // A pattern of the width, sign-extended for a signed type.
            const uint64_t bits_value = rng() & mask;
            if (!is_signed || bits == 64)
                return int64_t(bits_value);
            // Flipping the sign bit and then subtracting it extends the sign. With 16 bits, 0xFFFF
            // becomes 0x7FFF, and minus 0x8000 that is -1; 0x0005 becomes 0x8005 and comes back as
            // 5.
            const uint64_t sign = uint64_t(1) << (bits - 1);
            return int64_t((bits_value ^ sign) - sign);
        }
        }
    }

    // Gives finite numbers only: neither infinities nor NaNs are drawn as arguments, though an
    // expression can still produce them by overflow.
    template <class Real> Real randomReal()
    {
        if (chance(0.15))
        {
            // Both zeros are listed because they differ in bits while comparing equal, and
            // sameReal() tells them apart.
            const Real specials[] = {Real(0),
                                     -Real(0),
                                     Real(1),
                                     Real(-1),
                                     Real(0.5),
                                     std::numeric_limits<Real>::denorm_min(),
                                     std::numeric_limits<Real>::max(),
                                     -std::numeric_limits<Real>::max(),
                                     std::numeric_limits<Real>::min()};
            return specials[pick(std::size(specials))];
        }
        // The number is a mantissa from 1 up to 2 times a power of two, so the exponent alone sets
        // its magnitude.
        const Real mantissa = std::uniform_real_distribution<Real>(Real(1), Real(2))(rng);
        const int max_exp = std::numeric_limits<Real>::max_exponent - 1;
        // Mostly moderate magnitudes, sometimes near overflow or below the normal range.
        const int e =
            chance(0.85) ? int(pick(41)) - 20 : int(pick(2 * max_exp + 20)) - max_exp - 20;
        return (chance(0.5) ? -1 : 1) * std::ldexp(mantissa, e);
    }

    Args randomArgs()
    {
        Args a;
        for (int16_t& x : a.h)
            x = int16_t(randomInt(16, true));
        for (int32_t& x : a.i)
            x = int32_t(randomInt(32, true));
        for (int64_t& x : a.l)
            x = randomInt(64, true);
        for (uint32_t& x : a.u)
            x = uint32_t(randomInt(32, false));
        for (uint64_t& x : a.w)
            x = uint64_t(randomInt(64, false));
        for (float& x : a.f)
            x = randomReal<float>();
        for (double& x : a.d)
            x = randomReal<double>();
        // Shift amounts are drawn apart from the other integers and kept below the width of their
        // type, 0 to 15 for s16, because shifting by the width or more has no defined result in
        // C++.
        a.s16 = int16_t(pick(16));
        a.s32 = int32_t(pick(32));
        a.s64 = int64_t(pick(64));
        a.su32 = uint32_t(pick(32));
        a.su64 = uint64_t(pick(64));
        return a;
    }

    // A variable of the kind, or its value as a literal; sometimes a literal in both forms, so
    // that the arguments' programs hold literals of every type too.
    Pair leaf(Kind kind)
    {
        auto variable = [&](const char* prefix, const auto& values, auto literal)
        {
            // The index picks both the value and the number in the name, so f with k = 2 reads
            // args->f[2] and is written f2. These names must match the ones that arguments()
            // builds from the table of fields, or usedArguments() would miss them.
            const size_t k = pick(std::size(values));
            const std::string value = literal(values[k]);
            if (chance(0.2))
                return Pair{value, value};
            return Pair{prefix + std::to_string(k), value};
        };
        auto integer = [&](auto value) { return intLiteralText(int64_t(value), kind); };
        switch (kind)
        {
        case Kind::I16:
            return variable("h", args->h, integer);
        case Kind::I32:
            return variable("i", args->i, integer);
        case Kind::I64:
            return variable("l", args->l, integer);
        case Kind::U32:
            return variable("u", args->u, integer);
        case Kind::U64:
            return variable("w", args->w, integer);
        case Kind::F32:
            return variable("f", args->f, floatText);
        case Kind::F64:
            return variable("d", args->d, doubleText);
        case Kind::VF:
        case Kind::VI:
        {
            // Each lane is a leaf of its own, so one vector can mix variables with literals, as in
            // "[i0, 5, i3, i0]v".
            Pair p{"[", "["};
            for (int lane = 0; lane < 4; ++lane)
            {
                const Pair e = leaf(kind == Kind::VF ? Kind::F32 : Kind::I32);
                p.args += (lane > 0 ? ", " : "") + e.args;
                p.literals += (lane > 0 ? ", " : "") + e.literals;
            }
            p.args += "]v";
            p.literals += "]v";
            return p;
        }
        default:
        {
            // Mostly a comparison of two leaves, so that conditions depend on the arguments.
            if (chance(0.7))
            {
                static const Kind compared[] = {Kind::I16, Kind::I32, Kind::I64, Kind::U32,
                                                Kind::U64, Kind::F32, Kind::F64};
                static const char* const comparisons[] = {"<", ">", "<=", ">=", "==", "!="};
                const Kind c = compared[pick(std::size(compared))];
                // Both sides have the same kind, so no conversion between the compared types is
                // needed.
                return binary(leaf(c), comparisons[pick(6)], leaf(c));
            }
            const std::string b = chance(0.5) ? "true" : "false";
            return {b, b};
        }
        }
    }

    // A shift amount of the kind's type within its width: the amount variable or a literal.
    Pair shiftAmount(Kind kind)
    {
        const IntKind k = intKind(kind);
        if (chance(0.5))
        {
            // One literal amount serves both forms. It runs from 0 to the width less one, like the
            // amounts in the variables.
            const int64_t v = int64_t(pick(size_t(k.bits)));
            return {intLiteralText(v, kind), intLiteralText(v, kind)};
        }
        switch (kind)
        {
        case Kind::I16:
            return {"s16", intLiteralText(args->s16, kind)};
        case Kind::I32:
            return {"s32", intLiteralText(args->s32, kind)};
        case Kind::I64:
            return {"s64", intLiteralText(args->s64, kind)};
        case Kind::U32:
            return {"su32", intLiteralText(args->su32, kind)};
        default:
            return {"su64", intLiteralText(int64_t(args->su64), kind)};
        }
    }

    // Every operation gets its own parentheses, so the grouping of the tree never depends on the
    // precedence of operators in Sorrel or in OpenCL C. Both forms receive the same operator.
    static Pair binary(const Pair& a, const char* op, const Pair& b)
    {
        return {"(" + a.args + " " + op + " " + b.args + ")",
                "(" + a.literals + " " + op + " " + b.literals + ")"};
    }

    // The operand is parenthesized as well: negating the literal -3 gives "-(-3)" instead of two
    // minus signs in a row.
    static Pair unary(const char* op, const Pair& a)
    {
        return {std::string(op) + "(" + a.args + ")", std::string(op) + "(" + a.literals + ")"};
    }

    // The two branches share the kind of the result, while the condition is a Bool tree. Drawing
    // the three parts in statements of their own fixes the order in which they use up random
    // numbers.
    Pair conditional(Kind kind, int depth)
    {
        const Pair c = expression(Kind::Bool, depth - 1);
        const Pair t = expression(kind, depth - 1);
        const Pair e = expression(kind, depth - 1);
        return {"(if " + c.args + " then " + t.args + " else " + e.args + ")",
                "(if " + c.literals + " then " + t.literals + " else " + e.literals + ")"};
    }

    // Builds a tree whose result is of the given kind. Each call it makes to itself, directly or
    // through conditional(), passes a smaller depth, so the recursion ends at leaves. No operator
    // here divides, so a zero operand needs no special care.
    Pair expression(Kind kind, int depth)
    {
        // The 15 percent chance of stopping early makes trees lopsided, with a leaf beside a deep
        // subtree.
        if (depth <= 0 || chance(0.15))
            return leaf(kind);
        static const char* const arithmetic[] = {"+", "-", "*"};
        if (isInt(kind))
        {
            // Case 5, the unary minus, can be drawn only when there are six choices, so unsigned
            // kinds are never negated.
            switch (pick(isSigned(kind) ? 6 : 5))
            {
            case 0:
            case 1:
                return binary(expression(kind, depth - 1), arithmetic[pick(3)],
                              expression(kind, depth - 1));
            case 2:
            {
                static const char* const bitwise[] = {"&", "|", "^"};
                return binary(expression(kind, depth - 1), bitwise[pick(3)],
                              expression(kind, depth - 1));
            }
            case 3:
                // The amount comes from shiftAmount() and not from expression(), since an
                // arbitrary subtree could go outside the width.
                return binary(expression(kind, depth - 1), chance(0.5) ? "<<" : ">>",
                              shiftAmount(kind));
            case 4:
                return conditional(kind, depth);
            default:
                return unary("-", expression(kind, depth - 1));
            }
        }
        if (kind == Kind::F32 || kind == Kind::F64)
        {
            switch (pick(6))
            {
            case 0:
            case 1:
                return binary(expression(kind, depth - 1), arithmetic[pick(3)],
                              expression(kind, depth - 1));
            case 2:
            {
                // a * b + c and a * b - c * d: contraction on any path would show.
                const Pair product = binary(leaf(kind), "*", leaf(kind));
                // One form adds a subtree to the product, the other subtracts a second product. In
                // the second form either product could be the one left unrounded by a fused
                // operation, so both ways of fusing have a chance to show.
                if (chance(0.5))
                    return binary(product, "+", expression(kind, depth - 1));
                return binary(product, "-", binary(leaf(kind), "*", leaf(kind)));
            }
            case 3:
            {
                // An integer literal beside a float or double becomes one.
                const std::string literal = std::to_string(int(pick(9)) - 4);
                const Pair k = {literal, literal};
                return chance(0.5) ? binary(expression(kind, depth - 1), arithmetic[pick(3)], k)
                                   : binary(k, arithmetic[pick(3)], expression(kind, depth - 1));
            }
            case 4:
                return conditional(kind, depth);
            default:
                return unary("-", expression(kind, depth - 1));
            }
        }
        if (kind == Kind::VF || kind == Kind::VI)
        {
            const Kind lane = kind == Kind::VF ? Kind::F32 : Kind::I32;
            switch (pick(5))
            {
            case 0:
            case 1:
                return binary(expression(kind, depth - 1), arithmetic[pick(3)],
                              expression(kind, depth - 1));
            case 2:
                // The scalar has the type of the lanes and may stand on either side. Vector with
                // scalar is generated for "*" alone; the other arithmetic takes two vectors.
                return chance(0.5)
                           ? binary(expression(kind, depth - 1), "*", expression(lane, depth - 1))
                           : binary(expression(lane, depth - 1), "*", expression(kind, depth - 1));
            case 3:
                return conditional(kind, depth);
            default:
                return unary("-", expression(kind, depth - 1));
            }
        }
        // Bools.
        switch (pick(5))
        {
        case 0:
        case 1:
        {
            static const Kind compared[] = {Kind::I16, Kind::I32, Kind::I64, Kind::U32,
                                            Kind::U64, Kind::F32, Kind::F64, Kind::Bool};
            static const char* const comparisons[] = {"<", ">", "<=", ">=", "==", "!="};
            const Kind k = compared[pick(std::size(compared))];
            const char* op = comparisons[pick(6)];
            if (k == Kind::I64 && chance(0.3))
            {
                // A 32-bit literal beside a 64-bit operand is widened.
                const std::string literal = std::to_string(int(pick(17)) - 8);
                // The literal is always on the right here, from -8 to 8, and other 64-bit operands
                // take the ordinary path below.
                return binary(expression(k, depth - 1), op, {literal, literal});
            }
            return binary(expression(k, depth - 1), op, expression(k, depth - 1));
        }
        case 2:
            return binary(expression(Kind::Bool, depth - 1), chance(0.5) ? "&&" : "||",
                          expression(Kind::Bool, depth - 1));
        case 3:
            return unary("!", expression(Kind::Bool, depth - 1));
        default:
            return conditional(Kind::Bool, depth);
        }
    }

    std::mt19937_64 rng;
    const Args* args = nullptr;
};

// Copies the object's bytes in the machine's own order. Going through memcpy avoids writing a wide
// type at an address that may not be aligned for it.
template <class T> void append(std::vector<uint8_t>& bytes, T x)
{
    const size_t at = bytes.size();
    bytes.resize(at + sizeof x);
    std::memcpy(bytes.data() + at, &x, sizeof x);
}

// Writes as many bytes as byteSize() gives for a scalar kind. The casts are not checked, so the
// value must be of the class that goes with the kind: an IntValue for the integer kinds, a
// FloatValue for F32 and so on. Integers are cut to their width, so an I16 takes 2 bytes.
void appendScalar(std::vector<uint8_t>& bytes, const ValueRef& v, Kind kind)
{
    switch (kind)
    {
    case Kind::F32:
        append(bytes, static_cast<const FloatValue&>(*v).value);
        break;
    case Kind::F64:
        append(bytes, static_cast<const DoubleValue&>(*v).value);
        break;
    case Kind::Bool:
        append(bytes, uint8_t(static_cast<const BoolValue&>(*v).value ? 1 : 0));
        break;
    case Kind::I16:
        append(bytes, int16_t(static_cast<const IntValue&>(*v).value));
        break;
    case Kind::I32:
    case Kind::U32:
        append(bytes, uint32_t(static_cast<const IntValue&>(*v).value));
        break;
    default:
        append(bytes, uint64_t(static_cast<const IntValue&>(*v).value));
        break;
    }
}

// Two NaNs count as the same whatever their sign and payload. Anything else must match bit for
// bit, so 0 and -0 differ. The memcpy calls let a and b point anywhere in a byte buffer, aligned
// or not.
template <class Real> bool sameReal(const uint8_t* a, const uint8_t* b)
{
    Real x;
    Real y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(a, b, sizeof x) == 0;
}

} // namespace

// The spellings are those of Sorrel source and go into the result types of the generated
// functions.
std::string typeText(Kind kind)
{
    switch (kind)
    {
    case Kind::I16:
        return "int16";
    case Kind::I32:
        return "int";
    case Kind::I64:
        return "int64";
    case Kind::U32:
        return "uint";
    case Kind::U64:
        return "uint64";
    case Kind::F32:
        return "float";
    case Kind::F64:
        return "double";
    case Kind::VF:
        return "vector<float, 4>";
    case Kind::VI:
        return "vector<int, 4>";
    default:
        return "bool";
    }
}

// The default covers the 8-byte kinds I64, U64 and F64. bytesOf() produces this many bytes for a
// kind, and sameBits() and describe() expect at least as many behind their pointers.
size_t byteSize(Kind kind)
{
    switch (kind)
    {
    case Kind::Bool:
        return 1;
    case Kind::I16:
        return 2;
    case Kind::I32:
    case Kind::U32:
    case Kind::F32:
        return 4;
    case Kind::VF:
    case Kind::VI:
        return 16;
    default:
        return 8;
    }
}

// True for the scalar float kinds as well as for the vector.
bool hasFloatLanes(Kind kind)
{
    return kind == Kind::F32 || kind == Kind::F64 || kind == Kind::VF;
}

namespace
{

// The fields of Args in order: type, OpenCL C type, name prefix (the array's name), count;
// a count of 0 is a single field of that name.
struct Field
{
    const char* type;
    const char* opencl_type;
    const char* name;
    int count;
};

// This order, with these counts, numbers the arguments from 0 to 25: h0 is 0, f0 is 12 and s16 is
// 21. argumentValues() pushes its values in the same order by hand, so a change here has to be
// made there and in Args too. The OpenCL C names short, int and long have the fixed widths 16, 32
// and 64 bits.
const Field fields[] = {
    {"int16", "short", "h", 2},   {"int", "int", "i", 4},       {"int64", "long", "l", 2},
    {"uint", "uint", "u", 2},     {"uint64", "ulong", "w", 2},  {"float", "float", "f", 6},
    {"double", "double", "d", 3}, {"int16", "short", "s16", 0}, {"int", "int", "s32", 0},
    {"int64", "long", "s64", 0},  {"uint", "uint", "su32", 0},  {"uint64", "ulong", "su64", 0},
};

// text(field, k, name) for every argument in order, joined with ", ".
template <class Text> std::string eachArgument(Text text)
{
    std::string s;
    // A single field has count 0, and max() still gives it one pass, with k = 0. The callback must
    // look at the count itself to leave the index off the name.
    for (const Field& f : fields)
        for (int k = 0; k < std::max(f.count, 1); ++k)
            s += (s.empty() ? "" : ", ") + text(f, k);
    return s;
}

// Each argument in order: its Sorrel parameter, its name and its OpenCL C expression after a
// structure pointer.
struct Argument
{
    std::string parameter;
    std::string name;
    std::string opencl_type;
    std::string opencl;
};

// Built once from the table of fields. A position in this list is also the position in
// argumentValues(), which is how usedArguments() can serve both. For f with k = 1 the entry holds
// "float f1", "f1", "float" and "->f[1]".
const std::vector<Argument>& arguments()
{
    static const std::vector<Argument> all = []
    {
        std::vector<Argument> a;
        for (const Field& f : fields)
            for (int k = 0; k < std::max(f.count, 1); ++k)
            {
                const std::string name = f.name + (f.count > 0 ? std::to_string(k) : "");
                a.push_back({std::string(f.type) + " " + name, name, f.opencl_type,
                             std::string("->") + f.name +
                                 (f.count > 0 ? "[" + std::to_string(k) + "]" : "")});
            }
        return a;
    }();
    return all;
}

// The positions of the arguments the tree reads, in order: the identifiers of its text that
// name arguments (a word that starts with a digit is a literal).
std::vector<size_t> usedArguments(const Tree& tree)
{
    std::vector<bool> used(arguments().size(), false);
    const std::string& text = tree.with_args;
    for (size_t i = 0; i < text.size();)
    {
        // The cast matters because isalnum() is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(text[i])))
        {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
            ++end;
        // The whole run of letters and digits is compared, so s16 is not also found inside su32 or
        // a longer word, and keywords such as "then" match no name.
        const std::string word = text.substr(i, end - i);
        for (size_t k = 0; k < arguments().size(); ++k)
            if (arguments()[k].name == word)
                used[k] = true;
        i = end;
    }
    // Positions come out ascending and once each, however often and in whatever order the text
    // names them. "((f1 * f0) + f1)" gives 12 and 13.
    std::vector<size_t> positions;
    for (size_t k = 0; k < used.size(); ++k)
        if (used[k])
            positions.push_back(k);
    return positions;
}

} // namespace

std::string parameterList()
{
    return eachArgument(
        [](const Field& f, int k)
        { return std::string(f.type) + " " + f.name + (f.count > 0 ? std::to_string(k) : ""); });
}

// Writes a single field as it is and the others as arrays, for example "short h[2];" and "short
// s16;". The array elements are what the "->h[0]" expressions of arguments() read.
std::string openCLArgsStructure()
{
    std::string s = "typedef struct\n{\n";
    for (const Field& f : fields)
        s += std::string("\t") + f.opencl_type + " " + f.name +
             (f.count > 0 ? "[" + std::to_string(f.count) + "]" : "") + ";\n";
    return s + "} Args;\n\n";
}

// The unsigned values are cast to int64_t and flagged as unsigned, so the largest uint64_t goes in
// as -1 with its bits intact. The list always holds all 26 arguments, whether or not a tree reads
// them.
std::vector<ValueRef> argumentValues(const Args& a)
{
    std::vector<ValueRef> e;
    for (int16_t x : a.h)
        e.push_back(new IntValue(x, true));
    for (int32_t x : a.i)
        e.push_back(new IntValue(x, true));
    for (int64_t x : a.l)
        e.push_back(new IntValue(x, true));
    for (uint32_t x : a.u)
        e.push_back(new IntValue(int64_t(x), false));
    for (uint64_t x : a.w)
        e.push_back(new IntValue(int64_t(x), false));
    for (float x : a.f)
        e.push_back(new FloatValue(x));
    for (double x : a.d)
        e.push_back(new DoubleValue(x));
    e.push_back(new IntValue(a.s16, true));
    e.push_back(new IntValue(a.s32, true));
    e.push_back(new IntValue(a.s64, true));
    e.push_back(new IntValue(int64_t(a.su32), false));
    e.push_back(new IntValue(int64_t(a.su64), false));
    return e;
}

// One generator makes all the trees in turn, so the same seed with a larger count begins with the
// same trees.
std::vector<Tree> generate(size_t count, uint64_t seed)
{
    Generator g(seed);
    std::vector<Tree> trees;
    trees.reserve(count);
    for (size_t k = 0; k < count; ++k)
        trees.push_back(g.tree());
    return trees;
}

// Every function takes the full parameter list, so one call convention fits them all. A float tree
// 0 becomes "def t0(int16 h0, ...) tuple<float, int> : (..., 0)".
std::string argumentProgram(const std::vector<Tree>& trees)
{
    const std::string parameters = parameterList();
    std::string s;
    for (size_t k = 0; k < trees.size(); ++k)
        s += "def t" + std::to_string(k) + "(" + parameters + ") tuple<" + typeText(trees[k].kind) +
             ", int> : (" + trees[k].with_args + ", 0)\n";
    return s;
}

// Each function takes only the arguments its text names, so the lists differ from one function to
// the next. A tree made up of literals has an empty list. The values to pass come from
// compactArgumentValues().
std::string compactProgram(const std::vector<Tree>& trees)
{
    std::string s;
    for (size_t k = 0; k < trees.size(); ++k)
    {
        std::string parameters;
        for (size_t position : usedArguments(trees[k]))
            parameters += (parameters.empty() ? "" : ", ") + arguments()[position].parameter;
        s += "def t" + std::to_string(k) + "(" + parameters + ") tuple<" + typeText(trees[k].kind) +
             ", int> : (" + trees[k].with_args + ", 0)\n";
    }
    return s;
}

// Picks from the full list by the same positions as compactProgram(), so values and parameters
// agree in count and order.
std::vector<ValueRef> compactArgumentValues(const Tree& tree)
{
    const std::vector<ValueRef> all = argumentValues(tree.args);
    std::vector<ValueRef> values;
    for (size_t position : usedArguments(tree))
        values.push_back(all[position]);
    return values;
}

// a is an OpenCL C expression for a pointer to the Args structure. With a = "p", a tree that reads
// f1 gets "const float f1 = p->f[1];", after which the names in its text are declared.
std::string compactOpenCLParameters(const Tree& tree, const std::string& a)
{
    std::string s;
    for (size_t position : usedArguments(tree))
    {
        const Argument& arg = arguments()[position];
        s += "const " + arg.opencl_type + " " + arg.name + " = " + a + arg.opencl + ";\n";
    }
    return s;
}

// The functions have no parameters, since every variable was replaced by its value when the tree
// was built. The numbering matches argumentProgram(), so t5 is the same tree in both.
std::string literalProgram(const std::vector<Tree>& trees)
{
    std::string s;
    for (size_t k = 0; k < trees.size(); ++k)
        s += "def t" + std::to_string(k) + "() tuple<" + typeText(trees[k].kind) + ", int> : (" +
             trees[k].with_literals + ", 0)\n";
    return s;
}

// A vector's lanes follow each other without gaps, so lane 2 starts at byte 8, where sameBits()
// and describe() look for it.
std::vector<uint8_t> bytesOf(const ValueRef& value, Kind kind)
{
    std::vector<uint8_t> bytes;
    if (kind == Kind::VF || kind == Kind::VI)
        for (const ValueRef& lane : static_cast<const VectorValue&>(*value).elements)
            appendScalar(bytes, lane, kind == Kind::VF ? Kind::F32 : Kind::I32);
    else
        appendScalar(bytes, value, kind);
    return bytes;
}

// Float kinds go through sameReal(), lane by lane for VF, so that a NaN in one lane does not hide
// a difference in another. Bools compare as zero or nonzero, so a true stored as 255 equals one
// stored as 1. The integers and VI must agree in every byte.
bool sameBits(Kind kind, const uint8_t* a, const uint8_t* b)
{
    switch (kind)
    {
    case Kind::F32:
        return sameReal<float>(a, b);
    case Kind::F64:
        return sameReal<double>(a, b);
    case Kind::VF:
        for (int lane = 0; lane < 4; ++lane)
            if (!sameReal<float>(a + 4 * lane, b + 4 * lane))
                return false;
        return true;
    case Kind::Bool:
        return (a[0] != 0) == (b[0] != 0);
    default:
        return std::memcmp(a, b, byteSize(kind)) == 0;
    }
}

std::string describe(Kind kind, const uint8_t* bytes)
{
    std::ostringstream s;
    // Seventeen significant digits are enough to tell any two doubles apart, and floats too: 0.1f
    // prints as 0.10000000149011612f. Two results that differ in the last bit therefore look
    // different.
    s.precision(std::numeric_limits<double>::max_digits10);
    auto scalar = [&](Kind k, const uint8_t* p)
    {
        // The value of type T at p, then the suffix.
        auto put = [&](auto zero, const char* suffix)
        {
            decltype(zero) x;
            std::memcpy(&x, p, sizeof x);
            s << +x << suffix;
        };
        switch (k)
        {
        case Kind::F32:
            return put(0.f, "f");
        case Kind::F64:
            return put(0.0, "");
        case Kind::Bool:
            s << (p[0] != 0 ? "true" : "false");
            return;
        case Kind::I16:
            return put(int16_t(0), "");
        case Kind::I32:
            return put(int32_t(0), "");
        case Kind::U32:
            return put(uint32_t(0), "u");
        case Kind::I64:
            return put(int64_t(0), "");
        default:
            return put(uint64_t(0), "u");
        }
    };
    if (kind == Kind::VF || kind == Kind::VI)
    {
        s << "[";
        for (int lane = 0; lane < 4; ++lane)
        {
            s << (lane > 0 ? ", " : "");
            scalar(kind == Kind::VF ? Kind::F32 : Kind::I32, bytes + 4 * lane);
        }
        s << "]";
    }
    else
        scalar(kind, bytes);
    return s.str();
}

} // namespace ExpressionTrees
