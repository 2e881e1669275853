#pragma once

#include "sorrel/types/Type.h"

#include <string>

namespace llvm
{
class Function;
class Module;
class Value;
} // namespace llvm

namespace Sorrel
{

struct EmitLLVMCodeParams;

// The reference-counting functions of compiled code, by type. The calls are emitted by the
// types' reference-counting operations; the bodies are built by the virtual machine once all
// functions are emitted, for every type recorded in the build's set of destructor types.
namespace RefCounting
{

// "decr_" + the type's text: returns void and takes one parameter, the type's LLVM type, or a
// pointer to it when the type is not passed by value. Declared in the module on first use. A
// function of that name and another type throws BaseException.
llvm::Function* getOrInsertDecrementorForType(llvm::Module& module, const TypeRef& type);

// "destructor_" + the type's text, in the same way.
llvm::Function* getOrInsertDestructorForType(llvm::Module& module, const TypeRef& type);

// A call of func with the one argument at the builder's position, carrying comment as named
// metadata.
void emitCommentedCall(EmitLLVMCodeParams& params, llvm::Function* func, llvm::Value* arg,
                       const std::string& comment);

// A call of the type's decrementor or destructor with value. The type joins the record's
// destructor types, so that the build gives the function a body; with collect_contained, so do
// the types that body releases in turn (getContainedTypesWithDestructors).
void emitDecrementorCall(EmitLLVMCodeParams& params, const Type& type, llvm::Value* value,
                         const std::string& comment, bool collect_contained);
void emitDestructorCall(EmitLLVMCodeParams& params, const Type& type, llvm::Value* value,
                        const std::string& comment);

// A counted reference to a type known to be held by references (every type is).
inline TypeRef typeRef(const Type& type)
{
    return TypeRef(const_cast<Type*>(&type));
}

} // namespace RefCounting
} // namespace Sorrel
