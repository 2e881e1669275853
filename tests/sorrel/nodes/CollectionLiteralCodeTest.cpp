// Collection literals and conditionals compiled: array, vector and tuple values and the branches
// of conditionals give the interpreter's values from the LLJIT oracle in both pointer modes; a
// varray literal a function returns is made by allocateVArray (one counted allocation, flags 1),
// one that stays in its function is stack space (flags 0) unless it is too large for a frame; a
// tuple holding a structure holds a copy of it; the IR of a conditional of structures.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/functions/RuntimeExternalFunctions.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/vm/PassRun.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/parser/ParserTestSupport.h"

#include <llvm/IR/Instructions.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;
using SorrelTest::Compilation;

namespace
{

// A 16-byte vector holds four floats. With this type the host can call compiled functions that
// return vector<float, 4> by value and read the elements with subscripts.
typedef float Float4 __attribute__((vector_size(16)));

// Host layout of the Sorrel structure P: a float at offset 0 and an int at offset 4, 8 bytes in
// all. The tuple<float, int> case reads its result through P too, so both fields must keep their
// order and widths.
struct P
{
    float a;
    int32_t b;
};

// Host view of a varray: three int64 fields make a 24-byte header and the elements follow
// directly. data is declared with one element but is indexed up to length, so the record must come
// from an allocation sized for the real count.
struct VArrayOfFloat
{
    int64_t count;
    int64_t length;
    int64_t flags;
    float data[1];
};

// Shared by the tests in this file, so a test sets it to 0 just before it runs compiled code and
// reads it afterwards.
int varray_allocations = 0;
// Bound to the runtime symbol in Built::oracle(). The 24 is the size of the header in
// VArrayOfFloat, so three floats take 24 + 4 * 3 = 36 bytes. The memory starts as zeros, so a
// header field the compiled code did not store would read 0 and not the expected 1 or 3.
void* allocateVArray(int64_t element_size, int64_t count)
{
    ++varray_allocations;
    return std::calloc(1, static_cast<size_t>(24 + element_size * count));
}
// Pairs with the calloc in allocateVArray. It serves both as a runtime symbol for compiled code
// and as the test's own release of a returned varray.
void freeVArray(void* v)
{
    std::free(v);
}
// Bound to incrVArrayRefCount, so an increment made by compiled code leaves the count as the
// literal stored it.
void nothing(void*) {}

// str() flushes the stream into t before the text is copied out, so the result is complete even if
// the stream buffers.
std::string printed(const llvm::Value* value)
{
    std::string t;
    llvm::raw_string_ostream s(t);
    value->print(s);
    return s.str();
}

// The text of an interpreted value, in the form the compiled results are written in below.
std::string text(const ValueRef& v)
{
    // Joins the elements with single spaces and recurses through text(), so nested values come out
    // flat: a tuple of 1.5 and a structure of 1.25 and -7 gives "1.500000 1.250000 -7". An empty
    // list gives an empty string.
    auto elements = [](const std::vector<ValueRef>& e)
    {
        std::string t;
        for (size_t i = 0; i < e.size(); ++i)
            t += (i > 0 ? " " : "") + text(e[i]);
        return t;
    };
    // The kind tag decides which static_cast is valid; a new case must pair a KIND with its own
    // class, since the cast itself checks nothing.
    switch (v->kind)
    {
    case IntValue::KIND:
        // Integers have no decimal point while floats get six decimals, so 3 and 3.0 differ as
        // text. Floats that differ only beyond the sixth decimal compare equal.
        return std::to_string(static_cast<const IntValue&>(*v).value);
    case FloatValue::KIND:
        return std::to_string(static_cast<const FloatValue&>(*v).value);
    case ArrayValue::KIND:
        return elements(static_cast<const ArrayValue&>(*v).elements);
    case VArrayValue::KIND:
        return elements(static_cast<const VArrayValue&>(*v).elements);
    case VectorValue::KIND:
        return elements(static_cast<const VectorValue&>(*v).elements);
    case TupleValue::KIND:
        return elements(static_cast<const TupleValue&>(*v).elements);
    case StructureValue::KIND:
        return elements(static_cast<const StructureValue&>(*v).fields);
    default:
        return v->toString();
    }
}

// Must format exactly as text() does for a list of FloatValue. The separator is left out only
// while t is empty, so {0.5, 2, 0.5} becomes "0.500000 2.000000 0.500000".
std::string floats(std::initializer_list<float> values)
{
    std::string t;
    for (const float f : values)
        t += (t.empty() ? "" : " ") + std::to_string(f);
    return t;
}

// A program through a machine (or only the passes that keep unread lets) and built.
struct Built
{
    // The initialisers depend on the declaration order of the members: own_linker and program
    // exist before the reference linker is bound to one of them. With all_passes the ProgramRunner
    // has already filled its linker, so the body goes straight to building.
    Built(PointerMode mode, const std::string& source, bool all_passes)
        : program(all_passes ? new SorrelTest::ProgramRunner(source) : nullptr),
          linker(all_passes ? program->linker : own_linker), m(mode)
    {
        if (!all_passes)
        {
            // The linker starts empty on this path, so the external functions and the parsed
            // definitions both have to be in it before the first pass runs over them.
            linker.addExternalFunctions(makeRuntimeExternalFunctions());
            linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
            runPassOverAll(linker, TraversalPayload::BindVariables);
            runPassOverAll(linker, TraversalPayload::TypeCoercion);
            runPassOverAll(linker, TraversalPayload::TypeCheck);
            runPassOverAll(linker, TraversalPayload::CollectAnonFunctions);
        }
        // The constructors and getters of structures come with the built-ins; these programs
        // do not call them, so their code is left out of the build.
        for (auto i = linker.sig_to_function_map.begin(); i != linker.sig_to_function_map.end();)
            if (i->second->builtin_impl.nonNull())
                i = linker.sig_to_function_map.erase(i);
            else
                ++i;
        // This void function is built for its common_functions, the set of runtime functions that
        // buildLLVMCode needs for this module.
        LLVMTestSupport::FunctionUnderConstruction declarations(
            m, "declarations",
            llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {}, false));
        declarations.finish();
        // The lookup in the linker comes after the built-ins are erased and before the build,
        // which receives the resulting set.
        RuntimeFunctionSet runtime = declarations.common_functions;
        findRuntimeFunctions(linker, runtime);
        // The build reports its heap allocations through the pointer. The final false switches off
        // the tracing of float lets.
        linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                             false);
    }

    // Runs main from the linker, not from the module, so it does not depend on m. The arguments go
    // on the stack in parameter order, in a fresh VMState for each call.
    ValueRef interpret(const std::vector<ValueRef>& args)
    {
        VMState state;
        state.argument_stack = args;
        return linker.getFirstFuncWithName("main")->invoke(state);
    }

    // Moves the context and the module out of m, so it can be called once per Built, and checks
    // that read b.m.module have to come first. The two move together because a module lives in its
    // context.
    std::unique_ptr<JITOracle> oracle()
    {
        std::map<std::string, void*> symbols = LLVMTestSupport::runtimeSymbols();
        // The keys are the mangled names the compiled code refers to; a key that does not match
        // leaves the call bound to something other than these counting functions.
        symbols["allocateVArray_int64__int64_"] = reinterpret_cast<void*>(&allocateVArray);
        symbols["freeVArray_varray_int__"] = reinterpret_cast<void*>(&freeVArray);
        symbols["incrVArrayRefCount"] = reinterpret_cast<void*>(&nothing);
        return std::make_unique<JITOracle>(std::move(m.context), std::move(m.module), symbols);
    }

    // The order of these members matters: linker refers to own_linker or into program, so both are
    // declared above it and are destroyed after it.
    Compilation compilation;
    Linker own_linker{false};
    std::unique_ptr<SorrelTest::ProgramRunner> program;
    Linker& linker;
    TestModule m;
    // Counted while code is generated, so it tells how many allocations the build emitted, whereas
    // varray_allocations counts calls at run time.
    int64_t heap_allocations = 0;
};

class CollectionCode : public ::testing::TestWithParam<PointerMode>
{
};

// One program with its input given twice: args feeds the interpreter, and run repeats the same
// values as native arguments. Change both together, or the two results will differ for no fault of
// the compiler.
struct ValueCase
{
    const char* source;
    std::vector<ValueRef> args;
    // Runs the compiled main with the same arguments and writes its result as text() does.
    std::function<std::string(JITOracle&, const std::string& name)> run;
};

// The signatures in the lambdas follow the compiled calling convention: arrays, tuples and
// structures are written through a pointer passed first, structure arguments are passed by
// address, and scalars and vectors are returned directly.
std::vector<ValueCase> valueCases()
{
    // p and q differ in both fields, so a conditional that takes the wrong branch, or mixes fields
    // of the two, changes the text.
    const P p{1.25f, -7};
    const P q{-2.5f, 9};
    // Builds the interpreter's argument from the same host structure that the lambdas pass to
    // compiled code, which keeps the two inputs equal.
    auto pValue = [](const P& x) -> ValueRef {
        return new StructureValue({new FloatValue(x.a), new IntValue(x.b, true)});
    };
    return {
        {"def main() array<float, 3> : [1.0, 2.0, 3.0]a",
         {},
         [](JITOracle& o, const std::string& n)
         {
             // Cleared first, so an element the compiled code does not write shows up as 0 in the
             // comparison.
             float out[3] = {};
             o.lookup<void (*)(float*)>(n)(out);
             return floats({out[0], out[1], out[2]});
         }},
        {"def main(float x) array<float, 3> : [x, 2.0, x]a",
         {new FloatValue(0.5f)},
         [](JITOracle& o, const std::string& n)
         {
             float out[3] = {};
             o.lookup<void (*)(float*, float)>(n)(out, 0.5f);
             return floats({out[0], out[1], out[2]});
         }},
        {"def main(float x) array<float, 4> : [x]a4",
         {new FloatValue(-3.f)},
         [](JITOracle& o, const std::string& n)
         {
             // The suffix a4 repeats the single element, so -3 is expected four times.
             float out[4] = {};
             o.lookup<void (*)(float*, float)>(n)(out, -3.f);
             return floats({out[0], out[1], out[2], out[3]});
         }},
        {"def main() array<int, 3> : [4]a3",
         {},
         [](JITOracle& o, const std::string& n)
         {
             // The elements are 32-bit integers and are written without decimals: "4 4 4".
             int32_t out[3] = {};
             o.lookup<void (*)(int32_t*)>(n)(out);
             return std::to_string(out[0]) + " " + std::to_string(out[1]) + " " +
                    std::to_string(out[2]);
         }},
        {"def main(float x) vector<float, 4> : [x, 1, 2.5, 3]v",
         {new FloatValue(7.f)},
         [](JITOracle& o, const std::string& n)
         {
             // The integer literals 1 and 3 become float elements, giving "7.000000 1.000000
             // 2.500000 3.000000".
             const Float4 v = o.lookup<Float4 (*)(float)>(n)(7.f);
             return floats({v[0], v[1], v[2], v[3]});
         }},
        {"def main(float x) vector<float, 4> : [x]v4",
         {new FloatValue(0.25f)},
         [](JITOracle& o, const std::string& n)
         {
             const Float4 v = o.lookup<Float4 (*)(float)>(n)(0.25f);
             return floats({v[0], v[1], v[2], v[3]});
         }},
        {"def main(float x) tuple<float, int> : (x, 3)",
         {new FloatValue(4.5f)},
         [](JITOracle& o, const std::string& n)
         {
             // P stands for the tuple here, as a float followed by an int has the same layout; the
             // text is "4.500000 3".
             P out{};
             o.lookup<void (*)(P*, float)>(n)(&out, 4.5f);
             return std::to_string(out.a) + " " + std::to_string(out.b);
         }},
        {"def main(bool c, float x) float : if c then x else 2.5",
         {new BoolValue(true), new FloatValue(-1.f)},
         [](JITOracle& o, const std::string& n)
         { return std::to_string(o.lookup<float (*)(bool, float)>(n)(true, -1.f)); }},
        {"def main(bool c, float x) float : if c then x else 2.5",
         {new BoolValue(false), new FloatValue(-1.f)},
         [](JITOracle& o, const std::string& n)
         { return std::to_string(o.lookup<float (*)(bool, float)>(n)(false, -1.f)); }},
        {"def main(bool c, bool d) float : if c then 1 else if d then 2 else 3.5",
         {new BoolValue(false), new BoolValue(false)},
         [](JITOracle& o, const std::string& n)
         { return std::to_string(o.lookup<float (*)(bool, bool)>(n)(false, false)); }},
        // Arrays in the caller's result location; the constant branch is a global, copied in.
        {"def main(bool c, float x) array<float, 2> : if c then [x, 1.0]a else [2.0, 3.0]a",
         {new BoolValue(true), new FloatValue(6.f)},
         [](JITOracle& o, const std::string& n)
         {
             // With c true the array is built from x, giving "6.000000 1.000000".
             float out[2] = {};
             o.lookup<void (*)(float*, bool, float)>(n)(out, true, 6.f);
             return floats({out[0], out[1]});
         }},
        {"def main(bool c, float x) array<float, 2> : if c then [x, 1.0]a else [2.0, 3.0]a",
         {new BoolValue(false), new FloatValue(6.f)},
         [](JITOracle& o, const std::string& n)
         {
             // With c false the two constants must arrive in the same caller's buffer, giving
             // "2.000000 3.000000".
             float out[2] = {};
             o.lookup<void (*)(float*, bool, float)>(n)(out, false, 6.f);
             return floats({out[0], out[1]});
         }},
        {"struct P { float a, int b }\ndef main(bool c, P p, P q) P : if c then p else q",
         {new BoolValue(false), pValue(p), pValue(q)},
         [p, q](JITOracle& o, const std::string& n)
         {
             P out{};
             // The captured p and q are const inside the lambda, while the compiled signature
             // takes plain pointers, so local copies are passed. With c false the result is q:
             // "-2.500000 9".
             P pa = p;
             P qa = q;
             o.lookup<void (*)(P*, bool, P*, P*)>(n)(&out, false, &pa, &qa);
             return std::to_string(out.a) + " " + std::to_string(out.b);
         }},
        // The tuple holds the structure's fields, copied from the argument's address.
        {"struct P { float a, int b }\ndef main(P p) tuple<float, P> : (1.5, p)",
         {pValue(p)},
         [p](JITOracle& o, const std::string& n)
         {
             // Mirrors tuple<float, P>: f at offset 0 and the structure inline at offset 4, 12
             // bytes in all. If the tuple held a pointer to p, the fields read here would not be
             // 1.25 and -7.
             struct
             {
                 float f;
                 P p;
             } out{};
             P arg = p;
             o.lookup<void (*)(void*, P*)>(n)(&out, &arg);
             return std::to_string(out.f) + " " + std::to_string(out.p.a) + " " +
                    std::to_string(out.p.b);
         }},
    };
}

// Each case gets its own Built because oracle() uses up the module. The comparison is between
// texts, so one loop covers results of every shape in the list.
TEST_P(CollectionCode, OracleGivesTheInterpretersValues)
{
    for (const ValueCase& c : valueCases())
    {
        SCOPED_TRACE(c.source);
        std::unique_ptr<Built> built;
        // A program that fails to compile is recorded as a failure and the loop goes on to the
        // next case. built is declared outside the block so that it outlives it.
        try
        {
            built = std::make_unique<Built>(GetParam(), c.source, true);
        }
        catch (const BaseException& e)
        {
            ADD_FAILURE() << e.what();
            continue;
        }
        Built& b = *built;
        // A fatal check, since running a module the verifier rejects would be undefined.
        ASSERT_EQ(LLVMTestSupport::verifierErrors(*b.m.module), "");
        const std::string expected = text(b.interpret(c.args));
        // Mangled names carry the parameter types, such as main_float_ for one float, so the name
        // is taken from the signature for each case.
        const std::string name = b.linker.getFirstFuncWithName("main")->signature.mangledName();
        const std::unique_ptr<JITOracle> oracle = b.oracle();
        EXPECT_EQ(c.run(*oracle, name), expected);
    }
}

// The same programs compiled by a machine into optimised native code, those whose result is
// read back from memory (not a varray, which is a pointer to a heap object).
TEST(CollectionNative, NativeCodeGivesTheInterpretersValues)
{
    // Counts the cases really compared, so that the skip below cannot make the test pass with
    // nothing checked.
    size_t compared = 0;
    for (const ValueCase& c : valueCases())
    {
        SCOPED_TRACE(c.source);
        SorrelTest::ProgramRunner p(c.source);
        if (p.function("main").returnType()->isHeapAllocated())
            continue;
        const ValueRef expected = p.interpret("main", c.args);
        // One function with one argument list is passed, so [0][0] picks the result of that single
        // call.
        EXPECT_EQ(text(p.runNative({{"main", {c.args}}})[0][0]), text(expected));
        ++compared;
    }
    // The list has 14 cases, so at least 7 must have been compared.
    EXPECT_GE(compared, valueCases().size() / 2);
}

// A varray literal the function returns escapes it: one counted allocateVArray call, the header
// stores count 1, the length and flags 1, then the elements.
TEST_P(CollectionCode, ReturnedVArrayLiteralIsOnTheHeap)
{
    // One literal lists its three elements and the other repeats x three times; both have length
    // 3, so the same header checks fit both.
    const char* sources[] = {"def main(float x) varray<float> : [x, 2.0, x]va",
                             "def main(float x) varray<float> : [x]va3"};
    for (const char* source : sources)
    {
        SCOPED_TRACE(source);
        Built b(GetParam(), source, true);
        ASSERT_EQ(LLVMTestSupport::verifierErrors(*b.m.module), "");
        EXPECT_EQ(LLVMTestSupport::countCallsTo(*b.m.module, "allocateVArray_int64__int64_"), 1);
        EXPECT_EQ(b.heap_allocations, 1);
        // storedThrough returns the stored operands as IR text, so the comparison covers the type
        // and the value, and also that there is exactly one such store.
        EXPECT_EQ(LLVMTestSupport::storedThrough(*b.m.module, "varray_literal_ref_ptr"),
                  std::vector<std::string>{"i64 1"});
        EXPECT_EQ(LLVMTestSupport::storedThrough(*b.m.module, "varray_literal_length_ptr"),
                  std::vector<std::string>{"i64 3"});
        EXPECT_EQ(LLVMTestSupport::storedThrough(*b.m.module, "varray_literal_flags_ptr"),
                  std::vector<std::string>{"i64 1"});
        const std::string expected = text(b.interpret({new FloatValue(1.5f)}));

        // Reset for each source, as the counter keeps its value from the previous run.
        varray_allocations = 0;
        const std::unique_ptr<JITOracle> oracle = b.oracle();
        // The function returns the record itself, and the test owns it from here until freeVArray
        // below.
        VArrayOfFloat* v = oracle->lookup<VArrayOfFloat* (*)(float)>("main_float_")(1.5f);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(varray_allocations, 1);
        EXPECT_EQ(v->count, 1);
        EXPECT_EQ(v->length, 3);
        EXPECT_EQ(v->flags, 1);
        EXPECT_EQ(floats({v->data[0], v->data[1], v->data[2]}), expected);
        freeVArray(v);
    }
}

// A varray literal that stays in its function is stack space in the entry block with flags 0;
// past 64 KiB it goes to the heap all the same.
TEST_P(CollectionCode, LocalVArrayLiteralIsStackSpace)
{
    {
        // Passing false matters: nothing reads v, and the full set of passes would not keep the
        // let.
        Built b(GetParam(), "def main(float x) float : let v = [x, 2.0]va in x", false);
        ASSERT_EQ(LLVMTestSupport::verifierErrors(*b.m.module), "");
        EXPECT_EQ(LLVMTestSupport::countCallsTo(*b.m.module, "allocateVArray_int64__int64_"), 0);
        EXPECT_EQ(b.heap_allocations, 0);
        EXPECT_EQ(LLVMTestSupport::storedThrough(*b.m.module, "varray_literal_flags_ptr"),
                  std::vector<std::string>{"i64 0"});
        const llvm::Function* main = b.m.module->getFunction("main_float_");
        ASSERT_NE(main, nullptr);
        // The frame record must be the very first instruction of the entry block. dyn_cast gives
        // null for anything but an alloca, which the next check catches.
        const auto* space = llvm::dyn_cast<llvm::AllocaInst>(&main->getEntryBlock().front());
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->getName(), "varray<float> stack space");
        // The size is in bytes: the 24-byte header plus two floats of 4 bytes is 32.
        EXPECT_EQ(printed(space->getArraySize()), "i64 32");
        const std::unique_ptr<JITOracle> oracle = b.oracle();
        EXPECT_EQ(oracle->lookup<float (*)(float)>("main_float_")(2.5f), 2.5f);
    }
    {
        // 24 + 4 * 16378 bytes is 65536: the largest that stays in the frame.
        Built small(GetParam(), "def main(float x) float : let v = [x]va16378 in x", false);
        EXPECT_EQ(small.heap_allocations, 0);
        // One element more gives 24 + 4 * 16379 = 65540 bytes, 4 over the limit, so this literal
        // goes to the heap although it does not leave the function.
        Built large(GetParam(), "def main(float x) float : let v = [x]va16379 in x", false);
        ASSERT_EQ(LLVMTestSupport::verifierErrors(*large.m.module), "");
        EXPECT_EQ(large.heap_allocations, 1);
        EXPECT_EQ(LLVMTestSupport::storedThrough(*large.m.module, "varray_literal_flags_ptr"),
                  std::vector<std::string>{"i64 1"});
        varray_allocations = 0;
        const std::unique_ptr<JITOracle> oracle = large.oracle();
        EXPECT_EQ(oracle->lookup<float (*)(float)>("main_float_")(2.5f), 2.5f);
        // The allocation really happens at run time, even though the result is just x.
        EXPECT_EQ(varray_allocations, 1);
    }
}

// A conditional of structures whose caller gives no result location (a let's value) writes
// both branches into one "if ret" slot of the entry block; "iftmp" merges pointers to it. A
// conditional of floats merges the values.
TEST_P(CollectionCode, ConditionalIR)
{
    // main covers the merge by pointer and g the merge by value. The let r is not read, so the
    // build again uses the reduced passes.
    Built b(GetParam(),
            "struct P { float a, int b }\n"
            "def main(bool c, P p, P q) float : let r = if c then p else q in 1.5\n"
            "def g(bool c, float x) float : if c then x else 2.5",
            false);
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*b.m.module), "");
    const llvm::Function* main = b.m.module->getFunction("main_bool__P__P_");
    ASSERT_NE(main, nullptr);
    int slots = 0;
    for (const llvm::BasicBlock& block : *main)
        for (const llvm::Instruction& i : block)
            if (i.getName() == "if ret")
            {
                ++slots;
                // An alloca in the entry block is a fixed part of the frame; in another block it
                // would take new stack each time that block ran.
                EXPECT_EQ(&block, &main->getEntryBlock());
            }
    EXPECT_EQ(slots, 1);
    std::vector<std::string> blocks;
    const llvm::PHINode* phi = nullptr;
    for (const llvm::BasicBlock& block : *main)
    {
        blocks.push_back(block.getName().str());
        for (const llvm::Instruction& i : block)
            if (i.getName() == "iftmp")
                phi = llvm::dyn_cast<llvm::PHINode>(&i);
    }
    // Blocks are compared in layout order. The extra parentheses stop the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(blocks, (std::vector<std::string>{"entry", "then", "else", "ifcont"}));
    ASSERT_NE(phi, nullptr);
    EXPECT_EQ(phi->getNumIncomingValues(), 2u);
    EXPECT_TRUE(phi->getType()->isPointerTy());
    // The order of incoming edges is checked too: index 0 comes from the then branch and index 1
    // from the else branch.
    EXPECT_EQ(phi->getIncomingBlock(0)->getName(), "then");
    EXPECT_EQ(phi->getIncomingBlock(1)->getName(), "else");

    const llvm::Function* g = b.m.module->getFunction("g_bool__float_");
    ASSERT_NE(g, nullptr);
    const llvm::PHINode* value_phi = nullptr;
    for (const llvm::BasicBlock& block : *g)
        for (const llvm::Instruction& i : block)
        {
            // A float fits in a register, so g must not reserve a memory slot for its result.
            EXPECT_NE(i.getName(), "if ret");
            if (i.getName() == "iftmp")
                value_phi = llvm::dyn_cast<llvm::PHINode>(&i);
        }
    ASSERT_NE(value_phi, nullptr);
    EXPECT_TRUE(value_phi->getType()->isFloatTy());
}

// All-literal arrays are one private unnamed_addr constant global; an array with a variable
// element is built in "Array literal space" when no result location is given.
TEST_P(CollectionCode, ArrayLiteralPlacement)
{
    // The first array is all literals and the second contains x, so one build shows both
    // placements.
    Built b(GetParam(), "def main(float x) float : let a = [1.0, 2.0, 3.0]a  b = [x, 1.0]a in x",
            false);
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*b.m.module), "");
    int constants = 0;
    // Other globals may be present, so only arrays of float are counted. The array test has to
    // come first because asking a non-array type for its array element type is invalid.
    for (const llvm::GlobalVariable& g : b.m.module->globals())
        if (g.getValueType()->isArrayTy() && g.getValueType()->getArrayElementType()->isFloatTy())
        {
            ++constants;
            EXPECT_TRUE(g.isConstant());
            EXPECT_TRUE(g.hasPrivateLinkage());
            // unnamed_addr says the address carries no meaning, which lets LLVM merge equal
            // constants.
            EXPECT_TRUE(g.hasGlobalUnnamedAddr());
            EXPECT_EQ(printed(g.getInitializer()),
                      "[3 x float] [float 1.000000e+00, float 2.000000e+00, float 3.000000e+00]");
        }
    // Exactly one: the array with x adds no global, even though its second element is a literal.
    EXPECT_EQ(constants, 1);
    const llvm::Function* main = b.m.module->getFunction("main_float_");
    ASSERT_NE(main, nullptr);
    int spaces = 0;
    // Each comparison adds 0 or 1. The total of 1 belongs to the array with x, so the constant
    // array takes no stack space of this name.
    for (const llvm::Instruction& i : main->getEntryBlock())
        spaces += i.getName() == "Array literal space";
    EXPECT_EQ(spaces, 1);
}

// Runs each TEST_P of CollectionCode once per pointer mode, with the mode's name as the suffix of
// the test name. The CollectionNative test is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(PointerModes, CollectionCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
