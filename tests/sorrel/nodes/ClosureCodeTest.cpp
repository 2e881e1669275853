// Closures in compiled code: a closure returned by its function is a heap record made through
// allocateClosure with flags 1, a local one an entry-block record with flags 0; the records hold
// the count, the flags, the closure variant, the destructor and the captured values, and the
// compiled variant called through the record gives the interpreter's value.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/functions/RuntimeExternalFunctions.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/FunctionType.h"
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

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;
using SorrelTest::Compilation;

namespace
{

struct ClosureRecord
{
    int64_t count;
    int64_t flags;
    void* function;
    void* destructor;
    unsigned char captured[1];
};

int allocations = 0;
void* allocateClosure(int64_t size)
{
    ++allocations;
    return std::calloc(1, static_cast<size_t>(size));
}
int increments = 0;
void countIncrement(void*)
{
    ++increments;
}
void nothing(void*) {}

// The flag values stored into closure records, in order.
std::vector<std::string> storedFlags(const llvm::Module& module)
{
    return LLVMTestSupport::storedThrough(module, "closure_flags_ptr");
}

class ClosureCode : public ::testing::TestWithParam<PointerMode>
{
protected:
    // all_passes: through a machine; otherwise binding, the type check and the gathering of
    // anonymous functions only, so that a let nothing reads stays.
    struct Built
    {
        Built(PointerMode mode, const std::string& source, bool all_passes)
            : program(all_passes ? new SorrelTest::ProgramRunner(source) : nullptr),
              linker(all_passes ? program->linker : own_linker), m(mode)
        {
            if (all_passes)
                return;
            linker.addExternalFunctions(makeRuntimeExternalFunctions());
            linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
            runPassOverAll(linker, TraversalPayload::BindVariables);
            runPassOverAll(linker, TraversalPayload::TypeCheck);
            runPassOverAll(linker, TraversalPayload::CollectAnonFunctions);
        }

        Compilation compilation;
        Linker own_linker{false};
        std::unique_ptr<SorrelTest::ProgramRunner> program;
        Linker& linker;
        TestModule m;
        int64_t heap_allocations = 0;
    };

    std::unique_ptr<Built> build(const std::string& source, bool all_passes = true)
    {
        auto b = std::make_unique<Built>(GetParam(), source, all_passes);
        LLVMTestSupport::FunctionUnderConstruction declarations(
            b->m, "declarations",
            llvm::FunctionType::get(llvm::Type::getVoidTy(*b->m.context), {}, false));
        declarations.finish();
        RuntimeFunctionSet runtime = declarations.common_functions;
        findRuntimeFunctions(b->linker, runtime);
        b->linker.buildLLVMCode(*b->m.module, b->m.module->getDataLayout(), runtime,
                                &b->heap_allocations, false);
        return b;
    }
};

TEST_P(ClosureCode, ReturnedClosureIsOnTheHeap)
{
    const std::unique_ptr<Built> b =
        build("def g(int x) float : 1.5\ndef main() function<int, float> : g");
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*b->m.module), "");
    EXPECT_EQ(LLVMTestSupport::countCallsTo(*b->m.module, "allocateClosure_int64_"), 1);
    EXPECT_EQ(b->heap_allocations, 1);
    EXPECT_EQ(storedFlags(*b->m.module), std::vector<std::string>{"i64 1"});
    EXPECT_EQ(b->linker.num_closures_emitted, 1);

    allocations = 0;
    std::map<std::string, void*> symbols = LLVMTestSupport::runtimeSymbols();
    symbols["allocateClosure_int64_"] = reinterpret_cast<void*>(&allocateClosure);
    symbols["incrClosureRefCount"] = reinterpret_cast<void*>(&countIncrement);
    JITOracle oracle(std::move(b->m.context), std::move(b->m.module), symbols);
    ClosureRecord* record = oracle.lookup<ClosureRecord* (*)()>("main__")();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(record->count, 1);
    EXPECT_EQ(record->flags, 1);
    EXPECT_EQ(record->function, oracle.lookup<void*>("g_int__with_cap_var_struct_arg"));
    auto call = reinterpret_cast<float (*)(int32_t, void*)>(record->function);
    VMState state;
    const ValueRef interpreted = b->linker.getFirstFuncWithName("g")->invoke(state);
    EXPECT_EQ(call(4, record->captured), static_cast<const FloatValue&>(*interpreted).value);
    reinterpret_cast<void (*)(void*)>(record->destructor)(record->captured);
    std::free(record);
}

// A closure that stays inside its function is a record in the entry block's frame; it captures
// the argument, and the let's release at the end is the closure's decrement.
TEST_P(ClosureCode, LocalClosureIsInTheFrame)
{
    const std::unique_ptr<Built> b =
        build("def main(float x) float : let f = \\() float : x in x", false);
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*b->m.module), "");
    EXPECT_EQ(LLVMTestSupport::countCallsTo(*b->m.module, "allocateClosure_int64_"), 0);
    EXPECT_EQ(b->heap_allocations, 0);
    EXPECT_EQ(storedFlags(*b->m.module), std::vector<std::string>{"i64 0"});
    const llvm::Function* main = b->m.module->getFunction("main_float_");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getEntryBlock().front().getName(), "function<float> closure stack space");
    EXPECT_EQ(LLVMTestSupport::countCallsTo(*b->m.module, "decr_function<float>"), 1);
    // Built from the Linker's list of anonymous functions, in the closure variant only.
    ASSERT_EQ(b->linker.anon_functions.size(), 1u);
    const std::string anon = b->linker.anon_functions[0]->signature.mangledName();
    EXPECT_NE(b->m.module->getFunction(anon + "_with_cap_var_struct_arg"), nullptr);
    EXPECT_EQ(b->m.module->getFunction(anon), nullptr);

    std::map<std::string, void*> symbols = LLVMTestSupport::runtimeSymbols();
    symbols["incrClosureRefCount"] = reinterpret_cast<void*>(&nothing);
    JITOracle oracle(std::move(b->m.context), std::move(b->m.module), symbols);
    EXPECT_EQ(oracle.lookup<float (*)(float)>("main_float_")(2.5f), 2.5f);
}

INSTANTIATE_TEST_SUITE_P(PointerModes, ClosureCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace

namespace
{

// With tracing on, each float let reports its value through tracePrintFloat; other lets do not.
TEST(LetTrace, FloatLetsCallTracePrintFloat)
{
    for (const bool trace : {false, true})
    {
        Compilation compilation;
        Linker linker(false);
        linker.addTopLevelDefs(
            compilation.parse("def main(float x, int n) float : let a = x  b = n  c = a in c")
                .root->top_level_defs);
        runPassOverAll(linker, TraversalPayload::BindVariables);
        TestModule m(PointerMode::Typed);
        RuntimeFunctionSet runtime;
        int64_t heap_allocations = 0;
        linker.buildLLVMCode(*m.module, m.module->getDataLayout(), runtime, &heap_allocations,
                             trace);
        EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
        EXPECT_EQ(LLVMTestSupport::countCallsTo(*m.module, "tracePrintFloat"), trace ? 2 : 0);
    }
}

} // namespace
