#pragma once

namespace llvm
{
class Function;
} // namespace llvm

namespace Sorrel
{

class FunctionDefinition;

// The run-time functions that all LLVM emission of one program calls: the definitions of the
// six allocation and free functions (external functions registered by the virtual machine and
// found by their exact signatures; null when absent) and the three increment functions, emitted
// into the module before any other code. Filled for the build of a module and handed to every
// function's emission record.
//
// The definitions are not counted here: the Linker holds every definition for as long as the
// virtual machine lives, and this record lives only during the build. The LLVM functions belong
// to the module.
struct RuntimeFunctionSet
{
    // allocateString(opaque) string
    FunctionDefinition* allocate_string_def = nullptr;
    // freeString(string) int
    FunctionDefinition* free_string_def = nullptr;
    // allocateVArray(int64, int64) varray<int>
    FunctionDefinition* allocate_varray_def = nullptr;
    // freeVArray(varray<int>) int
    FunctionDefinition* free_varray_def = nullptr;
    // allocateClosure(int64) function<int>
    FunctionDefinition* allocate_closure_def = nullptr;
    // freeClosure(function<int>) int: the base closure type (makeBaseClosureType)
    FunctionDefinition* free_closure_def = nullptr;

    // "incrStringRefCount": one parameter, a string.
    llvm::Function* incr_string_fn = nullptr;
    // "incrVArrayRefCount": one parameter, a varray<int>; every varray is cast to it.
    llvm::Function* incr_varray_fn = nullptr;
    // "incrClosureRefCount": one parameter, a function<int>; every closure is cast to it.
    llvm::Function* incr_closure_fn = nullptr;
};

} // namespace Sorrel
