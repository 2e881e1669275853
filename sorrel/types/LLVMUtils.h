#pragma once

#include "sorrel/types/Type.h"

#include <string>
#include <vector>

namespace llvm
{
class Argument;
class Function;
class FunctionType;
class LLVMContext;
class Module;
class PointerType;
class StructType;
class Type;
class Value;
} // namespace llvm

namespace Sorrel
{

struct EmitLLVMCodeParams;

// The LLVM helpers that the emission of types, function definitions and built-ins share. Every
// pointer type made here is in address space 0. Nothing here reads a pointee type, so the code
// is the same with typed and with opaque pointers.
namespace LLVMUtils
{

// Argument n, counting from 0; n of 0 or less gives the first. n must be below the count.
llvm::Argument* getNthArg(llvm::Function* func, int32_t n);
// The last argument; the function must have one.
llvm::Argument* getLastArg(llvm::Function* func);

llvm::PointerType* pointerType(llvm::Type* type);
// The LLVM type of a map.
llvm::PointerType* int32PtrType(llvm::LLVMContext& context);

// The named structure of the context with these members, made on first use. A name that the
// context holds for a structure with other members (a user structure named as a varray's or a
// closure's structure) throws BaseException: code built on the other members would index past
// them.
llvm::StructType* getOrCreateNamedStructType(llvm::LLVMContext& context, const std::string& name,
                                             const std::vector<llvm::Type*>& members);

// "base_captured_var_struct", the structure that stands for a closure's captured variables:
// one per context, with an empty body. Functions see it only through pointers; it is not
// opaque because a closure structure ends with it, and LLVM indexes no structure whose last
// member has no size.
llvm::StructType* getBaseCapturedVarStructType(llvm::Module& module);
llvm::PointerType* getBaseCapturedVarStructPtrType(llvm::Module& module);

// The calling convention of compiled functions. A parameter is the argument type's LLVM type
// when it is passed by value, else a pointer to it. A result passed by value is returned; any
// other result is written through a hidden pointer that comes first, and the function returns
// void. The closure variant (use_cap_var_struct_ptr) takes a pointer to the captured variables
// last. Never variadic.
llvm::FunctionType* llvmFunctionType(const std::vector<TypeRef>& arg_types,
                                     bool use_cap_var_struct_ptr, const TypeRef& return_type,
                                     llvm::Module& module);

// Copies a value of the type from source to destination at the builder's insertion point:
// arrays by one memcpy of the type's allocation size at its ABI alignment, everything else by a
// load and a store.
void emitCopyOfValue(const TypeRef& type, llvm::Value* destination, llvm::Value* source,
                     EmitLLVMCodeParams& params);

// Throws BaseException "No LLVM type for '" + type + "'.".
[[noreturn]] void throwNoLLVMType(const Type& type);

// type's LLVM type; throws BaseException "No LLVM type for '" + type + "'." where it has none
// (a generic parameter, or an aggregate made of one), so that emission never builds on null.
llvm::Type* requireLLVMType(const Type& type, llvm::Module& module);

} // namespace LLVMUtils
} // namespace Sorrel
