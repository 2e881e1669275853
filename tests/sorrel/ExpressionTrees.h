#pragma once

// Random expression trees of the operators, comparisons, connectives, negations and
// conditionals over 16-, 32- and 64-bit signed integers, 32- and 64-bit unsigned integers,
// floats, doubles and 4-lane vectors of floats and ints, for the tests that compare constant
// folding with interpretation, compiled code and OpenCL C. Each tree is written twice: over
// variables that a let reads from one argument tuple, and with the variables' values written as
// literals in their place, which the passes fold.

#include "sorrel/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ExpressionTrees
{

enum class Kind
{
    I16,
    I32,
    I64,
    U32,
    U64,
    F32,
    F64,
    VF, // vector<float, 4>
    VI, // vector<int, 4>
    Bool
};

// The Sorrel type of the kind ("int16", "vector<float, 4>", ...).
std::string typeText(Kind kind);
// The bytes a value of the kind takes in memory (a bool one byte).
size_t byteSize(Kind kind);
// Whether a lane of the kind is a float or a double (compared as numbers, any NaN equal).
bool hasFloatLanes(Kind kind);

// The leaf values of one tree, the arguments of its function in this order (natural alignment,
// so that OpenCL C lays out a structure of the same fields alike). The shift amounts lie within
// their types' widths.
struct Args
{
    int16_t h[2];
    int32_t i[4];
    int64_t l[2];
    uint32_t u[2];
    uint64_t w[2];
    float f[6];
    double d[3];
    int16_t s16;
    int32_t s32;
    int64_t s64;
    uint32_t su32;
    uint64_t su64;
};

// The parameter list of the trees' functions: "int16 h0, int16 h1, int i0, ...".
std::string parameterList();
// The arguments as the interpreter takes them, in order.
std::vector<Sorrel::ValueRef> argumentValues(const Args& args);
// The OpenCL C definition of a structure "Args" with Args' fields.
std::string openCLArgsStructure();

struct Tree
{
    Kind kind;
    std::string with_args;     // over the argument names
    std::string with_literals; // the same with the values as literals
    Args args;
};

// count trees from the seed; the same seed gives the same trees.
std::vector<Tree> generate(size_t count, uint64_t seed);

// All trees as one program of functions "t0", "t1", ...: over their arguments,
// "def tK(<parameterList>) tuple<R, int> : (<tree>, 0)", or without parameters over the
// literals, "def tK() tuple<R, int> : (<tree>, 0)". The result is the first field of a tuple,
// so that every kind comes back through memory.
std::string argumentProgram(const std::vector<Tree>& trees);
std::string literalProgram(const std::vector<Tree>& trees);

// The same functions over only the arguments each tree reads, in the order of the parameter
// list. The arguments of a tree as the interpreter takes them, and as OpenCL C declarations of
// the parameters from a pointer a to a structure of Args' fields ("const int i2 = a->i[2];\n").
std::string compactProgram(const std::vector<Tree>& trees);
std::vector<Sorrel::ValueRef> compactArgumentValues(const Tree& tree);
std::string compactOpenCLParameters(const Tree& tree, const std::string& a);

// The value's bytes in memory for the kind (lanes of vectors in order, a bool 0 or 1).
std::vector<uint8_t> bytesOf(const Sorrel::ValueRef& value, Kind kind);
// Whether two values of the kind in memory are the same: integers and bools bit for bit, floats
// and doubles bit for bit save that any NaN equals any NaN.
bool sameBits(Kind kind, const uint8_t* a, const uint8_t* b);
// The bytes as a readable value, for failure messages.
std::string describe(Kind kind, const uint8_t* bytes);

} // namespace ExpressionTrees
