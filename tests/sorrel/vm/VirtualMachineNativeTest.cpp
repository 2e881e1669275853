// The native build of machines: verification failures with their console line and file,
// symbols outside what shader code may reach, the trace of float lets, the linkage of the
// optimised module, and the target the code is made for.
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/MessageOf.h"
#include "tests/sorrel/TypeBuilders.h"
#include "tests/sorrel/vm/MachineTestSupport.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Host.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using namespace Sorrel;
using namespace TypeBuilders;
using MachineTest::programArgs;
using MachineTest::sig;
using SorrelTest::messageOf;

namespace
{

// A built-in float(float) whose body is whatever the test emits.
class EmittingBuiltIn final : public BuiltInFunctionImpl
{
public:
    typedef std::function<llvm::Value*(EmitLLVMCodeParams&)> Emit;

    explicit EmittingBuiltIn(Emit emit_) : BuiltInFunctionImpl(-1), emit(emit_) {}

    ValueRef invoke(VMState&) override { return new FloatValue(0.f); }
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override { return emit(params); }

    Emit emit;
};

// The arguments of a machine whose one entry point probe(float) is the built-in.
VMConstructionArgs probeArgs(const EmittingBuiltIn::Emit& emit)
{
    VMConstructionArgs args = programArgs({}, {sig("probe", {floatT()})});
    args.prebuilt_definitions.push_back(
        new FunctionDefinition(SourceLocation(), -1, "probe", {FunctionParameter{floatT(), "x"}},
                               nullptr, floatT(), new EmittingBuiltIn(emit)));
    return args;
}

llvm::Value* argument(EmitLLVMCodeParams& params)
{
    return params.currently_building_func->getArg(0);
}

// A call of an external float function of the given arity with the argument and 2.
llvm::Value* callExternal(EmitLLVMCodeParams& params, const std::string& name, int arity)
{
    llvm::Type* f = llvm::Type::getFloatTy(*params.context);
    llvm::FunctionCallee callee = params.module->getOrInsertFunction(
        name, llvm::FunctionType::get(f, std::vector<llvm::Type*>(arity, f), false));
    std::vector<llvm::Value*> args = {argument(params)};
    if (arity == 2)
        args.push_back(llvm::ConstantFP::get(f, 2.0));
    return params.ir_builder->CreateCall(callee, args);
}

// Runs the test in a directory of its own, so that files the machine writes land there.
class InTemporaryDirectory
{
public:
    InTemporaryDirectory() : previous(std::filesystem::current_path())
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory = std::filesystem::path(VESTRA_TEST_TEMP_DIR) /
                    (std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        std::filesystem::current_path(directory);
    }
    ~InTemporaryDirectory() { std::filesystem::current_path(previous); }

    std::filesystem::path previous;
    std::filesystem::path directory;
};

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The body ends in unreachable, and the definition puts its return after it.
TEST(VirtualMachineNative, MalformedIRIsReportedThreeWays)
{
    const InTemporaryDirectory here;
    const VMConstructionArgs args = probeArgs(
        [](EmitLLVMCodeParams& params) -> llvm::Value*
        {
            params.ir_builder->CreateUnreachable();
            return llvm::ConstantFP::get(llvm::Type::getFloatTy(*params.context), 1.0);
        });
    ::testing::internal::CaptureStdout();
    const std::string message = messageOf([&] { VirtualMachine vm(args); });
    const std::string printed = ::testing::internal::GetCapturedStdout();

    const std::string file = fileText(here.directory / "verification_errors.txt");
    EXPECT_NE(file.find("Terminator found in the middle of a basic block!"), std::string::npos)
        << file;
    EXPECT_EQ(message, "Module verification errors: " + file);
    EXPECT_EQ(printed, "Module verification errors: " + file + "\n");
}

// A function of the process that is neither the machine's nor on the list is not reached; the
// failure comes from the constructor, and the process goes on building machines.
TEST(VirtualMachineNative, AnUnresolvableSymbolThrowsAfterLinking)
{
    for (const char* name : {"getenv", "system", "memset_pattern16"})
    {
        SCOPED_TRACE(name);
        const VMConstructionArgs args = probeArgs([&](EmitLLVMCodeParams& params)
                                                  { return callExternal(params, name, 1); });
        EXPECT_EQ(messageOf([&] { VirtualMachine vm(args); }),
                  std::string("Internal error: failed to find symbol '") + name + "'");
    }
    const VMConstructionArgs fmod_args = probeArgs([](EmitLLVMCodeParams& params)
                                                   { return callExternal(params, "fmodf", 2); });
    const VirtualMachine vm(fmod_args);
    const auto probe =
        reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("probe", {floatT()})));
    EXPECT_EQ(probe(5.5f), 1.5f);
    EXPECT_EQ(probe(-7.25f), std::fmod(-7.25f, 2.f));
}

TEST(VirtualMachineNative, FloatLetsAreTracedWhenAsked)
{
    for (const bool trace : {false, true})
    {
        VMConstructionArgs args = programArgs({"def eval(float x) float : let y = x in y"},
                                              {sig("eval", {floatT()})});
        args.trace_float_lets = trace;
        const VirtualMachine vm(args);
        const auto eval =
            reinterpret_cast<float (*)(float)>(vm.getJittedFunction(sig("eval", {floatT()})));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(eval(0.5f), 0.5f);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), trace ? "y = 0.5\n" : "");
    }
}

// After optimisation only the entry points are external; everything else the module defines
// is internal, so that inlining and dead-function removal may take it away.
TEST(VirtualMachineNative, OnlyEntryPointsStayExternal)
{
    const VirtualMachine vm(programArgs({"def a() float : 1.0\n"
                                         "def b(float x) float : let y = x in y\n"
                                         "def eval(float x) float : x"},
                                        {sig("eval", {floatT()}), sig("a")}));
    const std::set<std::string> entries = {"eval_float_", "a__"};
    std::set<std::string> external;
    for (const llvm::Function& f : *vm.getModule())
        if (!f.isDeclaration() && !f.hasLocalLinkage())
            external.insert(f.getName().str());
    EXPECT_EQ(external, entries);
    EXPECT_EQ(reinterpret_cast<float (*)()>(vm.getJittedFunction(sig("a")))(), 1.f);
}

// The code is made for this processor's features, whatever name LLVM gives it, with no fused
// multiply and add.
TEST(VirtualMachineNative, TargetIsTheHostWithStrictFloatingPoint)
{
    const VirtualMachine vm(
        programArgs({"def eval(float x) float : x"}, {sig("eval", {floatT()})}));
    const llvm::TargetMachine& machine = *vm.getTargetMachine();
    EXPECT_EQ(machine.Options.AllowFPOpFusion, llvm::FPOpFusion::Strict);
    EXPECT_EQ(machine.getTargetCPU().str(), llvm::sys::getHostCPUName().str());
    const std::string features = machine.getTargetFeatureString().str() + ",";
    __builtin_cpu_init();
    const struct
    {
        const char* name;
        bool present;
    } host[] = {{"sse4.1", __builtin_cpu_supports("sse4.1") != 0},
                {"avx", __builtin_cpu_supports("avx") != 0},
                {"avx2", __builtin_cpu_supports("avx2") != 0},
                {"fma", __builtin_cpu_supports("fma") != 0},
                {"avx512f", __builtin_cpu_supports("avx512f") != 0}};
    for (const auto& f : host)
        EXPECT_NE(features.find(std::string(f.present ? "+" : "-") + f.name + ","),
                  std::string::npos)
            << f.name << " in " << features;
    EXPECT_EQ(vm.getModule()->getTargetTriple(), llvm::sys::getProcessTriple());
}

} // namespace
