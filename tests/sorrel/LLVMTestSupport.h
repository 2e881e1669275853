#pragma once

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/Type.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// What the tests of LLVM emission share: contexts in either pointer mode with the host's data
// layout, a function under construction with an emission record around it, and the judges (the
// verifier, opt-15 on the printed text).
namespace LLVMTestSupport
{

enum class PointerMode
{
    Typed,
    Opaque
};

std::string modeName(PointerMode mode);

// The host's x86-64 data layout, from the native target.
const llvm::DataLayout& hostDataLayout();

// A context in the mode and a module with the host's layout.
struct TestModule
{
    explicit TestModule(PointerMode mode, const std::string& name = "test");

    std::unique_ptr<llvm::LLVMContext> context;
    std::unique_ptr<llvm::Module> module;
};

// The type as LLVM prints it ("%string*", "ptr", "{ i32, float }").
std::string llvmText(llvm::Type* type);

// verifyModule's report; empty when the module verifies.
std::string verifierErrors(const llvm::Module& module);

// Whether opt-15 -passes=verify accepts the module's printed text; its output in output.
bool optAccepts(const llvm::Module& module, std::string& output);

// Declares the increment functions of the run time (incrStringRefCount, incrVArrayRefCount,
// incrClosureRefCount, with the parameter types the types cast to) and puts them in the set.
void declareCommonFunctions(llvm::Module& module, Sorrel::RuntimeFunctionSet& common_functions);

// A function "name" of the given type being built in a module: an entry block, a builder at its
// end and an emission record whose common functions are declared (incrStringRefCount,
// incrVArrayRefCount, incrClosureRefCount, with the parameter types the types cast to).
struct FunctionUnderConstruction
{
    FunctionUnderConstruction(TestModule& test_module, const std::string& name,
                              llvm::FunctionType* type);

    // Ends the function with "ret void" (or ret of value) and leaves the builder there.
    void finish(llvm::Value* value = nullptr);

    llvm::Module& module;
    llvm::Function* func;
    llvm::IRBuilder<> builder;
    Sorrel::RuntimeFunctionSet common_functions;
    Sorrel::TypeSet destructor_types;
    int64_t num_heap_allocation_calls = 0;
    int64_t num_closures_emitted = 0;
    Sorrel::EmitLLVMCodeParams params;
};

// The natives of the run-time functions under their names in compiled code, for the JIT.
std::map<std::string, void*> runtimeSymbols();

// The values stored through the pointers of that name in the module's code, as LLVM prints them
// ("i64 1"), in order.
std::vector<std::string> storedThrough(const llvm::Module& module, const std::string& ptr_name);

// Expects that nothing in the module lets an operation round differently from folding and
// interpretation: no fast-math flag on any instruction, no fused or fusable multiply-add
// (llvm.fma, llvm.fmuladd) called or declared, no unsafe-fp-math function attribute.
void expectNoContraction(const llvm::Module& module);

// The number of calls of the named function in the module's code.
int countCallsTo(const llvm::Module& module, const std::string& callee);

} // namespace LLVMTestSupport
