/*
 * Turns closure types into LLVM types and reference-count calls. The heap structure is the centre:
 * a value's LLVM type is a pointer to it, and its name comes from the type's text, so types with
 * equal text share one structure in a context. Increments go through one shared function after a
 * cast to the base closure type, while decrements pass the actual type on.
 */
#include "sorrel/types/FunctionType.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RefCounting.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/TypeOrder.h"
#include "sorrel/types/TypeSequences.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

std::string Function::toString() const
{
    std::string s = "function<";
    // Each argument brings its own trailing separator, so the return type can follow directly,
    // with or without arguments.
    for (const TypeRef& t : arg_types)
        s += t->toString() + ", ";
    return s + return_type->toString() + ">";
}

bool Function::lessThan(const Type& other) const
{
    return compareTypes(*this, other) < 0;
}

bool Function::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    if (other->type_code != type_code)
        return false;
    // The cast is valid only after the type code test above.
    const Function& b = static_cast<const Function&>(*other);
    // Arguments go first, so bindings they add are already there when the return type is matched.
    return TypeSequences::matchTypes(arg_types, b.arg_types, bindings) &&
           return_type->matchTypes(b.return_type, bindings);
}

llvm::Type* Function::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::pointerType(heapStructType(module));
}

llvm::StructType* Function::heapStructType(llvm::Module& module) const
{
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    llvm::FunctionType* closure_variant = LLVMUtils::llvmFunctionType(
        arg_types, /*use_cap_var_struct_ptr=*/true, return_type, module);
    // The destructor receives a pointer to the captured variables, not to the closure.
    llvm::FunctionType* destructor =
        llvm::FunctionType::get(llvm::Type::getVoidTy(context),
                                {LLVMUtils::getBaseCapturedVarStructPtrType(module)}, false);
    // The empty placeholder stands last, so the four fields before it keep indices 0 to 3 whatever
    // a closure captures.
    return LLVMUtils::getOrCreateNamedStructType(
        context, makeIdentifierSafe(toString()) + "closure",
        {i64, i64, LLVMUtils::pointerType(closure_variant), LLVMUtils::pointerType(destructor),
         LLVMUtils::getBaseCapturedVarStructType(module)});
}

std::string Function::OpenCLCType() const
{
    throw BaseException("Function (closure) types not supported for OpenCL C emission");
}

void Function::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                const std::string& comment) const
{
    llvm::Value* cast = params.ir_builder->CreatePointerCast(
        value, makeBaseClosureType()->LLVMType(*params.module));
    RefCounting::emitCommentedCall(params, params.common_functions->incr_closure_fn, cast, comment);
}

void Function::emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                const std::string& comment) const
{
    RefCounting::emitDecrementorCall(params, *this, value, comment, /*collect_contained=*/false);
}

TypeRef makeBaseClosureType()
{
    // Each call makes a new object, so compare the result by content, not by pointer.
    return new Function(std::vector<TypeRef>(), new Int(32, true));
}

} // namespace Sorrel
