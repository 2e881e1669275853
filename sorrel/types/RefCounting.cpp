/*
 * Emits the calls by which compiled code takes and gives up references to heap objects. The
 * release functions, decrementors and destructors, are only declared here, under names made from
 * the type's text. Emitting a release call also records the type in the destructor type set, from
 * which the bodies are built later, so the call and the recording belong together. The calls go
 * through one helper, which attaches the reason as named metadata.
 */
#include "sorrel/types/RefCounting.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/NamedMetadata.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{
namespace RefCounting
{

static llvm::Function* getOrInsertReleaseFunction(llvm::Module& module, const std::string& name,
                                                  const TypeRef& type)
{
    llvm::Type* value_type = LLVMUtils::requireLLVMType(*type, module);
    // A structure is not passed by value, so its destructor takes a pointer to the LLVM structure;
    // a by-value type is taken as it is.
    llvm::Type* param = type->passByValue() ? value_type : LLVMUtils::pointerType(value_type);
    llvm::FunctionType* func_type = llvm::FunctionType::get(
        llvm::Type::getVoidTy(module.getContext()), {param}, /*isVarArg=*/false);
    // The lookup covers global variables too, for which the cast below gives null. Without it,
    // LLVM would rename a second function of the same name, and calls would reach one that gets no
    // body under the expected name.
    if (llvm::GlobalValue* existing = module.getNamedValue(name))
    {
        llvm::Function* func = llvm::dyn_cast<llvm::Function>(existing);
        // LLVM keeps one object per function type in a context, so comparing the pointers compares
        // the types.
        if (func == nullptr || func->getFunctionType() != func_type)
            throw BaseException("Internal error: '" + name +
                                "' is already declared in the module with another type.");
        return func;
    }
    return llvm::Function::Create(func_type, llvm::Function::ExternalLinkage, name, module);
}

llvm::Function* getOrInsertDecrementorForType(llvm::Module& module, const TypeRef& type)
{
    return getOrInsertReleaseFunction(module, "decr_" + type->toString(), type);
}

llvm::Function* getOrInsertDestructorForType(llvm::Module& module, const TypeRef& type)
{
    return getOrInsertReleaseFunction(module, "destructor_" + type->toString(), type);
}

void emitCommentedCall(EmitLLVMCodeParams& params, llvm::Function* func, llvm::Value* arg,
                       const std::string& comment)
{
    // The run-time increments come with the record of run-time functions; a build without them
    // cannot count references.
    if (func == nullptr)
        throw BaseException("Internal error: a reference-counting function of the run time is "
                            "not declared (" + comment + ").");
    llvm::CallInst* call = params.ir_builder->CreateCall(func->getFunctionType(), func, {arg});
    addNamedMetadata(params, call, comment);
}

void emitDecrementorCall(EmitLLVMCodeParams& params, const Type& type, llvm::Value* value,
                         const std::string& comment, bool collect_contained)
{
    const TypeRef ref = typeRef(type);
    emitCommentedCall(params, getOrInsertDecrementorForType(*params.module, ref), value, comment);
    params.destructor_types->insert(ref);
    // Skipped for a type that holds nothing counted, such as String; for others the release body
    // calls the release functions of the contained types, which then need bodies as well.
    if (collect_contained)
        type.getContainedTypesWithDestructors(*params.destructor_types);
}

void emitDestructorCall(EmitLLVMCodeParams& params, const Type& type, llvm::Value* value,
                        const std::string& comment)
{
    const TypeRef ref = typeRef(type);
    emitCommentedCall(params, getOrInsertDestructorForType(*params.module, ref), value, comment);
    params.destructor_types->insert(ref);
    // Destructors collect the contained types unconditionally, since releasing those is what a
    // destructor's body does.
    type.getContainedTypesWithDestructors(*params.destructor_types);
}

} // namespace RefCounting
} // namespace Sorrel
