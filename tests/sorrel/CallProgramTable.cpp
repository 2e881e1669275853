/*
 * Holds a table of small Sorrel programs with the arguments to run them on, and turns a row into
 * the text and options it is compiled with. callPrograms() hands out the table, which is built on
 * first use and shared from then on. A row goes to sourceOf() together with an index, which makes
 * its names its own, and to optionsOf() for its compile options. The helpers at the top make
 * argument values, whose signedness and element type have to agree with the parameter types
 * written in a program's source, since nothing here checks the one against the other.
 */
#include "tests/sorrel/CallProgramTable.h"

#include "tests/sorrel/ProgramRunner.h"

#include "tests/sorrel/builtins/BuiltInTestSupport.h"

using namespace Sorrel;
using namespace BuiltInTest;

namespace SorrelTest
{

namespace
{

// The int64_t parameter holds every uint value exactly, so a row can write 4294967295 as a plain
// positive number. An int parameter could not hold it.
ValueRef u32v(int64_t x)
{
    return u32(x);
}
// Passes on the number and a flag that says it is signed, but no width: that the argument is 16
// bits wide is said only by the int16 in the program's source. The value is not narrowed here
// either, so a row must keep x within -32768 to 32767.
ValueRef i16(int64_t x)
{
    return new IntValue(x, true);
}
// The bits of an unsigned 64-bit number travel in an int64_t, and the false flag marks them as
// unsigned. The row "unsigned shift" passes 0xF000000000000000, which as an int64_t is
// -1152921504606846976. Read as unsigned, shifting it right by 60 gives 15; a shift that copied
// the sign bit would give -1.
ValueRef u64(int64_t x)
{
    return new IntValue(x, false);
}
// Makes an array value whose elements are floats, in the order of xs. The count must be the one in
// the parameter's type: array<float, 4> needs four numbers here.
ValueRef farr(const std::vector<float>& xs)
{
    std::vector<ValueRef> v;
    for (float x : xs)
        v.push_back(f32(x));
    return arr(v);
}
// The integer counterpart of farr(). The list is of int64_t, but each element is made with i32(),
// so the result suits parameters of type array<int, N> only, and the numbers should fit 32 bits.
ValueRef iarr(const std::vector<int64_t>& xs)
{
    std::vector<ValueRef> v;
    for (int64_t x : xs)
        v.push_back(i32(x));
    return arr(v);
}

// Each inner list of a row's arguments is one run of the entry, so {{f32(1.5f)}, {f32(7.f)}} is
// two runs of one argument. A program without parameters needs {{}}, which is one run with an
// empty list; a bare {} would be no run at all. Leaving out the last member keeps the unsafe flag
// false. Functions such as op_add carry no "$", so across programs only their parameter types tell
// them apart: a second op_add on array<float, 2> would clash with the one here if both programs
// shared a source.
std::vector<CallProgram> makePrograms()
{
    // Some rows worked through: "16-bit arithmetic" computes 300 * 200 + 300 = 60300, above the
    // int16 maximum of 32767, and its low 16 bits read as signed are -5236. "arithmetic operators
    // on structures" has z = (1.5, -2), so z * z = (-1.75, -6), w = (-0.25, -8) and the result is
    // -8.25. In the row with K$, the first fold ignores its state and ends with K$ updated by the
    // last element, [0, 9, 9, 9]; the second gathers [0, 1, 0, 3]; the sums are [0, 10, 9, 12]. An
    // update that wrote into K$ itself would change the first array.
    return {
        // ---- the built-ins of one argument ----
        {"floor and ceil", "def main$(float x) float : floor(x) + ceil(x)",
         {{f32(1.5f)}, {f32(-2.25f)}, {f32(7.f)}}, OpenCLForm::Runs},
        {"vector floor and sqrt",
         "def main$(vector<float, 4> v) vector<float, 4> : floor(v) + sqrt(v * v)",
         {{fvec({1.5f, -2.5f, 4.f, 0.25f})}}, OpenCLForm::Runs},
        {"sqrt of an int literal", "def main$(float x) float : sqrt(2) * x", {{f32(3.f)}}, OpenCLForm::Runs},
        {"sin and cos", "def main$(double x) double : sin(x) * sin(x) + cos(x) * cos(x)",
         {{f64(0.5)}, {f64(1.25)}, {f64(-3.0)}}, OpenCLForm::Written},
        {"sin and cos at 0", "def main$(double x) double : sin(x) + cos(x)", {{f64(0.0)}}, OpenCLForm::Runs},
        {"exp and log", "def main$(float x) float : exp(x - 1.0) + log(x)",
         {{f32(1.f)}, {f32(2.5f)}}, OpenCLForm::Written},
        {"exp and log at 1", "def main$(float x) float : exp(x - 1.0) + log(x)", {{f32(1.f)}},
         OpenCLForm::Runs},
        {"abs and sign", "def main$(float x) float : abs(x) * sign(x) + sign(0.0 * x)",
         {{f32(-2.5f)}, {f32(0.f)}, {f32(-0.f)}, {f32(3.f)}}, OpenCLForm::Runs},
        {"sign of a double", "def main$(double x) double : sign(x)",
         {{f64(-0.0)}, {f64(1e-300)}, {f64(-5.0)}}, OpenCLForm::Runs},
        {"sign of a vector", "def main$(vector<float, 4> v) vector<float, 4> : sign(v)",
         {{fvec({-0.f, 0.f, -3.f, 2.f})}}, OpenCLForm::Runs},
        {"truncateToInt", "def main$(float x) int : truncateToInt(x) + truncateToInt(-x * 2.0)",
         {{f32(2.75f)}, {f32(-1.5f)}}, OpenCLForm::Runs},
        {"toFloat and toDouble",
         "def main$(int n) double : toDouble(truncateToInt(toFloat(n) * 0.5)) * 2.0d",
         {{i32(3)}, {i32(-7)}}, OpenCLForm::Runs},
        {"toInt64 and toInt32",
         "def main$(int n) int : let m = toInt64(n) * 3i64 in "
         "if m >= -2147483648i64 && m < 2147483648i64 then toInt32(m) else 0",
         {{i32(5)}, {i32(-4)}}, OpenCLForm::Runs},
        {"toInt64 of a uint", "def main$(uint n) int64 : toInt64(n)", {{u32v(4294967295)}},
         OpenCLForm::None},
        {"length", "def main$(array<float, 3> a) int64 : length(a) + length([1, 2]v) + "
                   "length((1, 2.0, true))",
         {{farr({1.f, 2.f, 3.f})}}, OpenCLForm::None},
        {"length of a varray", "def main$(int n) int64 : length(makeVArray(2.5, toInt64(n)))",
         {{i32(3)}, {i32(0)}}, OpenCLForm::None},

        // ---- the built-ins of two arguments ----
        {"map of a closure",
         "def main$(array<float, 4> a) array<float, 4> : map(\\(float x) float : x * 2.0, a)",
         {{farr({1.f, 2.f, 3.f, 4.5f})}}, OpenCLForm::None},
        {"map of a function",
         "def dbl$(float x) float : x + x\n"
         "def main$(array<float, 2> a) array<float, 2> : map(dbl$, a)",
         {{farr({1.25f, -2.f})}}, OpenCLForm::None},
        {"elem and inBounds of an array",
         "def main$(array<int, 4> a, int i) int : if inBounds(a, i) then a[i] else -1",
         {{iarr({5, 6, 7, 8}), i32(2)}, {iarr({5, 6, 7, 8}), i32(4)}, {iarr({5, 6, 7, 8}), i32(-1)}},
         OpenCLForm::Runs},
        {"elem of a varray",
         "def main$(int n) float : let v = makeVArray(1.5, toInt64(n)) in v[0] + v[n - 1]",
         {{i32(2)}}, OpenCLForm::None, true},
        {"inBounds and elem of a vector",
         "def main$(vector<float, 4> v, int i) float : if inBounds(v, i) then v[i] else 0.0",
         {{fvec({1, 2, 3, 4}), i32(3)}, {fvec({1, 2, 3, 4}), i32(4)}}, OpenCLForm::None},
        {"elem of a vector by a literal",
         "def main$(vector<float, 4> v) float : v[2] + elem(v, 0)", {{fvec({1, 2, 3, 4})}}, OpenCLForm::Runs},
        {"elem of a tuple",
         "def main$(float x) float : let t = (x, 2, true) in "
         "if elem(t, 2) then elem(t, 0) * toFloat(elem(t, 1)) else 0.0",
         {{f32(1.25f)}}, OpenCLForm::Runs},
        {"gather", "def main$(array<float, 4> a) vector<float, 2> : elem(a, [3, 1]v)",
         {{farr({1.f, 2.f, 3.f, 4.f})}}, OpenCLForm::None},
        {"pow", "def main$(float x, float y) float : pow(x, y)",
         {{f32(2.f), f32(10.f)}, {f32(3.f), f32(2.f)}}, OpenCLForm::Runs},
        {"pow of doubles", "def main$(double x) double : pow(x, 3.0d)", {{f64(2.0)}, {f64(1.5)}},
         OpenCLForm::Runs},
        {"shuffle", "def main$(vector<float, 4> v) vector<float, 4> : shuffle(v, [3, 2, 1, 0]v) - v",
         {{fvec({1, 2, 3, 5})}}, OpenCLForm::Runs},
        {"two shuffles",
         "def main$(vector<int, 4> v) vector<int, 2> : shuffle(v, [0, 3]v) + shuffle(v, [1, 1]v)",
         {{ivec({1, 2, 3, 4})}}, OpenCLForm::Runs},
        {"min and max of floats",
         "def main$(vector<float, 4> a, vector<float, 4> b) vector<float, 4> : min(a, b) * "
         "max(a, b) + min(a, a)",
         {{fvec({1, -2, 3.5f, 4}), fvec({2, -3, 3.25f, 4})}}, OpenCLForm::Runs},
        {"min and max of ints",
         "def main$(vector<int, 4> a, vector<int, 4> b) vector<int, 4> : min(a, b) - max(a, b)",
         {{ivec({1, -2, 7, 4}), ivec({2, -3, 7, -9})}}, OpenCLForm::Runs},
        {"dot", "def main$(vector<float, 4> a) float : dot(a, a)", {{fvec({1, -2, 3, 0.5f})}}, OpenCLForm::Runs},
        {"dot of doubles", "def main$(vector<double, 2> a, vector<double, 2> b) double : dot(a, b)",
         {{dvec({1.5, 2.0}), dvec({-4.0, 0.25})}}, OpenCLForm::Runs},

        // ---- the built-ins of any number of arguments ----
        {"iterate", "def step$(int s, int n) tuple<int, bool> : (s + n, n < 9)\n"
                    "def main$(int x) int : iterate(step$, x)",
         {{i32(0)}, {i32(-5)}}, OpenCLForm::Runs},
        {"iterate with invariant data",
         "def step$(float s, int n, float k) tuple<float, bool> : (s * k, n < 3)\n"
         "def main$(float x) float : iterate(step$, x, 2.0)",
         {{f32(1.5f)}}, OpenCLForm::Runs},
        {"fold", "def main$(array<float, 4> a) float : fold(\\(float s, float e) float : s + e, a, 0.0)",
         {{farr({1.f, 2.f, 3.f, 4.25f})}}, OpenCLForm::None},
        {"two folds of one signature",
         "def main$(array<float, 3> a) float : fold(\\(float s, float e) float : s + e, a, 0.0) * "
         "fold(\\(float s, float e) float : s * e, a, 1.0)",
         {{farr({2.f, 3.f, 4.f})}}, OpenCLForm::None},
        {"a fold updating another array, then one updating its own state in place",
         "K$ = [9, 9, 9, 9]a\n"
         "def main$(array<int, 4> a) array<int, 4> :\n"
         "  let other = fold(\\(array<int, 4> s, int e) array<int, 4> : update(K$, e, e), a, "
         "[0, 0, 0, 0]a)\n"
         "      own = fold(\\(array<int, 4> s, int e) array<int, 4> : update(s, e, e), a, "
         "[0, 0, 0, 0]a) in\n"
         "  [own[0] + other[0], own[1] + other[1], own[2] + other[2], own[3] + other[3]]a",
         {{iarr({3, 1, 1, 0})}}, OpenCLForm::None, true},
        {"update",
         "def main$(array<float, 3> a, int i, float v) array<float, 3> : "
         "if inBounds(a, i) then update(a, i, v) else a",
         {{farr({1.f, 2.f, 3.f}), i32(1), f32(-7.5f)}}, OpenCLForm::None},
        {"vector element functions", "def main$(vector<float, 4> v) float : e0(v) * e3(v) + v.e1",
         {{fvec({1.5f, 2, 3, 4})}}, OpenCLForm::Runs},

        // ---- generic functions ----
        {"generic identity",
         "def id$<T>(T x) T : x\ndef main$(float y, int n) float : id$(y) + toFloat(id$(n))",
         {{f32(2.5f), i32(4)}}, OpenCLForm::Runs},
        {"generic over an array",
         "def first$<T>(array<T, 3> a) T : a[0]\n"
         "def main$(array<int, 3> a) int : first$(a) + truncateToInt(first$([1.5, 2.5, 3.5]a))",
         {{iarr({7, 8, 9})}}, OpenCLForm::Runs},
        {"generic with a typed let and a function value",
         "def twice$<T>(T x, function<T, T> f) T : let T y = f(x) in f(y)\n"
         "def main$(int n) int : twice$(n, \\(int k) int : k * 3)",
         {{i32(2)}}, OpenCLForm::None},
        {"generic of (T, int)",
         "def rep$<T>(T x, int n) T : if n > 0 then x else x\n"
         "def main$(float y) float : rep$(y, 2) + rep$(y, 3)",
         {{f32(1.25f)}}, OpenCLForm::Runs},

        // ---- structures ----
        {"structure argument",
         "struct P$ { float x, float y }\n"
         "def len2$(P$ p) !noinline float : p.x * p.x + p.y * p.y\n"
         "def main$(float a, float b) float : len2$(P$(a, b))",
         {{f32(3.f), f32(4.f)}}, OpenCLForm::Runs},
        {"structure result",
         "struct P$ { float x, int n }\ndef mk$(float a) !noinline P$ : P$(a * 2.0, 3)\n"
         "def main$(float a) float : let p = mk$(a) in p.x + toFloat(p.n)",
         {{f32(1.5f)}}, OpenCLForm::Runs},
        {"nested structures",
         "struct In$ { float v }\nstruct Out$ { In$ i, float w }\n"
         "def main$(float a) float : let o = Out$(In$(a), 2.0) in o.i.v * o.w",
         {{f32(3.25f)}}, OpenCLForm::Runs},
        {"field of a call result",
         "struct P$ { float x, float y }\ndef mk$(float a) !noinline P$ : P$(a, a + 1.0)\n"
         "def main$(float a) float : mk$(a).y",
         {{f32(2.f)}}, OpenCLForm::Runs},
        {"arithmetic operators on structures",
         "struct C$ { float re, float im }\n"
         "def op_add(C$ a, C$ b) C$ : C$(a.re + b.re, a.im + b.im)\n"
         "def op_mul(C$ a, C$ b) C$ : C$(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re)\n"
         "def main$(float x, float y) float : let z = C$(x, y)  w = z * z + z in w.re + w.im",
         {{f32(1.5f), f32(-2.f)}}, OpenCLForm::Runs},
        {"comparison and unary minus on structures",
         "struct V$ { int k }\ndef op_lt(V$ a, V$ b) bool : a.k < b.k\n"
         "def op_unary_minus(V$ a) V$ : V$(0 - a.k)\n"
         "def main$(int x, int y) int : if -V$(x) < V$(y) then 1 else 0",
         {{i32(3), i32(-4)}, {i32(3), i32(-2)}}, OpenCLForm::Runs},
        {"operators on arrays",
         "def op_add(array<float, 2> a, array<float, 2> b) array<float, 2> : "
         "[a[0] + b[0], a[1] + b[1]]a\n"
         "def op_sub(array<float, 2> a, array<float, 2> b) array<float, 2> : "
         "[a[0] - b[0], a[1] - b[1]]a\n"
         "def main$(array<float, 2> a) array<float, 2> : (a + a) - a",
         {{farr({1.5f, -4.f})}}, OpenCLForm::None},

        // ---- tuples ----
        {"tuple result destructured",
         "def sc$(float x) !noinline tuple<float, float> : (x * 2.0, x * 3.0)\n"
         "def main$(float x) float : let a, b = sc$(x) in a - b",
         {{f32(1.25f)}}, OpenCLForm::Runs},
        {"element of a tuple result",
         "def sc$(float x) !noinline tuple<float, int> : (x * 2.0, 7)\n"
         "def main$(float x) float : elem(sc$(x), 0) + toFloat(elem(sc$(x), 1))",
         {{f32(0.5f)}}, OpenCLForm::Runs},

        // ---- closures ----
        {"closure capturing a let",
         "def main$(float x) float : let k = x * 2.0  f = \\(float y) float : y + k in f(1.0) + f(x)",
         {{f32(1.5f)}}, OpenCLForm::None},
        {"closure capturing an argument",
         "def main$(int n) int : let f = \\(int k) int : k * n in f(2) + f(3)", {{i32(5)}}, OpenCLForm::None},
        {"closure capturing an outer capture",
         "def main$(int n) int : let f = \\(int a) int : (\\(int b) int : a + b + n)(a) in "
         "f(1) + f(2)",
         {{i32(10)}}, OpenCLForm::None},
        {"closure capturing an array and a structure",
         "struct P$ { float x, float y }\n"
         "def main$(array<int, 4> a, float z) float : let p = P$(z, 2.0)  "
         "f = \\(int i) float : (if inBounds(a, i) then toFloat(a[i]) else 0.0) * p.y + p.x in "
         "f(1) + f(2)",
         {{iarr({5, 6, 7, 8}), f32(0.5f)}}, OpenCLForm::None},
        {"closure passed to a function",
         "def app$(function<int, int> g, int v) !noinline int : g(v)\n"
         "def main$(int n) int : app$(\\(int k) int : k + n, 5)",
         {{i32(4)}}, OpenCLForm::None},
        {"closure returned and called",
         "def adder$(int a) !noinline function<int, int> : \\(int b) int : a + b\n"
         "def main$(int x) int : adder$(x)(3)",
         {{i32(39)}}, OpenCLForm::None},
        {"function taken as a value",
         "def sq$(int x) int : x * x\ndef main$(int x) int : let f = sq$ in f(x) + f(x + 1)",
         {{i32(6)}}, OpenCLForm::None},
        {"function value in place", "def main$(int y) int : (\\(int x) int : x - 1)(y)",
         {{i32(6)}}, OpenCLForm::Runs},

        // ---- operators and calls ----
        {"int arithmetic wrapping", "def main$(int x) int : x * 65536 * 65536 + 7", {{i32(3)}},
         OpenCLForm::Written},
        {"unsigned comparison", "def main$(uint a, uint b) bool : a < b",
         {{u32v(4294967295), u32v(0)}, {u32v(1), u32v(2)}}, OpenCLForm::Runs},
        {"unsigned wrapping", "def main$(uint x) uint : x + 4294967295u", {{u32v(5)}}, OpenCLForm::Runs},
        {"shifts", "def main$(int x, int s) int : (x << s) + (x >> s)",
         {{i32(-8), i32(1)}, {i32(5), i32(3)}}, OpenCLForm::Runs},
        {"unsigned shift", "def main$(uint64 x) uint64 : x >> 60u64",
         {{u64(int64_t(0xF000000000000000ull))}}, OpenCLForm::Runs},
        {"16-bit arithmetic", "def main$(int16 a, int16 b) int16 : a * b + a",
         {{i16(300), i16(200)}}, OpenCLForm::Runs},
        {"boolean operators", "def main$(int x) bool : x > 3 && !(x == 5) || x < -10",
         {{i32(4)}, {i32(5)}, {i32(-11)}}, OpenCLForm::Runs},
        {"double arithmetic", "def main$(double x) double : -x * 2.0d - (x + 0.5d)",
         {{f64(1.25)}, {f64(-3.0)}}, OpenCLForm::Runs},
        {"vector times scalar",
         "def main$(vector<float, 4> v, float k) vector<float, 4> : v * k + k * v",
         {{fvec({1, 2, 3, 4}), f32(0.5f)}}, OpenCLForm::Runs},
        {"conditional of calls",
         "def f$(int x) !noinline int : x + 1\n"
         "def main$(int x) int : if f$(x) > 2 then f$(x * 2) else f$(0)",
         {{i32(1)}, {i32(5)}}, OpenCLForm::Runs},
        {"named constant of a call", "def sq$(int x) int : x * x\nK$ = sq$(7)\ndef main$() int : K$",
         {{}}, OpenCLForm::Runs},
        {"overloads bound by the literal retry",
         "def h$(float x) float : x * 2.0\ndef h$(double x) double : x\n"
         "def main$(float y) float : h$(3) + y",
         {{f32(0.5f)}}, OpenCLForm::Runs},
        {"calls of calls",
         "def a$(float x) !noinline float : x * 0.5\ndef b$(float x, float y) !noinline float : "
         "a$(x) - a$(y)\ndef main$(float x) float : b$(a$(x), b$(x, 1.0))",
         {{f32(3.f)}}, OpenCLForm::Runs},
    };
}

} // namespace

// Returns a reference to the one table, valid until the statics are destroyed at exit. Its rows
// hold references to argument values rather than fresh copies for each caller, so every user of
// the table gets the same value objects and must not change them.
const std::vector<CallProgram>& callPrograms()
{
    // A static inside the function is initialized at the first call, once even if several threads
    // arrive together. Rows are therefore not built while other files' globals are still being set
    // up, and later calls cost only the return.
    static const std::vector<CallProgram> programs = makePrograms();
    return programs;
}

// Starts from the default options and changes a single one, so a new default in ProgramOptions
// reaches these programs without an edit here. The header only declares ProgramOptions, which
// means a caller needs its full definition before it can use the result.
ProgramOptions optionsOf(const CallProgram& program)
{
    ProgramOptions options;
    // The flag goes across as it stands in the row. Setting it for a row whose accesses could be
    // proven in range would still compile, but the row would then no longer exercise those proofs.
    options.allow_unsafe_operations = program.unsafe;
    return options;
}

// With index 12, "def sq$(int x)" becomes "def sq_p12(int x)" and the entry becomes main_p12. A
// caller has to build the entry's name from the same index, and two programs that go into one
// source need different indexes. Every "$" in the text is replaced, wherever it stands, so a
// program cannot use the character for anything else.
std::string sourceOf(const CallProgram& program, size_t index)
{
    // A copy, because the replacement below edits the text in place while the row's source is a
    // string literal shared by all callers.
    std::string text = program.source;
    const std::string suffix = "_p" + std::to_string(index);
    // The search resumes at the place just replaced. The suffix holds no "$" itself, so the next
    // find moves past it and the loop ends once the last "$" is gone. A suffix with a "$" in it
    // would make the loop run forever.
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at))
        text.replace(at, 1, suffix);
    return text;
}

} // namespace SorrelTest
