/*
 * Builds the LLVM types and value copies that other emission code shares. Function types and
 * copies obtain their types through requireLLVMType, which turns a null into an exception. Named
 * structures belong to the LLVM context, not to a module, so modules in one context share them and
 * a clash of names surfaces when the structure is requested.
 */
#include "sorrel/types/LLVMUtils.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/base/BaseException.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{
namespace LLVMUtils
{

llvm::Argument* getNthArg(llvm::Function* func, int32_t n)
{
    return func->getArg(n <= 0 ? 0u : static_cast<unsigned>(n));
}

llvm::Argument* getLastArg(llvm::Function* func)
{
    return func->getArg(static_cast<unsigned>(func->arg_size() - 1));
}

llvm::PointerType* pointerType(llvm::Type* type)
{
    return llvm::PointerType::get(type, 0);
}

llvm::PointerType* int32PtrType(llvm::LLVMContext& context)
{
    return pointerType(llvm::Type::getInt32Ty(context));
}

llvm::StructType* getOrCreateNamedStructType(llvm::LLVMContext& context, const std::string& name,
                                             const std::vector<llvm::Type*>& members)
{
    // The lookup comes first because LLVM's create does not fail on a taken name: it makes a
    // second structure with a suffix added to the name.
    llvm::StructType* existing = llvm::StructType::getTypeByName(context, name);
    if (existing == nullptr)
        return llvm::StructType::create(context, members, name, /*isPacked=*/false);
    // Members are compared by pointer, which works because LLVM keeps a single object for a type
    // such as i64 in a context.
    if (existing->isOpaque() || existing->isPacked() ||
        existing->elements() != llvm::ArrayRef<llvm::Type*>(members))
        throw BaseException("The LLVM structure name '" + name +
                            "' is already used by another type.");
    return existing;
}

llvm::StructType* getBaseCapturedVarStructType(llvm::Module& module)
{
    // An empty member list still sets a body, so the structure is not opaque and later calls pass
    // the reuse check.
    return getOrCreateNamedStructType(module.getContext(), "base_captured_var_struct", {});
}

llvm::PointerType* getBaseCapturedVarStructPtrType(llvm::Module& module)
{
    return pointerType(getBaseCapturedVarStructType(module));
}

void throwNoLLVMType(const Type& type)
{
    throw BaseException("No LLVM type for '" + type.toString() + "'.");
}

llvm::Type* requireLLVMType(const Type& type, llvm::Module& module)
{
    llvm::Type* t = type.LLVMType(module);
    if (t == nullptr)
        throwNoLLVMType(type);
    return t;
}

static llvm::Type* paramType(const Type& type, llvm::Module& module)
{
    llvm::Type* t = requireLLVMType(type, module);
    return type.passByValue() ? t : pointerType(t);
}

llvm::FunctionType* llvmFunctionType(const std::vector<TypeRef>& arg_types,
                                     bool use_cap_var_struct_ptr, const TypeRef& return_type,
                                     llvm::Module& module)
{
    std::vector<llvm::Type*> params;
    // The two extra places are for the hidden result pointer and the captured variables.
    params.reserve(arg_types.size() + 2);
    llvm::Type* result = requireLLVMType(*return_type, module);
    // For a result R not passed by value, one by-value argument A and the closure variant, the
    // outcome is void(R*, A, captured*).
    if (!return_type->passByValue())
    {
        params.push_back(pointerType(result));
        result = llvm::Type::getVoidTy(module.getContext());
    }
    for (const TypeRef& arg : arg_types)
        params.push_back(paramType(*arg, module));
    if (use_cap_var_struct_ptr)
        params.push_back(getBaseCapturedVarStructPtrType(module));
    return llvm::FunctionType::get(result, params, /*isVarArg=*/false);
}

void emitCopyOfValue(const TypeRef& type, llvm::Value* destination, llvm::Value* source,
                     EmitLLVMCodeParams& params)
{
    llvm::Type* t = requireLLVMType(*type, *params.module);
    llvm::IRBuilderBase& builder = *params.ir_builder;
    if (type->type_code == TypeCode::Array)
    {
        const llvm::DataLayout& layout = *params.target_data;
        const llvm::Align align = layout.getABITypeAlign(t);
        // Both pointers must have this alignment and be either equal or disjoint, as memcpy does
        // not handle partial overlap. The allocation size includes tail padding.
        builder.CreateMemCpy(destination, align, source, align,
                             builder.getInt64(layout.getTypeAllocSize(t).getFixedSize()),
                             /*isVolatile=*/false);
    }
    else
        builder.CreateStore(builder.CreateLoad(t, source), destination);
}

} // namespace LLVMUtils
} // namespace Sorrel
