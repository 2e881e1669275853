// Whatever the definedness proofs accept must be safe: random guarded programs, built only from
// the forms the proofs read (comparisons with constants at the edges of the widths and of the
// collections, &&, inBounds, nested and contradictory conditionals, divisions, toInt32, every
// integer width and signedness), each accepted one compiled in a build that checks every
// subscript, divisor and toInt32 argument at run time and run over boundary and random inputs,
// and interpreted over the same inputs: no check may fire, no interpretation may fail, and both
// give the same bits.
#include "sorrel/base/BaseException.h"
#include "sorrel/values/Value.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/ProgramRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

struct IntType
{
    const char* name;
    const char* suffix;
    int bits;
    bool is_signed;

    int64_t min() const
    {
        if (!is_signed)
            return 0;
        return bits == 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
    }
    // The largest value a literal of the type can spell (uint64's stop at 2^63 - 1).
    int64_t max() const
    {
        if (bits == 64)
            return INT64_MAX;
        return is_signed ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
    }
    bool holds(int64_t v) const { return v >= min() && v <= max(); }
    std::string literal(int64_t v) const { return std::to_string(v) + suffix; }
};

const IntType kTypes[] = {{"int16", "i16", 16, true},   {"int", "", 32, true},
                          {"int64", "i64", 64, true},   {"uint16", "u16", 16, false},
                          {"uint", "u", 32, false},     {"uint64", "u64", 64, false}};

const char* const kComparisons[] = {" < ", " > ", " <= ", " >= ", " == ", " != "};
const char* const kVariables[] = {"i", "d", "n"};
constexpr int64_t kVectorSize = 4;

class Generator
{
public:
    explicit Generator(uint64_t seed) : rng(seed) {}

    // One function named name over an array of array_size floats, a 4-float vector and three
    // integers i, d, n of the type.
    std::string function(const std::string& name, const IntType& t, int64_t array_size)
    {
        type = &t;
        size = array_size;
        return "def " + name + "(array<float, " + std::to_string(size) + "> a, vector<float, 4> v, " +
               t.name + " i, " + t.name + " d, " + t.name + " n) float : " + expression(3);
    }

    // Values at the edges that matter for the type and the sizes, each held by the type.
    std::vector<int64_t> edges() const
    {
        const int64_t p31 = int64_t(1) << 31;
        const int64_t p32 = int64_t(1) << 32;
        std::vector<int64_t> all = {0,           1,        -1,         2,           size - 1,
                                    size,        size + 1, kVectorSize, kVectorSize - 1, p31,
                                    -p31,        p31 - 1,  p32,        p32 - 1,     32767,
                                    -32768,      65535,    type->min(), type->max(),
                                    type->min() + 1, type->max() - 1};
        std::vector<int64_t> held;
        for (const int64_t v : all)
            if (type->holds(v))
                held.push_back(v);
        return held;
    }

    int64_t pick(const std::vector<int64_t>& values)
    {
        return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    const char* variable() { return kVariables[std::uniform_int_distribution<int>(0, 2)(rng)]; }

    // A value of the type: an edge mostly, else a random one.
    int64_t input()
    {
        if (chance(0.8))
            return pick(edges());
        const uint64_t bits = rng();
        int64_t v = type->bits == 64 ? int64_t(bits)
                                     : int64_t(bits & ((uint64_t(1) << type->bits) - 1));
        if (type->is_signed && type->bits < 64)
            v += type->min();
        // A uint64 input may have its top bit set: its pattern is what the code receives.
        return v;
    }

    const IntType* type = nullptr;
    int64_t size = 0;

private:
    // A condition and the variable it is about (what the branch it guards most likely reads).
    struct Condition
    {
        std::string text;
        std::string about;
    };

    std::string comparison(const std::string& x)
    {
        const std::string op = kComparisons[std::uniform_int_distribution<int>(0, 5)(rng)];
        const std::string bound = type->literal(pick(edges()));
        if (chance(0.1))
            return "(" + bound + op + x + ")";
        return "(" + x + op + bound + ")";
    }

    Condition condition()
    {
        const std::string x = variable();
        const int form = std::uniform_int_distribution<int>(0, 11)(rng);
        if (form <= 3)
            return {comparison(x), x};
        if (form <= 5)
            return {comparison(x) + " && " + comparison(chance(0.8) ? x : variable()), x};
        if (form <= 7)
            // The usual guard of an index.
            return {"(" + x + " >= " + type->literal(pick(edges())) + ") && (" + x + " < " +
                        type->literal(pick(edges())) + ")",
                    x};
        if (form == 8)
            return {std::string("inBounds(") + (chance(0.5) ? "a" : "v") + ", " + x + ")", x};
        if (form == 9)
            return {comparison(x) + " || " + comparison(x), x};
        if (form == 10)
            return {"!" + comparison(x), x};
        return {"(" + x + " != 0" + type->suffix + ")", x};
    }

    // A float expression that reads the variable x most likely.
    std::string leaf(const std::string& about)
    {
        const std::string x = about.empty() || chance(0.25) ? std::string(variable()) : about;
        switch (std::uniform_int_distribution<int>(0, 8)(rng))
        {
        case 0:
        case 1:
            return "a[" + x + "]";
        case 2:
            return "v[" + x + "]";
        case 3:
        case 4:
            return "toFloat(" + std::string(chance(0.5) ? variable() : type->literal(pick(edges()))) +
                   " / " + x + ")";
        case 5:
            return "toFloat(" + x + " / " + type->literal(pick(edges())) + ")";
        case 6:
            if (type->bits == 64)
                return "toFloat(toInt32(" + x + "))";
            return "a[" + type->literal(pick(edges())) + "]";
        case 7:
            return "elem(update(a, " + x + ", 2.5), 0)";
        default:
            return "0.25";
        }
    }

    std::string expression(int depth, const std::string& about = "")
    {
        if (depth == 0 || chance(0.2))
            return leaf(about);
        const Condition c = condition();
        const std::string otherwise = chance(0.5) ? "0.5" : expression(depth - 1);
        return "(if " + c.text + " then " + expression(depth - 1, c.about) + " else " + otherwise +
               ")";
    }

    std::mt19937_64 rng;
};

bool isProofMessage(const std::string& m)
{
    for (const char* start : {"Failed to prove ", "Constant index with value ",
                              "Integer division by zero.", "Value "})
        if (m.compare(0, std::strlen(start), start) == 0)
            return true;
    return false;
}

struct Accepted
{
    std::string source;
    const IntType* type;
    int64_t size;
    std::vector<std::vector<ValueRef>> inputs;
};

std::vector<ValueRef> arguments(Generator& g)
{
    std::vector<ValueRef> a;
    for (int64_t k = 0; k < g.size; ++k)
        a.push_back(new FloatValue(0.5f + float(k)));
    std::vector<ValueRef> v;
    for (int64_t k = 0; k < kVectorSize; ++k)
        v.push_back(new FloatValue(-1.5f - float(k)));
    std::vector<ValueRef> args = {new ArrayValue(a), new VectorValue(v)};
    for (int k = 0; k < 3; ++k)
        args.push_back(new IntValue(g.input(), g.type->is_signed));
    return args;
}

float floatOf(const ValueRef& v)
{
    if (v.isNull() || v->kind != FloatValue::KIND)
        throw std::runtime_error("not a float result");
    return static_cast<const FloatValue&>(*v).value;
}

// One quarter of the 10^4 programs, from the seed.
void checkAcceptedPrograms(uint64_t seed)
{
    constexpr int kPrograms = 2500;
    constexpr int kInputs = 12;
    constexpr size_t kBatch = 250;
    const int64_t sizes[] = {1, 3, 4, 16};

    Generator g(seed);
    std::vector<Accepted> accepted;
    int rejected = 0;
    for (int p = 0; p < kPrograms; ++p)
    {
        const IntType& t = kTypes[p % 6];
        const int64_t size = sizes[(p / 6) % 4];
        const std::string source = g.function("f", t, size);
        try
        {
            SorrelTest::ProgramRunner check(source);
        }
        catch (const BaseException& e)
        {
            ASSERT_TRUE(isProofMessage(e.what())) << source << "\n" << e.what();
            ++rejected;
            continue;
        }
        Accepted a{source, &t, size, {}};
        for (int k = 0; k < kInputs; ++k)
            a.inputs.push_back(arguments(g));
        accepted.push_back(a);
    }
    std::cout << "Definedness proofs refused " << rejected << " of " << kPrograms
              << " random guarded programs (" << 100.0 * rejected / kPrograms << " %)" << std::endl;
    testing::Test::RecordProperty("refused", rejected);
    // Both outcomes must be common, or the generator tests nothing.
    EXPECT_GT(rejected, kPrograms / 10);
    EXPECT_GT(int(accepted.size()), kPrograms / 10);

    const int64_t traps_before = SorrelTest::rangeTrapCount();
    for (size_t start = 0; start < accepted.size(); start += kBatch)
    {
        const size_t end = std::min(accepted.size(), start + kBatch);
        std::string source;
        SorrelTest::ProgramRunner::Runs runs;
        for (size_t k = start; k < end; ++k)
        {
            const std::string name = "f" + std::to_string(k);
            source += "def " + name + accepted[k].source.substr(5) + "\n";
            runs.push_back({name, accepted[k].inputs});
        }
        SorrelTest::ProgramRunner program(source);
        program.linker.emit_range_traps = true;
        const std::vector<std::vector<ValueRef>> compiled =
            program.runCompiled(LLVMTestSupport::PointerMode::Opaque, runs);
        if (SorrelTest::rangeTrapCount() != traps_before)
            // Name the program: each of the batch on its own until one fires.
            for (size_t k = start; k < end; ++k)
            {
                const int64_t traps = SorrelTest::rangeTrapCount();
                SorrelTest::ProgramRunner single(accepted[k].source);
                single.linker.emit_range_traps = true;
                single.runCompiled(LLVMTestSupport::PointerMode::Opaque, "f", accepted[k].inputs);
                ASSERT_EQ(SorrelTest::rangeTrapCount(), traps)
                    << "a range check fired in " << accepted[k].source;
            }
        for (size_t k = start; k < end; ++k)
        {
            const size_t run = k - start;
            for (size_t input = 0; input < accepted[k].inputs.size(); ++input)
            {
                ValueRef interpreted;
                const std::string message = SorrelTest::messageOf(
                    [&]
                    { interpreted = program.interpret(runs[run].first, accepted[k].inputs[input]); });
                ASSERT_EQ(message, "(no exception)") << accepted[k].source;
                const float x = floatOf(interpreted);
                const float y = floatOf(compiled[run][input]);
                ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0)
                    << accepted[k].source << ": " << x << " interpreted, " << y << " compiled";
            }
        }
        ASSERT_EQ(SorrelTest::rangeTrapCount(), traps_before);
    }
}

TEST(ProofSoundness, AcceptedProgramsNeverLeaveTheirRanges0)
{
    checkAcceptedPrograms(830);
}
TEST(ProofSoundness, AcceptedProgramsNeverLeaveTheirRanges1)
{
    checkAcceptedPrograms(831);
}
TEST(ProofSoundness, AcceptedProgramsNeverLeaveTheirRanges2)
{
    checkAcceptedPrograms(832);
}
TEST(ProofSoundness, AcceptedProgramsNeverLeaveTheirRanges3)
{
    checkAcceptedPrograms(833);
}

// The checked build is what makes the test above able to fail: without the proofs, programs
// that leave their ranges are compiled, and the checks report every case.
TEST(ProofSoundness, TheCheckedBuildReportsEveryOutOfRangeValue)
{
    SorrelTest::ProgramOptions unsafe;
    unsafe.allow_unsafe_operations = true;
    SorrelTest::ProgramRunner program(
        "def sub(array<float, 4> a, int i) float : a[i]\n"
        "def vec(vector<float, 4> v, uint i) float : v[i]\n"
        "def div(int64 n, int64 d) int64 : n / d\n"
        "def narrow(int64 x) int : toInt32(x)\n"
        "def upd(array<float, 4> a, int i) float : elem(update(a, i, 1.0), 0)\n",
        unsafe);
    program.linker.emit_range_traps = true;
    const ValueRef a = new ArrayValue({new FloatValue(1), new FloatValue(2), new FloatValue(3),
                                       new FloatValue(4)});
    const ValueRef v = new VectorValue({new FloatValue(1), new FloatValue(2), new FloatValue(3),
                                        new FloatValue(4)});
    auto i32 = [](int64_t x) { return ValueRef(new IntValue(x, true)); };
    auto u32 = [](int64_t x) { return ValueRef(new IntValue(x, false)); };
    const int64_t before = SorrelTest::rangeTrapCount();
    program.runCompiled(
        LLVMTestSupport::PointerMode::Opaque,
        SorrelTest::ProgramRunner::Runs{
            {"sub", {{a, i32(4)}, {a, i32(-1)}, {a, i32(3)}}},
            {"vec", {{v, u32(4)}, {v, u32(4294967295)}, {v, u32(0)}}},
            {"div", {{i32(1), i32(0)}, {i32(INT64_MIN), i32(-1)}, {i32(INT64_MIN), i32(1)}}},
            {"narrow", {{i32(2147483648)}, {i32(-2147483649)}, {i32(-2147483648)}}},
            {"upd", {{a, i32(4)}, {a, i32(0)}}}});
    EXPECT_EQ(SorrelTest::rangeTrapCount() - before, 9);
}

} // namespace
