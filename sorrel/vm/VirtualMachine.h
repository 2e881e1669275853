#pragma once

#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace llvm
{
class ExecutionEngine;
class LLVMContext;
class Module;
class TargetMachine;
} // namespace llvm

namespace Sorrel
{

class SorrelMemoryManager;

// The whole program of a machine as OpenCL C. The type definitions go ahead of any code that
// uses the types; the functions text holds the constructors of the structures and tuples, the
// prelude of built-in functions (headed by "#pragma OPENCL FP_CONTRACT OFF"), what the
// translated code needs at file scope (prototypes, constant tables) and the translated named
// constants and functions, the four separated by blank lines.
struct OpenCLCodeOutput
{
    std::string type_definitions_text;
    std::string functions_text;
};

// One compiled Sorrel program. The constructor does all the work: it parses the sources, runs
// the passes (binding, folding, typing, proofs, inlining), keeps only what the entry points
// reach and, unless compile_native is off, compiles the program through LLVM's MCJIT into
// optimised native code for this processor. Afterwards the machine is read-only: hosts look up
// definitions and native entry points by signature.
//
// A machine has no lock; it is built and queried by one thread at a time. Distinct machines
// have their own LLVM context, module and engine, so they may be built and used on different
// threads at once. Native code stays valid while its machine lives.
class VirtualMachine
{
public:
    // Throws BaseException with the message of the first error of the program, of any kind
    // (lexing, parsing, binding, typing, the fixed points' iteration limit, verification,
    // symbol resolution); nothing of a failed machine is left.
    explicit VirtualMachine(const VMConstructionArgs& args);
    ~VirtualMachine();
    VirtualMachine(const VirtualMachine&) = delete;
    VirtualMachine& operator=(const VirtualMachine&) = delete;

    // The definition of exactly this signature (no coercion, generic instance or built-in made
    // on demand), or null, also for definitions pruned as unreachable. Never throws.
    RefPtr<FunctionDefinition> findMatchingFunction(const FunctionSignature& sig) const;

    // The native entry of the definition of this signature, to be cast to the function type the
    // calling convention gives it. Throws BaseException "Failed to find function " + the
    // signature where findMatchingFunction answers null. Only for a machine built natively.
    void* getJittedFunction(const FunctionSignature& sig) const;

    // Whether a call was ever bound to the first definition registered under the name, also one
    // that the passes later removed or that was pruned. False for an unknown name.
    bool isFunctionCalled(const std::string& name) const;

    // The program as OpenCL C: its named constants and the functions it defines (not the
    // generic ones, whose instances are written, nor host or built-in functions), the
    // definitions and constructors of its structures, of the tuples its code and its host
    // functions' signatures use, and of the further tuples given, each defined once and after
    // the types it holds. The comments, the bounds assertions, the double functions and the
    // printf calls follow the machine's options. Throws the BaseException of the first
    // construct without an OpenCL C form; nothing is returned then. The translation writes only
    // to the syntax trees (as a build into LLVM code does), never to the machine.
    OpenCLCodeOutput buildOpenCLCode(const std::vector<RefPtr<TupleType>>& extra_tuple_types = {});

    // The program after the passes, for interpretation and the OpenCL C output (whose emission
    // and a build of LLVM code into another module write to the definitions).
    const Linker& getLinker() const { return linker; }
    Linker& getLinker() { return linker; }
    // The structure types of the sources, in order of definition.
    const std::vector<RefPtr<StructureType>>& getNamedStructTypes() const
    {
        return named_struct_types;
    }
    const VMConstructionArgs& getArgs() const { return args; }

    // The optimised module and the target the native code was made for; null without native
    // code.
    const llvm::Module* getModule() const { return ir_module; }
    const llvm::TargetMachine* getTargetMachine() const { return target_machine; }
    // The number of heap allocations of strings and varrays the emitted code makes.
    int64_t numHeapAllocationCalls() const { return num_heap_allocation_calls; }

    // The limit of iterations of each fixed point of the passes: a program still changing after
    // it throws BaseException "Optimisation passes did not reach a fixed point.".
    static constexpr int max_fixed_point_iterations = 1000;

private:
    // The pipeline of the passes, in VirtualMachinePipeline.cpp.
    void loadSource(const VMConstructionArgs& args_, const std::vector<RefPtr<SourceBuffer>>& sources,
                    const std::vector<RefPtr<FunctionDefinition>>& prebuilt_definitions);
    bool runInliningIteration();
    bool runLetPruningIteration();
    void computeReachabilityAndPrune();

    // The native half, in VirtualMachineBuild.cpp.
    void makeEngine();
    void addExternalFunctionSymbols(const ExternalFunction& func);
    void build(const VMConstructionArgs& args_);
    void optimise();
    void releaseLLVM();

    VMConstructionArgs args;
    std::vector<RefPtr<ExternalFunction>> host_functions;
    Linker linker;
    std::unique_ptr<llvm::LLVMContext> ir_context;
    // Owned by jit_engine once that exists.
    llvm::Module* ir_module = nullptr;
    std::unique_ptr<llvm::ExecutionEngine> jit_engine;
    // Owned by jit_engine.
    llvm::TargetMachine* target_machine = nullptr;
    SorrelMemoryManager* memory_manager = nullptr;
    std::string target_triple;
    std::map<std::string, void*> native_symbols;
    std::vector<RefPtr<StructureType>> named_struct_types;
    int64_t num_heap_allocation_calls = 0;
};

} // namespace Sorrel
