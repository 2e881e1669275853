#pragma once

#include "sorrel/types/Type.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace llvm
{
class DataLayout;
class Function;
class IRBuilderBase;
class LLVMContext;
class Module;
class Value;
} // namespace llvm

namespace PlatformUtils
{
struct CPUInfo;
}

namespace Sorrel
{

class FunctionDefinition;
class LetASTNode;
class LetBlock;
class VArrayLiteral;
struct RuntimeFunctionSet;

// What the LLVM emission of one function hands to its nodes and to the reference-counting
// operations of types (emitLLVMCode, emitIncrRefCount, ...). The function definition's builder
// makes one per function; the pointers are not owned.
// The external void(int32) function that the range checks of test builds call.
constexpr const char* range_trap_function_name = "sorrelRangeTrap";

struct EmitLLVMCodeParams
{
    // The definition whose function is being emitted.
    FunctionDefinition* currently_building_func_def = nullptr;
    // The host processor's features (the vector built-ins choose instructions by them).
    const PlatformUtils::CPUInfo* cpu_info = nullptr;
    // Every node emits at its insertion point.
    llvm::IRBuilderBase* ir_builder = nullptr;
    llvm::Module* module = nullptr;
    // The function being built; its entry block receives the stack allocations.
    llvm::Function* currently_building_func = nullptr;
    llvm::LLVMContext* context = nullptr;
    const llvm::DataLayout* target_data = nullptr;
    // The let blocks being emitted, innermost last.
    std::vector<LetBlock*> let_block_stack;
    // The emitted value of each let; a lookup of a let not yet emitted adds a null entry.
    std::map<LetASTNode*, llvm::Value*> let_values;
    // The varray literals placed in stack space, with their LLVM values.
    std::vector<std::pair<VArrayLiteral*, llvm::Value*>> stack_allocated_varrays;
    // The run-time functions of the program.
    const RuntimeFunctionSet* common_functions = nullptr;
    // The values that replace the function's arguments where a body is emitted inline.
    std::vector<llvm::Value*> argument_values;
    // The types whose decrement and destructor functions the build must give bodies; the
    // reference-counting emission adds every type whose function it calls, with the types
    // those functions release in turn.
    TypeSet* destructor_types = nullptr;
    // Reading a variable emits its type's increment.
    bool emit_refcounting_code = true;
    // Let blocks report the values of float lets.
    bool emit_trace_code = false;
    // For test builds only: every subscript index, integer divisor and toInt32 argument is
    // checked at run time; one out of range calls the external function range_trap_function_name
    // and is replaced by a harmless value, so that a test can count what the proofs let through.
    bool emit_range_traps = false;
    // Counters of the whole build: emitted heap allocations of strings and varrays, and
    // emitted closures.
    int64_t* num_heap_allocation_calls = nullptr;
    int64_t* num_closures_emitted = nullptr;
};

} // namespace Sorrel
