#pragma once

#include "sorrel/types/RefCounting.h"
#include "sorrel/types/Type.h"

#include <string>

namespace llvm
{
class DataLayout;
class Function;
class IRBuilderBase;
class Module;
class Value;
} // namespace llvm

namespace Sorrel
{

struct RuntimeFunctionSet;

// The bodies of the reference-counting functions of compiled code: the three increment
// functions, and the "decr_" and "destructor_" functions of the types whose calls the emitted
// code makes (declared by sorrel/types/RefCounting.h). The counts are plain loads and stores: an
// object whose count changes belongs to one thread.
//
// Every body starts with the block "entry"; blocks and values carry the names the tests and
// readers of the IR look for ("ref_ptr", "flags_val", "heap_allocated_then_BB", "loop", ...).
namespace RefCounting
{

// "incrStringRefCount", "incrVArrayRefCount" (varray<int>) and "incrClosureRefCount" (the base
// closure type), into the record's increment fields. Each touches only the count, the first word,
// so every type of its kind is cast to it.
void emitIncrementFunctions(llvm::Module& module, const llvm::DataLayout& data_layout,
                            RuntimeFunctionSet& common_functions);

// A void function "name" of one parameter of the heap type, that adds 1 to its count.
llvm::Function* emitIncrementRefCount(llvm::Module& module, const std::string& name,
                                      const TypeRef& type);

// The body of the type's decrementor, for a heap-allocated type (nothing otherwise): a count of
// 1 runs the destructor and, for flags 1, the free function; any other count is lowered by 1.
// The count is compared before it is written: the last release does not store 0.
void emitDecrementorForType(llvm::Module& module, const llvm::DataLayout& data_layout,
                            const RuntimeFunctionSet& common_functions, const TypeRef& type);

// The body of the type's destructor: the releases of what a value holds. A tuple's or a
// structure's components with destructors, a closure's captured values through the destructor
// it carries, a varray's elements in index order; for every other type a body that returns.
void emitDestructorForType(llvm::Module& module, const llvm::DataLayout& data_layout,
                           const RuntimeFunctionSet& common_functions, const TypeRef& type);

// The bodies of the decrementor and the destructor, in this order, of each type of the set that
// has a destructor, in the set's order: what a build gives every release function its code calls.
void emitReleaseFunctionBodies(llvm::Module& module, const llvm::DataLayout& data_layout,
                               const RuntimeFunctionSet& common_functions, const TypeSet& types);

// The call of the free function of the heap object value of the type (freeString, freeVArray
// on a varray<int> cast, freeClosure on a base closure cast), at the builder's position; nothing
// for other types. A free function the record lacks throws BaseException.
void emitFreeCall(llvm::Module& module, llvm::IRBuilderBase& builder,
                  const RuntimeFunctionSet& common_functions, const TypeRef& type,
                  llvm::Value* value);

} // namespace RefCounting
} // namespace Sorrel
