// The LLVM IR of calls: a result passed by value is the call itself; a result passed by pointer
// goes into the caller's space or one "... () ret" slot of the entry block; arguments that the
// call made are released after it, borrowed variables are not; a call of a function value
// reads the closure's function and captured variables and releases the closure; a field read
// in place releases the structure it was read from.
#include "sorrel/nodes/FunctionDefinition.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <vector>

using namespace Sorrel;
using namespace SorrelTest;
using LLVMTestSupport::PointerMode;

namespace
{

class CallCode : public ::testing::TestWithParam<PointerMode>
{
};

// The program built in the parameter's pointer mode, and the LLVM function of one definition.
struct Built
{
    Built(const std::string& source, PointerMode mode) : program(source), compiled(mode)
    {
        program.buildInto(compiled);
        EXPECT_EQ(compiled.verifierErrors(), "");
    }
    const llvm::Function& function(const std::string& name)
    {
        const llvm::Function* f =
            compiled.module().getFunction(program.function(name).signature.mangledName());
        if (f == nullptr)
            throw std::runtime_error("no LLVM function of " + name);
        return *f;
    }

    ProgramRunner program;
    BuiltInTest::CompiledBuiltIns compiled;
};

std::vector<const llvm::CallInst*> callsIn(const llvm::Function& f)
{
    std::vector<const llvm::CallInst*> calls;
    for (const llvm::BasicBlock& block : f)
        for (const llvm::Instruction& inst : block)
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                calls.push_back(call);
    return calls;
}

std::string calleeName(const llvm::CallInst& call)
{
    const llvm::Function* f = call.getCalledFunction();
    return f != nullptr ? f->getName().str() : std::string("(indirect)");
}

// The texts of the instruction's comments.
std::vector<std::string> commentsOf(const llvm::Instruction& inst)
{
    llvm::SmallVector<std::pair<unsigned, llvm::MDNode*>, 4> all;
    inst.getAllMetadata(all);
    std::vector<std::string> texts;
    for (const auto& entry : all)
        if (entry.second->getNumOperands() == 1)
            if (const auto* text = llvm::dyn_cast<llvm::MDString>(entry.second->getOperand(0)))
                texts.push_back(text->getString().str());
    return texts;
}

int allocasNamed(const llvm::Function& f, const std::string& name)
{
    int n = 0;
    for (const llvm::BasicBlock& block : f)
        for (const llvm::Instruction& inst : block)
            n += llvm::isa<llvm::AllocaInst>(inst) && inst.getName() == name;
    return n;
}

TEST_P(CallCode, FloatResultIsTheCall)
{
    Built b("def f(float x) !noinline float : x * 2.0\ndef main(float y) float : f(y)",
            GetParam());
    const llvm::Function& main = b.function("main");
    const std::vector<const llvm::CallInst*> calls = callsIn(main);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calleeName(*calls[0]), "f_float_");
    EXPECT_EQ(calls[0]->getName(), "");
    int allocas = 0;
    for (const llvm::Instruction& inst : main.getEntryBlock())
        allocas += llvm::isa<llvm::AllocaInst>(inst);
    EXPECT_EQ(allocas, 0);
    const auto* ret = llvm::dyn_cast<llvm::ReturnInst>(main.back().getTerminator());
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->getReturnValue(), calls[0]);
}

TEST_P(CallCode, StructureResultSpace)
{
    const std::string decls =
        "struct S { float a, float b }\ndef mk(float x) !noinline S : S(x, x + 1.0)\n";
    // Without a result pointer: one slot at the top of the entry block, passed first.
    Built let(decls + "def main(float y) float : let s = mk(y) in s.b", GetParam());
    const llvm::Function& main = let.function("main");
    EXPECT_EQ(allocasNamed(main, "mk() ret"), 1);
    const llvm::Instruction& first = main.getEntryBlock().front();
    EXPECT_EQ(first.getName(), "mk() ret");
    std::vector<const llvm::CallInst*> calls;
    for (const llvm::CallInst* c : callsIn(main))
        if (calleeName(*c) == "mk_float_")
            calls.push_back(c);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->getArgOperand(0), &first);

    // With one: the caller's, and no slot of the call's own.
    Built direct(decls + "def main(float y) S : mk(y)", GetParam());
    const llvm::Function& main2 = direct.function("main");
    EXPECT_EQ(allocasNamed(main2, "mk() ret"), 0);
    const std::vector<const llvm::CallInst*> calls2 = callsIn(main2);
    ASSERT_EQ(calls2.size(), 1u);
    EXPECT_EQ(calls2[0]->getArgOperand(0), main2.getArg(0));
}

// f(s, g(x)): s is a let's string, lent to the call; g's string is released after it.
TEST_P(CallCode, ArgumentsTheCallMadeAreReleased)
{
    Built b("def g(int x) !noinline string : \"abc\"\n"
            "def f(string a, string b) !noinline int : 1\n"
            "def main(int x) int : let s = g(x + 1) in f(s, g(x))",
            GetParam());
    const llvm::Function& main = b.function("main");
    std::vector<std::string> decrements;
    bool after_f = false;
    for (const llvm::CallInst* call : callsIn(main))
    {
        const std::string callee = calleeName(*call);
        after_f = after_f || callee == "f_string__string_";
        if (callee == "decr_string")
            for (const std::string& c : commentsOf(*call))
                decrements.push_back((after_f ? "after f: " : "before f: ") + c);
        EXPECT_NE(callee, "incrStringRefCount") << "the lent string is counted";
    }
    // Argument 1 is released by the call; the let releases its own value at its end.
    ASSERT_EQ(decrements.size(), 2u);
    EXPECT_EQ(decrements[0], "after f: function expression 'f(string, string)' argument 1 decrement");
    EXPECT_EQ(decrements[1].find("argument"), std::string::npos) << decrements[1];
    EXPECT_EQ(decrements[1].rfind("after f: ", 0), 0u);
}

// A call of a function value: the function from member 2, the captured variables (member 4)
// last, and the closure released after the call.
TEST_P(CallCode, CallOfAFunctionValue)
{
    Built b("def main(function<int, int> f, int x) int : f(x)", GetParam());
    const llvm::Function& main = b.function("main");
    const llvm::Value* function_ptr = nullptr;
    const llvm::Value* captured = nullptr;
    for (const llvm::BasicBlock& block : main)
        for (const llvm::Instruction& inst : block)
        {
            if (const auto* gep = llvm::dyn_cast<llvm::GetElementPtrInst>(&inst))
            {
                const auto* index = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(2));
                ASSERT_NE(index, nullptr);
                if (gep->getName() == "function_ptr_ptr")
                    EXPECT_EQ(index->getZExtValue(), 2u);
                else if (gep->getName() == "captured_var_struct_ptr")
                {
                    EXPECT_EQ(index->getZExtValue(), 4u);
                    captured = gep;
                }
            }
            if (llvm::isa<llvm::LoadInst>(inst) && inst.getName() == "function_ptr")
                function_ptr = &inst;
        }
    ASSERT_NE(function_ptr, nullptr);
    ASSERT_NE(captured, nullptr);
    const std::vector<const llvm::CallInst*> calls = callsIn(main);
    const llvm::CallInst* indirect = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i]->getCalledOperand() == function_ptr)
        {
            indirect = calls[i];
            at = i;
        }
    ASSERT_NE(indirect, nullptr);
    ASSERT_EQ(indirect->arg_size(), 2u);
    EXPECT_EQ(indirect->getArgOperand(1), captured);
    bool released = false;
    for (size_t i = at + 1; i < calls.size(); ++i)
        for (const std::string& c : commentsOf(*calls[i]))
            released = released || (calleeName(*calls[i]) == "decr_function<int, int>" &&
                                    c == "function expression f get_func_expr result decrement");
    EXPECT_TRUE(released);
}

// v.x of a structure that a call made: the field loaded in place, then the structure released.
TEST_P(CallCode, FieldOfACallResult)
{
    Built b("struct S { string s, float x }\ndef mk(float y) !noinline S : S(\"a\", y)\n"
            "def main(float y) float : mk(y).x",
            GetParam());
    const llvm::Function& main = b.function("main");
    const llvm::Instruction* load = nullptr;
    const llvm::CallInst* release = nullptr;
    for (const llvm::BasicBlock& block : main)
        for (const llvm::Instruction& inst : block)
        {
            if (llvm::isa<llvm::LoadInst>(inst) && inst.getName() == "x")
            {
                load = &inst;
                const auto* gep = llvm::dyn_cast<llvm::GetElementPtrInst>(inst.getOperand(0));
                ASSERT_NE(gep, nullptr);
                EXPECT_EQ(gep->getName(), "S.x ptr");
            }
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                if (calleeName(*call) == "destructor_S")
                {
                    EXPECT_NE(load, nullptr) << "released before the field was read";
                    EXPECT_EQ(commentsOf(*call),
                              std::vector<std::string>{"GetField S.x struct arg decrement/destructor"});
                    release = call;
                }
        }
    EXPECT_NE(load, nullptr);
    EXPECT_NE(release, nullptr);
}

INSTANTIATE_TEST_SUITE_P(PointerModes, CallCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace

namespace
{

// Rows of the built-ins that interpretation does not fold: pow of vectors (the interpreted pow
// takes scalars) and toInt of an opaque pointer (no interpreted value holds one), compiled from
// source and run.
TEST(CallCodeRuns, BuiltInsTheInterpreterDoesNotFold)
{
    Built pow_program("def main(vector<float, 4> a, vector<float, 4> b) vector<float, 4> : "
                      "pow(a, b)",
                      PointerMode::Typed);
    const ValueRef powers = pow_program.program.runCompiled(
        PointerMode::Typed, "main",
        {{BuiltInTest::fvec({2.f, 3.f, 4.f, 5.f}), BuiltInTest::fvec({2.f, 2.f, 0.5f, 1.f})}})[0];
    EXPECT_EQ(BuiltInTest::describe(*powers), BuiltInTest::describe(*BuiltInTest::fvec(
                                                  {4.f, 9.f, 2.f, 5.f})));

    Built to_int("def main(opaque p) int64 : toInt(p)", PointerMode::Typed);
    to_int.compiled.compile();
    const auto f = reinterpret_cast<int64_t (*)(void*)>(
        to_int.compiled.functionAddress(to_int.program.function("main").signature.mangledName()));
    int x = 0;
    EXPECT_EQ(f(&x), reinterpret_cast<int64_t>(&x));
}

} // namespace
