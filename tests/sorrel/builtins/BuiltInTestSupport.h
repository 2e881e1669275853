#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/values/Value.h"
#include "tests/sorrel/LLVMTestSupport.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>

#include "foundation/PlatformUtils.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class JITOracle;

// What the tests of the built-in functions share: interpreting a built-in on argument values as
// a call does, the definitions the Linker makes for them, and a module of such definitions
// built, verified and run through the LLJIT oracle with arguments and results passed through
// memory, so that any signature can be called from C++.
namespace BuiltInTest
{

using Sorrel::TypeRef;
using Sorrel::ValueRef;

// The built-in's answer for the argument values, pushed as a call pushes them. Fails the test
// when the interpretation leaves the argument or start-position stacks at another height.
ValueRef invoke(Sorrel::BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args);
// describe() of the answer, or the message of the interpretation's failure.
std::string outcomeOf(Sorrel::BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args);
// The message of the interpretation's failure, or "(no exception)".
std::string failureOf(Sorrel::BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args);

ValueRef f32(float x);
ValueRef f64(double x);
ValueRef i32(int64_t x);
ValueRef u32(int64_t x);
ValueRef i64(int64_t x);
ValueRef boolean(bool b);
ValueRef vec(const std::vector<ValueRef>& lanes);
ValueRef fvec(const std::vector<float>& lanes);
ValueRef dvec(const std::vector<double>& lanes);
ValueRef ivec(const std::vector<int64_t>& lanes);
ValueRef arr(const std::vector<ValueRef>& elements);
ValueRef tup(const std::vector<ValueRef>& elements);

// A scalar (float, double, int of its width, bool as one byte) written at p as compiled code
// lays it out; false for another type. And read back from p; null for another type.
bool writeScalar(const Sorrel::Value& v, const Sorrel::Type& type, char* p);
ValueRef readScalar(const Sorrel::Type& type, const char* p);

// Equal classes and contents; floats and doubles bit for bit, save that any NaN equals any
// NaN; integers by their stored value.
bool sameValue(const Sorrel::Value& a, const Sorrel::Value& b);
// The value's text, with the bits of every float and double.
std::string describe(const Sorrel::Value& v);

// The definition the Linker makes for a built-in: no body, order number -1.
Sorrel::FunctionDefinition* definition(const std::string& name, const std::vector<TypeRef>& params,
                                       const TypeRef& return_type,
                                       const RefPtr<Sorrel::BuiltInFunctionImpl>& impl);

// A module of built-in definitions in one pointer mode. Each added definition gets its function
// and a wrapper "wrap_" + n taking a pointer to the result space and one pointer per argument.
class CompiledBuiltIns
{
public:
    // sse4_1: what the processor-feature record handed to the emission says.
    explicit CompiledBuiltIns(LLVMTestSupport::PointerMode mode, bool sse4_1 = false);
    ~CompiledBuiltIns();

    // Builds the definition's function (a BaseException of the emission passes through);
    // answers the wrapper's number.
    int add(const RefPtr<Sorrel::FunctionDefinition>& def);
    // Builds the definition's function, the closure variant when asked, without a wrapper.
    void addFunction(const RefPtr<Sorrel::FunctionDefinition>& def, bool closure_variant);
    Sorrel::RuntimeFunctionSet& runtimeFunctions() { return common_functions; }
    llvm::Module& module() { return *test_module.module; }
    // The verifier's report; empty when the module verifies.
    std::string verifierErrors() const;
    // Hands the module to the JIT, the declared symbols resolving to the given addresses first;
    // no definition can be added afterwards.
    void compile(const std::map<std::string, void*>& symbols = {});
    // The compiled function of that LLVM name.
    void* functionAddress(const std::string& name);
    // Wrapper n, for arguments that are not values of the interpreter (varrays).
    template <class FunctionPointer> FunctionPointer wrapper(int n)
    {
        return reinterpret_cast<FunctionPointer>(wrapperAddress(n));
    }
    // The compiled answer of wrapper n for the argument values.
    ValueRef run(int n, const std::vector<ValueRef>& args);

    Sorrel::TypeSet destructor_types;
    int64_t num_heap_allocation_calls = 0;

private:
    void* wrapperAddress(int n);

    LLVMTestSupport::TestModule test_module;
    // Where the runs lay values out once the JIT owns the module: same mode, same layout.
    LLVMTestSupport::TestModule layout_module;
    PlatformUtils::CPUInfo cpu_info;
    Sorrel::RuntimeFunctionSet common_functions;
    int64_t num_closures_emitted = 0;
    std::vector<RefPtr<Sorrel::FunctionDefinition>> defs;
    std::vector<RefPtr<Sorrel::FunctionDefinition>> defs_kept;
    std::unique_ptr<llvm::DataLayout> layout;
    std::unique_ptr<JITOracle> oracle;
};

// A value of the type at p as compiled code lays it out, and the value there: the LLVM types of
// module (whose pointer mode decides pointer sizes nowhere: they are all 8 bytes) under layout.
void writeValue(const Sorrel::Value& v, const Sorrel::Type& type, char* p, llvm::Module& module,
                const llvm::DataLayout& layout);
ValueRef readValue(const Sorrel::Type& type, const char* p, llvm::Module& module,
                   const llvm::DataLayout& layout);

// The body of a wrapper of target in wrapper, at the builder's position: the wrapper's argument
// 0 points at the result's space and argument 1 + i at argument i (any pointer type); values
// passed by value are loaded, the others passed by address, a result passed by value stored.
// The caller adds the return.
void emitWrapperBody(llvm::IRBuilderBase& builder, llvm::Function* wrapper,
                     llvm::FunctionCallee target, const std::vector<TypeRef>& param_types,
                     const TypeRef& return_type, llvm::Module& module);

// Calls such a wrapper (at most three arguments) with the values laid out in memory and answers
// the result read back.
ValueRef runWrapper(void* wrapper, const std::vector<TypeRef>& param_types,
                    const TypeRef& return_type, const std::vector<ValueRef>& args,
                    llvm::Module& layout_module, const llvm::DataLayout& layout);

// A definition and the argument tuples to call it with.
struct OracleCase
{
    RefPtr<Sorrel::FunctionDefinition> def;
    std::vector<std::vector<ValueRef>> arg_sets;
};

// Builds every case into one module in the mode, which must verify, and expects the compiled
// answer of each argument tuple to equal the interpretation bit for bit. A tuple whose
// interpretation fails (a call that is never folded) is only run.
void expectCompiledEqualsInterpreted(LLVMTestSupport::PointerMode mode,
                                     const std::vector<OracleCase>& cases, bool sse4_1 = false);

} // namespace BuiltInTest
