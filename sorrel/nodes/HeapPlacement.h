#pragma once

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/Type.h"

#include <cstdint>
#include <string>

namespace llvm
{
class StructType;
class Value;
} // namespace llvm

namespace Sorrel
{

// Whether a new value of type t that the function being built makes may escape it, and so must
// be a heap object: t is, or is held by, the function's return type, or, for a function that
// returns a closure, one of the types its closures capture. Otherwise the value lives in the
// function's stack frame. The decision is by type alone.
bool mustAllocateOnHeap(const EmitLLVMCodeParams& params, const TypeRef& t);

// The largest object, in bytes, that a function places in its stack frame; larger ones go to
// the heap whatever mustAllocateOnHeap says, so that no literal overflows the stack of the
// thread that runs the code.
constexpr uint64_t max_stack_object_bytes = 65536;

// Stores the 64-bit word into member field of a new heap object's header (count, length,
// flags) through an element pointer of the given name, with the instruction comment.
void emitHeaderWordStore(EmitLLVMCodeParams& params, llvm::StructType* object_type,
                         llvm::Value* object, unsigned field, const char* name, uint64_t word,
                         const std::string& comment);

} // namespace Sorrel
