/*
 * Reads one field of a structure at a position fixed when the getter is built. Interpretation
 * indexes the value's field list; emission computes the field's address from the structure type,
 * then loads the field or copies it to the result slot.
 */
#include "sorrel/builtins/GetField.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ValueRef GetField::invoke(VMState& vmstate)
{
    StructureValue& s = BuiltInSupport::argAs<StructureValue>(vmstate, 0);
    // The position is tested against the value itself, which need not have as many fields as the
    // type.
    if (index >= s.fields.size())
        throw BaseException("Index out of bounds");
    return s.fields[index];
}

// No count changes: the call counts the result and releases the structure argument.
llvm::Value* GetField::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::Type* struct_llvm = LLVMUtils::requireLLVMType(*struct_type, module);
    const TypeRef& field_type = struct_type->component_types[index];
    const std::string& name = struct_type->component_names[index];
    if (field_type->passByValue())
    {
        llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(
            struct_llvm, BuiltInSupport::arg(params, 0), 0, index, name + " ptr");
        return builder.CreateLoad(LLVMUtils::requireLLVMType(*field_type, module), ptr, name);
    }
    // For a field passed by pointer, argument 0 is the result slot, so the structure is argument
    // 1.
    llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(
        struct_llvm, BuiltInSupport::arg(params, 1), 0, index, name + " ptr");
    LLVMUtils::emitCopyOfValue(field_type, BuiltInSupport::arg(params, 0), ptr, params);
    return nullptr;
}

} // namespace Sorrel
