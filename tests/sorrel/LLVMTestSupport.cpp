/*
 * Helpers for tests that emit LLVM IR, then check it or run it. A TestModule owns a context and a
 * module laid out for the host, and a FunctionUnderConstruction opens a function in it and fills
 * in the parameters that code generation takes, until finish() writes the return. The finished
 * module can be verified in process or by the opt tool, searched for stores, calls and contracted
 * floating-point operations, and linked against the addresses from runtimeSymbols().
 */
#include "tests/sorrel/LLVMTestSupport.h"

#include "sorrel/functions/RuntimeExternalFunctions.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Operator.h>
#include <llvm/IR/Verifier.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace LLVMTestSupport
{

std::string modeName(PointerMode mode)
{
    return mode == PointerMode::Typed ? "typed" : "opaque";
}

// The layout is worked out on the first call and kept for the life of the process. If that throws,
// the static stays uninitialised and the next call tries again.
const llvm::DataLayout& hostDataLayout()
{
    static const llvm::DataLayout layout = []
    {
        // Registers the native target, without which lookupTarget finds nothing.
        llvm::InitializeNativeTarget();
        const std::string triple = llvm::sys::getProcessTriple();
        std::string error;
        const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
        if (target == nullptr)
            throw std::runtime_error("no native target: " + error);
        std::unique_ptr<llvm::TargetMachine> machine(
            target->createTargetMachine(triple, "", "", llvm::TargetOptions(), llvm::None));
        return machine->createDataLayout();
    }();
    return layout;
}

TestModule::TestModule(PointerMode mode, const std::string& name) : context(new llvm::LLVMContext())
{
    // Before any type exists in the context.
    context->setOpaquePointers(mode == PointerMode::Opaque);
    module.reset(new llvm::Module(name, *context));
    module->setDataLayout(hostDataLayout());
    module->setTargetTriple(llvm::sys::getProcessTriple());
}

std::string llvmText(llvm::Type* type)
{
    std::string s;
    llvm::raw_string_ostream stream(s);
    type->print(stream);
    return stream.str();
}

// An empty result means that the module is valid; verifyModule's return value is not needed, as it
// writes a message for what it rejects.
std::string verifierErrors(const llvm::Module& module)
{
    std::string errors;
    llvm::raw_string_ostream stream(errors);
    llvm::verifyModule(module, &stream);
    stream.flush();
    return errors;
}

// Writes the module as text, runs opt's verifier on it and returns whether opt exited with 0,
// leaving its stdout and stderr in output. It must be called from a running test, as
// current_test_info() is null elsewhere. The files are named after the test, so a second call in
// the same test overwrites those of the first.
bool optAccepts(const llvm::Module& module, std::string& output)
{
    std::filesystem::create_directories(VESTRA_TEST_TEMP_DIR);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterised tests have slashes in their names, which would be taken for directories: suite
    // "Modes/Load" and test "Adds/0" give "Modes_Load_Adds_0".
    for (char& c : stem)
        if (c == '/')
            c = '_';
    const std::string ll_path = std::string(VESTRA_TEST_TEMP_DIR) + "/" + stem + ".ll";
    const std::string out_path = ll_path + ".out";
    {
        // The block closes the file at its end, so that the text is on disk before opt reads it.
        std::string text;
        llvm::raw_string_ostream stream(text);
        module.print(stream, nullptr);
        stream.flush();
        std::ofstream file(ll_path);
        file << text;
    }
    const std::string command = std::string(VESTRA_OPT_15) + " -passes=verify -disable-output '" +
                                ll_path + "' > '" + out_path + "' 2>&1";
    // Unwritten output would be written twice if the shell were forked with it.
    std::fflush(nullptr);
    const int status = std::system(command.c_str());
    std::ifstream result(out_path);
    std::stringstream buffer;
    buffer << result.rdbuf();
    output = buffer.str();
    return status == 0;
}

void declareCommonFunctions(llvm::Module& module, Sorrel::RuntimeFunctionSet& common_functions)
{
    using namespace Sorrel;
    llvm::Type* void_type = llvm::Type::getVoidTy(module.getContext());
    auto declare = [&](const std::string& fn_name, const TypeRef& param)
    {
        // A second call on the same module finds the existing declarations. The cast below needs
        // them to have this same type: with typed pointers, a mismatch gives a bitcast, not a
        // function.
        llvm::FunctionType* fn_type =
            llvm::FunctionType::get(void_type, {param->LLVMType(module)}, false);
        return llvm::cast<llvm::Function>(module.getOrInsertFunction(fn_name, fn_type).getCallee());
    };
    common_functions.incr_string_fn = declare("incrStringRefCount", new String());
    common_functions.incr_varray_fn =
        declare("incrVArrayRefCount", new VArrayType(new Int(32, true)));
    common_functions.incr_closure_fn = declare("incrClosureRefCount", makeBaseClosureType());
}

void expectNoContraction(const llvm::Module& module)
{
    // Intrinsics in use are declared as functions of the module, so checking each function's ID
    // finds them without looking at calls, and the ID is the same for float, double and vector
    // forms. EXPECT lets the loop go on, so one run reports every offender.
    for (const llvm::Function& f : module)
    {
        EXPECT_NE(f.getIntrinsicID(), llvm::Intrinsic::fmuladd) << f.getName().str();
        EXPECT_NE(f.getIntrinsicID(), llvm::Intrinsic::fma) << f.getName().str();
        EXPECT_FALSE(f.hasFnAttribute("unsafe-fp-math")) << f.getName().str();
        for (const llvm::BasicBlock& block : f)
            for (const llvm::Instruction& inst : block)
            {
                // getFastMathFlags() may only be asked of floating-point operations.
                if (llvm::isa<llvm::FPMathOperator>(inst))
                {
                    EXPECT_FALSE(inst.getFastMathFlags().any()) << f.getName().str();
                }
            }
    }
}

// Maps mangled names to native addresses, in the form that JITOracle's constructor takes.
std::map<std::string, void*> runtimeSymbols()
{
    std::map<std::string, void*> symbols;
    for (const RefPtr<Sorrel::ExternalFunction>& f : Sorrel::makeRuntimeExternalFunctions())
        symbols[f->signature.mangledName()] = f->native_pointer;
    return symbols;
}

// Creates the function with an entry block where the builder starts, so that code can be emitted
// at once. The params hold pointers to this object's own builder and counters and to the test
// module, so both objects must stay in place while code is generated.
FunctionUnderConstruction::FunctionUnderConstruction(TestModule& test_module,
                                                     const std::string& name,
                                                     llvm::FunctionType* type)
    : module(*test_module.module),
      func(llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, module)),
      builder(llvm::BasicBlock::Create(module.getContext(), "entry", func))
{
    declareCommonFunctions(module, common_functions);
    llvm::LLVMContext& context = module.getContext();

    params.ir_builder = &builder;
    params.module = &module;
    params.currently_building_func = func;
    params.context = &context;
    params.target_data = &module.getDataLayout();
    params.common_functions = &common_functions;
    params.destructor_types = &destructor_types;
    params.num_heap_allocation_calls = &num_heap_allocation_calls;
    params.num_closures_emitted = &num_closures_emitted;
}

// Null stands for a void return. The return ends the builder's current block, so nothing may be
// emitted there afterwards.
void FunctionUnderConstruction::finish(llvm::Value* value)
{
    if (value == nullptr)
        builder.CreateRetVoid();
    else
        builder.CreateRet(value);
}

// Lists, in module order, the stored values as LLVM prints them: a constant as "i32 7", an
// instruction in full, as "  %s = add i32 %a, %b". Only the name of the direct pointer operand is
// compared, so a store through a cast or an element pointer derived from ptr_name is left out.
std::vector<std::string> storedThrough(const llvm::Module& module, const std::string& ptr_name)
{
    std::vector<std::string> values;
    for (const llvm::Function& f : module)
        for (const llvm::BasicBlock& b : f)
            for (const llvm::Instruction& i : b)
                if (const auto* store = llvm::dyn_cast<llvm::StoreInst>(&i))
                    if (store->getPointerOperand()->getName() == ptr_name)
                    {
                        std::string text;
                        llvm::raw_string_ostream s(text);
                        store->getValueOperand()->print(s);
                        values.push_back(s.str());
                    }
    return values;
}

// Counts call sites in the text of the module, not executions: a call in a loop counts once.
// Indirect calls have no called function and are passed over.
int countCallsTo(const llvm::Module& module, const std::string& callee)
{
    int n = 0;
    for (const llvm::Function& f : module)
        for (const llvm::BasicBlock& block : f)
            for (const llvm::Instruction& inst : block)
                if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
                    if (const llvm::Function* target = call->getCalledFunction())
                        if (target->getName() == callee)
                            ++n;
    return n;
}

} // namespace LLVMTestSupport
